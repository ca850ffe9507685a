// The delegate's settings at will-finish-launching, in this process.
#include "AppDelegate.h"

#include "CapturedStderr.h"
#include "SpinUntil.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSBundle.h"

#include "Defaults.h"
#include "Paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>

namespace {

// The login item is a desktop entry in the user's autostart folder, named after the bundle
// identifier. Its presence is what the tests take as being registered.
QString autostartEntry()
{
    return Paths::userPreferences() + QStringLiteral("/autostart/") + Paths::bundleIdentifier() + QStringLiteral(".desktop");
}

// Runs the event loop while it waits, because the delegate reacts to changed defaults and shows
// its alerts through it. After at most 10 seconds the condition is evaluated once more, so a
// change in the last round still counts.
bool settingsWaitUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

} // namespace

TEST(AppDelegate, WillFinishLaunchingResetsAndStoresItsSettings)
{
    Defaults& defaults = Defaults::standard();
    // Stored as true, the opposite of the registered value, so that the reset is visible. These
    // values and the bundle's names must be in place before the delegate launches, because it
    // reads them at that point.
    defaults.setBool(AppDelegate::kDetectEmbedded2DCodesKey, true);
    defaults.setInteger(AppDelegate::kStartupOptionKey, 2);
    MRVKLN_NSBundle::setInfoDictionary({{QStringLiteral("CFBundleName"), QStringLiteral("QAVO-Vantorel")},
                                        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("3.1")}});

    AppDelegate delegate;
    delegate.applicationWillFinishLaunching();

    // The stored value is gone at every start, so the registered one (off) applies.
    EXPECT_FALSE(defaults.persistentDomainForName(defaults.domainName()).contains(AppDelegate::kDetectEmbedded2DCodesKey));
    EXPECT_FALSE(defaults.boolForKey(AppDelegate::kDetectEmbedded2DCodesKey));
    EXPECT_EQ(defaults.stringForKey(AppDelegate::kLongVersionDescriptionKey), MRVKLN_NSBundle::longDescription());
    EXPECT_TRUE(defaults.stringForKey(AppDelegate::kLongVersionDescriptionKey).startsWith(QLatin1String("QAVO-Vantorel - v3.1 ")));

    // The start-up option follows its user default, and the two simple-start buttons follow it.
    EXPECT_EQ(delegate.qavoStartupOption(), 2);
    // The two buttons exclude each other: option 2 hides the start button and shows the preview
    // button, and option 1 does the reverse.
    EXPECT_TRUE(delegate.hideButtonStartSitting());
    EXPECT_FALSE(delegate.hideButtonPreviewImages());
    // The spy is attached after launching, so it counts only what the change from 2 to 1 causes.
    // At least one signal is required, not an exact number.
    QSignalSpy changed(&delegate, &AppDelegate::qavoStartupOptionChanged);
    defaults.setInteger(AppDelegate::kStartupOptionKey, 1);
    ASSERT_TRUE(settingsWaitUntil([&] { return delegate.qavoStartupOption() == 1; }));
    EXPECT_GE(changed.count(), 1);
    EXPECT_FALSE(delegate.hideButtonStartSitting());
    EXPECT_TRUE(delegate.hideButtonPreviewImages());
    // The dictionary is shared by the whole process, so it is emptied again for the tests that
    // follow.
    MRVKLN_NSBundle::setInfoDictionary({});
}

TEST(AppDelegate, LaunchOptionOneRegistersTheLoginItemOnce)
{
    Defaults& defaults = Defaults::standard();
    // Starting from 0 shows that launching alone does not register anything. The later change to 1
    // must be noticed by the running delegate, with no second launch.
    defaults.setInteger(AppDelegate::kLaunchOptionKey, 0);
    AppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    EXPECT_FALSE(QFile::exists(autostartEntry()));

    defaults.setInteger(AppDelegate::kLaunchOptionKey, 1);
    ASSERT_TRUE(settingsWaitUntil([] { return QFile::exists(autostartEntry()); }));
    QFile entry(autostartEntry());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    entry.close();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    // The newlines on both sides make this match a complete line, with the program path in quotes
    // so that a path with spaces stays one argument.
    EXPECT_TRUE(text.contains(QByteArray("\nExec=\"" + Paths::executablePath().toUtf8() + "\"\n")));

    // Registered already: applying again leaves the entry as it is.
    ASSERT_TRUE(entry.open(QIODevice::Append));
    // The marker line reveals a rewrite: had the entry been written afresh, the appended line
    // would be gone.
    entry.write("X-Marker=kept\n");
    entry.close();
    delegate.applyLaunchAtLogin(true);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("X-Marker=kept"));
    entry.close();

    // Option 2 removes the entry, so the test also leaves no login item behind.
    defaults.setInteger(AppDelegate::kLaunchOptionKey, 2);
    ASSERT_TRUE(settingsWaitUntil([] { return !QFile::exists(autostartEntry()); }));
}

TEST(AppDelegate, FolderThatCannotBeMadeReachesTheErrorAlertOnceLaunching)
{
    AppDelegate delegate;
    // This call connects folder errors to the delegate's alert, so it has to come before the
    // failing makeAsFolder().
    delegate.applicationWillFinishLaunching();

    QTemporaryDir temp;
    // A plain file takes the place of the parent folder, so making Graphics/Sub below it must fail
    // whatever the user's permissions are.
    const QString blocked = temp.filePath(QStringLiteral("Graphics"));
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(MRVKLN_Extras_NSURL::makeAsFolder(QUrl::fromLocalFile(blocked + QStringLiteral("/Sub"))));

    QMessageBox* alert = nullptr;
    // The alert may appear only after makeAsFolder() has returned, so the windows are searched
    // again in each round until a visible message box turns up.
    EXPECT_TRUE(settingsWaitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                alert = box;
        return alert != nullptr;
    }));
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->text().contains(blocked)) << alert->text().toStdString();
    alert->done(0);
    // The presenter is static and would outlive the local delegate, so it is cleared before the
    // delegate goes out of scope.
    MRVKLN_Extras_NSURL::setErrorPresenter({});
}

// Import on a camera card's offer while no image browser is attached to the workflow window.
TEST(AppDelegate, CameraCardImportWithoutAnImageBrowserIsLogged)
{
    AppDelegate delegate;
    std::atomic<int> copies{0};
    // The order matters because both rounds use the same delegate: once the workflow window has
    // been made, the case without one could no longer be tested.
    for (bool withWorkflowWindow : {false, true}) {
        SCOPED_TRACE(withWorkflowWindow ? "workflow window without a browser" : "no workflow window");
        if (withWorkflowWindow)
            delegate.instantiateWorkflowWindowController();
        // A new capture for each round, so the message of the first round cannot satisfy the check
        // of the second.
        CapturedStderr captured;
        delegate.beginCameraCardSitting([&copies](const QUrl&) { ++copies; });
        spinFor(300);   // nothing may come later either
        EXPECT_TRUE(captured.text().contains(QStringLiteral("Not copying images; there is no image browser to start a sitting")));
    }
    EXPECT_EQ(copies.load(), 0);
}
