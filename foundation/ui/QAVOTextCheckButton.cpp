/*
 * Draws a checkable button from geometry it computes itself. titleSize feeds sizeHint, checkRect
 * and titleRect, which have to use the same gaps so that tick and title stay together as one
 * centred group. Mouse and touch presses both end in click(), which flips the checked state and
 * emits the button's signals; paintEvent then draws the tick only while the button is checked.
 */
#include "QAVOTextCheckButton.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>

namespace {
constexpr qreal kDisabledAlpha = 0.35;
}

QAVOTextCheckButton::QAVOTextCheckButton(QWidget* parent)
    : QAbstractButton(parent)
{
    commonInit();
}

QAVOTextCheckButton::QAVOTextCheckButton(const QString& title, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(title);
    commonInit();
}

void QAVOTextCheckButton::commonInit()
{
    setCheckable(true);
    // Qt delivers touch events only to widgets with this attribute, and the touch handling in
    // event() depends on them.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void QAVOTextCheckButton::setTextColor(const QColor& color)
{
    m_textColor = color.isValid() ? color : QColor(Qt::white);
    update();
}

void QAVOTextCheckButton::setCheckColor(const QColor& color)
{
    m_checkColor = color;
    update();
}

// The position changes the size hint, so the layout is told to ask again before the repaint. A
// value other than above or below is laid out as left.
void QAVOTextCheckButton::setCheckPosition(qint64 position)
{
    m_checkPosition = position;
    updateGeometry();
    update();
}

void QAVOTextCheckButton::setDebugBorderColor(const QColor& color)
{
    m_debugBorderColor = color;
    update();
}

QFont QAVOTextCheckButton::titleFont() const
{
    QFont bold = font();
    bold.setBold(true);
    return bold;
}

// Scales the colour's own alpha instead of replacing it: a text colour at 0.5 on a disabled button
// is painted at 0.5 × 0.35 = 0.175.
QColor QAVOTextCheckButton::titleColorForAlpha(qreal alpha) const
{
    QColor color = m_textColor;
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

QSizeF QAVOTextCheckButton::titleSize() const
{
    // Newlines in the text start new lines here, so a title of several lines is measured at its
    // full height.
    return QFontMetricsF(titleFont()).size(0, text());
}

// For a title of 50 × 16, the check on the left gives 50 + 4 + 15 + 12 = 81 wide and 16 + 18 = 34
// high; above or below gives 50 + 12 = 62 wide and 16 + 4 + 15 + 18 = 53 high.
QSize QAVOTextCheckButton::sizeHint() const
{
    const QSizeF title = titleSize();
    if (m_checkPosition == CheckAbove || m_checkPosition == CheckBelow)
        return QSizeF(qMax(kCheckSide, title.width()) + 12, title.height() + kCheckGap + kCheckSide + 18).toSize();
    return QSizeF(title.width() + kCheckGap + kCheckSide + 12, qMax(kCheckSide, title.height()) + 18).toSize();
}

// Centres check, gap and title as one block, then places the check inside it. With a 50 × 16 title
// in an 81 × 34 button, the row is 69 wide and the check starts at x = 40.5 - 34.5 = 6, y = 9.5.
QRectF QAVOTextCheckButton::checkRect() const
{
    const QRectF bounds = rect();
    const QSizeF title = titleSize();
    const QPointF mid = bounds.center();
    if (m_checkPosition == CheckAbove || m_checkPosition == CheckBelow) {
        const qreal top = mid.y() - (title.height() + kCheckGap + kCheckSide) / 2;
        const qreal y = m_checkPosition == CheckAbove ? top : top + title.height() + kCheckGap;
        return {mid.x() - kCheckSide / 2, y, kCheckSide, kCheckSide};
    }
    const qreal rowWidth = title.width() + kCheckSide + kCheckGap;
    return {mid.x() - rowWidth / 2, mid.y() - kCheckSide / 2, kCheckSide, kCheckSide};
}

// Mirrors checkRect, so a change to the spacing in one must be made in the other. When stacked,
// the title gets the full width and is centred by the text option; in a row it starts after the
// check and gap, at x = 6 + 15 + 4 = 25 in the example above.
QRectF QAVOTextCheckButton::titleRect() const
{
    const QRectF bounds = rect();
    const QSizeF title = titleSize();
    const QPointF mid = bounds.center();
    if (m_checkPosition == CheckAbove || m_checkPosition == CheckBelow) {
        const qreal top = mid.y() - (title.height() + kCheckGap + kCheckSide) / 2;
        const qreal y = m_checkPosition == CheckBelow ? top : top + kCheckSide + kCheckGap;
        return {bounds.left(), y, bounds.width(), title.height()};
    }
    const QRectF check = checkRect();
    return {check.left() + kCheckSide + kCheckGap, mid.y() - title.height() / 2, title.width(), title.height()};
}

void QAVOTextCheckButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal alpha = isEnabled() ? 1.0 : kDisabledAlpha;

    painter.setFont(titleFont());
    painter.setPen(titleColorForAlpha(alpha));
    QTextOption option(Qt::AlignHCenter | Qt::AlignVCenter);
    option.setWrapMode(QTextOption::NoWrap);
    painter.drawText(titleRect(), text(), option);

    // Off leaves the square unmarked: the title stays where it would be beside a mark.
    if (isChecked())
        drawCheckInRect(painter, checkRect(), alpha);

    if (m_debugBorderColor.isValid()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(m_debugBorderColor, 1));
        // A 1-point pen is centred on its path, so the half-point inset keeps the whole frame
        // inside the widget.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void QAVOTextCheckButton::drawCheckInRect(QPainter& painter, const QRectF& rect, qreal alpha) const
{
    QColor color = m_checkColor.isValid() ? m_checkColor : m_textColor;
    color.setAlphaF(float(color.alphaF() * alpha));
    // A tick: down to the low point near the middle, then up to the top right.
    const qreal x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    // In a 15-point square at the origin the tick runs from (3, 7.5) to (6.3, 10.8) to (12.3,
    // 3.6), with a pen 2.1 wide. The pen never gets thinner than 2.
    QPainterPath tick;
    tick.moveTo(x + 0.2 * w, y + h - 0.5 * h);
    tick.lineTo(x + 0.42 * w, y + h - 0.28 * w);
    tick.lineTo(x + 0.82 * w, y + 0.24 * w);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, qMax(2.0, 0.14 * w), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(tick);
    painter.restore();
}

// A quick second press arrives as a double click, whose default handler calls this method, so it
// toggles again.
void QAVOTextCheckButton::mousePressEvent(QMouseEvent* event)
{
    // The press itself toggles: no tracking until release, as on a touch screen.
    if (event->button() == Qt::LeftButton && isEnabled()) {
        click();
        event->accept();
        return;
    }
    event->ignore();
}

// The press has already completed the click, so the release is only consumed.
void QAVOTextCheckButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

bool QAVOTextCheckButton::event(QEvent* event)
{
    // Accepting the touch keeps Qt from synthesising a mouse press for it, which would toggle a
    // second time. A disabled button also consumes the touch but does not change.
    if (event->type() == QEvent::TouchBegin) {
        if (isEnabled())
            click();
        event->accept();
        return true;
    }
    if (event->type() == QEvent::TouchUpdate || event->type() == QEvent::TouchEnd) {
        event->accept();
        return true;
    }
    return QAbstractButton::event(event);
}
