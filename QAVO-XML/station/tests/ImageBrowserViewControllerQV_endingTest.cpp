// Ending a session: the session ender and its notes panel, returning to the main screen, and the
// search for a customer's photos outside today's folder, which must not hold the main queue.
#include "ImageBrowserViewControllerQV.h"

#include "Defaults.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "QAVO_RegisteredDefaults.h"
#include "SpinUntil.h"
#include "StationPhotos.h"
#include "VisibleDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace StationTest;
using QavoTest::answerAlert;
using QavoTest::visibleAlert;

namespace {

// Removed before and after each test, since SetUp, the tests and the browser write to the shared
// Defaults. A further key that a test changes has to be added here.
const QStringList kEndingKeysTouched = {QStringLiteral("QAVO_currentCustomerName"), QStringLiteral("prefQavoPreviewerMode"),
                                  QStringLiteral("hotFolderIndex"), QStringLiteral("QavoWorkflow_url_HotFolder")};

// Deletion is only queued inside the loop and carried out during the spin, so after this call
// visibleAlert cannot find an alert from an earlier step.
void closeAlerts()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* alert = qobject_cast<QMessageBox*>(window))
            alert->deleteLater();
    spinFor(10);
}

// Keeps the order in which alertButtons lists the buttons, so the comparisons below check their
// order as well as their wording.
QStringList buttonTitles(const QMessageBox* alert)
{
    QStringList titles;
    for (QAbstractButton* button : MRVKLN_NSObjectOpenSave::alertButtons(alert))
        titles.append(button->text());
    return titles;
}

// Gives each test a browser with its own image folder and hot folder. Tests that need the ender's
// panel call customerWithPhoto first, because without photos a session ends with no panel.
class EndingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kEndingKeysTouched);
        m_folder = freshFolderForCurrentTest();
        // A next sitting may start: its hot folder is the test's own.
        QDir().mkpath(m_folder + QStringLiteral("/hot"));
        // Index and folder are stored before the browser is built, so that it cannot pick up a hot
        // folder from outside the test.
        Defaults::standard().setInteger(QStringLiteral("hotFolderIndex"), 0);
        Defaults::standard().setURL(QStringLiteral("QavoWorkflow_url_HotFolder"), QUrl::fromLocalFile(m_folder + QStringLiteral("/hot")));
        browser = std::make_unique<ImageBrowserViewControllerQV>();
        browser->setHotFolderIndex(0);
    }

    void TearDown() override
    {
        // The browser goes before the alerts and the keys, as it could otherwise still raise the
        // one or write the other.
        browser.reset();
        closeAlerts();
        removeDefaults(kEndingKeysTouched);
    }

    // A customer with one photo in the shown folder.
    void customerWithPhoto()
    {
        // Folder and photo are in place before the name is set, so the customer has a photo from
        // the start.
        browser->setUrlFolderImages(QUrl::fromLocalFile(m_folder));
        browser->itemStore()->insertItems({itemFor(makePhoto(m_folder, QStringLiteral("C2041_0001.jpg")))});
        browser->setCustomerName(QStringLiteral("C2041"));
        // An ASSERT inside a helper leaves only the helper: on a failure here the calling test
        // goes on.
        ASSERT_EQ(browser->customerName(), QStringLiteral("C2041"));
    }

    // Waits for a panel that exists and is visible. When the time runs out, the result is what the
    // last lookup found: null, or a panel that is there but hidden.
    QDialog* enderPanel()
    {
        QDialog* panel = nullptr;
        spinUntil([&] { return (panel = browser->findChild<QDialog*>(QStringLiteral("QAVO_PreviewerCompleted"))) && panel->isVisible(); });
        return panel;
    }

    QString m_folder;
    std::unique_ptr<ImageBrowserViewControllerQV> browser;
};

} // namespace

// Without photos the session ends at once with no notes.
TEST_F(EndingTest, TheEnderWithoutPhotosEndsAtOnce)
{
    std::optional<std::pair<bool, QString>> result;
    browser->qavoPreviewerSessionEnder([&](bool ended, const QString& notes) { result = {ended, notes}; });
    // Checked without spinning, so the callback must have run before the ender returned. The
    // optional tells a callback that never came from one that reported false.
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->first);
    EXPECT_TRUE(result->second.isEmpty());
}

// Cancel keeps the session; Clear empties the notes; Process writes the record with the typed notes
// and ends it, and the next ender gets a fresh panel.
TEST_F(EndingTest, TheEnderPanelCancelsClearsAndProcesses)
{
    customerWithPhoto();
    std::optional<std::pair<bool, QString>> result;
    const auto ender = [&] {
        // Forgets the previous answer; otherwise the next wait for a result would be met at once
        // by the old one.
        result.reset();
        browser->qavoPreviewerSessionEnder([&](bool ended, const QString& notes) { result = {ended, notes}; });
    };

    ender();
    QDialog* panel = enderPanel();
    ASSERT_TRUE(panel);
    panel->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->first);
    EXPECT_EQ(browser->customerName(), QStringLiteral("C2041"));
    // A cancel must not write the customer's record.
    EXPECT_FALSE(QFileInfo::exists(m_folder + QStringLiteral("/C2041_preview.plist")));

    ender();
    ASSERT_EQ(enderPanel(), panel);   // kept after a cancel
    auto* notes = panel->findChild<QLineEdit*>(QStringLiteral("notes"));
    notes->setText(QStringLiteral("old"));
    panel->findChild<QPushButton*>(QStringLiteral("clearNotes"))->click();
    EXPECT_TRUE(notes->text().isEmpty());
    notes->setText(QStringLiteral("two prints, blue border"));
    panel->findChild<QPushButton*>(QStringLiteral("process"))->click();
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->first);
    EXPECT_EQ(result->second, QStringLiteral("two prints, blue border"));
    EXPECT_TRUE(QFileInfo::exists(m_folder + QStringLiteral("/C2041_preview.plist")));

    // A QPointer turns null when its dialog is deleted, so the end of the old panel can be seen
    // without touching freed memory.
    QPointer<QDialog> processed(panel);
    ender();
    QDialog* fresh = enderPanel();
    ASSERT_TRUE(fresh);
    // Lets a queued deletion of the processed panel take place before it is checked.
    spinFor(20);
    EXPECT_TRUE(processed.isNull());
    // Answers the last ender while result still exists, as its callback writes to that local by
    // reference.
    fresh->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
}

// The End Session button skips the panel once: the record is written with the current notes.
TEST_F(EndingTest, EndSessionFromThePanelSkipsTheDialog)
{
    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    // Makes sure the ender is due at all; if it were not, the missing panel below would prove
    // nothing.
    ASSERT_TRUE(browser->shouldRunSessionEnder());
    customerWithPhoto();
    browser->endSessionFromCustomerInfoView();
    // Checked without spinning: the record has to be written by the time the call returns.
    EXPECT_TRUE(QFileInfo::exists(m_folder + QStringLiteral("/C2041_preview.plist")));
    // The skip holds for one ending only, so the flag must be down again for the next.
    EXPECT_FALSE(browser->suppressSessionEnderPrompt());
    EXPECT_EQ(browser->findChild<QDialog*>(QStringLiteral("QAVO_PreviewerCompleted")), nullptr);
    closeAlerts();
}

// Returning to main: the window closes unless a recording runs or the ender's panel is cancelled.
TEST_F(EndingTest, ReturnToMainClosesUnlessRecordingOrCancelled)
{
    // Shown first, because the test reads from the window's visibility whether the browser has
    // closed.
    browser->show();
    browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    browser->setQavoVideoIsRecording(true);
    browser->returnToMain();
    EXPECT_TRUE(spinUntil([] {
        return visibleAlert(QStringLiteral("QAVO-Video is still recording a video! You must finish recording before continuing.")) != nullptr;
    }));
    // Gives a close that is still queued time to take effect. The window is visible already, so
    // waiting for that state would pass at once.
    spinFor(20);
    EXPECT_TRUE(browser->isVisible());
    closeAlerts();
    browser->setQavoVideoIsRecording(false);

    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    customerWithPhoto();
    browser->returnToMain();
    QDialog* panel = enderPanel();
    ASSERT_TRUE(panel);
    // Cancelling must leave the window open, and the same panel is used again for the second
    // return, where Process lets it close.
    panel->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    spinFor(20);
    EXPECT_TRUE(browser->isVisible());

    browser->returnToMain();
    ASSERT_EQ(enderPanel(), panel);
    panel->findChild<QPushButton*>(QStringLiteral("process"))->click();
    EXPECT_TRUE(spinUntil([&] { return !browser->isVisible(); }));
}

// The walk finds the customer's photos whatever their case, below any depth, and nothing else.
TEST_F(EndingTest, ThePhotoWalkFindsOnlyTheCustomersPhotos)
{
    QDir().mkpath(m_folder + QStringLiteral("/2026-12-01/sitting"));
    makePhoto(m_folder + QStringLiteral("/2026-12-01/sitting"), QStringLiteral("c2041_0001.jpg"));
    makePhoto(m_folder + QStringLiteral("/2026-12-01"), QStringLiteral("C2041_0002.JPG"));
    makePhoto(m_folder, QStringLiteral("C20410_0001.jpg"));   // another customer
    makePhoto(m_folder, QStringLiteral("C2041_X_0001.jpg"));  // customer "C2041_X"
    makePhoto(m_folder, QStringLiteral(".C2041_0003.jpg"));   // hidden
    // The right name with the wrong type: only photos may be found.
    makeFile(m_folder, QStringLiteral("C2041_notes.txt"));
    QDir().mkpath(m_folder + QStringLiteral("/.hidden"));
    makePhoto(m_folder + QStringLiteral("/.hidden"), QStringLiteral("C2041_0004.jpg"));
    const auto found = ImageBrowserViewControllerQV::photosOfCustomerBelow(QUrl::fromLocalFile(m_folder), QStringLiteral("C2041"), false);
    QStringList names;
    for (const QUrl& url : found)
        names.append(url.fileName());
    // The walk's order is not relied on. This sort puts capitals before small letters, so the name
    // with C comes first although its number is higher.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("C2041_0002.JPG"), QStringLiteral("c2041_0001.jpg")}));
    // The walk stops after its bound of entries.
    EXPECT_TRUE(ImageBrowserViewControllerQV::photosOfCustomerBelow(QUrl::fromLocalFile(m_folder), QStringLiteral("C2041"), false, 2).size()
                <= 1);
    EXPECT_TRUE(ImageBrowserViewControllerQV::photosOfCustomerBelow(QUrl::fromLocalFile(m_folder + QStringLiteral("/none")),
                                                                     QStringLiteral("C2041"), false).isEmpty());
}

// A customer missing from today's folder: the search over a big tree runs off the main queue, then
// offers the photos it found with "View Images", which adds them; without photos there is no such button.
TEST_F(EndingTest, TheMissingCustomerSearchKeepsTheMainQueueAnswering)
{
    // Stays empty and lies beside the folder that holds the photos, which makes the customer
    // missing from today's images.
    const QString today = m_folder + QStringLiteral("/today");
    const QString others = m_folder + QStringLiteral("/main");
    QDir().mkpath(today);
    // 20 folders of 1000 empty files give the walk 20,000 entries of other customers, enough to
    // show up as a pause if it ran on the main queue.
    for (int day = 0; day < 20; ++day) {
        const QString folder = others + QStringLiteral("/day%1").arg(day);
        QDir().mkpath(folder);
        for (int i = 0; i < 1000; ++i) {
            QFile file(folder + QStringLiteral("/X%1_%2.jpg").arg(day).arg(i));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    makePhoto(others + QStringLiteral("/day7"), QStringLiteral("C2041_0001.jpg"));
    makePhoto(others + QStringLiteral("/day12"), QStringLiteral("C2041_0002.jpg"));

    browser->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    browser->setCustomerOrderMode(true);
    browser->setUrlFolderImages(QUrl::fromLocalFile(today));
    browser->setUrlMainImages(QUrl::fromLocalFile(others));
    browser->setCustomerName(QStringLiteral("C2041"));
    ASSERT_EQ(browser->customerName(), QStringLiteral("C2041"));
    // Clears alerts raised by the steps so far, so that those seen from here on belong to the
    // search.
    closeAlerts();

    const QString message = QStringLiteral("No Customer Images were found for 'C2041' in today's folder.");
    bool answeredFirst = false;
    browser->searchForMissingCustomer();
    // Queued right after the search was started. It is true only if the main queue reached this
    // block before the alert was up; a walk holding the queue would run first.
    MRVKLN_Dispatch::performAsyncOnMainQueue([&] { answeredFirst = visibleAlert(message) == nullptr; });
    // The main queue keeps answering while the walk runs.
    qint64 longest = 0;
    QElapsedTimer since;
    since.start();
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // restart() gives the time since the previous poll, so longest ends up as the widest gap
        // between two polls. A blocked main queue appears as one long gap.
        longest = std::max(longest, since.restart());
        return (alert = visibleAlert(message)) != nullptr;
    }));
    EXPECT_TRUE(answeredFirst);
    EXPECT_LT(longest, 2000);
    // The count covers both days: one photo in day7 and one in day12.
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Would you like to view 2 images found in other days folders?"));
    EXPECT_EQ(buttonTitles(alert), (QStringList{QStringLiteral("View Images"), QStringLiteral("Find Next Customer"), QStringLiteral("Return to Main")}));
    ASSERT_TRUE(answerAlert(message, QStringLiteral("View Images")));
    // The photos may be added some time after the button is pressed, so their number is awaited
    // before the names are read.
    ASSERT_TRUE(spinUntil([&] { return browser->imagesExtra().size() == 2; }));
    QStringList names = namesOf(browser->imagesExtra());
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("C2041_0001.jpg"), QStringLiteral("C2041_0002.jpg")}));

    // Nobody's photos anywhere: no "View Images".
    browser->setImageItemsExtra({});
    browser->setCustomerName(QStringLiteral("Z9"));
    closeAlerts();
    browser->searchForMissingCustomer();
    const QString none = QStringLiteral("No Customer Images were found for 'Z9' in today's folder.");
    ASSERT_TRUE(spinUntil([&] { return (alert = visibleAlert(none)) != nullptr; }));
    // Compared to the letter, so a change to the wording or punctuation of the message has to be
    // made here too.
    EXPECT_EQ(alert->informativeText(), QStringLiteral("No images were found in any others days folders. either."));
    EXPECT_EQ(buttonTitles(alert), (QStringList{QStringLiteral("Find Next Customer"), QStringLiteral("Return to Main")}));
}
