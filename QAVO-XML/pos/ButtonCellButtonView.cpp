/*
 * Stacks two children in one slot: a layer showing the cell's button and, above it, an overlay
 * that paints the editing marks and takes the mouse. setState hands the button to the layer and
 * the editing mode to the overlay, which asks its owner for cell, payload and picture when a
 * gesture happens. Press, move and release share the pressed position and a dragging flag, and
 * these decide between a click and a drag.
 */
#include "ButtonCellButtonView.h"

#include "NilableButtonWrapper.h"
#include "QAVO_SymbolImage.h"

#include <QApplication>
#include <QDrag>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

class ButtonCellButtonView::Overlay : public ButtonSlotDropTarget
{
public:
    static constexpr int kHandleSize = 9;
    static constexpr int kHandleMargin = 2;

    explicit Overlay(ButtonCellButtonView* owner)
        : ButtonSlotDropTarget(owner)
        , m_owner(owner)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!isEditing())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isDropTarget()) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            // The pen is 2 wide and centred on the line, so an inset of 1 keeps the whole stroke
            // inside the widget.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kCornerRadius, kCornerRadius);
        }
        const QIcon handle = QAVO_SymbolImage::icon(QStringLiteral("line.3.horizontal"), kHandleSize,
                                                    palette().color(QPalette::PlaceholderText));
        // Sits in the top right corner: in a slot 100 wide it starts at x = 100 - 9 - 2 = 89.
        handle.paint(&painter, QRect(width() - kHandleSize - kHandleMargin, kHandleMargin, kHandleSize, kHandleSize));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressedAt = event->position().toPoint();
        // Cleared on each press as well, since a drag may swallow the release that would otherwise
        // clear it.
        m_dragging = false;
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // The distance is |dx| + |dy|: with a start distance of 10, a move by (6, 3) is still a
        // tap and one by (6, 4) starts a drag.
        if (m_dragging || !(event->buttons() & Qt::LeftButton)
            || (event->position().toPoint() - m_pressedAt).manhattanLength() < QApplication::startDragDistance())
            return;
        // Set before exec, which handles events until the drop, so that further moves cannot start
        // a second drag.
        m_dragging = true;
        auto* drag = new QDrag(this);
        drag->setMimeData(m_owner->dragPayload().mimeData());
        drag->setPixmap(m_owner->dragImage());
        drag->exec(Qt::MoveAction);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A tap clicks the button, whose own action then runs.
        if (!m_dragging && rect().contains(event->position().toPoint()) && m_owner->cell())
            m_owner->cell()->button()->click();
        m_dragging = false;
    }

private:
    ButtonCellButtonView* m_owner;
    QPoint m_pressedAt;
    bool m_dragging = false;
};

ButtonCellButtonView::ButtonCellButtonView(QWidget* parent)
    : QWidget(parent)
    , m_layer(new NilSafeButtonLayer(nullptr, this))
    , m_overlay(new Overlay(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_overlay->raise();
}

QWidget* ButtonCellButtonView::editingLayer() const
{
    return m_overlay;
}

void ButtonCellButtonView::setState(const ButtonCellPtr& cell, const QUuid& groupID, int cellIndex, bool isEditing)
{
    m_cell = cell;
    m_groupID = groupID;
    m_cellIndex = cellIndex;
    m_layer->setButton(cell ? cell->button() : nullptr);
    m_overlay->setEditing(isEditing);
    // Raised again so that the overlay stays above whatever the layer now shows.
    m_overlay->raise();
    // The size hint depends on the layer and so on its button; the layout has to ask for it again.
    updateGeometry();
}

void ButtonCellButtonView::setOnDrop(ButtonSlotDropTarget::OnDrop onDrop)
{
    m_overlay->setOnDrop(std::move(onDrop));
}

QPixmap ButtonCellButtonView::dragImage() const
{
    QString title = m_cell ? m_cell->button()->text() : QString();
    if (title.isEmpty())
        title = QStringLiteral("Button");
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    const QFontMetrics metrics(caption);
    constexpr int kShadow = 4;
    const QSize text = metrics.size(Qt::TextSingleLine, title);
    const QRect body(kShadow, kShadow, text.width() + 16, text.height() + 8);
    QPixmap image(body.width() + 2 * kShadow, body.height() + 2 * kShadow);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A soft shadow all round, then the rounded label.
    for (int spread = kShadow; spread > 0; --spread) {
        painter.setPen(Qt::NoPen);
        // Each pass has an alpha of int(255 * 0.33 / 4) = 21. The four shrinking shapes overlap,
        // so the shadow is one coat thick at its rim and four next to the label.
        painter.setBrush(QColor(0, 0, 0, int(255 * 0.33 / kShadow)));
        painter.drawRoundedRect(QRectF(body).adjusted(-spread, -spread, spread, spread), kShadow + spread, kShadow + spread);
    }
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(body, ButtonSlotDropTarget::kCornerRadius, ButtonSlotDropTarget::kCornerRadius);
    painter.setPen(palette().color(QPalette::Text));
    painter.setFont(caption);
    painter.drawText(body, Qt::AlignCenter, title);
    return image;
}

QSize ButtonCellButtonView::sizeHint() const
{
    // The height is the layer's current one, not its hint; resizeEvent keeps that height too and
    // changes only the width.
    return {m_layer->sizeHint().width(), m_layer->height()};
}

void ButtonCellButtonView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_layer->setGeometry(0, 0, width(), m_layer->height());
    m_overlay->setGeometry(rect());
}
