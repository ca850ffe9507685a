// The sitting countdown: its clock and colours against a set clock, the fitted text, the floating
// window, and how the browser starts it and sets it aside for the customer dialogs.
#include "SessionCountdown.h"

#include "ControlSnapshot.h"
#include "Defaults.h"
#include "ImageBrowserViewControllerQV.h"
#include "NewCustomerPanel.h"
#include "QAVO_Date.h"
#include "QAVO_RegisteredDefaults.h"
#include "QAVO_WindowFrameAutosave.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace StationTest;

namespace {

// A fixed UTC instant, so no daylight-saving change can shift an expected end: 30 minutes on is
// kStart.addSecs(1800).
const QDateTime kStart(QDate(2026, 6, 1), QTime(14, 0), Qt::UTC);

// The clock every countdown reads, moved by the test.
class SetClock
{
public:
    // The function captures this and reads now at each call, so a change to now moves the clock at
    // once. The object must stay where it is for as long as the function is installed.
    SetClock() { QAVO_Date::setNowFunction([this] { return now; }); }
    // An empty function takes the place of the one that captured this, so nothing calls back into
    // the destroyed object.
    ~SetClock() { QAVO_Date::setNowFunction({}); }
    // Counted from kStart, not from the present value of now, so a test can jump forwards and
    // backwards. Fractions survive as milliseconds: 0.5 gives 500 ms.
    void secondsAfterStart(double seconds) { now = kStart.addMSecs(qint64(seconds * 1000)); }
    QDateTime now = kStart;
};

} // namespace

// 30 minutes: 1800 s in all; yellow from 15 % left (270 s), red from 1 % (18 s); after the end the
// clock reads with a leading "- ". Counting up shows the time since the start, coloured by the time left.
TEST(SessionCountdown, ThirtyMinutesTurnYellowThenRedAndRunOverTheEnd)
{
    SetClock clock;
    struct Case
    {
        double left;
        quint64 urgency;
        const char* down;
        const char* up;
    };
    // The second column of text is 1800 minus the time left: 271 s left is 1529 s gone, "25:29".
    // Part seconds are dropped in both directions, so 1799.5 left reads "29:59" and ":00". Both
    // limits belong to the more urgent colour: 270 is already Warning, 18 already Critical.
    // Minutes are left out when there are none, and hours appear only from 3600 s.
    const Case cases[] = {
        {1800, KVZCountdownView::Normal, "30:00", ":00"},
        {1799.5, KVZCountdownView::Normal, "29:59", ":00"},
        {271, KVZCountdownView::Normal, "4:31", "25:29"},
        {270, KVZCountdownView::Warning, "4:30", "25:30"},
        {19, KVZCountdownView::Warning, ":19", "29:41"},
        {18, KVZCountdownView::Critical, ":18", "29:42"},
        {0, KVZCountdownView::Critical, ":00", "30:00"},
        {-5, KVZCountdownView::Critical, "- :05", "30:05"},
        {-3605, KVZCountdownView::Critical, "- 1:00:05", "1:30:05"},
    };
    // A new controller for each direction, so nothing carries over from the first pass. The
    // expected urgency is the same in both, as it follows the time left and not the text.
    for (const bool countsUp : {false, true}) {
        KVZCountdownController controller;
        controller.setUnits(KVZCountdownController::Minutes);
        controller.setDuration(30);
        controller.setCountsUp(countsUp);
        // The first pass leaves the clock at 5405 s. It has to go back before the start, because
        // the expected end is kStart plus the duration.
        clock.secondsAfterStart(0);
        controller.startCountdown();
        ASSERT_TRUE(controller.isRunning());
        EXPECT_EQ(controller.dateEnd(), kStart.addSecs(1800));
        for (const Case& c : cases) {
            // Time left becomes time gone: -5 left puts the clock at 1805 s.
            clock.secondsAfterStart(1800 - c.left);
            // The update is called by hand, so no case waits for a tick. It returns the seconds
            // until the next update, and that stays 0.2 after the end because the count runs on.
            EXPECT_DOUBLE_EQ(controller.updateCountdown(), 0.2);
            EXPECT_EQ(controller.view()->urgency(), c.urgency) << c.left << " left";
            EXPECT_EQ(controller.view()->displayString(), QString::fromUtf8(countsUp ? c.up : c.down)) << c.left << " left";
        }
    }
    KVZCountdownView view;
    // 7 is none of the named urgencies and must fall back to green.
    const struct { quint64 urgency; QColor colour; } colours[] = {
        {KVZCountdownView::Normal, Qt::green}, {KVZCountdownView::Warning, Qt::yellow}, {KVZCountdownView::Critical, Qt::red}, {7, Qt::green}};
    for (const auto& c : colours) {
        view.setUrgency(c.urgency);
        EXPECT_EQ(view.textColor(), c.colour) << c.urgency;
    }
}

TEST(SessionCountdown, UnitsAndDurationsThatDoNotStart)
{
    SetClock clock;
    KVZCountdownController controller;
    EXPECT_DOUBLE_EQ(controller.tickInterval(), 0.2);
    EXPECT_EQ(controller.view()->displayString(), QStringLiteral("0"));
    EXPECT_EQ(controller.view()->size(), QSize(200, 200));
    // 9 is not a known unit and counts in seconds, with a factor of 1. It comes last, so the
    // durations below are plain seconds.
    for (const auto& [units, factor] : {std::pair{0, 1.0}, {1, 60.0}, {2, 3600.0}, {9, 1.0}}) {
        controller.setUnits(units);
        EXPECT_DOUBLE_EQ(controller.durationUnitsFactor(), factor) << units;
    }
    // A start with nothing to count must leave no trace: not running, no end date and no chain of
    // updates left alive.
    for (const double duration : {0.0, -3.0}) {
        controller.setDuration(duration);
        controller.startCountdown();
        EXPECT_FALSE(controller.isRunning()) << duration;
        EXPECT_FALSE(controller.dateEnd().isValid()) << duration;
        EXPECT_EQ(controller.liveTickChains(), 0) << duration;
    }
    // The start value and the duration are one setting: what is written through the first reads
    // back through the second.
    controller.setStartValue(45);
    EXPECT_DOUBLE_EQ(controller.duration(), 45);
    // No end: the update tells the updates to stop.
    EXPECT_DOUBLE_EQ(controller.updateCountdown(), 0);
}

// Restarting replaces the running updates; pausing keeps the display going; resetting stops it with
// its last text.
TEST(SessionCountdown, RestartKeepsOneTickAndResetFreezesTheText)
{
    SetClock clock;
    KVZCountdownController controller;
    // A 10 ms tick instead of 200 ms, so that the short waits below span several ticks.
    controller.setTickInterval(0.01);
    controller.setDuration(60);
    // The starts follow each other without a turn of the event loop, so chains from the earlier
    // ones can still be alive when the loop ends.
    for (int start = 0; start < 3; ++start)
        controller.startCountdown();
    // The replaced chains end at their next step; the last one runs on.
    EXPECT_TRUE(spinUntil([&] { return controller.liveTickChains() == 1; }, 3000)) << controller.liveTickChains();
    // Several more ticks pass here. They show that the count of one is stable and not just a
    // moment on the way to zero.
    spinFor(50);
    EXPECT_EQ(controller.liveTickChains(), 1);

    // 10 of the 60 s are gone, so the next tick should write ":50".
    clock.secondsAfterStart(10);
    controller.setStartValue(60);   // stops the count as running, not the display
    controller.pauseCountdown();
    // The test makes no update of its own here. It waits for the running chain to bring the text
    // up to date although the count is paused.
    ASSERT_TRUE(spinUntil([&] { return controller.view()->displayString() == QStringLiteral(":50"); }));
    EXPECT_FALSE(controller.isRunning());

    controller.resetCountdown();
    // The chain must have ended before the clock moves on, or a last tick could still write a
    // newer text.
    ASSERT_TRUE(spinUntil([&] { return controller.liveTickChains() == 0; }));
    // A tick at this time would write ":40", so a text that stays at ":50" shows that the updates
    // have stopped.
    clock.secondsAfterStart(20);
    spinFor(50);
    EXPECT_EQ(controller.view()->displayString(), QStringLiteral(":50"));
    EXPECT_FALSE(controller.dateBegin().isValid());
}

// The text takes at most 90 % of the width and 110 % of the height, touches one of them, stays
// centred, and its size follows the bounds in proportion.
TEST(SessionCountdown, TextIsFittedToTheBoundsAndCentred)
{
    KVZCountdownView view;
    view.setDisplayString(QStringLiteral("12:34"));
    // Square, wide, narrow and large shapes, so that either limit may be the one that binds. For
    // 400 x 100 the limits are 360 wide and 110 high, for 60 x 300 they are 54 and 330.
    const QSize sizes[] = {{200, 200}, {400, 100}, {60, 300}, {1600, 900}};
    for (const QSize& size : sizes) {
        view.resize(size);
        view.updateLayer();
        const QRectF text = view.textRect();
        const double w = 0.9 * size.width(), h = 1.1 * size.height();
        EXPECT_LE(text.width(), w + 0.01) << size.width() << "x" << size.height();
        EXPECT_LE(text.height(), h + 0.01) << size.width() << "x" << size.height();
        // Which limit is reached depends on the shape, so either will do. The text may fall short
        // by up to half a unit, while the checks above let it exceed a limit by only 0.01.
        EXPECT_TRUE(qAbs(text.width() - w) < 0.5 || qAbs(text.height() - h) < 0.5) << size.width() << "x" << size.height();
        EXPECT_NEAR(text.center().x(), size.width() / 2.0, 0.01);
        EXPECT_NEAR(text.center().y(), size.height() / 2.0, 0.01);
    }
    // Both sides double from here to the next size, so the shape and the binding limit stay the
    // same and the font size must double too. The tolerance is 2 % of the smaller font size.
    view.resize(400, 100);
    view.updateLayer();
    const double fontAt400 = view.textFont().pointSizeF();
    view.resize(800, 200);
    view.updateLayer();
    EXPECT_NEAR(view.textFont().pointSizeF(), 2 * fontAt400, 0.02 * fontAt400);

    // Too small a view, or no text: nothing moves.
    const QRectF before = view.textRect();
    // One side is zero in each, so width and height are tested separately. The text rectangle has
    // to stay the one laid out at 800 x 200.
    for (const QSize& size : {QSize(0, 50), QSize(50, 0)}) {
        view.resize(size);
        view.updateLayer();
        EXPECT_EQ(view.textRect(), before);
    }
    view.resize(300, 300);
    // The empty text itself is stored, as the last check shows, but the layout keeps the rectangle
    // of the earlier text.
    view.setDisplayString(QString());
    view.updateLayer();
    EXPECT_EQ(view.textRect(), before);
    EXPECT_EQ(view.displayString(), QString());
}

TEST(SessionCountdown, FloatingWindowStaysOnTopAndReopensAtItsFrame)
{
    const QString key = QAVO_WindowFrameAutosave::defaultsKey(KVZCountdownPanel::kFrameAutosaveName);
    // A frame left by an earlier test would otherwise decide where the first panel opens and make
    // the wait for a saved frame succeed too early.
    removeDefaults({key});
    {
        std::unique_ptr<KVZCountdownPanel> panel(KVZCountdownPanel::countdownPanel());
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // The window type is a value spread over several bits, not a flag of its own, so it is
        // compared after masking.
        EXPECT_EQ(panel->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        EXPECT_EQ(panel->minimumSize(), QSize(80, 80));
        EXPECT_EQ(QAVO_WindowFrameAutosave::frameAutosaveName(panel.get()), QStringLiteral("kvzCountdownWindow"));
        panel->orderFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        // Moved only once the window is on screen, so its first placement cannot come after this
        // one. The second panel must open with these same numbers.
        panel->setGeometry(130, 140, 260, 180);
        ASSERT_TRUE(spinUntil([&] { return QAVO_WindowFrameAutosave::hasSavedFrame(KVZCountdownPanel::kFrameAutosaveName); }));
        // The wait above ends with the first saved frame. This leaves time for a later save to
        // store the final one.
        spinFor(50);
        // The count fills the window.
        EXPECT_EQ(panel->controller()->view()->geometry(), panel->rect());
        panel->orderOut();
        EXPECT_FALSE(panel->isVisible());
    }
    // The first panel is gone by now, so the second has to take its frame from the defaults. It is
    // checked before being shown: the factory has already applied the frame.
    std::unique_ptr<KVZCountdownPanel> again(KVZCountdownPanel::countdownPanel());
    EXPECT_EQ(again->size(), QSize(260, 180));
    EXPECT_EQ(again->geometry().topLeft(), QPoint(130, 140));
    removeDefaults({key});
}

// Renders of the floating window in its three colours, for a look by eye.
TEST(SessionCountdown, RendersOfTheFloatingWindow)
{
    SetClock clock;
    const QString key = QAVO_WindowFrameAutosave::defaultsKey(KVZCountdownPanel::kFrameAutosaveName);
    removeDefaults({key});
    std::unique_ptr<KVZCountdownPanel> panel(KVZCountdownPanel::countdownPanel());
    panel->resize(320, 160);
    panel->setUnits(KVZCountdownController::Minutes);
    panel->setDuration(30);
    panel->startCountdown();
    // Of 1800 s, 60 gone leaves 1740 (normal), 1600 leaves 200, under the 270 of the warning, and
    // 1805 is 5 s past the end.
    const struct { double after; const char* name; } moments[] = {
        {60, "SessionCountdownPanel-normal"}, {1600, "SessionCountdownPanel-warning"}, {1805, "SessionCountdownPanel-ended"}};
    for (const auto& moment : moments) {
        clock.secondsAfterStart(moment.after);
        // Updated by hand, so that the picture shows this moment without waiting for a tick.
        panel->controller()->updateCountdown();
        EXPECT_FALSE(saveControlSnapshot(panel.get(), QString::fromLatin1(moment.name)).isEmpty()) << moment.name;
    }
    EXPECT_EQ(panel->controller()->view()->displayString(), QStringLiteral("- :05"));
    panel->resetCountdown();
    // The panel goes before its key is removed, so a frame saved while it closes cannot stay
    // behind for another test.
    panel.reset();
    removeDefaults({key});
}

namespace {

// Cleared before and after each browser test. A test that sets a further key has to add it here,
// or its value reaches the tests that follow.
const QStringList kBrowserKeys = {
    QStringLiteral("prefSittingCountdownTimerShown"), QStringLiteral("prefSittingCountdownTimerInFloatingWindow"),
    QStringLiteral("prefSittingCountdownTimerIsAscending"), QStringLiteral("prefSittingCountdownTimerDuration"),
    QStringLiteral("prefSittingCountdownTimerUnit"), QStringLiteral("prefCustomerOrderMode"),
    QAVO_WindowFrameAutosave::defaultsKey(KVZCountdownPanel::kFrameAutosaveName)};

class BrowserCountdownTest : public testing::Test
{
protected:
    // Registers the fallback values and clears the set ones before the browser is made, so it
    // starts from the registered settings. If the window does not appear, GoogleTest skips the
    // test body but still runs TearDown.
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kBrowserKeys);
        browser = std::make_unique<ImageBrowserViewControllerQV>();
        browser->resize(600, 400);
        browser->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(browser.get()));
    }

    void TearDown() override
    {
        // The browser goes first, so it is no longer there to react when its settings are removed.
        // A test may already have released it; a second reset does nothing.
        browser.reset();
        spinFor(1100);   // a find request holds the next one off for a second
        removeDefaults(kBrowserKeys);
    }

    std::unique_ptr<ImageBrowserViewControllerQV> browser;
};

} // namespace

TEST_F(BrowserCountdownTest, ASittingStartsTheFloatingCountdownFromTheSettings)
{
    Defaults& defaults = Defaults::standard();
    defaults.setInteger(QStringLiteral("prefSittingCountdownTimerDuration"), 90);
    // The unit is stored as a bool. False means seconds, as the check of units() below expects, so
    // 90 is a minute and a half.
    defaults.setBool(QStringLiteral("prefSittingCountdownTimerUnit"), false);
    defaults.setBool(QStringLiteral("prefSittingCountdownTimerIsAscending"), false);
    defaults.setBool(QStringLiteral("prefSittingCountdownTimerShown"), true);
    EXPECT_TRUE(browser->sittingCountdownTimerShown());
    EXPECT_EQ(browser->countdownPanel(), nullptr);   // made only when a sitting needs it

    // Outside a sitting a customer starts no countdown.
    browser->beginCustomer(QStringLiteral("A1"));
    // A start may come later through the event loop, so an immediate check could pass too early.
    spinFor(50);
    EXPECT_EQ(browser->countdownPanel(), nullptr);

    browser->setOperationMode(ImageBrowserViewControllerQV::kOperationModeSitting);
    browser->startSittingCountdown();
    // The same pointer serves for all the steps below: the panel is hidden and shown again, not
    // made anew.
    KVZCountdownPanel* panel = browser->countdownPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isRunning());
    EXPECT_EQ(panel->units(), quint64(KVZCountdownController::Seconds));
    EXPECT_DOUBLE_EQ(panel->duration(), 90);
    EXPECT_FALSE(panel->countsUp());

    // The dialogs set it aside and bring it back; switched off, it stays away.
    browser->closeCountdownPanelForCustomerDialog();
    EXPECT_FALSE(panel->isVisible());
    browser->restoreSessionTimerAfterCustomerDialog();
    EXPECT_TRUE(panel->isVisible());
    // No event loop turn lies between the setting and the check, so the browser has to follow the
    // change at once.
    defaults.setBool(QStringLiteral("prefSittingCountdownTimerShown"), false);
    EXPECT_FALSE(panel->isVisible());
    browser->restoreSessionTimerAfterCustomerDialog();
    EXPECT_FALSE(panel->isVisible());
    defaults.setBool(QStringLiteral("prefSittingCountdownTimerShown"), true);
    EXPECT_TRUE(panel->isVisible());

    // Without the floating window setting a sitting starts no window.
    defaults.setBool(QStringLiteral("prefSittingCountdownTimerInFloatingWindow"), false);
    // The first browser already has its panel, so only a new one can show that none is made.
    auto other = std::make_unique<ImageBrowserViewControllerQV>();
    other->setOperationMode(ImageBrowserViewControllerQV::kOperationModeSitting);
    other->startSittingCountdown();
    EXPECT_EQ(other->countdownPanel(), nullptr);

    // The window goes with its browser.
    const QPointer<KVZCountdownPanel> held(panel);
    // The QPointer becomes null when the panel is destroyed. The wait allows for a deletion that
    // runs through the event loop.
    browser.reset();
    EXPECT_TRUE(spinUntil([&] { return !held; }));
}

// Cancel on the new-customer sheet brings the sitting's countdown back.
TEST_F(BrowserCountdownTest, CancellingTheNewCustomerSheetBringsTheCountdownBack)
{
    Defaults::standard().setBool(QStringLiteral("prefSittingCountdownTimerShown"), true);
    browser->setOperationMode(ImageBrowserViewControllerQV::kOperationModeSitting);
    browser->setCustomerNameMostRecent(QStringLiteral("Z9"));   // Cancel keeps the window
    // In a sitting the customer alone starts the countdown, without a call to
    // startSittingCountdown. It may come a little later, hence the wait.
    browser->beginCustomer(QStringLiteral("A1"));
    ASSERT_TRUE(spinUntil([&] { return browser->countdownPanel() && browser->countdownPanel()->isVisible(); }));
    // Sets the panel aside and proves it hidden, so that its return at the end can be put down to
    // Cancel.
    browser->closeCountdownPanelForCustomerDialog();
    ASSERT_FALSE(browser->countdownPanel()->isVisible());

    // The sheet does not have to be open when this returns, so the test waits before it reaches
    // for the button.
    browser->findCustomer(nullptr);
    ASSERT_TRUE(spinUntil([&] { return browser->hasNewCustomerSheet(); }));
    browser->currentPanelNewCustomer()->buttonWithTag(NewCustomerPanel::kTagCancel)->click();
    EXPECT_TRUE(spinUntil([&] { return !browser->hasNewCustomerSheet(); }));
    // Checked once the sheet is gone. The customer must still be "A1", not the most recent name
    // "Z9".
    EXPECT_TRUE(browser->countdownPanel()->isVisible());
    EXPECT_EQ(browser->customerName(), QStringLiteral("A1"));
}
