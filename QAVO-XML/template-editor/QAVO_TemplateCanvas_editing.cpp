// The template canvas's pointer and keyboard editing: nudging by keys, the hover cursor, click and
// marquee selection, moves, resizes by an edge or corner, and cancelling a move.
#include "QAVO_TemplateCanvas.h"

#include "QAVO_Template.h"
#include "QAVO_TemplateCanvasOwner.h"
#include "QAVO_TemplateCanvas_p.h"

#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_color.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

#include <cmath>

namespace {

// Turns key presses and pointer events into edits of the template. A press records the hit layer,
// its edges and which kind of gesture began; drag steps read that state, and the release turns the
// whole travel since the press into one frame change filed as an undo step. While a move or resize
// is under way, only the shapes on the canvas change and the template keeps its old frames, which
// is why cancelling a move needs no undo. The marquee differs: it changes the template's selection
// as it goes. Hover and resize steps are coalesced and read the newest stored point when they run.
const QString kMouseMovedKey = QStringLiteral("mouseMoved:");
const QString kMouseDraggedKey = QStringLiteral("mouseDragged:");
constexpr double kHoverWait = 0.01;
constexpr double kResizeStepWait = 0.005;
// How long cancelled layers take to glide back.
constexpr int kGlideBackMilliseconds = 250;

bool extendsSelection(Qt::KeyboardModifiers modifiers)
{
    return modifiers & (Qt::ShiftModifier | Qt::ControlModifier);
}

} // namespace

// ---- Keyboard

void QAVO_TemplateCanvas::keyPressEvent(QKeyEvent* event)
{
    Logger::verbose(QStringLiteral("%1 %2").arg(Logger::escaped(event->text()), QString::number(event->key())));
    switch (event->key()) {
    case Qt::Key_Escape:
        // This flag is set at the press on a selected layer, before the pointer has moved. Resizes
        // and marquees leave it false, so for them Escape goes on to QWidget.
        if (m_isDraggingObject) {
            abortDrag();
            return;
        }
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Arrows with nothing selected do nothing (and go nowhere else).
        if (m_template && m_template->layersSelected())
            nudgeSelectedLayers(event->key(), event->modifiers());
        return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (m_owner)
            m_owner->deleteSelectedLayers();
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

// An arrow names the direction in which something moves. Plain, the whole frame moves; with Alt,
// the edge on the arrow's side moves outward; with Control, the opposite edge moves inward. Shift
// makes the step 10. A layer at x 10, width 50, with Shift+Alt+Left becomes x 0, width 60, its
// right edge staying at 60. The edges are those of the unturned frame.
void QAVO_TemplateCanvas::nudgeSelectedLayers(int key, Qt::KeyboardModifiers modifiers)
{
    const double step = modifiers & Qt::ShiftModifier ? 10 : 1;
    const bool shrink = modifiers & Qt::ControlModifier;
    // Control wins when both modifiers are held, so the branches below never shrink and grow at
    // once.
    const bool grow = !shrink && (modifiers & Qt::AltModifier);
    disabledAnimationsMainQueue([this, key, step, shrink, grow] {
        if (!m_template)
            return;
        const UndoGroup group(this);   // all layers of one key press: one step
        // The loop walks a list of its own, so registering a change cannot disturb the iteration.
        // No selection gives an empty list, and the empty group is then dropped without an undo
        // entry.
        for (const QAVO_TemplatePtr& layer : m_template->layersSelected().value_or(QList<QAVO_TemplatePtr>())) {
            QRectF f = layer->frame();
            double x = f.x(), y = f.y(), w = f.width(), h = f.height();
            switch (key) {
            case Qt::Key_Left:
                if (shrink)
                    w -= step;
                else if (grow)
                    x -= step, w += step;
                else
                    x -= step;
                break;
            case Qt::Key_Right:
                if (shrink)
                    x += step, w -= step;
                else if (grow)
                    w += step;
                else
                    x += step;
                break;
            case Qt::Key_Down:
                if (shrink)
                    y += step, h -= step;
                else if (grow)
                    h += step;
                else
                    y += step;
                break;
            case Qt::Key_Up:
                if (shrink)
                    h -= step;
                else if (grow)
                    y -= step, h += step;
                else
                    y -= step;
                break;
            default:
                return;
            }
            registerUndoMoveLayer(layer, QRectF(x, y, w, h));
        }
    });
}

// ---- Hover

void QAVO_TemplateCanvas::mouseMoveEvent(QMouseEvent* event)
{
    // A move with a button held is a drag, not a hover, and must not change the hover cursor.
    if (event->buttons() != Qt::NoButton) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // The first move of a burst at once, the last one a moment after it.
    m_lastHoverPoint = event->position();
    // The coalesced call can come after the canvas is gone, hence the guarded pointer. It reads
    // m_lastHoverPoint when it runs rather than capturing a point, so the trailing call sees the
    // newest position.
    QPointer<QAVO_TemplateCanvas> self(this);
    MRVKLN_Coalesce::runOnceForKeyBeforeAndAfter(kMouseMovedKey, DispatchQueue::main(), kHoverWait, [self] {
        if (self)
            self->handleHover(self->m_lastHoverPoint);
    });
}

// Picks the open-hand cursor in handleHover. pressForArranging decides by isLayerSelected whether
// a move starts, so both answers must agree for the cursor to promise what a press does.
bool QAVO_TemplateCanvas::layerMovesUnderHand(const QAVO_Template& layer) const
{
    return isLayerSelected(layer);
}

// Compares addresses, not contents: a copy of a selected layer, such as the one resizeStep
// renders, does not count as selected.
bool QAVO_TemplateCanvas::isLayerSelected(const QAVO_Template& layer) const
{
    const auto selected = m_template ? m_template->layersSelected() : std::nullopt;
    if (!selected)
        return false;
    for (const QAVO_TemplatePtr& candidate : *selected) {
        if (candidate.get() == &layer)
            return true;
    }
    return false;
}

void QAVO_TemplateCanvas::handleHover(const QPointF& viewPoint)
{
    // layerHitAtPoint fills in the edges beside its result. Edges without a hit layer must not
    // occur, because the resize branch dereferences the hit unchecked.
    Edges edges;
    const QAVO_TemplatePtr hit = layerHitAtPoint(viewPoint, &edges);
    if (!edges.isEmpty())
        setCursor(resizeCursor(edges, templatecanvas::rotationOf(*hit)));
    else if (hit && layerMovesUnderHand(*hit))
        setCursor(Qt::OpenHandCursor);
    else
        setCursor(Qt::ArrowCursor);
}

// ---- Arranging: press, drag, release

QPointF QAVO_TemplateCanvas::translationEvent(const QPointF& viewPoint) const
{
    // The travel since the press, not since the last event. Callers add it to the unchanged frame,
    // so steps can be skipped by the coalescer without the result drifting. Both points are
    // converted before subtracting, which gives template units.
    return templateTranslatedFromViewPoint(viewPoint) - templateTranslatedFromViewPoint(m_pointMouseDown);
}

void QAVO_TemplateCanvas::pressForArranging(const QPointF& viewPoint, Qt::KeyboardModifiers modifiers)
{
    // Cancelled layers are still gliding back; a press now would start from shapes that are not
    // yet where their frames say.
    if (m_isAnimating)
        return;
    m_pointMouseDown = viewPoint;
    Edges edges;
    m_templateLayerHit = layerHitAtPoint(viewPoint, &edges);
    m_edgesHit = edges;
    if (!m_edgesHit.isEmpty()) {
        // The anchor goes to the opposite edge or corner, the layer staying where it is on screen.
        const QRectF f = m_templateLayerHit->frame();
        const double angle = templatecanvas::rotationOf(*m_templateLayerHit);
        const double c = std::cos(angle), s = std::sin(angle);
        const double hw = f.width() / 2, hh = f.height() / 2;
        // Starting from the centre, each hit edge shifts only its own axis. Frame (0, 0, 100, 40),
        // unturned, right edge: anchor (0, 0.5), position (0, 20), the middle of the left side.
        // With the bottom edge hit too, both become (0, 0), the upper left corner. For a turned
        // layer the half sizes are projected through cosine and sine.
        QPointF anchor(0.5, 0.5);
        QPointF position = f.center();
        for (int edge : std::as_const(m_edgesHit)) {
            switch (edge) {
            case EdgeLeft:
                position += QPointF(hw * c, hw * s);
                anchor.setX(1);
                break;
            case EdgeRight:
                position += QPointF(-hw * c, -hw * s);
                anchor.setX(0);
                break;
            case EdgeTop:
                position += QPointF(-hh * s, hh * c);
                anchor.setY(1);
                break;
            case EdgeBottom:
                position += QPointF(hh * s, -hh * c);
                anchor.setY(0);
                break;
            default:
                break;
            }
        }
        const std::weak_ptr<CanvasLayer> shape = shapeLayerForTemplate(m_templateLayerHit.get());
        const auto gravity = gravityForEdges(m_edgesHit).value_or(CanvasLayer::Gravity::Center);
        // Anchor and position have to change together: the position says where the anchor lies, so
        // a new anchor alone would make the shape jump by half its size. The weak pointer lets the
        // block do nothing if the shape has gone.
        disabledAnimationsMainQueue([shape, anchor, position, gravity] {
            if (const CanvasLayerPtr layer = shape.lock()) {
                layer->setAnchorPoint(anchor);
                layer->setPosition(position);
                layer->setContentsGravity(gravity);
            }
        });
        m_isDraggingObject = false;
    } else if (m_templateLayerHit) {
        // Only a layer that is selected already can be moved. Dragging an unselected one does
        // nothing until the release, which selects it.
        m_isDraggingObject = isLayerSelected(*m_templateLayerHit);
    } else {
        // A press on empty ground registers an empty selection at once, as an undo step of its
        // own, before any marquee is drawn. The modifiers decide whether that extends the present
        // selection or replaces it.
        m_isDraggingSelectionMarquee = true;
        m_isDraggingObject = false;
        const UndoGroup group(this);
        registerUndoSelectLayers({}, extendsSelection(modifiers));
    }
}

// The gestures are tested in a fixed order, resize, move, marquee, and the press sets up at most
// one of them. The point is stored first because the delayed resize step reads it from the member.
void QAVO_TemplateCanvas::dragForArranging(const QPointF& viewPoint)
{
    m_lastDragPoint = viewPoint;
    if (!m_edgesHit.isEmpty() && m_templateLayerHit) {
        // Only the last step of a burst is shown.
        QPointer<QAVO_TemplateCanvas> self(this);
        MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kMouseDraggedKey, DispatchQueue::main(), kResizeStepWait, [self] {
            // The release clears both members, so a resize step still waiting at that time ends
            // here instead of drawing an outdated size over the final one.
            if (!self || self->m_edgesHit.isEmpty() || !self->m_templateLayerHit)
                return;
            const QRectF rect = layerModifiedByTranslation(*self->m_templateLayerHit, self->translationEvent(self->m_lastDragPoint),
                                                           self->m_edgesHit);
            const CanvasLayerPtr shape = self->shapeLayerForTemplate(self->m_templateLayerHit.get());
            self->resizeStep(self->m_templateLayerHit, shape.get(), rect);
        });
        return;
    }
    if (m_isDraggingObject) {
        // The first movement marks the gesture as a drag; releaseForArranging relies on this flag
        // to tell a move from a click. It also keeps the cursor from being pushed again at each
        // step.
        if (!m_didDragObject) {
            pushClosedHand();
            m_didDragObject = true;
        }
        moveStep(translationEvent(viewPoint));
        return;
    }
    if (m_isDraggingSelectionMarquee)
        marqueeStepToPoint(viewPoint);
}

// Moves the shapes of all selected layers and leaves their frames alone, so each step starts from
// the original place. Frame (10, 10, 40, 20) with offset (5, 0) puts the shape's position at (35,
// 20), its centre. This needs the anchor to be at the centre.
void QAVO_TemplateCanvas::moveStep(const QPointF& offset)
{
    if (!m_template)
        return;
    for (const QAVO_TemplatePtr& layer : m_template->layersSelected().value_or(QList<QAVO_TemplatePtr>())) {
        if (const CanvasLayerPtr shape = shapeLayerForTemplate(layer.get())) {
            const QRectF f = layer->frame();
            shape->setPosition(f.topLeft() + offset + QPointF(f.width() / 2, f.height() / 2));
        }
    }
}

CanvasShapeLayer* QAVO_TemplateCanvas::ensureSelectionLayer()
{
    if (!m_shapeLayerSelection) {
        m_shapeLayerSelection = std::make_shared<CanvasShapeLayer>();
        m_shapeLayerSelection->setFillColor(MRVKLN_color::colorForHexcode(QStringLiteral("0000FF10")));
    }
    return m_shapeLayerSelection.get();
}

// Without `release` the emptied shape is kept for the next marquee, which ensureSelectionLayer
// then hands out again. Clearing the path prevents the old rectangle from showing when the shape
// is attached once more.
void QAVO_TemplateCanvas::dropSelectionLayer(bool release)
{
    if (m_shapeLayerSelection) {
        m_shapeLayerSelection->removeFromSuperlayer();
        m_shapeLayerSelection->clearPath();
    }
    if (release)
        m_shapeLayerSelection.reset();
}

void QAVO_TemplateCanvas::marqueeStepToPoint(const QPointF& viewPoint)
{
    if (!m_template)
        return;
    // Dragging left or up gives negative sizes: from (100, 80) to (60, 50) the size is (-40, -30).
    // The rectangle is normalized after conversion so that the test against the layers' outlines
    // gets a proper one.
    const QRectF viewRect(m_pointMouseDown, QSizeF(viewPoint.x() - m_pointMouseDown.x(), viewPoint.y() - m_pointMouseDown.y()));
    const QRectF marquee = translateRectFromViewToTemplate(viewRect).normalized();
    CanvasShapeLayer* selection = ensureSelectionLayer();
    // The marquee is drawn in view points, while the layers are tested in template units.
    selection->setPath(rectangularPath(m_pointMouseDown, viewPoint));
    if (selection->superlayer() != m_rootLayer.get())
        m_rootLayer->addSublayer(m_shapeLayerSelection);
    // The selection becomes exactly the layers the marquee meets, whatever it was before.
    const QList<QAVO_TemplatePtr> layers = m_template->layers();
    // Taken once before the loop changes the selection. Each index is visited a single time, so
    // the snapshot stays good enough, and only layers whose state differs are touched and cause a
    // redraw.
    const QAVO_Template::IndexSet chosen = m_template->indexSetLayersSelected();
    for (qsizetype index = 0; index < layers.size(); ++index) {
        const QAVO_TemplatePtr& layer = layers.at(index);
        const bool meets = layerOutlineMeetsRect(*layer, marquee);
        const bool selected = chosen.count(index) > 0;
        if (meets && !selected) {
            m_template->selectLayer(layer, true);
            drawCurrentTemplateLayers();
        } else if (!meets && selected) {
            m_template->deselectLayer(layer);
            drawCurrentTemplateLayers();
        }
    }
}

void QAVO_TemplateCanvas::releaseForArranging(const QPointF& viewPoint, Qt::KeyboardModifiers modifiers)
{
    const QPointF offset = translationEvent(viewPoint);
    if (!m_edgesHit.isEmpty() && m_templateLayerHit) {
        // The hit is copied and the members cleared before the change is registered, so that a
        // pending resize step finds nothing to do. The rectangle is computed from the frame the
        // layer had at the press.
        const QAVO_TemplatePtr layer = m_templateLayerHit;
        const QRectF rect = layerModifiedByTranslation(*layer, offset, m_edgesHit);
        m_edgesHit.clear();
        m_templateLayerHit.reset();
        {
            const UndoGroup group(this);
            registerUndoMoveLayer(layer, rect);
        }
        const std::weak_ptr<CanvasLayer> shape = shapeLayerForTemplate(layer.get());
        // The press moved the anchor to an edge or corner. Moves and the glide back set the
        // position as a centre, so the anchor has to return to the middle before the next gesture.
        MRVKLN_Dispatch::performAsyncOnMainQueue([shape, rect] {
            if (const CanvasLayerPtr s = shape.lock()) {
                s->setAnchorPoint(QPointF(0.5, 0.5));
                s->setPosition(rect.center());
            }
        });
        return;
    }
    if (m_didDragObject) {
        m_didDragObject = false;
        m_isDraggingObject = false;
        commitMove(offset);
        popClosedHand();
        return;
    }
    // Reached when no move took place: after a click on a layer, or after a drag that began on an
    // unselected one. In both cases the layer is selected, extending with Shift or Control.
    if (m_templateLayerHit) {
        const QAVO_TemplatePtr layer = m_templateLayerHit;
        m_templateLayerHit.reset();
        const UndoGroup group(this);
        registerUndoSelectLayers({layer}, extendsSelection(modifiers));
        return;
    }
    // The selection was already brought up to date by the drag steps; only the drawn rectangle
    // remains to be removed.
    if (m_isDraggingSelectionMarquee) {
        m_isDraggingSelectionMarquee = false;
        dropSelectionLayer(false);
    }
}

// The frames are still those from before the drag, so the total offset is applied once to each.
// The group gathers one step per layer into a single undo entry.
void QAVO_TemplateCanvas::commitMove(const QPointF& offset)
{
    disabledAnimationsMainQueue([this, offset] {
        if (!m_template)
            return;
        const UndoGroup group(this);
        for (const QAVO_TemplatePtr& layer : m_template->layersSelected().value_or(QList<QAVO_TemplatePtr>())) {
            const QRectF moved = layer->frame().translated(offset);
            if (const CanvasLayerPtr shape = shapeLayerForTemplate(layer.get()))
                shape->setPosition(moved.center());
            registerUndoMoveLayer(layer, moved);
        }
        // Called with the undo group still open, so that steps filed from here join the same entry
        // as the move.
        commitFocusMove(offset);
    });
}

void QAVO_TemplateCanvas::commitFocusMove(const QPointF&) {}

// Qt keeps override cursors on a stack for the whole application. The flag pairs one push with one
// pop; a missing pop would leave the closed hand everywhere. Both ways out of a drag, release and
// abort, therefore call popClosedHand.
void QAVO_TemplateCanvas::pushClosedHand()
{
    if (m_closedHandPushed)
        return;
    QApplication::setOverrideCursor(Qt::ClosedHandCursor);
    m_closedHandPushed = true;
}

void QAVO_TemplateCanvas::popClosedHand()
{
    if (!m_closedHandPushed)
        return;
    QApplication::restoreOverrideCursor();
    m_closedHandPushed = false;
}

// The button is still down when Escape arrives. The flags and the hit are cleared first so that
// the drag and release events still to come find no gesture to continue or commit.
void QAVO_TemplateCanvas::abortDrag()
{
    m_didDragObject = false;
    m_isDraggingObject = false;
    m_templateLayerHit.reset();
    m_isAnimating = true;
    auto* glide = new QParallelAnimationGroup(this);
    if (m_template) {
        for (const QAVO_TemplatePtr& layer : m_template->layersSelected().value_or(QList<QAVO_TemplatePtr>())) {
            const CanvasLayerPtr shape = shapeLayerForTemplate(layer.get());
            if (!shape)
                continue;
            // With no start value set, Qt starts from the property's current value, which is where
            // the drag left the shape. The end value comes from the frame, which the drag never
            // changed. The group is the parent, so deleting it removes these animations too.
            auto* back = new QPropertyAnimation(shape.get(), "position", glide);
            back->setDuration(kGlideBackMilliseconds);
            back->setEndValue(layer->frame().center());
            back->setEasingCurve(QEasingCurve::OutCubic);
        }
    }
    QPointer<QAVO_TemplateCanvas> self(this);
    connect(glide, &QAbstractAnimation::finished, this, [self, glide] {
        glide->deleteLater();
        if (!self)
            return;
        self->dropSelectionLayer(false);
        self->m_isAnimating = false;
    });
    popClosedHand();
    setCursor(Qt::ArrowCursor);
    glide->start();
}

void QAVO_TemplateCanvas::resizeStep(const QAVO_TemplatePtr& layer, CanvasLayer* shape, const QRectF& rect)
{
    if (!layer || !shape)
        return;
    // The model stays as it is until the release: a copy is rendered at the new size.
    const QAVO_TemplatePtr copy = layer->copy();
    copy->setFrame(rect);
    // The image may arrive after the shape is gone, so the callback holds only a guarded pointer
    // to it. The copy is captured by value to keep it alive until then.
    QPointer<CanvasLayer> target(shape);
    copy->getPreviewImageUnrotated(countedRender([target, rect, copy](const QImage& image) {
        auto* s = qobject_cast<CanvasShapeLayer*>(target.data());
        if (!s)
            return;
        s->setContents(image);
        s->setBounds(rect);   // origin included: the shape's coordinates stay template units
        s->setPath(rectPath(rect));
    }));
}

// ---- Resize geometry

QRectF QAVO_TemplateCanvas::layerModifiedByTranslation(const QAVO_Template& layer, const QPointF& offset, const Edges& edges)
{
    // Without edges, this is a plain move. With one or two, each named edge follows the pointer
    // and the opposite one stays: frame (10, 10, 100, 50), left edge, offset (5, 0) gives x 15 and
    // width 95, the right edge remaining at 110.
    QRectF r = layer.frame();
    if (edges.size() != 1 && edges.size() != 2)
        return r.translated(offset);
    const double angle = templatecanvas::rotationOf(layer);
    const double c = std::cos(angle), s = std::sin(angle);
    // The offset in the layer's own axes.
    const QPointF d = angle != 0 ? QPointF(c * offset.x() + s * offset.y(), -s * offset.x() + c * offset.y()) : offset;
    double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    // How far the unturned centre moves along each axis. It is half the travel whichever side is
    // dragged, because the frame changes at one end only.
    double halfX = 0, halfY = 0;
    for (int edge : edges) {
        switch (edge) {
        case EdgeLeft:
            x += d.x(), w -= d.x(), halfX = d.x() / 2;
            break;
        case EdgeRight:
            w += d.x(), halfX = d.x() / 2;
            break;
        case EdgeTop:
            y += d.y(), h -= d.y(), halfY = d.y() / 2;
            break;
        case EdgeBottom:
            h += d.y(), halfY = d.y() / 2;
            break;
        default:
            break;
        }
    }
    // Right edge of (0, 0, 100, 40) at a quarter turn, pointer 20 down: the own-axis offset is
    // (20, 0), width 120, halfX 10. The correction gives x -10 and y 10, so the centre is (50,
    // 30). On screen the layer now runs from -30 to 90 vertically, against -30 to 70 before: the
    // far edge held.
    if (angle != 0) {
        // The layer turns about its centre: the opposite edge stays where it is on screen.
        x -= (1 - c) * halfX + s * halfY;
        y += s * halfX - (1 - c) * halfY;
    }
    return QRectF(x, y, w, h);
}

// ---- Observing the selection

void QAVO_TemplateCanvas::kvoCustomTemplateSelection(bool observe)
{
    m_observesSelection = observe;
    observeTemplate();
}

void QAVO_TemplateCanvas::setTemplateStored(const QAVO_TemplatePtr& templateObject)
{
    m_template = templateObject;
    observeTemplate();
}

void QAVO_TemplateCanvas::observeTemplate()
{
    // Old connections always go first, so calling this again never doubles the notifications, and
    // a replaced template is no longer listened to.
    for (const QMetaObject::Connection& connection : std::as_const(m_templateConnections))
        disconnect(connection);
    m_templateConnections.clear();
    if (!m_observesSelection || !m_template)
        return;
    m_templateConnections.append(connect(m_template.get(), &QAVO_XML_object::didChangeValueForKey, this, [this](const QString& key) {
        if (key == QLatin1String("layersSelected")) {
            Logger::verbose(QStringLiteral("-[QAVO_TemplateCanvas observeValueForKeyPath:ofObject:change:context:] selectedLayersDidChange"));
            selectedLayersDidChange();
        }
    }));
}

void QAVO_TemplateCanvas::selectedLayersDidChange()
{
    // The owner is told from the main queue, after the change that caused the signal has returned.
    // Canvas and owner are checked again because either link may have gone by then.
    QPointer<QAVO_TemplateCanvas> self(this);
    MRVKLN_Dispatch::performAsyncOnMainQueue([self] {
        if (self && self->m_owner)
            self->m_owner->selectedLayersDidChange();
    });
}
