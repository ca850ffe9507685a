/*
 * Drives a touch scroller that sits beside a scroll area and controls its vertical scroll bar.
 * Mouse and touch input goes to the arrows, the track and the thumb, and the tests read the result
 * from the bar's value and the scroller's geometry. Control also runs the other way: when the bar
 * moves or is replaced, the thumb has to follow. The fixture's sizes are chosen so that positions
 * can be worked out by hand, and nearly all expected numbers follow from them. Tests without the
 * fixture cover a scroller with nothing attached and the invisible scroll bar.
 */
#include "ControlSnapshot.h"
#include "QAVO_InvisibleScroller.h"
#include "QAVO_TouchScroller.h"
#include "UiSpin.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QImage>
#include <QPointingDevice>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A 60 x 400 scroller beside a 200-point-high scroll area over a tall document.
class TouchScrollerTest : public ::testing::Test
{
protected:
    // Attaches only after the window is exposed, when the area has its size and the bar a real
    // range. With a 200-point viewport over 20000 points, the bar runs from 0 to 19800.
    void SetUp() override
    {
        area = new QScrollArea(&window);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setGeometry(0, 0, 300, 200);
        document = new QWidget;
        document->setFixedSize(280, 20000);
        area->setWidget(document);
        scroller = new QAVO_TouchScroller(&window);
        scroller->setGeometry(300, 0, 60, 400);
        scroller->setBackgroundFillColor(QColor(0x3A, 0x57, 0x4A));
        window.resize(360, 400);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        scroller->attachToScrollView(area);
        bar = area->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
    }

    // A page is nine tenths of the viewport, so some of the old content stays in view: 0.9 * 200 =
    // 180.
    int page() const { return int(std::lround(0.9 * bar->pageStep())); }

    // Owns the area and the scroller as their parent, and the area owns the document, so the raw
    // pointers below are never deleted in a tear-down.
    QWidget window;
    QScrollArea* area = nullptr;
    QWidget* document = nullptr;
    QAVO_TouchScroller* scroller = nullptr;
    QScrollBar* bar = nullptr;
};

TEST_F(TouchScrollerTest, PartsAndHitCodes)
{
    EXPECT_EQ(scroller->upButtonRect(), QRectF(0, 0, 60, 60));
    EXPECT_EQ(scroller->downButtonRect(), QRectF(0, 340, 60, 60));
    // The 400-point height less two 60-point buttons leaves 280. The 80-point thumb can then
    // travel 200 points, the figure behind the drag and position checks further down.
    EXPECT_EQ(scroller->trackRect(), QRectF(0, 60, 60, 280));
    EXPECT_EQ(scroller->thumbRect(), QRectF(0, 60, 60, 80));   // the top of the document

    struct Case { QPointF point; qint64 hit; };
    const Case atTop[] = {{{30, 30}, QAVO_TouchScroller::UpButton}, {{30, 370}, QAVO_TouchScroller::DownButton},
                          {{30, 100}, QAVO_TouchScroller::Thumb},  {{30, 200}, QAVO_TouchScroller::TrackBelow},
                          {{70, 30}, QAVO_TouchScroller::None},    {{30, -1}, QAVO_TouchScroller::None}};
    for (const Case& c : atTop)
        EXPECT_EQ(scroller->hitTestAtPoint(c.point), c.hit) << c.point.x() << "," << c.point.y();

    // At the bottom the thumb starts at 60 + 200 = 260 and ends at 340, where the down button
    // begins. The point at y = 100, which hit the thumb before, now lies on the track above it.
    bar->setValue(bar->maximum());
    EXPECT_DOUBLE_EQ(scroller->normalizedScrollValue(), 1);
    EXPECT_EQ(scroller->thumbRect(), QRectF(0, 260, 60, 80));
    EXPECT_EQ(scroller->hitTestAtPoint({30, 100}), QAVO_TouchScroller::TrackAbove);
    EXPECT_EQ(scroller->hitTestAtPoint({30, 300}), QAVO_TouchScroller::Thumb);
}

TEST_F(TouchScrollerTest, AHeldDownArrowPagesEveryStepUntilReleasedOffTheKey)
{
    QSignalSpy pages(bar, &QScrollBar::valueChanged);
    QElapsedTimer held;
    // Started before the press, so the measured time is never shorter than the hold and the upper
    // bound on the page count stays valid.
    held.start();
    QTest::mousePress(scroller, Qt::LeftButton, Qt::NoModifier, QPoint(30, 370));
    EXPECT_EQ(bar->value(), page());   // one page at once
    spinFor(1000);
    // Off the key, then released there: the repeat stops with the release.
    QTest::mouseMove(scroller, QPoint(30, 200));
    const qint64 elapsed = held.elapsed();
    QTest::mouseRelease(scroller, Qt::LeftButton, Qt::NoModifier, QPoint(30, 200));
    const qsizetype counted = pages.count();
    // One page for the press itself and one for each full repeat interval since.
    const qint64 expected = 1 + elapsed / QAVO_TouchScroller::kAutoRepeatIntervalMs;
    // Timers never come early but may come late on a busy machine.
    EXPECT_LE(counted, expected + 1) << "over " << elapsed << " ms";
    EXPECT_GE(counted, std::max<qint64>(3, expected - 2)) << "over " << elapsed << " ms";
    // Each counted change must be a whole page. This holds as long as the end is not reached, and
    // at 180 a page the 19800 range takes 110 pages.
    EXPECT_EQ(bar->value(), int(counted) * page());
    EXPECT_EQ(scroller->autoRepeatTimer(), nullptr);
    EXPECT_EQ(scroller->activeHit(), QAVO_TouchScroller::None);

    // Waits on after the release so that a repeat timer still running would show up as another
    // page.
    spinFor(600);
    EXPECT_EQ(pages.count(), counted);
    saveControlSnapshot(scroller, "QAVO_TouchScroller");
}

TEST_F(TouchScrollerTest, AHeldArrowStopsAtTheEndOfTheDocumentAndATouchWorksTheSame)
{
    // Half a page before the end, at 19800 - 90 = 19710, so that a full page of 180 would
    // overshoot and has to be cut off at the maximum.
    bar->setValue(bar->maximum() - page() / 2);
    QPointingDevice* screen = touchScreen();
    // Touch points are in window coordinates. The scroller starts at x = 300, so (330, 370) is its
    // own (30, 370), on the down arrow.
    QTest::touchEvent(&window, screen).press(0, QPoint(330, 370), &window);
    EXPECT_EQ(bar->value(), bar->maximum());
    spinFor(400);
    EXPECT_EQ(bar->value(), bar->maximum());
    QTest::touchEvent(&window, screen).release(0, QPoint(330, 370), &window);
    EXPECT_EQ(scroller->autoRepeatTimer(), nullptr);

    // The up arrow by touch pages back and repeats while held.
    QTest::touchEvent(&window, screen).press(0, QPoint(330, 30), &window);
    // Two pages back need the press and at least one repeat. Waiting for the value rather than a
    // fixed time keeps a slow machine from failing the test.
    spinUntil([&] { return bar->value() <= bar->maximum() - 2 * page(); }, 5000);
    QTest::touchEvent(&window, screen).release(0, QPoint(330, 30), &window);
    EXPECT_LE(bar->value(), bar->maximum() - 2 * page());
}

TEST_F(TouchScrollerTest, APressOnTheTrackPagesOnceWithoutRepeat)
{
    QSignalSpy pages(bar, &QScrollBar::valueChanged);
    QTest::mousePress(scroller, Qt::LeftButton, Qt::NoModifier, QPoint(30, 300));
    // Held long enough for a repeat to show, if the track had one.
    spinFor(500);
    QTest::mouseRelease(scroller, Qt::LeftButton, Qt::NoModifier, QPoint(30, 300));
    EXPECT_EQ(pages.count(), 1);
    EXPECT_EQ(bar->value(), page());
}

TEST_F(TouchScrollerTest, DraggingTheThumbBeyondTheTrackEndsScrollsExactlyToTopOrBottom)
{
    QPointingDevice* screen = touchScreen();
    const QPoint thumb(330, 100);
    QTest::touchEvent(&window, screen).press(0, thumb, &window);
    EXPECT_EQ(scroller->activeHit(), QAVO_TouchScroller::Thumb);
    // The press is at y = 100 and the thumb starts at 60. The drag keeps this distance, so the
    // thumb does not jump to the finger.
    EXPECT_DOUBLE_EQ(scroller->dragOffsetInThumb(), 40);
    QTest::touchEvent(&window, screen).move(0, QPoint(330, 170), &window);
    // The thumb's top goes to 170 - 40 = 130, which is 70 below the track's start, out of 200
    // points of travel. The tolerance covers rounding to the bar's whole numbers.
    EXPECT_NEAR(scroller->normalizedScrollValue(), 70.0 / 200, 0.001);
    QTest::touchEvent(&window, screen).move(0, QPoint(330, 900), &window);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(scroller->thumbRect().bottom(), scroller->trackRect().bottom());
    QTest::touchEvent(&window, screen).release(0, QPoint(330, 900), &window);

    // The thumb now spans 260 to 340 because the touch drag left the document at its end, so y =
    // 300 grabs it rather than the track.
    QTest::mousePress(scroller, Qt::LeftButton, Qt::NoModifier, QPoint(30, 300));
    QTest::mouseMove(scroller, QPoint(30, -500));
    QTest::mouseRelease(scroller, Qt::LeftButton, Qt::NoModifier, QPoint(30, -500));
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(TouchScrollerTest, FollowsItsScrollAreaUntilDetached)
{
    // Scrolling done elsewhere moves the thumb.
    bar->setValue(bar->maximum() / 2);
    EXPECT_NEAR(scroller->thumbRect().y(), 60 + 100, 1);

    // An invisible scroller put in later is followed and takes no room.
    area->setVerticalScrollBar(new QAVO_InvisibleScroller(Qt::Vertical));
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The area deletes its old bar when it gets a new one, so the pointer has to be fetched again.
    // The scroller must notice the exchange without being attached anew.
    bar = area->verticalScrollBar();
    spinFor(50);
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(area->viewport()->width(), area->width());
    bar->setValue(0);
    scroller->pageDown();
    EXPECT_EQ(bar->value(), page());

    scroller->attachToScrollView(nullptr);
    EXPECT_EQ(scroller->attachedScrollView(), nullptr);
    scroller->pageDown();
    EXPECT_EQ(bar->value(), page());
    // The bar still stands at one page, but a detached scroller reports 0.
    EXPECT_DOUBLE_EQ(scroller->normalizedScrollValue(), 0);

    // The scroll area may go first.
    scroller->attachToScrollView(area);
    // Leaves the fixture's area, document and bar pointers dangling, so nothing after this may use
    // them.
    delete area;
    EXPECT_EQ(scroller->attachedScrollView(), nullptr);
    scroller->pageDown();
}

TEST_F(TouchScrollerTest, AShortDocumentDoesNotScroll)
{
    document->setFixedSize(280, 150);
    spinFor(20);
    // A 150-point document in a 200-point viewport gives a range of zero, so the position cannot
    // be value divided by maximum and has to come out as 0.
    EXPECT_DOUBLE_EQ(scroller->normalizedScrollValue(), 0);
    EXPECT_EQ(scroller->thumbRect().y(), 60);
    scroller->pageDown();
    QTest::mouseClick(scroller, Qt::LeftButton, Qt::NoModifier, QPoint(30, 370));
    EXPECT_EQ(bar->value(), 0);
}

TEST(TouchScroller, AViewShorterThanTwoButtonsHasOnlyButtons)
{
    QAVO_TouchScroller scroller;
    // Two 60-point buttons need 120, so at 100 nothing is left for a track or a thumb, and each
    // point down the middle must belong to a button.
    scroller.resize(60, 100);
    EXPECT_EQ(scroller.trackRect().height(), 0);
    EXPECT_TRUE(scroller.thumbRect().isNull());
    for (int y = 0; y < 100; ++y) {
        const qint64 hit = scroller.hitTestAtPoint(QPointF(30, y));
        EXPECT_TRUE(hit == QAVO_TouchScroller::UpButton || hit == QAVO_TouchScroller::DownButton) << y;
    }
    // Nothing attached: paging and dragging do nothing harmful.
    scroller.pageDown();
    scroller.setScrollNormalized(0.5);
    EXPECT_DOUBLE_EQ(scroller.normalizedScrollValue(), 0);
}

TEST(TouchScroller, DrawsButtonsArrowsTrackAndThumb)
{
    QAVO_TouchScroller scroller;
    scroller.resize(60, 400);
    scroller.setBackgroundFillColor(Qt::black);
    const QString path = saveControlSnapshot(&scroller, "QAVO_TouchScroller-detached");
    ASSERT_FALSE(path.isEmpty());
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    // Control coordinates are used directly as pixel positions, which relies on a snapshot with
    // one pixel per point.
    auto grey = [&](int x, int y) { return qGray(image.pixel(x, y)); };
    EXPECT_GT(grey(30, 30), 240);      // up arrow
    EXPECT_GT(grey(30, 370), 240);     // down arrow
    EXPECT_GT(grey(30, 100), 200);     // thumb
    EXPECT_LT(grey(30, 250), 60);      // track: faint
    EXPECT_GT(grey(30, 250), grey(2, 250));   // but lighter than the margin beside it
    EXPECT_LT(grey(6, 30), 80);        // button beside the arrow
    EXPECT_GT(grey(6, 30), 20);
    EXPECT_EQ(grey(1, 1), 0);          // background outside the rounded button
}

TEST(InvisibleScroller, StaysHiddenAndTakesNoRoom)
{
    QAVO_InvisibleScroller scroller(Qt::Vertical);
    // In Qt, show() and setHidden(false) both end in setVisible(true), so each of these three
    // calls tries to make the bar visible by the same route.
    scroller.setVisible(true);
    scroller.show();
    scroller.setHidden(false);
    EXPECT_TRUE(scroller.isHidden());
    EXPECT_EQ(scroller.sizeHint(), QSize(0, 0));
    EXPECT_TRUE(scroller.testAttribute(Qt::WA_TransparentForMouseEvents));
}

} // namespace
