/*
 * Checks the image helpers on small PNG, JPEG and TIFF files made afresh in a temporary folder for
 * each test. Expected results come from the raw file bytes, from independent helpers such as a
 * second CRC routine and a chunk walker, and from reading values back through the same class. Many
 * tests set an old modification date first, then see whether an operation kept it or moved it on.
 * Refused operations are also checked for leaving the file's bytes as they were.
 */
#include "MRVKLN_Extras_NSURL_Image.h"

#include "CapturedStderr.h"
#include "Fixtures.h"
#include "Logger.h"
#include "NSURL_QAVOXMP.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace QavoTest;
using Image = MRVKLN_Extras_NSURL_Image;

namespace {

// Lies far enough in the past that a write made during a test gives a later date, and has whole
// seconds so that it can be compared exactly after a trip through the file system.
const QDateTime kImageOldDate = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);

// Returns an empty array when the file can't be opened, so a missing file and an empty one look
// alike to the caller.
QByteArray readImageTestFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeImageTestFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// ASSERT_TRUE needs a function returning void, and a failure leaves just this helper: the calling
// test is marked failed but runs on. The file is opened because setFileTime works only on an open
// file.
void setImageModificationDate(const QString& path, const QDateTime& date)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(date, QFileDevice::FileModificationTime));
}

// Builds a new QFileInfo on each call, since one object caches what it has read and could report
// the date from before a write.
QDateTime imageModificationDate(const QString& path)
{
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime).toUTC();
}

// Returns the bytes from the first FF DA, the JPEG start-of-scan marker, to the end of the file.
// Equal results before and after a change show that the compressed picture was not encoded again.
QByteArray scanData(const QString& path)
{
    const QByteArray bytes = readImageTestFile(path);
    return bytes.mid(bytes.indexOf(QByteArrayLiteral("\xFF\xDA")));
}

// The PNG standard's CRC, bit by bit, to check the table-driven one against.
quint32 referenceCrc(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= quint8(c);
        // The subtraction makes a mask from the lowest bit: 0 gives 0 and leaves the shifted value
        // alone, 1 gives all ones and mixes in the polynomial.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Walks the chunks and returns the offset of the length field of the first one with this type, or
// -1 if the walk reaches the end without a match.
qsizetype firstChunk(const QByteArray& png, const QByteArray& type)
{
    // The first chunk follows the 8-byte PNG signature.
    qsizetype offset = 8;
    while (offset + 12 <= png.size()) {
        if (png.mid(offset + 4, 4) == type)
            return offset;
        // The stored length counts the data alone; the other 12 bytes are length, type and CRC, 4
        // each. An IHDR with 13 data bytes at offset 8 thus leads to 8 + 13 + 12 = 33.
        offset += qFromBigEndian<quint32>(png.constData() + offset) + 12;
    }
    return -1;
}

// Gives each test its own temporary folder, removed with the fixture. path() only joins names, so
// it can also name files that must not exist.
class ImageFile : public testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(ImageFile, PngRepairPutsTheEmptyContainerBeforeTheFirstIdat)
{
    const QString png = path(QStringLiteral("bare.png"));
    ASSERT_TRUE(makePng(png, QSize(40, 30)));
    const QByteArray before = readImageTestFile(png);
    const qsizetype idat = firstChunk(before, "IDAT");
    ASSERT_GT(idat, 0);

    const QByteArray after = Image::pngWithMetadataContainer(before);
    // 260 is 4 bytes of length, 4 of type, 248 of data and 4 of CRC.
    ASSERT_EQ(after.size(), before.size() + 260);
    EXPECT_EQ(after.left(idat), before.left(idat));
    EXPECT_EQ(after.mid(idat + 260), before.mid(idat));
    const QByteArray chunk = after.mid(idat, 260);
    EXPECT_EQ(qFromBigEndian<quint32>(chunk.constData()), 248u);
    EXPECT_EQ(chunk.mid(4, 4), "iTXt");
    // The 17-character keyword is followed by five zero bytes: its terminator, the compression
    // flag and method, and the ends of the empty language tag and translated keyword. The explicit
    // 22 is needed because the array would otherwise stop at the first zero.
    EXPECT_EQ(chunk.mid(8, 22), QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22));
    // The packet starts after 4 + 4 + 22 = 30 bytes and fills the remaining 248 - 22 = 226 bytes
    // of data.
    const QByteArray packet = chunk.mid(30, 226);
    EXPECT_TRUE(packet.startsWith("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"));
    EXPECT_TRUE(packet.endsWith("<rdf:Description rdf:about=\"\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>"));
    // A PNG CRC covers type and data but not the length, hence 252 bytes from offset 4, with the
    // stored value right behind them at 256.
    EXPECT_EQ(qFromBigEndian<quint32>(chunk.constData() + 256), referenceCrc(chunk.mid(4, 252)));

    // On the file: dates kept, readable, the pixels the same, and never twice.
    setImageModificationDate(png, kImageOldDate);
    const QImage pixels(png);
    ASSERT_TRUE(Image::repairPNGMetadataContainerPreservingModificationDate(QUrl::fromLocalFile(png), true));
    EXPECT_EQ(readImageTestFile(png), after);
    EXPECT_EQ(imageModificationDate(png), kImageOldDate);
    EXPECT_FALSE(readXmpPacket(png).isEmpty());
    EXPECT_EQ(QImage(png), pixels);
    // The second call finds the container already there, so it returns false and must leave the
    // bytes alone.
    EXPECT_FALSE(Image::repairPNGMetadataContainerPreservingModificationDate(QUrl::fromLocalFile(png), true));
    EXPECT_EQ(readImageTestFile(png), after);

    // And the record lands in the repaired file.
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(png), QVariantMap{{QStringLiteral("a"), 1}}));
    // The int stored as 1 is expected back as a qlonglong.
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(png)), (QVariantMap{{QStringLiteral("a"), qlonglong(1)}}));
}

TEST_F(ImageFile, PngRepairLeavesOtherFilesAlone)
{
    const QString png = path(QStringLiteral("bare.png"));
    ASSERT_TRUE(makePng(png, QSize(40, 30)));
    const QByteArray good = readImageTestFile(png);
    const qsizetype idat = firstChunk(good, "IDAT");
    const QString withXmp = path(QStringLiteral("xmp.png"));
    ASSERT_TRUE(makePng(withXmp, QSize(40, 30), makeXmpPacket(QStringLiteral("xmp"), QStringLiteral("http://ns.adobe.com/xap/1.0/"),
                                                              QStringLiteral("CreatorTool"), QStringLiteral("x"))));
    // Keeps the IDAT chunk's length and type but none of its data; the next line then has the
    // length claim a million bytes that aren't there.
    QByteArray pastEnd = good.left(idat + 8);
    qToBigEndian<quint32>(1000000, pastEnd.data() + idat);
    // Joins everything before the first IDAT to the IEND chunk, which leaves a well-formed chunk
    // sequence without image data.
    QByteArray noIdat = good.left(idat);
    noIdat += good.mid(firstChunk(good, "IEND"));

    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"short", good.left(19)},
        {"no signature", QByteArray("GIF89a") + good.mid(6)},
        {"chunk past the end", pastEnd},
        {"no IDAT", noIdat},
        {"XMP already there", readImageTestFile(withXmp)},
    };
    // Each input is tried twice: in memory, where refusal is an empty result, and on disk, where
    // it is false with the bytes unchanged. The same file name serves every round because writing
    // truncates it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Image::pngWithMetadataContainer(c.bytes).isEmpty());
        const QString file = path(QStringLiteral("case.png"));
        ASSERT_TRUE(writeImageTestFile(file, c.bytes));
        EXPECT_FALSE(Image::repairPNGMetadataContainerPreservingModificationDate(QUrl::fromLocalFile(file), true));
        EXPECT_EQ(readImageTestFile(file), c.bytes);
    }
    const QString jpeg = path(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(makeJpeg(jpeg, QSize(40, 30)));
    EXPECT_FALSE(Image::repairPNGMetadataContainerPreservingModificationDate(QUrl::fromLocalFile(jpeg), true));
}

struct OrientationCase
{
    // 0 stands for a file from which no orientation is expected, so the test then wants an invalid
    // QVariant instead of a number.
    int exif;
    QSize stored;
    QSize shown;
    // Strictly wider than high as shown, so a square counts only for the field below.
    bool landscape;
    bool landscapeOrSquare;
};

class Orientation : public testing::TestWithParam<OrientationCase>
{
protected:
    QTemporaryDir m_dir;
};

TEST_P(Orientation, OrientedSizeAndShape)
{
    const OrientationCase c = GetParam();
    const QString jpeg = m_dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(makeJpeg(jpeg, c.stored, c.exif));
    const QUrl url = QUrl::fromLocalFile(jpeg);
    EXPECT_EQ(Image::imageOrientation(url), c.exif == 0 ? QVariant() : QVariant(c.exif));
    EXPECT_EQ(Image::imageOrientedSize(url), c.shown);
    EXPECT_EQ(Image::imageIsLandscape(url), c.landscape);
    EXPECT_EQ(Image::imageIsLandscapeOrSquare(url), c.landscapeOrSquare);
}

// Values 5, 6 and 8 swap the sides, so a file stored as 60 by 40 is shown as 40 by 60 and is not
// landscape; 1 and 3 keep them. The 48 by 48 case separates the two shape tests, and the last one
// has no orientation and is shown as stored.
INSTANTIATE_TEST_SUITE_P(Exif, Orientation, testing::Values(
    OrientationCase{1, {60, 40}, {60, 40}, true, true}, OrientationCase{3, {60, 40}, {60, 40}, true, true},
    OrientationCase{6, {60, 40}, {40, 60}, false, false}, OrientationCase{8, {60, 40}, {40, 60}, false, false},
    OrientationCase{5, {60, 40}, {40, 60}, false, false}, OrientationCase{1, {48, 48}, {48, 48}, false, true},
    OrientationCase{0, {60, 40}, {60, 40}, true, true}));

TEST_F(ImageFile, TurningRewritesOnlyTheOrientation)
{
    const QString jpeg = path(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(makeJpeg(jpeg, QSize(60, 40), 1));
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(jpeg), QVariantMap{{QStringLiteral("kept"), true}}));
    // Taken after the XMP record is written, so that the later comparison covers the turn alone.
    const QByteArray scan = scanData(jpeg);
    setImageModificationDate(jpeg, kImageOldDate);
    const QUrl url = QUrl::fromLocalFile(jpeg);

    Error error;
    ASSERT_TRUE(Image::setImageOrientation(url, 6, &error)) << error.toLogString().toStdString();
    EXPECT_EQ(readExifOrientation(jpeg), 6);
    EXPECT_EQ(Image::imageOrientedSize(url), QSize(40, 60));
    EXPECT_EQ(scanData(jpeg), scan);
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(url), (QVariantMap{{QStringLiteral("kept"), true}}));
    EXPECT_GT(imageModificationDate(jpeg), kImageOldDate);   // turned photos are touched

    // The values just outside the valid range of 1 to 8.
    for (int value : {0, 9}) {
        // Set back in each round, so that a later date can only come from the call that follows.
        setImageModificationDate(jpeg, kImageOldDate);
        const QByteArray bytes = readImageTestFile(jpeg);
        EXPECT_FALSE(Image::setImageOrientation(url, value, &error));
        EXPECT_TRUE(error.is(Image::kErrorDomain, Image::kInvalidArgumentError));
        EXPECT_EQ(readImageTestFile(jpeg), bytes);
        // Even a refused value moves the modification date on, although the contents stay the
        // same.
        EXPECT_GT(imageModificationDate(jpeg), kImageOldDate);
    }

    // Into another file: the source's extension is added, the source stays as it was.
    const QByteArray source = readImageTestFile(jpeg);
    ASSERT_TRUE(Image::setImageOrientationSavingToDestination(url, 3, QUrl::fromLocalFile(path(QStringLiteral("turned"))), &error));
    // The name given was plain "turned"; the extension added is "jpeg", even though the source is
    // called photo.jpg.
    const QString turned = path(QStringLiteral("turned.jpeg"));
    ASSERT_TRUE(QFile::exists(turned));
    EXPECT_EQ(readExifOrientation(turned), 3);
    EXPECT_EQ(readImageTestFile(jpeg), source);
}

// Both files are made without an orientation being asked for, so the call has to add one as well
// as turn the 60 by 40 picture to 40 by 60.
TEST_F(ImageFile, TurningTiffAndPng)
{
    const QString tiff = path(QStringLiteral("photo.tif"));
    const QString png = path(QStringLiteral("photo.png"));
    ASSERT_TRUE(makeTiff(tiff, QSize(60, 40)));
    ASSERT_TRUE(makePng(png, QSize(60, 40)));
    for (const QString& file : {tiff, png}) {
        SCOPED_TRACE(file.toStdString());
        Error error;
        ASSERT_TRUE(Image::setImageOrientation(QUrl::fromLocalFile(file), 8, &error)) << error.toLogString().toStdString();
        EXPECT_EQ(Image::imageOrientation(QUrl::fromLocalFile(file)), QVariant(8));
        EXPECT_EQ(Image::imageOrientedSize(QUrl::fromLocalFile(file)), QSize(40, 60));
    }
}

TEST_F(ImageFile, CaptureDateRoundTripKeepsFileDates)
{
    const QString jpeg = path(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(makeJpeg(jpeg, QSize(60, 40)));
    const QUrl url = QUrl::fromLocalFile(jpeg);
    EXPECT_FALSE(Image::imageDateAndTime(url).isValid());
    setImageModificationDate(jpeg, kImageOldDate);
    const QDateTime taken(QDate(2024, 5, 7), QTime(13, 14, 15), Qt::LocalTime);
    Error error;
    ASSERT_TRUE(Image::setImageDateAndTime(url, taken, &error)) << error.toLogString().toStdString();
    // Compared as seconds since the epoch, so the two dates need to name the same instant, not
    // match in time zone form or milliseconds.
    EXPECT_EQ(Image::imageDateAndTime(url).toSecsSinceEpoch(), taken.toSecsSinceEpoch());
    // Unlike a turn, setting the capture date keeps the file's modification date.
    EXPECT_EQ(imageModificationDate(jpeg), kImageOldDate);

    const QByteArray bytes = readImageTestFile(jpeg);
    // A date given as text is refused, not parsed, and the file stays untouched.
    EXPECT_FALSE(Image::setImageDateAndTime(url, QStringLiteral("2024-05-07"), &error));
    EXPECT_EQ(readImageTestFile(jpeg), bytes);
}

TEST_F(ImageFile, FailedWriteIsReportedAndTheSourceKept)
{
    const QString jpeg = path(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(makeJpeg(jpeg, QSize(60, 40)));
    const QByteArray bytes = readImageTestFile(jpeg);
    ImageMetadata::Changes changes;
    changes.orientation = 3;
    Error error;
    // The destination lies in a folder that was never created, so the write fails with ENOENT,
    // which must reach the caller under the POSIX domain.
    EXPECT_FALSE(Image::changeImageProperties(QUrl::fromLocalFile(jpeg), changes,
                                              QUrl::fromLocalFile(path(QStringLiteral("missing/out.jpg"))), true, &error));
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, ENOENT)) << error.toLogString().toStdString();
    EXPECT_EQ(readImageTestFile(jpeg), bytes);
}

TEST_F(ImageFile, NotAnImage)
{
    const QString text = path(QStringLiteral("notes.txt"));
    ASSERT_TRUE(writeImageTestFile(text, "words"));
    const QUrl url = QUrl::fromLocalFile(text);
    EXPECT_TRUE(Image::imageProperties(url).isEmpty());
    EXPECT_FALSE(Image::imageOrientation(url).isValid());
    // The expected size is zero by zero, which differs from a default QSize of -1 by -1.
    EXPECT_EQ(Image::imageOrientedSize(url), QSize(0, 0));
    EXPECT_FALSE(Image::imageDateAndTime(url).isValid());
    EXPECT_FALSE(Image::thumbnail().isNull());
}

// A file that is no image is an error worth a line; no photo at all (nothing shown yet) is not.
TEST_F(ImageFile, NoPhotoAtAllLogsNoError)
{
    const QString text = path(QStringLiteral("notes.txt"));
    ASSERT_TRUE(writeImageTestFile(text, "words"));
    // The level is shared by the whole process, so it is saved here and put back at the end. The
    // loop uses only EXPECT checks, which don't leave the test before that.
    const qint64 level = Logger::logLevel();
    Logger::setLogLevel(0);   // error lines only
    for (const QUrl& url : {QUrl(), QUrl::fromLocalFile(QString()), QUrl::fromLocalFile(text)}) {
        CapturedStderr captured;
        EXPECT_FALSE(NSURL_QAVOXMP::qavoXMP(url).has_value());
        EXPECT_TRUE(Image::imageProperties(url).isEmpty());
        // Pending lines have to be written out before the captured text is read, or an expected
        // message could be missed.
        Logger::flush();
        const QString log = captured.text();
        // Of the three URLs only the one for notes.txt is local with a non-empty path, so only
        // there must the message appear.
        EXPECT_EQ(log.contains(QStringLiteral("is not recognized as an image type")), url.isLocalFile() && !url.toLocalFile().isEmpty())
            << url.toString().toStdString() << ": " << log.toStdString();
    }
    Logger::setLogLevel(level);
}

// Runs the full and the faster check on the same bytes and expects the same answer from both. The
// cut file lacks just its last two bytes, the FF D9 end marker; the single D9 is half a marker and
// tests input shorter than one.
TEST_F(ImageFile, JpegCompleteness)
{
    const QString jpeg = path(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(makeJpeg(jpeg, QSize(60, 40)));
    const QByteArray whole = readImageTestFile(jpeg);
    const struct {
        const char* name;
        QByteArray bytes;
        bool valid;
    } cases[] = {{"whole", whole, true}, {"cut", whole.left(whole.size() - 2), false},
                 {"one byte", QByteArray("\xD9", 1), false}, {"empty", QByteArray(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("case.jpg"));
        ASSERT_TRUE(writeImageTestFile(file, c.bytes));
        EXPECT_EQ(Image::isValidJPEGFile(QUrl::fromLocalFile(file)), c.valid);
        EXPECT_EQ(Image::isValidJPEGFileFaster(QUrl::fromLocalFile(file)), c.valid);
    }
    EXPECT_FALSE(Image::isValidJPEGFileFaster(QUrl::fromLocalFile(path(QStringLiteral("missing.jpg")))));
}

} // namespace
