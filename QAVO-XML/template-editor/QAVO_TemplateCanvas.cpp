// The template canvas: set-up, painting, fitting, conversions and hit testing.
#include "QAVO_TemplateCanvas.h"

#include "QAVO_Template.h"
#include "QAVO_TemplateCanvasOwner.h"
#include "QAVO_TemplateCanvas_p.h"

#include "MRVKLN_Dispatch.h"
#include "MRVKLN_color.h"

#include <QPainter>
#include <QResizeEvent>
#include <QUndoCommand>

#include <algorithm>
#include <array>
#include <cmath>

// Fits a template and its preview picture into a widget, paints the layer tree, and converts
// between view points and template units. A resize runs through boundsDidChange(), which refits
// the preview and stores the offset, and then setObjectsScale(), which stores the scale.
// Conversions and hit testing read both values, so these must be up to date before a point is
// converted. Whole previews are rendered from a copy of the template and pass a generation check
// before they are shown.
QAVO_TemplateCanvasOwner::~QAVO_TemplateCanvasOwner() = default;
void QAVO_TemplateCanvasOwner::chooseGraphicPathForLayer(const QAVO_TemplatePtr&) {}
void QAVO_WorkflowCanvasOwner::canvasMenuNeedsUpdate(QMenu*) {}

QAVO_TemplateCanvas::QAVO_TemplateCanvas(QWidget* parent)
    : QWidget(parent), m_rootLayer(std::make_shared<CanvasLayer>())
{
    setMouseTracking(true);   // hover cursors over the whole visible canvas
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background before painting, so paintEvent() has to fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // update() only schedules a repaint, so many layer changes in a row end in one paint.
    connect(m_rootLayer.get(), &CanvasLayer::changed, this, qOverload<>(&QWidget::update));
}

QAVO_TemplateCanvas::~QAVO_TemplateCanvas()
{
    kvoCustomTemplateSelection(false);
    delete m_openGroup;
}

// ---- Painting

void QAVO_TemplateCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setRenderHint(QPainter::Antialiasing);
    m_rootLayer->paint(painter);
}

void QAVO_TemplateCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The root takes the new size before the refit below places the layers inside it.
    m_rootLayer->setBounds(QRectF(QPointF(0, 0), QSizeF(size())));
    m_rootLayer->setPosition(QPointF(width() / 2.0, height() / 2.0));
    boundsDidChange();
}

// ---- Fitting

void QAVO_TemplateCanvas::boundsDidChange()
{
    // A canvas without a preview size, or without height, keeps its fit.
    if (m_sizeImagePreview.height() == 0 || height() == 0)
        return;
    // The guard above keeps this from dividing by zero; returning there leaves m_translateTemplate
    // as it was.
    fitToPreviewAspect(m_sizeImagePreview.width() / m_sizeImagePreview.height());
}

// The tighter side decides. In a 400 × 200 view with inset 10 the room is 380 × 180 and the view's
// ratio is 2. Aspect 1 is below that, so the height rules: the preview is 180 × 180 and the offset
// (110, 10). Aspect 4 lets the width rule: 380 × 95, offset (10, 52.5).
void QAVO_TemplateCanvas::fitToPreviewAspect(double aspect)
{
    const double W = width(), H = height(), inset = m_insetTemplate;
    const double view = H > 0 ? W / H : 0;
    QRectF fitted(inset, inset, W - 2 * inset, H - 2 * inset);
    if (aspect > view) {
        fitted.setHeight(fitted.width() / aspect);
        m_translateTemplate = QPointF(inset, (H - fitted.height()) * 0.5);
    } else {
        fitted.setWidth(aspect * fitted.height());
        m_translateTemplate = QPointF((W - fitted.width()) * 0.5, inset);
    }
    disabledAnimations([&] {
        // Before the first setImagePreview() there is no preview layer, yet the offset above is
        // still stored for the conversions.
        if (m_layerPreview) {
            m_layerPreview->setPosition(QPointF(W / 2, H / 2));
            m_layerPreview->setBounds(fitted);
        }
        // Overrides find the preview already placed and the new offset stored, but m_scaleTemplate
        // is still that of the previous fit.
        placeBesidePreview();
        setObjectsScale();
    });
}

void QAVO_TemplateCanvas::placeBesidePreview() {}

// The container is drawn at s view points per unit, while m_scaleTemplate keeps the inverse. A 360
// × 360 template in a 400 × 200 view with inset 10 gives s = min(380/360, 180/360) = 0.5, so
// m_scaleTemplate is 2. A missing template or an empty side counts as 1 unit.
void QAVO_TemplateCanvas::setObjectsScale()
{
    const QRectF frame = m_template ? m_template->frame() : QRectF();
    const double w = frame.width() > 0 ? frame.width() : 1;
    const double h = frame.height() > 0 ? frame.height() : 1;
    const double s = std::min((width() - 2 * m_insetTemplate) / w, (height() - 2 * m_insetTemplate) / h);
    // Written as a negation so that NaN is caught too; s turns negative once the insets take more
    // than the view has.
    if (!(s > 0) || !std::isfinite(s))
        return;   // a view with no room keeps the last scale: nothing divides by it
    m_scaleTemplate = 1 / s;
    if (m_layerTemplateObjects) {
        m_layerTemplateObjects->setPosition(QPointF(width() / 2.0, height() / 2.0));
        m_layerTemplateObjects->setTransform(QTransform::fromScale(s, s));
    }
}

void QAVO_TemplateCanvas::setImagePreview(const QImage& image)
{
    disabledAnimations([&] {
        if (!m_layerPreview) {
            m_layerPreview = std::make_shared<CanvasShapeLayer>();
            m_layerPreview->setContentsGravity(CanvasLayer::Gravity::ResizeAspect);
            m_layerPreview->setBackgroundColor(MRVKLN_color::colorForHexcode(QStringLiteral("FFFFFF")));
            // Index 0 keeps the preview beneath the template's container, which is appended to the
            // same root.
            m_rootLayer->insertSublayer(m_layerPreview, 0);
        }
        if (!image.isNull()) {
            // boundsDidChange() reads this size, so it has to be stored first. Only its ratio
            // matters for the fit, not the pixel count.
            m_sizeImagePreview = QSizeF(image.width(), image.height());
            boundsDidChange();
        } else {
            // Without a picture the template's own size stands in for the next fit; no refit
            // happens here.
            m_sizeImagePreview = m_template ? m_template->frame().size() : QSizeF();
            m_layerPreview->setBackgroundColor(MRVKLN_color::colorForHexcode(QStringLiteral("FFFFFF")));
        }
        m_layerPreview->setContents(image);
    });
    Q_EMIT previewShown();
}

void QAVO_TemplateCanvas::renderWholePreview(const std::function<void(QAVO_Template&)>& prepare, const Completion& completion)
{
    if (!m_template) {
        // The canvas may be destroyed before the queue gets to the block; the guarded pointer then
        // reads null.
        QPointer<QAVO_TemplateCanvas> self(this);
        MRVKLN_Dispatch::performAsyncOnMainQueue([self] {
            if (self)
                self->setImagePreview(QImage());
        });
        return;
    }
    // The renderer reads the template on its own queue: it gets a copy that nobody changes.
    const QAVO_TemplatePtr copy = m_template->copy();
    // Whatever prepare changes stays in the copy, so the template being edited is untouched.
    if (prepare)
        prepare(*copy);
    // Numbers the requests so that late replies can be told apart. If renders 4 and 5 are under
    // way and 5 answers first, 4 later fails the test 4 > 5 and its picture is dropped.
    const quint64 generation = ++m_previewGeneration;
    QPointer<QAVO_TemplateCanvas> self(this);
    // The lambda holds the copy, which keeps it alive until the reply has run. The render counts
    // as in flight from here on, and the count goes down even when the canvas is gone by then.
    copy->getPreviewImage(countedRender([self, generation, completion, copy](const QImage& image) {
        if (!self)
            return;
        if (generation > self->m_previewShownGeneration) {
            self->m_previewShownGeneration = generation;
            self->setImagePreview(image);
        }
        // Runs for a dropped picture as well, since a newer one is already on show.
        if (completion)
            completion();
    }));
}

// Runs the block before returning, which is why callers can capture their locals by reference.
void QAVO_TemplateCanvas::disabledAnimations(const std::function<void()>& block)
{
    if (block)
        block();
}

void QAVO_TemplateCanvas::disabledAnimationsMainQueue(const std::function<void()>& block)
{
    QPointer<QAVO_TemplateCanvas> self(this);
    // The block is copied because it runs after this call has returned; it must not hold
    // references to the caller's locals.
    MRVKLN_Dispatch::performAsyncOnMainQueue([self, block] {
        if (self)
            self->disabledAnimations(block);
    });
}

void QAVO_TemplateCanvas::ensureTemplateContainer()
{
    if (!m_template)
        return;
    if (!m_layerTemplateObjects) {
        m_layerTemplateObjects = std::make_shared<CanvasShapeLayer>();
        m_layerTemplateObjects->setMasksToBounds(true);
        m_rootLayer->addSublayer(m_layerTemplateObjects);
        m_mapShapeLayerForTemplate.clear();   // a new container starts an empty map
    }
    // Done on each call, not just for a new container, so a changed template frame is taken over
    // here.
    m_layerTemplateObjects->setBounds(m_template->frame());
    // A container made just now has no position or scale yet: setObjectsScale() skips it while it
    // is null.
    setObjectsScale();
}

void QAVO_TemplateCanvas::dropTemplateContainer()
{
    if (m_layerTemplateObjects)
        m_layerTemplateObjects->removeFromSuperlayer();
    // The shape map is left alone; its entries hold weak pointers, and the next container clears
    // it.
    m_layerTemplateObjects.reset();
}

CanvasLayerPtr QAVO_TemplateCanvas::shapeLayerForTemplate(const QAVO_Template* layer) const
{
    // The key is a bare address, which a new layer may get after an old one is freed. The
    // expired() test keeps the old layer's shape from being handed out for the new one.
    const auto found = m_mapShapeLayerForTemplate.find(layer);
    if (found == m_mapShapeLayerForTemplate.end() || found->second.layer.expired())
        return nullptr;
    return found->second.shape.lock();
}

void QAVO_TemplateCanvas::setShapeLayerForTemplate(const QAVO_Template* layer, const CanvasLayerPtr& shape)
{
    // Entries of vanished layers or shapes go as the map is used.
    std::erase_if(m_mapShapeLayerForTemplate, [](const auto& entry) { return entry.second.layer.expired() || entry.second.shape.expired(); });
    if (!layer)
        return;
    if (!shape) {
        m_mapShapeLayerForTemplate.erase(layer);
        return;
    }
    // The map needs a shared pointer to watch the layer's lifetime, so the owner is looked up
    // among the template's layers and their direct children. A layer found in neither gets no
    // entry.
    QAVO_TemplatePtr owner;
    if (m_template) {
        const QList<QAVO_TemplatePtr> top = m_template->layers();
        for (const QAVO_TemplatePtr& candidate : top) {
            if (candidate.get() == layer)
                owner = candidate;
            for (const QAVO_TemplatePtr& inner : candidate->layers()) {
                if (!owner && inner.get() == layer)
                    owner = inner;
            }
        }
    }
    if (owner)
        m_mapShapeLayerForTemplate[layer] = ShapeEntry{owner, shape};
}

bool QAVO_TemplateCanvas::showsLayerFrames() const
{
    return m_owner && m_owner->showsLayerFrames();
}

// ---- Conversions

QPointF QAVO_TemplateCanvas::templateTranslatedFromViewPoint(const QPointF& point) const
{
    // With offset (110, 10) and scale 2, view point (120, 30) becomes (20, 40) in template units.
    return QPointF((point.x() - m_translateTemplate.x()) * m_scaleTemplate, (point.y() - m_translateTemplate.y()) * m_scaleTemplate);
}

QRectF QAVO_TemplateCanvas::translateRectFromViewToTemplate(const QRectF& rect) const
{
    const QPointF origin = templateTranslatedFromViewPoint(rect.topLeft());
    return QRectF(origin, QSizeF(rect.width() * m_scaleTemplate, rect.height() * m_scaleTemplate));
}

// Works the fit out anew from the template's own proportions instead of using m_translateTemplate,
// which follows the preview's. With the 360 × 360 template in the 400 × 200 view, a 100 × 50
// rectangle at (20, 40) lands at (120, 30) as 50 × 25.
QRectF QAVO_TemplateCanvas::convertRectFromTemplate(const QAVO_TemplatePtr& layer) const
{
    const QSizeF size = m_template ? m_template->frame().size() : QSizeF();
    const double W = width(), H = height(), inset = m_insetTemplate;
    QRectF fitted(inset, inset, W - 2 * inset, H - 2 * inset);
    const double aspect = size.height() > 0 ? size.width() / size.height() : 1;
    const double view = H > 0 ? W / H : 0;
    if (aspect > view) {
        const double height = fitted.width() / aspect;
        // The shift needs the full height, so it comes before setHeight().
        fitted.translate(0, (fitted.height() - height) * 0.5);
        fitted.setHeight(height);
    } else {
        const double width = aspect * fitted.height();
        fitted.translate((fitted.width() - width) * 0.5, 0);
        fitted.setWidth(width);
    }
    if (!layer || !(m_scaleTemplate > 0))
        return QRectF(fitted.topLeft(), QSizeF(0, 0));
    const QRectF r = layerRectForConversion(*layer);
    return QRectF(r.x() / m_scaleTemplate + fitted.x(), r.y() / m_scaleTemplate + fitted.y(), r.width() / m_scaleTemplate,
                  r.height() / m_scaleTemplate);
}

// ---- Hit testing

QAVO_TemplatePtr QAVO_TemplateCanvas::layerHitAtPoint(const QPointF& viewPoint, Edges* edges, QPointF* templatePoint) const
{
    // Both outputs are set before any return, so the caller can use the point even when nothing is
    // hit.
    const QPointF T = templateTranslatedFromViewPoint(viewPoint);
    if (edges)
        edges->clear();
    if (templatePoint)
        *templatePoint = T;
    if (!m_template)
        return nullptr;
    // Ten view points in template units, so the grip feels equally wide at any zoom; at scale 2 it
    // is 20 units.
    const double tolerance = 10 * m_scaleTemplate;
    const QList<QAVO_TemplatePtr> layers = m_template->layers();
    const QList<QAVO_TemplatePtr> selected = m_template->layersSelected().value_or(QList<QAVO_TemplatePtr>());
    // Backwards, because the last layer in the list lies in front.
    for (auto it = layers.crbegin(); it != layers.crend(); ++it) {
        const QAVO_TemplatePtr& layer = *it;
        const QRectF frame = layer->frame();
        // Turning the point back about the frame's centre lets a rotated layer be tested as an
        // upright rectangle.
        const QPointF Q = templatecanvas::turnedBack(T, frame.center(), templatecanvas::rotationOf(*layer));
        if (!templatecanvas::containsPoint(frame, Q))
            continue;
        // No edges are reported when the caller doesn't ask for them, the layer isn't selected, or
        // the point lies deeper inside than the tolerance.
        if (!edges || !selected.contains(layer) || templatecanvas::containsPoint(frame.adjusted(tolerance, tolerance, -tolerance, -tolerance), Q))
            return layer;
        // The left edge wins over the right, the top over the bottom, on layers narrower than 2t.
        if (Q.x() - frame.left() <= tolerance)
            edges->append(EdgeLeft);
        else if (frame.right() - Q.x() <= tolerance)
            edges->append(EdgeRight);
        // Appended after the x edge, which gives corners their x-then-y order.
        if (Q.y() - frame.top() <= tolerance)
            edges->append(EdgeTop);
        else if (frame.bottom() - Q.y() <= tolerance)
            edges->append(EdgeBottom);
        return layer;
    }
    return nullptr;
}

std::optional<CanvasLayer::Gravity> QAVO_TemplateCanvas::gravityForEdges(const Edges& edges)
{
    using G = CanvasLayer::Gravity;
    if (edges.isEmpty())
        return std::nullopt;
    // Only the first and last entries count, so a corner is understood in either order. Dragging
    // left and top leaves the greatest x and greatest y in place, which is TopRight in this
    // naming.
    const int first = edges.first();
    const bool two = edges.size() > 1;
    const int last = edges.last();
    switch (first) {
    case EdgeLeft:
        return !two ? G::Right : last == EdgeBottom ? G::BottomRight : G::TopRight;
    case EdgeTop:
        return !two ? G::Top : last == EdgeLeft ? G::TopRight : G::TopLeft;
    case EdgeRight:
        return !two ? G::Left : last == EdgeBottom ? G::BottomLeft : G::TopLeft;
    case EdgeBottom:
        return !two ? G::Bottom : last == EdgeLeft ? G::BottomRight : G::BottomLeft;
    default:
        return std::nullopt;
    }
}

// Projects both shapes on each edge direction and looks for a gap. A 10 × 10 layer centred on the
// origin and turned 45° reaches about 7.07 along x and y, so a box from (6, 6) to (8, 8) overlaps
// it on both. Along the turned edge (7.07, 7.07) the layer ends at 50 and the box starts at about
// 85: they don't meet.
bool QAVO_TemplateCanvas::layerOutlineMeetsRect(const QAVO_Template& layer, const QRectF& rect)
{
    // A marquee dragged up or to the left has negative sizes.
    const QRectF marquee = rect.normalized();
    const QRectF frame = layer.frame();
    const double angle = templatecanvas::rotationOf(layer);
    // QTransform products apply from left to right: centre to the origin, turn, then back.
    const QTransform turn = QTransform::fromTranslate(-frame.center().x(), -frame.center().y()) * QTransform().rotateRadians(angle)
                            * QTransform::fromTranslate(frame.center().x(), frame.center().y());
    const std::array<QPointF, 4> outline{turn.map(frame.topLeft()), turn.map(frame.topRight()), turn.map(frame.bottomRight()),
                                         turn.map(frame.bottomLeft())};
    const std::array<QPointF, 4> box{marquee.topLeft(), marquee.topRight(), marquee.bottomRight(), marquee.bottomLeft()};
    // Two convex outlines meet unless one of their edge directions separates them.
    const std::array<QPointF, 4> axes{QPointF(1, 0), QPointF(0, 1), outline[1] - outline[0], outline[3] - outline[0]};
    for (const QPointF& axis : axes) {
        // A frame without width or height yields a zero direction, which would project everything
        // to 0 and separate nothing.
        if (axis.isNull())
            continue;
        auto project = [&](const std::array<QPointF, 4>& points) {
            double low = std::numeric_limits<double>::infinity(), high = -low;
            for (const QPointF& p : points) {
                // The axes needn't have unit length, as both shapes are stretched by the same
                // factor.
                const double d = p.x() * axis.x() + p.y() * axis.y();
                low = std::min(low, d);
                high = std::max(high, d);
            }
            return std::pair(low, high);
        };
        const auto [a0, a1] = project(outline);
        const auto [b0, b1] = project(box);
        // Strict comparisons: ranges 0 to 10 and 10 to 20 share a point, so shapes that merely
        // touch count as meeting.
        if (a1 < b0 || b1 < a0)
            return false;
    }
    return true;
}
