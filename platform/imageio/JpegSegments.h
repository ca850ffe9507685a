#pragma once

#include "Error.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QSize>
#include <QString>

// The marker segments of a JPEG file up to its first scan, found without decoding anything: where
// the metadata (EXIF, XMP, extended XMP, colour profile) and the frame header lie. Every reader of a
// file's head is bounded in bytes and segments, so a hostile file cannot make it allocate or loop
// without end.
class JpegSegments
{
public:
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024 * 1024;
    static constexpr int kMaxSegments = 4096;
    // The largest extended XMP packet read or written: far above any settings record.
    static constexpr qsizetype kMaxExtendedXmpBytes = 16 * 1024 * 1024;
    // The most packet bytes one APP1 segment carries after the standard XMP signature.
    static constexpr qsizetype kMaxStandardXmpBytes = 0xFFFF - 2 - 29;

    struct Segment
    {
        uchar marker = 0;
        qsizetype offset = 0;   // of the 0xFF that starts the marker
        qsizetype size = 0;     // marker, length and payload
    };

    // Walks `data` from its start-of-image marker to its first start-of-scan header; false for
    // anything that is not such a JPEG head (also when a segment runs past the data).
    bool parse(const QByteArray& data);
    static bool isJpeg(const QByteArray& data) { return data.startsWith("\xFF\xD8"); }
    // The file's bytes up to the end of its first scan header; empty (with *error set) when the file
    // cannot be read or its head is not a bounded, well-formed JPEG head.
    static QByteArray readHead(const QString& path, Error* error = nullptr);

    const QByteArray& data() const { return m_data; }
    const QList<Segment>& segments() const { return m_segments; }
    qsizetype scanOffset() const { return m_scanOffset; }
    qsizetype scanHeaderEnd() const { return m_scanHeaderEnd; }
    QByteArray bytes(const Segment& segment) const { return m_data.mid(segment.offset, segment.size); }
    QByteArray payload(const Segment& segment) const { return m_data.mid(segment.offset + 4, segment.size - 4); }

    // The pixel size of the frame header (start-of-frame segment); empty when there is none.
    QSize frameSize() const;

    bool isIccProfile(const Segment& segment) const;
    bool isStandardXmp(const Segment& segment) const;
    bool isExtendedXmp(const Segment& segment) const;

    // The head without the segments the predicate picks, ended by an end-of-image marker: a small
    // image that metadata readers and writers can take in place of the whole file.
    template<typename Predicate>
    QByteArray stubWithout(Predicate leaveOut) const
    {
        QByteArray stub = m_data.left(2);
        for (const Segment& segment : m_segments)
            if (!leaveOut(segment))
                stub += bytes(segment);
        stub += m_data.mid(m_scanOffset, m_scanHeaderEnd - m_scanOffset);
        stub += QByteArrayLiteral("\xFF\xD9");
        return stub;
    }

    // The extended XMP packet whose chunks carry `guid` (32 hexadecimal digits, the MD5 digest of the
    // packet): null when a chunk is missing, the chunks disagree, the packet is too large, or its
    // digest is not the GUID (*error tells which).
    QByteArray extendedXmp(const QByteArray& guid, Error* error = nullptr) const;
    // The GUID of a packet, and the APP1 segments that carry it.
    static QByteArray extendedXmpGuid(const QByteArray& packet);
    static QByteArrayList extendedXmpSegments(const QByteArray& packet);

private:
    QByteArray m_data;
    QList<Segment> m_segments;
    qsizetype m_scanOffset = -1;
    qsizetype m_scanHeaderEnd = -1;
};
