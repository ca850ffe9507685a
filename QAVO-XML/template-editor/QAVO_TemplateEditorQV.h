#pragma once

#include "QAVO_TemplateCanvasOwner.h"
#include "QAVO_TemplateEditor.h"
#include "QAVO_XML_object.h"

#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class Error;
class QAction;
class QAVO_DocumentArrayController;
class QAVO_DocumentListModel;
class QAVO_LayerViewController;
class QAVO_Package;
class QAVO_Template;
class QAVO_TemplateCanvas;
class QAVO_TemplateCategories;
class QAVO_TemplateEditorView;
class QAVO_TemplateLayersModel;
class QAVO_TemplateSaveCheck;
class QComboBox;
class QDialog;
class QLineEdit;
class QMainWindow;
class QMenu;
class QMimeData;
class QSplitter;
class QTableView;
class QToolBar;
class QUndoGroup;
class QUndoStack;
using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;
using QAVO_PackagePtr = std::shared_ptr<QAVO_Package>;

// The template editor window: the stand-alone editor of template files. On the left the templates
// of one category and sub-folder (searched by name, case and accents aside) above the packages; in
// the middle the editor canvas with the loaded template; on the right the table of its layers above
// the layer inspector. It holds one template at a time, each template file with an undo stack of
// its own in the window's undo group, keeps a stack of the window's own for the lists' Trash, and
// has a menu bar of its own (File, Edit, Layer) whose Undo and Redo take and name the window's last
// step, whichever of the two stacks holds it.
//
// The application delegate makes it on "Edit Templates" (start panel, Window menu, start option 3)
// and releases it once its window closes. Main thread only.
class QAVO_TemplateEditorQV : public QObject, public QAVO_TemplateEditor, public QAVO_TemplateCanvasOwner
{
    Q_OBJECT

public:
    // User defaults of the window.
    static const QString kWindowIsVisibleKey;       // "qavoWindowIsVisibleEditorTemplate"
    static const QString kLastLoadedKey;            // "com.vantorel.qavo.template.lastLoaded"
    static const QString kShowLayerOutlinesKey;     // "com.vantorel.qavo.template.showLayerOutlines"
    static const QString kOutputOptionsKey;         // "com.vantorel.qavo.template.outputOptions"
    // Bit of the output options that offers "Save as PNG…" in the canvas's context menu.
    static constexpr qint64 kOutputOptionSavePNG = 0x200;
    // The drag type of layer-table rows: the row as decimal text, one line per row.
    static const QString kLayerIndexType;           // "com.vantorel.qavo.template.layer.index"
    // Autosave names of the split views and the templates table (settings keys are derived).
    static const QString kSplitViewMainName;        // "com.vantorel.qavo.templateEditor.splitview.main"
    static const QString kSplitViewLayersName;      // "com.vantorel.qavo.templateEditor.splitview.layers"
    static const QString kTableViewTemplatesName;   // "com.vantorel.qavo.templateEditor.tableView.templates"
    static const QString kTitlePrefix;              // "QAVO Template Editor - "

    QAVO_TemplateEditorQV();
    ~QAVO_TemplateEditorQV() override;

    // ---- Life of the window
    QMainWindow* mainWindow() const;
    void showWindow(QObject* sender) override;
    void close() override;
    // The window's close path: the application delegate lets the controller go.
    void closeWindow();

    // ---- Parts of the window (for the window's own code and tests)
    QAVO_TemplateEditorView* viewTemplateEditor() const { return m_canvas; }
    QAVO_LayerViewController* viewControllerLayer() const { return m_inspector; }
    QTableView* tableViewTemplates() const { return m_tableTemplates; }
    QTableView* tableViewPackages() const { return m_tablePackages; }
    QTableView* tableViewTemplateLayers() const { return m_tableLayers; }
    QComboBox* popupTemplateCategory() const { return m_popupCategory; }
    QComboBox* popupTemplateSubfolder() const { return m_popupSubfolder; }
    QLineEdit* searchFieldTemplates() const { return m_searchTemplates; }
    QLineEdit* searchFieldPackages() const { return m_searchPackages; }
    QSplitter* splitViewMain() const { return m_splitMain; }
    QSplitter* splitViewAttributes() const { return m_splitAttributes; }
    QToolBar* toolbar() const { return m_toolbar; }
    QUndoGroup* undoGroup() const { return m_undoGroup; }
    // The window's own history: steps that are no template edit (moving files to the Trash).
    QUndoStack* windowUndo() const { return m_windowUndo; }
    // The window's command of that name ("saveDocument:", "copy:", "addTextLayer:", ...).
    QAction* action(const QString& name) const { return m_actions.value(name); }

    // ---- Lists, categories and folders
    QAVO_TemplateCategories* categories() const { return m_categories; }
    QAVO_DocumentArrayController* controllerTemplates() const { return m_controllerTemplates; }
    QAVO_DocumentArrayController* controllerPackages() const { return m_controllerPackages; }
    QString filterTemplates() const { return m_filterTemplates; }
    void setFilterTemplates(const QString& filter);
    QString filterPackages() const { return m_filterPackages; }
    void setFilterPackages(const QString& filter);
    // Packages by file name, case aside and numbers by value; a missing name counts as empty.
    static bool packageLessThan(const QAVO_XML_objectPtr& left, const QAVO_XML_objectPtr& right);
    // The template file a package prints with: its first output's canvas template, else the first
    // template its outputs name, else its first node; empty when none of them has a file.
    static QUrl templateFileOfPackage(const QAVO_PackagePtr& package);
    // Loads the listed package at that row (none out of range): its template, once the loaded one
    // may go.
    void selectPackageAtIndex(qsizetype row);
    void loadPackage(const QAVO_PackagePtr& package);
    // The category's "Add Category…": the new-category panel as a sheet of the window.
    void addCategoryButtonClicked();
    QDialog* panelNewCategory() const;
    // The panel's buttons: 0 cancels, 1 makes the typed category (refused names get a message).
    void addPreviewTemplatesSubfolder(int tag);
    QUrl templateFolderForSaving() const;
    // The file URLs a context menu of a list acts on, and its commands' titles.
    QList<QUrl> contextMenuURLs(QTableView* table, int clickedRow) const;
    void updateContextMenu(QMenu* menu, QTableView* table, int clickedRow);
    // Shows the files in the file manager; anything but file URLs beeps.
    void revealInFinder(const QVariant& urls);
    // Moves the files to the Trash once the operator confirms; the step goes on the window's own
    // stack, whatever template is loaded. Anything but file URLs beeps.
    void moveToTrash(const QVariant& urls);

    // ---- The loaded template
    QAVO_TemplatePtr loadedTemplate() const { return m_template; }
    QUndoStack* undo() const;
    void loadTemplate(const QAVO_TemplatePtr& templateObject);
    // Loads the listed template at that row (none out of range) once the loaded one may go.
    void selectTemplateAtIndex(qsizetype row);
    bool templateUnsavedChanges() const { return m_templateUnsavedChanges; }
    QString titleWindow() const;
    // Whether the loaded template may be replaced: proceed (with the URL of a save that ran).
    using VerifyReply = std::function<void(bool proceed, const QUrl& saved)>;
    void verifyShouldCloseCurrentTemplate(const VerifyReply& reply);
    // The unsaved-changes check with its panel (tests answer the panel through it).
    QAVO_TemplateSaveCheck* saveCheck() const { return m_saveCheck; }

    // ---- Commands
    void newDocument();
    void saveDocument();
    void saveDocumentAs();
    void savePNG();
    // Brings every command's enabled state and title up to date.
    void validateMenuItems();
    bool canPaste() const;

    // ---- Layers
    int countTemplateLayers() const;
    // Row r shows the layer at index count − 1 − r: the last layer of the list first.
    qsizetype rowIndexForTemplateLayer(const QAVO_TemplatePtr& layer) const;
    QAVO_TemplatePtr templateLayerForRow(qsizetype row) const;
    void selectAll();
    // Puts the selected layers on the clipboard when the canvas or the layer table has the focus;
    // false when nothing was written.
    bool copy();
    // Copy, then delete what was copied (the deletion is the one undo step).
    void cut();
    void paste();
    // Adds the layers a clipboard or drop content carries (one undo step); false when none.
    bool addLayersFromMimeData(const QMimeData* data);
    void addLayerOfType(quint32 type);
    void addNodeLayer();
    void selectLayer(const QAVO_TemplatePtr& layer, bool byExtendingSelection);
    // Moves the dragged rows above `row` (the count: below the last row) by new z levels.
    bool moveRows(const QList<int>& rows, int row);
    // Geometry commands of the inspector and the menus (axis: 1 horizontal, 2 vertical).
    void centerTemplateLayer(const QAVO_TemplatePtr& layer, quint32 axis);
    void resizeLayerToFitContent(const QAVO_TemplatePtr& layer);
    void fillTemplateWithLayer(const QAVO_TemplatePtr& layer);
    // The inspector's frame and canvas edits.
    void moveTemplateLayer(const QAVO_TemplatePtr& layer, const QRectF& frame);
    void setCanvasWidth(double width);
    void setCanvasHeight(double height);
    // Graphic files for a layer: the first becomes its graphic, several its alternate contents.
    void setGraphicPathsForLayer(const QAVO_TemplatePtr& layer, const QStringList& paths);
    void setShowsLayerFrames(bool shows);
    void updateCanvasContextMenu(QMenu* menu);

    // ---- What the canvas asks of its owner
    bool showsLayerFrames() const override { return m_showsLayerFrames; }
    void deleteSelectedLayers() override;
    void selectedLayersDidChange() override;
    void chooseGraphicPathForLayer(const QAVO_TemplatePtr& layer) override;

Q_SIGNALS:
    // The loaded template changed (none included).
    void templateChanged();
    void templateUnsavedChangesChanged(bool unsaved);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class QAVO_TemplateLayersModel;

    // Building the window.
    void buildWindow();
    QWidget* buildSidebar();
    QWidget* buildAttributesPane();
    void buildMenus();
    void buildToolbar();
    QAction* addCommand(QMenu* menu, const QString& name, const QString& title, const std::function<void()>& run,
                        const QKeySequence& shortcut = {});
    void restoreAutosavedState();
    void saveAutosavedState() const;

    // Lists.
    void connectLists();
    void reloadTemplates();
    void reloadPackages();
    void rearrangeTemplates();
    void reloadSubfolderPopup();
    void setSelectedTemplate(qsizetype row);
    void reselectLoadedTemplateRow();
    // The loaded template itself, or another object of its file.
    bool isLoadedTemplate(const QAVO_XML_objectPtr& object) const;
    void showListContextMenu(QTableView* table, const QPoint& point);

    // Documents.
    void setTemplateUnsavedChanges(bool unsaved);
    void refreshUnsavedChanges();
    // The one rule for the edited mark and the save check: the template differs from its file and
    // the file's history is away from its saved step.
    bool loadedTemplateHasUnsavedChanges() const;
    // The stack's clean step follows the saved template.
    void templateWasSaved(const QAVO_TemplatePtr& saved);
    // After Save As the window edits the copy written there; the original goes back to its file.
    void templateWasSavedAs(const QAVO_TemplatePtr& original, const QUrl& saved);
    void refreshTitle();
    using SaveReply = std::function<void(const QUrl& saved, const Error& error)>;
    void saveTemplateToTemplatesFolder(const SaveReply& reply);
    using PanelReply = std::function<void(const QUrl& chosen)>;
    void savePanelChooseFolder(const QString& title, const QUrl& folder, const PanelReply& reply);

    // Layers.
    std::function<void(const QList<QAVO_TemplatePtr>&)> reloadAndSelect();
    void reloadLayerTable();
    QList<QAVO_TemplatePtr> selectedLayers() const;
    void layerTableSelectionChanged();
    void showCanvasContextMenu(const QPoint& point);

    QAVO_TemplateCategories* m_categories = nullptr;
    QAVO_DocumentListModel* m_modelTemplates = nullptr;
    QAVO_DocumentListModel* m_modelPackages = nullptr;
    QAVO_DocumentArrayController* m_controllerTemplates = nullptr;
    QAVO_DocumentArrayController* m_controllerPackages = nullptr;
    QAVO_TemplateLayersModel* m_modelLayers = nullptr;
    QAVO_TemplateSaveCheck* m_saveCheck = nullptr;
    QString m_filterTemplates;
    QString m_filterPackages;

    QSplitter* m_splitMain = nullptr;
    QSplitter* m_splitAttributes = nullptr;
    QWidget* m_sidebar = nullptr;
    QTableView* m_tableTemplates = nullptr;
    QTableView* m_tablePackages = nullptr;
    QTableView* m_tableLayers = nullptr;
    QComboBox* m_popupCategory = nullptr;
    QComboBox* m_popupSubfolder = nullptr;
    QLineEdit* m_searchTemplates = nullptr;
    QLineEdit* m_searchPackages = nullptr;
    QToolBar* m_toolbar = nullptr;
    QAVO_TemplateEditorView* m_canvas = nullptr;
    QAVO_LayerViewController* m_inspector = nullptr;
    QPointer<QDialog> m_panelNewCategory;
    QHash<QString, QAction*> m_actions;
    QList<QMenu*> m_menus;

    QAVO_TemplatePtr m_template;
    QUndoGroup* m_undoGroup = nullptr;
    QUndoStack* m_windowUndo = nullptr;
    QPointer<QUndoStack> m_undo;
    // Per template file path: its stack, and the object last loaded from it.
    QHash<QString, QUndoStack*> m_undoStacks;
    QHash<QString, std::weak_ptr<QAVO_Template>> m_addresses;
    QList<QMetaObject::Connection> m_templateConnections;
    bool m_templateUnsavedChanges = false;
    bool m_showsLayerFrames = false;
    bool m_updatingLayerSelection = false;
    bool m_reselecting = false;
    bool m_closing = false;
};
