/*
 * Runs a horizontal slider whose two knobs each hold a fraction of a shared slot, from which the
 * values, the drawn places and the accent line are derived. A press picks a knob and fixes its
 * limits, a drag turns pointer movement into a new place and fraction, and a release lets the knob
 * go; mouse and touch share this path. Setting a fraction makes the knob signal the slider, which
 * updates the accent line and notifies owners. Values set from code take the opposite way, from
 * value to fraction and then to place through observeSlotValue. With whole numbers only, reading a
 * value also writes the fraction and moves the knob.
 */
#include "MRVKLN_MultiSlider.h"


#include "Logger.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

// The inset exceeds the knob width of 9, so a knob at either end of the slot still has 2 points to
// spare inside the control.
constexpr double kSlotInsetX = 11;
constexpr double kSlotInsetY = 1;
constexpr double kSlotHeight = 3;
constexpr double kSlotCornerRadius = 2;
constexpr double kAccentLineWidth = 3;

// Rounds the corner at `corner` between the path's current point and `next`, as a tangent arc of
// about `radius` would, and leaves the path at the far tangent point.
void addArcToPoint(QPainterPath& path, const QPointF& corner, const QPointF& next, double radius)
{
    const QPointF from = path.currentPosition();
    QPointF v1 = from - corner;
    QPointF v2 = next - corner;
    const double l1 = std::hypot(v1.x(), v1.y());
    const double l2 = std::hypot(v2.x(), v2.y());
    // If either neighbour coincides with the corner there is no direction to round towards, and a
    // plain line to the corner is drawn.
    if (l1 <= 0 || l2 <= 0) {
        path.lineTo(corner);
        return;
    }
    v1 /= l1;
    v2 /= l2;
    // Rounding can push the dot product slightly past 1 or -1, where acos would return NaN.
    const double angle = std::acos(std::clamp(v1.x() * v2.x() + v1.y() * v2.y(), -1.0, 1.0));
    const double tangent = std::tan(angle / 2);
    // This is how far from the corner the curve starts and ends. At a right angle tan(45°) is 1,
    // so the distance equals the radius; the cap at both side lengths keeps the curve from running
    // past a neighbouring point.
    const double distance = tangent > 0 ? std::min({radius / tangent, l1, l2}) : 0;
    path.lineTo(corner + v1 * distance);
    path.quadTo(corner, corner + v2 * distance);
}

QColor blend(const QColor& a, const QColor& b, double fraction)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * fraction),
                            float(a.greenF() + (b.greenF() - a.greenF()) * fraction),
                            float(a.blueF() + (b.blueF() - a.blueF()) * fraction),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * fraction));
}

QString knobNameForLog(const MRVKLN_MultiSliderKnob* knob)
{
    return knob ? knob->name() : QStringLiteral("(null)");
}

} // namespace

// MARK: - knob

MRVKLN_MultiSliderKnob::MRVKLN_MultiSliderKnob(quint64 index, QObject* parent)
    : QObject(parent), m_index(index)
{
}

MRVKLN_MultiSliderKnob* MRVKLN_MultiSliderKnob::knobWithIndex(quint64 index, QObject* parent)
{
    return new MRVKLN_MultiSliderKnob(index, parent);
}

// The signal goes out even when the fraction is unchanged. setSlotValueUnobserved is the way to
// store one without notice.
void MRVKLN_MultiSliderKnob::setSlotValue(double slotValue)
{
    m_slotValue = slotValue;
    Q_EMIT slotValueChanged();
}

QRectF MRVKLN_MultiSliderKnob::frame(double height) const
{
    // With both knobs at x = 50 the first covers 41 to 50 and the second 50 to 59, so they touch
    // without overlapping.
    const double left = m_index == 0 ? m_position.x() - kWidth : m_position.x();
    return {left, m_position.y() - height / 2, kWidth, height};
}

QPainterPath MRVKLN_MultiSliderKnob::outline(double height) const
{
    // Drawn for the first knob with the straight edge at the right; later knobs mirror it, so the
    // straight edge always faces the other knob and the outline never leaves the frame.
    const double w = kWidth;
    const double radius = w * 0.33;
    const double pointY = height - height * 0.53;   // the side corner, measured from the top
    QPainterPath path;
    path.moveTo(w, height);
    path.lineTo(w, 0);
    // The first call rounds the side corner, where the slanted edge from the top right meets the
    // left side, and the second rounds the bottom left corner. closeSubpath then draws the bottom
    // edge back to the start.
    addArcToPoint(path, QPointF(0, pointY), QPointF(0, height), radius);
    addArcToPoint(path, QPointF(0, height), QPointF(w / 2, height), radius);
    path.closeSubpath();
    QTransform place;
    const QRectF box = frame(height);
    // The mirrored case maps x to box.right() - x. In a box from 50 to 59 the straight edge at x =
    // 9 lands on 50, and the rounded side at 0 lands on 59.
    if (m_index == 0)
        place.translate(box.left(), box.top());
    else
        place.translate(box.right(), box.top()).scale(-1, 1);
    return place.map(path);
}

// MARK: - slider

MRVKLN_MultiSlider::MRVKLN_MultiSlider(QWidget* parent)
    : QWidget(parent)
{
    afterInit();
}

MRVKLN_MultiSlider::~MRVKLN_MultiSlider() = default;

void MRVKLN_MultiSlider::afterInit()
{
    setAttribute(Qt::WA_AcceptTouchEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The slot comes before the knobs, because addAKnob copies its ends into each new knob.
    layoutSlot();
    addAKnob();
    addAKnob();
    connect(knob0(), &MRVKLN_MultiSliderKnob::slotValueChanged, this, [this] {
        setStrokeStart(knob0()->slotValue());
        Q_EMIT value0Changed();
    });
    connect(knob1(), &MRVKLN_MultiSliderKnob::slotValueChanged, this, [this] {
        setStrokeEnd(knob1()->slotValue());
        Q_EMIT value1Changed();
    });
    // The knobs received their starting fraction before the connections above existed, so the
    // accent line has to be set once by hand.
    setStrokeStart(knob0()->slotValue());
    setStrokeEnd(knob1()->slotValue());
}

void MRVKLN_MultiSlider::layoutSlot()
{
    // The slot is 3 points high, 11 points in from either end, centred in the height.
    const double insetHeight = std::max(0.0, height() - 2 * kSlotInsetY);
    // A control 200 wide gets a slot of 178, from x = 11 to 189. One narrower than the two insets
    // gets width 0, which setDelta checks before it divides.
    const double slotWidth = std::max(0.0, width() - 2 * kSlotInsetX);
    const double unflippedY = (insetHeight - kSlotHeight) / 2;
    m_slotFrame = QRectF(kSlotInsetX, height() - unflippedY - kSlotHeight, slotWidth, kSlotHeight);
    for (MRVKLN_MultiSliderKnob* knob : std::as_const(m_knobs)) {
        knob->setSlotMin(slotMin());
        knob->setSlotMax(slotMax());
        // The outer drag limits are the slot's ends; the inner ones are set when a drag begins.
        if (!knob->knobPreceding())
            knob->setMinPosition(QPointF(slotMin(), 0));
        if (!knob->knobFollowing())
            knob->setMaxPosition(QPointF(slotMax(), 1));
    }
}

void MRVKLN_MultiSlider::addAKnob()
{
    MRVKLN_MultiSliderKnob* previous = m_knobs.isEmpty() ? nullptr : m_knobs.last();
    // The index is the count before appending, so the knobs are named knob0 and knob1, and index 0
    // marks the one drawn to the left of its position.
    MRVKLN_MultiSliderKnob* knob = MRVKLN_MultiSliderKnob::knobWithIndex(quint64(m_knobs.size()), this);
    if (previous)
        previous->setKnobFollowing(knob);
    knob->setKnobPreceding(previous);
    knob->setSlotMin(slotMin());
    knob->setSlotMax(slotMax());
    knob->setName(QStringLiteral("knob%1").arg(knob->index()));
    knob->setMinPosition(previous ? previous->minPosition() : QPointF(slotMin(), 0));
    knob->setMaxPosition(QPointF(slotMax(), 1));
    const QPointF centre(width() / 2.0, height() / 2.0);
    knob->setPosition(centre);
    // Both knobs start in the middle, and the earlier one may not be dragged beyond the new one.
    if (previous)
        previous->setMaxPosition(centre);
    knob->setSlotValue(0.5);
    m_knobs.append(knob);
}

double MRVKLN_MultiSlider::knobHeight() const
{
    return std::min(MRVKLN_MultiSliderKnob::kHeight, double(height()));
}

QSize MRVKLN_MultiSlider::sizeHint() const
{
    return {200, 22};
}

void MRVKLN_MultiSlider::resizeEvent(QResizeEvent* event)
{
    // The slot follows the control's size, and the knobs follow their fractions, so that a control
    // laid out after it was made never draws a knob beyond its edges.
    QWidget::resizeEvent(event);
    // The slot is laid out first because observeSlotValue places the knobs by its ends. The knobs
    // then go from first to last, since each is held back by the place of the one before it, which
    // must already be up to date.
    layoutSlot();
    for (MRVKLN_MultiSliderKnob* knob : std::as_const(m_knobs)) {
        knob->setPosition(QPointF(knob->position().x(), height() / 2.0));
        observeSlotValue(knob);
    }
}

double MRVKLN_MultiSlider::scale() const
{
    // The fallback of 1 keeps the divisions by scale() defined when the range is empty or
    // inverted.
    return m_maxValue > m_minValue ? m_maxValue - m_minValue : 1.0;
}

void MRVKLN_MultiSlider::setMinValue(double minValue)
{
    // The knobs keep their fractions when the range changes, so the values they stand for change
    // instead, and both value signals are sent.
    m_minValue = minValue;
    Q_EMIT minValueChanged();
    Q_EMIT scaleChanged();
    Q_EMIT value0Changed();
    Q_EMIT value1Changed();
}

void MRVKLN_MultiSlider::setMaxValue(double maxValue)
{
    // With a minimum of 0 and a knob at fraction 0.5, raising the maximum from 1 to 10 turns its
    // value from 0.5 into 5 without moving the knob.
    m_maxValue = maxValue;
    Q_EMIT maxValueChanged();
    Q_EMIT scaleChanged();
    Q_EMIT value0Changed();
    Q_EMIT value1Changed();
}

void MRVKLN_MultiSlider::setStrokeStart(double strokeStart)
{
    m_strokeStart = strokeStart;
    update();
}

void MRVKLN_MultiSlider::setStrokeEnd(double strokeEnd)
{
    m_strokeEnd = strokeEnd;
    update();
}

double MRVKLN_MultiSlider::value0()
{
    MRVKLN_MultiSliderKnob* knob = knob0();
    double value = m_minValue + scale() * knob->slotValue();
    if (m_onlyIntegers) {
        value = integerValueForValue(value);
        // In a range of 0 to 10 a fraction of 0.43 reads as 4.3, becomes 4 and is stored as 0.4.
        // It is stored without notice because a listener that reads value0() on value0Changed
        // would otherwise set off the same signal again without end.
        knob->setSlotValueUnobserved((value - m_minValue) / scale());
        observeSlotValue(knob);
    }
    return value;
}

double MRVKLN_MultiSlider::value1()
{
    MRVKLN_MultiSliderKnob* knob = knob1();
    double value = m_minValue + scale() * knob->slotValue();
    if (m_onlyIntegers) {
        value = integerValueForValue(value);
        // Stored without notice for the same reason as in value0(); observeSlotValue then moves
        // the knob and the accent line.
        knob->setSlotValueUnobserved((value - m_minValue) / scale());
        observeSlotValue(knob);
    }
    return value;
}

void MRVKLN_MultiSlider::setValue0(double value)
{
    setValue(value, knob0());
}

void MRVKLN_MultiSlider::setValue1(double value)
{
    setValue(value, knob1());
}

void MRVKLN_MultiSlider::setValue(double value, MRVKLN_MultiSliderKnob* knob)
{
    if (!knob)
        return;
    // The minimum is applied last, so an inverted range yields minValue.
    value = std::max(std::min(value, m_maxValue), m_minValue);
    // Listeners are notified inside this call, before the next line brings the knob to its new
    // place.
    knob->setSlotValue((value - m_minValue) / scale());
    observeSlotValue(knob);
}

double MRVKLN_MultiSlider::integerValueForValue(double value) const
{
    // In a range of 0.4 to 9.6, the value 9.6 rounds to 10, which is outside, and becomes 9;
    // likewise 0.4 rounds to 0 and becomes 1.
    const double rounded = std::round(value);
    if (rounded > m_maxValue)
        return std::floor(m_maxValue);
    if (rounded < m_minValue)
        return std::ceil(m_minValue);
    return rounded;
}

void MRVKLN_MultiSlider::setNilValueForKey(const QString& key)
{
    // The 0 is limited like any other value, so in a range of 5 to 10 the knob ends up at 5.
    if (key == QLatin1String("value0"))
        setValue0(0);
    else if (key == QLatin1String("value1"))
        setValue1(0);
}

MRVKLN_MultiSliderKnob* MRVKLN_MultiSlider::knobNamed(const QString& name) const
{
    // A null QString compares equal to an empty one, so without this check it could match a knob
    // whose name is empty.
    if (name.isNull())
        return nullptr;
    for (MRVKLN_MultiSliderKnob* knob : m_knobs)
        if (knob->name() == name)
            return knob;
    return nullptr;
}

// The search uses the same frame height as the painting. Where two touching knobs share an edge,
// the later knob gets the press.
MRVKLN_MultiSliderKnob* MRVKLN_MultiSlider::point(const QPointF& point) const
{
    // Later knobs lie above earlier ones, and all of them above the accent line.
    for (auto it = m_knobs.crbegin(); it != m_knobs.crend(); ++it)
        if ((*it)->frame(knobHeight()).contains(point))
            return *it;
    return nullptr;
}

void MRVKLN_MultiSlider::observeSlotValue(MRVKLN_MultiSliderKnob* knob)
{
    // In a slot from 11 to 189 a fraction of 0.25 gives x = 11 + 178 * 0.25 = 55.5. If the knob
    // before it stands further right, only the drawn place is held there; the fraction is left as
    // it is.
    double x = knob->slotMin() + (knob->slotMax() - knob->slotMin()) * knob->slotValue();
    if (MRVKLN_MultiSliderKnob* preceding = knob->knobPreceding(); preceding && preceding->position().x() > x)
        x = preceding->position().x();
    // A fraction outside 0...1 (an inverted value range snapped to whole numbers) still draws the
    // knob at the slot's end, inside the control.
    x = std::clamp(x, knob->slotMin(), std::max(knob->slotMin(), knob->slotMax()));
    knob->setPosition(QPointF(x, knob->position().y()));
    // A snapped fraction is written without notice; the accent line follows it here.
    if (knob == knob0())
        m_strokeStart = knob->slotValue();
    if (knob == knob1())
        m_strokeEnd = knob->slotValue();
    update();
}

void MRVKLN_MultiSlider::setActiveKnob(MRVKLN_MultiSliderKnob* knob)
{
    if (knob == m_activeKnob)
        return;
    if (m_activeKnob)
        m_activeKnob->setActive(false);
    if (knob) {
        knob->setActive(true);
        // setDelta measures the whole drag from this place. The neighbours' places are taken as
        // limits now, since only the active knob is dragged.
        knob->setStartPosition(knob->position());
        if (MRVKLN_MultiSliderKnob* preceding = knob->knobPreceding())
            knob->setMinPosition(preceding->position());
        if (MRVKLN_MultiSliderKnob* following = knob->knobFollowing())
            knob->setMaxPosition(following->position());
    }
    m_activeKnob = knob;
    Logger::error(QStringLiteral("activeKnob '%1'").arg(knobNameForLog(knob)));
    update();
}

void MRVKLN_MultiSlider::setDelta(MRVKLN_MultiSliderKnob* knob, const QPointF& delta)
{
    // The delta is the press point minus the current point, so subtracting it adds the movement:
    // pressed at 60 and now at 75, the delta is -15 and a knob that began at 55 goes to 70.
    // Counting from the start keeps whole-number snapping during the drag from building up an
    // offset.
    double x = knob->startPosition().x() - delta.x();
    x = std::min(x, knob->maxPosition().x());
    x = std::max(x, knob->minPosition().x());
    // A knob already resting against its limit sends no further signals while the pointer moves
    // on.
    if (x == knob->position().x())
        return;
    const double span = knob->slotMax() - knob->slotMin();
    // The position is written before the fraction because setSlotValue notifies listeners. One
    // that reads a whole-number value moves the knob to the snapped place, and writing the
    // position afterwards would undo that.
    knob->setPosition(QPointF(x, knob->startPosition().y()));
    if (span > 0)
        knob->setSlotValue((x - knob->slotMin()) / span);
    update();
}

void MRVKLN_MultiSlider::press(const QPointF& point)
{
    m_pointMouseDown = point;
    // A press on the bare track finds no knob and leaves none active, so the drags that follow do
    // nothing.
    setActiveKnob(this->point(point));
}

void MRVKLN_MultiSlider::drag(const QPointF& point)
{
    if (m_activeKnob)
        setDelta(m_activeKnob, m_pointMouseDown - point);
}

void MRVKLN_MultiSlider::release()
{
    setActiveKnob(nullptr);
}

void MRVKLN_MultiSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    press(event->position());
    event->accept();
}

void MRVKLN_MultiSlider::mouseMoveEvent(QMouseEvent* event)
{
    drag(event->position());
    event->accept();
}

void MRVKLN_MultiSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    release();
    event->accept();
}

bool MRVKLN_MultiSlider::event(QEvent* event)
{
    // A disabled control takes the touch without passing it on, so no knob moves.
    if (!isEnabled() && MRVKLN_SingleTouch::isTouch(event))
        return true;
    // The third callback drags to its point before letting go, so that point counts in the final
    // value; the fourth lets go where the knob stands.
    const bool touched = m_touch.handle(
        event, [this](QPointF p) { press(p); }, [this](QPointF p) { drag(p); },
        [this](QPointF p) {
            drag(p);
            release();
        },
        [this] { release(); });
    return touched || QWidget::event(event);
}

void MRVKLN_MultiSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();

    // Slot, then the accent line over the chosen stretch.
    QPainterPath slot;
    slot.addRoundedRect(m_slotFrame, kSlotCornerRadius, kSlotCornerRadius);
    painter.fillPath(slot, colours.color(QPalette::Mid));
    // A line is drawn only if the second fraction is the greater. Fractions of 0.25 and 0.75 in a
    // slot from 11 to 189 give a line from 55.5 to 144.5.
    if (m_strokeEnd > m_strokeStart) {
        const double y = m_slotFrame.center().y();
        const double start = m_slotFrame.left() + m_slotFrame.width() * std::clamp(m_strokeStart, 0.0, 1.0);
        const double end = m_slotFrame.left() + m_slotFrame.width() * std::clamp(m_strokeEnd, 0.0, 1.0);
        painter.setPen(QPen(colours.color(QPalette::Highlight), kAccentLineWidth, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(start, y), QPointF(end, y));
    }

    // Knobs in the order they were added, each with a faint shadow one point below it.
    const double height = knobHeight();
    // Painting from first to last puts later knobs on top, which is why point() searches from last
    // to first; the two orders must be changed together.
    for (const MRVKLN_MultiSliderKnob* knob : std::as_const(m_knobs)) {
        const QPainterPath outline = knob->outline(height);
        QColor shadow = Qt::black;
        shadow.setAlphaF(0.18f);
        painter.setPen(Qt::NoPen);
        QPainterPath inside;
        inside.addRect(QRectF(rect()));
        painter.fillPath(outline.translated(0, 1).intersected(inside), shadow);
        const QColor fill = knob->active() ? blend(colours.color(QPalette::Base), colours.color(QPalette::Highlight), 0.4)
                                           : colours.color(QPalette::Base);
        painter.setPen(QPen(QColor(128, 128, 128), 0.5));
        painter.setBrush(fill);
        painter.drawPath(outline);
    }
}
