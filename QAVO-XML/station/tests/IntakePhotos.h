#pragma once

// Photos for the intake's tests: JPEGs of a chosen size (a small picture padded with comment
// segments), their scan data, and a folder's listing including hidden files.
#include "Fixtures.h"

#include <QByteArray>
#include <QDir>
#include <QSize>
#include <QStringList>

namespace IntakeTest {

// A JPEG of about `bytes` bytes whose picture differs with `seed`.
inline QByteArray makeJpegBytes(int seed, qint64 bytes)
{
    const QString path = QavoTest::tempPath(QStringLiteral("intake-seed-%1.jpg").arg(seed));
    QavoTest::makeJpeg(path, QSize(16 + seed % 7, 12 + seed % 5));
    const QByteArray small = QavoTest::fileBytes(path);
    QFile::remove(path);
    QByteArray padded = small.left(2);   // SOI
    const QByteArray fill(65000, char(0x20 + seed % 64));
    while (padded.size() + small.size() < bytes) {
        const quint16 length = quint16(fill.size() + 2);
        padded += char(0xFF);
        padded += char(0xFE);
        padded += char(length >> 8);
        padded += char(length & 0xFF);
        padded += fill;
    }
    return padded + small.mid(2);
}

// The bytes from the first start-of-scan marker to the end: what no metadata write may change.
inline QByteArray scanData(const QByteArray& jpeg)
{
    // Walk the segments so that a marker inside a segment's payload is not taken for the scan.
    qsizetype at = 2;
    while (at + 4 <= jpeg.size()) {
        if (quint8(jpeg[at]) != 0xFF)
            return {};
        const quint8 marker = quint8(jpeg[at + 1]);
        if (marker == 0xDA)
            return jpeg.mid(at);
        const int length = (quint8(jpeg[at + 2]) << 8) | quint8(jpeg[at + 3]);
        at += 2 + length;
    }
    return {};
}

// Every entry of the folder, hidden ones too.
inline QStringList allEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

inline QStringList visibleFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace IntakeTest
