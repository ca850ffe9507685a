// The workflow canvas's chroma-key painting: an override area dragged over the focused photo,
// coded as one area of the photo's masking map (fractions of the photo, y from its bottom).
#include "QAVO_TemplateEditorView2.h"

#include "CKBezierPath.h"
#include "CKMapObject.h"
#include "CKWellTurn.h"
#include "QAVO_Template.h"

#include "Logger.h"
#include "MRVKLN_color.h"

#include <QLineF>

#include <cmath>

namespace {

QString shapeLetter(int shape)
{
    switch (shape) {
    case 1: return QStringLiteral("F");
    case 2: return QStringLiteral("E");
    case 3: return QStringLiteral("B");
    default: return {};
    }
}

QString typeLetter(int type)
{
    switch (type) {
    case 0: return QStringLiteral("R");
    case 1: return QStringLiteral("G");
    case 2: return QStringLiteral("A");
    case 3: return QStringLiteral("B");
    default: return {};
    }
}

QColor fillForType(int type)
{
    return MRVKLN_color::colorForHexcode(type == 1 ? QStringLiteral("00FF0050") : type == 3 ? QStringLiteral("0000FF50") : QStringLiteral("FF000050"));
}

} // namespace

QString QAVO_TemplateEditorView2::mapCodeNumber(double value)
{
    if (!std::isfinite(value))
        value = 0;
    if (std::abs(value) >= 0.995)
        return QString::asprintf(",%.2f", value);
    if (value > 0)
        return QString::asprintf(".%02u", unsigned((value + 0.005) * 100));
    return QString::asprintf("-.%02u", unsigned((0.005 - value) * 100));
}

void QAVO_TemplateEditorView2::mouseDraggedForCK(const QPointF& viewPoint)
{
    // Painted on the photo itself: without its layer there is nothing to paint on yet.
    CALayerPreviewHider* photo = m_sublayerCK.get();
    if (!photo || !photo->superlayer() || photo->bounds().isEmpty())
        return;
    bool invertible = false;
    const QTransform toView = photo->toRoot();
    const QTransform toPhoto = toView.inverted(&invertible);
    if (!invertible)
        return;
    if (!m_shapeLayerSelection) {
        m_shapeLayerSelection = std::make_shared<CanvasShapeLayer>();
        m_shapeLayerSelection->setFillColor(fillForType(m_ckObjectType));
        m_ckMapShapeLayers.append(m_shapeLayerSelection);
        photo->addSublayer(m_shapeLayerSelection);
    }
    // The rectangle drawn, turned to lie upright in the photo about the middle of the drag: the
    // area keeps the drawn size and place whatever the photo's zoom, shift and turn.
    const QRectF bounds = photo->bounds();
    const QPointF middle = toPhoto.map((m_pointMouseDown + viewPoint) / 2);
    const double scale = QLineF(toPhoto.map(QPointF(0, 0)), toPhoto.map(QPointF(1, 0))).length();
    const QSizeF drawn(std::abs(viewPoint.x() - m_pointMouseDown.x()) * scale, std::abs(viewPoint.y() - m_pointMouseDown.y()) * scale);
    const QRectF local(middle - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
    const QRectF shownUnit((local.x() - bounds.x()) / bounds.width(), (local.y() - bounds.y()) / bounds.height(),
                           local.width() / bounds.width(), local.height() / bounds.height());
    // The areas are made on the upright photo: a photo the well shows turned is turned back.
    if (m_templateWithEditFocus) {
        const QVariant path = m_templateWithEditFocus->graphicPath();
        const QString photoPath = path.typeId() == QMetaType::QUrl ? path.toUrl().toLocalFile() : path.toString();
        if (photoPath != m_ckTurnPhoto) {
            m_ckTurnPhoto = photoPath;
            m_ckTurns = CKWellTurn::quarterTurns(*m_templateWithEditFocus, QUrl::fromLocalFile(photoPath));
        }
    }
    const QRectF upright = CKWellTurn::uprightFractions(shownUnit, m_ckTurns);
    // The map counts y from the photo's bottom.
    const double x = upright.x(), y = 1 - upright.y() - upright.height(), w = upright.width(), h = upright.height();
    if (m_ckObjectShape == 3) {
        // A free-form area is keyed by its outline: its code carries path commands, as the chroma-key
        // editor writes its own free forms (four bare numbers would draw nothing).
        CKBezierPath drawn;
        drawn.moveTo(QPointF(x, y));
        drawn.lineTo(QPointF(x + w, y));
        drawn.lineTo(QPointF(x + w, y + h));
        drawn.lineTo(QPointF(x, y + h));
        drawn.closeSubpath();
        m_ckMask = typeLetter(m_ckObjectType).isEmpty() ? QString() : CKMapObject::mapcodeForFreeForm(drawn, QSizeF(1, 1), m_ckObjectType);
    } else {
        m_ckMask = shapeLetter(m_ckObjectShape) + typeLetter(m_ckObjectType) + mapCodeNumber(x) + mapCodeNumber(y)
                   + mapCodeNumber(w) + mapCodeNumber(h);
    }
    Logger::verbose(QStringLiteral("norml rect {{%1, %2}, {%3, %4}} mapCode=%5").arg(x).arg(y).arg(w).arg(h).arg(Logger::escaped(m_ckMask)));
    // The outline shows the area as it will be keyed: upright in the photo, drawn over the canvas.
    QPainterPath outline;
    if (m_ckObjectShape == 2)
        outline.addEllipse(local);
    else
        outline.addRect(local);
    m_shapeLayerSelection->setPath(toView.map(outline));
    if (m_shapeLayerSelection->superlayer() != rootLayer())
        rootLayer()->addSublayer(m_shapeLayerSelection);
}

void QAVO_TemplateEditorView2::finishPaintedArea()
{
    if (m_ckMask.isEmpty())
        return;
    if (m_shapeLayerSelection)
        m_shapeLayerSelection->removeFromSuperlayer();
    m_ckMaskingMap = m_ckMask;
    m_ckMask.clear();
    Q_EMIT ckAreaFinished(m_ckMaskingMap);
}
