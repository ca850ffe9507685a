// The delegate's windows, panels and menus, offscreen: the simple-start panel standing in when no
// other window is on screen, the Quit command turning into "Return to Main", the administrator gate,
// the preferences as a sheet or a window, and the grab-image request.
#include "WorkflowFakes.h"

#include "QAVO_SimpleStartPanel.h"
#include "QAVO_TemplateEditor.h"

#include "MRVKLN_NSProcessInfo.h"

#include "Defaults.h"
#include "DistributedNotificationCenter.h"

#include <QAction>
#include <QColorDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

// Drives the delegate's commands in process and checks which windows are on screen, what the menus
// say and which calls the workflow and browser fakes recorded. Much of the reaction comes through
// the event loop, such as the start panel returning or a window becoming active, so the tests spin
// until it has happened before they go on. Menu entries are found by their data or object name,
// because the Quit item's text changes with the window in front. The fixture clears the saved
// panel frame and photo effect, which would otherwise carry over from one test to the next.
QAction* quitItem(AppDelegate& delegate)
{
    for (QAction* menu : delegate.mainMenu()->actions()) {
        // A menu bar action may have no submenu, and the inner loop would then follow a null
        // pointer.
        if (!menu->menu())
            continue;
        for (QAction* item : menu->menu()->actions())
            if (item->data().toString() == QLatin1String("psuedoQuit:"))
                return item;
    }
    return nullptr;
}

// Looks a top-level menu up by its object name, which stays the same whatever its title says. The
// result is null when no menu has that name.
QAction* menuWithIdentifier(AppDelegate& delegate, const QString& identifier)
{
    for (QAction* menu : delegate.mainMenu()->actions())
        if (menu->objectName() == identifier)
            return menu;
    return nullptr;
}

// The title is worked out during validation, as when a menu is about to open, so the item is
// validated before its text is read.
QString quitTitle(AppDelegate& delegate)
{
    QAction* item = quitItem(delegate);
    delegate.validateMenuItem(item);
    return item->text();
}

class AppDelegateWindows : public WorkflowWindowTest
{
protected:
    // Both keys are removed before the base fixture runs, so whatever it sets up already finds
    // them unset.
    void SetUp() override
    {
        // The panel has never been placed by hand.
        Defaults::standard().removeObjectForKey(QAVO_WindowFrameAutosave::defaultsKey(QAVO_SimpleStartPanel::kFrameAutosaveName));
        Defaults::standard().removeObjectForKey(QStringLiteral("prefSelectedPhotoEffect"));
        WorkflowWindowTest::SetUp();
    }
    QWidget* workflowWindow() const { return delegate->windowControllerWorkflow(); }
    QWidget* panel() const { return delegate->panelSimpleStart(); }
};

TEST_F(AppDelegateWindows, OnlyThePanelOnScreenQuitsAndHidesTheCustomerMenus)
{
    delegate->showSimpleStart();
    ASSERT_TRUE(spinUntil([&] { return panel()->isVisible(); }));
    // The start panel doesn't count as an actual window, so with nothing else open the count is 0
    // and Quit really quits.
    EXPECT_EQ(delegate->actualWindowCount(), 0);
    EXPECT_FALSE(delegate->shouldCloseMainWindowRatherThanTerminate());
    EXPECT_EQ(quitTitle(*delegate), QStringLiteral("Quit %1").arg(MRVKLN_NSProcessInfo::processName()));
    EXPECT_FALSE(menuWithIdentifier(*delegate, QStringLiteral("customer"))->isVisible());
    EXPECT_FALSE(menuWithIdentifier(*delegate, QStringLiteral("images"))->isVisible());
    // SetUp removed this key, so "none" must have been written since.
    EXPECT_EQ(Defaults::standard().stringForKey(QStringLiteral("prefSelectedPhotoEffect")), QStringLiteral("none"));
}

// The processor role works in the background: the panel's buttons start the station's work.
TEST_F(AppDelegateWindows, TheProcessorRoleNeverShowsTheStartPanel)
{
    // The role is read when the panel is asked for, not once at startup: the same delegate shows
    // the panel as soon as the variable is gone.
    qputenv("QAVO_BUNDLE_IDENTIFIER", "com.vantorel.QAVO-Processor64");
    delegate->showSimpleStart();
    // The panel comes up through the event loop, so it gets 300 ms to appear before its absence
    // counts.
    spinFor(300);
    EXPECT_FALSE(panel()->isVisible());
    // The environment belongs to the whole process; left set, the variable would keep the panel
    // away in later tests too.
    qunsetenv("QAVO_BUNDLE_IDENTIFIER");
    // The station shows it again.
    delegate->showSimpleStart();
    EXPECT_TRUE(spinUntil([&] { return panel()->isVisible(); }));
}

TEST_F(AppDelegateWindows, ReturnToMainClosesTheWorkflowAndBringsBackTheCentredPanel)
{
    delegate->showSimpleStart();
    ASSERT_TRUE(spinUntil([&] { return panel()->isVisible(); }));
    // Opening the workflow window hides the panel at once, while the customer menus follow through
    // the event loop and are waited for below.
    delegate->previewImages(nullptr);
    EXPECT_TRUE(workflowWindow()->isVisible());
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_EQ(workflow->browser.operationModes, QList<int>{1});
    EXPECT_EQ(workflow->browser.previewsStarted, 1);
    EXPECT_EQ(quitTitle(*delegate), QStringLiteral("Return to Main"));
    ASSERT_TRUE(spinUntil([&] { return menuWithIdentifier(*delegate, QStringLiteral("customer"))->isVisible(); }));
    EXPECT_TRUE(menuWithIdentifier(*delegate, QStringLiteral("images"))->isVisible());

    // Somebody moved the panel meanwhile; without a saved frame it is centred again.
    panel()->move(0, 0);
    // The move may itself have saved a frame, so the key is removed after it and before the panel
    // returns. With a saved frame the panel would stay at the corner.
    Defaults::standard().removeObjectForKey(QAVO_WindowFrameAutosave::defaultsKey(QAVO_SimpleStartPanel::kFrameAutosaveName));
    delegate->psuedoQuit(quitItem(*delegate));
    EXPECT_FALSE(workflowWindow()->isVisible());
    ASSERT_TRUE(spinUntil([&] { return panel()->isVisible(); }));
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Halving odd and even sizes can put each coordinate one pixel off; one in x and one in y make
    // a Manhattan length of 2.
    EXPECT_LE((panel()->frameGeometry().center() - screenCentre).manhattanLength(), 2);
    EXPECT_FALSE(menuWithIdentifier(*delegate, QStringLiteral("customer"))->isVisible());
    EXPECT_EQ(quitTitle(*delegate), QStringLiteral("Quit %1").arg(MRVKLN_NSProcessInfo::processName()));
}

TEST_F(AppDelegateWindows, PanelWithASavedFrameStaysWhereItWasPut)
{
    delegate->showSimpleStart();
    ASSERT_TRUE(spinUntil([&] { return panel()->isVisible(); }));
    panel()->move(7, 9);
    // The frame is saved some time after the move, so closing in on the next step too early would
    // test a panel without a saved frame.
    ASSERT_TRUE(spinUntil([] { return QAVO_WindowFrameAutosave::hasSavedFrame(QAVO_SimpleStartPanel::kFrameAutosaveName); }));
    // The position is read back rather than assumed to be 7, 9, since the window system has the
    // last word on placement.
    const QPoint placed = panel()->pos();
    delegate->showWorkflowWindow(nullptr);
    EXPECT_FALSE(panel()->isVisible());
    // Closing the last actual window is enough to bring the panel back; no Quit command is needed.
    workflowWindow()->close();
    ASSERT_TRUE(spinUntil([&] { return panel()->isVisible(); }));
    EXPECT_EQ(panel()->pos(), placed);
}

TEST_F(AppDelegateWindows, PanelButtonsFollowTheStartupOption)
{
    auto* simpleStart = static_cast<QAVO_SimpleStartPanel*>(panel());
    // Option 1 hides the preview button and option 2 the sitting button; 0 and 8 leave both in
    // place.
    const struct
    {
        qint64 option;
        bool sittingHidden, previewHidden;
    } cases[] = {{0, false, false}, {1, false, true}, {2, true, false}, {8, false, false}};
    for (const auto& c : cases) {
        delegate->setQavoStartupOption(c.option);
        // The panel isn't shown in this test, so isVisible would be false for both buttons.
        // isHidden tells only whether the button itself was hidden.
        EXPECT_EQ(simpleStart->buttonStartSitting()->isHidden(), c.sittingHidden) << c.option;
        EXPECT_EQ(simpleStart->buttonPreviewImages()->isHidden(), c.previewHidden) << c.option;
    }
}

TEST_F(AppDelegateWindows, StartSittingGoesToTheBrowserOrToTheCameraCard)
{
    delegate->startSitting(nullptr);
    EXPECT_TRUE(workflowWindow()->isVisible());
    EXPECT_EQ(workflow->browser.operationModes, QList<int>{2});
    EXPECT_EQ(workflow->browser.sittingsStarted, 1);

    // Hidden again so that the last check can tell whether the camera card path opened the window.
    workflowWindow()->hide();
    workflow->browser.cameraCardMode = true;
    QObject* startedWith = nullptr;
    int cardStarts = 0;
    // In camera card mode the delegate calls this starter instead of the browser, and passes the
    // sender through.
    delegate->setCameraCardSittingStarter([&](QObject* sender) {
        startedWith = sender;
        ++cardStarts;
    });
    QObject sender;
    delegate->startSitting(&sender);
    EXPECT_EQ(cardStarts, 1);
    EXPECT_EQ(startedWith, &sender);
    // Still 1 from the first call: the browser wasn't asked a second time.
    EXPECT_EQ(workflow->browser.sittingsStarted, 1);
    EXPECT_FALSE(workflowWindow()->isVisible());
}

TEST_F(AppDelegateWindows, TemplateEditorOpensWithoutThePanelAndIsMadeAnewAfterClosing)
{
    delegate->showSimpleStart();
    ASSERT_TRUE(spinUntil([&] { return panel()->isVisible(); }));
    delegate->editTemplates(nullptr);
    QAVO_TemplateEditor* editor = delegate->windowControllerTemplateEditor();
    ASSERT_TRUE(editor && editor->window());
    EXPECT_TRUE(editor->window()->isVisible());
    EXPECT_EQ(editor->window()->windowTitle(), QStringLiteral("Template Editor"));
    EXPECT_FALSE(panel()->isVisible());
    // Unlike the start panel, the editor counts as an actual window, which is why the panel gives
    // way to it.
    EXPECT_EQ(delegate->actualWindowCount(), 1);

    delegate->closeTemplateEditor();
    ASSERT_TRUE(spinUntil([&] { return panel()->isVisible(); }));
    delegate->editTemplates(nullptr);
    // The controller is fetched again after closing, since the earlier pointer belongs to the
    // editor that was closed.
    QWidget* again = delegate->windowControllerTemplateEditor()->window();
    EXPECT_TRUE(again->isVisible());

    // The editor has no menu bar, yet the Quit key returns to the panel from it.
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == again; }));
    // The window has to be active before the key is sent, hence the wait above.
    QTest::keyClick(again, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(again->isVisible());
    EXPECT_TRUE(spinUntil([&] { return panel()->isVisible(); }));
}

// Quit and Preferences go on only after an administrator is authorised.
TEST_F(AppDelegateWindows, KioskGateAsksBeforeQuittingAndBeforeThePreferences)
{
    delegate->showWorkflowWindow(nullptr);
    // With the gate active and no authorisation given, the delegate names the workflow as the
    // controller to ask.
    workflow->gateActive = true;
    ASSERT_EQ(delegate->ondrivuGateController(), workflow);

    delegate->showPreferencesWindow(nullptr);
    // The request is only put on hold: it is counted, but the preferences stay closed until grant
    // carries it out.
    EXPECT_EQ(workflow->authorisationRequests, 1);
    EXPECT_FALSE(delegate->panelPreferences()->isVisible());
    workflow->grant();
    EXPECT_TRUE(delegate->panelPreferences()->isVisible());
    // Once authorised there is no gate left to ask, so the delegate returns null here.
    EXPECT_EQ(delegate->ondrivuGateController(), nullptr);
    delegate->closePreferencesWindow(nullptr);
    EXPECT_FALSE(delegate->panelPreferences()->isVisible());

    // Taking the authorisation back closes the gate again, so Quit raises the count from 1 to 2
    // and waits like the preferences did.
    workflow->authorised = false;
    delegate->psuedoQuit(nullptr);
    EXPECT_EQ(workflow->authorisationRequests, 2);
    EXPECT_TRUE(workflowWindow()->isVisible());
    workflow->grant();
    EXPECT_FALSE(workflowWindow()->isVisible());
}

TEST_F(AppDelegateWindows, PreferencesSheetOnTheFirstWindowClosesWithEscapeAndItsButtonIsMadeOnce)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    delegate->showWorkflowWindow(nullptr);
    delegate->editTemplates(nullptr);
    // The list is taken before the preferences open, so its first entry is the window the sheet
    // should attach to.
    const QList<QWidget*> onScreen = delegate->actualWindows();
    ASSERT_EQ(onScreen.size(), 2);

    // An open colour panel belongs to no window here; it must go away together with the
    // preferences.
    QColorDialog colourPanel;
    colourPanel.show();
    delegate->showPreferencesWindow(nullptr);
    QWidget* preferences = delegate->panelPreferences();
    ASSERT_TRUE(preferences->isVisible());
    ASSERT_TRUE(preferences->parentWidget());
    EXPECT_EQ(preferences->parentWidget()->window(), onScreen.first());
    // Window modality blocks only the window under the sheet, so the template editor stays usable.
    EXPECT_EQ(preferences->windowModality(), Qt::WindowModal);
    QPushButton* close = delegate->buttonClosePreferences();
    ASSERT_TRUE(close);
    EXPECT_TRUE(close->isVisible());
    EXPECT_EQ(close->text(), QStringLiteral("Close Preferences"));

    // The sheet's keys work while it is the key window.
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == preferences; }));
    QTest::keyClick(preferences, Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return !preferences->isVisible(); }));
    EXPECT_FALSE(colourPanel.isVisible());

    delegate->showPreferencesWindow(nullptr);
    EXPECT_TRUE(preferences->isVisible());
    // The same pointer and a single child by that name show that the second opening reuses the
    // button instead of adding another.
    EXPECT_EQ(delegate->buttonClosePreferences(), close);
    EXPECT_EQ(preferences->findChildren<QPushButton*>(QStringLiteral("buttonClosePreferences")).size(), 1);
    delegate->closePreferencesWindow(nullptr);
}

TEST_F(AppDelegateWindows, PreferencesBesideThePanelAreAWindowOfTheirOwnWithoutTheCloseButton)
{
    // First as a sheet, so that the button exists.
    delegate->showWorkflowWindow(nullptr);
    delegate->showPreferencesWindow(nullptr);
    // The button is made when the preferences first open as a sheet; without that there would be
    // nothing to find hidden later.
    ASSERT_TRUE(delegate->buttonClosePreferences());
    delegate->closePreferencesWindow(nullptr);
    workflowWindow()->close();
    ASSERT_TRUE(spinUntil([&] { return panel()->isVisible(); }));

    delegate->showPreferencesWindow(nullptr);
    QWidget* preferences = delegate->panelPreferences();
    EXPECT_TRUE(preferences->isVisible());
    // No parent means a window of its own, since the start panel doesn't take the preferences as a
    // sheet.
    EXPECT_EQ(preferences->parentWidget(), nullptr);
    EXPECT_TRUE(delegate->buttonClosePreferences()->isHidden());
    // A second request only brings it forward.
    delegate->showPreferencesWindow(nullptr);
    EXPECT_TRUE(preferences->isVisible());
    preferences->close();
}

// While the preferences have the focus, Quit is theirs: it reads "Return to Main" and closes only
// them, as a sheet on the workflow window and beside the start window alike.
TEST_F(AppDelegateWindows, QuitWhileThePreferencesHaveTheFocusClosesOnlyThem)
{
    delegate->showWorkflowWindow(nullptr);
    delegate->showPreferencesWindow(nullptr);
    QWidget* preferences = delegate->panelPreferences();
    ASSERT_TRUE(preferences->parentWidget());
    // The Quit item follows the active window, so its title means nothing until the preferences
    // have the focus.
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == preferences; }));
    EXPECT_TRUE(delegate->preferencesWindowIsActive());
    EXPECT_EQ(quitTitle(*delegate), QStringLiteral("Return to Main"));
    delegate->psuedoQuit(quitItem(*delegate));
    EXPECT_FALSE(preferences->isVisible());
    EXPECT_TRUE(workflowWindow()->isVisible());

    workflowWindow()->close();
    ASSERT_TRUE(spinUntil([&] { return panel()->isVisible(); }));
    delegate->showPreferencesWindow(nullptr);
    // It is the same widget as before, now detached from the workflow window, so the old pointer
    // can still be used.
    ASSERT_EQ(preferences->parentWidget(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == preferences; }));
    EXPECT_EQ(quitTitle(*delegate), QStringLiteral("Return to Main"));
    // Through the key the window offers, as the operator would press it.
    QTest::keyClick(preferences, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return !preferences->isVisible(); }));
    // Only the preferences closed: the program goes on running with the start panel in view.
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_FALSE(delegate->preferencesWindowIsActive());
}

// A view shown full screen that knows its own way back.
class FullScreenContent : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    // The delegate can't know this class, so the method has to be reachable by name through Qt's
    // meta-object system. The count shows how often it was called.
    Q_INVOKABLE void returnToMain() { ++returns; }
    int returns = 0;
};

TEST_F(AppDelegateWindows, QuitFromAFullScreenViewReturnsThroughTheViewOrLeavesFullScreen)
{
    QMainWindow slideShow;
    auto* content = new FullScreenContent;
    // The main window takes ownership of the content, so it is not deleted here.
    slideShow.setCentralWidget(content);
    slideShow.showFullScreen();
    ASSERT_TRUE(slideShow.isFullScreen());
    // For a main window the delegate returns the central widget, not the window, because that is
    // where the way back is looked for.
    EXPECT_EQ(delegate->contentViewInFullScreenMode(), content);
    EXPECT_EQ(delegate->mainWindow(), nullptr);
    // The customer menus show while a view is full screen, even without the workflow window.
    delegate->menuNeedsUpdate(delegate->mainMenu());
    EXPECT_TRUE(menuWithIdentifier(*delegate, QStringLiteral("customer"))->isVisible());
    EXPECT_EQ(quitTitle(*delegate), QStringLiteral("Return to Main"));

    delegate->psuedoQuit(nullptr);
    EXPECT_EQ(content->returns, 1);
    // The view was asked to return and this one only counts, so the window stays full screen: the
    // delegate doesn't also leave full screen by itself.
    EXPECT_TRUE(slideShow.isFullScreen());

    QWidget plain;
    // Shown before the slide show closes, so there is a full-screen view throughout. Without a
    // central widget the window itself is the content.
    plain.showFullScreen();
    slideShow.close();
    ASSERT_EQ(delegate->contentViewInFullScreenMode(), &plain);
    delegate->psuedoQuit(nullptr);
    // A view without a way back of its own merely leaves full screen and stays open.
    EXPECT_FALSE(plain.isFullScreen());
    EXPECT_TRUE(plain.isVisible());
}

TEST_F(AppDelegateWindows, GrabImageAsksTheCamerasUnlessTheSessionIsFull)
{
    DistributedNotificationCenter& center = DistributedNotificationCenter::defaultCenter();
    // The request travels over the session bus, so without one there is nothing to receive.
    if (!center.isActive())
        GTEST_SKIP() << "no session bus";
    QList<Notification> received;
    QObject owner;
    center.addObserver(QStringLiteral("QavoNikonAppNotification"), QString(), DispatchQueue::main(),
                       [&](const Notification& notification) { received.append(notification); }, &owner);

    // The refused request goes first. Had it been sent as well, two notifications would arrive
    // instead of one.
    workflow->browser.sessionFull = true;
    delegate->sendGrabImage(nullptr);
    workflow->browser.sessionFull = false;
    delegate->sendGrabImage(nullptr);
    ASSERT_TRUE(spinUntil([&] { return !received.isEmpty(); }));
    // The wait above ends with the first notification; another 300 ms gives a surplus one time to
    // show up.
    spinFor(300);
    ASSERT_EQ(received.size(), 1);
    // The whole map is compared, so an added or missing key fails the test as much as a wrong
    // value.
    EXPECT_EQ(received.first().userInfo,
              (QVariantMap{{QStringLiteral("action"), QStringLiteral("grabimage")}, {QStringLiteral("senderApp"), QStringLiteral("qavovantorel")}}));
    EXPECT_EQ(received.first().object.toString(), QString());
}

} // namespace

#include "AppDelegate_windowsTest.moc"
