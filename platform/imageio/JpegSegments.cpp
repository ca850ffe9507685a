/*
 * Walks the marker segments of a JPEG from its start to the first scan header, without touching
 * the compressed picture. readHead fetches just those bytes from a file, and parse records where
 * each segment lies in bytes already in memory. The frame size, the ICC and XMP tests and the
 * joining of extended XMP all work on that record, so parse has to succeed first.
 * extendedXmpSegments goes the other way and cuts a packet into segments that extendedXmp can join
 * again.
 */
#include "JpegSegments.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The lengths are given because each signature ends in a zero byte that belongs to it; built from
// the bare literal, the array would stop before that byte.
const QByteArray kStandardXmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);
const QByteArray kExtendedXmpSignature("http://ns.adobe.com/xmp/extension/\0", 35);
const QByteArray kIccSignature("ICC_PROFILE\0", 12);
// An MD5 digest of 16 bytes, written as hex digits.
constexpr qsizetype kGuidLength = 32;
// Signature, GUID, full length and offset before each chunk of an extended packet.
constexpr qsizetype kExtendedChunkHeader = 35 + kGuidLength + 4 + 4;
// Leaves room under the 16-bit segment length: 2 length bytes, the 75-byte chunk header and 65400
// bytes make 65477, below 65535.
constexpr qsizetype kExtendedChunkBytes = 65400;

// Fill bytes may stand before any marker; more than this in a row is no photo.
constexpr qsizetype kMaxFillBytes = 65536;

constexpr uchar kStartOfScan = 0xDA;
constexpr uchar kEndOfImage = 0xD9;

// Markers that stand alone, without a length.
bool isStandalone(uchar marker)
{
    // 0xD9, the end of the image, has no length either but isn't listed: both walks treat it as a
    // failure when it comes before the scan.
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
}

// Start-of-frame markers (all but DHT, JPG and DAC in C0..CF).
bool isStartOfFrame(uchar marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool payloadStartsWith(const QByteArray& data, const JpegSegments::Segment& segment, const QByteArray& signature)
{
    // A segment's size counts the marker and the length field, 4 bytes ahead of the payload. The
    // size is compared first, so a short segment never leads to a read past its end.
    return segment.size - 4 >= signature.size()
        && std::equal(signature.cbegin(), signature.cend(), data.cbegin() + segment.offset + 4);
}

bool failHead(Error* error, const QString& what)
{
    return fail(error, QStringLiteral("QAVO_ImageIO"), 1, QStringLiteral("Not a readable JPEG head: %1").arg(what));
}

} // namespace

// True only once a start of scan is found. After a failure the scan offsets are -1, but segments
// met before the fault may remain in the list, so the result must be checked.
bool JpegSegments::parse(const QByteArray& data)
{
    m_data = data;
    m_segments.clear();
    m_scanOffset = m_scanHeaderEnd = -1;
    if (!isJpeg(data))
        return false;
    const auto byte = [&data](qsizetype i) { return uchar(data.at(i)); };
    qsizetype offset = 2;
    qsizetype fill = 0;
    while (offset + 4 <= data.size()) {
        if (byte(offset) != 0xFF)
            return false;
        const uchar marker = byte(offset + 1);
        if (marker == 0xFF) {   // fill byte
            if (++fill > kMaxFillBytes)
                return false;
            // Moves on by one byte only, so the next 0xFF can be the one that introduces the
            // marker: in FF FF E1 the second pass sees FF E1.
            ++offset;
            continue;
        }
        fill = 0;
        if (marker == kEndOfImage)
            return false;
        if (isStandalone(marker)) {
            offset += 2;
            continue;
        }
        // Big-endian, and it counts its own two bytes: 00 10 is 16, which makes a segment of 18
        // bytes with the marker. A value under 2 is therefore impossible.
        const qsizetype length = (qsizetype(byte(offset + 2)) << 8) | byte(offset + 3);
        if (length < 2 || offset + 2 + length > data.size())
            return false;
        // The scan header isn't put in the segment list; its two offsets mark where the head ends.
        if (marker == kStartOfScan) {
            m_scanOffset = offset;
            m_scanHeaderEnd = offset + 2 + length;
            return true;
        }
        if (m_segments.size() >= kMaxSegments)
            return false;
        m_segments.append({marker, offset, 2 + length});
        offset += 2 + length;
    }
    return false;
}

namespace {

// The first bytes of a file read in blocks as the walk of its head asks for them: a head of a
// few kilobytes takes one read, not one per segment. The blocks land in a buffer the thread keeps
// between heads (a browser reads thousands of heads side by side), up to a size worth keeping.
class HeadReader
{
public:
    static constexpr qsizetype kFirstBlock = 16 * 1024;
    static constexpr size_t kKeptBytes = 256 * 1024;

    explicit HeadReader(int fd) : m_fd(fd) {}
    ~HeadReader()
    {
        // Swapping with an empty vector gives the memory back, which clear() wouldn't do, so one
        // huge head doesn't stay with the thread.
        if (m_bytes.size() > kKeptBytes)
            std::vector<char>().swap(m_bytes);
    }
    HeadReader(const HeadReader&) = delete;
    HeadReader& operator=(const HeadReader&) = delete;

    // Whether the first `size` bytes are in; false at the end of the file or on a read error.
    bool ensure(qsizetype size)
    {
        while (m_filled < size) {
            // Each step at least doubles the request until the limit on heads stops it: the first
            // call asks for 16384 bytes, and a later need for 20000 asks for 32768 if the limit
            // allows. `size` itself is always covered.
            if (m_wanted < size)
                m_wanted = std::max({size, kFirstBlock, std::min(2 * m_wanted, JpegSegments::kMaxHeadBytes + 2)});
            if (m_bytes.size() < size_t(m_wanted))
                m_bytes.resize(size_t(m_wanted));
            // A read may bring less than asked; the loop goes on until enough is in. An
            // interrupted call is repeated, and other errors count like the end of the file.
            const ssize_t read = ::read(m_fd, m_bytes.data() + m_filled, size_t(m_wanted - m_filled));
            if (read < 0 && errno == EINTR)
                continue;
            if (read <= 0)
                return false;
            m_filled += read;
        }
        return true;
    }
    // Valid only below a size that ensure() has confirmed: the shared buffer may still hold bytes
    // of an earlier head beyond that.
    uchar at(qsizetype i) const { return uchar(m_bytes[size_t(i)]); }
    // A copy, because the next reader on this thread overwrites the buffer.
    QByteArray left(qsizetype size) const { return QByteArray(m_bytes.data(), size); }

private:
    static thread_local std::vector<char> t_bytes;
    int m_fd;
    std::vector<char>& m_bytes = t_bytes;
    qsizetype m_wanted = 0;   // bytes asked of the file so far
    qsizetype m_filled = 0;
};

thread_local std::vector<char> HeadReader::t_bytes;

} // namespace

QByteArray JpegSegments::readHead(const QString& path, Error* error)
{
    // Never waits on a FIFO put under a photo's name.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        fail(error, Error::fromErrno(errno != 0 ? errno : ENOENT, path));
        return {};
    }
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    HeadReader head(fd);
    if (!head.ensure(2) || head.at(0) != 0xFF || head.at(1) != 0xD8) {
        failHead(error, path);
        return {};
    }
    qsizetype end = 2;   // the head so far
    int segments = 0;
    for (;;) {
        if (!head.ensure(end + 1) || head.at(end) != 0xFF) {
            failHead(error, path);
            return {};
        }
        // Fill bytes before the marker's code.
        qsizetype code = end + 1;
        qsizetype fill = 0;
        for (;;) {
            // The byte is fetched before it's looked at, and both the run of fill bytes and the
            // whole head are bounded, so a file full of 0xFF ends in a failure.
            if (!head.ensure(code + 1) || ++fill > kMaxFillBytes || code - 1 >= kMaxHeadBytes) {
                failHead(error, path);
                return {};
            }
            if (head.at(code) != 0xFF)
                break;
            ++code;
        }
        const uchar marker = head.at(code);
        end = code + 1;
        if (isStandalone(marker))
            continue;
        // One more than parse allows, because the scan header is counted here while parse leaves
        // it out of its list.
        if (marker == kEndOfImage || !head.ensure(end + 2) || ++segments > kMaxSegments + 1) {
            failHead(error, path);
            return {};
        }
        // `end` stands on the length field, which counts itself, so adding the length lands on the
        // next marker: a first segment with its length at 4 and a value of 16 ends at 20.
        const qsizetype length = (qsizetype(head.at(end)) << 8) | head.at(end + 1);
        if (length < 2 || end + length > kMaxHeadBytes || !head.ensure(end + length)) {
            failHead(error, path);
            return {};
        }
        end += length;
        // The result ends exactly with the scan header, which is all that parse needs to succeed
        // on it.
        if (marker == kStartOfScan)
            return head.left(end);
    }
}

QSize JpegSegments::frameSize() const
{
    for (const Segment& segment : m_segments) {
        if (!isStartOfFrame(segment.marker) || segment.size < 4 + 5)
            continue;
        // The payload holds the precision in one byte, then the height and the width in two each,
        // so the width is read from p + 3 and the height from p + 1.
        const uchar* p = reinterpret_cast<const uchar*>(m_data.constData()) + segment.offset + 4;
        return QSize(qFromBigEndian<quint16>(p + 3), qFromBigEndian<quint16>(p + 1));
    }
    return {};
}

bool JpegSegments::isIccProfile(const Segment& segment) const
{
    return segment.marker == 0xE2 && payloadStartsWith(m_data, segment, kIccSignature);
}

bool JpegSegments::isStandardXmp(const Segment& segment) const
{
    return segment.marker == 0xE1 && payloadStartsWith(m_data, segment, kStandardXmpSignature);
}

bool JpegSegments::isExtendedXmp(const Segment& segment) const
{
    return segment.marker == 0xE1 && payloadStartsWith(m_data, segment, kExtendedXmpSignature);
}

QByteArray JpegSegments::extendedXmp(const QByteArray& guid, Error* error) const
{
    struct Chunk { quint32 offset; QByteArray bytes; };
    QList<Chunk> chunks;
    qint64 fullLength = -1;
    for (const Segment& segment : m_segments) {
        if (!isExtendedXmp(segment) || segment.size - 4 < kExtendedChunkHeader)
            continue;
        const QByteArray payload = this->payload(segment);
        if (payload.mid(kExtendedXmpSignature.size(), kGuidLength).compare(guid, Qt::CaseInsensitive) != 0)
            continue;   // a chunk of another packet: left over from an earlier write
        // After the signature (35) and the GUID (32) come the full length at 67 and the chunk's
        // offset at 71; the data starts at 75.
        const uchar* numbers = reinterpret_cast<const uchar*>(payload.constData()) + kExtendedXmpSignature.size() + kGuidLength;
        const qint64 length = qFromBigEndian<quint32>(numbers);
        if (fullLength >= 0 && length != fullLength) {
            fail(error, QStringLiteral("QAVO_ImageIO"), 1, QStringLiteral("The chunks of extended XMP %1 disagree on its length").arg(QString::fromLatin1(guid)));
            return {};
        }
        fullLength = length;
        chunks.append({qFromBigEndian<quint32>(numbers + 4), payload.mid(kExtendedChunkHeader)});
    }
    if (fullLength < 0) {
        fail(error, QStringLiteral("QAVO_ImageIO"), 1, QStringLiteral("Extended XMP %1 is missing").arg(QString::fromLatin1(guid)));
        return {};
    }
    // Tested before the packet is allocated, as the length comes straight from the file.
    if (fullLength > kMaxExtendedXmpBytes) {
        fail(error, QStringLiteral("QAVO_ImageIO"), 1, QStringLiteral("Extended XMP %1 is too large (%2 bytes)").arg(QString::fromLatin1(guid)).arg(fullLength));
        return {};
    }
    std::sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) { return a.offset < b.offset; });
    QByteArray packet(qsizetype(fullLength), '\0');
    qint64 covered = 0;
    for (const Chunk& chunk : chunks) {
        // In order of offset, a chunk that starts beyond the covered part means a gap, and one
        // that runs past the full length doesn't fit. Either stops the copy and leaves the packet
        // incomplete. Overlaps and repeats pass. For 100000 bytes, chunks at 0 and 65400 bring
        // `covered` to 65400 and then 100000.
        if (qint64(chunk.offset) > covered || qint64(chunk.offset) + chunk.bytes.size() > fullLength)
            break;
        std::copy(chunk.bytes.cbegin(), chunk.bytes.cend(), packet.begin() + chunk.offset);
        covered = std::max(covered, qint64(chunk.offset) + chunk.bytes.size());
    }
    if (covered != fullLength) {
        fail(error, QStringLiteral("QAVO_ImageIO"), 1, QStringLiteral("Extended XMP %1 is incomplete").arg(QString::fromLatin1(guid)));
        return {};
    }
    // The GUID is the digest of the whole packet, so this catches changed bytes that the lengths
    // and offsets can't show.
    if (extendedXmpGuid(packet).compare(guid, Qt::CaseInsensitive) != 0) {
        fail(error, QStringLiteral("QAVO_ImageIO"), 1, QStringLiteral("Extended XMP %1 does not match its digest").arg(QString::fromLatin1(guid)));
        return {};
    }
    return packet;
}

QByteArray JpegSegments::extendedXmpGuid(const QByteArray& packet)
{
    return QCryptographicHash::hash(packet, QCryptographicHash::Md5).toHex().toUpper();
}

QByteArrayList JpegSegments::extendedXmpSegments(const QByteArray& packet)
{
    const QByteArray guid = extendedXmpGuid(packet);
    QByteArrayList segments;
    // A packet of 100000 bytes gives two segments, with 65400 and 34600 bytes; an empty one gives
    // none.
    for (qsizetype offset = 0; offset < packet.size(); offset += kExtendedChunkBytes) {
        const QByteArray chunk = packet.mid(offset, kExtendedChunkBytes);
        QByteArray segment;
        segment.reserve(4 + kExtendedChunkHeader + chunk.size());
        segment += QByteArrayLiteral("\xFF\xE1");
        // Counts its own 2 bytes but not the marker: 2 + 75 + 65400 = 65477 for a full chunk, so
        // the cast loses nothing.
        const quint16 length = quint16(2 + kExtendedChunkHeader + chunk.size());
        char numbers[8];
        qToBigEndian<quint16>(length, numbers);
        segment.append(numbers, 2);
        segment += kExtendedXmpSignature;
        segment += guid;
        // Each chunk repeats the length of the whole packet, which extendedXmp compares between
        // chunks, followed by its own offset.
        qToBigEndian<quint32>(quint32(packet.size()), numbers);
        qToBigEndian<quint32>(quint32(offset), numbers + 4);
        segment.append(numbers, 8);
        segment += chunk;
        segments.append(segment);
    }
    return segments;
}
