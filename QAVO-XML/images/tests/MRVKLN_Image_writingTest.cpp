/*
 * Writes pictures to disk and reads them back, partly with the program's own reader and partly
 * with the exiv2 and tiffinfo tools, so that a mistake shared by writer and reader does not go
 * unnoticed. It covers rendered images, whose file name, type, size and EXIF fields are settled
 * while writing, and copies of existing files, where only the metadata may change. Each group of
 * tests works in a folder of its own, emptied first, since the naming rules depend on which files
 * are already there. Failures are checked through both the returned value and the Error.
 */
#include "MRVKLN_Image.h"

#include "CapturedStderr.h"
#include "ImageSource.h"
#include "ImageTestSupport.h"
#include "QAVO_Date.h"
#include "RunProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

using namespace ImageTest;

namespace {

// The conversion gives the writer an image with an alpha channel, even where the target is a JPEG.
QImage picture(QSize size)
{
    return QavoTest::fixtureImage(size).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

// Removes what an earlier run left behind but does not make the folder again. Tests that put files
// there themselves call mkpath() first; the others leave that to the writer.
QString freshFolder(const QString& name)
{
    const QString folder = tempPath(name);
    QDir(folder).removeRecursively();
    return folder;
}

QString at(const QString& folder, const char* name)
{
    return folder + QLatin1Char('/') + QString::fromUtf8(name);
}

// Needs the exiv2 tool. If it prints nothing, the listing is empty and the checks for its contents
// fail.
QString exifListing(const QString& path)
{
    const QavoTest::ProcessResult result = QavoTest::runProcess(QStringLiteral("exiv2"), {QStringLiteral("-pa"), path}, 30000);
    return QString::fromLocal8Bit(result.standardOutput);
}

TEST(MRVKLN_ImageWriting, RenderedImageGetsItsExifFieldsAndAJpgName)
{
    const QString folder = freshFolder(QStringLiteral("out"));
    Error error;
    const QUrl written = MRVKLN_Image::writeImage(picture(QSize(120, 80)), at(folder, "print.jpeg"), &error);
    ASSERT_FALSE(written.isEmpty()) << error.toLogString().toStdString();
    // The extension follows from the type, so a name ending in .jpeg is written as .jpg. Callers
    // must go on with the returned URL and not with the path they passed in.
    EXPECT_EQ(written, QUrl::fromLocalFile(at(folder, "print.jpg")));
    EXPECT_FALSE(QFile::exists(at(folder, "print.jpeg")));

    const QString listing = exifListing(written.toLocalFile());
    EXPECT_TRUE(listing.contains(QStringLiteral("QAVO comment"))) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("QAVO XML"))) << listing.toStdString();
    // The listing is laid out in columns, so the pattern allows any number of spaces between name,
    // type, count and value.
    EXPECT_TRUE(listing.contains(QRegularExpression(QStringLiteral("Exif.Image.XResolution +Rational +1 +300"))))
        << listing.toStdString();
    EXPECT_TRUE(listing.contains(QRegularExpression(QStringLiteral("Exif.Image.YResolution +Rational +1 +300"))));
    EXPECT_TRUE(listing.contains(QRegularExpression(QStringLiteral("Exif.Image.Orientation +Short +1 +top, left"))));
    EXPECT_TRUE(listing.contains(QStringLiteral("Exif.Photo.DateTimeOriginal")));
    EXPECT_TRUE(listing.contains(QStringLiteral("Exif.Photo.DateTimeDigitized")));

    const ImageSource source = ImageSource::openFile(written.toLocalFile());
    EXPECT_EQ(source.typeIdentifier(), QStringLiteral("public.jpeg"));
    EXPECT_EQ(source.properties().value(ImageSource::kDPIWidthKey).toDouble(), 300);
    EXPECT_EQ(MRVKLN_Image::getEXIFUserCommentForImage(written).toString(), QStringLiteral("QAVO comment"));
}

TEST(MRVKLN_ImageWriting, BothStampsComeFromTheStationsClockSoOneImageWritesTheSameBytesTwice)
{
    const QString folder = freshFolder(QStringLiteral("stamps"));
    const QDateTime held(QDate(2024, 5, 1), QTime(10, 15, 30));
    QAVO_Date::setNowFunction([held] { return held; });
    // Puts the real clock back however the test ends, also when an ASSERT leaves it early;
    // otherwise later tests would run on the held time.
    const auto restoreClock = qScopeGuard([] { QAVO_Date::setNowFunction({}); });
    const QUrl first = MRVKLN_Image::writeImage(picture(QSize(60, 40)), at(folder, "first.jpg"));
    // Written later on the wall clock, but on the same station time.
    QThread::msleep(1100);
    const QUrl second = MRVKLN_Image::writeImage(picture(QSize(60, 40)), at(folder, "second.jpg"));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    const QString listing = exifListing(first.toLocalFile());
    // The count of 20 is the 19 characters of the stamp and its closing null.
    EXPECT_TRUE(listing.contains(QRegularExpression(QStringLiteral("Exif.Photo.DateTimeOriginal +Ascii +20 +2024:05:01 10:15:30"))))
        << listing.toStdString();
    EXPECT_TRUE(listing.contains(QRegularExpression(QStringLiteral("Exif.Photo.DateTimeDigitized +Ascii +20 +2024:05:01 10:15:30"))));
    QFile a(first.toLocalFile()), b(second.toLocalFile());
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
}

TEST(MRVKLN_ImageWriting, TypeOptionChoosesTheExtension)
{
    const QString folder = freshFolder(QStringLiteral("typed"));
    // The type wins over the extension in the name: shot.jpg becomes shot.png. A name without an
    // extension gets one added, as with the TIFF below.
    const QUrl png = MRVKLN_Image::writeImage(picture(QSize(20, 10)), QUrl::fromLocalFile(at(folder, "shot.jpg")),
                                              {{MRVKLN_Image::kUTTypeOption, QStringLiteral("public.png")}});
    EXPECT_EQ(png.fileName(), QStringLiteral("shot.png"));
    EXPECT_EQ(ImageSource::openObject(png).typeIdentifier(), QStringLiteral("public.png"));
    const QUrl tiff = MRVKLN_Image::writeImage(picture(QSize(20, 10)), at(folder, "shot"),
                                               {{MRVKLN_Image::kUTTypeOption, QStringLiteral("public.tiff")}});
    EXPECT_EQ(tiff.fileName(), QStringLiteral("shot.tiff"));
    EXPECT_EQ(ImageSource::openObject(tiff).pixelSize(), QSize(20, 10));
    EXPECT_EQ(ImageSource::openObject(tiff).properties().value(ImageSource::kDPIWidthKey).toDouble(), 300);
    const QavoTest::ProcessResult info = QavoTest::runProcess(QStringLiteral("tiffinfo"), {tiff.toLocalFile()});
    EXPECT_TRUE(info.succeeded()) << info.standardError.constData();
    EXPECT_TRUE(info.standardOutput.contains("Resolution: 300, 300 pixels/inch")) << info.standardOutput.constData();
    Error error;
    // For a type that cannot be written the URL is empty and the error says why.
    EXPECT_TRUE(MRVKLN_Image::writeImage(picture(QSize(20, 10)), at(folder, "shot"),
                                         {{MRVKLN_Image::kUTTypeOption, QStringLiteral("com.example.nothing")}}, &error)
                    .isEmpty());
    EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("Failed to create CGImageDestination for ")));
}

TEST(MRVKLN_ImageWriting, WithoutOverwritingTheNextFreeNameIsTaken)
{
    const QString folder = freshFolder(QStringLiteral("numbered"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray first = "first", second = "second";
    // Each file gets different bytes, so the checks below can tell that neither was touched. The
    // file object closes at the end of each round, which puts the bytes on disk before they are
    // read.
    for (const auto& [name, bytes] : {std::pair{QStringLiteral("a.jpg"), first}, std::pair{QStringLiteral("a 1.jpg"), second}}) {
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const QVariantMap keep{{MRVKLN_Image::kOverwriteExistingFileOption, false}};
    const QUrl written = MRVKLN_Image::writeImage(picture(QSize(20, 10)), at(folder, "a.jpg"), keep);
    // Both a.jpg and a 1.jpg are taken, so counting goes on to 2.
    EXPECT_EQ(written.fileName(), QStringLiteral("a 2.jpg"));
    EXPECT_EQ(fileBytes(at(folder, "a.jpg")), first);
    EXPECT_EQ(fileBytes(at(folder, "a 1.jpg")), second);
    // With overwriting (the default) the name itself is replaced.
    EXPECT_EQ(MRVKLN_Image::writeImage(picture(QSize(20, 10)), at(folder, "a.jpg")).fileName(), QStringLiteral("a.jpg"));
    EXPECT_NE(fileBytes(at(folder, "a.jpg")), first);

    EXPECT_EQ(MRVKLN_Image::URLWithoutOverwriting(QUrl::fromLocalFile(at(folder, "new.jpg"))).fileName(),
              QStringLiteral("new.jpg"));
    QFile seven(at(folder, "photo 7.jpg"));
    ASSERT_TRUE(seven.open(QIODevice::WriteOnly));
    seven.close();
    // A number already at the end of the name is counted up, so photo 7 is followed by photo 8 and
    // not by photo 7 1.
    EXPECT_EQ(MRVKLN_Image::URLWithoutOverwriting(QUrl::fromLocalFile(seven.fileName())).fileName(), QStringLiteral("photo 8.jpg"));
}

TEST(MRVKLN_ImageWriting, DownsamplingReducesOnlyWhatIsTooLarge)
{
    const QString folder = freshFolder(QStringLiteral("reduced"));
    // The limit is for the longer side: 3000 x 2000 is halved to 1500 x 1000, while 1200 x 800 is
    // already below it and must not be enlarged.
    const QVariantMap reduce{{MRVKLN_Image::kDownsampleOption, true}, {MRVKLN_Image::kMaxPixelLengthOption, 1500}};
    const QUrl large = MRVKLN_Image::writeImage(picture(QSize(3000, 2000)), at(folder, "large.jpg"), reduce);
    EXPECT_EQ(ImageSource::openObject(large).pixelSize(), QSize(1500, 1000));
    const QUrl small = MRVKLN_Image::writeImage(picture(QSize(1200, 800)), at(folder, "small.jpg"), reduce);
    EXPECT_EQ(ImageSource::openObject(small).pixelSize(), QSize(1200, 800));
}

TEST(MRVKLN_ImageWriting, EveryDestinationIsTriedAndEveryFailureReported)
{
    const QString folder = freshFolder(QStringLiteral("several"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A folder cannot be made below a plain file.
    QFile blocker(at(folder, "blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString one = at(folder, "one.jpg"), three = at(folder, "three.jpg");

    // The middle destination fails in two ways, once as a value that is no path and once as a path
    // whose folder cannot be made. The good files are removed each time, so finding them proves
    // that this round wrote them.
    for (const QVariant& second : {QVariant(42), QVariant(at(folder, "blocker/sub/two.jpg"))}) {
        QFile::remove(one);
        QFile::remove(three);
        CapturedStderr captured;
        Error error;
        const QUrl written = MRVKLN_Image::writeImage(picture(QSize(20, 10)), QVariantList{one, second, QUrl::fromLocalFile(three)}, {}, &error);
        // The URL is that of the last destination, and it is returned although the one before it
        // failed. A caller with several destinations therefore has to look at the error as well as
        // the URL.
        EXPECT_EQ(written, QUrl::fromLocalFile(three));
        EXPECT_TRUE(QFile::exists(one));
        EXPECT_TRUE(QFile::exists(three));
        EXPECT_TRUE(error) << second.toString().toStdString();
        const QString log = captured.text();
        if (second.typeId() == QMetaType::Int) {
            EXPECT_EQ(error.domain(), Error::kCocoaDomain);
            EXPECT_TRUE(error.localizedDescription().endsWith(QStringLiteral(" not a path or URL")));
        }
        // One message for each file written; the failed destination adds none.
        EXPECT_EQ(log.count(QStringLiteral("just wrote")), 2) << log.toStdString();
    }
    // When the last destination fails no URL is answered, though an earlier one was written.
    Error error;
    EXPECT_TRUE(MRVKLN_Image::writeImage(picture(QSize(20, 10)), QVariantList{one, 42}, {}, &error).isEmpty());
    EXPECT_TRUE(error);
    EXPECT_TRUE(MRVKLN_Image::writeImage(QImage(), one, {}, &error).isEmpty());
    // 22 is EINVAL, the code for an invalid argument. The same Error object is used again, so the
    // failure of the call before must have been replaced.
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, 22));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("ERROR: Bad input arguments")));
}

TEST(MRVKLN_ImageWriting, CommentCopyRewritesOnlyTheMetadata)
{
    const QString source = tempPath(QStringLiteral("original.jpg"));
    // The source carries orientation 6 and an XMP note, which lets the test see whether the other
    // metadata survives a change of the comment.
    ASSERT_TRUE(QavoTest::makeJpeg(source, QSize(300, 200), 6, QavoTest::makeXmpPacket(QStringLiteral("qavo"),
        QStringLiteral("http://ns.vantorel.com/qavo/1.0/"), QStringLiteral("note"), QStringLiteral("kept"))));
    const QByteArray original = fileBytes(source);
    const QString copy = freshFolder(QStringLiteral("copies")) + QStringLiteral("/copy.jpg");
    Error error;
    ASSERT_TRUE(MRVKLN_Image::writeImageFile(source, copy, QStringLiteral("a new comment"), true, &error))
        << error.toLogString().toStdString();
    const QByteArray copied = fileBytes(copy);
    // FF DA is the JPEG marker that starts the scan, with the compressed picture after it. If
    // everything from there on is the same in both files, the picture was copied and not
    // compressed a second time.
    const qsizetype scan = original.indexOf("\xFF\xDA");
    ASSERT_GT(scan, 0);
    EXPECT_EQ(copied.mid(copied.indexOf("\xFF\xDA")), original.mid(scan));
    EXPECT_EQ(MRVKLN_Image::getEXIFUserCommentForImage(copy).toString(), QStringLiteral("a new comment"));
    EXPECT_EQ(QavoTest::readExifOrientation(copy), 6);
    EXPECT_TRUE(QavoTest::readXmpPacket(copy).contains("kept"));
    EXPECT_EQ(fileBytes(source), original);

    // An empty comment still copies; the comment can also go into the file itself.
    const QString plain = QFileInfo(copy).absolutePath() + QStringLiteral("/plain.jpg");
    EXPECT_TRUE(MRVKLN_Image::writeImageFile(QUrl::fromLocalFile(source), plain, QString(), true));
    // With no comment to write, the copy matches the source byte for byte.
    EXPECT_EQ(fileBytes(plain), original);
    EXPECT_TRUE(MRVKLN_Image::setEXIFUserComment(QStringLiteral("in place"), copy, &error));
    EXPECT_EQ(MRVKLN_Image::getEXIFUserCommentForImage(copy).toString(), QStringLiteral("in place"));
    // Without overwriting a taken name moves on.
    EXPECT_TRUE(MRVKLN_Image::writeImageFile(source, copy, QStringLiteral("x"), false));
    EXPECT_TRUE(QFile::exists(QFileInfo(copy).absolutePath() + QStringLiteral("/copy 1.jpg")));

    EXPECT_FALSE(MRVKLN_Image::writeImageFile(tempPath(QStringLiteral("missing.jpg")), copy, QString(), true, &error));
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, 22));
    // A destination that is neither a path nor a URL is refused, even though the source is good.
    EXPECT_FALSE(MRVKLN_Image::writeImageFile(source, 42, QString(), true, &error));
}

TEST(MRVKLN_ImageWriting, EnclosingFoldersAreMadeAsNeeded)
{
    const QString folder = freshFolder(QStringLiteral("deep"));
    Error error;
    // The URL names a file, and only the folders above it are made. The base folder does not exist
    // yet either, so several levels have to be created in one call.
    EXPECT_TRUE(MRVKLN_Image::makeEnclosingDirectoryForFileURL(QUrl::fromLocalFile(at(folder, "a/b/c.jpg")), &error));
    EXPECT_TRUE(QFileInfo(at(folder, "a/b")).isDir());
    EXPECT_FALSE(error);
}

} // namespace
