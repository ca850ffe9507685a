/*
 * Drives the slider classes with setters, synthetic mouse and touch input and rendered snapshots,
 * then checks values, signals and knob geometry. Tests built on the fixture get a slider inside an
 * exposed window, while the rest create one on the stack. Expected positions come from
 * `xForFraction`, which holds only while the slider is `kWidth` wide. A theme runs through the
 * cases: a knob keeps a fraction of the slot, and its value is worked out from that fraction and
 * the current range, so changing the range changes the values.
 */
#include "ControlSnapshot.h"
#include "Defaults.h"
#include "MRVKLN_DateSlider.h"
#include "MRVKLN_RangeSlider.h"
#include "MRVKLN_binding.h"
#include "UiSpin.h"

#include <QImage>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A slot of 240 points (11 + 240 + 11), so that x = 11 + 240 * fraction.
constexpr int kWidth = 262;
constexpr int kHeight = 24;

// Maps a fraction of the slot to an x in the control: 0 gives 11, 0.5 gives 131 and 1 gives 251.
// The result stays a double so that callers can compare exact positions or cut it to a pixel
// themselves.
double xForFraction(double fraction)
{
    return 11 + 240 * fraction;
}

// Drags from `from` to `to` with the mouse, in a few steps as a hand would.
void dragWithMouse(QWidget* widget, QPoint from, QPoint to)
{
    // Points are in the widget's own coordinates and may lie outside it, as the tests that drag
    // past the ends need. The release repeats the last move's point, so it adds no movement.
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(widget, (from + to) / 2);
    QTest::mouseMove(widget, to);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, to);
}

// Rounds to a whole pixel, so the grabbed point can differ slightly from the real centre. Expected
// values must therefore use the distance the pointer moved, not the pixel where it ended.
QPoint centreOf(const QRectF& rect)
{
    return rect.center().toPoint();
}

// Each test gets its own window and slider, so values and range start afresh: 0 to 1, with both
// knobs at 0.5.
class MultiSliderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(kWidth, kHeight);
        slider = new MRVKLN_RangeSlider(&window);
        slider->setGeometry(0, 0, kWidth, kHeight);
        window.show();
        // A fatal failure here keeps the test body from running, so no input is sent to a window
        // that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QWidget window;
    // Owned by `window` as its child, so it must not be deleted here.
    MRVKLN_RangeSlider* slider = nullptr;
};

TEST_F(MultiSliderTest, StartsWithTwoKnobsAtTheMiddleOfTheUnitRange)
{
    ASSERT_EQ(slider->knobs().size(), 2);
    EXPECT_EQ(slider->knob0()->name(), "knob0");
    EXPECT_EQ(slider->knob1()->name(), "knob1");
    // The lookup gives the same object as the accessor, and null for a null name as well as for an
    // unknown one.
    EXPECT_EQ(slider->knobNamed("knob1"), slider->knob1());
    EXPECT_EQ(slider->knobNamed(QString()), nullptr);
    EXPECT_EQ(slider->knobNamed("knob2"), nullptr);
    EXPECT_DOUBLE_EQ(slider->value0(), 0.5);
    EXPECT_DOUBLE_EQ(slider->value1(), 0.5);
    EXPECT_DOUBLE_EQ(slider->slotMin(), 11);
    EXPECT_DOUBLE_EQ(slider->slotMax(), kWidth - 11);
    EXPECT_DOUBLE_EQ(slider->slotFrame().height(), 3);
}

// In a range of 1 to 7 one pixel is worth 6 / 240 = 0.025. Moving from 2 to 3.5 takes 1.5 / 6 of
// the slot, which is 60 pixels, and a half rounds up to 4.
TEST_F(MultiSliderTest, IntegerSliderDraggedToThreeAndAHalfReadsFourAndTheBoundKeyFollows)
{
    slider->setOnlyIntegers(true);
    slider->setMinValue(1);
    slider->setMaxValue(7);
    // Values come after the range because they are limited to the range in force: under the
    // initial 0 to 1, a 2 would be cut to 1.
    slider->setValue0(2);
    slider->setValue1(6);
    ASSERT_TRUE(MRVKLN_binding::bind(slider, "value0", "testRangeFirst"));
    ASSERT_TRUE(MRVKLN_binding::bind(slider, "value1", "testRangeLast"));
    // The keys have no value yet, so the binding showed nothing; a first drag stores them.

    // 3.5 lies at the fraction 2.5 / 6 of the slot.
    const QPoint grab = centreOf(slider->knob0()->frame());
    // Rounded, not truncated: a difference computed as 59.999 would otherwise lose a pixel, ending
    // at 3.475, which rounds to 3 instead of 4.
    const QPoint to(grab.x() + int(std::lround(xForFraction(2.5 / 6) - xForFraction(1.0 / 6))), grab.y());
    dragWithMouse(slider, grab, to);

    EXPECT_DOUBLE_EQ(slider->value0(), 4);
    EXPECT_EQ(Defaults::standard().objectForKey("testRangeFirst").toDouble(), 4);
    // The knob jumped to the place of 4.
    EXPECT_NEAR(slider->knob0()->position().x(), xForFraction(3.0 / 6), 0.001);
    // The accent line starts at the first knob's fraction, (4 - 1) / 6 = 0.5, so it follows the
    // rounded value too.
    EXPECT_NEAR(slider->strokeStart(), 0.5, 0.001);
    saveControlSnapshot(slider, "MRVKLN_RangeSlider-integers");

    // The key drives the control too.
    Defaults::standard().setObject("testRangeLast", 5);
    // Read straight after the key is set, with no event loop in between, so the binding has to
    // update the slider synchronously.
    EXPECT_DOUBLE_EQ(slider->value1(), 5);
    MRVKLN_binding::unbind(slider, "value0");
    MRVKLN_binding::unbind(slider, "value1");
}

TEST_F(MultiSliderTest, ATouchDragsAKnobAsTheMouseDoes)
{
    QPointingDevice* screen = touchScreen();
    const double startX = slider->knob1()->position().x();
    const QPoint grab = centreOf(slider->knob1()->frame());
    const QPoint to(int(xForFraction(0.75)), grab.y() + 3);
    QSignalSpy changed(slider, &MRVKLN_MultiSlider::value1Changed);
    // Each temporary sequence is sent when it is destroyed at the end of its statement, so press,
    // move and release arrive as three separate events. Window coordinates serve for the slider
    // because it sits at the window's origin.
    QTest::touchEvent(&window, screen).press(0, grab, &window);
    QTest::touchEvent(&window, screen).move(0, to, &window);
    QTest::touchEvent(&window, screen).release(0, to, &window);
    EXPECT_GE(changed.count(), 1);
    // The knob moves by the distance the finger travelled, keeping the offset between the touched
    // pixel and its own position. The 3 points of vertical travel do not enter the result.
    EXPECT_NEAR(slider->value1(), (startX + to.x() - grab.x() - 11) / 240, 1e-9);
    EXPECT_EQ(slider->activeKnob(), nullptr);
    EXPECT_DOUBLE_EQ(slider->value0(), 0.5);
}

// These limits between the knobs apply to dragging. The setters may place the first knob beyond
// the second, as a later test shows.
TEST_F(MultiSliderTest, KnobsCannotPassEachOtherNorLeaveTheSlot)
{
    slider->setValue0(0.25);
    slider->setValue1(0.75);
    // The second knob pushed far left stops at the first.
    dragWithMouse(slider, centreOf(slider->knob1()->frame()), QPoint(-200, kHeight / 2));
    EXPECT_DOUBLE_EQ(slider->value1(), 0.25);
    // The first knob pulled beyond the left end stops there.
    dragWithMouse(slider, centreOf(slider->knob0()->frame()), QPoint(-300, kHeight / 2));
    EXPECT_DOUBLE_EQ(slider->value0(), 0);
    // Vertical movement is ignored.
    const QPoint grab = centreOf(slider->knob1()->frame());
    // Ends 40 points lower, outside the 24-point control but at the same x, so the value must stay
    // put.
    dragWithMouse(slider, grab, grab + QPoint(0, 40));
    EXPECT_DOUBLE_EQ(slider->value1(), 0.25);
}

TEST_F(MultiSliderTest, APressOnBareTrackOrTheAccentLineChangesNothing)
{
    slider->setValue0(0.2);
    slider->setValue1(0.8);
    // The spies are created after the setters, so only changes caused by the presses are counted.
    QSignalSpy first(slider, &MRVKLN_MultiSlider::value0Changed);
    QSignalSpy last(slider, &MRVKLN_MultiSlider::value1Changed);
    // With the knobs at 0.2 and 0.8, the points are the accent line at mid-slot, the top-left
    // corner, and a spot right of the slot's end at 251.
    for (const QPoint& at : {QPoint(int(xForFraction(0.5)), kHeight / 2), QPoint(4, 2), QPoint(kWidth - 3, kHeight / 2)}) {
        dragWithMouse(slider, at, at + QPoint(30, 0));
        EXPECT_EQ(slider->activeKnob(), nullptr);
    }
    EXPECT_EQ(first.count(), 0);
    EXPECT_EQ(last.count(), 0);
    EXPECT_DOUBLE_EQ(slider->value0(), 0.2);
    EXPECT_DOUBLE_EQ(slider->value1(), 0.8);
}

TEST_F(MultiSliderTest, ADisabledSliderIgnoresThePointer)
{
    slider->setEnabled(false);
    dragWithMouse(slider, centreOf(slider->knob1()->frame()), QPoint(kWidth - 20, kHeight / 2));
    EXPECT_DOUBLE_EQ(slider->value1(), 0.5);
}

TEST_F(MultiSliderTest, TheFirstKnobMayStandBeyondTheSecondWhichWinsWhereTheyOverlap)
{
    slider->setValue1(0.98);
    slider->setValue0(1.5);   // limited to the maximum: the first knob stands at the right end
    EXPECT_DOUBLE_EQ(slider->value0(), 1);
    EXPECT_DOUBLE_EQ(slider->knob0()->position().x(), slider->slotMax());
    // The length is signed: 0.98 - 1 = -0.02. The positions are 251 and 246.2, only 4.8 points
    // apart, which makes the frames overlap.
    EXPECT_NEAR(slider->length(), -0.02, 1e-9);
    const QRectF overlap = slider->knob0()->frame().intersected(slider->knob1()->frame());
    ASSERT_FALSE(overlap.isEmpty());
    EXPECT_EQ(slider->point(overlap.center()), slider->knob1());
    EXPECT_EQ(slider->point(QPointF(slider->knob0()->frame().left() + 1, kHeight / 2.0)), slider->knob0());
}

TEST(MultiSlider, ValuesFollowTheRangeAndAreLimitedToIt)
{
    MRVKLN_MultiSlider slider;
    slider.resize(kWidth, kHeight);
    slider.show();
    slider.setMinValue(10);
    slider.setMaxValue(20);
    EXPECT_DOUBLE_EQ(slider.scale(), 10);
    EXPECT_DOUBLE_EQ(slider.value0(), 15);
    slider.setValue0(25);
    EXPECT_DOUBLE_EQ(slider.value0(), 20);
    EXPECT_DOUBLE_EQ(slider.knob0()->slotValue(), 1);
    slider.setValue1(-3);
    EXPECT_DOUBLE_EQ(slider.value1(), 10);
    // A nil value counts as 0, which the range of 10 to 20 then raises to 10.
    slider.setNilValueForKey("value0");
    EXPECT_DOUBLE_EQ(slider.value0(), 10);   // 0 limited to the minimum
    slider.setNilValueForKey("something");

    // An empty or inverted range has the scale 1: values are the minimum plus the fraction.
    slider.setValue0(15);
    // The knob keeps its fraction, 0.5, through both range changes. With the minimum at 30 and the
    // maximum at 10 the scale is 1, so the value reads 30 + 0.5 * 1 = 30.5.
    slider.setMaxValue(10);
    EXPECT_DOUBLE_EQ(slider.scale(), 1);
    slider.setMinValue(30);
    EXPECT_DOUBLE_EQ(slider.value0(), 30.5);
}

TEST(MultiSlider, WholeNumbersRoundHalvesAwayFromZeroWithinTheRange)
{
    struct Case { double min, max, value, expected; };
    // A result must be whole and also inside the range, so rounding alone is not enough. In 0 to
    // 6.5, 6.6 is limited to 6.5, which would round to 7, so 6 is expected. In 0.2 to 3, 0.1 would
    // give 0, so the answer is 1.
    const Case cases[] = {
        {1, 7, 3.5, 4},   {1, 7, 7.6, 7},  {0.5, 7, 0.4, 1},  {-5, 5, -2.5, -3},
        {-5, 5, 2.5, 3},  {1, 7, 2.49, 2}, {0, 6.5, 6.6, 6},  {0.2, 3, 0.1, 1},
    };
    MRVKLN_MultiSlider slider;
    for (const Case& c : cases) {
        slider.setMinValue(c.min);
        slider.setMaxValue(c.max);
        EXPECT_DOUBLE_EQ(slider.integerValueForValue(c.value), c.expected) << c.value << " in " << c.min << "..." << c.max;
    }
}

TEST(MultiSlider, KnobsAreAlwaysDrawnInsideTheControl)
{
    // Made at one size, laid out at others, with values at both ends and an inverted whole-number
    // range, the knobs' rectangles stay within the control.
    const QSize sizes[] = {{262, 24}, {80, 12}, {600, 40}, {30, 18}};
    MRVKLN_MultiSlider slider;
    for (const QSize& size : sizes) {
        slider.resize(size);
        slider.show();
        for (const auto& [first, last] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}, std::pair{0.5, 0.5}}) {
            slider.setValue0(first);
            slider.setValue1(last);
            for (MRVKLN_MultiSliderKnob* knob : slider.knobs()) {
                // A knob is at most 18 high and never higher than the control, so the 80 by 12
                // size asks for 12.
                const double height = std::min(18, size.height());
                EXPECT_TRUE(QRectF(QPointF(), size).contains(knob->frame(height))) << size.width() << "x" << size.height();
                EXPECT_TRUE(QRectF(QPointF(), size).contains(knob->outline(height).boundingRect()));
            }
        }
    }
    // The slider still has the last size, 30 by 18, which is why the frames below are asked for at
    // height 18. The values read are dropped: what counts is where the knobs stand afterwards.
    slider.setOnlyIntegers(true);
    slider.setMinValue(5);
    slider.setMaxValue(3);
    slider.value0();
    slider.value1();
    for (MRVKLN_MultiSliderKnob* knob : slider.knobs())
        EXPECT_TRUE(QRectF(slider.rect()).contains(knob->frame(18)));
}

TEST(MultiSlider, TheControlDrawsItsSlotAccentAndKnobs)
{
    MRVKLN_RangeSlider slider;
    slider.resize(kWidth, kHeight);
    slider.show();
    slider.setValue0(0.2);
    slider.setValue1(0.7);
    const QString path = saveControlSnapshot(&slider, "MRVKLN_RangeSlider");
    ASSERT_FALSE(path.isEmpty());
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    const QColor background = image.pixelColor(1, 1);
    // Widget coordinates are used directly as pixels, so the snapshot must have one pixel per
    // point.
    const int y = int(slider.slotFrame().center().y());
    // Accent line between the knobs, plain slot outside them, and the knobs differ from the background.
    EXPECT_NE(image.pixelColor(int(xForFraction(0.45)), y), image.pixelColor(int(xForFraction(0.9)), y));
    EXPECT_NE(image.pixelColor(int(xForFraction(0.9)), y), background);
    // The slot is only 3 high, so 5 pixels above its centre lies clear of it and a colour other
    // than the background must come from the knob.
    EXPECT_NE(image.pixelColor(int(slider.knob0()->frame().center().x()), y - 5), background);
    EXPECT_NE(image.pixelColor(int(slider.knob1()->frame().center().x()), y - 5), background);
}

TEST(RangeSlider, LengthMovesOnlyTheSecondKnob)
{
    MRVKLN_RangeSlider slider;
    slider.resize(kWidth, kHeight);
    slider.show();
    slider.setMinValue(0);
    slider.setMaxValue(100);
    slider.setLocation(20);
    slider.setLength(30);
    EXPECT_DOUBLE_EQ(slider.location(), 20);
    EXPECT_DOUBLE_EQ(slider.length(), 30);
    EXPECT_DOUBLE_EQ(slider.value1(), 50);
    QSignalSpy location(&slider, &MRVKLN_RangeSlider::locationChanged);
    QSignalSpy length(&slider, &MRVKLN_RangeSlider::lengthChanged);
    // Moves the second knob from 50 to 30 and leaves the first at 20, hence no location signal.
    slider.setLength(10);
    EXPECT_EQ(location.count(), 0);
    EXPECT_EQ(length.count(), 1);
    // The second knob stays at 30, so the length becomes 30 - 80 = -50.
    slider.setLocation(80);
    EXPECT_DOUBLE_EQ(slider.length(), -50);
    // A nil length is 0, which brings the second knob to the first, at 80.
    slider.setNilValueForKey("length");
    EXPECT_DOUBLE_EQ(slider.value1(), 80);
    slider.setNilValueForKey("location");
    EXPECT_DOUBLE_EQ(slider.location(), 0);
}

TEST(DateSlider, DatesAreSecondsSinceTheReferenceDate)
{
    MRVKLN_DateSlider slider;
    slider.resize(kWidth, kHeight);
    slider.show();
    const QDateTime min(QDate(2026, 12, 1), QTime(0, 0), Qt::UTC);
    const QDateTime max(QDate(2026, 12, 11), QTime(0, 0), Qt::UTC);
    slider.setDateMin(min);
    slider.setDateMax(max);
    EXPECT_DOUBLE_EQ(slider.minValue(), MRVKLN_DateSlider::secondsSinceReferenceDate(min));
    EXPECT_EQ(slider.dateMin(), min);
    EXPECT_EQ(slider.dateMax(), max);
    // Pins the reference date to the start of 2001 in UTC: one day later is 86400 seconds.
    EXPECT_DOUBLE_EQ(MRVKLN_DateSlider::secondsSinceReferenceDate(QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC)), 86400);

    QSignalSpy begin(&slider, &MRVKLN_DateSlider::dateBeginChanged);
    // Two and a half days into a range of ten, hence the fraction 0.25 checked below.
    slider.setDateBegin(QDateTime(QDate(2026, 12, 3), QTime(12, 0), Qt::UTC));
    slider.setDateEnd(QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC));   // beyond the maximum
    EXPECT_EQ(begin.count(), 1);
    EXPECT_EQ(slider.dateBegin(), QDateTime(QDate(2026, 12, 3), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(slider.dateEnd(), max);
    EXPECT_NEAR(slider.knob0()->slotValue(), 0.25, 1e-9);
    saveControlSnapshot(&slider, "MRVKLN_DateSlider");

    // Crosses the two dates first, so that `reset` has to move both knobs.
    slider.setDateBegin(max);
    slider.setDateEnd(min);
    slider.reset();
    EXPECT_EQ(slider.dateBegin(), min);
    EXPECT_EQ(slider.dateEnd(), max);

    // A minimum after the maximum behaves like any inverted range.
    slider.setDateMin(max);
    slider.setDateMax(min);
    EXPECT_DOUBLE_EQ(slider.scale(), 1);
    EXPECT_EQ(slider.dateBegin(), max);
    // The end knob keeps the fraction 1 from the reset, and an inverted range has the scale 1, so
    // it reads one second after the minimum.
    EXPECT_EQ(slider.dateEnd(), max.addSecs(1));
}

} // namespace
