/*
 * Draws check box pictures off screen in the application's current style: a single box, or a row
 * that sums up the state of several items. Both public methods start from a transparent image
 * sized in points and scaled by the device pixel ratio, then paint frame by frame through the
 * helpers, which turn the integer state into style flags. The row takes its elements from a fixed
 * table and never shows more than five. Style, font and palette come from QApplication, so the
 * application object must exist before anything is drawn.
 */
#include "MRVKLN_Image.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

constexpr int kBoxWidth = 14;    // one element's frame
constexpr int kBoxHeight = 16;
constexpr int kStep = 13;        // the origin moves less than a frame: neighbours overlap by a point
// The fifth frame starts at 4 * 13 = 52 and ends at 66, which leaves 6 points free on the right.
constexpr int kRowWidth = 72;    // five elements
constexpr int kElements = 5;

QStyle::State checkBoxState(int state)
{
    QStyle::State flags = QStyle::State_Enabled | QStyle::State_Mini;
    if (state == 1)
        flags |= QStyle::State_On;
    else if (state == MRVKLN_Image::kCheckBoxStateMixed)
        flags |= QStyle::State_NoChange;
    else
        flags |= QStyle::State_Off;
    return flags;
}

// The style's indicator, centred in the frame and never larger than it.
void drawCheckBox(QPainter& painter, const QRect& frame, int state)
{
    QStyle* style = QApplication::style();
    QStyleOptionButton option;
    option.state = checkBoxState(state);
    const int width = qMin(style->pixelMetric(QStyle::PM_IndicatorWidth, &option), frame.width());
    const int height = qMin(style->pixelMetric(QStyle::PM_IndicatorHeight, &option), frame.height());
    // The smaller measure makes the box square. An indicator of 13 x 13 in the 14 x 16 frame lands
    // at offset (0, 1), since the halves are integer divisions.
    const int side = qMin(width, height);
    option.rect = QRect(frame.x() + (frame.width() - side) / 2, frame.y() + (frame.height() - side) / 2, side, side);
    option.palette = QApplication::palette();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
}

void drawEllipsis(QPainter& painter, const QRect& frame)
{
    QFont font = QApplication::font();
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(QApplication::palette().color(QPalette::WindowText));
    painter.drawText(frame, Qt::AlignCenter, QStringLiteral("…"));
}

QImage transparentImage(int width, int height)
{
    // At a ratio of 2, a 14 x 16 frame gets 28 x 32 pixels, while painters go on working in points
    // because the ratio is set on the image. The fill is needed because a new QImage has undefined
    // pixels.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QImage image(QSize(qRound(width * ratio), qRound(height * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

QImage MRVKLN_Image::checkBoxImage(int state)
{
    QImage image = transparentImage(kBoxWidth, kBoxHeight);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawCheckBox(painter, QRect(0, 0, kBoxWidth, kBoxHeight), state);
    return image;
}

QImage MRVKLN_Image::iconMarkImages(int state, quint64 maxImages)
{
    // -1 means a range; 0 images draws one element all the same.
    enum Element { Off, On, Mixed, Ellipsis };
    const int same = state == 1 ? On : state == kCheckBoxStateMixed ? Mixed : Off;
    const Element range[kElements] = {Off, On, Ellipsis, On, Off};
    const Element single[kElements] = {Element(same), Element(same), Element(same), Element(same), Ellipsis};
    // The ellipsis is third in the range table but fifth in the other, so a uniform row shows it
    // only from five images up.
    const Element* elements = state == kCheckBoxStateMixed ? range : single;

    const quint64 count = maxImages == 0 ? 1 : maxImages;
    // The limit is applied in 64 bits before the cast, so a huge maxImages cannot overflow the
    // int.
    const int shown = int(qMin<quint64>(count, kElements));
    QImage image = transparentImage(count < kElements ? int(count) * kBoxWidth : kRowWidth, kBoxHeight);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < shown; ++i) {
        const QRect frame(i * kStep, 0, kBoxWidth, kBoxHeight);
        switch (elements[i]) {
        case Ellipsis: drawEllipsis(painter, frame); break;
        case On: drawCheckBox(painter, frame, 1); break;
        case Mixed: drawCheckBox(painter, frame, kCheckBoxStateMixed); break;
        case Off: drawCheckBox(painter, frame, 0); break;
        }
    }
    return image;
}
