/*
 * Paints the editor's picture in layers and hands left-button presses, drags and releases to the
 * editor. Painting takes its state from the editor on each pass: image or empty ground, map,
 * notice, then outlines. The view keeps only its size and a guarded pointer that turns null when
 * the editor is destroyed, so the handlers check it before use.
 */
#include "CKEditorView.h"

#include "ChromaKeyEditor.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

// The ground before an image shows: the system yellow blended 0.3 with white.
const QColor kEmptyGround(255, 240, 178);

} // namespace

CKEditorView::CKEditorView(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CKEditorView::setPreferredSize(const QSize& size)
{
    // At least one pixel each way, so a photo without a size cannot collapse the view.
    m_preferredSize = size.expandedTo(QSize(1, 1));
    setFixedSize(m_preferredSize);
    updateGeometry();
}

void CKEditorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area = rect();
    ChromaKeyEditor* editor = m_layerVC;
    const QImage image = editor ? editor->displayedImage() : QImage();
    if (image.isNull()) {
        painter.fillRect(area, kEmptyGround);
    } else {
        // A checkerboard shows what the key made clear.
        QPixmap tile(16, 16);
        tile.fill(QColor(204, 204, 204));
        QPainter tilePainter(&tile);
        tilePainter.fillRect(0, 0, 8, 8, Qt::white);
        tilePainter.fillRect(8, 8, 8, 8, Qt::white);
        // Painting on the tile must end before the brush takes its copy of it.
        tilePainter.end();
        painter.fillRect(area, QBrush(tile));
        painter.drawImage(area, image);
    }
    if (!editor)
        return;
    // The map belongs to the fast key: the other modes do not use it.
    if (editor->showMap() && !editor->mapImage().isNull() && editor->identifierCKMode() == ChromaKeyEditor::kModeFastCK) {
        // Half opacity lets the image show through; it is reset so that the notice and outlines
        // draw at full strength.
        painter.setOpacity(0.5);
        painter.drawImage(area, editor->mapImage());
        painter.setOpacity(1);
    }
    if (!editor->notice().isEmpty()) {
        const QRect band(area.left(), area.bottom() - 40, area.width(), 40);
        painter.fillRect(band, QColor(0, 0, 0, 150));
        painter.setPen(Qt::white);
        painter.drawText(band.adjusted(8, 0, -8, 0), Qt::AlignCenter | Qt::TextWordWrap, editor->notice());
    }
    // The outlines live in unflipped coordinates.
    painter.translate(0, height());
    // With the shift above, a point (10, 20) in a view 300 high lands at (10, 280). The flip comes
    // after the notice, whose text would otherwise be mirrored.
    painter.scale(1, -1);
    if (const CKShapeLayer::Ptr& outlines = editor->sublayerCK())
        outlines->paint(&painter);
}

void CKEditorView::mousePressEvent(QMouseEvent* event)
{
    if (m_layerVC && event->button() == Qt::LeftButton)
        m_layerVC->mouseDown(unflipped(event->position()), 1);
}

// Qt sends an ordinary press and release before this event, so the editor has already had a
// mouseDown with count 1.
void CKEditorView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (m_layerVC && event->button() == Qt::LeftButton)
        m_layerVC->mouseDown(unflipped(event->position()), 2);
}

void CKEditorView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_layerVC)
        return;
    // Moves without a button held arrive only while mouse tracking is on, which this class does
    // not turn on itself.
    if (event->buttons() & Qt::LeftButton)
        m_layerVC->mouseDragged(unflipped(event->position()));
    else
        m_layerVC->mouseMoved(unflipped(event->position()));
}

void CKEditorView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_layerVC && event->button() == Qt::LeftButton)
        m_layerVC->mouseUp(unflipped(event->position()));
}

void CKEditorView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The outline layer covers the whole view, so outlines and unflipped pointer positions share
    // one scale.
    if (m_layerVC)
        m_layerVC->sublayerCK()->setFrame(QRectF(QPointF(0, 0), QSizeF(size())));
}
