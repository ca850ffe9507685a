// Override areas: drawing rectangles, ellipses and free forms on the image, selecting, moving and
// deleting them, the table that lists them and the masking-map text they make.
#include "ChromaKeyEditor.h"
#include "ChromaKeyEditor_p.h"

#include "CKEditorView.h"
#include "CKMapObjectsModel.h"
#include "ZCKStep4Editor.h"

#include "CIFilter.h"
#include "GeometryText.h"
#include "Logger.h"
#include "MRVKLN_color.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>

namespace {

constexpr double kOutlineShadowOpacity = 0.3;
// The handles are placed by their centre, so half of this is subtracted from each handle point.
constexpr double kHandleDiameter = 10;

// The stroke of a rectangle or ellipse being dragged, by the type of new areas.
QString dragStrokeHexcode(qint64 type)
{
    // Custom and ClearAboveExclusion share one colour; the default serves Exclude and any value
    // outside the listed types.
    switch (type) {
    case CKMapObject::Include: return QStringLiteral("00FF0050");
    case CKMapObject::Clear: return QStringLiteral("FFFFFF50");
    case CKMapObject::Custom:
    case CKMapObject::ClearAboveExclusion: return QStringLiteral("0000FF50");
    default: return QStringLiteral("FF000050");
    }
}

// The stroke of a free form being drawn; type 4 has no code and strokes opaque black.
QColor freeFormStroke(qint64 type)
{
    switch (type) {
    case CKMapObject::Exclude: return MRVKLN_color::colorForHexcode(QStringLiteral("FF000050"));
    case CKMapObject::Include: return MRVKLN_color::colorForHexcode(QStringLiteral("00FF0050"));
    case CKMapObject::Clear: return MRVKLN_color::colorForHexcode(QStringLiteral("FFFFFF50"));
    case CKMapObject::Custom: return MRVKLN_color::colorForHexcode(QStringLiteral("0000FF50"));
    default: return Qt::black;
    }
}

} // namespace

// Hands out the model's own list, so code that goes on to change the model while it still needs
// the old areas copies the list first, as removeAllMapObjects() does.
const QList<CKMapObject::Ptr>& ChromaKeyEditor::mapObjects() const
{
    return m_areaModel->objects();
}

QSizeF ChromaKeyEditor::viewSize() const
{
    return QSizeF(m_viewEditor->size());
}

// The layer comes back unattached: the caller adds it to m_sublayerCK. addToMapObjects() relies on
// that difference, taking over a drawn outline only when it has a superlayer.
CKShapeLayer::Ptr ChromaKeyEditor::newOutline(const QColor& stroke) const
{
    CKShapeLayer::Ptr layer = CKShapeLayer::layer();
    layer->setStrokeColor(stroke);
    layer->setFillColor(Qt::transparent);
    layer->setShadowOpacity(kOutlineShadowOpacity);
    return layer;
}

// ---- The text and its hand-over --------------------------------------------------------------

QString ChromaKeyEditor::inputMaskingMap() const
{
    // The list is read backwards, so the bottom table row comes first in the text and row 0 last.
    // Rows A, B, C give the codes C, B, A joined without a separator. No areas give an empty text.
    QString map;
    const QList<CKMapObject::Ptr>& objects = m_areaModel->objects();
    for (auto it = objects.crbegin(); it != objects.crend(); ++it)
        map += (*it)->mapcode();
    return map;
}

// Called after the set of areas or the geometry of one changed. The filter and the view are
// brought up to date in any case; the pending keys are touched only when the operator made the
// change.
void ChromaKeyEditor::invalidateLayout()
{
    // The filter's map follows every change at once; the keyer's copy after a pause.
    if (m_filterCK) {
        const QString map = inputMaskingMap();
        // A value that was never set reads as an empty text and would look equal to an empty map;
        // the validity test makes sure the filter gets its first value even then.
        if (m_filterCK->value(kInputMaskingMapKey).toString() != map || !m_filterCK->value(kInputMaskingMapKey).isValid())
            m_filterCK->setValue(kInputMaskingMapKey, map);
    }
    m_viewEditor->update();
    if (m_controls->refreshing)
        return;   // settings being shown, not changed
    noteFastKeyEdited();
    // A burst of changes ends in one hand-over. The block takes no map along: handOverMap() builds
    // the text when it runs, so it carries the last state of the areas.
    runOnce(QStringLiteral("invalidateLayout"), kHandOverWait, [this] { handOverMap(); });
}

void ChromaKeyEditor::handOverMap()
{
    // One set of areas per photo: the fast key, the keying service and the canvas's overlay all
    // read the same text, whichever dictionary they look in.
    const QString map = inputMaskingMap();
    addToCKZorvanta({{kInputMaskingMapKey, map}});
    addToCKSettings({{kInputMaskingMapKey, map}});
    if (m_inModeZorvanta)
        getZorvantaImages();
}

// Swaps the whole set of areas for those of a stored map without counting as an operator's change.
// The refreshing flag must be up before the first step, because resetAllMapObjects() ends in
// invalidateLayout(), which would otherwise schedule a hand-over and put the text just read back
// into the pending keys.
void ChromaKeyEditor::replaceAreasWithMap(const QString& map)
{
    const bool wasRefreshing = std::exchange(m_controls->refreshing, true);
    if (m_filterCK)
        m_filterCK->setValue(kInputMaskingMapKey, map);
    // Takes the old outlines off the image and detaches the old areas while the model still lists
    // them; after setObjects() they could no longer be reached from here.
    removeAllMapObjects();
    m_areaModel->setObjects(CKMapObject::mapObjectsForString(map));
    resetAllMapObjects();
    // The former value is put back instead of false, so a caller that is itself refreshing the
    // controls keeps its protection after this call.
    m_controls->refreshing = wasRefreshing;
    Q_EMIT mapObjectsChanged();
}

// ---- Adding and removing ---------------------------------------------------------------------

void ChromaKeyEditor::addToMapObjects(const QString& code)
{
    if (code.isEmpty())
        return;
    // A text that makes no area yields null and leaves the list as it was; closeFreeForm() then
    // removes the outline it had drawn.
    CKMapObject::Ptr object = CKMapObject::mapObjectWithString(code);
    if (!object)
        return;
    // The outline drawn for it: the free form being closed, else the rectangle or ellipse released.
    CKShapeLayer::Ptr outline = m_layerFreeForm && object->shape() == CKMapObject::Path ? m_layerFreeForm : m_selectedShape;
    // A new outline is needed when nothing was drawn or the candidate is no longer on the image.
    // An area that is not editable gets none at all, even if a drawn one is at hand.
    if (!outline || !outline->superlayer() || !object->isEditable()) {
        outline = object->isEditable() ? newOutline(CKMapObject::colorForType(object->type())) : nullptr;
        if (outline) {
            object->setShapeLayer(outline);
            // A drawn outline already has its path from the pointer; one made here has no geometry
            // yet, so it is laid out from the area's code at the current view size.
            object->resetForSize(viewSize());
            m_sublayerCK->addSublayer(outline);
        }
    }
    object->setShapeLayer(outline);
    object->setMapMaker(this);
    // Row 0 is the top of the table and the end of the map text, so a new area normally follows
    // all earlier ones in the map.
    qsizetype index = 0;
    if (m_ckObjectType == CKMapObject::ClearAboveExclusion) {
        // Type-4 areas clear a nearly full-image exclusion, which lies under all of them.
        const CKMapObject::Ptr exclusion = CKMapObject::mapObjectWithString(CKMapObject::kFullImageRectangle);
        exclusion->setMapMaker(this);
        const QList<CKMapObject::Ptr>& objects = m_areaModel->objects();
        // The exclusion is compared by value with the last row, so a second type-4 area reuses the
        // one already there instead of stacking another.
        if (objects.isEmpty() || !(*objects.last() == *exclusion))
            m_areaModel->insertObject(objects.size(), exclusion);
        // The new area goes directly above the exclusion. With rows A, B the exclusion is appended
        // as row 2 and the index is 2, giving A, B, new, exclusion; the map text then reads
        // exclusion, new, B, A.
        index = m_areaModel->objects().size() - 1;
    }
    m_areaModel->insertObject(index, object);
    invalidateLayout();
    resetTableViewHeight();
    Q_EMIT mapObjectsChanged();
}

// Rebuilds the outlines of all areas for the current view size. Needed after the model got a new
// list, and whenever outlines laid out for another size would be read back wrongly.
void ChromaKeyEditor::resetAllMapObjects()
{
    const QList<CKMapObject::Ptr> objects = m_areaModel->objects();
    const QSizeF size = viewSize();
    // The outlines' layer has the view's size (also before the view was first shown): the codes are
    // read back against the size the outlines are laid out for.
    m_sublayerCK->setFrame(QRectF(QPointF(0, 0), size));
    // The selected outline is about to be replaced; keeping it would leave the selection pointing
    // at a layer that is no longer on the image.
    setSelectedShape(nullptr);
    // Outlines are added from the last row to the first, the order of the map text, so the outline
    // of row 0 goes in last. The hit test in mouseDown() starts at row 0 to match.
    for (auto it = objects.crbegin(); it != objects.crend(); ++it) {
        const CKMapObject::Ptr& object = *it;
        if (const CKShapeLayer::Ptr& old = object->shapeLayer())
            old->removeFromSuperlayer();   // never two outlines for one area
        // Such an area has nothing to draw or drag, but it stays in the list and still adds its
        // code to the map.
        if (!object->isEditable()) {
            object->setMapMaker(this);
            continue;
        }
        CKShapeLayer::Ptr outline = CKShapeLayer::layer();
        outline->setShadowOpacity(kOutlineShadowOpacity);
        object->setShapeLayer(outline);
        object->setMapMaker(this);
        object->resetForSize(size);
        m_sublayerCK->addSublayer(outline);
        object->setType(object->type());
        // Width 0 hides the line and leaves the layer and its path in place, so a hidden area can
        // still be hit, selected and dragged.
        outline->setLineWidth(m_hideOverrideAreaOutlines ? 0 : 1.0);
    }
    invalidateLayout();
    m_viewEditor->update();
}

// Clears the list, the outlines and the selection, but neither the filter's map nor the pending
// keys; replaceAreasWithMap() and removeOverrideAreas() each handle those in their own way. An
// empty list returns early and sends no signal.
void ChromaKeyEditor::removeAllMapObjects()
{
    const QList<CKMapObject::Ptr> objects = m_areaModel->objects();
    if (objects.isEmpty())
        return;
    setSelectedShape(nullptr);
    for (const CKMapObject::Ptr& object : objects) {
        if (const CKShapeLayer::Ptr& outline = object->shapeLayer())
            outline->removeFromSuperlayer();
        // Areas are shared pointers and may outlive the list, for instance in a caller's copy;
        // without a map maker they no longer refer to this editor.
        object->setMapMaker(nullptr);
    }
    m_selectedObjects.clear();
    m_areaModel->removeAll();
    resetTableViewHeight();
    m_viewEditor->update();
    Q_EMIT mapObjectsChanged();
}

// The operator's removal of all areas. It marks the map key for deletion in both dictionaries, so
// the record loses the key instead of keeping an empty text. It does not go through
// invalidateLayout(), whose delayed handOverMap() would add the key again with an empty map.
void ChromaKeyEditor::removeOverrideAreas()
{
    showRecordIfDue();
    addToCKZorvanta({{kInputMaskingMapKey, deletion()}});
    addToCKSettings({{kInputMaskingMapKey, deletion()}});
    removeAllMapObjects();
    if (m_filterCK)
        m_filterCK->setValue(kInputMaskingMapKey, QString());
    noteFastKeyEdited();
    getZorvantaImages();
}

void ChromaKeyEditor::deleteSelectedObjects()
{
    showRecordIfDue();
    // Copied after showRecordIfDue(), which may replace the areas, and before the removals, since
    // taking rows out of the model can change the table's selection and with it m_selectedObjects.
    const QList<CKMapObject::Ptr> selected = m_selectedObjects;
    setSelectedShape(nullptr);
    for (const CKMapObject::Ptr& object : selected) {
        if (const CKShapeLayer::Ptr& outline = object->shapeLayer())
            outline->removeFromSuperlayer();
        object->setMapMaker(nullptr);
        // The row is looked up anew for each area because every removal shifts those below: with
        // rows 1 and 2 selected, the second is found at row 1 once the first is gone.
        m_areaModel->removeObjectAt(m_areaModel->indexOf(object));
    }
    m_selectedObjects.clear();
    invalidateLayout();
    resetTableViewHeight();
    Q_EMIT mapObjectsChanged();
}

// ---- Selection ------------------------------------------------------------------------------

void ChromaKeyEditor::selectObjects(const QList<CKMapObject::Ptr>& objects)
{
    // Areas that are not in the model are skipped, and an empty list clears the table's selection.
    // Going through the selection model keeps table and image in step; the direct call serves a
    // table that has no model yet.
    QItemSelection selection;
    for (const CKMapObject::Ptr& object : objects) {
        const qsizetype row = m_areaModel->indexOf(object);
        if (row >= 0)
            selection.select(m_areaModel->index(int(row), 0), m_areaModel->index(int(row), CKMapObjectsModel::ColumnCount - 1));
    }
    if (QItemSelectionModel* model = m_tableView->selectionModel())
        model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        setSelectedObjects(objects);
}

void ChromaKeyEditor::setSelectedObjects(const QList<CKMapObject::Ptr>& objects)
{
    m_selectedObjects = objects;
    // Handles are added before the shape becomes the selected one, and setSelectedShape() strips
    // them from the shape selected before. With A and B selected, A loses its handles when B's
    // turn comes, so the last area shows them and is the one a drag moves.
    for (const CKMapObject::Ptr& object : objects) {
        addHandlesToObject(object);
        setSelectedShape(object->shapeLayer());
    }
    if (objects.isEmpty())
        setSelectedShape(nullptr);
    m_viewEditor->update();
}

// Dropping a shape takes away its handles only; the outline stays on the image. Code that wants
// the outline gone calls removeFromSuperlayer() itself, as mouseUp() does for a keyer rectangle.
void ChromaKeyEditor::setSelectedShape(const CKShapeLayer::Ptr& shape)
{
    if (shape == m_selectedShape)
        return;
    if (m_selectedShape)
        removeHandlesFromShape(m_selectedShape);
    m_selectedShape = shape;
    m_viewEditor->update();
}

// Handles are the only sublayers this code gives an outline, so all of them can go without looking
// further.
void ChromaKeyEditor::removeHandlesFromShape(const CKShapeLayer::Ptr& shape)
{
    if (shape)
        shape->removeAllSublayers();
}

void ChromaKeyEditor::addHandlesToObject(const CKMapObject::Ptr& object)
{
    if (!object || !object->shapeLayer())
        return;
    const CKShapeLayer::Ptr& outline = object->shapeLayer();
    // A free form is drawn by setting a path without a frame, so its box has to come from the
    // path. Rectangles and ellipses get a frame while being dragged, and their bounds serve.
    const QRectF r = object->shape() == CKMapObject::Path ? outline->path().controlPointRect() : outline->bounds();
    // The four corners and the four edge middles, drawn in by one unit. For a box of 100 by 60 at
    // the origin, the first point is (1, 1) and the handle sits at (-4, -4), which puts its centre
    // on the point.
    const QPointF points[] = {{r.left() + 1, r.top() + 1},     {r.left() + 1, r.center().y()},  {r.left() + 1, r.bottom() - 1},
                              {r.center().x(), r.top() + 1},    {r.center().x(), r.bottom() - 1}, {r.right() - 1, r.top() + 1},
                              {r.right() - 1, r.center().y()}, {r.right() - 1, r.bottom() - 1}};
    for (const QPointF& point : points) {
        CKShapeLayer::Ptr handle = CKShapeLayer::layer();
        handle->setPath(CKBezierPath::ellipseInRect(QRectF(0, 0, kHandleDiameter, kHandleDiameter)));
        handle->setFillColor(Qt::white);
        handle->setStrokeColor(Qt::blue);
        handle->setPosition(point - QPointF(kHandleDiameter / 2, kHandleDiameter / 2));
        outline->addSublayer(handle);
    }
}

void ChromaKeyEditor::setHideOverrideArea(bool hide)
{
    m_hideOverrideArea = hide;
    refreshControls();
}

// Changes the line width of the present outlines; resetAllMapObjects() reads the same flag for
// outlines made later. The areas and their map are not affected.
void ChromaKeyEditor::setHideOverrideAreaOutlines(bool hide)
{
    m_hideOverrideAreaOutlines = hide;
    const QList<CKMapObject::Ptr>& objects = m_areaModel->objects();
    for (auto it = objects.crbegin(); it != objects.crend(); ++it)
        if (const CKShapeLayer::Ptr& outline = (*it)->shapeLayer())
            outline->setLineWidth(hide ? 0 : 1.0);
    m_viewEditor->update();
    refreshControls();
}

void ChromaKeyEditor::setCkObjectType(qint64 type)
{
    // Out-of-range values are pulled to the nearest end: -1 becomes 0 and 7 becomes 4.
    m_ckObjectType = std::clamp<qint64>(type, 0, 4);
    refreshControls();
}

void ChromaKeyEditor::setCurrentModeOverrideArea(std::optional<int> mode)
{
    m_currentModeOverrideArea = mode;
    // Modes 0 to 3 double as the pointer's shape, where 0 selects and moves and the others draw.
    // No mode, or one beyond 3, leaves the shape as it was.
    if (mode && *mode >= 0 && *mode <= 3)
        m_ckObjectShape = *mode;
    refreshControls();
}

// ---- Pointer -------------------------------------------------------------------------------

QRectF ChromaKeyEditor::rectForDrag(const QPointF& point) const
{
    // Works for a drag in any direction: pressed at (120, 80) and now at (40, 100), the rectangle
    // is (40, 80) with size 80 by 20, never a negative width or height.
    const QPointF& d = m_pointMouseDown;
    return QRectF(std::min(d.x(), point.x()), std::min(d.y(), point.y()), std::abs(point.x() - d.x()),
                  std::abs(point.y() - d.y()));
}

QRectF ChromaKeyEditor::normalizedFlippedRect(const QRectF& rect) const
{
    const QSizeF size = viewSize();
    const double w = size.width(), h = size.height();
    if (w <= 0 || h <= 0)
        return {};
    // The view's origin is at the lower left, so the top edge of the rectangle becomes the new y.
    // In a view of 400 by 200, the rectangle (40, 20, 100, 50) gives x 0.1, y (200 - 20 - 50) /
    // 200 = 0.65, width 0.25 and height 0.25. A view without a size gives an empty rectangle.
    return QRectF(rect.x() / w, (h - rect.y() - rect.height()) / h, rect.width() / w, rect.height() / h);
}

void ChromaKeyEditor::mouseDown(const QPointF& point, int clickCount)
{
    // Comes first because showing the record can replace the very areas this press is about to
    // hit.
    showRecordIfDue();
    m_pointMouseDown = point;
    const QSizeF size = viewSize();
    // Decides for the whole gesture: mouseDragged() and mouseUp() ignore a drag whose press was
    // outside the view. The edges count as inside.
    m_validMouseEvent = point.x() >= 0 && point.y() >= 0 && point.x() <= size.width() && point.y() <= size.height();
    if (!m_validMouseEvent)
        return;
    // The first press of the double click has already added its corner through addToFreeForm(), so
    // the second one just closes the form.
    if (clickCount > 1 && m_pathFreeForm) {
        closeFreeForm();
        return;
    }
    // No step counts as 0. The keyer mode without a step therefore falls through to the override
    // areas, which can be drawn there too.
    const int step = m_currentStepZorvanta.value_or(0);
    if (m_inModeZorvanta && step > 0) {
        // Steps 1 and 4 take a single point, which is complete at the press. Steps 2 and 3 take a
        // rectangle, which mouseUp() stores, so here they only drop the selection.
        if (step == 1 || step == 4) {
            const double w = size.width(), h = size.height();
            // Fractions from the top-left corner: in a view of 400 by 200, a press at (100, 150)
            // gives (0.25, 0.25). A view without a size gives 0 instead of a division by zero.
            const QPointF normal(w > 0 ? point.x() / w : 0, h > 0 ? (h - point.y()) / h : 0);
            if (step == 1) {
                addToCKZorvanta({{QStringLiteral("colorMatchPoint"), GeometryText::stringFromPoint(normal)}});
                getZorvantaImages();
            } else {
                setSelectedShape(nullptr);
                if (m_step4Editor)
                    m_step4Editor->setColorPoint(normal);
            }
        } else {
            setSelectedShape(nullptr);
        }
        return;
    }
    if (m_identifierCKMode == kModeScene)
        return;
    switch (m_ckObjectShape) {
    case CKMapObject::Rectangle:
    case CKMapObject::Ellipse:
        // The drag makes a new outline only while no shape is selected; without this it would
        // reshape the selected area's outline.
        setSelectedShape(nullptr);
        break;
    case CKMapObject::Path:
        addToFreeForm();
        break;
    case 0: {
        CKMapObject::Ptr hit;
        for (const CKMapObject::Ptr& object : m_areaModel->objects()) {
            const CKShapeLayer::Ptr& outline = object->shapeLayer();
            // The path is in the outline's own coordinates, so the point is converted first. The
            // first area hit from row 0 down wins where several overlap.
            if (outline && outline->path().contains(outline->convertPointFromSuperlayer(point))) {
                hit = object;
                break;
            }
        }
        // Moving takes two presses: the first selects the area, and a press on the outline already
        // selected starts the drag.
        if (hit && hit->shapeLayer() == m_selectedShape) {
            // The outline just drawn is the selected shape before the table selects its area.
            if (!m_selectedObjects.contains(hit))
                selectObjects({hit});
            m_canDragShape = true;
            m_pointStartPosition = m_selectedShape->position();
            m_viewEditor->setCursor(Qt::ClosedHandCursor);
        } else if (hit) {
            m_canDragShape = false;
            selectObjects({hit});
        } else {
            m_canDragShape = false;
            selectObjects({});
            setSelectedShape(nullptr);
        }
        break;
    }
    default:
        break;
    }
}

void ChromaKeyEditor::mouseDragged(const QPointF& point)
{
    if (!m_validMouseEvent)
        return;
    const int step = m_currentStepZorvanta.value_or(0);
    if (m_inModeZorvanta && step > 0) {
        // Step 1 is done at the press, so its drag is swallowed here and does not reach the
        // override areas.
        if (step >= 2)
            mouseDraggedForZorvanta(point);
        return;
    }
    if (m_identifierCKMode == kModeScene)
        return;
    mouseDraggedForCK(point);
}

void ChromaKeyEditor::mouseDraggedForCK(const QPointF& point)
{
    const QRectF r = rectForDrag(point);
    switch (m_ckObjectShape) {
    case 0:
        if (m_selectedShape && m_canDragShape) {
            // Computed from the position at the press, not from the last move, so rounding cannot
            // add up over a long drag.
            m_selectedShape->setPosition(m_pointStartPosition + (point - m_pointMouseDown));
            m_viewEditor->update();
        }
        return;
    case CKMapObject::Rectangle:
    case CKMapObject::Ellipse: {
        if (!m_selectedShape) {
            CKShapeLayer::Ptr outline = newOutline(MRVKLN_color::colorForHexcode(dragStrokeHexcode(m_ckObjectType)));
            m_sublayerCK->addSublayer(outline);
            m_selectedShape = outline;
        }
        const QSizeF size = viewSize();
        const double w = size.width(), h = size.height();
        // Rebuilt on every move, so the last one stands at release; a click without a drag leaves
        // it empty, which is how mouseUp() knows that nothing was drawn. These fractions keep the
        // view's lower-left origin, unlike those of normalizedFlippedRect().
        m_ckMask = CKMapObject::stringForMapShape(m_ckObjectShape) + CKMapObject::stringForMapType(m_ckObjectType)
            + CKMapObject::dragValueNumber(r.x() / w) + CKMapObject::dragValueNumber(r.y() / h)
            + CKMapObject::dragValueNumber(r.width() / w) + CKMapObject::dragValueNumber(r.height() / h);
        Logger::verbose(QStringLiteral("dragg rect %1").arg(GeometryText::stringFromRect(r)));
        Logger::verbose(QStringLiteral("mapCode=%1").arg(Logger::escaped(m_ckMask)));
        // The frame places the outline in the view, while the path starts at (0, 0) inside that
        // frame.
        m_selectedShape->setFrame(r);
        const QRectF local(0, 0, r.width(), r.height());
        m_selectedShape->setPath(m_ckObjectShape == CKMapObject::Ellipse ? CKBezierPath::ellipseInRect(local)
                                                                         : CKBezierPath::rectangle(local));
        m_viewEditor->update();
        return;
    }
    default:
        return;
    }
}

// Draws a temporary rectangle and sets no m_ckMask, so it cannot become an override area.
void ChromaKeyEditor::mouseDraggedForZorvanta(const QPointF& point)
{
    const QRectF r = rectForDrag(point);
    if (!m_selectedShape) {
        CKShapeLayer::Ptr outline = newOutline(MRVKLN_color::colorForHexcode(QStringLiteral("99999999")));
        m_sublayerCK->addSublayer(outline);
        m_selectedShape = outline;
    }
    m_selectedShape->setFrame(r);
    m_selectedShape->setPath(CKBezierPath::rectangle(QRectF(0, 0, r.width(), r.height())));
    m_viewEditor->update();
}

void ChromaKeyEditor::mouseUp(const QPointF& point)
{
    if (!m_validMouseEvent)
        return;
    const int step = m_currentStepZorvanta.value_or(0);
    if (m_inModeZorvanta && step > 0) {
        if (step == 2 || step == 3) {
            const QRectF rect = normalizedFlippedRect(rectForDrag(point));
            addToCKZorvanta({{step == 2 ? QStringLiteral("rectCleanBackground") : QStringLiteral("rectCleanForeground"),
                              GeometryText::stringFromRect(rect)}});
            getZorvantaImages();
        }
        // The temporary outline must be taken off the image before the selection is dropped, since
        // setSelectedShape() would leave it there.
        if (step >= 2 && m_selectedShape) {
            m_selectedShape->removeFromSuperlayer();
            setSelectedShape(nullptr);
        }
        return;
    }
    if (m_identifierCKMode == kModeScene)
        return;
    m_viewEditor->unsetCursor();
    if (!m_ckMask.isEmpty()) {
        // The code is emptied in the same step as it is used, so the next release cannot add the
        // area a second time.
        addToMapObjects(std::exchange(m_ckMask, QString()));
        if (!m_inModeZorvanta)
            writeKeysToXMP();
    } else if (m_selectedShape && m_canDragShape) {
        invalidateLayout();
        if (!m_inModeZorvanta)
            writeKeysToXMP();
    }
}

void ChromaKeyEditor::mouseMoved(const QPointF& point)
{
    // The guide line runs from the last corner, which is the last press, to the pointer, and
    // exists only while a free form is being drawn.
    if (!m_freeFormLeader)
        return;
    CKBezierPath leader;
    leader.moveTo(m_pointMouseDown);
    leader.lineTo(point);
    m_freeFormLeader->setPath(leader);
    m_viewEditor->update();
}

bool ChromaKeyEditor::handleKey(int key)
{
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        deleteSelectedObjects();
        return true;
    case Qt::Key_Escape:
        // Escape is reported as handled only when it dropped a free form, so that otherwise the
        // caller can give it its usual meaning.
        if (m_freeFormLeader) {
            cancelFreeForm();
            return true;
        }
        return false;
    default:
        return false;
    }
}

// ---- Free forms -----------------------------------------------------------------------------

void ChromaKeyEditor::addToFreeForm()
{
    if (!m_pathFreeForm) {
        // Takes the keyboard focus so that Escape reaches the editor while the form is being
        // drawn.
        setFocus();
        m_pathFreeForm = std::make_unique<CKBezierPath>();
        m_pathFreeForm->moveTo(m_pointMouseDown);
        const QColor stroke = freeFormStroke(m_ckObjectType);
        m_layerFreeForm = newOutline(stroke);
        m_layerFreeForm->setLineWidth(1.0);
        // The guide line has a layer of its own, so following the pointer never alters the corners
        // collected in m_pathFreeForm.
        m_freeFormLeader = newOutline(stroke);
        m_freeFormLeader->setLineWidth(1.0);
        m_sublayerCK->addSublayer(m_layerFreeForm);
        m_sublayerCK->addSublayer(m_freeFormLeader);
        // Without tracking, Qt sends move events only while a button is held, and the guide line
        // would stand still between clicks.
        m_viewEditor->setMouseTracking(true);
    } else {
        m_pathFreeForm->lineTo(m_pointMouseDown);
    }
    m_layerFreeForm->setPath(*m_pathFreeForm);
    m_viewEditor->update();
}

void ChromaKeyEditor::closeFreeForm()
{
    if (!m_pathFreeForm)
        return;
    m_viewEditor->setMouseTracking(false);
    m_pathFreeForm->closeSubpath();
    if (m_freeFormLeader)
        m_freeFormLeader->removeFromSuperlayer();
    m_freeFormLeader = nullptr;
    m_layerFreeForm->setPath(*m_pathFreeForm);
    m_layerFreeForm->setFillColor(Qt::transparent);
    const QString code = CKMapObject::mapcodeForFreeForm(*m_pathFreeForm, viewSize(), m_ckObjectType);
    // m_layerFreeForm must still be set here: addToMapObjects() takes it over as the outline of
    // the new area. It is released only after the check below.
    addToMapObjects(code);
    if (m_layerFreeForm && m_layerFreeForm->superlayer() && !std::any_of(m_areaModel->objects().cbegin(), m_areaModel->objects().cend(),
                                                                       [this](const CKMapObject::Ptr& o) { return o->shapeLayer() == m_layerFreeForm; }))
        m_layerFreeForm->removeFromSuperlayer();   // no area could be made of it
    m_layerFreeForm = nullptr;
    m_pathFreeForm.reset();
    m_viewEditor->update();
}

// Nothing of an unfinished form has reached the model, the filter or the pending keys, so taking
// the two layers away is enough and no map update follows.
void ChromaKeyEditor::cancelFreeForm()
{
    if (!m_pathFreeForm && !m_freeFormLeader && !m_layerFreeForm)
        return;
    m_viewEditor->setMouseTracking(false);
    if (m_freeFormLeader)
        m_freeFormLeader->removeFromSuperlayer();
    if (m_layerFreeForm)
        m_layerFreeForm->removeFromSuperlayer();
    m_freeFormLeader = nullptr;
    m_layerFreeForm = nullptr;
    m_pathFreeForm.reset();
    m_viewEditor->update();
}

// ---- The table ------------------------------------------------------------------------------

void ChromaKeyEditor::resetTableViewHeight()
{
    if (!m_tableView)
        return;
    m_tableView->setFixedHeight(tableViewHeight());
}

int ChromaKeyEditor::tableViewHeight() const
{
    // An empty table keeps the height of one row. With rows of 24, a hidden header and a frame of
    // 1, no areas give 24 + 2 = 26, and twelve areas give 8 * 24 + 2 = 194.
    const int rows = std::max<int>(int(m_areaModel->objects().size()), 1);
    const int rowHeight = m_tableView->verticalHeader()->defaultSectionSize();
    const int header = m_tableView->horizontalHeader()->isVisible() ? m_tableView->horizontalHeader()->sizeHint().height() : 0;
    const int frame = 2 * m_tableView->frameWidth();
    // At most eight rows show; more scroll.
    return std::min(rows, 8) * rowHeight + header + frame;
}
