// Starting a sitting: photos left in the hot folder are cleared or imported, the copy block gets the
// hot folder off the main thread, the sitting-folder sheet makes a checked folder, a recording stops
// everything, and moving on to the next customer honours the upload reminder.
#include "ImageBrowserViewControllerQV.h"

#include "CapturedStderr.h"
#include "Defaults.h"
#include "IntakePhotos.h"
#include "NewCustomerPanel.h"
#include "Paths.h"
#include "QAVO_RegisteredDefaults.h"
#include "QAVO_Token.h"
#include "SpinUntil.h"
#include "StationPhotos.h"
#include "VisibleDialogs.h"
#include "Watchdog.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace StationTest;
using QavoTest::answerAlert;
using QavoTest::visibleAlert;

namespace {

const QStringList kSittingKeysTouched = {
    QStringLiteral("hotFolderIndex"), QStringLiteral("QavoWorkflow_url_HotFolder"), QStringLiteral("prefHotFolderCheckForExisting"),
    QStringLiteral("prefTamberloNannyMode"), QStringLiteral("prefHotFolderFileSettleSeconds"), QStringLiteral("QAVO_currentCustomerName"),
    QStringLiteral("prefFieldWidthQavoImagesIndex"), QStringLiteral("qavoOrderlyRelaunch"),
    QStringLiteral("qavoInterruptedSitting"), QStringLiteral("prefGoDirectlyToTodaysFolder"),
};

NewCustomerPanel* shownNewCustomerPanel()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* panel = qobject_cast<NewCustomerPanel*>(widget); panel && panel->isVisible())
            return panel;
    return nullptr;
}

QFileDialog* shownFileDialog()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

QStringList trashedNames()
{
    return QDir(Paths::trash() + QStringLiteral("/files")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

void closeSittingAlerts()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* alert = qobject_cast<QMessageBox*>(window))
            alert->deleteLater();
    spinFor(10);
}

class SittingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kSittingKeysTouched);
        QDir(Paths::trash()).removeRecursively();
        const QString root = freshFolderForCurrentTest();
        hot = root + QStringLiteral("/hot");
        main = root + QStringLiteral("/main");
        QDir().mkpath(hot);
        QDir().mkpath(main);
        Defaults::standard().setInteger(QStringLiteral("hotFolderIndex"), 0);
        Defaults::standard().setURL(QStringLiteral("QavoWorkflow_url_HotFolder"), QUrl::fromLocalFile(hot));
        browser = std::make_unique<ImageBrowserViewControllerQV>();
        browser->setHotFolderIndex(0);
        browser->setCustomerOrderMode(false);
        browser->setUrlMainImages(QUrl::fromLocalFile(main));
    }

    // A sitting runs: the sitting folder is today's inside the main images folder.
    void enterSitting()
    {
        browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
        sitting = browser->urlSittingFolderBound().toLocalFile();
        ASSERT_FALSE(sitting.isEmpty());
        ASSERT_TRUE(sitting.startsWith(main + u'/'));
    }

    void TearDown() override
    {
        browser.reset();
        closeSittingAlerts();
        removeDefaults(kSittingKeysTouched);
    }

    // Names are generated from a fixed text: every sitting's customer is C2041.
    void generateNames()
    {
        browser->setProperty("regenerateBasenamePerImage", false);
        browser->setModeBaseName(2);
        browser->setTokenDataBaseName(QAVO_Token::archivedPattern({QStringLiteral("C2041")}));
    }

    QString hot, main, sitting;
    std::unique_ptr<ImageBrowserViewControllerQV> browser;
};

} // namespace

// Photos left in the hot folder never go without the question: nothing moves until "Remove", and
// then each photo is named in the log as it goes to the Trash. Without prefHotFolderCheckForExisting
// the question is about the photos a clearing would take (the top of the hot folder).
TEST_F(SittingTest, LeftoverPhotosGoToTheTrashOnlyAfterTheQuestionsRemove)
{
    enterSitting();
    makePhoto(hot, QStringLiteral("IMG_1.jpg"));
    makePhoto(hot, QStringLiteral("IMG_2.jpg"));
    ASSERT_TRUE(QDir().mkpath(hot + QStringLiteral("/sub")));
    makePhoto(hot + QStringLiteral("/sub"), QStringLiteral("IMG_3.jpg"));
    CapturedStderr captured;
    browser->startSitting(nullptr);
    const QString question = QStringLiteral("There are 2 existing images in the hot folder!");
    ASSERT_TRUE(spinUntil([&] { return visibleAlert(question) != nullptr; }));
    spinFor(300);
    EXPECT_TRUE(trashedNames().isEmpty()) << "nothing moves before the answer";
    EXPECT_EQ(IntakeTest::visibleFiles(hot), (QStringList{QStringLiteral("IMG_1.jpg"), QStringLiteral("IMG_2.jpg")}));
    ASSERT_TRUE(answerAlert(question, QStringLiteral("Remove")));
    EXPECT_TRUE(spinUntil([] { return trashedNames().size() == 2; }));
    EXPECT_EQ(trashedNames(), (QStringList{QStringLiteral("IMG_1.jpg"), QStringLiteral("IMG_2.jpg")}));
    EXPECT_TRUE(IntakeTest::visibleFiles(hot).isEmpty());
    EXPECT_TRUE(IntakeTest::visibleFiles(sitting).isEmpty());
    const QString log = captured.text();
    EXPECT_EQ(log.count(QStringLiteral("Moved hot folder item to the Trash: ")), 2) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("IMG_1.jpg")) && log.contains(QStringLiteral("IMG_2.jpg")));
    // The intake watches the hot folder for the new sitting.
    EXPECT_TRUE(browser->fileEvents().contains(ImageBrowserViewControllerQV::kFileEventsImagesHotKey));
}

// The first sitting of a station the watchdog started again takes the photos in: they belong to the
// sitting that the crash interrupted. Later sittings ask again.
TEST_F(SittingTest, ARelaunchedStationTakesTheHotFoldersPhotosIn)
{
    generateNames();
    enterSitting();
    makePhoto(hot, QStringLiteral("IMG_1.jpg"));
    Watchdog::setRelaunchedAutomaticallyForTesting(true);
    browser->startSitting(nullptr);
    ASSERT_TRUE(spinUntil([&] { return IntakeTest::visibleFiles(sitting).size() == 1; }))
        << "hot: " << IntakeTest::visibleFiles(hot).join(u' ').toStdString();
    EXPECT_TRUE(trashedNames().isEmpty());
    EXPECT_EQ(visibleAlert(QStringLiteral("There are 1 existing images in the hot folder!")), nullptr);

    // The watch ends and what it asked for has run: a new photo is then left for the next sitting.
    browser->disableHotFolder();
    spinFor(1500);
    browser->intakeQueue().sync([] {});
    makePhoto(hot, QStringLiteral("IMG_2.jpg"));
    browser->startSitting(nullptr);
    EXPECT_TRUE(spinUntil([&] { return visibleAlert(QStringLiteral("There are 1 existing images in the hot folder!")) != nullptr; }));
    Watchdog::setRelaunchedAutomaticallyForTesting(false);
}

// The daily relaunch is orderly and interrupts no sitting: the photos found then are asked about.
TEST_F(SittingTest, AfterAnOrderlyRelaunchTheHotFoldersPhotosAreAskedAbout)
{
    enterSitting();
    makePhoto(hot, QStringLiteral("IMG_1.jpg"));
    Defaults::standard().setBool(Watchdog::kOrderlyRelaunchKey, true);
    Watchdog::setRelaunchedAutomaticallyForTesting(true);
    const auto restore = qScopeGuard([] { Watchdog::setRelaunchedAutomaticallyForTesting(false); });
    browser->startSitting(nullptr);
    EXPECT_TRUE(spinUntil([&] { return visibleAlert(QStringLiteral("There are 1 existing images in the hot folder!")) != nullptr; }));
    EXPECT_TRUE(IntakeTest::visibleFiles(sitting).isEmpty());
    EXPECT_EQ(IntakeTest::visibleFiles(hot), QStringList{QStringLiteral("IMG_1.jpg")});
    // Taken by this process: a crash from here on is resumed again.
    EXPECT_FALSE(Defaults::standard().objectForKey(Watchdog::kOrderlyRelaunchKey).isValid());
}

// With the question and "Import", the leftovers become photos of the new sitting's customer.
TEST_F(SittingTest, ImportedLeftoversBecomeTheNewCustomersPhotos)
{
    Defaults::standard().setBool(QStringLiteral("prefHotFolderCheckForExisting"), true);
    Defaults::standard().setObject(QStringLiteral("prefFieldWidthQavoImagesIndex"), 3);
    generateNames();
    enterSitting();
    makePhoto(hot, QStringLiteral("IMG_1.jpg"));
    browser->startSitting(nullptr);
    ASSERT_TRUE(answerAlert(QStringLiteral("There are 1 existing images in the hot folder!"), QStringLiteral("Import")));
    ASSERT_TRUE(spinUntil([&] { return IntakeTest::visibleFiles(sitting) == QStringList{QStringLiteral("C2041_001.jpg")}; }))
        << "sitting: " << IntakeTest::visibleFiles(sitting).join(u' ').toStdString() << " hot: "
        << IntakeTest::visibleFiles(hot).join(u' ').toStdString() << " customer: " << browser->customerName().toStdString();
    EXPECT_EQ(browser->customerName(), QStringLiteral("C2041"));
    EXPECT_TRUE(trashedNames().isEmpty());
}

// "Cancel" in the question starts nothing: no watch, the photos stay.
TEST_F(SittingTest, CancelInTheQuestionStartsNoSitting)
{
    Defaults::standard().setBool(QStringLiteral("prefHotFolderCheckForExisting"), true);
    makePhoto(hot, QStringLiteral("IMG_1.jpg"));
    browser->startSitting(nullptr);
    ASSERT_TRUE(answerAlert(QStringLiteral("There are 1 existing images in the hot folder!"), QStringLiteral("Cancel")));
    spinFor(50);
    EXPECT_FALSE(browser->fileEvents().contains(ImageBrowserViewControllerQV::kFileEventsImagesHotKey));
    EXPECT_EQ(IntakeTest::visibleFiles(hot), QStringList{QStringLiteral("IMG_1.jpg")});
}

// The camera-card import gets the hot folder on a thread of its own, once.
TEST_F(SittingTest, TheCopyBlockGetsTheHotFolderOffTheMainThread)
{
    std::atomic<int> calls{0};
    std::atomic<bool> onMain{true};
    QUrl given;
    browser->startSittingBeginCopy(nullptr, [&](const QUrl& folder) {
        given = folder;
        onMain = QThread::currentThread() == qApp->thread();
        ++calls;
    });
    ASSERT_TRUE(spinUntil([&] { return calls.load() == 1; }));
    EXPECT_EQ(given, QUrl::fromLocalFile(hot));
    EXPECT_FALSE(onMain.load());
    spinFor(50);
    EXPECT_EQ(calls.load(), 1);
}

// A recording in a sitting: the message shows and neither the sitting nor the next customer starts.
TEST_F(SittingTest, ARecordingVideoStopsTheSitting)
{
    browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    browser->setQavoVideoIsRecording(true);
    bool copied = false;
    browser->startSittingBeginCopy(nullptr, [&](const QUrl&) { copied = true; });
    const QString message = QStringLiteral("QAVO-Video is still recording a video! You must finish recording before continuing.");
    EXPECT_TRUE(spinUntil([&] { return visibleAlert(message) != nullptr; }));
    closeSittingAlerts();
    spinFor(600);   // the same message within half a second shows once
    EXPECT_FALSE(copied);
    EXPECT_FALSE(browser->fileEvents().contains(ImageBrowserViewControllerQV::kFileEventsImagesHotKey));

    browser->setSuppressSessionEnderPrompt(true);
    browser->customerStart(nullptr);
    EXPECT_FALSE(browser->suppressSessionEnderPrompt());
    EXPECT_TRUE(spinUntil([&] { return visibleAlert(message) != nullptr; }));
}

// The sitting-folder sheet: a plain name makes a folder beside the sitting folder; a name that would
// step out of it, or anything but a plain name, makes nothing and the normal folder is used.
TEST_F(SittingTest, TheSittingFolderSheetMakesOnlyCheckedNames)
{
    struct Case
    {
        const char* typed;
        bool made;
    };
    enterSitting();
    const QString day = QFileInfo(sitting).path();
    for (const Case c : {Case{"Wedding Smith", true}, Case{"../escape", false}, Case{"a/b", false}, Case{"", false}}) {
        SCOPED_TRACE(c.typed);
        browser->setResetTodaysFolderAtWorkingMidnight(false);
        browser->setProperty("promptForSittingFolderName", true);
        browser->setUrlSittingFolderOverride({});
        browser->startSittingBeginCopy(nullptr, {});
        QDialog* sheet = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (sheet = browser->findChild<QDialog*>(QStringLiteral("QAVO_PromptSittingFolder"))) && sheet->isVisible(); }));
        sheet->findChild<QLineEdit*>(QStringLiteral("sittingFolderName"))->setText(QString::fromUtf8(c.typed));
        sheet->done(1);
        closeSittingAlerts();
        ASSERT_TRUE(spinUntil([&] { return browser->fileEvents().contains(ImageBrowserViewControllerQV::kFileEventsImagesHotKey); }));
        if (c.made) {
            EXPECT_EQ(browser->urlSittingFolderOverride(), QUrl::fromLocalFile(day + QStringLiteral("/Wedding Smith")));
            EXPECT_TRUE(QFileInfo(day + QStringLiteral("/Wedding Smith")).isDir());
        } else {
            EXPECT_TRUE(browser->urlSittingFolderOverride().isEmpty());
        }
        browser->fileEvents().clear();
    }
    QStringList expected{QStringLiteral("Wedding Smith"), QFileInfo(sitting).fileName()};
    expected.sort();
    EXPECT_EQ(QDir(day).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), expected);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(day).path() + QStringLiteral("/escape")));
}

// "Return to Main" in the sitting-folder sheet closes the window and starts no intake.
TEST_F(SittingTest, StopInTheSittingFolderSheetReturnsToMain)
{
    browser->show();
    browser->setResetTodaysFolderAtWorkingMidnight(false);
    browser->setProperty("promptForSittingFolderName", true);
    browser->startSittingBeginCopy(nullptr, {});
    QDialog* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (sheet = browser->findChild<QDialog*>(QStringLiteral("QAVO_PromptSittingFolder"))) && sheet->isVisible(); }));
    sheet->done(int(ImageBrowserViewControllerQV::kSittingFolderStop));
    EXPECT_TRUE(spinUntil([&] { return !browser->isVisible(); }));
    EXPECT_FALSE(browser->fileEvents().contains(ImageBrowserViewControllerQV::kFileEventsImagesHotKey));
}

// The upload reminder: "Go Back" keeps the customer; "YES" moves on. Without the setting or outside
// preview-images mode no question is asked.
TEST_F(SittingTest, TheUploadReminderKeepsTheCustomerOnGoBack)
{
    browser->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    browser->setCustomerOrderMode(true);
    browser->setCustomerName(QStringLiteral("C2041"));
    ASSERT_EQ(browser->customerName(), QStringLiteral("C2041"));

    qint64 code = -1;
    browser->showTamberloWarning([&](QMessageBox*, qint64 answer) { code = answer; });
    EXPECT_EQ(code, 0);   // the setting is off

    Defaults::standard().setBool(QStringLiteral("prefTamberloNannyMode"), true);
    const QString question = QStringLiteral("Did you upload the images for 'C2041'?");
    browser->customerStart(nullptr);
    ASSERT_TRUE(answerAlert(question, QStringLiteral("Go Back")));
    spinFor(50);
    EXPECT_EQ(browser->customerName(), QStringLiteral("C2041"));

    browser->customerStart(nullptr);
    ASSERT_TRUE(answerAlert(question, QStringLiteral("YES")));
    EXPECT_TRUE(spinUntil([&] { return browser->customerName().isEmpty(); }));
    EXPECT_EQ(browser->customerNameMostRecent(), QStringLiteral("C2041"));
}

// In queue mode with customers waiting the next sitting starts at once: no reminder, no ender.
TEST_F(SittingTest, WaitingCustomersStartTheNextSittingAtOnce)
{
    Defaults::standard().setBool(QStringLiteral("prefTamberloNannyMode"), true);
    browser->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    browser->setCustomerOrderMode(true);
    browser->setCustomerName(QStringLiteral("C2041"));
    browser->setProperty("customerQueueMode", true);
    browser->setCustomerNameQueue({QStringLiteral("C2042")});
    makePhoto(hot, QStringLiteral("IMG_1.jpg"));
    browser->customerStart(nullptr);
    // The next sitting starts with the question about the photo left in the hot folder.
    EXPECT_TRUE(spinUntil([] { return visibleAlert(QStringLiteral("There are 1 existing images in the hot folder!")) != nullptr; }));
    EXPECT_TRUE(trashedNames().isEmpty());
    EXPECT_EQ(visibleAlert(QStringLiteral("Did you upload the images for 'C2041'?")), nullptr);
}

// "Import" with the customer asked for: the photo waiting in the hot folder is taken in as soon as
// the customer is named, not when another photo arrives.
TEST_F(SittingTest, ImportTakesTheWaitingPhotoOnceTheCustomerIsNamed)
{
    Defaults::standard().setBool(QStringLiteral("prefHotFolderCheckForExisting"), true);
    Defaults::standard().setObject(QStringLiteral("prefFieldWidthQavoImagesIndex"), 3);
    browser->setCustomerOrderMode(true);
    browser->resize(600, 400);
    browser->show();
    enterSitting();
    makePhoto(hot, QStringLiteral("IMG_1.jpg"));
    browser->startSitting(nullptr);
    ASSERT_TRUE(answerAlert(QStringLiteral("There are 1 existing images in the hot folder!"), QStringLiteral("Import")));
    NewCustomerPanel* panel = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (panel = shownNewCustomerPanel()) != nullptr; }));
    spinFor(1500);   // longer than the watch's latency: nothing else will happen in the hot folder
    panel->nameField()->setText(QStringLiteral("C2041"));
    panel->buttonWithTag(NewCustomerPanel::kTagGo)->click();
    EXPECT_TRUE(spinUntil([&] { return IntakeTest::visibleFiles(sitting) == QStringList{QStringLiteral("C2041_001.jpg")}; }))
        << "sitting: " << IntakeTest::visibleFiles(sitting).join(u' ').toStdString() << " hot: "
        << IntakeTest::visibleFiles(hot).join(u' ').toStdString();
}

// Cancelling the Preview Images chooser opened during a sitting changes nothing: the window stays,
// the sitting and its customer go on.
TEST_F(SittingTest, CancellingPreviewImagesDuringASittingChangesNothing)
{
    generateNames();
    browser->resize(600, 400);
    browser->show();
    enterSitting();
    browser->startSitting(nullptr);
    ASSERT_TRUE(spinUntil([&] { return browser->customerName() == QStringLiteral("C2041"); }));
    // As the Images menu's Preview Images does it.
    browser->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    browser->previewImages(nullptr);
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (chooser = shownFileDialog()) != nullptr; }));
    chooser->reject();
    ASSERT_TRUE(spinUntil([] { return shownFileDialog() == nullptr; }));
    spinFor(200);
    EXPECT_TRUE(browser->isVisible());
    EXPECT_EQ(browser->operationMode(), ImageBrowserViewController::kOperationModeSitting);
    EXPECT_EQ(browser->customerName(), QStringLiteral("C2041"));
    EXPECT_TRUE(browser->fileEvents().contains(ImageBrowserViewControllerQV::kFileEventsImagesHotKey));
}

// The watchdog's relaunch after a crash goes on with the sitting the crash interrupted: its customer
// and folder, and the photos that arrived meanwhile are that customer's.
TEST_F(SittingTest, ARelaunchResumesTheInterruptedSitting)
{
    generateNames();
    enterSitting();
    browser->startSitting(nullptr);
    ASSERT_TRUE(spinUntil([&] { return browser->customerName() == QStringLiteral("C2041"); }));
    const QVariantMap interrupted = Defaults::standard().objectForKey(ImageBrowserViewController::kInterruptedSittingKey).toMap();
    EXPECT_EQ(interrupted.value(QStringLiteral("customer")).toString(), QStringLiteral("C2041"));
    EXPECT_EQ(interrupted.value(QStringLiteral("folder")).toString(), sitting);

    // The crash: nothing is torn down (an orderly end forgets the sitting), and the new station
    // would generate another name now.
    browser.reset();
    Defaults::standard().setObject(ImageBrowserViewController::kInterruptedSittingKey, interrupted);
    browser = std::make_unique<ImageBrowserViewControllerQV>();
    browser->setHotFolderIndex(0);
    browser->setCustomerOrderMode(false);
    browser->setUrlMainImages(QUrl::fromLocalFile(main));
    browser->setProperty("regenerateBasenamePerImage", false);
    browser->setModeBaseName(2);
    browser->setTokenDataBaseName(QAVO_Token::archivedPattern({QStringLiteral("C9999")}));
    browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    makePhoto(hot, QStringLiteral("IMG_7.jpg"));
    Watchdog::setRelaunchedAutomaticallyForTesting(true);
    const auto restore = qScopeGuard([] { Watchdog::setRelaunchedAutomaticallyForTesting(false); });
    browser->startSitting(nullptr);
    ASSERT_TRUE(spinUntil([&] { return browser->customerName() == QStringLiteral("C2041"); })) << browser->customerName().toStdString();
    EXPECT_EQ(browser->urlFolderImages(), QUrl::fromLocalFile(sitting));
    EXPECT_TRUE(spinUntil([&] { return IntakeTest::visibleFiles(sitting).size() == 1
                                       && IntakeTest::visibleFiles(sitting).first().startsWith(QStringLiteral("C2041_")); }))
        << IntakeTest::visibleFiles(sitting).join(u' ').toStdString();
    // The intake ends by removing the photo from the hot folder, after its copy is in place.
    EXPECT_TRUE(spinUntil([&] { return IntakeTest::visibleFiles(hot).isEmpty(); })) << IntakeTest::visibleFiles(hot).join(u' ').toStdString();

    // A sitting started by hand later is a new one.
    browser->disableHotFolder();
    Watchdog::setRelaunchedAutomaticallyForTesting(false);
    browser->startSitting(nullptr);
    EXPECT_TRUE(spinUntil([&] { return browser->customerName() == QStringLiteral("C9999"); })) << browser->customerName().toStdString();
}

// A hot folder changed in the preferences while a sitting runs applies to that sitting at once.
TEST_F(SittingTest, AHotFolderChangedDuringASittingIsWatchedAtOnce)
{
    generateNames();
    enterSitting();
    browser->startSitting(nullptr);
    ASSERT_TRUE(spinUntil([&] { return browser->customerName() == QStringLiteral("C2041"); }));
    const QString other = QFileInfo(hot).path() + QStringLiteral("/hot2");
    ASSERT_TRUE(QDir().mkpath(other));
    // What the preferences' hot-folder chooser stores.
    Defaults::standard().setURL(QStringLiteral("QavoWorkflow_url_HotFolder"), QUrl::fromLocalFile(other));
    makePhoto(other, QStringLiteral("IMG_9.jpg"));
    EXPECT_TRUE(spinUntil([&] { return IntakeTest::visibleFiles(sitting).size() == 1; }))
        << "hot2: " << IntakeTest::visibleFiles(other).join(u' ').toStdString();
    EXPECT_TRUE(spinUntil([&] { return IntakeTest::visibleFiles(other).isEmpty(); }));
}
