/*
 * Opens editors in popovers beside a host button and checks where they land, what closes them and
 * what the closing block sees. A configure block receives the editor before anything is on screen,
 * and the closing block runs once when the popover closes, after which the editor is destroyed.
 * The two concrete editors, `SettingsSaver` and `FileRenamer`, go through the same path and add
 * their own rules about names and cancelling. Editors that may vanish are therefore watched
 * through `QPointer`s, and results are copied out inside the closing block.
 */
#include "PopoverHostedViewController.h"
#include "FileRenamer.h"
#include "SettingsSaver.h"

#include "ControlSnapshot.h"
#include "UiSpin.h"
#include "TimeScale.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A host window with a button near its middle, as editors are opened from.
struct HostWindow
{
    QWidget window;
    // Owned by `window`, so it disappears together with it.
    QPushButton* host = nullptr;
    HostWindow()
    {
        window.resize(500, 300);
        window.move(100, 100);
        host = new QPushButton(QStringLiteral("Edit"), &window);
        // Leaves room on all four sides, so a small popover fits at whichever edge is asked for.
        host->setGeometry(200, 130, 80, 30);
        window.show();
        // A non-fatal check, because the fatal `ASSERT` macros return from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // In screen coordinates, since the popover is a window of its own and its geometry is measured
    // against the screen.
    QRect hostGlobalRect() const { return {host->mapToGlobal(QPoint(0, 0)), host->size()}; }
};

// Records what the closing block saw. The cancel mark is copied at that moment because the editor
// does not outlive the close for long.
struct Closed
{
    int count = 0;
    bool didCancel = false;
    PopoverHostedViewController::Block block()
    {
        // Captures `this`, so the record must stay alive and in place for as long as the popover
        // can still close.
        return [this](PopoverHostedViewController* c) {
            ++count;
            didCancel = c->didCancel();
        };
    }
};

// Opens a plain editor and returns it. The pointer is caught in the configure block, which runs
// before the opening call returns, and it stays null if no editor was made.
PopoverHostedViewController* showOn(QWidget* host, Closed& closed,
                                    const PopoverHostedViewController::Block& configure = {})
{
    PopoverHostedViewController* shown = nullptr;
    PopoverHostedViewController::showPopoverForClass(
        &PopoverHostedViewController::staticMetaObject, host,
        [&](PopoverHostedViewController* c) {
            shown = c;
            c->setMinimumSize(120, 60);
            // Runs after the default minimum size is set, so a test can replace that size with its
            // own.
            if (configure)
                configure(c);
        },
        closed.block());
    return shown;
}

} // namespace

TEST(PopoverHostedViewController, ConfiguresThenShowsBesideTheHostAtThePreferredEdge)
{
    HostWindow window;
    for (uint edge : {uint(PopoverHostedViewController::MaxXEdge), uint(PopoverHostedViewController::MinXEdge),
                      uint(PopoverHostedViewController::MinYEdge), uint(PopoverHostedViewController::MaxYEdge)}) {
        Closed closed;
        // Both variables start with values that would fail the checks below, so a configure block
        // that never ran is noticed.
        bool visibleWhileConfiguring = true;
        uint edgeBeforeConfigure = 99;
        auto* c = showOn(window.host, closed, [&](PopoverHostedViewController* c) {
            edgeBeforeConfigure = c->preferredEdge();
            // While configuring, the popover may be missing or merely hidden; either counts as not
            // visible.
            visibleWhileConfiguring = c->popover() && c->popover()->isVisible();
            c->setPreferredEdge(edge);
        });
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(edgeBeforeConfigure, uint(PopoverHostedViewController::MaxXEdge));
        EXPECT_FALSE(visibleWhileConfiguring);
        ASSERT_TRUE(c->popover());
        EXPECT_TRUE(c->popover()->isVisible());
        EXPECT_EQ(c->host(), window.host);
        const QRect popover = c->popover()->frameGeometry();
        const QRect host = window.hostGlobalRect();
        // The edges follow a y axis that points up, unlike Qt's: `MinYEdge` opens below the host
        // and `MaxYEdge` above it.
        switch (edge) {
        case PopoverHostedViewController::MaxXEdge: EXPECT_GT(popover.left(), host.right()); break;
        case PopoverHostedViewController::MinXEdge: EXPECT_LT(popover.right(), host.left()); break;
        case PopoverHostedViewController::MinYEdge: EXPECT_GT(popover.top(), host.bottom()); break;
        default: EXPECT_LT(popover.bottom(), host.top()); break;
        }
        c->closePopover();
        // Read directly after the call, so `closePopover` has to run the block before it returns.
        EXPECT_EQ(closed.count, 1) << "edge " << edge;
    }
}

// A maximized window's controls lie at the screen's edges: an editor that would open beyond the
// screen opens on the other side, or is pushed inside, and always lies in the available area.
TEST(PopoverHostedViewController, OpensInsideTheScreensAvailableAreaBesideHostsAtItsEdges)
{
    QWidget window;
    window.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect area = window.screen()->availableGeometry();
    // The maximized size can arrive after the window is exposed, so it gets some time before hosts
    // are placed by the window's rectangle.
    spinUntil([&] { return window.size() == area.size(); }, 2000);
    struct Case
    {
        const char* where;
        // Only the top, bottom, left and right flags move the host; along an axis without one it
        // stays centred.
        Qt::Alignment corner;
        uint edge;
    };
    const Case cases[] = {
        {"top, opening above", Qt::AlignTop | Qt::AlignHCenter, uint(PopoverHostedViewController::MaxYEdge)},
        {"bottom, opening below", Qt::AlignBottom | Qt::AlignHCenter, uint(PopoverHostedViewController::MinYEdge)},
        {"left, opening to the left", Qt::AlignLeft | Qt::AlignVCenter, uint(PopoverHostedViewController::MinXEdge)},
        {"right, opening to the right", Qt::AlignRight | Qt::AlignVCenter, uint(PopoverHostedViewController::MaxXEdge)},
        {"top left corner, opening above", Qt::AlignTop | Qt::AlignLeft, uint(PopoverHostedViewController::MaxYEdge)},
    };
    for (const Case& c : cases) {
        auto* host = new QPushButton(QStringLiteral("Edit"), &window);
        host->resize(80, 24);
        const QRect inside = window.rect().adjusted(2, 2, -2, -2);
        // Centres the 80 by 24 button by subtracting half its size; the flags below then override
        // one axis or both.
        QPoint at(inside.center().x() - 40, inside.center().y() - 12);
        if (c.corner & Qt::AlignTop) at.setY(inside.top());
        if (c.corner & Qt::AlignBottom) at.setY(inside.bottom() - 24);
        if (c.corner & Qt::AlignLeft) at.setX(inside.left());
        if (c.corner & Qt::AlignRight) at.setX(inside.right() - 80);
        host->move(at);
        // A child added to a window already on screen stays hidden until it is shown.
        host->show();
        Closed closed;
        auto* shown = showOn(host, closed, [&](PopoverHostedViewController* editor) {
            editor->setMinimumSize(240, 160);
            editor->setPreferredEdge(c.edge);
        });
        ASSERT_TRUE(shown && shown->popover()) << c.where;
        const QRect frame = shown->popover()->geometry();
        EXPECT_TRUE(area.contains(frame)) << c.where << ": " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                          << frame.height();
        // Beside the host, not over it.
        EXPECT_FALSE(frame.intersects(QRect(host->mapToGlobal(QPoint(0, 0)), host->size()))) << c.where;
        shown->closePopover();
        // Removed only after its popover has closed, so each case starts with a single host.
        delete host;
    }
}

TEST(PopoverHostedViewController, SemitransientClosesOnAnOutsideClickApplicationDefinedStays)
{
    HostWindow window;
    Closed semi;
    QPointer<PopoverHostedViewController> c = showOn(window.host, semi);
    ASSERT_TRUE(c && c->popover());
    QPointer<QWidget> popover = c->popover();
    // Sent to the native window, so the click takes the application's normal input path. The point
    // is well away from the host button.
    QTest::mouseClick(window.window.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(spinUntil([&] { return semi.count == 1; }));
    // A click outside closes the popover without counting as a cancel.
    EXPECT_FALSE(semi.didCancel);
    // The editor goes with its popover once the block has run.
    EXPECT_TRUE(spinUntil([&] { return !c && !popover; }));

    Closed stays;
    c = showOn(window.host, stays, [](PopoverHostedViewController* c) {
        c->setBehavior(PopoverHostedViewController::Behavior::ApplicationDefined);
    });
    ASSERT_TRUE(c && c->popover());
    QTest::mouseClick(window.window.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    // Nothing should happen here, so there is no condition to wait for, only a fixed time in which
    // a wrong close would show up.
    spinFor(100);
    EXPECT_EQ(stays.count, 0);
    ASSERT_TRUE(c && c->popover());
    EXPECT_TRUE(c->popover()->isVisible());
    saveControlSnapshot(c->popover(), QStringLiteral("PopoverHostedViewController"));
    c->cancel();
    EXPECT_EQ(stays.count, 1);
    EXPECT_TRUE(stays.didCancel);
}

TEST(PopoverHostedViewController, ClosingTheHostWindowClosesThePopoverOnce)
{
    Closed closed;
    {
        // The inner scope destroys the window after it was closed, and the count is read again
        // afterwards: closing and then destroying must still run the block only once.
        HostWindow window;
        auto* c = showOn(window.host, closed, [](PopoverHostedViewController* c) {
            c->setBehavior(PopoverHostedViewController::Behavior::ApplicationDefined);
        });
        ASSERT_TRUE(c && c->popover());
        window.window.close();
        EXPECT_EQ(closed.count, 1);
    }
    spinFor(50);
    EXPECT_EQ(closed.count, 1);

    // A window that is deleted without closing takes its popovers along too.
    Closed deleted;
    auto* window = new HostWindow;
    showOn(window->host, deleted, [](PopoverHostedViewController* c) {
        c->setBehavior(PopoverHostedViewController::Behavior::ApplicationDefined);
    });
    // No close comes first here, so destruction alone has to run the block, and before `delete`
    // returns.
    delete window;
    EXPECT_EQ(deleted.count, 1);
}

TEST(PopoverHostedViewController, DetachedPopoverBecomesAMovableWindowThatClosesOnce)
{
    // Declared before the window and therefore destroyed after it, so the block can still write
    // here if the window takes the popover down.
    Closed closed;
    HostWindow window;
    auto* c = showOn(window.host, closed, [](PopoverHostedViewController* c) {
        c->setBehavior(PopoverHostedViewController::Behavior::ApplicationDefined);
        c->setWindowTitle(QStringLiteral("Queue"));
    });
    ASSERT_TRUE(c && c->popover());
    QPointer<QWidget> popover = c->popover();
    // Remembered before the tear-off, because becoming a framed window must not shift the popover.
    const QPoint placed = popover->pos();
    c->detach();
    spinFor(50);
    // Tearing off is no closing: the same window, shown, titled, where it was.
    EXPECT_EQ(closed.count, 0);
    ASSERT_TRUE(popover && popover->isVisible());
    EXPECT_EQ(c->popover(), popover.data());
    EXPECT_TRUE(c->isDetached());
    EXPECT_EQ(popover->windowTitle(), QStringLiteral("Queue"));
    // The frameless flag is gone, so the window system can give the window a title bar to move it
    // by.
    EXPECT_FALSE(popover->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(popover->pos(), placed);

    QSignalSpy moved(c, &PopoverHostedViewController::detachedWindowMoved);
    popover->move(placed + QPoint(40, 30));
    spinFor(50);
    EXPECT_FALSE(moved.isEmpty());

    c->detach();   // a second tear-off changes nothing
    EXPECT_EQ(closed.count, 0);
    c->closePopover();
    spinFor(50);
    EXPECT_EQ(closed.count, 1);
}

TEST(PopoverHostedViewController, UnmadeClassOrUnplacedHostShowsNothing)
{
    HostWindow window;
    int configured = 0;
    Closed closed;
    // Not an editor class: nothing is made, neither block runs.
    PopoverHostedViewController::showPopoverForClass(&QObject::staticMetaObject, window.host,
                                                     [&](PopoverHostedViewController*) { ++configured; },
                                                     closed.block());
    // A widget class alone is not enough: a push button is a widget, yet it is no editor and is
    // turned down just like a plain `QObject`.
    PopoverHostedViewController::showPopoverForClass(&QPushButton::staticMetaObject, window.host,
                                                     [&](PopoverHostedViewController*) { ++configured; },
                                                     closed.block());
    EXPECT_EQ(configured, 0);

    // A host that is no subview: configured, but no popover on screen and no close.
    QPushButton loose(QStringLiteral("loose"));
    QPointer<QWidget> popover;
    PopoverHostedViewController::showPopoverForClass(
        &PopoverHostedViewController::staticMetaObject, &loose,
        [&](PopoverHostedViewController* c) {
            ++configured;
            popover = c->popover();
        },
        closed.block());
    // The count rises from 0 to 1, so the configure block did run for the unplaced host, although
    // no popover follows.
    EXPECT_EQ(configured, 1);
    spinFor(50);
    EXPECT_EQ(closed.count, 0);
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(top->isVisible() && top->inherits("PopoverWindow")) << "popover on screen";
}

TEST(PopoverHostedViewController, FilterChangesAnnounceThePredicate)
{
    PopoverHostedViewController c;
    int changes = 0;
    QObject::connect(&c, &PopoverHostedViewController::predicateChanged, [&] { ++changes; });
    c.setFilter(QStringLiteral("abc"));
    c.setFilter(QStringLiteral("abc"));
    c.setFilter({});
    // The first "abc" and the clearing are changes; setting the same text again is not, so three
    // calls give two signals.
    EXPECT_EQ(changes, 2);
}

TEST(PopoverHostedViewController, KeepsTheAppearanceItOpenedWith)
{
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    const QPalette before = QApplication::palette();
    QApplication::setPalette(dark);
    PopoverHostedViewController c;
    c.loadViewIfNeeded();
    // Restored before the checks, so they show that the editor kept the dark palette by itself,
    // and later tests get the normal one back.
    QApplication::setPalette(before);
    EXPECT_TRUE(c.isDarkAppearance());
    EXPECT_EQ(c.palette().color(QPalette::Window), QColor(Qt::black));
}

// Saving is possible with a name or with the default switch on; either is enough.
TEST(SettingsSaver, CanSaveFollowsNameAndSaveAsDefault)
{
    SettingsSaver saver;
    saver.loadViewIfNeeded();
    int changes = 0;
    QObject::connect(&saver, &SettingsSaver::canSaveChanged, [&] { ++changes; });
    EXPECT_FALSE(saver.canSave());
    EXPECT_FALSE(saver.saveButton()->isEnabled());
    saver.setSaveAsDefault(true);
    EXPECT_TRUE(saver.canSave());
    EXPECT_TRUE(saver.saveButton()->isEnabled());
    saver.setSaveAsDefault(false);
    EXPECT_FALSE(saver.canSave());
    QTest::keyClicks(saver.textField(), QStringLiteral("Wedding"));
    EXPECT_EQ(saver.name(), QStringLiteral("Wedding"));
    EXPECT_TRUE(saver.canSave());
    // The signal reports a change of the answer, not of the inputs: on with the switch, off again,
    // and on with the first typed letter. The remaining six letters of "Wedding" add nothing.
    EXPECT_EQ(changes, 3);
}

TEST(SettingsSaver, NameFieldFoldsAwayAndComesBackToItsLoadedHeight)
{
    HostWindow window;
    SettingsSaver* saver = nullptr;
    Closed closed;
    // The typed variant hands over the concrete editor. The closing lambda builds the recording
    // block and calls it at once, passing the editor as its base class.
    PopoverHostedViewController::showPopoverForHostingView<SettingsSaver>(
        window.host, [&](SettingsSaver* s) { saver = s; }, [&](SettingsSaver* s) { closed.block()(s); });
    ASSERT_NE(saver, nullptr);
    QLineEdit* field = saver->textField();
    ASSERT_NE(field, nullptr);
    // Taken before the first fold, because it is the height the field must return to.
    const int loaded = saver->textFieldHeight();
    EXPECT_GT(loaded, 0);
    saveControlSnapshot(saver->popover(), QStringLiteral("SettingsSaver"));

    // Connected before the click, so the end of the animation cannot be missed. The same spy
    // serves for the unfolding, as each `wait` looks for a new signal.
    QSignalSpy folded(saver, &SettingsSaver::textFieldAnimationFinished);
    QTest::mouseClick(saver->saveAsDefaultSwitch(), Qt::LeftButton);
    EXPECT_TRUE(saver->saveAsDefault());
    ASSERT_TRUE(folded.wait(scaledTimeoutMs(5000)));
    EXPECT_TRUE(field->isHidden());
    EXPECT_EQ(field->maximumHeight(), 0);
    saveControlSnapshot(saver->popover(), QStringLiteral("SettingsSaver-default"));

    saver->setSaveAsDefault(false);
    ASSERT_TRUE(folded.wait(scaledTimeoutMs(5000)));
    EXPECT_FALSE(field->isHidden());
    // The limit returns to the loaded height and not to unlimited, so the field cannot grow beyond
    // it.
    EXPECT_EQ(field->maximumHeight(), loaded);
    // The limit is set at once, but the layout applies the new height later, hence the wait.
    EXPECT_TRUE(spinUntil([&] { return field->height() == loaded; }));

    // The switch is off again, so it takes a name to enable the save button before it is clicked.
    saver->setName(QStringLiteral("Prom"));
    QTest::mouseClick(saver->saveButton(), Qt::LeftButton);
    EXPECT_EQ(closed.count, 1);
    EXPECT_FALSE(closed.didCancel);
}

TEST(SettingsSaver, CancelMarksTheEditorCancelled)
{
    HostWindow window;
    SettingsSaver* saver = nullptr;
    Closed closed;
    PopoverHostedViewController::showPopoverForHostingView<SettingsSaver>(
        window.host, [&](SettingsSaver* s) { saver = s; }, [&](SettingsSaver* s) { closed.block()(s); });
    ASSERT_NE(saver, nullptr);
    QTest::mouseClick(saver->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(closed.count, 1);
    EXPECT_TRUE(closed.didCancel);
}

// Cancelling is reported through the name here: it is null afterwards while the cancel mark stays
// unset, unlike in `SettingsSaver`. A closing block must therefore test the name.
TEST(FileRenamer, CancelLeavesNoNameAndNoCancelMarkCommitKeepsTheName)
{
    HostWindow window;
    struct Case { bool commit; QString expected; };
    for (const Case& c : {Case{false, QString()}, Case{true, QStringLiteral("IMG_0042-retouched.jpg")}}) {
        FileRenamer* renamer = nullptr;
        int closed = 0;
        // Both start with values that neither case expects, so a closing block that did not run
        // fails the checks.
        QString nameSeen = QStringLiteral("unset");
        bool cancelSeen = true;
        PopoverHostedViewController::showPopoverForHostingView<FileRenamer>(
            window.host, [&](FileRenamer* r) { renamer = r; r->setName(QStringLiteral("IMG_0042.jpg")); },
            [&](FileRenamer* r) {
                ++closed;
                nameSeen = r->name();
                cancelSeen = r->didCancel();
            });
        ASSERT_NE(renamer, nullptr);
        if (c.commit) {
            // The field already holds the old name, so it is emptied first; otherwise the typed
            // text would be mixed with it.
            renamer->nameField()->clear();
            QTest::keyClicks(renamer->nameField(), QStringLiteral("IMG_0042-retouched.jpg"));
            EXPECT_FALSE(saveControlSnapshot(renamer->popover(), QStringLiteral("FileRenamer")).isEmpty());
            QTest::keyClick(renamer->nameField(), Qt::Key_Return);
        } else {
            QTest::mouseClick(renamer->cancelButton(), Qt::LeftButton);
        }
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(nameSeen, c.expected);
        // Comparing strings is not enough, because Qt treats a null and an empty string as equal;
        // this tells a cancelled rename from an empty name.
        EXPECT_EQ(nameSeen.isNull(), !c.commit);
        EXPECT_FALSE(cancelSeen);
    }
}
