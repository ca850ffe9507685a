// The JPEG head reader against hostile heads and hostile extended XMP.
#include "JpegSegments.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// Builds one segment. The length field counts its own two bytes, so the payload "c" with marker
// 0xFE becomes FF FE 00 03 63. The field has 16 bits, which limits the payload to 65533 bytes.
QByteArray jpegSegment(uchar marker, const QByteArray& payload)
{
    char length[2];
    qToBigEndian<quint16>(quint16(payload.size() + 2), length);
    return QByteArray("\xFF", 1) + char(marker) + QByteArray(length, 2) + payload;
}

// Start of image, the segments, a minimal frame header and a scan header.
QByteArray head(const QByteArray& segments)
{
    // The payload gives 8-bit precision, height 0x0030 = 48, width 0x0040 = 64 and one component.
    // The explicit length is needed because the literal contains zero bytes.
    const QByteArray frame = jpegSegment(0xC0, QByteArray("\x08\x00\x30\x00\x40\x01\x01\x11\x00", 9));
    const QByteArray scan = jpegSegment(0xDA, QByteArray("\x01\x01\x00\x00\x3F\x00", 6));
    return QByteArray("\xFF\xD8", 2) + segments + frame + scan;
}

// One piece of an extended XMP packet: the signature with its closing zero, 35 bytes in all, then
// the GUID, the length of the whole packet and this piece's offset in it. Both numbers are
// big-endian. They are taken as given, so a test can make them disagree with the bytes.
QByteArray chunk(const QByteArray& guid, quint32 fullLength, quint32 offset, const QByteArray& bytes)
{
    char numbers[8];
    qToBigEndian<quint32>(fullLength, numbers);
    qToBigEndian<quint32>(offset, numbers + 4);
    return jpegSegment(0xE1, QByteArray("http://ns.adobe.com/xmp/extension/\0", 35) + guid + QByteArray(numbers, 8) + bytes);
}

} // namespace

TEST(JpegSegments, FindsTheFrameSizeAndTheScan)
{
    JpegSegments segments;
    ASSERT_TRUE(segments.parse(head(jpegSegment(0xE0, "JFIF\0"))));
    EXPECT_EQ(segments.frameSize(), QSize(64, 48));
    // Three segments were written, but the list has two. The scan header is reported by its end
    // instead.
    EXPECT_EQ(segments.segments().size(), 2);
    // head() writes nothing after the scan header, so its end is the end of the data.
    EXPECT_EQ(segments.scanHeaderEnd(), segments.data().size());
}

TEST(JpegSegments, HostileHeadsAreRefused)
{
    const QByteArray good = head(jpegSegment(0xE0, "JFIF\0"));
    QByteArray manySegments = QByteArray("\xFF\xD8", 2);
    // The `<=` adds one segment more than the limit allows.
    for (int i = 0; i <= JpegSegments::kMaxSegments; ++i)
        manySegments += jpegSegment(0xFE, "c");
    const struct { const char* what; QByteArray data; } cases[] = {
        {"empty", QByteArray()},
        {"not a JPEG", QByteArray("GIF89a")},
        {"segment past the end", good.left(good.size() - 3)},
        {"length below two", QByteArray("\xFF\xD8\xFF\xE0\x00\x01", 6)},
        {"end of image before the scan", QByteArray("\xFF\xD8\xFF\xD9", 4)},
        {"garbage between segments", QByteArray("\xFF\xD8\x00\x00\x00\x00", 6)},
        {"too many segments", manySegments + head({}).mid(2)},
    };
    QTemporaryDir dir;
    // Each head is tried twice, from memory with parse() and from a file with readHead(). Both
    // must refuse it, and readHead() must also say why.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JpegSegments segments;
        EXPECT_FALSE(segments.parse(c.data));
        QFile file(dir.filePath(QStringLiteral("head.jpg")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.data);
        // Closing writes out the buffered bytes before readHead() opens the same path.
        file.close();
        Error error;
        EXPECT_TRUE(JpegSegments::readHead(file.fileName(), &error).isEmpty());
        EXPECT_FALSE(error.isNull());
    }
    // Endless fill bytes end at a bound, not at the end of memory.
    const QByteArray fillBytes = QByteArray("\xFF\xD8", 2) + QByteArray(1024 * 1024, '\xFF') + head({}).mid(2);
    JpegSegments filled;
    EXPECT_FALSE(filled.parse(fillBytes));
    QFile fill(dir.filePath(QStringLiteral("fill.jpg")));
    ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
    fill.write(fillBytes);
    fill.close();
    EXPECT_TRUE(JpegSegments::readHead(fill.fileName()).isEmpty());
    // The file's head and nothing after its scan header.
    QFile whole(dir.filePath(QStringLiteral("whole.jpg")));
    ASSERT_TRUE(whole.open(QIODevice::WriteOnly));
    // 100000 bytes of scan data follow the head. The result must equal `good` exactly, without any
    // of them.
    whole.write(good + QByteArray(100000, '\x55') + QByteArray("\xFF\xD9", 2));
    whole.close();
    EXPECT_EQ(JpegSegments::readHead(whole.fileName()), good);
}

// Heads are read in blocks into a buffer the thread keeps: a head longer than the first block is
// read whole, and a later, shorter file cut inside its head is refused, never completed from the
// bytes of the head read before it.
TEST(JpegSegments, HeadsReadOneAfterAnotherAreEachTheirOwnFile)
{
    QTemporaryDir dir;
    // Writes a file and returns its path. The QFile closes when the lambda returns, so the bytes
    // are on disk before anything reads them.
    const auto write = [&dir](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // The 60000-byte comment segment makes this head longer than one block.
    const QByteArray longHead = head(jpegSegment(0xE0, "JFIF\0") + jpegSegment(0xFE, QByteArray(60000, 'c')));
    const QByteArray whole = longHead + QByteArray(1000, '\x55') + QByteArray("\xFF\xD9", 2);
    const QString longPath = write(QStringLiteral("long.jpg"), whole);
    // Ends 10 bytes before the head does. The long file read just before has the right bytes at
    // those very places, so a reader that looked past the bytes it got would take this head for
    // complete.
    const QString cutPath = write(QStringLiteral("cut.jpg"), whole.left(longHead.size() - 10));
    const QString shortPath = write(QStringLiteral("short.jpg"), head(jpegSegment(0xE0, "JFIF\0")) + QByteArray("\xFF\xD9", 2));
    // The second round also reads the long head after the short one, with the buffer already in
    // use.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(JpegSegments::readHead(longPath), longHead);
        EXPECT_TRUE(JpegSegments::readHead(cutPath).isEmpty());
        EXPECT_EQ(JpegSegments::readHead(shortPath), head(jpegSegment(0xE0, "JFIF\0")));
    }
}

TEST(JpegSegments, HostileExtendedXmpIsRefusedBeforeItIsAssembled)
{
    const QByteArray packet(100000, 'p');
    // The GUID is computed from the packet, so it also serves as a check on the assembled bytes.
    const QByteArray guid = JpegSegments::extendedXmpGuid(packet);
    const quint32 size = quint32(packet.size());
    // The packet is split into bytes 0 to 59999 here and the remaining 40000 below, because one
    // segment cannot hold all of it.
    const QByteArray first = chunk(guid, size, 0, packet.left(60000));
    const QByteArray second = chunk(guid, size, 60000, packet.mid(60000));
    // Each set breaks one rule. In the gap case the first piece ends at 60000 and the next starts
    // at 70000. In the digest case lengths and offsets all fit and only the last byte differs, so
    // nothing but the digest can reveal it.
    const struct { const char* what; QByteArray segments; } cases[] = {
        {"a chunk missing", first},
        {"a gap", first + chunk(guid, size, 70000, packet.mid(70000))},
        {"a chunk past the length", first + chunk(guid, size, 60000, packet.mid(60000) + "tail")},
        {"lengths that disagree", first + chunk(guid, size + 1, 60000, packet.mid(60000))},
        {"a length of 4 GiB", chunk(guid, 0xFFFFFFFFu, 0, packet.left(100))},
        {"another digest", first + second.left(second.size() - 1) + "q"},
        {"chunks of another packet only", chunk(QByteArray(32, 'A'), size, 0, packet.left(1000))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JpegSegments segments;
        QByteArray data = head(c.segments);
        // The head itself is well formed and must parse. The refusal belongs to extendedXmp(),
        // which looks at the pieces.
        ASSERT_TRUE(segments.parse(data));
        Error error;
        EXPECT_TRUE(segments.extendedXmp(guid, &error).isNull());
        EXPECT_FALSE(error.isNull());
    }
    // Whole, in any order, and beside chunks of another packet.
    JpegSegments segments;
    // The second piece comes first and a piece with another GUID lies between. Pieces are placed
    // by their offset, and foreign ones are passed over.
    ASSERT_TRUE(segments.parse(head(second + chunk(QByteArray(32, 'B'), 5, 0, "stale") + first)));
    EXPECT_EQ(segments.extendedXmp(guid), packet);
    // What the writer makes reads back.
    ASSERT_TRUE(segments.parse(head(JpegSegments::extendedXmpSegments(packet).join())));
    // The GUID is given in lower case here and must still match.
    EXPECT_EQ(segments.extendedXmp(guid.toLower()), packet);
}
