// The preferences as the running station reaches them: the delegate's window is the preferences
// window of the preferences library, and in the kiosk layout "Preferences…" first asks for the
// day's service code through its panel.
#include "QAVO_ApplicationParts.h"

#include "AppDelegate.h"
#include "ImageBrowserViewController.h"
#include "QAVO_ServiceCode.h"
#include "QAVO_ServiceCodeLockPanel.h"
#include "QAVO_WorkflowPreferences.h"
#include "WorkflowViewControllerQV.h"

#include "SpinUntil.h"

#include "Defaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// Builds a fresh delegate and drives the preferences through it, once directly and once through
// the kiosk's service-code panel. SetUp installs the parts, makes the delegate its own event
// filter on the application and borrows the workflow controller from vcqv(). Both tests show the
// workflow window before they ask for the preferences. TearDown takes back what outlives the
// delegate: the filter, the layout default and the open windows.
class PreferencesWiring : public testing::Test
{
protected:
    void SetUp() override
    {
        QAVO_ApplicationParts::install();
        delegate = std::make_unique<AppDelegate>();
        delegate->instantiateWorkflowWindowController();
        qApp->installEventFilter(delegate.get());
        workflow = qobject_cast<WorkflowViewControllerQV*>(delegate->vcqv());
        ASSERT_TRUE(workflow);
    }
    void TearDown() override
    {
        // The filter comes off first, so closing the windows below no longer passes through the
        // delegate.
        qApp->removeEventFilter(delegate.get());
        // Defaults are stored outside the fixture: the value true from the kiosk test would
        // otherwise carry over into the next one.
        Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), false);
        for (QWidget* window : QApplication::topLevelWidgets())
            window->close();
        delegate.reset();
        spinFor(100);
    }
    QAVO_ServiceCodeLockPanel* presentedPanel() const
    {
        // Null means that no such panel is up, which the kiosk test uses both before and after
        // unlocking.
        for (QWidget* presented : workflow->presentedViewControllers())
            if (auto* panel = qobject_cast<QAVO_ServiceCodeLockPanel*>(presented))
                return panel;
        return nullptr;
    }
    std::unique_ptr<AppDelegate> delegate;
    WorkflowViewControllerQV* workflow = nullptr;
};

TEST_F(PreferencesWiring, PreferencesOpenTheSevenTabWindow)
{
    delegate->showWorkflowWindow(nullptr);
    delegate->showPreferencesWindow(nullptr);
    auto* preferences = qobject_cast<QAVO_WorkflowPreferences*>(delegate->panelPreferences());
    ASSERT_TRUE(preferences);
    EXPECT_TRUE(preferences->isVisible());
    EXPECT_EQ(preferences->tabIdentifiers(), QAVO_WorkflowPreferences::allowedIdentifiers());
    // The close button sits under the tab view, in the window's box.
    ASSERT_TRUE(delegate->buttonClosePreferences());
    EXPECT_EQ(delegate->buttonClosePreferences()->parentWidget(), preferences);
    // Qt geometries are relative to the parent and y grows downwards, so a top greater than the
    // tab view's bottom means below it.
    EXPECT_GT(delegate->buttonClosePreferences()->geometry().top(), preferences->tabView()->geometry().bottom());
    delegate->closePreferencesWindow(nullptr);
}

TEST_F(PreferencesWiring, KioskPreferencesAskForTheCodeThenOpen)
{
    // The installation's fixed part, as the README says.
    const QString secret = QAVO_ServiceCode::secretFilePath();
    QDir().mkpath(QFileInfo(secret).absolutePath());
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The code typed later is derived from the same digits without the line break, so unlocking
    // depends on the reader dropping it.
    file.write("2468\n");
    file.close();
    ASSERT_TRUE(QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner));

    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), false);
    Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), true);
    ImageBrowserViewController* browser = workflow->imageBrowserViewController();
    ASSERT_TRUE(browser);
    // The gate needs the defaults and the sitting mode together, so these are set before the
    // window is shown and the gate is waited for.
    browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    delegate->showWorkflowWindow(nullptr);
    ASSERT_TRUE(spinUntil([&] { return workflow->ondrivuAdminGateActive(); }));

    delegate->showPreferencesWindow(nullptr);
    // Looked up with no spin in between: the request must present the panel before it returns.
    QAVO_ServiceCodeLockPanel* panel = presentedPanel();
    ASSERT_TRUE(panel);
    EXPECT_FALSE(delegate->panelPreferences()->isVisible());
    QTest::keyClicks(panel->fieldEntry(), QAVO_ServiceCode::codeForDate(QDateTime::currentDateTime(), QStringLiteral("2468")));
    panel->buttonUnlock()->click();
    ASSERT_TRUE(spinUntil([&] { return delegate->panelPreferences()->isVisible(); }, 5000));
    EXPECT_TRUE(qobject_cast<QAVO_WorkflowPreferences*>(delegate->panelPreferences()));
    EXPECT_FALSE(presentedPanel());
}
