// The template area's layer commands, the photo steps, the clipboard and the validation of its
// menu items.
#include "EditorTemplateViewController.h"

#include "Logger.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "QAVO.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateEditorView2.h"
#include "QAVO_TemplateFileCommands.h"
#include "QAVO_TemplateLayerCommands.h"
#include "QAVO_TemplatePasteboard.h"

#include "Defaults.h"

#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QTableView>

namespace {

// Names a sender for the log lines: an action by its menu text, another object by its objectName,
// which is empty unless one was set.
QString describe(const QObject* sender)
{
    if (const auto* item = qobject_cast<const QAction*>(sender))
        return item->text();
    return sender ? sender->objectName() : QStringLiteral("(null)");
}

} // namespace

// ---- Adding, deleting and selecting layers

void EditorTemplateViewController::addLayerOfType(quint32 type)
{
    if (!m_canvas || !templateObject())
        return;
    QPointer<EditorTemplateViewController> self(this);
    // The canvas does the adding as an undo step and calls back with the layers. The table is
    // reloaded before the selection, so the new layer has a row by the time it is selected.
    m_canvas->registerUndoAddLayerOfType(type, {}, [self](const QList<QAVO_TemplatePtr>& layers) {
        if (!self)
            return;
        self->reloadLayersTable();
        if (!layers.isEmpty())
            self->selectLayer(layers.last(), false);
    });
}

void EditorTemplateViewController::deleteSelectedLayers()
{
    const QAVO_TemplatePtr shown = templateObject();
    if (!m_canvas || !shown)
        return;
    const std::optional<QList<QAVO_TemplatePtr>> selected = shown->layersSelected();
    // No value and an empty list both mean that nothing is selected, and neither leaves an undo
    // step behind.
    if (!selected || selected->isEmpty())
        return;
    QPointer<EditorTemplateViewController> self(this);
    // The stored callback does not keep the template alive, and the follow-up selection goes to
    // the template that lost the layers, even if another one is shown by then.
    const std::weak_ptr<QAVO_Template> weak = shown;
    m_canvas->registerUndoDeleteLayers(*selected, [self, weak](const QList<QAVO_TemplatePtr>& remaining) {
        if (!self)
            return;
        self->reloadLayersTable();
        // The last layer left is selected directly: no undo step of its own.
        if (const QAVO_TemplatePtr owner = weak.lock(); owner && !remaining.isEmpty())
            owner->selectLayer(remaining.last(), false);
    });
}

// Selects through the canvas, which makes the selection an undo step. The callback in
// deleteSelectedLayers calls the template directly to avoid exactly that.
void EditorTemplateViewController::selectLayer(const QAVO_TemplatePtr& layer, bool byExtendingSelection)
{
    if (!layer || !m_canvas)
        return;
    m_canvas->registerUndoSelectLayers({layer}, byExtendingSelection);
}

void EditorTemplateViewController::selectAll(QObject*)
{
    const QAVO_TemplatePtr shown = templateObject();
    if (!m_canvas || !shown || shown->layers().isEmpty())
        return;
    // The selection is extended rather than replaced, and the callback is empty because the layers
    // themselves do not change, so the table needs no reload.
    m_canvas->registerUndoSelectLayers(shown->layers(), true, QString(), [](const QList<QAVO_TemplatePtr>&) {});
}

// Carries the template's selection over to the layer table. A selection without a value is treated
// like an empty one and clears the rows.
void EditorTemplateViewController::selectedLayersDidChange()
{
    if (!m_tableLayers || !templateObject())
        return;
    const std::optional<QList<QAVO_TemplatePtr>> selected = templateObject()->layersSelected();
    // Marks the row change as coming from the template, not from the user. The selection model
    // emits its signals inside select(), so the flag has to be up before that call and down only
    // after it.
    m_selectingRows = true;
    QItemSelection rows;
    for (const QAVO_TemplatePtr& layer : selected.value_or(QList<QAVO_TemplatePtr>())) {
        const int row = rowIndexForTemplateLayer(layer);
        // A layer without a row in the table is passed over, and the others are still selected.
        if (row < 0)
            continue;
        const QModelIndex index = m_tableLayers->model()->index(row, 0);
        rows.select(index, index);
    }
    // One call with the collected rows replaces the old selection, so listeners do not see a state
    // in between. The Rows flag widens each index in column 0 to its whole row.
    m_tableLayers->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_selectingRows = false;
}

void EditorTemplateViewController::setShowsLayerFrames(bool shows)
{
    // The field is set before the canvas redraws, so anything that asks for it during the drawing
    // gets the new value. The signal goes out even when the value stays the same.
    m_showsLayerFrames = shows;
    Defaults::standard().setBool(kShowLayerOutlinesKey, shows);
    if (m_canvas)
        m_canvas->drawCurrentTemplateLayers();
    Q_EMIT showsLayerFramesChanged(shows);
}

void EditorTemplateViewController::chooseGraphicPathForLayer(const QAVO_TemplatePtr& layer)
{
    if (!layer)
        return;
    using K = MRVKLN_NSObjectOpenSave;
    const QVariantMap options{
        {K::kTitleKey, QStringLiteral("Select a graphic image")},
        {K::kMessageKey, QStringLiteral("Select a graphic image")},
        {K::kCanChooseFilesKey, true},
        {K::kCanChooseDirectoriesKey, false},
        {K::kAllowsMultipleSelectionKey, false},
        {K::kAllowedFileTypesKey, QStringList{QStringLiteral("public.image")}},
        {K::kDirectoryURLKey, QAVO::qavoDirectoryGraphics()},
        {K::kWindowKey, QVariant::fromValue<QWidget*>(window())},
    };
    QPointer<EditorTemplateViewController> self(this);
    // The answer may come after the controller or its canvas has gone, so both are tested again.
    // The layer is captured by its shared pointer and lives at least as long as this callback.
    K::openPanelWithOptions(this, options, [self, layer](QFileDialog* panel, qint64 response) {
        if (!self || !self->m_canvas || response != K::kModalResponseOK || !panel || panel->selectedFiles().isEmpty())
            return;
        // Multiple selection is off in the options, so the first file is the only one. The change
        // goes through the canvas as an undo step.
        self->m_canvas->registerUndoLayerGraphicPath(layer, panel->selectedFiles().first());
    });
}

// ---- Geometry

bool EditorTemplateViewController::moveTemplateLayer(const QAVO_TemplatePtr& layer, const QRectF& frame)
{
    // The geometry methods leave the work and the checks to the layer commands and pass on their
    // result. The others also hand over the current template, while a move needs only the layer
    // and its new frame.
    return QAVO_TemplateLayerCommands::moveLayer(m_canvas, layer, frame);
}

bool EditorTemplateViewController::centerTemplateLayer(const QAVO_TemplatePtr& layer, int axis)
{
    return QAVO_TemplateLayerCommands::centerLayer(m_canvas, templateObject(), layer, axis);
}

bool EditorTemplateViewController::resizeLayerToFitContent(const QAVO_TemplatePtr& layer)
{
    return QAVO_TemplateLayerCommands::resizeLayerToFitContent(m_canvas, templateObject(), layer);
}

bool EditorTemplateViewController::fillTemplateWithLayer(const QAVO_TemplatePtr& layer)
{
    return QAVO_TemplateLayerCommands::fillTemplateWithLayer(m_canvas, templateObject(), layer);
}

bool EditorTemplateViewController::setCanvasWidth(double width)
{
    return QAVO_TemplateLayerCommands::setCanvasWidth(m_canvas, templateObject(), width);
}

bool EditorTemplateViewController::setCanvasHeight(double height)
{
    return QAVO_TemplateLayerCommands::setCanvasHeight(m_canvas, templateObject(), height);
}

// ---- The focused photo's framing

void EditorTemplateViewController::rotateByRadians(double angle)
{
    // The modifier is read at each call, so pressing or releasing Control during a series of steps
    // changes the size of the next one.
    if (modifiers() & Qt::ControlModifier)
        angle *= kControlFactor;
    if (m_canvas)
        m_canvas->rotateByRadians(angle);
}

void EditorTemplateViewController::shiftOrigin(const QPointF& delta)
{
    // One factor scales both components, so the step changes its length but not its direction.
    const double factor = (modifiers() & Qt::ControlModifier) ? kControlFactor : 1;
    if (m_canvas)
        m_canvas->shift(delta * factor);
}

void EditorTemplateViewController::zoomSize(const QPointF& delta)
{
    const double factor = (modifiers() & Qt::ControlModifier) ? kControlFactor : 1;
    if (m_canvas)
        m_canvas->zoom(delta * factor);
}

bool EditorTemplateViewController::canZoomShift() const
{
    // True only while the canvas has a template with the edit focus; without a canvas the answer
    // is false.
    return m_canvas && m_canvas->templateWithEditFocus();
}

// ---- Clipboard

void EditorTemplateViewController::cut(QObject* sender)
{
    Logger::debug(QStringLiteral("-[QAVO_TemplateViewController cut:] %1").arg(describe(sender)));
}

void EditorTemplateViewController::copy(QObject* sender)
{
    Logger::debug(QStringLiteral("-[QAVO_TemplateViewController copy:] %1").arg(describe(sender)));
    const QAVO_TemplatePtr shown = templateObject();
    // Without a template the selection has no value, so one test below covers a missing template
    // and an empty selection, and the clipboard keeps what it had.
    const std::optional<QList<QAVO_TemplatePtr>> selected = shown ? shown->layersSelected() : std::nullopt;
    if (!selected || selected->isEmpty())
        return;
    // The selected layers travel as one template holding them; a single layer travels alone.
    auto* data = new QMimeData;
    if (selected->size() == 1)
        QAVO_TemplatePasteboard::writeObject(*selected->first(), data);
    else {
        // A template of no layer type: pasting gives its layers, not one container.
        const QAVO_TemplatePtr bundle = shown->copyWithLayersFromIndexSet(shown->indexSetLayersSelected());
        // paste looks for this type together with a non-empty layer list to tell a bundle from a
        // single layer, so the two methods have to agree on it.
        bundle->setLayerType(QAVO_Template::LayerTypeNone);
        QAVO_TemplatePasteboard::writeObject(*bundle, data);
    }
    // The clipboard takes ownership of the data, so it must not be deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

void EditorTemplateViewController::paste(QObject* sender)
{
    Logger::debug(QStringLiteral("-[QAVO_TemplateViewController paste:] %1").arg(describe(sender)));
    // The clipboard may have no data to give; the overload tests the pointer.
    paste(QGuiApplication::clipboard()->mimeData());
}

void EditorTemplateViewController::paste(const QMimeData* data)
{
    const QAVO_TemplatePtr shown = templateObject();
    if (!m_canvas || !shown || !data)
        return;
    const QAVO_TemplatePtr pasted = QAVO_TemplatePasteboard::readObject(data);
    if (!pasted)
        return;
    // A template of several layers gives its layers; a layer (or a text, a picture) is one.
    QList<QAVO_TemplatePtr> layers;
    const quint32 type = pasted->layerType();
    // Three layers copied together arrive as a template of no type and are added as three layers.
    // A copied container keeps its own type and goes in as one layer with its contents.
    if (type == QAVO_Template::LayerTypeNone && !pasted->layers().isEmpty())
        layers = pasted->layers();
    else
        layers = {pasted};
    // The group stays open until the method returns, so the layers added in the loop fall into one
    // undo group.
    const QAVO_TemplateCanvas::UndoGroup group(m_canvas);
    QPointer<EditorTemplateViewController> self(this);
    for (const QAVO_TemplatePtr& layer : std::as_const(layers)) {
        const QAVO_TemplatePtr copied = layer->copy();
        // The parent is cleared before the canvas adds the copy, so that no link to the pasted
        // bundle remains.
        copied->setParent(nullptr);
        m_canvas->registerUndoAddTemplateLayer(copied, [self](const QList<QAVO_TemplatePtr>&) {
            if (self)
                self->reloadLayersTable();
        });
    }
}

// ---- Validation

bool EditorTemplateViewController::validateMenuItem(QAction* item)
{
    // Sets the enabled state on the item and also returns it. The delete item gets its title here
    // as well, so the title is right only after a validation.
    if (!item)
        return false;
    // The name is taken from the item's "action" property, and from its data only when that
    // property is missing or empty.
    QString action = item->property("action").toString();
    if (action.isEmpty())
        action = item->data().toString();
    const QAVO_TemplatePtr shown = templateObject();
    const std::optional<QList<QAVO_TemplatePtr>> selected = shown ? shown->layersSelected() : std::nullopt;
    // No template, a selection without a value and an empty one all count as 0, so the tests below
    // need no further checks.
    const qsizetype selectedCount = selected ? selected->size() : 0;
    bool enabled = false;
    if (action == QLatin1String("saveDocument:"))
        enabled = shown && shown->hasUnsavedChanges();
    else if (action == QLatin1String("saveDocumentAs:") || action == QLatin1String("savePNG:"))
        enabled = bool(shown);
    else if (action == QLatin1String("addTextLayer:") || action == QLatin1String("addStampLayer:")
             || action == QLatin1String("addGraphicLayer:") || action == QLatin1String("addImageLayer:"))
        enabled = bool(shown);
    else if (action == QAVO_EditMenu::kPasteAction)
        enabled = shown && QAVO_TemplatePasteboard::canReadObject(QGuiApplication::clipboard()->mimeData());
    else if (action == QAVO_EditMenu::kCopyAction)
        enabled = selectedCount > 0;
    else if (action == QAVO_EditMenu::kSelectAllAction)
        enabled = shown && !shown->layers().isEmpty();
    else if (action == QAVO_TemplateFileCommands::kRevealAction || action == QAVO_TemplateFileCommands::kMoveToTrashAction)
        enabled = shown && shown->documentURL().isLocalFile();
    else if (action == QAVO_EditMenu::kDeleteAction) {
        enabled = selectedCount > 0;
        // The plural is used from two layers on; with none selected the disabled item reads
        // "Delete Layer".
        item->setText(selectedCount > 1 ? QStringLiteral("Delete Layers") : QStringLiteral("Delete Layer"));
    } else if (action == QLatin1String("centerHorizontally:") || action == QLatin1String("centerVertically:")
               || action == QLatin1String("resizeLayerToFitContent:") || action == QLatin1String("fillTemplateWithLayer:"))
        enabled = selectedCount > 0 && m_selectedLayer;
    else if (action == QLatin1String("showLayerOutines:") || action == QLatin1String("showFullscreenPreview:")
             || action == QLatin1String("beginSlideShow:"))
        enabled = true;
    // "newDocument:", "cut:" and every other action: never.
    item->setEnabled(enabled);
    Logger::verbose(QStringLiteral("-[QAVO_TemplateViewController validateMenuItem:] %1 %2").arg(action).arg(enabled));
    return enabled;
}

// Answering true does not mean that the action is enabled: cut is listed here, while
// validateMenuItem keeps it disabled.
bool EditorTemplateViewController::respondsToEditAction(const QString& action) const
{
    return action == QAVO_EditMenu::kCutAction || action == QAVO_EditMenu::kCopyAction || action == QAVO_EditMenu::kPasteAction
           || action == QAVO_EditMenu::kDeleteAction || action == QAVO_EditMenu::kSelectAllAction;
}

bool EditorTemplateViewController::validateEditItem(QAction* item)
{
    return validateMenuItem(item);
}

// Does not validate again: copy, paste, delete and select all return on their own when there is
// nothing to work on. An unknown action is ignored.
void EditorTemplateViewController::performEditAction(const QString& action, QObject* sender)
{
    if (action == QAVO_EditMenu::kCutAction)
        cut(sender);
    else if (action == QAVO_EditMenu::kCopyAction)
        copy(sender);
    else if (action == QAVO_EditMenu::kPasteAction)
        paste(sender);
    else if (action == QAVO_EditMenu::kDeleteAction)
        deleteSelectedLayers();
    else if (action == QAVO_EditMenu::kSelectAllAction)
        selectAll(sender);
}
