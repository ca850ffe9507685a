// The workflow canvas's framing of the focused photo: zoom, shift and turn in its well, the scroll
// wheel, and the write of the framing into the photo's settings record ("crop" and "rotation"
// under the layer's custom key), with the same geometry as the zoom/shift popover, so that the two
// writers agree.
#include "QAVO_TemplateEditorView2.h"

#include "MRVKLN_Image.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateCanvasOwner.h"
#include "QAVO_TemplateCanvas_p.h"
#include "ZoomShiftViewController.h"

#include "Defaults.h"
#include "GeometryText.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "NSURL_QAVOXMP.h"

#include <QWheelEvent>

#include <cmath>

namespace {

const QString kSetXMPForSublayerKey = QStringLiteral("templateLayer:setXMPForSublayer:");
// Stored geometry texts longer than this are no geometry of ours.
constexpr qsizetype kMaxGeometryText = 256;
constexpr double kTolerance = ZoomShiftViewController::kGeometryTolerance;

QAVO_PhotoPlacement placementOf(const CanvasLayer& photo)
{
    QAVO_PhotoPlacement placement;
    placement.bounds = photo.bounds();
    placement.anchorPoint = photo.anchorPoint();
    placement.transform = photo.transform();
    if (const CanvasLayer* well = photo.superlayer())
        placement.wellBounds = well->bounds();
    placement.name = photo.name();
    return placement;
}

void applyPlacement(CanvasLayer& photo, const QAVO_PhotoPlacement& placement)
{
    photo.setBounds(placement.bounds);
    photo.setAnchorPoint(placement.anchorPoint);
    photo.setTransform(placement.transform);
}

// The stored crop, when it is one: a finite rectangle with an area.
std::optional<QRectF> storedCrop(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QRectF crop = GeometryText::rectFromString(value.toString().left(kMaxGeometryText));
    if (!std::isfinite(crop.x() + crop.y() + crop.width() + crop.height()) || crop.width() <= 0 || crop.height() <= 0)
        return std::nullopt;
    return crop;
}

std::optional<double> storedRotation(const QVariant& value)
{
    bool ok = false;
    const double angle = value.toDouble(&ok);
    if (!ok || !std::isfinite(angle))
        return std::nullopt;
    return angle;
}

bool sameRect(const QRectF& a, const QRectF& b)
{
    return std::abs(a.x() - b.x()) <= kTolerance && std::abs(a.y() - b.y()) <= kTolerance
           && std::abs(a.width() - b.width()) <= kTolerance && std::abs(a.height() - b.height()) <= kTolerance;
}

// One serial queue for the record writes of the framing, made once and never destroyed.
DispatchQueue framingWriteQueue()
{
    static const DispatchQueue queue = DispatchQueue::serial(QByteArrayLiteral("com.vantorel.qavo.queue.canvasFraming"));
    return queue;
}

// Writes the crop and rotation under the layer's custom key when they differ from what the layer
// reads there; true when the photo was rewritten. Any thread.
bool writeFraming(const QUrl& photo, const QAVO_Template& layer, const QString& key, const QRectF& crop, double rotation, bool preservingDate)
{
    auto change = [&](QVariantMap& record) {
        bool changed = false;
        QVariantMap entry = record.value(key).toMap();
        if (std::abs(rotation - storedRotation(layer.imageProperties(record, QAVO_TemplateEditorView2::kRotationKey)).value_or(0.0)) > kTolerance) {
            entry.insert(QAVO_TemplateEditorView2::kRotationKey, rotation);
            changed = true;
        }
        const QVariant current = layer.imageProperties(record, QAVO_TemplateEditorView2::kCropKey);
        const QRectF currentCrop = current.typeId() == QMetaType::QString
                                       ? GeometryText::rectFromString(current.toString().left(kMaxGeometryText))
                                       : QRectF();
        if (!sameRect(crop, currentCrop)) {
            entry.insert(QAVO_TemplateEditorView2::kCropKey, GeometryText::stringFromRect(crop));
            changed = true;
        }
        if (changed)
            record.insert(key, entry);
        return changed;
    };
    // A cheap read decides first: a framing already stored rewrites nothing.
    QVariantMap peek = NSURL_QAVOXMP::qavoXMP(photo).value_or(QVariantMap());
    if (!change(peek))
        return false;
    Error error;
    if (!NSURL_QAVOXMP::updateQavoXMP(photo, [&](QVariantMap& record) { change(record); }, preservingDate, &error)) {
        Logger::error(QStringLiteral("-[QAVO_TemplateEditorView2 templateLayer:setXMPForSublayer:] %1: %2")
                          .arg(Logger::escaped(photo.toLocalFile()), Logger::escaped(error.localizedDescription())));
        return false;
    }
    return true;
}

} // namespace

// ---- Geometry

QRectF QAVO_TemplateEditorView2::contentsRectForSublayer(const CanvasLayer& photo) const
{
    return ZoomShiftViewController::contentsRectForSublayer(placementOf(photo));
}

void QAVO_TemplateEditorView2::adjustSublayer(CanvasLayer& photo, double imageAspectRatio, const QRectF& contentsRect)
{
    if (!photo.superlayer() || photo.superlayer()->bounds().height() <= 0)
        return;
    applyPlacement(photo, ZoomShiftViewController::adjustSublayer(placementOf(photo), imageAspectRatio, contentsRect));
}

void QAVO_TemplateEditorView2::adjustSublayer(CanvasLayer& photo, const QRectF& contentsRect)
{
    const QImage picture = photo.contents();
    if (picture.isNull() || picture.height() == 0)
        return;
    adjustSublayer(photo, double(picture.width()) / picture.height(), contentsRect);
}

void QAVO_TemplateEditorView2::applyStoredFraming(CanvasLayer& photo, const QAVO_Template& layer, const QSizeF& imageSize)
{
    const QUrl url = templatecanvas::photoURL(layer.graphicPath());
    const QVariantMap record = NSURL_QAVOXMP::qavoXMP(url).value_or(QVariantMap());
    const std::optional<double> rotation = storedRotation(layer.imageProperties(record, kRotationKey));
    photo.setTransform(rotation && *rotation != 0 ? QTransform().rotateRadians(*rotation) : QTransform());
    // Placed as the renderer places it: the crop filling the well, a crop of another shape than
    // the well's at the picture's own shape, no crop filling (or fitting) the well.
    const std::optional<QRectF> crop = storedCrop(layer.imageProperties(record, kCropKey));
    const QSizeF well = photo.superlayer() ? photo.superlayer()->bounds().size() : QSizeF();
    const MRVKLN_Image::CropPlacement placed = MRVKLN_Image::cropPlacement(
        well, imageSize, crop.value_or(QRectF()), true, 1, layer.gravity() == QLatin1String("resizeAspect"));
    const QRectF picture = placed.pictureRect;   // origin at the bottom left of the well
    if (picture.width() <= 0 || picture.height() <= 0)
        return;
    const double top = well.height() - picture.y() - picture.height();
    photo.setBounds(QRectF(photo.bounds().topLeft(), picture.size()));
    photo.setAnchorPoint(QPointF((well.width() / 2 - picture.x()) / picture.width(), (well.height() / 2 - top) / picture.height()));
}

// ---- Operations

void QAVO_TemplateEditorView2::zoom(const QPointF& delta)
{
    CanvasShapeLayer* well = focusedWell();
    CanvasLayer* photo = focusedPhoto();
    if (!well || !photo)
        return;
    const bool graphic = m_templateWithEditFocus->isGraphicType();
    well->setMasksToBounds(!graphic);
    const QRectF zoomed = contentsRectForSublayer(*photo).adjusted(delta.x(), delta.y(), -delta.x(), -delta.y());
    const auto inside = [](double size) { return size > kMinimumContentsSize && size < kMaximumContentsSize; };
    if (!inside(zoomed.width()) || !inside(zoomed.height()))
        return;
    adjustSublayer(*photo, zoomed);
    if (graphic) {
        // A graphic changes its own frame in the template, not a photo's record.
        const QRectF frame = m_templateWithEditFocus->frame();
        m_templateWithEditFocus->setFrame(frame.adjusted(delta.x(), delta.y(), -delta.x(), -delta.y()));
        framingChanged(false);
        return;
    }
    framingChanged(true);
}

void QAVO_TemplateEditorView2::shift(const QPointF& delta)
{
    CanvasLayer* photo = focusedPhoto();
    if (!photo)
        return;
    // The delta as seen on screen, whatever the photo's turn.
    const QPointF moved = photo->transform().inverted().map(delta);
    adjustSublayer(*photo, contentsRectForSublayer(*photo).translated(moved));
    framingChanged(true);
}

void QAVO_TemplateEditorView2::rotateByRadians(double angle)
{
    CanvasLayer* photo = focusedPhoto();
    if (!photo)
        return;
    const QTransform turned = QTransform(photo->transform()).rotateRadians(angle);
    photo->setTransform(turned);
    if (m_templateWithEditFocus->isGraphicType()) {
        m_templateWithEditFocus->setRotation(ZoomShiftViewController::rotationOfTransform(turned));
        framingChanged(false);
        return;
    }
    framingChanged(true);
}

void QAVO_TemplateEditorView2::rotateToRadians(double angle)
{
    CanvasLayer* photo = focusedPhoto();
    if (!photo)
        return;
    photo->setTransform(QTransform().rotateRadians(angle));
    framingChanged(true);
}

void QAVO_TemplateEditorView2::resetShift()
{
    CanvasLayer* photo = focusedPhoto();
    if (!photo)
        return;
    const QRectF rect = contentsRectForSublayer(*photo);
    adjustSublayer(*photo, QRectF(QPointF((1 - rect.width()) * 0.5, (1 - rect.height()) * 0.5), rect.size()));
    framingChanged(true);
}

void QAVO_TemplateEditorView2::resetZoom()
{
    CanvasLayer* photo = focusedPhoto();
    if (!photo)
        return;
    const QPointF centre = contentsRectForSublayer(*photo).center();
    adjustSublayer(*photo, rectForTemplate(QRectF(centre - QPointF(0.5, 0.5), QSizeF(1, 1)), *m_templateWithEditFocus));
    framingChanged(true);
}

void QAVO_TemplateEditorView2::resetRotation()
{
    CanvasLayer* photo = focusedPhoto();
    if (!photo)
        return;
    photo->setTransform(QTransform());
    framingChanged(true);
}

void QAVO_TemplateEditorView2::framingChanged(bool write)
{
    CanvasLayer* photo = focusedPhoto();
    if (m_mapLayer && photo && m_mapLayer->superlayer() == photo)
        m_mapLayer->setFrame(photo->bounds());
    Q_EMIT focussedPlacementChanged();
    if (write && photo)
        templateLayerSetXMPForSublayer(m_templateWithEditFocus, *photo);
}

// ---- The record

void QAVO_TemplateEditorView2::templateLayerSetXMPForSublayer(const QAVO_TemplatePtr& layer, const CanvasLayer& photo)
{
    if (!layer || layer->layerType() != QAVO_Template::LayerTypeImage)
        return;
    const QUrl url = templatecanvas::photoURL(layer->graphicPath());
    if (!templatecanvas::isImageFile(url))
        return;
    // The framing as shown now: a later change of focus does not change what this photo gets.
    const QRectF crop = contentsRectForSublayer(photo);
    const double rotation = ZoomShiftViewController::rotationOfTransform(photo.transform());
    const QString key = layer->keyXMPCustom();
    const bool preservingDate = !Defaults::standard().boolForKey(kPrefZSRSettingsChangeFileModDateKey);
    QPointer<QAVO_TemplateEditorView2> self(this);
    // One pending write per photo and layer; a burst writes once, its last framing.
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(
        kSetXMPForSublayerKey + url.toLocalFile() + QLatin1Char('\n') + key, DispatchQueue::main(), kFramingWriteWait,
        [self, layer, url, key, crop, rotation, preservingDate] {
            framingWriteQueue().async([self, layer, url, key, crop, rotation, preservingDate] {
                writeFraming(url, *layer, key, crop, rotation, preservingDate);
                MRVKLN_Dispatch::performAsyncOnMainQueue([self, url] {
                    if (!self)
                        return;
                    Q_EMIT self->framingWritten(url);
                    self->updatePreview();
                });
            });
        });
}

// ---- The scroll wheel

void QAVO_TemplateEditorView2::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (!Defaults::standard().boolForKey(kPrefZSRScrollWheelZoomsImageKey))
        return;   // not passed on either
    if (ownerMode() != QAVO_WorkflowCanvasOwner::kModeZoomShift)
        return;
    if (const QAVO_TemplatePtr under = imageLayerUnderPoint(event->position()); under && under->isGraphicType())
        return;
    // Precise deltas as they come; a wheel's notches (120 each) as lines, a twentieth each.
    // (Some platforms turn a wheel held with Alt sideways.)
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    double v = !pixels.isNull() ? (pixels.y() != 0 ? pixels.y() : pixels.x())
                                : (angle.y() != 0 ? angle.y() : angle.x()) / 120.0 * 0.05;
    if (!(event->modifiers() & Qt::ControlModifier))
        v *= 0.1;
    if (event->modifiers() & Qt::AltModifier)
        rotateByRadians(v);
    else
        zoom(QPointF(v, v));
}
