/*
 * Writes metadata into pictures with ImageMetadata and reads it back, from memory and from disk,
 * as properties, XMP texts and dictionaries grouped by kind. Ordinary pictures come from the
 * fixtures; unusual ones are built by hand, with segment() framing a payload, exifSegment()
 * building a TIFF directory inside it, and withSegments() splicing the result into a JPEG.
 * Rewriting returns pieces that have to be joined to form the file, and the source bytes must
 * outlive them because pieces can point into the source. The last test repeats reads and writes on
 * several threads and compares them with results obtained beforehand on one.
 */
#include "ImageMetadata.h"

#include "Fixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

using namespace QavoTest;

namespace {

QByteArray readMetadataFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A fatal assertion needs a function returning void and leaves only this helper; the calling
    // test would go on with the old file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A marker segment with its length.
QByteArray segment(uchar marker, const QByteArray& payload)
{
    char length[2];
    // The length counts its own two bytes but not the marker: a payload of 214 bytes is stored as
    // 216. Payloads above 65533 bytes would wrap in the 16-bit field, so larger data must be split
    // beforehand.
    qToBigEndian<quint16>(quint16(payload.size() + 2), length);
    return QByteArray("\xFF", 1) + char(marker) + QByteArray(length, 2) + payload;
}

// The JPEG with the segments put right after its JFIF segment.
QByteArray withSegments(const QByteArray& jpeg, const QByteArray& segments)
{
    // Bytes 0 to 3 are the start marker and the APP0 marker, and the big-endian length at 4 and 5
    // counts from byte 4. A usual length of 16 gives 4 + 16 = 20. The JPEG must therefore have its
    // JFIF segment first.
    const qsizetype app0End = 4 + ((qsizetype(uchar(jpeg.at(4))) << 8) | uchar(jpeg.at(5)));
    return jpeg.left(app0End) + segments + jpeg.mid(app0End);
}

// The record most tests write. Reading looks it up by prefix and name, so the namespace matters
// only for writing.
const ImageMetadata::XmpText kText{QStringLiteral("http://ns.vantorel.com/qavo/1.0/"), QStringLiteral("qavo"),
                                   QStringLiteral("image_attr"), QStringLiteral("YnBsaXN0MDDQCAAAAAAAAAEBAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAAJ")};

TEST(ImageMetadataTest, JpegScanDataIsPassedOnAsItStands)
{
    QTemporaryDir dir;
    const QString jpeg = dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(makeJpeg(jpeg, QSize(64, 48), 6));
    const QByteArray bytes = readMetadataFile(jpeg);
    ImageMetadata::Changes changes;
    changes.xmpTexts.append(kText);
    changes.dateTimeOriginal = QDateTime(QDate(2024, 5, 7), QTime(8, 9, 10), Qt::LocalTime);
    Error error;
    const QByteArrayList pieces = ImageMetadata::rewrite(bytes, changes, &error);
    // A JPEG comes back as two pieces: the new header segments, and everything from the
    // start-of-scan marker on.
    ASSERT_EQ(pieces.size(), 2) << error.toLogString().toStdString();
    // FF DA begins the scan. The piece must equal the input from there to the end, which shows
    // that the compressed picture was not encoded again.
    EXPECT_EQ(pieces.at(1), bytes.mid(bytes.indexOf(QByteArrayLiteral("\xFF\xDA"))));
    EXPECT_EQ(ImageMetadata::xmpTextInData(pieces.join(), kText.prefix, kText.name), kText.value);

    QFile out(jpeg);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(pieces.join());
    out.close();
    ImageMetadata::Properties properties;
    ASSERT_TRUE(ImageMetadata::properties(jpeg, &properties, &error));
    EXPECT_EQ(properties.pixelSize, QSize(64, 48));
    // The orientation was not among the changes, so the 6 of the fixture has to survive the new
    // EXIF date.
    EXPECT_EQ(properties.orientation, 6);
    EXPECT_EQ(properties.dateTimeOriginal, *changes.dateTimeOriginal);
    EXPECT_EQ(ImageMetadata::xmpText(jpeg, kText.prefix, kText.name), kText.value);
    // An unknown prefix gives a null string, which tells an absent property from an empty one.
    EXPECT_TRUE(ImageMetadata::xmpText(jpeg, QStringLiteral("nosuchprefix"), kText.name).isNull());
}

TEST(ImageMetadataTest, PngIsRewrittenWhole)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("photo.png"));
    ASSERT_TRUE(makePng(png, QSize(32, 16)));
    ImageMetadata::Changes changes;
    changes.xmpTexts.append(kText);
    const QByteArrayList pieces = ImageMetadata::rewrite(readMetadataFile(png), changes);
    // Unlike a JPEG, a PNG has no untouched remainder handed on separately; the single piece is
    // the complete file.
    ASSERT_EQ(pieces.size(), 1);
    EXPECT_EQ(ImageMetadata::xmpTextInData(pieces.first(), kText.prefix, kText.name), kText.value);
}

TEST(ImageMetadataTest, DamagedDataIsAnError)
{
    // It begins like a JPEG, but the two characters after the marker, a space and "n", read as a
    // length of 0x206E = 8302, far more than the data holds.
    const QByteArray garbage = QByteArrayLiteral("\xFF\xD8\xFF\xE0 not really a picture");
    Error error;
    EXPECT_TRUE(ImageMetadata::rewrite(garbage, {}, &error).isEmpty());
    EXPECT_TRUE(error.is(ImageMetadata::kErrorDomain, ImageMetadata::kUnwritableError));
    // Cleared so that the next check sees only what the reading call reports; reading and writing
    // fail with different codes.
    error = Error();
    EXPECT_TRUE(ImageMetadata::xmpTextInData("plain text", kText.prefix, kText.name, &error).isNull());
    EXPECT_TRUE(error.is(ImageMetadata::kErrorDomain, ImageMetadata::kUnreadableError));
    ImageMetadata::Properties properties;
    EXPECT_FALSE(ImageMetadata::properties(QStringLiteral("/nonexistent/photo.jpg"), &properties, &error));
}

// A profile whose header claims more bytes than it holds: exiv2 refuses any file carrying it.
TEST(ImageMetadataTest, JpegWithADamagedColourProfileTakesARecordAndKeepsItsSize)
{
    QTemporaryDir dir;
    const QString jpeg = dir.filePath(QStringLiteral("damaged-profile.jpg"));
    ASSERT_TRUE(makeJpeg(jpeg, QSize(64, 48), 0));
    QByteArray profile(200, '\x11');
    // The first four bytes of an ICC profile are its size: this one says 1000 but has 200.
    qToBigEndian<quint32>(1000, profile.data());
    // The 14 bytes are the name with its zero byte, then chunk number 1 and chunk count 1. The
    // explicit length is needed because the literal contains a zero.
    const QByteArray icc = segment(0xE2, QByteArray("ICC_PROFILE\0\x01\x01", 14) + profile);
    const QByteArray damaged = withSegments(readMetadataFile(jpeg), icc);
    writeFile(jpeg, damaged);

    ImageMetadata::Properties properties;
    Error error;
    // Reading the size must work although the profile is broken, both here and after the rewrite
    // below.
    ASSERT_TRUE(ImageMetadata::properties(jpeg, &properties, &error)) << error.toLogString().toStdString();
    EXPECT_EQ(properties.pixelSize, QSize(64, 48));

    ImageMetadata::Changes changes;
    changes.xmpTexts.append(kText);
    const QByteArrayList pieces = ImageMetadata::rewrite(damaged, changes, &error);
    ASSERT_EQ(pieces.size(), 2) << error.toLogString().toStdString();
    const QByteArray written = pieces.join();
    // The profile goes over byte for byte, once.
    EXPECT_EQ(written.count(icc), 1);
    // The scan is handed on unchanged here as well, just as for an undamaged JPEG.
    EXPECT_EQ(pieces.at(1), damaged.mid(damaged.indexOf(QByteArrayLiteral("\xFF\xDA"))));
    EXPECT_EQ(ImageMetadata::xmpTextInData(written, kText.prefix, kText.name), kText.value);
    writeFile(jpeg, written);
    EXPECT_EQ(ImageMetadata::xmpText(jpeg, kText.prefix, kText.name), kText.value);
    ASSERT_TRUE(ImageMetadata::properties(jpeg, &properties, &error));
    EXPECT_EQ(properties.pixelSize, QSize(64, 48));
}

// Extended XMP as another program writes it: its own chunk size, chunks in any order.
TEST(ImageMetadataTest, ExtendedXmpOfAnotherWriterIsRead)
{
    QTemporaryDir dir;
    const QString jpeg = dir.filePath(QStringLiteral("extended.jpg"));
    ASSERT_TRUE(makeJpeg(jpeg, QSize(64, 48), 3));
    QByteArray value;
    // The numbers do not repeat within this range, since 7919 and 100003 share no factor. Chunks
    // put together in the wrong order therefore give a different text. The result exceeds the
    // 65533 bytes one segment can carry.
    for (int i = 0; value.size() < 150000; ++i)
        value += QByteArray::number(i * 7919 % 100003) + '+';
    const QByteArray extended =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:qavo=\"http://ns.vantorel.com/qavo/1.0/\">"
        "<qavo:image_attr>" + value + "</qavo:image_attr></rdf:Description></rdf:RDF></x:xmpmeta>";
    // The extended packet is identified by its MD5 digest in 32 upper-case hex digits. The
    // standard packet names the same digest in HasExtendedXMP, which ties the two together.
    const QByteArray guid = QCryptographicHash::hash(extended, QCryptographicHash::Md5).toHex().toUpper();
    const QByteArray standard =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmpNote:HasExtendedXMP=\"" + guid + "\" dc:format=\"image/jpeg\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    QByteArrayList chunks;
    // The packet is a little over 150000 bytes, so chunks of 40000 start at 0, 40000, 80000 and
    // 120000, the last one being shorter.
    for (qsizetype offset = 0; offset < extended.size(); offset += 40000) {
        char numbers[8];
        qToBigEndian<quint32>(quint32(extended.size()), numbers);
        qToBigEndian<quint32>(quint32(offset), numbers + 4);
        // A chunk is the 35-byte signature, the digest, the full length, its offset and its bytes.
        // Prepending stores the last chunk first, so a reader that ignores the offsets would
        // assemble the text backwards.
        chunks.prepend(segment(0xE1, QByteArray("http://ns.adobe.com/xmp/extension/\0", 35) + guid + QByteArray(numbers, 8)
                                         + extended.mid(offset, 40000)));
    }
    writeFile(jpeg, withSegments(readMetadataFile(jpeg), segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + standard)
                                                     + chunks.join()));

    EXPECT_EQ(ImageMetadata::xmpText(jpeg, kText.prefix, kText.name).toLatin1(), value);
    // The format stands in the standard packet only, so both parts must be visible together.
    EXPECT_EQ(ImageMetadata::xmpText(jpeg, QStringLiteral("dc"), QStringLiteral("format")), QStringLiteral("image/jpeg"));
    ImageMetadata::Properties properties;
    ASSERT_TRUE(ImageMetadata::properties(jpeg, &properties));
    EXPECT_EQ(properties.orientation, 3);

    // Rewritten here, the record stays and the packet is written anew; nothing of it is lost.
    ImageMetadata::Changes changes;
    // Only the orientation changes, yet the long value has to be carried over from the old packets
    // into the new one.
    changes.orientation = 1;
    Error error;
    const QByteArray before = readMetadataFile(jpeg);   // the pieces point into it
    const QByteArrayList pieces = ImageMetadata::rewrite(before, changes, &error);
    ASSERT_FALSE(pieces.isEmpty()) << error.toLogString().toStdString();
    EXPECT_EQ(ImageMetadata::xmpTextInData(pieces.join(), kText.prefix, kText.name).toLatin1(), value);

    // Damaged chunks hide the extended part only: the standard part still reads.
    QByteArray damaged = readMetadataFile(jpeg);
    // The value consists of digits and plus signs, so an X is certain to alter it. The segment
    // lengths stay right; only the content no longer matches the digest.
    damaged[damaged.indexOf(value.left(64)) + 10] = 'X';
    writeFile(jpeg, damaged);
    EXPECT_TRUE(ImageMetadata::xmpText(jpeg, kText.prefix, kText.name).isNull());
    EXPECT_EQ(ImageMetadata::xmpText(jpeg, QStringLiteral("dc"), QStringLiteral("format")), QStringLiteral("image/jpeg"));
}

} // namespace

// The camera's body and lens, IPTC data sets (a hostile number of keywords among them) and a PNG's
// comment come out in their own dictionaries.
TEST(ImageMetadataTest, AuxiliaryIptcAndPngDictionaries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("camera.jpg"));
    ASSERT_TRUE(makeJpeg(path, QSize(32, 24)));
    {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        image->exifData()["Exif.Image.Model"] = "Camera X";
        image->exifData()["Exif.Photo.BodySerialNumber"] = "SN-1234";
        image->exifData()["Exif.Photo.LensModel"] = "50mm f/1.8";
        image->iptcData()["Iptc.Application2.City"] = "Basel";
        for (int i = 0; i < 5000; ++i) {
            // Keywords is a repeatable data set: add() appends another entry, where assigning by
            // key as for City would keep replacing one.
            Exiv2::Iptcdatum keyword(Exiv2::IptcKey("Iptc.Application2.Keywords"));
            keyword.setValue("k" + std::to_string(i));
            image->iptcData().add(keyword);
        }
        image->writeMetadata();
    }
    const QVariantMap properties = ImageMetadata::exifDictionaries(readMetadataFile(path));
    EXPECT_EQ(properties.value(QStringLiteral("{TIFF}")).toMap().value(QStringLiteral("Model")).toString(), QStringLiteral("Camera X"));
    const QVariantMap aux = properties.value(QStringLiteral("{ExifAux}")).toMap();
    // The serial number is written under Exif.Photo but is expected in the auxiliary dictionary,
    // under the shorter name SerialNumber.
    EXPECT_EQ(aux.value(QStringLiteral("SerialNumber")).toString(), QStringLiteral("SN-1234"));
    EXPECT_EQ(aux.value(QStringLiteral("LensModel")).toString(), QStringLiteral("50mm f/1.8"));
    const QVariantMap iptc = properties.value(QStringLiteral("{IPTC}")).toMap();
    EXPECT_EQ(iptc.value(QStringLiteral("City")).toString(), QStringLiteral("Basel"));
    const QVariantList keywords = iptc.value(QStringLiteral("Keywords")).toList();
    // The two bounds say that a list of 5000 is cut to at most 4096 and not dropped altogether.
    EXPECT_GT(keywords.size(), 1000);
    EXPECT_LE(keywords.size(), 4096);

    const QString png = dir.filePath(QStringLiteral("comment.png"));
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::white);
    // Qt saves image texts as PNG text chunks, with the key as keyword.
    picture.setText(QStringLiteral("Description"), QStringLiteral("pasted"));
    ASSERT_TRUE(picture.save(png));
    const QVariantMap pngProperties = ImageMetadata::exifDictionaries(readMetadataFile(png));
    EXPECT_EQ(pngProperties.value(QStringLiteral("{PNG}")).toMap().value(QStringLiteral("Description")).toString(), QStringLiteral("pasted"));
}

namespace {

// An EXIF segment (little-endian TIFF) whose first image directory holds the given entries (tag,
// type, count, value or offset from the TIFF start) and points to `next`; `tail` follows at offset
// 8 + 2 + 12 × entries + 4.
QByteArray exifSegment(const QList<std::array<quint32, 4>>& entries, quint32 next = 0, const QByteArray& tail = {})
{
    // The header is the byte order "II", the number 42 and the offset 8 of the first directory,
    // which follows at once. It contains zero bytes, hence the explicit length.
    QByteArray tiff("II\x2A\x00\x08\x00\x00\x00", 8);
    char buffer[4];
    qToLittleEndian<quint16>(quint16(entries.size()), buffer);
    tiff.append(buffer, 2);
    // An entry takes 2 + 2 + 4 + 4 = 12 bytes. The last field holds the value itself if it fits in
    // four bytes, otherwise an offset.
    for (const auto& [tag, type, count, value] : entries) {
        qToLittleEndian<quint16>(quint16(tag), buffer);
        tiff.append(buffer, 2);
        qToLittleEndian<quint16>(quint16(type), buffer);
        tiff.append(buffer, 2);
        qToLittleEndian<quint32>(count, buffer);
        tiff.append(buffer, 4);
        qToLittleEndian<quint32>(value, buffer);
        tiff.append(buffer, 4);
    }
    // The offset of the following directory closes this one; 0 ends the chain.
    qToLittleEndian<quint32>(next, buffer);
    tiff.append(buffer, 4);
    // Offsets count from the byte order mark, so the six bytes of "Exif\0\0" are not part of them.
    return segment(0xE1, QByteArray("Exif\0\0", 6) + tiff + tail);
}

} // namespace

// The EXIF of a JPEG is read without the XMP lock unless it holds an XMP packet (the TIFF tag
// XMLPacket); both kinds read as before, and EXIF directories that loop, overrun or claim huge
// counts neither hang nor crash the reader.
TEST(ImageMetadataTest, ExifWithAndWithoutAnXmpPacketAndHostileDirectories)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plain.jpg"));
    ASSERT_TRUE(makeJpeg(path, QSize(32, 24)));
    const QByteArray plain = readMetadataFile(path);

    const QByteArray packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                              "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:CreatorTool=\"Booth\"/>"
                              "</rdf:RDF></x:xmpmeta>";
    // Two entries put the tail at 8 + 2 + 24 + 4 = 38. Adding an entry to the list below means
    // raising the 2 here, or the packet's offset is wrong.
    const quint32 tail = 8 + 2 + 2 * 12 + 4;
    // Model (ASCII, 4 bytes in place) and XMLPacket (bytes at the tail).
    const QByteArray withPacket = withSegments(
        plain, exifSegment({{0x0110, 2, 4, 0x00585942}, {0x02BC, 1, quint32(packet.size()), tail}}, 0, packet));
    const QVariantMap tiff = ImageMetadata::exifDictionaries(withPacket).value(QStringLiteral("{TIFF}")).toMap();
    // 0x00585942 is stored low byte first as 42 59 58 00, which reads as "BYX" and its terminating
    // zero.
    EXPECT_EQ(tiff.value(QStringLiteral("Model")).toString(), QStringLiteral("BYX"));
    EXPECT_TRUE(tiff.contains(QStringLiteral("XMLPacket")));

    const QByteArray withModel = withSegments(plain, exifSegment({{0x0110, 2, 4, 0x00585942}}));
    EXPECT_EQ(ImageMetadata::exifDictionaries(withModel).value(QStringLiteral("{TIFF}")).toMap().value(QStringLiteral("Model")).toString(),
              QStringLiteral("BYX"));

    // The first directory starts at offset 8, so an 8 given as next directory or as sub-directory
    // leads back to it. 0x8769 and 0x8825 are the pointers to the Exif and GPS directories.
    const QByteArray hostile[] = {
        withSegments(plain, exifSegment({{0x0110, 2, 4, 0x00585942}}, 8)),                     // the next directory is itself
        withSegments(plain, exifSegment({{0x8769, 4, 1, 8}, {0x8825, 4, 1, 8}})),             // sub-directories point back
        withSegments(plain, exifSegment({{0x8769, 4, 1, 0xFFFFFFF0}})),                       // beyond the segment
        withSegments(plain, segment(0xE1, QByteArray("Exif\0\0II\x2A\x00\x08\x00\x00\x00\xFF\xFF", 16))),   // 65535 entries claimed
        withSegments(plain, segment(0xE1, QByteArray("Exif\0\0XX\x2A\x00", 10))),            // no byte order
    };
    for (const QByteArray& bytes : hostile) {
        const QVariantMap read = ImageMetadata::exifDictionaries(bytes);
        // Returning at all is the main check; the bound also rules out a dictionary filled from a
        // claimed count or by going round a loop.
        EXPECT_LE(read.value(QStringLiteral("{TIFF}")).toMap().size(), 4096);
    }
}

// Readers of EXIF, readers of XMP and writers side by side on many threads get what each gets alone.
TEST(ImageMetadataTest, ThreadsReadingAndWritingSideBySideGetWhatEachGetsAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(makeJpeg(path, QSize(32, 24), 6));
    {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        image->exifData()["Exif.Image.Model"] = "Camera X";
        image->exifData()["Exif.Photo.DateTimeDigitized"] = "2026:06:01 10:00:00";
        image->writeMetadata();
    }
    ImageMetadata::Changes changes;
    changes.xmpTexts.append(kText);
    const QByteArray bytes = readMetadataFile(path);
    const QByteArray recorded = ImageMetadata::rewrite(bytes, changes).join();
    const QByteArray packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                              "<rdf:Description rdf:about=\"\"/></rdf:RDF></x:xmpmeta>";
    // With a single entry the packet starts at 8 + 2 + 12 + 4 = 26.
    const QByteArray exifPacket =
        withSegments(bytes, exifSegment({{0x02BC, 1, quint32(packet.size()), 8 + 2 + 12 + 4}}, 0, packet));

    // The expected results are computed before a thread starts, so they cannot be affected by the
    // concurrency under test.
    const QVariantMap exifAlone = ImageMetadata::exifDictionaries(recorded);
    const QVariantMap packetAlone = ImageMetadata::exifDictionaries(exifPacket);
    const QString textAlone = ImageMetadata::xmpTextInData(recorded, kText.prefix, kText.name);
    // If the reader returned nothing, the comparisons below would match empty with empty; these
    // two assertions rule that out.
    ASSERT_EQ(exifAlone.value(QStringLiteral("{Exif}")).toMap().value(QStringLiteral("DateTimeDigitized")).toString(),
              QStringLiteral("2026:06:01 10:00:00"));
    ASSERT_EQ(textAlone, kText.value);

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them through the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Shifting by the thread number mixes the work: for an equal `i`, the eight
                // threads cover the four cases twice. Over 200 rounds a thread runs each case 50
                // times.
                switch ((t + i) % 4) {
                case 0: mismatches += ImageMetadata::exifDictionaries(recorded) != exifAlone; break;
                // A true comparison adds 1, so the counter holds the number of differing results.
                // It is atomic because all threads add to it.
                case 1: mismatches += ImageMetadata::exifDictionaries(exifPacket) != packetAlone; break;
                case 2: mismatches += ImageMetadata::xmpTextInData(recorded, kText.prefix, kText.name) != textAlone; break;
                case 3: mismatches += ImageMetadata::rewrite(bytes, changes).join() != recorded; break;
                }
            }
        });
    }
    // Joining comes before the counter is read and before the captured locals go away.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
