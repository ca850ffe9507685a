/*
 * Turns mouse and touch input into movements of an attached scroll area's vertical bar, and draws
 * itself from that bar. Both kinds of input end in press, drag and release; press records what was
 * hit in m_activeHit, and drag depends on it. The scroll position lives only in the bar: the thumb
 * is computed from it each time, and the bar's change signals trigger the redraw. Painting and hit
 * testing use the same rectangle methods, so a part is touched where it is drawn.
 */
#include "QAVO_TouchScroller.h"


#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <cmath>

namespace {

QColor whiteWithAlpha(double alpha)
{
    QColor colour = Qt::white;
    colour.setAlphaF(float(alpha));
    return colour;
}

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
}

} // namespace

QAVO_TouchScroller::QAVO_TouchScroller(QWidget* parent)
    : QWidget(parent)
    , m_trackColor(whiteWithAlpha(0.12))
    , m_thumbColor(whiteWithAlpha(0.9))
    , m_buttonColor(whiteWithAlpha(0.22))
    , m_arrowColor(Qt::white)
{
    setAttribute(Qt::WA_AcceptTouchEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

QAVO_TouchScroller::~QAVO_TouchScroller()
{
    detach();
    stopAutoRepeat();
}

QSize QAVO_TouchScroller::sizeHint() const
{
    return {60, int(2 * m_buttonHeight + m_thumbHeight)};
}

// MARK: - following the scroll area

void QAVO_TouchScroller::attachToScrollView(QAbstractScrollArea* scrollView)
{
    // Attaching the same area again keeps the existing connections.
    if (scrollView == m_attachedScrollView)
        return;
    detach();
    m_attachedScrollView = scrollView;
    if (!scrollView)
        return;
    followScrollBar(scrollView->verticalScrollBar());
    update();
}

// Swaps only the signal connections and leaves m_attachedScrollView alone, because the queued
// handover below asks that area for its new bar. Old connections go first, so no bar is followed
// twice.
void QAVO_TouchScroller::followScrollBar(QScrollBar* bar)
{
    for (const QMetaObject::Connection& connection : std::as_const(m_scrollConnections))
        disconnect(connection);
    m_scrollConnections.clear();
    if (!bar)
        return;
    auto redraw = [this] { update(); };
    m_scrollConnections << connect(bar, &QScrollBar::valueChanged, this, redraw)
                        << connect(bar, &QScrollBar::rangeChanged, this, redraw)
                        // The scroll area may get another vertical scroll bar (an invisible one, say);
                        // the old bar's end hands over to the new one. The bar also goes when the
                        // area itself is being destroyed, and the area must not be asked anything
                        // then: the new bar is looked for once the event loop comes back, when a
                        // destroyed area has left m_attachedScrollView null.
                        << connect(bar, &QObject::destroyed, this, [this] {
                               followScrollBar(nullptr);
                               // Queued on this object, so the call is dropped if the scroller
                               // itself is destroyed before the event loop gets to it.
                               QMetaObject::invokeMethod(this, [this] {
                                   followScrollBar(m_attachedScrollView ? m_attachedScrollView->verticalScrollBar() : nullptr);
                                   update();
                               }, Qt::QueuedConnection);
                           });
}

void QAVO_TouchScroller::detach()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_scrollConnections))
        disconnect(connection);
    m_scrollConnections.clear();
    m_attachedScrollView = nullptr;
}

// MARK: - scrolling

void QAVO_TouchScroller::pageByPages(double pages)
{
    QScrollBar* bar = m_attachedScrollView ? m_attachedScrollView->verticalScrollBar() : nullptr;
    if (!bar)
        return;
    const double maxY = std::max(0, bar->maximum() - bar->minimum());
    // Positions are counted from the bar's minimum, so the range need not start at 0. With a range
    // of 0 to 1000, a page step of 300 and the value at 800, pageDown asks for 800 + 270 = 1070
    // and is held at 1000. Moving 0.9 of a page keeps a tenth of the old view visible.
    double y = (bar->value() - bar->minimum()) + pages * bar->pageStep();
    y = std::min(y, maxY);
    y = std::max(y, 0.0);
    bar->setValue(bar->minimum() + int(std::lround(y)));
    update();
}

void QAVO_TouchScroller::setScrollNormalized(double value)
{
    QScrollBar* bar = m_attachedScrollView ? m_attachedScrollView->verticalScrollBar() : nullptr;
    if (!bar)
        return;
    const double range = std::max(0, bar->maximum() - bar->minimum());
    // The value is not clamped here; the scroll bar itself limits what it is given to its range.
    // The redraw comes from the bar's valueChanged signal.
    bar->setValue(bar->minimum() + int(std::lround(value * range)));
}

double QAVO_TouchScroller::normalizedScrollValue() const
{
    const QScrollBar* bar = m_attachedScrollView ? m_attachedScrollView->verticalScrollBar() : nullptr;
    if (!bar)
        return 0;
    const double range = bar->maximum() - bar->minimum();
    // Content that fits has no range; returning 0 avoids a division by zero and puts the thumb at
    // the top.
    if (range <= 0)
        return 0;
    return std::clamp((bar->value() - bar->minimum()) / range, 0.0, 1.0);
}

// Any earlier timer is stopped first, so two never page at once. The first repeat comes one
// interval after the start, which is why press pages once itself beforehand.
void QAVO_TouchScroller::startAutoRepeat(PageAction action)
{
    stopAutoRepeat();
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(kAutoRepeatIntervalMs);
    connect(timer, &QTimer::timeout, this, [this, action] { (this->*action)(); });
    timer->start();
    m_autoRepeatTimer = timer;
}

void QAVO_TouchScroller::stopAutoRepeat()
{
    if (m_autoRepeatTimer) {
        m_autoRepeatTimer->stop();
        // Deferred deletion lets this be called even from within the timer's own timeout. The
        // pointer is cleared at once, so autoRepeatTimer() reports null straight away.
        m_autoRepeatTimer->deleteLater();
    }
    m_autoRepeatTimer = nullptr;
}

// MARK: - geometry

QRectF QAVO_TouchScroller::upButtonRect() const
{
    return {0, 0, double(width()), m_buttonHeight};
}

QRectF QAVO_TouchScroller::downButtonRect() const
{
    return {0, height() - m_buttonHeight, double(width()), m_buttonHeight};
}

QRectF QAVO_TouchScroller::trackRect() const
{
    // In a widget shorter than its two buttons the track becomes empty instead of getting a
    // negative height.
    return {0, m_buttonHeight, double(width()), std::max(0.0, height() - 2 * m_buttonHeight)};
}

QRectF QAVO_TouchScroller::thumbRect() const
{
    const QRectF track = trackRect();
    // A thumb as tall as the track could not travel, so none is shown. With the default sizes the
    // widget must be more than 2 × 60 + 80 = 200 high to have one.
    if (m_thumbHeight >= track.height())
        return {};
    // The top of the document puts the thumb at the top of the track.
    const double y = track.y() + normalizedScrollValue() * (track.height() - m_thumbHeight);
    return {track.x(), y, track.width(), m_thumbHeight};
}

// The order decides overlaps: a point on the edge shared by a button and the track belongs to the
// button, and the thumb is tested before the track it lies in.
qint64 QAVO_TouchScroller::hitTestAtPoint(const QPointF& point) const
{
    if (upButtonRect().contains(point))
        return UpButton;
    if (downButtonRect().contains(point))
        return DownButton;
    const QRectF thumb = thumbRect();
    if (thumb.height() > 0 && thumb.contains(point))
        return Thumb;
    if (trackRect().contains(point))
        return point.y() < thumb.y() ? TrackAbove : TrackBelow;
    return None;
}

// MARK: - drawing

void QAVO_TouchScroller::drawArrowInRect(QPainter& painter, const QRectF& rect, bool pointingUp) const
{
    // 32 points wide and 26 tall around the centre; the apex points the stated way on screen.
    const QPointF centre = rect.center();
    // Y grows downwards, so a negative offset puts the apex above the centre and the base below
    // it.
    const double tip = pointingUp ? -13 : 13;
    QPainterPath arrow;
    arrow.moveTo(centre.x() - 16, centre.y() - tip);
    arrow.lineTo(centre.x() + 16, centre.y() - tip);
    arrow.lineTo(centre.x(), centre.y() + tip);
    arrow.closeSubpath();
    painter.fillPath(arrow, m_arrowColor);
}

void QAVO_TouchScroller::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_backgroundFillColor.isValid()) {
        // Source mode replaces the pixels, alpha included, so a translucent background is not
        // blended with what was there. Normal blending returns before the translucent parts are
        // drawn.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), m_backgroundFillColor);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // The insets here and below only affect the drawing; hits are tested against the full
    // rectangles.
    fillRounded(painter, trackRect().adjusted(6, 0, -6, 0), m_cornerRadius, m_trackColor);
    fillRounded(painter, upButtonRect().adjusted(4, 2, -4, -2), m_cornerRadius, m_buttonColor);
    drawArrowInRect(painter, upButtonRect(), true);
    fillRounded(painter, downButtonRect().adjusted(4, 2, -4, -2), m_cornerRadius, m_buttonColor);
    drawArrowInRect(painter, downButtonRect(), false);
    const QRectF thumb = thumbRect();
    if (thumb.height() > 0)
        fillRounded(painter, thumb.adjusted(4, 2, -4, -2), m_cornerRadius, m_thumbColor);
}

// MARK: - pointer and touches

void QAVO_TouchScroller::press(const QPointF& point)
{
    // The hit is settled once for the whole gesture: a finger that slides off a held button keeps
    // it repeating until release.
    m_activeHit = hitTestAtPoint(point);
    switch (m_activeHit) {
    case UpButton:
        pageUp();
        startAutoRepeat(&QAVO_TouchScroller::pageUp);
        break;
    case DownButton:
        pageDown();
        startAutoRepeat(&QAVO_TouchScroller::pageDown);
        break;
    case Thumb:
        // Remembers where in the thumb it was gripped, so that it does not jump under the finger.
        // With the thumb's top at 160 and a press at 190, the offset is 30.
        m_dragOffsetInThumb = point.y() - thumbRect().y();
        break;
    case TrackAbove:
        pageUp();
        break;
    case TrackBelow:
        pageDown();
        break;
    default:
        break;
    }
}

void QAVO_TouchScroller::drag(const QPointF& point)
{
    if (m_activeHit != Thumb)
        return;
    const QRectF track = trackRect();
    const double range = track.height() - m_thumbHeight;
    if (range > 0) {
        // Continuing that example, moving to 240 puts the thumb's top at 210, which is 150 of the
        // 200 points of travel, so the document scrolls to 0.75.
        double y = point.y() - m_dragOffsetInThumb;
        y = std::min(y, track.y() + range);
        y = std::max(y, track.y());
        setScrollNormalized((y - track.y()) / range);
    }
    update();
}

// Ends any gesture, whatever was hit; clearing the hit makes later moves do nothing in drag.
void QAVO_TouchScroller::release()
{
    stopAutoRepeat();
    m_activeHit = None;
}

// Only the left button works the control; presses of other buttons get QWidget's default handling.
void QAVO_TouchScroller::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    press(event->position());
    event->accept();
}

void QAVO_TouchScroller::mouseMoveEvent(QMouseEvent* event)
{
    drag(event->position());
    event->accept();
}

void QAVO_TouchScroller::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    release();
    event->accept();
}

bool QAVO_TouchScroller::event(QEvent* event)
{
    // Touch is offered to m_touch first, with the same three steps the mouse handlers use. The
    // third callback applies the last position before letting go, while the fourth lets go without
    // moving. Events it does not take go on to QWidget::event, which also dispatches the mouse
    // handlers above.
    const bool touched = m_touch.handle(
        event, [this](QPointF p) { press(p); }, [this](QPointF p) { drag(p); },
        [this](QPointF p) {
            drag(p);
            release();
        },
        [this] { release(); });
    return touched || QWidget::event(event);
}
