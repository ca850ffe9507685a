#pragma once

#include "QAVO_EditMenu.h"
#include "QAVO_TemplateCanvasOwner.h"
#include "QAVO_TemplateViewController.h"

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DrawingOverlayViewController;
class Error;
class ImageBrowserViewController;
class QAbstractButton;
class QAction;
class QButtonGroup;
class QLineEdit;
class QMenu;
class QMimeData;
class QSplitter;
class QTableView;
class QToolButton;
class QAVO_FullScreenImageView;
class QAVO_ImageURL;
class QAVO_Package;
class QAVO_TemplateEditorView2;
class QAVO_TemplateSaveCheck;
class WorkflowViewControllerQV;

// The template area of the workflow window (scene "QAVO_TemplateViewController"): the workflow
// canvas with the template the templates list picked and the photo the image browser shows, and
// the operator's commands on them. It gives each template file its own undo stack (a template
// without a file one per object), which the window's Edit menu follows; keeps the canvas's preview
// current, one render per burst of requests; switches the canvas's operation modes (ZoomShift,
// Arrange, Edit, CK) with the chroma-key panel beside the canvas in CK; edits layers (add, delete,
// select, reorder by dragging rows of the layers table, centre, fit, fill, canvas size, copy and
// paste); steps the focused photo's framing; saves the template (Save, Save As, New, PNG) with the
// save check when another template is picked from its own list; and shows photos full screen through
// a template, as a slide show, or several side by side for comparison.
//
// The templates and packages tables of the original scene are optional: the workflow window's scene
// has only the layers table, beside the canvas in the Arrange and Edit modes. Main thread only.
class EditorTemplateViewController : public QAVO_TemplateViewController, public QAVO_WorkflowCanvasOwner, public QAVO_EditResponder
{
    Q_OBJECT

public:
    static const QString kStoryboardName;                    // "QAVO_TemplateViewController"
    static const QString kLayerIndexType;                    // "com.vantorel.qavo.template.layer.index"
    static const QString kShowLayerOutlinesKey;              // "com.vantorel.qavo.template.showLayerOutlines"
    static const QString kLastLoadedKey;                     // "com.vantorel.qavo.template.lastLoaded"
    static const QString kOutputOptionsKey;                  // "com.vantorel.qavo.template.outputOptions"
    static const QString kAllowTemplateImageSettingsKey;     // "prefAllowTemplateImageSettings"
    static const QString kAlternatePreviewTemplateKey;       // "prefURLAlternatePreviewTemplate"
    static const QString kSlideshowTemplateKey;              // "prefURLTemplateSlideshow"
    static const QString kWatermarkKey;                      // "prefURLWatermark"
    static const QString kSelectedPhotoEffectKey;            // "prefSelectedPhotoEffect"
    static const QString kSlideshowTransitionDelayKey;       // "prefSlideshowTransitionDelay"
    static const QString kPreviewIsDynamicKey;               // "prefExternalFullScreenPreviewIsDynamic"
    static const QString kPreviewHidesOnDeactivateKey;       // "prefExternalFullScreenPreviewHidesOnDeactivate"
    // The PNG export's bit in the output options.
    static constexpr qint64 kOutputOptionPNG = 512;
    // Preview requests within this wait of each other render once, this long after the last.
    static constexpr int kPreviewWaitMilliseconds = 50;
    // The photo steps, in the canvas's units (radians, fractions of the photo); ten times with Ctrl.
    static constexpr double kRotationStep = 3.14159265358979323846 / 1800;
    static constexpr double kShiftStep = 0.001;
    static constexpr double kZoomStep = 0.005;
    static constexpr double kControlFactor = 10;
    // Template markers of the full-screen preview: the alternate and the slide-show template.
    static constexpr int kAlternateTemplateMarker = 2;
    static constexpr int kSlideshowTemplateMarker = 3;
    // A row-drag payload carries at most this many rows.
    static constexpr qsizetype kMaxDraggedRows = 4096;

    // The optional tables of the scene (the workflow window's has the layers table only).
    enum Table { TemplatesTable = 0x1, PackagesTable = 0x2, LayersTable = 0x4 };
    Q_DECLARE_FLAGS(Tables, Table)

    // Registers the scene's maker, the templates list's, the zoom/shift pane's and the mode value
    // transformer, and the edit-text editor's preview updater.
    static void install();

    explicit EditorTemplateViewController(QWidget* parent = nullptr, Tables tables = LayersTable);
    ~EditorTemplateViewController() override;

    // ---- The scene
    QAVO_TemplateEditorView2* viewTemplateEditor() const { return m_canvas; }
    DrawingOverlayViewController* drawingOverlay() const { return m_overlay; }
    QTableView* tableViewTemplates() const { return m_tableTemplates; }
    QTableView* tableViewPackages() const { return m_tablePackages; }
    QTableView* tableViewTemplateLayers() const { return m_tableLayers; }
    QSplitter* splitViewMain() const { return m_splitMain; }
    QLineEdit* searchFieldPackages() const { return m_searchPackages; }
    // The mode buttons (object names: the modes' transformer names) and the template menu button.
    QAbstractButton* modeButton(int mode) const;
    QToolButton* templateMenuButton() const { return m_templateMenuButton; }
    QMenu* templateMenu() const { return m_templateMenu; }
    // The item of the template menu (or the layers table's context menu) for an action, or null.
    QAction* actionItem(const QString& action) const;

    // ---- The template (QAVO_TemplateViewController)
    QAVO_TemplatePtr templateObject() const override;
    void setTemplateObject(const QAVO_TemplatePtr& templateObject) override { loadTemplate(templateObject); }
    // The same object again does nothing. The template's file keeps its stack while the same object
    // comes back; another object read from that file gets a new, empty one.
    void loadTemplate(const QAVO_TemplatePtr& templateObject);
    // The current template's stack (none without a template).
    QUndoStack* undo() const { return m_undo; }
    // What Undo and Redo of the window act on: the template's stack, else the window's own.
    QUndoStack* windowWillReturnUndoManager() const;
    bool templateUnsavedChanges() const { return m_templateUnsavedChanges; }
    void setTemplateUnsavedChanges(bool unsaved);

    QUrl urlImage() const override;
    void setUrlImage(const QUrl& url) override;
    QUrl urlImageForPartialPath() const override { return m_urlImageForPartialPath; }
    void setRematchOrientationOnNextTemplate(bool rematch) override;
    void setPlaceholderImageLayerURL(const QUrl& url) override;
    void clearTemplateEditFocus() override;
    void applyCanvasBorderWithRadius(double radius, double width, const QColor& color) override;
    void removeCanvasBorder() override;
    QImage thumbnailZoomShift() const override;
    void viewDidDisappear() override;
    QAVO_TemplatePtr templateWithEditFocus() const override;
    QImage inputImage() const override;
    QAVO_PhotoPlacement focussedPlacement() const override;
    void setFocussedPlacement(const QAVO_PhotoPlacement& placement) override;
    void setFocussedContents(const QImage& picture) override;
    void setFocussedHidden(bool hidden) override;
    QString photoEffect() const override;
    void shiftReset(QObject* sender) override;
    void zoomReset(QObject* sender) override;
    void rotationReset(QObject* sender) override;
    // Renders the canvas's preview (see updatePreview(reply)).
    void updatePreview() override { updatePreview(std::function<void()>()); }
    // Requests within kPreviewWaitMilliseconds of each other render once, that long after the
    // last; only the last request's reply runs, once the preview is shown.
    void updatePreview(std::function<void()> reply);
    int ckObjectType() const override;
    void setCkObjectType(int type) override;
    void setCkObjectShape(int shape) override;
    int ckObjectShape() const;
    void setFocussedMap(const QImage& picture) override;
    void setFocussedMapHidden(bool hidden) override;

    // ---- Modes
    int operationMode() const override { return m_operationMode; }
    void setOperationMode(int mode);
    bool allowTemplateImageSettings() const override { return m_allowTemplateImageSettings; }

    // ---- What the canvas asks (QAVO_WorkflowCanvasOwner)
    bool showsLayerFrames() const override { return m_showsLayerFrames; }
    void deleteSelectedLayers() override;
    void selectedLayersDidChange() override;
    void chooseGraphicPathForLayer(const QAVO_TemplatePtr& layer) override;
    QAVO_TemplatePtr selectedLayer() const { return m_selectedLayer; }
    void setSelectedLayer(const QAVO_TemplatePtr& layer) override { m_selectedLayer = layer; }
    void setUrlImageForPartialPath(const QUrl& url) override;
    void updateFullScreenPreview() override;
    void fullScreenPreviewImage(const QUrl& photo, const QAVO_TemplatePtr& layout, bool alternate, QScreen* screen) override;
    void showPopoverZSRForRect(const QRectF& rect) override;
    void hidePopoverZSR() override;
    void deselectAllPhotos() override;
    void sendPackageOnAddNewImage(const QUrl& photo) override;
    void setTemplatesListMatchingURL(const QUrl& templateFile) override;
    void canvasMenuNeedsUpdate(QMenu* menu) override;

    // ---- Layer commands
    void addTextLayer(QObject* sender = nullptr) { addLayerOfType(16); }
    void addStampLayer(QObject* sender = nullptr) { addLayerOfType(32); }
    void addGraphicLayer(QObject* sender = nullptr) { addLayerOfType(8); }
    void addImageLayer(QObject* sender = nullptr) { addLayerOfType(4); }
    // One undo step "Add Layer"; the new layer then selected as a step of its own.
    void addLayerOfType(quint32 type);
    void deleteLayers(QObject* sender = nullptr) { deleteSelectedLayers(); }
    void selectLayer(const QAVO_TemplatePtr& layer, bool byExtendingSelection);
    void selectAll(QObject* sender = nullptr);
    void setShowsLayerFrames(bool shows);
    bool moveTemplateLayer(const QAVO_TemplatePtr& layer, const QRectF& frame);
    bool centerTemplateLayer(const QAVO_TemplatePtr& layer, int axis);
    bool resizeLayerToFitContent(const QAVO_TemplatePtr& layer);
    bool fillTemplateWithLayer(const QAVO_TemplatePtr& layer);
    bool setCanvasWidth(double width);
    bool setCanvasHeight(double height);

    // ---- The focused photo's framing: steps with no undo entry, ten times larger with Ctrl held.
    void rotatePositive(QObject* sender = nullptr) { rotateByRadians(kRotationStep); }
    void rotateNegative(QObject* sender = nullptr) { rotateByRadians(-kRotationStep); }
    void shiftRight(QObject* sender = nullptr) { shiftOrigin({-kShiftStep, 0}); }
    void shiftLeft(QObject* sender = nullptr) { shiftOrigin({kShiftStep, 0}); }
    void shiftUp(QObject* sender = nullptr) { shiftOrigin({0, kShiftStep}); }
    void shiftDown(QObject* sender = nullptr) { shiftOrigin({0, -kShiftStep}); }
    void zoomIn(QObject* sender = nullptr) { zoomSize({kZoomStep, kZoomStep}); }
    void zoomOut(QObject* sender = nullptr) { zoomSize({-kZoomStep, -kZoomStep}); }
    void rotateByRadians(double angle);
    void shiftOrigin(const QPointF& delta);
    void zoomSize(const QPointF& delta);
    bool canZoomShift() const;
    // The modifier state the steps read (the application's, unless a test sets one).
    void setModifiersForTesting(std::optional<Qt::KeyboardModifiers> modifiers) { m_testModifiers = modifiers; }

    // ---- Clipboard and menus
    void cut(QObject* sender = nullptr);
    void copy(QObject* sender = nullptr);
    void paste(QObject* sender = nullptr);
    // Enables (and titles) an item by its action.
    bool validateMenuItem(QAction* item);
    bool respondsToEditAction(const QString& action) const override;
    bool validateEditItem(QAction* item) override;
    void performEditAction(const QString& action, QObject* sender) override;

    // ---- Layers table (rows top-down: row r shows layer count - 1 - r)
    int countTemplateLayers() const;
    QAVO_TemplatePtr templateLayerForRow(int row) const;
    int rowIndexForTemplateLayer(const QAVO_TemplatePtr& layer) const;
    // The row-drag payload of rows, and the rows of one; none for a payload that is not rows of
    // decimal text inside the table.
    QMimeData* mimeDataForRows(const QList<int>& rows) const;
    std::optional<QList<int>> rowIndexesDragged(const QMimeData* data) const;
    // Whether rows dragged onto row `row` (dropped above it) move; the drop itself.
    bool validateDrop(const QMimeData* data, int row) const;
    bool acceptDrop(const QMimeData* data, int row);

    // Whether the template shown may give way to `incoming` (the templates list's pick): another
    // template runs the save check; the same file again (a revert, the file read anew) and an area
    // without a template go at once.
    void verifyShouldReplaceTemplate(const QAVO_TemplatePtr& incoming, std::function<void(bool mayReplace)> reply);

    // ---- Own template and package lists (scenes with those tables)
    // Watches the folder's templates (sorted by file name, published in one swap on the main thread).
    void changeInputFilePath(const QString& folderPath);
    QList<QAVO_TemplatePtr> templates() const { return m_templates; }
    // The save check first; a refusal keeps the current template's row selected.
    void selectTemplateAtIndex(int index);
    void selectPackageAtIndex(int index);
    QList<std::shared_ptr<QAVO_Package>> packages() const;
    QString filterPackages() const { return m_filterPackages; }
    void setFilterPackages(const QString& filter);
    // Whether a package's file name passes the package filter.
    bool packagePassesFilter(const QAVO_Package& package) const;

    // ---- Template files
    QAVO_TemplateSaveCheck* saveCheck() const { return m_saveCheck; }
    void newDocument(QObject* sender = nullptr);
    void saveDocument(QObject* sender = nullptr);
    void saveDocumentAs(QObject* sender = nullptr);
    void savePNG(QObject* sender = nullptr);
    void revealInFinder(QObject* sender);
    void moveToTrash(QObject* sender);
    // Renders the current template's preview and writes it as a PNG file (replacing one the
    // operator chose to replace); `done` hears the error, none when it was written.
    void writePNG(const QUrl& file, std::function<void(const Error& error)> done = {});

    // ---- Full-screen preview, slide show and compare
    QString buttonTitleFullScreenPreview() const override;
    // A button toggles the preview window; a photo item (or URL) is shown through the template.
    void showFullscreenPreview(QObject* sender) override;
    // `image`: a URL, a path, or anything (the canvas's photo); `layout`: a template, the marker 2
    // or 3, or anything else (the current template); `screen`: none for the last screen.
    void fullScreenPreviewImage(const QVariant& image, const QVariant& layout, QScreen* screen, bool isSlideShow = false);
    void beginSlideShow(QObject* sender = nullptr);
    QList<QAVO_ImageURL*> slideShowImageItems() const;
    QUrl nextImageBeforeImage(const QUrl& url) const;
    QUrl nextImageAfterImage(const QUrl& url) const;
    void compareImageItems(const QList<QAVO_ImageURL*>& items, QScreen* screen) override;
    QWidget* windowFullScreenPreview() const { return m_windowFullScreenPreview; }
    QAVO_FullScreenImageView* fullScreenImageView() const;
    bool isUsingAlternateTemplate() const { return m_isUsingAlternateTemplate; }
    // The slide's picture: the photo in a fresh copy of `base` (its orientation's companion when
    // there is one), put into every image layer when `intoEveryImageLayer` or the template holds no
    // photo, rendered with its keyed replacements, filtered and watermarked. Any thread.
    static QImage renderSlide(const QAVO_TemplatePtr& base, const QUrl& photo, bool intoEveryImageLayer, const QString& photoEffect,
                              const QUrl& watermark);
    // Slides being rendered on workers now (the application waits for none of them; tests do).
    static int slideRendersInFlight();
    // The template a slide renders through (the step before rendering). Any thread.
    static QAVO_TemplatePtr slideTemplate(const QAVO_TemplatePtr& base, const QUrl& photo, bool intoEveryImageLayer);
    // The compare layout: one image layer per photo in slots side by side (stacked when the area is
    // higher than wide) on a black container of the area's size.
    static QAVO_TemplatePtr compareTemplate(const QList<QUrl>& photos, const QSizeF& area);

Q_SIGNALS:
    void operationModeChanged(int mode);
    void templateUnsavedChangesChanged(bool unsaved);
    void showsLayerFramesChanged(bool shows);
    void windowFullScreenPreviewChanged();
    // A full-screen view's picture was rendered and shown.
    void fullScreenImageShown();
    // The controller's own template list was published.
    void templatesChanged();

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    class LayersModel;
    class ObjectsModel;
    struct PrefetchedSlide;
    struct PathlessStack
    {
        std::weak_ptr<QAVO_Template> object;
        QPointer<QUndoStack> stack;
    };

    // Scene (EditorTemplateViewController.cpp).
    void buildInterface(Tables tables);
    void buildTemplateMenu();
    void buildStepActions();
    void updateModeControls();
    void attachToWindow();
    void reloadLayersTable();
    void reloadTemplatesTable();
    void reloadPackagesTable();
    QUndoStack* stackForTemplate(const QAVO_TemplatePtr& templateObject);
    void followUnsavedChanges(const QAVO_TemplatePtr& templateObject);
    WorkflowViewControllerQV* workflow() const;
    ImageBrowserViewController* imageBrowserViewController() const;
    Qt::KeyboardModifiers modifiers() const;
    // Tables (EditorTemplateViewController_tables.cpp).
    void layersSelectionProposed(const QList<int>& rows);
    void templatesSelectionProposed(const QList<int>& rows);
    void setUpTables();
    void showTableContextMenu(QTableView* table, const QPoint& position);
    // Full screen (EditorTemplateViewController_fullscreen.cpp).
    QAVO_TemplatePtr templateForMarker(const QVariant& layout) const;
    void placeFullScreenView(QAVO_FullScreenImageView* view, QScreen* screen, const QRect& frame, bool onlyOneScreen);
    void closeFullScreenPreview();
    void screensChanged();
    void slideShowStep(const std::shared_ptr<int>& next, quint64 generation);
    void slideShowPrefetch(const std::shared_ptr<int>& next);
    void paste(const QMimeData* data);

    QAVO_TemplateEditorView2* m_canvas = nullptr;
    DrawingOverlayViewController* m_overlay = nullptr;
    QTableView* m_tableTemplates = nullptr;
    QTableView* m_tablePackages = nullptr;
    QTableView* m_tableLayers = nullptr;
    QSplitter* m_splitMain = nullptr;
    QSplitter* m_splitAttributes = nullptr;
    QWidget* m_sidePanel = nullptr;
    QLineEdit* m_searchPackages = nullptr;
    QButtonGroup* m_modeButtons = nullptr;
    QToolButton* m_templateMenuButton = nullptr;
    QMenu* m_templateMenu = nullptr;
    QMenu* m_layersMenu = nullptr;
    QMenu* m_tableMenu = nullptr;
    LayersModel* m_layersModel = nullptr;
    ObjectsModel* m_templatesModel = nullptr;
    ObjectsModel* m_packagesModel = nullptr;
    bool m_selectingRows = false;

    int m_operationMode = 0;
    bool m_allowTemplateImageSettings = false;
    bool m_showsLayerFrames = false;
    bool m_templateUnsavedChanges = false;
    QMetaObject::Connection m_unsavedConnection;
    QUrl m_urlImageForPartialPath;
    QAVO_TemplatePtr m_selectedLayer;
    // The window whose Edit menu this controller answers (it leaves it when it goes).
    QPointer<QWidget> m_attachedWindow;
    std::optional<Qt::KeyboardModifiers> m_testModifiers;

    // Undo: one stack per template file, keyed by path, while the same object comes back.
    QPointer<QUndoStack> m_undo;
    QHash<QString, QPointer<QUndoStack>> m_undoManagers;
    QHash<QString, std::weak_ptr<QAVO_Template>> m_addresses;
    std::vector<PathlessStack> m_pathlessStacks;

    QTimer m_previewTimer;
    std::function<void()> m_previewReply;

    QAVO_TemplateSaveCheck* m_saveCheck = nullptr;
    QList<QAVO_TemplatePtr> m_templates;
    std::shared_ptr<void> m_templatesWatch;
    QString m_filterPackages;

    QPointer<QWidget> m_windowFullScreenPreview;
    QPointer<QAVO_FullScreenImageView> m_fullScreenImageView;
    bool m_isUsingAlternateTemplate = false;
    quint64 m_fullScreenGeneration = 0;
    // The next slide, rendered while the current one shows.
    std::shared_ptr<PrefetchedSlide> m_prefetched;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(EditorTemplateViewController::Tables)
