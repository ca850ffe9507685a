/*
 * Checks the record that is kept inside a photo's XMP as Base64 of a binary property list. The
 * tests make small JPEG, PNG and TIFF files, write a record, and read it back from the file or
 * from bytes in memory. Around that they compare what a write must leave alone: compressed pixels,
 * other metadata, permissions and, unless told otherwise, the modification date. The last tests
 * let threads, processes and killed writers loose on one photo, where no key may be lost and no
 * copy may stay behind. Several helpers run the exiv2 program, which therefore has to be
 * installed.
 */
#include "NSURL_QAVOXMP.h"

#include "Base64.h"
#include "Fixtures.h"
#include "ImageMetadata.h"
#include "JpegSegments.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "MRVKLN_PropertyListText.h"
#include "Plist.h"
#include "RunProcess.h"
#include "TimeScale.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace QavoTest;

namespace {

const QSize kSize{96, 64};
// Years in the past, so a write that does not restore the date shows clearly, and in whole
// seconds, so file systems with coarse times keep it exactly.
const QDateTime kOldDate = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);

// An unreadable file gives the same empty result as an empty one, so callers check for content
// where the difference matters.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The compressed picture itself: the JPEG scan data (start of scan to the end), the PNG IDAT chunks.
QByteArray compressedPixels(const QString& path)
{
    const QByteArray bytes = readFile(path);
    if (bytes.startsWith("\xFF\xD8")) {
        // The metadata segments of a JPEG stand before the start of scan, so from this marker on a
        // metadata write must not change a byte.
        const qsizetype scan = bytes.indexOf(QByteArrayLiteral("\xFF\xDA"));
        return scan < 0 ? QByteArray() : bytes.mid(scan);
    }
    if (bytes.startsWith("\x89PNG")) {
        QByteArray idat;
        qsizetype offset = 8;
        // A PNG begins with 8 signature bytes, and each chunk has 12 bytes besides its data:
        // length, type and checksum, 4 each. A rest shorter than 12 bytes cannot be a chunk and
        // ends the loop.
        while (offset + 12 <= bytes.size()) {
            const qsizetype length = qFromBigEndian<quint32>(bytes.constData() + offset);
            // Only the data is joined, without the chunk headers, so other chunks may be added or
            // moved without changing the result.
            if (bytes.mid(offset + 4, 4) == "IDAT")
                idat += bytes.mid(offset + 8, length);
            // With the first chunk, IHDR and its 13 bytes, the offset goes from 8 to 33.
            offset += length + 12;
        }
        return idat;
    }
    // The fixture's uncompressed TIFF strip, when the file holds it unchanged.
    const QImage image = fixtureImage(kSize).convertToFormat(QImage::Format_RGB888);
    QByteArray strip;
    // Line by line, because QImage pads each line to a multiple of 4 bytes and the strip in the
    // file has no such padding.
    for (int y = 0; y < image.height(); ++y)
        strip.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 3);
    // The strip is returned only if the file holds it in one piece; otherwise the result is empty,
    // which the caller's check for emptiness or its comparison turns into a failure.
    return bytes.contains(strip) ? strip : QByteArray();
}

// `exiv2 -pa` without the record's own line.
std::string otherMetadata(const QString& path)
{
    const ProcessResult result = runProcess(QStringLiteral("exiv2"), {QStringLiteral("-pa"), path});
    QStringList lines = QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The record's own line; in TIFF also the tag that holds the XMP packet and the pixels' offset,
    // which moves when the directory grows.
    lines.removeIf([](const QString& line) {
        // These lines may change with a write. All the others are compared as text before and
        // after, so a tag that was lost, added or altered shows up.
        return line.startsWith(QLatin1String("Xmp.qavo.image_attr")) || line.startsWith(QLatin1String("Exif.Image.XMLPacket"))
            || line.startsWith(QLatin1String("Exif.Image.StripOffsets"));
    });
    return lines.join(QLatin1Char('\n')).toStdString();
}

// The stored text of the record as the XMP packet holds it (element or attribute form).
QString storedText(const QString& path)
{
    // Reads the raw packet and not the listing of values, since the exact stored characters are
    // wanted. XMP allows a simple value as an element or as an attribute, so both forms are tried.
    const QString packet = QString::fromUtf8(runProcess(QStringLiteral("exiv2"), {QStringLiteral("-pX"), path}).standardOutput);
    static const QRegularExpression element(QStringLiteral("<qavo:image_attr>([^<]*)</qavo:image_attr>"));
    static const QRegularExpression attribute(QStringLiteral("qavo:image_attr=\"([^\"]*)\""));
    QRegularExpressionMatch match = element.match(packet);
    if (!match.hasMatch())
        match = attribute.match(packet);
    // A null text means that neither form was found.
    return match.hasMatch() ? match.captured(1) : QString();
}

// One value of each sort a record has to carry: a fraction, a UTC date, a flag, an integer, text
// with accents and markup characters, bytes that include a zero, and a map holding a list.
QVariantMap richRecord()
{
    return {{QStringLiteral("displayedTimeCumulative"), 12.5},
            {QStringLiteral("dateAddedFirst"), QDateTime(QDate(2024, 5, 7), QTime(10, 11, 12), Qt::UTC)},
            {QStringLiteral("isFavourite"), true},
            {QStringLiteral("count"), qlonglong(42)},
            {QStringLiteral("name"), QStringLiteral("Zoë & <friends>")},
            {QStringLiteral("blob"), QByteArray("\x00\x01\x02\xff", 4)},
            {QStringLiteral("CKSettings"), QVariantMap{{QStringLiteral("filters"), QVariantList{1, QStringLiteral("two")}}}}};
}

void setModificationDate(const QString& path, const QDateTime& date)
{
    QFile file(path);
    // A failed ASSERT in a helper leaves only the helper. The calling test is marked as failed but
    // runs on.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(date, QFileDevice::FileModificationTime));
}

QDateTime modificationDate(const QString& path)
{
    // A new QFileInfo is made for each question, so no date cached before a write can be returned.
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime).toUTC();
}

enum class Kind { Jpeg, Png, Tiff };

struct FormatCase
{
    const char* name;
    Kind kind;
};

// Each test gets a folder of its own and runs once for each format listed further down.
class RecordRoundTrip : public testing::TestWithParam<FormatCase>
{
protected:
    // Adds the extension that fits the format and returns the full path. The JPEG and the PNG also
    // get a foreign XMP property, which a write of the record has to keep.
    QString makePhoto(const QString& fileName)
    {
        const QString path = m_dir.filePath(fileName);
        const QByteArray otherXmp = makeXmpPacket(QStringLiteral("xmp"), QStringLiteral("http://ns.adobe.com/xap/1.0/"),
                                                  QStringLiteral("CreatorTool"), QStringLiteral("Fixture camera"));
        switch (GetParam().kind) {
        case Kind::Jpeg: EXPECT_TRUE(makeJpeg(path + ".jpg", kSize, 6, otherXmp)); return path + ".jpg";
        case Kind::Png: EXPECT_TRUE(makePng(path + ".png", kSize, otherXmp)); return path + ".png";
        case Kind::Tiff: EXPECT_TRUE(makeTiff(path + ".tif", kSize)); return path + ".tif";
        }
        // The three kinds have all returned above; this only ends the function for a value outside
        // the enum.
        return {};
    }

    QTemporaryDir m_dir;
};

TEST_P(RecordRoundTrip, KeepsPixelsOtherMetadataDatesAndPermissions)
{
    const QString path = makePhoto(QStringLiteral("photo"));
    // An unusual mode on purpose: a new file mostly starts with 0600 or 0644, so a write that did
    // not carry the permissions over would show.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    setModificationDate(path, kOldDate);
    const QByteArray pixels = compressedPixels(path);
    const std::string metadata = otherMetadata(path);
    // Two empty results would compare as equal below, so the helpers must have found something
    // before the write.
    ASSERT_FALSE(pixels.isEmpty());
    ASSERT_FALSE(metadata.empty());
    const QUrl url = QUrl::fromLocalFile(path);
    // A photo without a record gives no value at all, which is different from an empty record.
    EXPECT_FALSE(NSURL_QAVOXMP::qavoXMP(url).has_value());

    Error error;
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(url, richRecord(), &error)) << error.toLogString().toStdString();

    const std::optional<QVariantMap> read = NSURL_QAVOXMP::qavoXMP(url);
    ASSERT_TRUE(read.has_value());
    // Compared as a whole, so both the values and their number have to survive the trip.
    EXPECT_EQ(*read, richRecord());
    EXPECT_EQ(otherMetadata(path), metadata);
    EXPECT_EQ(compressedPixels(path), pixels);
    EXPECT_EQ(modificationDate(path), kOldDate);
    // Qt reports the owner's rights twice, as owner and as current user, so 0640 appears as five
    // flags when the test runs as the file's owner.
    EXPECT_EQ(QFileInfo(path).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);

    // One line of standard Base64 of a binary property list.
    const QString text = storedText(path);
    // Anchored at both ends: a line break or blank inside the text, as some encoders insert, would
    // fail here.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]+={0,2}$")).match(text).hasMatch()) << text.toStdString();
    bool ok = false;
    const QByteArray plist = Base64::decode(text, &ok);
    ASSERT_TRUE(ok);
    // The signature of a binary property list; an XML list would decode to the same map and slip
    // through the next check alone.
    EXPECT_TRUE(plist.startsWith("bplist00"));
    EXPECT_EQ(Plist::fromData(plist).toMap(), richRecord());

    // Nothing left behind in the folder.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
}

TEST_P(RecordRoundTrip, EmptyRecordAndModificationDateNotKept)
{
    const QString path = makePhoto(QStringLiteral("photo"));
    setModificationDate(path, kOldDate);
    const QUrl url = QUrl::fromLocalFile(path);
    // No record given writes an empty one: reading then finds a value, and that value is an empty
    // map. The last argument lets the date move, which the check below relies on.
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMPPreservingModificationDate(url, std::nullopt, false));
    const std::optional<QVariantMap> read = NSURL_QAVOXMP::qavoXMP(url);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->isEmpty());
    EXPECT_GT(modificationDate(path), kOldDate);

    // A second write replaces the record as a whole.
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(url, QVariantMap{{QStringLiteral("a"), 1}}));
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(url, QVariantMap{{QStringLiteral("b"), 2}}));
    // Key "a" from the first write is gone; setting replaces the record and does not merge into
    // it.
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(url), (QVariantMap{{QStringLiteral("b"), qlonglong(2)}}));
}

INSTANTIATE_TEST_SUITE_P(Formats, RecordRoundTrip,
                         testing::Values(FormatCase{"Jpeg", Kind::Jpeg}, FormatCase{"Png", Kind::Png},
                                         FormatCase{"Tiff", Kind::Tiff}),
                         [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// For tests that choose their own format. The folder and everything in it goes away with the test.
class RecordFile : public testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(RecordFile, NotAnImageReadsNothingAndIsNotWritten)
{
    const QString text = path(QStringLiteral("notes.txt"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("plain words");
    file.close();
    const QUrl url = QUrl::fromLocalFile(text);
    EXPECT_FALSE(NSURL_QAVOXMP::qavoXMP(url).has_value());
    Error error;
    EXPECT_FALSE(NSURL_QAVOXMP::setQavoXMP(url, QVariantMap{{QStringLiteral("a"), 1}}, &error));
    // Not being an image has an error of its own, apart from a rewrite that fails on a damaged
    // photo.
    EXPECT_TRUE(error.is(MRVKLN_Extras_NSURL_Image::kErrorDomain, MRVKLN_Extras_NSURL_Image::kNotAnImageError));
    EXPECT_EQ(readFile(text), QByteArray("plain words"));

    // A missing file is no image either.
    EXPECT_FALSE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(path(QStringLiteral("gone.jpg"))), QVariantMap(), &error));
    // The failed write must not create the file it did not find.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("gone.jpg"))));
}

TEST_F(RecordFile, DamagedPhotoFailsAndStaysAsItWas)
{
    const QString photo = path(QStringLiteral("cut.jpg"));
    ASSERT_TRUE(makeJpeg(photo, kSize));
    QByteArray bytes = readFile(photo);
    // The first 12 bytes still mark the file as a JPEG, so it passes the check for an image and
    // fails only when it is rewritten, as the expected error shows.
    bytes = bytes.left(12) + QByteArray(40, '\x55');
    QFile file(photo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    Error error;
    EXPECT_FALSE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(photo), QVariantMap{{QStringLiteral("a"), 1}}, &error));
    EXPECT_TRUE(error.is(MRVKLN_Extras_NSURL_Image::kErrorDomain, MRVKLN_Extras_NSURL_Image::kRewriteError))
        << error.toLogString().toStdString();
    // The failure leaves the damaged bytes exactly as they were and does not put a partial result
    // in their place.
    EXPECT_EQ(readFile(photo), bytes);
}

// A JPEG carries at most about 64 KB of XMP in its one standard segment; a record with masking maps
// and many settings can be larger and goes into extended XMP, which other programs read too.
QVariantMap hundredKilobyteRecord()
{
    QVariantMap perTemplate;
    // Each of the 400 entries differs: number 25 gets the intensity 0.25 and the zoom 1.025.
    for (int i = 0; i < 400; ++i)
        perTemplate.insert(QStringLiteral("template %1").arg(i),
                           QVariantMap{{QStringLiteral("filters"), QVariantList{QStringLiteral("CISepiaTone,inputIntensity=0.%1").arg(i)}},
                                       {QStringLiteral("zoom"), 1.0 + i / 1000.0}});
    QByteArray map;
    // Adds numbers until 60000 bytes are reached, beginning "0,7919,15838,". That takes some ten
    // thousand steps, so the product stays far below the limit of int.
    for (int i = 0; map.size() < 60000; ++i)
        map += QByteArray::number(i * 7919 % 65521) + ',';
    return {{QStringLiteral("CKMaskingMap"), map}, {QStringLiteral("perTemplate"), perTemplate}};
}

TEST_F(RecordFile, RecordLargerThanOneJpegSegmentRoundTripsAsExtendedXmp)
{
    const QString photo = path(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(makeJpeg(photo, kSize, 6, makeXmpPacket(QStringLiteral("xmp"), QStringLiteral("http://ns.adobe.com/xap/1.0/"),
                                                         QStringLiteral("CreatorTool"), QStringLiteral("Fixture camera"))));
    const QByteArray pixels = compressedPixels(photo);
    const QUrl url = QUrl::fromLocalFile(photo);
    const QVariantMap big = hundredKilobyteRecord();
    // Guards the test itself: under 102400 characters the record might come near to fitting one
    // segment, and the extended form would go unchecked.
    ASSERT_GE(MRVKLN_PropertyListText::base64EncodedFromPropertyList(big).size(), 100 * 1024);

    Error error;
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(url, big, &error)) << error.toLogString().toStdString();
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(url), big);
    EXPECT_EQ(compressedPixels(photo), pixels);

    // The standard part, as exiv2 reads it: the other metadata and the pointer to the extended part.
    const QString standard = QString::fromUtf8(runProcess(QStringLiteral("exiv2"), {QStringLiteral("-px"), photo}).standardOutput);
    // The 14 is the length of "Fixture camera" as exiv2 lists it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Xmp\\.xmp\\.CreatorTool +XmpText +14 +Fixture camera")).match(standard).hasMatch())
        << standard.toStdString();
    const QRegularExpressionMatch pointer =
        QRegularExpression(QStringLiteral("Xmp\\.xmpNote\\.HasExtendedXMP +XmpText +32 +([0-9A-F]{32})")).match(standard);
    // The pointer is 32 hexadecimal digits that name the extended part. Without it a reader of the
    // standard packet would not know that there is more.
    ASSERT_TRUE(pointer.hasMatch()) << standard.toStdString();
    // The record must stand in the extended part only, not in the standard part as well.
    EXPECT_FALSE(standard.contains(QStringLiteral("image_attr")));
    // exiv2's packet dump leaves out a standard packet that points to extended XMP and shows the
    // extended packet, which holds the record.
    const QString dumped = QString::fromUtf8(runProcess(QStringLiteral("exiv2"), {QStringLiteral("-pX"), photo}).standardOutput);
    EXPECT_TRUE(dumped.contains(QStringLiteral("qavo:image_attr=\"") + storedText(photo) + QLatin1Char('"')));
    EXPECT_FALSE(dumped.contains(QStringLiteral("HasExtendedXMP")));
    const ProcessResult orientation = runProcess(QStringLiteral("exiv2"), {QStringLiteral("-g"), QStringLiteral("Exif.Image.Orientation"),
                                                                           QStringLiteral("-Pv"), photo});
    // The orientation 6 was given when the JPEG was made and sits in Exif, outside the XMP that
    // was split.
    EXPECT_EQ(QString::fromUtf8(orientation.standardOutput).trimmed(), QStringLiteral("6"));

    // Updated in place, and back to one segment once it is small again.
    ASSERT_TRUE(NSURL_QAVOXMP::updateQavoXMP(url, [](QVariantMap& record) { record.insert(QStringLiteral("seen"), true); }));
    QVariantMap updated = big;
    updated.insert(QStringLiteral("seen"), true);
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(url), updated);
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(url, QVariantMap{{QStringLiteral("a"), 1}}));
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(url), (QVariantMap{{QStringLiteral("a"), qlonglong(1)}}));
    // Searched in the raw bytes, so extension segments left over from the large record would be
    // found even if no reader followed them any more.
    EXPECT_FALSE(readFile(photo).contains("http://ns.adobe.com/xmp/extension/"));
    EXPECT_FALSE(readFile(photo).contains("HasExtendedXMP"));
    EXPECT_EQ(compressedPixels(photo), pixels);

    // A PNG text chunk has no 64 KB limit, so the same record is stored there without being split.
    const QString png = path(QStringLiteral("photo.png"));
    ASSERT_TRUE(makePng(png, kSize));
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(png), big, &error)) << error.toLogString().toStdString();
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(png)), big);
}

// A reader who holds the photo's head already reads the record from it: the same record as from
// the file, a large one in extended XMP included; a damaged head gives none.
TEST_F(RecordFile, RecordReadFromTheHeadInMemoryIsTheFilesRecord)
{
    const QString photo = path(QStringLiteral("head.jpg"));
    ASSERT_TRUE(makeJpeg(photo, kSize, 6));
    const QUrl url = QUrl::fromLocalFile(photo);
    // Small first, then large on the same photo, so the head is read once with a single XMP
    // segment and once with extended ones.
    for (const QVariantMap& record : {richRecord(), hundredKilobyteRecord()}) {
        ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(url, record));
        const QByteArray head = JpegSegments::readHead(photo);
        ASSERT_FALSE(head.isEmpty());
        // The head is only a part of the file, so the record is proved to come from there without
        // the picture data.
        EXPECT_LT(head.size(), readFile(photo).size());
        EXPECT_EQ(NSURL_QAVOXMP::qavoXMPInData(head, url), NSURL_QAVOXMP::qavoXMP(url));
        EXPECT_EQ(NSURL_QAVOXMP::qavoXMPInData(head, url), record);
    }
    const QString png = path(QStringLiteral("whole.png"));
    ASSERT_TRUE(makePng(png, kSize));
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(png), richRecord()));
    // For a PNG the complete file is handed over, as no head is cut for it here.
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMPInData(readFile(png), QUrl::fromLocalFile(png)), richRecord());

    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(url, richRecord()));
    const QByteArray head = JpegSegments::readHead(photo);
    const qsizetype xmp = head.indexOf("http://ns.adobe.com/xap/1.0/");
    // In a JPEG the marker and the 2 length bytes stand right before this text, so at least 4
    // bytes must precede it before they can be overwritten.
    ASSERT_GT(xmp, 4);
    QByteArray overlong = head;
    overlong[xmp - 2] = '\xFF';   // the XMP segment declares more bytes than the head holds
    overlong[xmp - 1] = '\xFF';
    // The first sample is cut 40 bytes after the start of the namespace, which takes 28 characters
    // and a zero byte, so 11 bytes of the packet remain. The others are a false length, no data,
    // and a bare start marker.
    for (const QByteArray& damaged : {head.left(xmp + 40), overlong, QByteArray(), QByteArray("\xFF\xD8", 2)})
        EXPECT_FALSE(NSURL_QAVOXMP::qavoXMPInData(damaged, url).has_value());
}

// The records this station writes are read from a head without exiv2's parse, and read the same as
// through exiv2; a record that is no dictionary, or text that is no record, reads as none.
TEST_F(RecordFile, HeadRecordsReadWithoutTheToolkitAreTheWrittenOnes)
{
    const QString photo = path(QStringLiteral("plain.jpg"));
    ASSERT_TRUE(makeJpeg(photo, kSize, 6));
    const QUrl url = QUrl::fromLocalFile(photo);
    // The last record holds a closing tag and an entity as text. Base64 keeps such characters out
    // of the packet, so they cannot end the element early.
    const QVariantMap records[] = {
        richRecord(),
        {},
        {{QStringLiteral("dateAddedFirst"), QDateTime(QDate(2026, 6, 1), QTime(10, 0, 0), Qt::UTC)}},
        {{QStringLiteral("deep"), QVariantMap{{QStringLiteral("a"), QVariantList{QVariantMap{{QStringLiteral("b"), 1.5}}}}}},
         {QStringLiteral("text"), QStringLiteral("\u00e9\u4e2d \"quoted\" </qavo:image_attr> &amp;")}},
    };
    for (const QVariantMap& record : records) {
        ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(url, record));
        const QByteArray head = JpegSegments::readHead(photo);
        // exiv2 writes what the small reader takes.
        EXPECT_TRUE(ImageMetadata::plainXmpTextInJpegHead(head, NSURL_QAVOXMP::kNamespaceURI.toUtf8(),
                                                          NSURL_QAVOXMP::kPrefix.toUtf8(), NSURL_QAVOXMP::kName.toUtf8())
                        .has_value());
        EXPECT_EQ(NSURL_QAVOXMP::qavoXMPInData(head, url), NSURL_QAVOXMP::qavoXMP(url));
        // The check before compares two readers, which could both be wrong in the same way; this
        // one compares with what was written.
        EXPECT_EQ(NSURL_QAVOXMP::qavoXMPInData(head, url), record);
    }

    // A valid list, from which the shortened samples below are cut.
    const QByteArray binary = Plist::toData(QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}, Plist::Format::Binary);
    struct Case
    {
        const char* what;
        QString text;
    };
    // Each text fails at a later step than the first: 7 characters are no whole number of Base64
    // groups, half a binary list has lost the trailer at its end, 64 equal bytes are no list, and
    // the last two are lists but not dictionaries.
    const Case hostile[] = {
        {"not Base64", QStringLiteral("not base64!")},
        {"Base64 cut short", Base64::encode(binary).left(7)},
        {"a truncated property list", Base64::encode(binary.left(binary.size() / 2))},
        {"not a property list", Base64::encode(QByteArray(64, '\x7f'))},
        {"an array", Base64::encode(Plist::toData(QVariantList{1, 2}, Plist::Format::Binary))},
        {"an XML property list of a string", Base64::encode(Plist::toData(QStringLiteral("x"), Plist::Format::Xml))},
    };
    int i = 0;
    for (const Case& test : hostile) {
        SCOPED_TRACE(test.what);
        const QString hostilePhoto = path(QStringLiteral("hostile%1.jpg").arg(++i));
        // The text is put into the packet when the photo is made, since setQavoXMP takes only a
        // map and could not write these.
        ASSERT_TRUE(makeJpeg(hostilePhoto, kSize, 1,
                             makeXmpPacket(NSURL_QAVOXMP::kPrefix, NSURL_QAVOXMP::kNamespaceURI, NSURL_QAVOXMP::kName, test.text)));
        EXPECT_FALSE(NSURL_QAVOXMP::qavoXMPInData(JpegSegments::readHead(hostilePhoto), QUrl::fromLocalFile(hostilePhoto)).has_value());
    }
}

TEST_F(RecordFile, UnwritableFolderIsReportedToTheCaller)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QString folder = path(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString photo = folder + QStringLiteral("/photo.jpg");
    ASSERT_TRUE(makeJpeg(photo, kSize));
    const QByteArray before = readFile(photo);
    // Only the folder is locked, not the photo. The write still fails, because it needs to create
    // a new file beside the photo.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    Error error;
    // The result is kept and checked later, so the folder is opened again first and the temporary
    // directory can be removed whatever the checks say.
    const bool written = NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(photo), QVariantMap{{QStringLiteral("a"), 1}}, &error);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_FALSE(written);
    // The caller gets the system's own error, not a general one about rewriting.
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, EACCES)) << error.toLogString().toStdString();
    EXPECT_EQ(readFile(photo), before);
}

TEST_F(RecordFile, ArrayAtThePathReadsAsNoRecord)
{
    const QString photo = path(QStringLiteral("array.jpg"));
    const QString arrayText = Base64::encode(Plist::toData(QVariantList{1, 2}, Plist::Format::Binary));
    ASSERT_TRUE(makeJpeg(photo, kSize, 1,
                         makeXmpPacket(NSURL_QAVOXMP::kPrefix, NSURL_QAVOXMP::kNamespaceURI, NSURL_QAVOXMP::kName, arrayText)));
    // The Base64 and the list are both valid here, but a record has to be a dictionary, so the
    // array counts as none.
    EXPECT_FALSE(NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(photo)).has_value());

    // A record written by another program under our prefix reads back.
    const QString dictText = Base64::encode(Plist::toData(QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}},
                                                          Plist::Format::Binary));
    const QString other = path(QStringLiteral("other.png"));
    ASSERT_TRUE(makePng(other, kSize, makeXmpPacket(NSURL_QAVOXMP::kPrefix, NSURL_QAVOXMP::kNamespaceURI,
                                                    NSURL_QAVOXMP::kName, dictText)));
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(other)), (QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}));
}

TEST_F(RecordFile, WriteThroughSymbolicLinkKeepsTheLink)
{
    const QString photo = path(QStringLiteral("real.jpg"));
    const QString link = path(QStringLiteral("link.jpg"));
    ASSERT_TRUE(makeJpeg(photo, kSize));
    ASSERT_TRUE(QFile::link(photo, link));
    // Renaming a new file onto the link's own name would replace the link and leave the real photo
    // without the record. The write has to go to the file the link points to.
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(link), QVariantMap{{QStringLiteral("a"), 1}}));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(photo)), (QVariantMap{{QStringLiteral("a"), qlonglong(1)}}));
}

TEST_F(RecordFile, ThreadsUpdatingOnePhotoKeepEveryKey)
{
    const QString photo = path(QStringLiteral("shared.jpg"));
    ASSERT_TRUE(makeJpeg(photo, kSize));
    const QUrl url = QUrl::fromLocalFile(photo);
    // The threads only count their failures; the check is made after both have been joined.
    std::atomic<int> failures{0};
    auto writer = [&](const QString& prefix) {
        for (int i = 0; i < 50; ++i) {
            const QString key = prefix + QString::number(i);
            // Reading, changing and writing have to be one step for other writers. If two threads
            // read the same record, the later write would drop the key of the earlier one.
            if (!NSURL_QAVOXMP::updateQavoXMP(url, [&](QVariantMap& record) { record.insert(key, i); }))
                ++failures;
        }
    };
    std::thread a(writer, QStringLiteral("a"));
    std::thread b(writer, QStringLiteral("b"));
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // Two threads with 50 keys each. The prefixes keep the keys apart, so a smaller number means
    // that an update was lost.
    EXPECT_EQ(NSURL_QAVOXMP::qavoXMP(url).value_or(QVariantMap()).size(), 100);
}

TEST_F(RecordFile, TwoProcessesWritingOnePhotoKeepAllKeys)
{
    const QString photo = path(QStringLiteral("shared.jpg"));
    ASSERT_TRUE(makeJpeg(photo, QSize(640, 480)));
    // The helper program has to stand beside the test program. It takes the photo, a prefix for
    // the keys and the number of writes.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/qavo_record_writer");
    QProcess first;
    QProcess second;
    // Both run at once on the same file. A lock known only inside one process would not be enough
    // here.
    first.start(program, {photo, QStringLiteral("first"), QStringLiteral("200")});
    second.start(program, {photo, QStringLiteral("second"), QStringLiteral("200")});
    ASSERT_TRUE(first.waitForFinished(240000));
    ASSERT_TRUE(second.waitForFinished(240000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    const QVariantMap record = NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(photo)).value_or(QVariantMap());
    EXPECT_EQ(record.size(), 400);
    for (int i = 0; i < 200; ++i) {
        // Key number i holds the value i, so a key that is present with a wrong value is noticed
        // too.
        EXPECT_EQ(record.value(QStringLiteral("first%1").arg(i)).toInt(), i);
        EXPECT_EQ(record.value(QStringLiteral("second%1").arg(i)).toInt(), i);
    }
}

// A writer killed between making its copy and renaming it leaves the copy (up to the photo's size)
// beside the photo. The kill moments are spread over the writes in a fixed pattern.
TEST_F(RecordFile, WritesKilledAtAnyMomentLeaveNoCopyBehind)
{
    const QString photo = path(QStringLiteral("killed.jpg"));
    // The size makes each write longer, which gives the kill a better chance to fall between the
    // copy and the rename.
    ASSERT_TRUE(makeJpeg(photo, QSize(3000, 2000)));
    const QByteArray pixels = compressedPixels(photo);
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/qavo_record_writer");
    // The copies begin with a dot and the photo's name, so they are listed only with the flag for
    // hidden files.
    const auto copies = [this] {
        return QDir(m_dir.path()).entryList({QStringLiteral(".killed.jpg.*")}, QDir::Files | QDir::Hidden);
    };
    int copiesSeen = 0;
    for (int i = 0; i < 20; ++i) {
        QProcess writer;
        // Far more writes than fit into the short wait, so the program is still at work when it is
        // killed.
        writer.start(program, {photo, QStringLiteral("k%1_").arg(i), QStringLiteral("100000")});
        ASSERT_TRUE(writer.waitForStarted());
        // Gives waits from 40 to 199 ms: round 0 waits 40, round 1 waits 77, and round 5 waits 65,
        // as 185 % 160 is 25.
        QThread::msleep(40 + (i * 37) % 160);
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(scaledTimeoutMs(10000)));
        // A copy that lies there for several rounds is counted each time. The sum is recorded and
        // not checked, because whether a kill hits the right moment depends on the machine.
        copiesSeen += int(copies().size());
    }
    RecordProperty("copiesLeftByKilledWrites", copiesSeen);

    const QUrl url = QUrl::fromLocalFile(photo);
    // One write that is allowed to finish has to clear away what the killed ones left, and it also
    // proves that no dead writer still blocks the photo.
    ASSERT_TRUE(NSURL_QAVOXMP::updateQavoXMP(url, [](QVariantMap& record) { record.insert(QStringLiteral("final"), true); }));
    EXPECT_TRUE(copies().isEmpty()) << copies().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("killed.jpg")});

    // Whole: the same compressed picture, decoded to its full size, with its record.
    EXPECT_EQ(compressedPixels(photo), pixels);
    // A JPEG ends with this marker, so a file that was cut off would be noticed here.
    EXPECT_TRUE(readFile(photo).endsWith("\xFF\xD9"));
    QImageReader reader(photo);
    // Decoding reads the picture to its end, which the comparison of raw bytes does not do.
    const QImage decoded = reader.read();
    EXPECT_EQ(decoded.size(), QSize(3000, 2000)) << reader.errorString().toStdString();
    const std::optional<QVariantMap> record = NSURL_QAVOXMP::qavoXMP(url);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->value(QStringLiteral("final")), QVariant(true));
}

} // namespace
