/*
 * Paints a button from its style values and turns mouse and touch input into press, drag and
 * release steps. Those steps set an opacity, a glow strength and two pointer flags, then ask for a
 * repaint where the look changes. While a press lasts, dragTo() works out from positions whether
 * the pointer is inside; otherwise enter and leave events do. A disabled button ignores press,
 * release and hover changes and is drawn at its own fixed opacity.
 */
#include "StyledButton.h"

#include "AppearanceTest.h"
#include "MRVKLN_NSColor.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>
#include <QTouchEvent>

namespace {
constexpr qreal kGlowRoom = 3;   // the glow is drawn in this margin around the shape
constexpr qreal kDefaultFontPoints = 13;
constexpr qreal kDarkGlowOpacity = 0.8;
constexpr qreal kLightGlowOpacity = 0.5;
const QColor kStyledButtonLightGray(170, 170, 170);
const QColor kStyledButtonDarkGray(85, 85, 85);
}

StyledButton::StyledButton(QWidget* parent)
    : QAbstractButton(parent)
{
    basicSetup();
}

StyledButton::StyledButton(const QString& title, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(title);
    basicSetup();
}

// Touch events reach event() only with the first attribute set. This runs in the constructor,
// where the virtual setters called by resetBackground() resolve to this class, so a subclass's
// overrides are not reached.
void StyledButton::basicSetup()
{
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_Hover);
    resetBackground();
}

void StyledButton::resetBackground()
{
    setBackgroundColor(QColor());   // the appearance's fill, not one left from an earlier style
    setCornerRadius(3);
    setBorderWidth(1);
    setBorderColor(kStyledButtonLightGray);
    setTextColor(palette().color(QPalette::WindowText));
    QFont font13 = font();
    font13.setPointSizeF(kDefaultFontPoints);
    setFont(font13);
}

void StyledButton::setBackgroundColor(const QColor& color)
{
    m_backgroundColor = color;
    update();
}

void StyledButton::setBorderColor(const QColor& color)
{
    m_borderColor = color;
    update();
}

void StyledButton::setBorderWidth(qreal width)
{
    m_borderWidth = width;
    update();
}

void StyledButton::setTextColor(const QColor& color)
{
    if (!color.isValid())
        return;
    m_textColor = color;
    update();
}

void StyledButton::setCornerRadius(qreal radius)
{
    m_cornerRadius = radius;
    update();
}

// Disabling leaves m_opacity untouched, so the button returns to its stored opacity when enabled.
qreal StyledButton::layerOpacity() const
{
    return isEnabled() ? m_opacity : kDisabledOpacity;
}

bool StyledButton::isDark() const
{
    return AppearanceTest::isDarkMode(palette());
}

QColor StyledButton::effectiveBackgroundColor() const
{
    if (m_backgroundColor.isValid())
        return m_backgroundColor;
    return isDark() ? kStyledButtonDarkGray : MRVKLN_NSColor::colorWithHexColor(QStringLiteral("EFEFEF"));
}

QColor StyledButton::effectiveBorderColor() const
{
    // The default below serves a border colour later set to invalid, as construction sets light
    // grey.
    if (m_borderColor.isValid())
        return m_borderColor;
    return isDark() ? kStyledButtonLightGray : kStyledButtonDarkGray;
}

// A title of 30 by 16 needs 54 by 28 and is widened to the minimum, 60 by 28.
QSize StyledButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QSize text = metrics.size(0, this->text());
    return {qMax(text.width() + 24, 60), qMax(text.height() + 12, 28)};
}

QRectF StyledButton::backgroundRect() const
{
    return QRectF(rect()).adjusted(kGlowRoom, kGlowRoom, -kGlowRoom, -kGlowRoom);
}

void StyledButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(layerOpacity());
    const QRectF shape = backgroundRect();

    if (m_glowOpacity > 0) {
        // A glow around the whole shape, white on dark and black on light appearances.
        QColor glow = isDark() ? QColor(Qt::white) : QColor(Qt::black);
        // Alpha falls off outwards: at glow 0.5 the rings get 0.225, 0.15 and 0.075. The third
        // lies on the widget's edge, where the margin of backgroundRect() ends.
        for (int ring = 1; ring <= int(kGlowRoom); ++ring) {
            glow.setAlphaF(float(m_glowOpacity * (1.0 - ring / (kGlowRoom + 1)) * 0.6));
            painter.setPen(QPen(glow, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(shape.adjusted(-ring, -ring, ring, ring), m_cornerRadius + ring, m_cornerRadius + ring);
        }
    }

    // The pen is centred on its path, so a border of 2 is drawn 1 further in and its outer edge
    // meets the shape's.
    const qreal inset = m_borderWidth / 2;
    painter.setBrush(effectiveBackgroundColor());
    if (m_borderWidth > 0)
        painter.setPen(QPen(effectiveBorderColor(), m_borderWidth));
    else
        painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(shape.adjusted(inset, inset, -inset, -inset), m_cornerRadius, m_cornerRadius);

    painter.setFont(font());
    // The title may use the whole height: package titles are fitted to the button's frame.
    drawTitle(painter, QRectF(rect()).adjusted(5, 0, -5, 0));
}

void StyledButton::drawTitle(QPainter& painter, const QRectF& rect)
{
    QTextOption option(Qt::AlignCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    painter.setPen(m_textColor.isValid() ? m_textColor : palette().color(QPalette::WindowText));
    painter.drawText(rect, text(), option);
}

void StyledButton::pressAt(const QPointF&)
{
    if (!isEnabled())
        return;
    m_opacity = kPressedOpacity;
    m_glowOpacity = 0;
    m_mouseDown = true;
    // A press starts on the button, so the first drag outside is then seen as a crossing.
    m_mouseEntered = true;
    update();
}

// Acts on crossings, not on each move: going out while pressed restores full opacity, coming back
// dims again.
void StyledButton::dragTo(const QPointF& point)
{
    const bool inside = isInside(point);
    if (inside && !m_mouseEntered) {
        m_mouseEntered = true;
        pointerEntered();
    } else if (!inside && m_mouseEntered) {
        m_mouseEntered = false;
        pointerExited();
    }
}

void StyledButton::releaseAt(const QPointF& point)
{
    if (!isEnabled())
        return;
    m_opacity = 1.0;
    // Read before m_mouseDown is cleared: a release outside, or with no press before it, sends
    // nothing.
    const bool send = m_mouseDown && isInside(point);
    m_mouseDown = false;
    update();
    // Sent last, when the state is already that of a released button. The base class's mouse
    // handlers are not called, so pressed(), released() and the toggling of a checkable button do
    // not come from here.
    if (send)
        Q_EMIT clicked(isChecked());
}

void StyledButton::pointerEntered()
{
    if (!isEnabled())
        return;
    if (m_mouseDown) {
        m_opacity = kPressedOpacity;
    } else {
        // Brighter on a button that was itself given a dark look.
        const bool ownDark = testAttribute(Qt::WA_SetPalette) && isDark();
        // In a dark appearance with an inherited palette the weaker glow applies.
        m_glowOpacity = ownDark ? kDarkGlowOpacity : kLightGlowOpacity;
    }
    update();
}

void StyledButton::pointerExited()
{
    if (!isEnabled())
        return;
    // Full opacity shows that a release out here would send nothing.
    if (m_mouseDown)
        m_opacity = 1.0;
    m_glowOpacity = 0;
    update();
}

void StyledButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressAt(event->position());
    event->accept();
}

void StyledButton::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        dragTo(event->position());
    event->accept();
}

void StyledButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    releaseAt(event->position());
    event->accept();
}

void StyledButton::enterEvent(QEnterEvent* event)
{
    if (!m_mouseDown)
        pointerEntered();
    QAbstractButton::enterEvent(event);
}

void StyledButton::leaveEvent(QEvent* event)
{
    if (!m_mouseDown)
        pointerExited();
    QAbstractButton::leaveEvent(event);
}

bool StyledButton::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        if (touch->points().isEmpty())
            break;
        // The first finger alone is followed.
        const QPointF point = touch->points().constFirst().position();
        if (event->type() == QEvent::TouchBegin)
            pressAt(point);
        else if (event->type() == QEvent::TouchUpdate)
            dragTo(point);
        else
            releaseAt(point);
        // Accepting the begin event brings the updates and the end here, and keeps Qt from making
        // mouse events of the touch, which would press a second time.
        event->accept();
        return true;
    }
    default:
        break;
    }
    return QAbstractButton::event(event);
}
