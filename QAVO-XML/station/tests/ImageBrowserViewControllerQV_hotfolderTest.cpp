// The browser's hot folder: its types and folders, the capture program started through a desktop
// entry of a temporary XDG data folder (the shell's launch recorder stands in for it), the room left
// for its window, the chooser, and clearing the hot folder into the Trash.
#include "ImageBrowserViewControllerQV.h"

#include "Defaults.h"
#include "Paths.h"
#include "QAVO_RegisteredDefaults.h"
#include "SpinUntil.h"
#include "StationPhotos.h"
#include "VisibleDialogs.h"
#include "Workspace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <csignal>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

using namespace StationTest;
using QavoTest::answerAlert;
using QavoTest::visibleAlert;

namespace {

const QStringList kKeysTouched = {
    QStringLiteral("hotFolderIndex"), QStringLiteral("QavoWorkflow_url_HotFolder"), QStringLiteral("prefAutoLaunchHelperApp"),
    QStringLiteral("prefAutoRELaunchHelperApp"),
};

// The census of running programs sees every process of this user, the tests' run side by side in
// other processes included: each test starts a program of its own identifier.
const QString kNikon = QStringLiteral("com.vantorel.QavoNikonCapture");
const QString kCanon = QStringLiteral("com.vantorel.QavoCanonCapture");

QStringList trashedNames()
{
    return QDir(Paths::trash() + QStringLiteral("/files")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

class HotFolderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kKeysTouched);
        QDir(Paths::trash()).removeRecursively();
        m_folder = freshFolderForCurrentTest();
    }

    void TearDown() override
    {
        // Only the stand-ins this test started, by their process ids.
        for (const qint64 pid : launches())
            ::kill(pid_t(pid), SIGTERM);
        removeDefaults(kKeysTouched);
        if (!m_entry.isEmpty())
            QFile::remove(m_entry);
        // Launch requests are coalesced process-wide: the next test starts after the window.
        if (m_launchRequested)
            spinFor(2200);
    }

    // The capture program's desktop entry: it runs the recorder, which notes its process id.
    void installCaptureProgram(const QString& bundleIdentifier)
    {
        const QString folder = Paths::userApplicationSupport() + QStringLiteral("/applications");
        ASSERT_TRUE(QDir().mkpath(folder));
        m_entry = folder + u'/' + bundleIdentifier + QStringLiteral(".desktop");
        m_launchRequested = true;
        QSaveFile file(m_entry);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Capture\nExec=\"%1\" %2\n")
                       .arg(QStringLiteral(QAVO_LAUNCH_RECORDER), recordPath())
                       .toUtf8());
        ASSERT_TRUE(file.commit());
    }

    QString recordPath() const { return m_folder + QStringLiteral("/launches.txt"); }

    QList<qint64> launches() const
    {
        QList<qint64> pids;
        QFile record(recordPath());
        if (!record.open(QIODevice::ReadOnly))
            return pids;
        for (const QString& line : QString::fromUtf8(record.readAll()).split(u'\n', Qt::SkipEmptyParts))
            pids.append(line.section(u'\t', 0, 0).toLongLong());
        return pids;
    }

    // A hot folder of type 0 (the chosen folder).
    QString chosenHotFolder()
    {
        const QString folder = m_folder + QStringLiteral("/hot");
        EXPECT_TRUE(QDir().mkpath(folder));
        Defaults::standard().setInteger(QStringLiteral("hotFolderIndex"), 0);
        Defaults::standard().setURL(QStringLiteral("QavoWorkflow_url_HotFolder"), QUrl::fromLocalFile(folder));
        return folder;
    }

    // A photo at the top, one in a sub-folder, a text file, and a photo its writer still holds open.
    std::unique_ptr<QFile> fillHotFolder(const QString& hot)
    {
        makePhoto(hot, QStringLiteral("a.jpg"));
        makeFile(hot, QStringLiteral("notes.txt"));
        QDir().mkpath(hot + QStringLiteral("/sub"));
        makePhoto(hot + QStringLiteral("/sub"), QStringLiteral("c.jpg"));
        auto open = std::make_unique<QFile>(hot + QStringLiteral("/open.jpg"));
        EXPECT_TRUE(open->open(QIODevice::WriteOnly));
        open->write(QByteArray(1000, 'x'));
        open->flush();
        return open;
    }

    QString m_folder;
    QString m_entry;
    bool m_launchRequested = false;
};

} // namespace

TEST_F(HotFolderTest, EachTypeHasItsFolderAndRoomForItsProgram)
{
    const QString chosen = chosenHotFolder();
    ImageBrowserViewControllerQV browser;
    const struct
    {
        int index;
        QString folder;
        double offset;
        bool cameraCard;
    } cases[] = {
        {0, chosen, 0, false},
        {1, Paths::sharedFolder() + QStringLiteral("/QavoCanon"), 32, false},
        {2, Paths::sharedFolder() + QStringLiteral("/QavoNikon"), 32, false},
        {3, chosen, 0, true},
        {4, Paths::sharedFolder() + QStringLiteral("/QavoPtpCamera"), 32, false},
        {5, QString(), 0, false},
    };
    for (const auto& c : cases) {
        Defaults::standard().setInteger(QStringLiteral("hotFolderIndex"), c.index);
        EXPECT_EQ(browser.cameraAppOffset(), c.offset) << c.index;
        EXPECT_EQ(browser.isCameraCardMode(), c.cameraCard) << c.index;
        const QUrl url = browser.urlHotFolder();
        EXPECT_EQ(url.toLocalFile(), c.folder) << c.index;
        // The fixed folders are made when missing.
        if (!c.folder.isEmpty()) {
            EXPECT_TRUE(QFileInfo(c.folder).isDir()) << c.index;
        }
    }
    // Unset, the type is the chosen folder.
    Defaults::standard().removeObjectForKey(QStringLiteral("hotFolderIndex"));
    ImageBrowserViewControllerQV unset;
    EXPECT_EQ(unset.urlHotFolder().toLocalFile(), chosen);
}

TEST(ShoppingCartOffset, LeavesRoomForTheCaptureProgramBelowTheWindow)
{
    const struct
    {
        double cameraAppOffset, spaceRight, bottomAboveScreen, offset;
    } cases[] = {
        {32, 0, 10, 22},
        {32, 0, 40, 0},      // the window already clears the program
        {32, 0, 32, 0},
        {32, 0, 0, 32},
        {32, 0, -20, 32},    // below the screen's edge: never more than the program needs
        {32, 471, 10, 0},    // room enough right of the window
        {32, 470, 10, 22},
        {0, 0, 10, 0},       // no capture program
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageBrowserViewControllerQV::shoppingCartOffsetFor(c.cameraAppOffset, c.spaceRight, c.bottomAboveScreen), c.offset)
            << c.cameraAppOffset << " " << c.spaceRight << " " << c.bottomAboveScreen;
}

TEST_F(HotFolderTest, TheCartOffsetFollowsTheTypeAndTheWindow)
{
    ImageBrowserViewControllerQV browser;
    browser.show();
    const QRect screen = browser.screen()->geometry();
    // The frame flush with the screen's right edge, its bottom edge 10 points above the screen's
    // (a top-level widget's position is its frame's).
    browser.resize(400, 300);
    ASSERT_TRUE(spinUntil([&] { return browser.frameGeometry().width() >= 400; }));
    const QSize frame = browser.frameGeometry().size();
    browser.move(screen.x() + screen.width() - frame.width(), screen.y() + screen.height() - frame.height() - 10);
    ASSERT_TRUE(spinUntil([&] { return browser.frameGeometry().bottom() + 1 == screen.y() + screen.height() - 10; }));
    spinFor(200);
    EXPECT_EQ(browser.shoppingCartOffset(), 0);   // no capture program

    Defaults::standard().setInteger(QStringLiteral("hotFolderIndex"), 2);
    ASSERT_TRUE(spinUntil([&] { return browser.shoppingCartOffset() == 22; }));

    // Moving the window up 30 more points clears the program.
    browser.move(browser.x(), browser.y() - 30);
    ASSERT_TRUE(spinUntil([&] { return browser.shoppingCartOffset() == 0; }));
}

// Three requests within 2 s start the program once; a request while it runs starts nothing; killed,
// it starts again; when the hot folder is switched off the program the station started is asked to
// quit and not started again.
TEST_F(HotFolderTest, TheCaptureProgramStartsOnceAndAgainAfterItEnds)
{
    installCaptureProgram(kNikon);
    ImageBrowserViewControllerQV browser;
    Defaults::standard().setInteger(QStringLiteral("hotFolderIndex"), 2);
    browser.setOperationMode(ImageBrowserViewController::kOperationModeSitting);

    for (int request = 0; request < 3; ++request) {
        EXPECT_EQ(browser.urlHotFolder().toLocalFile(), Paths::sharedFolder() + QStringLiteral("/QavoNikon"));
        spinFor(300);
    }
    ASSERT_TRUE(spinUntil([&] { return browser.helpersHotFolder().size() == 1; }));
    ASSERT_EQ(launches().size(), 1);
    const qint64 first = launches().first();
    EXPECT_EQ(browser.helpersHotFolder(), QList<qint64>{first});

    // Past the window: it runs, so nothing starts.
    spinFor(2200);
    browser.launchHelperAppForBundleID(kNikon);
    spinFor(500);
    EXPECT_EQ(launches().size(), 1);

    spinFor(2200);
    ::kill(pid_t(first), SIGKILL);
    ASSERT_TRUE(spinUntil([&] { return launches().size() == 2; }));
    const qint64 second = launches().last();
    EXPECT_NE(second, first);
    ASSERT_TRUE(spinUntil([&] { return browser.helpersHotFolder() == QList<qint64>{second}; }));

    spinFor(2200);
    browser.disableHotFolder();
    EXPECT_TRUE(browser.helpersHotFolder().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return Workspace::runningApplicationsWithBundleIdentifier(kNikon).isEmpty(); }));
    spinFor(2500);
    EXPECT_EQ(launches().size(), 2);
}

TEST_F(HotFolderTest, WithoutRelaunchAnEndedProgramIsOnlyForgotten)
{
    installCaptureProgram(kCanon);
    Defaults::standard().setBool(QStringLiteral("prefAutoRELaunchHelperApp"), false);
    ImageBrowserViewControllerQV browser;
    browser.launchHelperAppForBundleID(kCanon);
    ASSERT_TRUE(spinUntil([&] { return browser.helpersHotFolder().size() == 1; }));
    spinFor(2200);
    ::kill(pid_t(launches().first()), SIGKILL);
    ASSERT_TRUE(spinUntil([&] { return browser.helpersHotFolder().isEmpty(); }));
    EXPECT_TRUE(browser.helperAppTerminated());
    spinFor(1000);
    EXPECT_EQ(launches().size(), 1);

    // Switched off, nothing is started at all.
    spinFor(1500);
    Defaults::standard().setBool(QStringLiteral("prefAutoLaunchHelperApp"), false);
    browser.launchHelperAppForBundleID(kCanon);
    spinFor(1000);
    EXPECT_EQ(launches().size(), 1);
}

TEST_F(HotFolderTest, AMissingCaptureProgramGetsTheInstallationAlert)
{
    m_launchRequested = true;
    ImageBrowserViewControllerQV browser;
    browser.launchHelperAppForBundleID(QStringLiteral("com.vantorel.QavoPtpCamera"));
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (alert = visibleAlert(QStringLiteral("There is a problem with this installation"))) != nullptr; }));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Please install the QavoPtpCamera helper tool now"));
    EXPECT_TRUE(answerAlert(QStringLiteral("There is a problem with this installation"), QStringLiteral("OK")));
    EXPECT_TRUE(browser.helpersHotFolder().isEmpty());
}

TEST_F(HotFolderTest, TheChosenFolderBecomesTheHotFolder)
{
    ImageBrowserViewControllerQV browser;
    browser.setHotFolder(nullptr);
    QFileDialog* panel = QavoTest::waitForFileDialog();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_FALSE(panel->testOption(QFileDialog::ReadOnly));   // folders may be made
    const QString chosen = m_folder + QStringLiteral("/chosen");
    ASSERT_TRUE(QDir().mkpath(chosen));
    panel->setDirectory(chosen);
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(spinUntil([&] { return !Defaults::standard().urlForKey(QStringLiteral("QavoWorkflow_url_HotFolder")).isEmpty(); }));
    EXPECT_EQ(QDir(Defaults::standard().urlForKey(QStringLiteral("QavoWorkflow_url_HotFolder")).toLocalFile()).canonicalPath(),
              QDir(chosen).canonicalPath());
    // The intake watches it until the hot folder is switched off.
    EXPECT_TRUE(browser.fileEvents().contains(ImageBrowserViewControllerQV::kFileEventsImagesHotKey));
    browser.disableHotFolder();
    EXPECT_FALSE(browser.fileEvents().contains(ImageBrowserViewControllerQV::kFileEventsImagesHotKey));
}

// A sitting started without a hot folder asks once: one chooser, whose answer both sets the hot
// folder and starts the sitting on it.
TEST_F(HotFolderTest, StartingASittingWithoutAHotFolderOpensOneChooser)
{
    Defaults::standard().setInteger(QStringLiteral("hotFolderIndex"), 0);
    ImageBrowserViewControllerQV browser;
    browser.setHotFolderIndex(0);
    browser.setCustomerOrderMode(false);
    browser.setUrlMainImages(QUrl::fromLocalFile(m_folder + QStringLiteral("/main")));
    browser.setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    browser.startSitting(nullptr);
    QFileDialog* panel = QavoTest::waitForFileDialog();
    ASSERT_NE(panel, nullptr);
    spinFor(200);
    int choosers = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        choosers += qobject_cast<QFileDialog*>(window) && window->isVisible();
    EXPECT_EQ(choosers, 1);

    const QString chosen = m_folder + QStringLiteral("/chosen");
    ASSERT_TRUE(QDir().mkpath(chosen));
    panel->setDirectory(chosen);
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(spinUntil([&] { return browser.fileEvents().contains(ImageBrowserViewControllerQV::kFileEventsImagesHotKey); }));
    EXPECT_EQ(QDir(Defaults::standard().urlForKey(QStringLiteral("QavoWorkflow_url_HotFolder")).toLocalFile()).canonicalPath(),
              QDir(chosen).canonicalPath());
    spinFor(200);
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QFileDialog*>(window) && window->isVisible()) << "a second chooser stayed open";
    browser.disableHotFolder();
}

// Clearing moves the photos at the top of the hot folder to the Trash; other files, photos in
// sub-folders, hidden files and photos still being written stay.
TEST_F(HotFolderTest, ClearingMovesTopLevelPhotosToTheTrashAndLeavesFilesBeingWritten)
{
    const QString hot = chosenHotFolder();
    const std::unique_ptr<QFile> open = fillHotFolder(hot);
    makePhoto(hot, QStringLiteral("b.JPG"));
    makePhoto(hot, QStringLiteral(".hidden.jpg"));
    // Appended to (opened and closed each time) while the folder is cleared.
    std::atomic<bool> stop = false;
    const QString growingPath = hot + QStringLiteral("/growing.jpg");
    makeFile(hot, QStringLiteral("growing.jpg"));
    std::thread writer([&] {
        while (!stop) {
            QFile growing(growingPath);
            if (growing.open(QIODevice::Append)) {
                growing.write(QByteArray(100, 'y'));
                growing.close();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    ImageBrowserViewControllerQV browser;
    browser.tobrinWantsToDeleteImages();
    stop = true;
    writer.join();
    open->close();

    EXPECT_EQ(trashedNames(), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.JPG")}));
    EXPECT_EQ(QDir(hot).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral(".hidden.jpg"), QStringLiteral("growing.jpg"), QStringLiteral("notes.txt"),
                           QStringLiteral("open.jpg")}));
    EXPECT_TRUE(QFileInfo::exists(hot + QStringLiteral("/sub/c.jpg")));
    // The Trash knows where each came from.
    EXPECT_TRUE(QFileInfo::exists(Paths::trash() + QStringLiteral("/info/a.jpg.trashinfo")));
}

// The question counts the photos of the sub-folders too; "Remove" moves them to the Trash, "Cancel"
// and "Import" keep them; an empty folder answers 1 without asking.
TEST_F(HotFolderTest, TheExistingPhotosQuestion)
{
    const QString hot = chosenHotFolder();
    ImageBrowserViewControllerQV browser;
    qint64 answerWhenEmpty = -1;
    browser.checkForExistingImagesInHotFolder([&](qint64 response) { answerWhenEmpty = response; });
    EXPECT_EQ(answerWhenEmpty, 1);

    const std::unique_ptr<QFile> open = fillHotFolder(hot);
    const QString question = QStringLiteral("There are 3 existing images in the hot folder!");

    // The answer to the question, given with the button of that title.
    auto ask = [&](const char* button) {
        qint64 answer = -1;
        browser.checkForExistingImagesInHotFolder([&](qint64 response) { answer = response; });
        EXPECT_TRUE(answerAlert(question, QString::fromLatin1(button))) << button;
        EXPECT_TRUE(spinUntil([&] { return answer != -1; })) << button;
        return answer;
    };
    EXPECT_EQ(ask("Cancel"), 0);
    EXPECT_EQ(ask("Import"), 1);
    EXPECT_TRUE(trashedNames().isEmpty());
    EXPECT_EQ(ask("Remove"), ImageBrowserViewControllerQV::kExistingImagesRemove);
    EXPECT_EQ(trashedNames(), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.jpg")}));
    EXPECT_FALSE(QFileInfo::exists(hot + QStringLiteral("/sub/c.jpg")));
    EXPECT_TRUE(QFileInfo::exists(hot + QStringLiteral("/open.jpg")));
    EXPECT_TRUE(QFileInfo::exists(hot + QStringLiteral("/notes.txt")));
}

// A hostile hot folder (deep nesting, a link back to itself, too many entries) is listed within bounds.
TEST_F(HotFolderTest, TheListingIsBoundedInDepthAndCount)
{
    const QString hot = m_folder + QStringLiteral("/hot");
    QString deep = hot;
    for (int level = 1; level <= 5; ++level) {
        deep += QStringLiteral("/level%1").arg(level);
        ASSERT_TRUE(QDir().mkpath(deep));
        makeFile(deep, QStringLiteral("photo%1.jpg").arg(level));
    }
    makeFile(hot, QStringLiteral("top.jpg"));
    ASSERT_TRUE(QFile::link(hot, hot + QStringLiteral("/level1/loop")));

    auto names = [](const QList<QUrl>& photos) {
        QStringList found;
        for (const QUrl& photo : photos)
            found.append(photo.fileName());
        found.sort();
        return found;
    };
    const QUrl folder = QUrl::fromLocalFile(hot);
    EXPECT_EQ(names(ImageBrowserViewControllerQV::hotFolderPhotos(folder, false)), QStringList{QStringLiteral("top.jpg")});
    EXPECT_EQ(names(ImageBrowserViewControllerQV::hotFolderPhotos(folder, true)),
              (QStringList{QStringLiteral("photo1.jpg"), QStringLiteral("photo2.jpg"), QStringLiteral("photo3.jpg"),
                           QStringLiteral("photo4.jpg"), QStringLiteral("photo5.jpg"), QStringLiteral("top.jpg")}));
    // Three folders deep at most: level4 is not looked into.
    EXPECT_EQ(names(ImageBrowserViewControllerQV::hotFolderPhotos(folder, true, 3)),
              (QStringList{QStringLiteral("photo1.jpg"), QStringLiteral("photo2.jpg"), QStringLiteral("photo3.jpg"),
                           QStringLiteral("top.jpg")}));

    const QString crowded = m_folder + QStringLiteral("/crowded");
    QDir().mkpath(crowded);
    for (int i = 0; i < 20; ++i)
        makeFile(crowded, QStringLiteral("p%1.jpg").arg(i));
    EXPECT_EQ(ImageBrowserViewControllerQV::hotFolderPhotos(QUrl::fromLocalFile(crowded), true, 16, 8).size(), 8);
    EXPECT_TRUE(ImageBrowserViewControllerQV::hotFolderPhotos(QUrl::fromLocalFile(m_folder + QStringLiteral("/missing")), true).isEmpty());
}
