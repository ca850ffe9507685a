// The watch and listing of the browser's shown folder: items, today's customers, movies.
#include "ImageBrowserViewControllerQV.h"

#include "Defaults.h"
#include "ImageBrowserItemStore.h"
#include "MRVKLN_FileEvent.h"
#include "QAVO_RegisteredDefaults.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/vfs.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

using namespace StationTest;

namespace {

const QStringList kTodaysFolderKeysTouched = {
    QStringLiteral("prefCustomerNameAllowsMixedCase"), QStringLiteral("prefQavoPreviewerMode"),
    QStringLiteral("prefImageListUpdatesManually"),    QStringLiteral("recentQAVOWorkflowFolders"),
    QStringLiteral("lastQAVOWorkflowFolder"),          QStringLiteral("prefCustomerOrderMode"),
};

class TodaysFolderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kTodaysFolderKeysTouched);
        m_folder = freshFolderForCurrentTest();
    }

    void TearDown() override
    {
        removeDefaults(kTodaysFolderKeysTouched);
        ImageBrowserViewControllerQV::setFileSystemTypeProbe({});
    }

    // Shows the folder and waits for its first listing.
    void show(ImageBrowserViewControllerQV& browser)
    {
        QSignalSpy listed(&browser, &ImageBrowserViewControllerQV::todaysFolderListed);
        browser.setUrlFolderImages(QUrl::fromLocalFile(m_folder));
        ASSERT_TRUE(spinUntil([&] { return listed.count() > 0; }));
    }

    // Waits until the watch has listed the folder again and the condition holds.
    static bool listedUntil(ImageBrowserViewControllerQV& browser, const std::function<bool()>& condition)
    {
        return spinUntil([&] { return condition() && !browser.isReenumeratingFolderWorkflow(); });
    }

    QString m_folder;
};

QStringList sortedNames(const QList<QAVO_ImageURL*>& items)
{
    QStringList names = namesOf(items);
    names.sort();
    return names;
}

} // namespace

TEST_F(TodaysFolderTest, ListsPhotosAndCountsCustomersUntilTheirLastPhotoGoes)
{
    for (const char* name : {"C2041_0001.jpg", "C2041_0002.jpg", "C10_0001.jpg", "C9_0001.jpg", ".C2050_0001.jpg"})
        makePhoto(m_folder, QString::fromLatin1(name));
    makeFile(m_folder, QStringLiteral("C2041_0001.mp4"));
    makeFile(m_folder, QStringLiteral("notes.txt"));
    QDir(m_folder).mkdir(QStringLiteral("Inside"));
    makePhoto(m_folder + QStringLiteral("/Inside"), QStringLiteral("C7_0001.jpg"));
    QDir(m_folder).mkdir(QStringLiteral("Bundle.app"));

    ImageBrowserViewControllerQV browser;
    int afterRescans = 0;
    browser.setBlock_afterRescanTodaysFolder([&] { ++afterRescans; });
    show(browser);

    // No hidden files, nothing from inside folders; the movie is a movie of the folder.
    EXPECT_EQ(sortedNames(browser.images()),
              (QStringList{"C10_0001.jpg", "C2041_0001.jpg", "C2041_0002.jpg", "C9_0001.jpg"}));
    EXPECT_EQ(browser.currentVideoFiles(), QSet<QUrl>{QUrl::fromLocalFile(m_folder + QStringLiteral("/C2041_0001.mp4"))});
    EXPECT_EQ(browser.todaysCustomersSorted(), (QStringList{"C9", "C10", "C2041"}));
    EXPECT_EQ(browser.todaysCustomersPrivate().value(QStringLiteral("C2041")), 2);
    // Listed photos start unselected: none is current until chosen, so a current-image order that
    // unmarks its photos afterwards unmarks none of them.
    for (const QAVO_ImageURL* item : browser.images())
        EXPECT_FALSE(item->selected()) << item->URL().fileName().toStdString();
    EXPECT_TRUE(browser.imageItemsCurrent().isEmpty());
    EXPECT_GE(afterRescans, 1);

    // One of two photos goes: the customer stays.
    ASSERT_TRUE(QFile::remove(m_folder + QStringLiteral("/C2041_0001.jpg")));
    ASSERT_TRUE(listedUntil(browser, [&] { return browser.images().size() == 3; }));
    EXPECT_EQ(browser.todaysCustomersPrivate().value(QStringLiteral("C2041")), 1);
    EXPECT_TRUE(browser.todaysCustomerSet().contains(QStringLiteral("C2041")));

    // The last one goes: the customer goes.
    ASSERT_TRUE(QFile::remove(m_folder + QStringLiteral("/C2041_0002.jpg")));
    ASSERT_TRUE(listedUntil(browser, [&] { return browser.images().size() == 2; }));
    EXPECT_FALSE(browser.todaysCustomersPrivate().contains(QStringLiteral("C2041")));
    EXPECT_EQ(browser.todaysCustomersSorted(), (QStringList{"C9", "C10"}));

    // A new photo is listed, unselected, and the newest.
    makePhoto(m_folder, QStringLiteral("C11_0001.jpg"));
    ASSERT_TRUE(listedUntil(browser, [&] { return browser.images().size() == 3; }));
    ASSERT_NE(browser.mostRecentlyAdded(), nullptr);
    EXPECT_EQ(browser.mostRecentlyAdded()->URL().fileName(), QStringLiteral("C11_0001.jpg"));
    EXPECT_FALSE(browser.mostRecentlyAdded()->selected());
    EXPECT_EQ(browser.todaysCustomersSorted(), (QStringList{"C9", "C10", "C11"}));

    // Return to Main lets every item go, the newest too (its display time ends with it).
    const std::weak_ptr<QAVO_ImageURL> newest = browser.mostRecentlyAdded();
    browser.prepareForClose();
    EXPECT_TRUE(spinUntil([&] { return browser.images().isEmpty() && !browser.mostRecentlyAdded(); }));
    EXPECT_TRUE(spinUntil([&] { return newest.expired(); })) << "the newest photo's item outlives the sitting";
}

// The browser closing while a listing of its folder waits on the intake queue: the main thread
// waits for the intake queue, so the listing must never wait for the main thread.
TEST_F(TodaysFolderTest, ClosingWhileAListingIsQueuedDoesNotHang)
{
    const QString hot = freshFolder(QStringLiteral("ClosingWhileAListingIsQueuedDoesNotHang-hot"));
    auto browser = std::make_unique<ImageBrowserViewControllerQV>();
    show(*browser);
    browser->configureFolderHot(QUrl::fromLocalFile(hot));
    // The intake queue is held until the new photo's listing is queued behind it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    browser->intakeQueue().async([released] { released.wait(); });
    makePhoto(m_folder, QStringLiteral("C12_0001.jpg"));
    spinFor(2000);   // longer than the watch's latency

    // A hang cannot be undone from this thread: a watchdog ends the program with a message.
    std::atomic<bool> closed{false};
    std::thread watchdog([&closed] {
        for (int i = 0; i < 300 && !closed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!closed) {
            std::fprintf(stderr, "ClosingWhileAListingIsQueuedDoesNotHang: the browser did not close within 30 s\n");
            std::_Exit(1);
        }
    });
    release.set_value();
    browser.reset();
    closed = true;
    watchdog.join();
    spinFor(100);   // the listing's main-queue steps find no browser
}

TEST_F(TodaysFolderTest, PreviewerHidesMoviePostersAndDoesNotCountThem)
{
    makePhoto(m_folder, QStringLiteral("C2041_0001.mp4.jpg"));
    makePhoto(m_folder, QStringLiteral("C2041_0002.jpg"));
    makeFile(m_folder, QStringLiteral("C2041_0001.mp4"));
    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), true);

    ImageBrowserViewControllerQV browser;
    browser.setUrlSittingFolderOverride(QUrl::fromLocalFile(m_folder));
    browser.setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    browser.setCustomerName(QStringLiteral("C2041"));
    ASSERT_TRUE(browser.qavoPreviewerMode());
    show(browser);

    EXPECT_EQ(browser.images().size(), 2);
    EXPECT_EQ(namesOf(browser.arrangedObjects()), QStringList{"C2041_0002.jpg"});
    EXPECT_EQ(browser.todaysCustomersPrivate().value(QStringLiteral("C2041")), 1);
    EXPECT_EQ(browser.currentVideoFiles(), QSet<QUrl>{QUrl::fromLocalFile(m_folder + QStringLiteral("/C2041_0001.mp4"))});

    // The poster going takes nothing off the customer's count.
    ASSERT_TRUE(QFile::remove(m_folder + QStringLiteral("/C2041_0001.mp4.jpg")));
    ASSERT_TRUE(listedUntil(browser, [&] { return browser.images().size() == 1; }));
    EXPECT_EQ(browser.todaysCustomersPrivate().value(QStringLiteral("C2041")), 1);
    ASSERT_TRUE(QFile::remove(m_folder + QStringLiteral("/C2041_0002.jpg")));
    ASSERT_TRUE(listedUntil(browser, [&] { return browser.images().isEmpty(); }));
    EXPECT_TRUE(browser.todaysCustomerSet().isEmpty());
}

TEST_F(TodaysFolderTest, OutsideThePreviewerPostersArePhotosOfTheirCustomer)
{
    makePhoto(m_folder, QStringLiteral("C2041_0001.mp4.jpg"));
    ImageBrowserViewControllerQV browser;
    browser.setCustomerName(QStringLiteral("C2041"));
    show(browser);
    EXPECT_EQ(namesOf(browser.arrangedObjects()), QStringList{"C2041_0001.mp4.jpg"});
    EXPECT_EQ(browser.todaysCustomersPrivate().value(QStringLiteral("C2041")), 1);
}

TEST_F(TodaysFolderTest, FirstListingOfPreviewImagesPicksTheFirstCustomer)
{
    for (const char* name : {"C2041_0001.jpg", "C10_0001.jpg", "C9_0001.jpg"})
        makePhoto(m_folder, QString::fromLatin1(name));
    ImageBrowserViewControllerQV browser;
    browser.setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    browser.setCustomerOrderMode(true);
    browser.setThisIsfirstRun(true);
    show(browser);
    EXPECT_EQ(browser.customerName(), QStringLiteral("C9"));
    EXPECT_FALSE(browser.thisIsfirstRun());
}

TEST_F(TodaysFolderTest, ManualUpdatesListOnlyOnRequest)
{
    Defaults::standard().setBool(QStringLiteral("prefImageListUpdatesManually"), true);
    makePhoto(m_folder, QStringLiteral("C1_0001.jpg"));
    ImageBrowserViewControllerQV browser;
    ASSERT_FALSE(browser.updateImageListAutomatically());
    show(browser);   // the watch's own first request
    EXPECT_EQ(browser.images().size(), 1);

    makePhoto(m_folder, QStringLiteral("C1_0002.jpg"));
    spinFor(1500);
    EXPECT_EQ(browser.images().size(), 1);

    // Folders on local disks are not listed again on suspicion; network and FUSE folders are.
    QSignalSpy listed(&browser, &ImageBrowserViewControllerQV::todaysFolderListed);
    ImageBrowserViewControllerQV::setFileSystemTypeProbe([](const QString&) { return qint64(0xEF53); });
    browser.rescanTodaysFolderIfNecessary();
    spinFor(1500);
    EXPECT_EQ(listed.count(), 0);
    ImageBrowserViewControllerQV::setFileSystemTypeProbe([](const QString&) { return qint64(0x65735546); });
    browser.rescanTodaysFolderIfNecessary();
    ASSERT_TRUE(listedUntil(browser, [&] { return browser.images().size() == 2; }));

    // In a sitting the list always follows the folder.
    browser.setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    EXPECT_TRUE(browser.updateImageListAutomatically());
}

TEST_F(TodaysFolderTest, NotLocalMeansNetworkOrFuse)
{
    const struct
    {
        qint64 type;
        bool remote;
    } cases[] = {
        {0xEF53, false},          // ext4
        {0x58465342, false},      // XFS
        {0x01021994, false},      // tmpfs
        {-1, false},              // cannot be read
        {0x6969, true},           // NFS
        {qint64(0xFF534D42), true},   // CIFS
        {qint64(0xFE534D42), true},   // SMB2
        {0x65735546, true},       // FUSE (sshfs, rclone, ...)
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.type);
        ImageBrowserViewControllerQV::setFileSystemTypeProbe([&](const QString&) { return one.type; });
        EXPECT_EQ(ImageBrowserViewControllerQV::isNetworkOrFuseVolume(QUrl::fromLocalFile(m_folder)), one.remote);
    }
    // The real probe: the test's own folder is on a local disk here unless the machine says otherwise.
    ImageBrowserViewControllerQV::setFileSystemTypeProbe({});
    struct statfs info;
    ASSERT_EQ(::statfs(QFile::encodeName(m_folder).constData(), &info), 0);
    const bool remote = info.f_type == 0x6969 || info.f_type == 0x65735546 || info.f_type == 0xFF534D42;
    EXPECT_EQ(ImageBrowserViewControllerQV::isNetworkOrFuseVolume(QUrl::fromLocalFile(m_folder)), remote);
}

TEST_F(TodaysFolderTest, CustomerKeysFollowUnderscoreSortingAndCase)
{
    ImageBrowserViewControllerQV browser;
    const struct
    {
        const char* name;
        bool firstUnderscore;
        bool mixedCase;
        const char* key;
    } cases[] = {
        {"C2041_0003.jpg", false, false, "C2041_0003"}, {"C2041_0003.jpg", true, false, "C2041"},
        {"c2041_0001.jpg", true, false, "C2041"},       {"c2041_0001.jpg", true, true, "c2041"},
        {"C2041_0001.mp4.jpg", false, false, "C2041_0001"}, {"Smith.jpg", true, false, "SMITH"},
        {"a.b.c.jpg", false, false, "A.B"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        browser.setUseFirstUnderscoreSorting(one.firstUnderscore);
        Defaults::standard().setBool(QStringLiteral("prefCustomerNameAllowsMixedCase"), one.mixedCase);
        EXPECT_EQ(browser.customerKeyForURL(QUrl::fromLocalFile(m_folder + u'/' + QLatin1String(one.name))),
                  QLatin1String(one.key));
    }
}

TEST_F(TodaysFolderTest, SortedInsertionFindsTheFirstEqualPlace)
{
    QStringList list = {"C2", "C9", "C10", "c10", "D"};
    EXPECT_EQ(ImageBrowserViewControllerQV::insertObjectIntoSortedArray(QStringLiteral("C3"), list, false), 1);
    EXPECT_EQ(list, (QStringList{"C2", "C3", "C9", "C10", "c10", "D"}));
    // An identical string is not added twice unless duplicates are allowed; one equal only in
    // case goes before its equals.
    EXPECT_EQ(ImageBrowserViewControllerQV::insertObjectIntoSortedArray(QStringLiteral("C10"), list, false), -1);
    EXPECT_EQ(ImageBrowserViewControllerQV::insertObjectIntoSortedArray(QStringLiteral("C10"), list, true), 3);
    EXPECT_EQ(ImageBrowserViewControllerQV::insertObjectIntoSortedArray(QStringLiteral("c9"), list, false), 2);
    const qsizetype end = list.size();
    EXPECT_EQ(ImageBrowserViewControllerQV::insertObjectIntoSortedArray(QStringLiteral("E"), list, false), end);
    QStringList empty;
    EXPECT_EQ(ImageBrowserViewControllerQV::insertObjectIntoSortedArray(QStringLiteral("A"), empty, false), 0);
}

TEST_F(TodaysFolderTest, RenamedPhotosKeepTheirItemsAndInsideFoldersAreIgnored)
{
    makePhoto(m_folder, QStringLiteral("A1_0001.jpg"));
    QDir(m_folder).mkdir(QStringLiteral("Inside"));
    ImageBrowserViewControllerQV browser;
    show(browser);
    ASSERT_EQ(browser.images().size(), 1);

    // Changes inside a folder of the shown folder are not the shown folder's.
    spinFor(1500);
    QSignalSpy listed(&browser, &ImageBrowserViewControllerQV::todaysFolderListed);
    makePhoto(m_folder + QStringLiteral("/Inside"), QStringLiteral("B1_0001.jpg"));
    spinFor(2000);
    EXPECT_EQ(listed.count(), 0);

    // The browser's own rename hands its new item to the listing, marks and all.
    browser.images().first()->setMarked(true);
    Error error;
    const auto renamed = browser.renameImages(browser.images(), [](const QAVO_ImageURL&) { return QStringLiteral("PARTY_A1_0001.jpg"); }, &error);
    ASSERT_EQ(renamed.size(), 1) << error.localizedDescription().toStdString();
    const QString path = m_folder + QStringLiteral("/PARTY_A1_0001.jpg");
    ASSERT_TRUE(listedUntil(browser, [&] { return browser.itemStore()->containsPath(path); }));
    EXPECT_EQ(browser.itemStore()->itemForPath(path), renamed.first());
    EXPECT_TRUE(renamed.first()->marked());
    EXPECT_TRUE(browser.imageItemsRenamed().isEmpty());
    EXPECT_EQ(browser.images().size(), 1);
    EXPECT_EQ(browser.todaysCustomersSorted(), QStringList{"PARTY"});
}

TEST_F(TodaysFolderTest, NewPhotosGetTheirOwnItemsAndCameraCardPhotosJoinTheImportGroup)
{
    // More photos than are read in place, so that their items are made side by side.
    constexpr int kPhotos = 40;
    QStringList paths;
    for (int i = 1; i <= kPhotos; ++i)
        paths.append(makePhoto(m_folder, QStringLiteral("C1_%1.jpg").arg(i, 4, 10, QLatin1Char('0'))));
    ImageBrowserViewControllerQV browser;
    browser.setHotFolderIndex(ImageBrowserItemStore::kHotFolderIndexCameraCard);
    ASSERT_TRUE(browser.isCameraCardMode());
    browser.setCameraCardImportGroup(7);
    const QSet<QString> imported = {paths.at(4), paths.at(32)};
    const QString later = m_folder + QStringLiteral("/C1_0041.jpg");
    const QString laterNotImported = m_folder + QStringLiteral("/C1_0042.jpg");
    browser.setUrlsCameraCardImport(QList<QUrl>{QUrl::fromLocalFile(paths.at(4)), QUrl::fromLocalFile(paths.at(32)),
                                                QUrl::fromLocalFile(later)});
    show(browser);

    ASSERT_EQ(browser.images().size(), kPhotos);
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        QAVO_ImageURL* item = browser.itemStore()->itemForPath(path).get();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->URL().toLocalFile(), path);
        EXPECT_FALSE(item->selected());
        EXPECT_EQ(item->cameraCardImportGroup(), imported.contains(path) ? QVariant(qint64(7)) : QVariant());
    }

    // A later listing tags only the new photos the import brought in.
    makePhoto(m_folder, QFileInfo(later).fileName());
    makePhoto(m_folder, QFileInfo(laterNotImported).fileName());
    ASSERT_TRUE(listedUntil(browser, [&] { return browser.images().size() == kPhotos + 2; }));
    EXPECT_EQ(browser.itemStore()->itemForPath(later)->cameraCardImportGroup(), QVariant(qint64(7)));
    EXPECT_FALSE(browser.itemStore()->itemForPath(laterNotImported)->cameraCardImportGroup().isValid());
}

TEST_F(TodaysFolderTest, OutsideCameraCardModeImportedPhotosJoinNoGroup)
{
    const QString path = makePhoto(m_folder, QStringLiteral("C1_0001.jpg"));
    ImageBrowserViewControllerQV browser;
    browser.setHotFolderIndex(0);
    ASSERT_FALSE(browser.isCameraCardMode());
    browser.setCameraCardImportGroup(7);
    browser.setUrlsCameraCardImport(QList<QUrl>{QUrl::fromLocalFile(path)});
    show(browser);
    ASSERT_EQ(browser.images().size(), 1);
    EXPECT_FALSE(browser.images().first()->cameraCardImportGroup().isValid());
}
