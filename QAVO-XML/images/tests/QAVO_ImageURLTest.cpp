#include "QAVO_ImageURL.h"
#include "QAVO_DisplayedTimeWriter.h"

#include "CapturedStderr.h"
#include "Defaults.h"
#include "Fixtures.h"
#include "ImageMetadata.h"
#include "MRVKLN_Extras_NSURL.h"
#include "NSURL_QAVOXMP.h"
#include "SpinUntil.h"
#include "Uti.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include <sys/stat.h>

using QavoTest::fileBytes;
using QavoTest::tempPath;

namespace {

QString freshPhoto(const QString& name, QSize size = {60, 40}, int orientation = 1)
{
    const QString path = tempPath(name);
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(QavoTest::makeJpeg(path, size, orientation));
    return path;
}

void storeRecord(const QString& path, const QVariantMap& record)
{
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(path), record));
}

QVariantMap recordOf(const QString& path)
{
    return NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(path)).value_or(QVariantMap());
}

// Writes the photo again (a new file renamed over it) with the given EXIF capture date, or as it is.
void writeCaptureDate(const QString& path, const QDateTime& digitized)
{
    ImageMetadata::Changes changes;
    changes.exif.dateTimeDigitized = digitized;
    // The pieces hold the scan data as a slice of the bytes they were made from.
    const QByteArray bytes = fileBytes(path);
    const QByteArrayList pieces = ImageMetadata::rewrite(bytes, changes);
    ASSERT_FALSE(pieces.isEmpty());
    const QString temporary = path + QStringLiteral(".new");
    QFile file(temporary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const QByteArray& piece : pieces)
        file.write(piece);
    file.close();
    ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);
}

timespec modificationTime(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mtim;
}

// Shows the item for `seconds` by its appear and disappear dates.
void show(QAVO_ImageURL& item, double seconds)
{
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-100);
    item.setDateAppeared(start);
    item.setDateDisappeared(start.addMSecs(qint64(seconds * 1000)));
}

// Lets the coalesced refreshes and thumbnail renders that creation starts settle.
void settle()
{
    spinFor(150);
}

// Display times reach the records on the writer's queue, after teardown has returned.
void waitForRecordWrites()
{
    QAVO_DisplayedTimeWriter::waitUntilWritten();
}

} // namespace

// ---- The record's counters -----------------------------------------------------------------------

TEST(QAVO_ImageURL, DisplayTimeIsAddedToTheStoredTotalAtTeardown)
{
    const QString path = freshPhoto(QStringLiteral("counters/shown.jpg"));
    storeRecord(path, {{QStringLiteral("displayedTimeCumulative"), 12.5},
                       {QStringLiteral("dateAddedFirst"), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)},
                       {QStringLiteral("other"), QStringLiteral("kept")}});
    {
        QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
        ASSERT_TRUE(item);
        EXPECT_DOUBLE_EQ(item->displayedTime(), 12.5);
        show(*item, 5);
        EXPECT_DOUBLE_EQ(item->displayedTime(), 17.5);
        settle();
    }
    waitForRecordWrites();
    const QVariantMap record = recordOf(path);
    EXPECT_DOUBLE_EQ(record.value(QStringLiteral("displayedTimeCumulative")).toDouble(), 17.5);
    EXPECT_EQ(record.value(QStringLiteral("other")).toString(), QStringLiteral("kept"));
}

TEST(QAVO_ImageURL, TwoItemsOfOneFileBothCount)
{
    const QString path = freshPhoto(QStringLiteral("counters/two.jpg"));
    storeRecord(path, {{QStringLiteral("displayedTimeCumulative"), 12.5},
                       {QStringLiteral("dateAddedFirst"), QDateTime::currentDateTimeUtc()}});
    {
        QAVO_ImageURLPtr first = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
        QAVO_ImageURLPtr second = first->copy();
        show(*first, 2);
        show(*second, 3);
        settle();
    }
    waitForRecordWrites();
    EXPECT_DOUBLE_EQ(recordOf(path).value(QStringLiteral("displayedTimeCumulative")).toDouble(), 17.5);
}

TEST(QAVO_ImageURL, AnItemNotShownLeavesTheFileAsItWas)
{
    struct Case
    {
        const char* name;
        std::optional<double> stored;
        double shown;
    };
    const Case cases[] = {{"never-shown.jpg", 12.5, 0}, {"brief.jpg", std::nullopt, 0.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = freshPhoto(QStringLiteral("counters/") + QLatin1String(c.name));
        QVariantMap record{{QStringLiteral("dateAddedFirst"), QDateTime::currentDateTimeUtc()}};
        if (c.stored)
            record.insert(QStringLiteral("displayedTimeCumulative"), *c.stored);
        storeRecord(path, record);
        const QByteArray before = fileBytes(path);
        const timespec modified = modificationTime(path);
        {
            QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
            if (c.shown > 0)
                show(*item, c.shown);
            settle();
        }
        waitForRecordWrites();
        EXPECT_EQ(fileBytes(path), before);
        const timespec after = modificationTime(path);
        EXPECT_EQ(after.tv_sec, modified.tv_sec);
        EXPECT_EQ(after.tv_nsec, modified.tv_nsec);
    }
}

// A photo shown and hidden again has its time written a moment later in the background, while its
// item lives; a second change within the moment is written with it.
TEST(QAVO_ImageURL, DisplayTimeIsWrittenInTheBackgroundAsItChanges)
{
    const QString path = freshPhoto(QStringLiteral("counters/background.jpg"));
    storeRecord(path, {{QStringLiteral("displayedTimeCumulative"), 1.0},
                       {QStringLiteral("dateAddedFirst"), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)}});
    QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(item);
    // Two displays in a row, each read by the previewer (which folds it into the total).
    show(*item, 2);
    item->displayedTime();
    show(*item, 3);
    item->displayedTime();
    EXPECT_TRUE(spinUntil([&] {
        return recordOf(path).value(QStringLiteral("displayedTimeCumulative")).toDouble() == 6.0;
    }, 20000)) << recordOf(path).value(QStringLiteral("displayedTimeCumulative")).toDouble();
    // Nothing shown since: the teardown leaves the photo as it is.
    waitForRecordWrites();
    const QByteArray written = fileBytes(path);
    item.reset();
    waitForRecordWrites();
    EXPECT_EQ(fileBytes(path), written);
    EXPECT_EQ(recordOf(path).value(QStringLiteral("dateAddedFirst")).toDateTime(), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
}

// Quit tears down every item on screen at once: the items let go without rewriting a photo on the
// main thread (the writer is held up here, so a teardown that waited for it would never return),
// and the photos get their times afterwards, their first-added dates and their age untouched.
TEST(QAVO_ImageURL, TeardownNeverWaitsOnTheRecordWrites)
{
    constexpr int kShown = 20;
    const QDateTime firstAdded = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const QDateTime taken(QDate(2024, 3, 4), QTime(10, 0, 0), Qt::UTC);
    QStringList paths;
    QList<QAVO_ImageURLPtr> items;
    QList<QDateTime> createdBefore;
    for (int i = 0; i < kShown; ++i) {
        const QString path = freshPhoto(QStringLiteral("quit/C1_%1.jpg").arg(i + 1, 4, 10, QLatin1Char('0')));
        storeRecord(path, {{QStringLiteral("dateAddedFirst"), firstAdded.addSecs(i)}});
        ASSERT_TRUE(MRVKLN_Extras_NSURL::setDateModified(QUrl::fromLocalFile(path), taken.addSecs(i)));
        paths.append(path);
        createdBefore.append(MRVKLN_Extras_NSURL::dateCreated(QUrl::fromLocalFile(path)));
        items.append(QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path)));
        // On screen in the browser's strip since a while: appeared, never gone.
        items.last()->setDateAppeared(QDateTime::currentDateTimeUtc().addSecs(-30));
    }
    QList<QByteArray> before;
    for (const QString& path : paths)
        before.append(fileBytes(path));

    std::mutex mutex;
    std::condition_variable released;
    bool release = false, heldTooLong = false;
    QAVO_DisplayedTimeWriter::queue().async([&] {
        std::unique_lock lock(mutex);
        heldTooLong = !released.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
    });
    items.clear();   // what Quit does to the items on screen
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(heldTooLong) << "teardown waited on the record writer";
        release = true;
    }
    released.notify_all();
    for (int i = 0; i < kShown; ++i)
        EXPECT_EQ(fileBytes(paths.at(i)), before.at(i)) << "rewritten during teardown: " << paths.at(i).toStdString();

    waitForRecordWrites();
    for (int i = 0; i < kShown; ++i) {
        SCOPED_TRACE(paths.at(i).toStdString());
        const QVariantMap record = recordOf(paths.at(i));
        EXPECT_GE(record.value(QStringLiteral("displayedTimeCumulative")).toDouble(), 30.0);
        EXPECT_EQ(record.value(QStringLiteral("dateAddedFirst")).toDateTime(), firstAdded.addSecs(i));
        // The photo keeps its age: found by date, it stands where it stood before.
        EXPECT_EQ(MRVKLN_Extras_NSURL::dateModified(QUrl::fromLocalFile(paths.at(i))), taken.addSecs(i));
        if (createdBefore.at(i).isValid()) {
            EXPECT_EQ(MRVKLN_Extras_NSURL::dateCreated(QUrl::fromLocalFile(paths.at(i))), createdBefore.at(i));
        }
    }
}

TEST(QAVO_ImageURL, DateAddedFirstIsWrittenOnlyWhenMissing)
{
    const QString path = freshPhoto(QStringLiteral("counters/first.jpg"));
    QDateTime written;
    {
        QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
        written = recordOf(path).value(QStringLiteral("dateAddedFirst")).toDateTime();
        ASSERT_TRUE(written.isValid());
        EXPECT_LE(qAbs(written.secsTo(item->dateAdded())), 1);
        settle();
    }
    waitForRecordWrites();
    const QByteArray before = fileBytes(path);
    {
        QAVO_ImageURLPtr again = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
        EXPECT_EQ(again->dateAddedFirst().toSecsSinceEpoch(), written.toSecsSinceEpoch());
        settle();
    }
    EXPECT_EQ(fileBytes(path), before);
}

TEST(QAVO_ImageURL, AnOldItemAfterARenameDoesNotWriteIntoTheNewPhotoOfItsName)
{
    const QString path = freshPhoto(QStringLiteral("counters/renamed.jpg"));
    storeRecord(path, {{QStringLiteral("displayedTimeCumulative"), 12.5},
                       {QStringLiteral("dateAddedFirst"), QDateTime::currentDateTimeUtc()}});
    const QString moved = tempPath(QStringLiteral("counters/renamed-moved.jpg"));
    QFile::remove(moved);
    {
        QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
        show(*item, 5);
        ASSERT_TRUE(QFile::rename(path, moved));
        // A new photo takes the old name, with its own record (added a moment later: a first-added
        // date within a millisecond of the old photo's would mark it as the same photo).
        ASSERT_TRUE(QavoTest::makeJpeg(path, {60, 40}));
        storeRecord(path, {{QStringLiteral("displayedTimeCumulative"), 3.0},
                           {QStringLiteral("dateAddedFirst"), QDateTime::currentDateTimeUtc().addSecs(1)}});
        settle();
    }
    waitForRecordWrites();
    EXPECT_DOUBLE_EQ(recordOf(path).value(QStringLiteral("displayedTimeCumulative")).toDouble(), 3.0);
    EXPECT_DOUBLE_EQ(recordOf(moved).value(QStringLiteral("displayedTimeCumulative")).toDouble(), 12.5);
}

// A photo moved away while its item is on screen (to the Trash) is let be quietly: no record is
// looked for at its old path, and nothing is logged at error level.
TEST(QAVO_ImageURL, APhotoMovedAwayIsLetBeQuietly)
{
    const QString path = freshPhoto(QStringLiteral("counters/trashed.jpg"));
    const QString trashed = tempPath(QStringLiteral("trash/trashed.jpg"));
    QDir().mkpath(QFileInfo(trashed).path());
    QFile::remove(trashed);
    QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(item);
    show(*item, 5);
    settle();
    ASSERT_TRUE(QFile::rename(path, trashed));
    const QByteArray before = fileBytes(trashed);
    CapturedStderr captured;
    item.reset();
    waitForRecordWrites();
    const QString log = captured.text();
    EXPECT_TRUE(log.isEmpty()) << log.toStdString();
    EXPECT_EQ(fileBytes(trashed), before);
}

TEST(QAVO_ImageURL, AReadOnlyPhotoIsLeftAloneWithoutACrash)
{
    const QString path = freshPhoto(QStringLiteral("readonly/card.jpg"));
    const QString folder = QFileInfo(path).absolutePath();
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
    const QByteArray before = fileBytes(path);
    {
        QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->dateAddedFirst().isValid());
        show(*item, 5);
        settle();
    }
    waitForRecordWrites();
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    if (::geteuid() != 0) {
        EXPECT_EQ(fileBytes(path), before);
    }
}

// ---- Display timing -------------------------------------------------------------------------------

TEST(QAVO_ImageURL, TheDisplayCallbackFiresWhenTheDurationIsReached)
{
    const QString path = freshPhoto(QStringLiteral("timing/callback.jpg"));
    QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
    settle();
    double reported = -1;
    item->setDisplayDuration(0.4);
    item->setDisplayedTime(0.2);
    item->setDidDisplayForDuration([&](double seconds) { reported = seconds; });
    QElapsedTimer clock;
    clock.start();
    item->setDateAppeared(QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(spinUntil([&] { return reported >= 0; }, 5000));
    EXPECT_GE(clock.elapsed(), 250);   // 0.4 - 0.2 + 0.1 s
    EXPECT_GE(reported, 0.4);

    // Already shown longer than the duration: nothing is scheduled.
    reported = -1;
    item->setDateDisappeared(QDateTime::currentDateTimeUtc());
    item->setDisplayedTime(4);
    item->setDisplayDuration(3);
    item->setDateAppeared(QDateTime::currentDateTimeUtc());
    spinFor(300);
    EXPECT_LT(reported, 0);
}

// ---- Copies, renames and derived values ------------------------------------------------------------

TEST(QAVO_ImageURL, ARenamedItemKeepsMarksAndTimingButNotTheCompareFlag)
{
    const QString path = freshPhoto(QStringLiteral("rename/a.jpg"));
    const QString renamedPath = freshPhoto(QStringLiteral("rename/b.jpg"));
    QAVO_ImageURLPtr old = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
    old->setMarked(true);
    old->setIsHero(true);
    old->setIsTrash(true);
    old->setIsCompareItem(true);
    old->setDisplayDuration(7);
    const QDateTime appeared = QDateTime::currentDateTimeUtc().addSecs(-3);
    old->setDateAppeared(appeared);
    QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURLForRenamed(QUrl::fromLocalFile(renamedPath), *old);
    EXPECT_TRUE(item->marked());
    EXPECT_TRUE(item->isHero());
    EXPECT_TRUE(item->isTrash());
    EXPECT_FALSE(item->isCompareItem());
    EXPECT_EQ(item->dateAdded(), old->dateAdded());
    EXPECT_EQ(item->dateAppeared(), appeared);
    EXPECT_EQ(item->displayDuration(), 7);
    EXPECT_TRUE(item->isEqual(QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(renamedPath)).get()));
    EXPECT_FALSE(item->isEqual(old.get()));
    EXPECT_EQ(QAVO_ImageURL::initWithURL(QUrl()), nullptr);
    item->setDateAppeared(QDateTime());
    old->setDateAppeared(QDateTime());
    settle();
}

TEST(QAVO_ImageURL, ImageNumberIsTheTextAfterTheLastUnderscore)
{
    const std::pair<const char*, const char*> cases[] = {
        {"IMG_0042.jpg", "0042"}, {"Smith_A.jpg", "A"}, {"photo.jpg", "photo"}, {"photo_.jpg", "photo_"},
        {"a_b_17.jpg", "17"}};
    for (const auto& [name, number] : cases) {
        const QString path = freshPhoto(QStringLiteral("numbers/") + QLatin1String(name));
        QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
        EXPECT_EQ(item->imageNumber(), QLatin1String(number)) << name;
    }
    settle();
}

TEST(QAVO_ImageURL, SizesAndOrientationFollowTheFile)
{
    struct Case
    {
        int orientation;
        QSizeF oriented;
        const char* text;
    };
    const Case cases[] = {{1, {60, 40}, "None"}, {3, {60, 40}, "180°"}, {5, {40, 60}, "None"},
                          {6, {40, 60}, "Rotated 90° CCW"}, {7, {40, 60}, "None"}, {8, {40, 60}, "Rotated 90° CW"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const QString path = freshPhoto(QStringLiteral("sizes/o%1.jpg").arg(c.orientation), {60, 40}, c.orientation);
        QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
        EXPECT_EQ(item->sizeNative(), QSizeF(60, 40));
        EXPECT_EQ(item->sizeOriented(), c.oriented);
        EXPECT_EQ(item->orientationString(), QString::fromUtf8(c.text));
        EXPECT_EQ(item->cropRect(), QRectF(QPointF(0, 0), c.oriented));
        EXPECT_DOUBLE_EQ(item->aspectRatio(), c.oriented.width() / c.oriented.height());
        EXPECT_EQ(item->sizeNativeString(), QStringLiteral("60 x 40"));
        EXPECT_EQ(item->uttype(), Uti::kJPEG);
    }
    // A file without a picture: zero sizes, no orientation, an aspect of 1.
    const QString broken = tempPath(QStringLiteral("sizes/broken.jpg"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\xFF\xD8\xFF\xE0 truncated", 14));
    file.close();
    QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(broken));
    EXPECT_EQ(item->sizeNative(), QSizeF(0, 0));
    EXPECT_FALSE(item->orientation().isValid());
    EXPECT_DOUBLE_EQ(item->aspectRatio(), 1.0);
    EXPECT_TRUE(item->dateCaptured().isValid());
    settle();
}

// The capture date sorts the browser: read from EXIF in local time; without one the file's creation
// date stands in.
TEST(QAVO_ImageURL, CaptureDateComesFromExifOrTheFile)
{
    const QString path = freshPhoto(QStringLiteral("captured/photo.jpg"));
    const QAVO_ImageURLPtr undated = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
    EXPECT_EQ(undated->dateCaptured().toSecsSinceEpoch(), undated->dateCreated().toSecsSinceEpoch());
    const QDateTime dates[] = {QDateTime(QDate(2026, 6, 1), QTime(12, 0, 5)), QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)),
                               QDateTime(QDate(2024, 2, 29), QTime(0, 0, 0))};
    for (const QDateTime& date : dates) {
        SCOPED_TRACE(date.toString(Qt::ISODate).toStdString());
        writeCaptureDate(path, date);
        EXPECT_EQ(QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path))->dateCaptured(), date);
    }
    settle();
}

// What an item read of its photo when it was made stays until the photo is refreshed: following the
// thumbnail settings does not send it back to the file.
TEST(QAVO_ImageURL, PropertiesReadWhenMadeStayUntilRefresh)
{
    const QString path = freshPhoto(QStringLiteral("kept/photo.jpg"));
    const QDateTime first(QDate(2026, 6, 1), QTime(10, 0, 0));
    writeCaptureDate(path, first);
    for (const QAVO_ImageURLPtr& item : {QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path)),
                                         QAVO_ImageURL::initWithURLs(QList<QUrl>(40, QUrl::fromLocalFile(path))).constFirst()}) {
        item->setPrefShowCropMarks(false);
        item->setColorCodeCropMarks(QStringLiteral("FF0000"));
        writeCaptureDate(path, first.addSecs(60));
        EXPECT_EQ(item->dateCaptured(), first);
        item->refresh();
        EXPECT_EQ(item->dateCaptured(), first.addSecs(60));
        writeCaptureDate(path, first);
    }
    settle();
}

TEST(QAVO_ImageURL, ACameraRawIsTypedAsRaw)
{
    const QString path = tempPath(QStringLiteral("raw/photo.dng"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(QavoTest::makeLinearDng(path, {32, 24}));
    QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
    EXPECT_EQ(item->uttype(), Uti::kRawImage);
    EXPECT_EQ(item->uttypeActual(), QStringLiteral("com.adobe.raw-image"));
    settle();
}

TEST(QAVO_ImageURL, MakeDirectoryReportsAMissingURL)
{
    Error reported;
    EXPECT_FALSE(QAVO_ImageURL::makeDirectory(QUrl(), [&](const Error& error) { reported = error; }));
    EXPECT_TRUE(reported.is(Error::kCocoaDomain, 4));
    EXPECT_EQ(reported.localizedDescription(), QStringLiteral("passed null URL when non-null is required"));
    const QString nested = tempPath(QStringLiteral("made/a/b/c"));
    EXPECT_TRUE(QAVO_ImageURL::makeDirectory(QUrl::fromLocalFile(nested)));
    EXPECT_TRUE(QFileInfo(nested).isDir());
}

// ---- Making many items at once -------------------------------------------------------------------

// More files than are made in place, so that worker threads read them: the items are those that
// one-by-one creation makes, in the order asked, with none for an empty URL and the first-added date
// written once into each photo that had none.
TEST(QAVO_ImageURL, ManyItemsAtOnceAreTheItemsMadeOneByOne)
{
    constexpr int kPhotos = 80;
    const QDateTime stored(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    QList<QUrl> urls;
    QSet<QString> recorded;
    for (int i = 0; i < kPhotos; ++i) {
        const QString path = freshPhoto(QStringLiteral("batch/p%1.jpg").arg(i), {60, 40}, i % 2 ? 6 : 1);
        // Every third photo comes with its counters; the others get their first-added date now.
        if (i % 3 == 0) {
            storeRecord(path, {{QStringLiteral("dateAddedFirst"), stored}, {QStringLiteral("displayedTimeCumulative"), 4.5}});
            recorded.insert(path);
        }
        urls.append(QUrl::fromLocalFile(path));
        if (i == kPhotos / 2)
            urls.append(QUrl());
    }
    const QString notAPhoto = tempPath(QStringLiteral("batch/notes.txt"));
    {
        QFile file(notAPhoto);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a photo");
    }
    urls.append(QUrl::fromLocalFile(notAPhoto));

    const QList<QAVO_ImageURLPtr> items = QAVO_ImageURL::initWithURLs(urls);
    ASSERT_EQ(items.size(), urls.size());
    for (qsizetype i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(urls.at(i).toString().toStdString());
        if (urls.at(i).isEmpty()) {
            EXPECT_EQ(items.at(i), nullptr);
            continue;
        }
        ASSERT_NE(items.at(i), nullptr);
        const QAVO_ImageURLPtr alone = QAVO_ImageURL::initWithURL(urls.at(i));
        QAVO_ImageURL& item = *items.at(i);
        EXPECT_EQ(item.URL(), urls.at(i));
        EXPECT_EQ(item.uttypeActual(), alone->uttypeActual());
        // Writing the missing date replaces the file, so only a photo that had one keeps its inode.
        if (recorded.contains(urls.at(i).toLocalFile())) {
            EXPECT_EQ(item.identity(), alone->identity());
        }
        EXPECT_EQ(item.properties(), alone->properties());
        EXPECT_EQ(item.dateCaptured(), alone->dateCaptured());
        EXPECT_EQ(item.sizeOriented(), alone->sizeOriented());
        EXPECT_EQ(item.displayedTime(), alone->displayedTime());
        if (urls.at(i).toLocalFile() == notAPhoto) {
            // Nothing is written into a file that is not a photo: each item counts from when it was
            // made, a second boundary may lie between the two.
            EXPECT_LE(qAbs(item.dateAddedFirst().secsTo(alone->dateAddedFirst())), 5);
            continue;
        }
        // The batch wrote the missing dates; the item made after it reads the same one back.
        EXPECT_EQ(item.dateAddedFirst().toSecsSinceEpoch(), alone->dateAddedFirst().toSecsSinceEpoch());
        EXPECT_EQ(recordOf(urls.at(i).toLocalFile()).value(QStringLiteral("dateAddedFirst")).toDateTime().toSecsSinceEpoch(),
                  item.dateAddedFirst().toSecsSinceEpoch());
    }
    EXPECT_EQ(items.first()->dateAddedFirst(), stored);
    EXPECT_DOUBLE_EQ(items.first()->displayedTime(), 4.5);
    EXPECT_EQ(items.at(1)->sizeOriented(), QSizeF(40, 60));
    EXPECT_TRUE(QAVO_ImageURL::initWithURLs({}).isEmpty());
    settle();
}

// A photo whose head is damaged is still made an item, and reads as before: no record, no size.
TEST(QAVO_ImageURL, APhotoWithADamagedHeadIsMadeWithoutRecordOrSize)
{
    const QString good = freshPhoto(QStringLiteral("damaged/good.jpg"));
    const QByteArray bytes = fileBytes(good);
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    // A segment that declares more bytes than the file holds, and a file cut within its head.
    QByteArray overlong = bytes.left(2) + QByteArray("\xFF\xE1\xFF\xFF" "Exif\0\0", 10) + QByteArray(64, 'x');
    const Case cases[] = {{"overlong.jpg", overlong}, {"cut.jpg", bytes.left(20)}};
    QList<QUrl> urls;
    for (const Case& c : cases) {
        const QString path = tempPath(QStringLiteral("damaged/%1").arg(QLatin1String(c.name)));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        urls.append(QUrl::fromLocalFile(path));
    }
    for (const QAVO_ImageURLPtr& item : QAVO_ImageURL::initWithURLs(urls)) {
        ASSERT_NE(item, nullptr);
        SCOPED_TRACE(item->URL().toString().toStdString());
        EXPECT_EQ(item->sizeNative(), QSizeF(0, 0));
        EXPECT_DOUBLE_EQ(item->displayedTime(), 0.0);
        EXPECT_TRUE(item->dateCaptured().isValid());
    }
    settle();
}
