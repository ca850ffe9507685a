// The template editor window's layers: the layer table and its selection, the clipboard, moving
// rows, adding and deleting layers, the graphic and node choosers, the outline switch and the
// canvas's context menu. Every change goes through one undoable change of the canvas.
#include "QAVO_TemplateEditorQV.h"

#include "MRVKLN_Image.h"
#include "QAVO.h"
#include "QAVO_LayerViewController.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateCategories.h"
#include "QAVO_TemplateEditorView.h"
#include "QAVO_TemplateLayerCommands.h"
#include "QAVO_TemplateLayersModel.h"
#include "QAVO_TemplatePasteboard.h"

#include "Logger.h"
#include "MRVKLN_NSObjectOpenSave.h"

#include "Defaults.h"
#include "Uti.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QTableView>

#include <algorithm>
#include <cmath>

namespace {

// The z levels of the layers, made strictly increasing when the file left them unordered.
QStringList orderedZLevels(const QAVO_Template& root)
{
    // The result holds one level for each entry of zLevelStrings, in the same order, and moveRows
    // indexes it with positions in layers(), so the two lists must match entry for entry.
    const QStringList levels = root.zLevelStrings();
    bool ordered = true;
    // The scan stops at the first level that is no whole number or not greater than the one before
    // it. Levels 100, 100, 300 fail at the second entry and are replaced by 100, 200, 300. An
    // empty list counts as ordered and comes back empty.
    for (qsizetype i = 0; ordered && i < levels.size(); ++i) {
        bool ok = false;
        const qint64 level = levels.at(i).toLongLong(&ok);
        ordered = ok && (i == 0 || level > levels.at(i - 1).toLongLong());
    }
    if (ordered)
        return levels;
    // The new levels follow list order, so the stacking given by the list is kept. Steps of 100
    // leave 99 free numbers between neighbours for moveRows to count into.
    QStringList spaced;
    for (qsizetype i = 0; i < levels.size(); ++i)
        spaced.append(QString::number(i * 100 + 100));
    return spaced;
}

// Title and message carry the same text. The panel offers only files of the one given type and
// starts in the given folder; the callers differ only in these arguments and in whether several
// files may be chosen.
QVariantMap openPanelOptions(const QString& message, bool several, const QString& type, const QUrl& folder)
{
    return {{MRVKLN_NSObjectOpenSave::kTitleKey, message},
            {MRVKLN_NSObjectOpenSave::kMessageKey, message},
            {MRVKLN_NSObjectOpenSave::kCanSelectHiddenExtensionKey, true},
            {MRVKLN_NSObjectOpenSave::kCanChooseFilesKey, true},
            {MRVKLN_NSObjectOpenSave::kAllowsMultipleSelectionKey, several},
            {MRVKLN_NSObjectOpenSave::kCanChooseDirectoriesKey, false},
            {MRVKLN_NSObjectOpenSave::kCanCreateDirectoriesKey, false},
            {MRVKLN_NSObjectOpenSave::kAllowedFileTypesKey, QStringList{type}},
            {MRVKLN_NSObjectOpenSave::kDirectoryURLKey, folder}};
}

} // namespace

// ---- Rows and layers

int QAVO_TemplateEditorQV::countTemplateLayers() const
{
    return m_template ? int(m_template->layers().size()) : 0;
}

// The table shows the template's list upside down, with the last layer in row 0. With three
// layers, index 2 is row 0 and index 0 is row 2. A layer outside the list gives -1, which callers
// must check before asking the model for an index.
qsizetype QAVO_TemplateEditorQV::rowIndexForTemplateLayer(const QAVO_TemplatePtr& layer) const
{
    if (!layer || !m_template)
        return -1;
    const QList<QAVO_TemplatePtr> layers = m_template->layers();
    const qsizetype index = layers.indexOf(layer);
    return index < 0 ? -1 : layers.size() - 1 - index;
}

// Inverse of rowIndexForTemplateLayer, using the same mirroring. A row past the end gives null
// rather than an error: with three layers, row 3 becomes index -1. moveRows relies on this for a
// drop below the last row.
QAVO_TemplatePtr QAVO_TemplateEditorQV::templateLayerForRow(qsizetype row) const
{
    if (!m_template)
        return nullptr;
    const QList<QAVO_TemplatePtr> layers = m_template->layers();
    const qsizetype index = layers.size() - 1 - row;
    return index >= 0 && index < layers.size() ? layers.at(index) : nullptr;
}

QList<QAVO_TemplatePtr> QAVO_TemplateEditorQV::selectedLayers() const
{
    // Without a template, or where the template reports no selection at all, callers get an empty
    // list and need no separate test.
    return m_template ? m_template->layersSelected().value_or(QList<QAVO_TemplatePtr>()) : QList<QAVO_TemplatePtr>();
}

void QAVO_TemplateEditorQV::reloadLayerTable()
{
    // The model is reloaded first, because selectedLayersDidChange asks it for the indexes of the
    // current rows.
    m_modelLayers->reload();
    selectedLayersDidChange();
}

std::function<void(const QList<QAVO_TemplatePtr>&)> QAVO_TemplateEditorQV::reloadAndSelect()
{
    // The callback is handed to the canvas and may run after the window is gone, hence the guarded
    // pointer. It reloads the rows, selects the last layer it is given and then brings table and
    // inspector in line. An empty list leaves the template's selection alone.
    return [self = QPointer<QAVO_TemplateEditorQV>(this)](const QList<QAVO_TemplatePtr>& layers) {
        if (!self)
            return;
        self->m_modelLayers->reload();
        if (self->m_template && !layers.isEmpty())
            self->m_template->selectLayer(layers.last(), false);
        self->selectedLayersDidChange();
    };
}

// ---- Selection

void QAVO_TemplateEditorQV::layerTableSelectionChanged()
{
    // The flag is up while selectedLayersDidChange writes the template's selection into the table.
    // Without this test that write would come back here as if the user had clicked, and register
    // another selection step.
    if (m_updatingLayerSelection || !m_template)
        return;
    QList<int> rows;
    for (const QModelIndex& index : m_tableLayers->selectionModel()->selectedRows())
        rows.append(index.row());
    // In the order of the template's list.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    QList<QAVO_TemplatePtr> layers;
    for (int row : std::as_const(rows)) {
        if (const QAVO_TemplatePtr layer = templateLayerForRow(row))
            layers.append(layer);
    }
    // Clearing the table's selection is not passed on to the template. The comparison depends on
    // order, which is why the rows were sorted, and it avoids an undo step that would select what
    // is already selected.
    if (layers.isEmpty() || layers == selectedLayers())
        return;
    m_canvas->registerUndoSelectLayers(layers, false);
}

void QAVO_TemplateEditorQV::selectLayer(const QAVO_TemplatePtr& layer, bool byExtendingSelection)
{
    if (layer)
        m_canvas->registerUndoSelectLayers({layer}, byExtendingSelection);
}

// Carries the selection from the template to the table and the inspector, the opposite way to
// layerTableSelectionChanged. With several layers selected, the inspector shows the last one that
// has a row; with none it is emptied.
void QAVO_TemplateEditorQV::selectedLayersDidChange()
{
    if (m_closing)
        return;
    QItemSelection rows;
    QAVO_TemplatePtr inspected;
    for (const QAVO_TemplatePtr& layer : selectedLayers()) {
        const qsizetype row = rowIndexForTemplateLayer(layer);
        if (row < 0)
            continue;
        const QModelIndex index = m_modelLayers->index(int(row), 0);
        rows.select(index, index);
        inspected = layer;
    }
    m_inspector->setLayer(inspected);
    // The flag must surround the select call, since the selection model signals the change while
    // that call runs.
    m_updatingLayerSelection = true;
    // ClearAndSelect replaces the former rows, so an empty selection also clears the table.
    m_tableLayers->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_updatingLayerSelection = false;
    // Copy, Cut and Delete are enabled by the selection, and the Delete title depends on how many
    // layers are selected.
    validateMenuItems();
}

// ---- Clipboard

void QAVO_TemplateEditorQV::selectAll()
{
    if (m_template && countTemplateLayers() > 0)
        m_canvas->registerUndoSelectLayers(m_template->layers(), true, {}, [](const QList<QAVO_TemplatePtr>&) {});
}

// Returns true only once the clipboard holds the layers, and cut deletes on that answer alone.
// Focus must be on the canvas, the layer table or a child of the table such as its viewport; with
// focus elsewhere, nothing is copied.
bool QAVO_TemplateEditorQV::copy()
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor copy:]"));
    QWidget* focus = QApplication::focusWidget();
    const bool fromLayers = focus && (focus == m_canvas || focus == m_tableLayers || m_tableLayers->isAncestorOf(focus));
    const QList<QAVO_TemplatePtr> selected = selectedLayers();
    if (!m_template || !fromLayers || selected.isEmpty())
        return false;
    // One layer travels as itself; several in a bare document that only carries them.
    QAVO_TemplatePtr carried = selected.first();
    if (selected.size() > 1) {
        carried = QAVO_Template::makeBareObject();
        QList<QAVO_TemplatePtr> copies;
        // The carrier gets copies, so the selected layers themselves are not put into a second
        // document.
        for (const QAVO_TemplatePtr& layer : selected)
            copies.append(layer->copy());
        carried->setLayers(copies);
    }
    auto* data = new QMimeData;
    QAVO_TemplatePasteboard::writeObject(*carried, data);
    // Success is read from the data itself: without the template format there is nothing paste
    // could read back. The data still belongs to this method here and must be deleted; after
    // setMimeData the clipboard owns it.
    if (!data->hasFormat(QAVO_TemplatePasteboard::kTemplateType)) {
        Logger::error(QStringLiteral("Failed to write to pboard"));
        delete data;
        return false;
    }
    QApplication::clipboard()->setMimeData(data);
    return true;
}

void QAVO_TemplateEditorQV::cut()
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor cut:]"));
    if (copy())
        deleteSelectedLayers();
}

void QAVO_TemplateEditorQV::paste()
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor paste:]"));
    addLayersFromMimeData(QApplication::clipboard()->mimeData());
}

// Tells whether anything was added. An object with a layer type of its own is taken as one layer,
// while one of type none counts as a carrier whose layers are taken instead, matching the two
// forms that copy writes.
bool QAVO_TemplateEditorQV::addLayersFromMimeData(const QMimeData* data)
{
    if (!m_template || !data)
        return false;
    const QAVO_TemplatePtr object = QAVO_TemplatePasteboard::readObject(data);
    QList<QAVO_TemplatePtr> layers;
    if (object && object->layerType() != QAVO_Template::LayerTypeNone)
        layers.append(object);
    else if (object)
        layers = object->layers();   // several copied layers; a bare document without any adds nothing
    if (layers.isEmpty())
        return false;
    // The group lives until the method returns, so all layers of one paste are registered inside
    // it.
    QAVO_TemplateCanvas::UndoGroup group(m_canvas);
    for (const QAVO_TemplatePtr& layer : std::as_const(layers)) {
        // A layer taken from a carrier is detached from it before the canvas adds it to the loaded
        // template.
        layer->setParent(nullptr);
        m_canvas->registerUndoAddTemplateLayer(layer, reloadAndSelect());
    }
    return true;
}

void QAVO_TemplateEditorQV::deleteSelectedLayers()
{
    const QList<QAVO_TemplatePtr> selected = selectedLayers();
    if (!m_template || selected.isEmpty())
        return;
    m_canvas->registerUndoDeleteLayers(selected, reloadAndSelect());
}

// ---- Moving rows

bool QAVO_TemplateEditorQV::moveRows(const QList<int>& rows, int row)
{
    // Rows are table rows and the drop position is one too. With layers A, B, C at levels 100,
    // 200, 300, the table reads C, B, A. Dropping A (row 2) on row 1 finds B, and A gets 201,
    // which puts it directly above B and below C.
    if (!m_template || rows.isEmpty())
        return false;
    const QList<QAVO_TemplatePtr> layers = m_template->layers();
    const QStringList levels = orderedZLevels(*m_template);
    const QAVO_TemplatePtr target = templateLayerForRow(row);
    const qsizetype targetIndex = target ? layers.indexOf(target) : -1;
    // Where the drop row has no layer, as below the last row, counting starts from 0. In the
    // example above, C dropped on row 3 gets level 1 and goes under A.
    const qint64 base = targetIndex >= 0 ? levels.at(targetIndex).toLongLong() : 0;
    QStringList moved = levels;
    qint64 next = base;
    // Walking the list from bottom to top hands out rising levels, so the moved layers keep their
    // order among themselves. Moving A and B onto C's row gives A 301 and B 302.
    for (qsizetype index = 0; index < layers.size(); ++index) {
        if (rows.contains(int(layers.size() - 1 - index)))
            moved[index] = QString::number(++next);
    }
    // All layers are passed with their levels, not just the moved ones, so a list that
    // orderedZLevels had to space anew is stored in the same change.
    m_canvas->registerUndoLayersSetZLevels(layers, moved, [self = QPointer<QAVO_TemplateEditorQV>(this)] {
        if (self)
            self->reloadLayerTable();
    });
    return true;
}

// ---- Adding layers

void QAVO_TemplateEditorQV::addLayerOfType(quint32 type)
{
    if (m_template)
        m_canvas->registerUndoAddLayerOfType(type, {}, reloadAndSelect());
}

void QAVO_TemplateEditorQV::addNodeLayer()
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor addNodeLayer:]"));
    const QVariantMap options = openPanelOptions(QStringLiteral("Select a node"), false, Uti::kXML, QAVO::qavoDirectoryNodes());
    MRVKLN_NSObjectOpenSave::openPanelWithOptions(mainWindow(), options, [self = QPointer<QAVO_TemplateEditorQV>(this)](QFileDialog* panel, qint64 response) {
        // The answer arrives through a callback, so the window and its template are tested again.
        // The node goes into whichever template is loaded at that moment.
        if (!self || !self->m_template || response != MRVKLN_NSObjectOpenSave::kModalResponseOK)
            return;
        const QList<QUrl> chosen = panel->selectedUrls();
        const QAVO_TemplatePtr node = chosen.isEmpty() ? nullptr : QAVO_Template::instanceWithXMLObject(chosen.first());
        // The file must hold an object with a layer type; a whole template document is refused.
        // Using value(0) in the log gives an empty URL when nothing was chosen, where first()
        // would need an entry.
        if (!node || node->layerType() == QAVO_Template::LayerTypeNone) {
            Logger::error(QStringLiteral("-[QAVO_TemplateEditor addNodeLayer:] %1 is no template").arg(Logger::escaped(chosen.value(0).toLocalFile())));
            return;
        }
        // The key is numbered from the image layers present before the node is added: with two of
        // them the node becomes image3.
        node->setKey(QStringLiteral("image%1").arg(self->m_template->countOfImageLayers() + 1));
        self->m_canvas->registerUndoAddTemplateLayer(node, self->reloadAndSelect());
    });
}

void QAVO_TemplateEditorQV::chooseGraphicPathForLayer(const QAVO_TemplatePtr& layer)
{
    if (!layer)
        return;
    const QVariantMap options = openPanelOptions(QStringLiteral("Select a graphic image (or set of graphics)"), true, Uti::kImage,
                                                 QAVO::qavoDirectoryGraphics());
    // The callback holds the layer itself, not a weak reference, so it still exists when the panel
    // is answered.
    MRVKLN_NSObjectOpenSave::openPanelWithOptions(mainWindow(), options,
                                                  [self = QPointer<QAVO_TemplateEditorQV>(this), layer](QFileDialog* panel, qint64 response) {
                                                      if (!self || response != MRVKLN_NSObjectOpenSave::kModalResponseOK)
                                                          return;
                                                      QStringList paths;
                                                      for (const QUrl& url : panel->selectedUrls())
                                                          paths.append(url.toLocalFile());
                                                      self->setGraphicPathsForLayer(layer, paths);
                                                  });
}

void QAVO_TemplateEditorQV::setGraphicPathsForLayer(const QAVO_TemplatePtr& layer, const QStringList& paths)
{
    if (!layer || paths.isEmpty())
        return;
    // The first path becomes the layer's graphic through an undoable change. With several paths
    // the full list, the first included, is also set as the alternate contents.
    m_canvas->registerUndoLayerGraphicPath(layer, paths.first());
    if (paths.size() > 1)
        layer->setAlternateContents(paths);
}

// ---- Geometry

void QAVO_TemplateEditorQV::centerTemplateLayer(const QAVO_TemplatePtr& layer, quint32 axis)
{
    QAVO_TemplateLayerCommands::centerLayer(m_canvas, m_template, layer, int(axis));
}

void QAVO_TemplateEditorQV::resizeLayerToFitContent(const QAVO_TemplatePtr& layer)
{
    QAVO_TemplateLayerCommands::resizeLayerToFitContent(m_canvas, m_template, layer);
}

void QAVO_TemplateEditorQV::fillTemplateWithLayer(const QAVO_TemplatePtr& layer)
{
    QAVO_TemplateLayerCommands::fillTemplateWithLayer(m_canvas, m_template, layer);
}

void QAVO_TemplateEditorQV::moveTemplateLayer(const QAVO_TemplatePtr& layer, const QRectF& frame)
{
    // moveLayer is not given the template, unlike the other layer commands here, so the test for a
    // loaded one is made before the call.
    if (m_template)
        QAVO_TemplateLayerCommands::moveLayer(m_canvas, layer, frame);
}

void QAVO_TemplateEditorQV::setCanvasWidth(double width)
{
    QAVO_TemplateLayerCommands::setCanvasWidth(m_canvas, m_template, width);
}

void QAVO_TemplateEditorQV::setCanvasHeight(double height)
{
    QAVO_TemplateLayerCommands::setCanvasHeight(m_canvas, m_template, height);
}

// ---- Outlines and the canvas's context menu

void QAVO_TemplateEditorQV::setShowsLayerFrames(bool shows)
{
    // The flag is set before the other calls because validateMenuItems copies it to the menu
    // item's check mark. It does so with the item's signals blocked, so the change does not come
    // back here through the item.
    m_showsLayerFrames = shows;
    Defaults::standard().setBool(kShowLayerOutlinesKey, shows);
    m_canvas->drawCurrentTemplateLayers();
    validateMenuItems();
}

void QAVO_TemplateEditorQV::updateCanvasContextMenu(QMenu* menu)
{
    // Only the one bit of the stored number decides; other output options may be set beside it.
    const bool offersPNG = (Defaults::standard().integerForKey(kOutputOptionsKey) & kOutputOptionSavePNG) != 0;
    // "Save as " and the three letters from position 4 of the command's name.
    const QString title = QStringLiteral("Save as %1…").arg(QStringLiteral("savePNG:").mid(4, 3));
    QAction* existing = nullptr;
    // The same menu may be passed in more than once, so the item is looked up by its object name
    // and updated. It is hidden when the option is off and shown again later, which avoids a
    // second item and separator.
    for (QAction* item : menu->actions()) {
        if (item->objectName() == QLatin1String("savePNG:")) {
            existing = item;
            break;
        }
    }
    if (existing) {
        existing->setText(title);
        existing->setVisible(offersPNG);
    } else if (offersPNG) {
        menu->addSeparator();
        QAction* item = menu->addAction(title);
        // This name is what the search above finds on a later call.
        item->setObjectName(QStringLiteral("savePNG:"));
        connect(item, &QAction::triggered, this, [this] { savePNG(); });
    }
}

void QAVO_TemplateEditorQV::showCanvasContextMenu(const QPoint& point)
{
    // The menu shows the window's own actions, so their enabled state and titles are brought up to
    // date before it opens.
    validateMenuItems();
    // The menu lives only for this call, and exec returns when it closes. The shared actions are
    // not owned by it and outlive it, while a PNG item made by updateCanvasContextMenu goes with
    // it.
    QMenu menu(m_canvas);
    for (const char* name : {"copy:", "paste:", "delete:"})
        menu.addAction(m_actions.value(QLatin1String(name)));
    menu.addSeparator();
    for (const char* name : {"addTextLayer:", "addStampLayer:", "addGraphicLayer:", "addImageLayer:", "addNodeLayer:"})
        menu.addAction(m_actions.value(QLatin1String(name)));
    menu.addSeparator();
    menu.addAction(m_actions.value(QStringLiteral("showLayerOutines:")));
    updateCanvasContextMenu(&menu);
    // The point is taken in the canvas's own coordinates and converted, because exec expects a
    // screen position.
    menu.exec(m_canvas->mapToGlobal(point));
}
