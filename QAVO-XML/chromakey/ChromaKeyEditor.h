#pragma once

#include "CKMapObject.h"
#include "CKShapeLayer.h"
#include "PopoverHostedViewController.h"
#include "QAVO_TemplateViewController.h"
#include "VeilView.h"
#include "ZCKDefocusEditor.h"
#include "ZCKStep4Editor.h"

#include "Error.h"

#include <QImage>
#include <QPointer>
#include <QUndoStack>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

class CIFilter;
class CKEditorView;
class CKMapObjectsModel;
class NSRangeSlider;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableView;

// The per-photo chroma-key editor: in mode "fastCK" the photo is keyed live by the chroma-key filter
// with colour limits and override areas, in "multiStepCK" by the keying service step by step, in
// "scene" its background is cut away by segmentation. What the operator sets goes into the photo's
// settings record as the dictionaries "CKSettings" and "CKZorvanta", one undoable change ("Change CK
// Settings") per merged write, on the undo stack of the station window the editor was opened from
// (through the popover it was opened from, if any), so that its Edit menu takes the steps back.
//
// Opening a photo writes nothing: the mode and the controls are derived from the record, and only
// the operator's changes are written. Renders run on a worker at the size of the view; delayed work
// belongs to the editor and the photo it was scheduled for, and is dropped when either changed.
// Main thread only.
class ChromaKeyEditor : public PopoverHostedViewController, public CKMapObjectObserver
{
    Q_OBJECT
public:
    // Record keys and values.
    static const QString kCKSettingsKey;         // "CKSettings"
    static const QString kCKZorvantaKey;         // "CKZorvanta"
    static const QString kModeFastCK;            // "fastCK"
    static const QString kModeMultiStepCK;       // "multiStepCK"
    static const QString kModeScene;             // "scene"
    static const QString kBgRemovalModeKey;      // "bgRemovalMode"
    static const QString kUseMultiStepKey;       // "useMultiStep"
    static const QString kInputMaskingMapKey;    // "inputMaskingMap"
    static const QString kInputApplyBlurKey;     // "inputApplyBlur"
    static const QString kChangeActionName;      // "Change CK Settings"
    static const QString kDidUpdateImageNotification; // "com.vantorel.qavo.didUpdateImage"
    static const QString kTableRowType;          // "com.vantorel.qavo.tableview.row"
    // User defaults.
    static const QString kPrefApplyDefaultSettingsCK;   // "prefApplyDefaultSettingsCK"
    static const QString kPrefZorvantaDefaultDefocus;   // "prefZorvantaDefaultDefocus"
    static const QString kPrefZorvantaDefaultShrink;    // "prefZorvantaDefaultShrink"
    static const QString kPrefZorvantaDefaultInward;    // "prefZorvantaDefaultInward"
    static const QString kPrefAppearanceModeCKEditor;   // "prefAppearanceModeCKEditor"
    static const QString kPrefHideOverrideAreaOutlines; // "prefHideOverrideAreaOutlines"
    static const QString kPrefSavedCKSettingsIncludeOverride; // "prefSavedCKSettingsInclude_override"
    static const QString kSavedSettingsKey;      // "ckSavedSettings"
    static const QString kDefaultSettingName;    // "Default"
    static const QString kSettingsFileClass;     // "ChromaKeyEditor"

    // Waits of the delayed work, in seconds.
    static constexpr double kLoadDelay = 0.3;
    static constexpr double kRenderWait = 0.05;
    static constexpr double kCopySettingsWait = 0.1;
    static constexpr double kWriteWait = 0.5;
    static constexpr double kBlurWait = 1.0;
    static constexpr double kHandOverWait = 0.25;
    static constexpr double kKeyerChangeWait = 0.25;
    static constexpr double kControlsWidth = 333;

    Q_INVOKABLE explicit ChromaKeyEditor(QWidget* parent = nullptr);
    ~ChromaKeyEditor() override;

    // Registers the opener of the photo cells and the photo adjustments. Once at start-up.
    static void install();
    // Shows the editor for the photo next to the anchor; the canvas, when given, is the source of
    // the previous and next photo. The editor, or null without a photo.
    static ChromaKeyEditor* showForPhoto(const QUrl& photo, QWidget* anchor, int preferredEdge,
                                         QAVO_TemplateViewController* canvas);

    // ---- Photo and modes
    QUrl urlImage() const { return m_urlImage; }
    void setUrlImage(const QUrl& url);
    QAVO_TemplateViewController* vcTemplate() const { return m_vcTemplate; }
    void setVcTemplate(QAVO_TemplateViewController* canvas) { m_vcTemplate = canvas; }
    QString identifierCKMode() const { return m_identifierCKMode; }
    // The operator's choice: stored through "useMultiStep" and "bgRemovalMode" in one write.
    void setIdentifierCKMode(const QString& identifier);
    void loadPreviousImage();
    void loadNextImage();
    void closeEditor() { closePopover(); }
    // 1 light, 2 dark, 3 light, 4 dark; anything else leaves the look alone.
    int prefAppearance() const { return m_prefAppearance; }
    void setPrefAppearance(int code);
    double maxHeight() const { return m_maxHeight; }
    double controlsWidth() const { return kControlsWidth; }

    // ---- Pending keys and the record
    // The pending value that deletes its key at the next write; never stored.
    static QVariant deletion();
    static bool isDeletion(const QVariant& value);
    const QVariantMap& keysCKSettings() const { return m_keysCKSettings; }
    const QVariantMap& keysZorvanta() const { return m_keysZorvanta; }
    void addToCKSettings(const QVariantMap& entries);
    void addToCKZorvanta(const QVariantMap& entries);
    // Merges the pending keys into the record: one undoable change when anything changed.
    void writeKeysToXMP();
    // A saved or imported setting ({"CKSettings", "CKZorvanta"}): replaces the photo's two
    // dictionaries in one undoable change, then shows them.
    void loadSettings(const QVariantMap& settings);
    // Shows a record's settings without writing anything (opening a photo, undo and redo). A record
    // without chroma-key settings keeps the mode shown when a photo is opened (the next photo of a
    // series), and shows the mode of a photo without settings when a step is undone or redone, so
    // that the editor never shows a mode the record no longer holds.
    enum class ModeWithoutSettings { KeepShown, OfAPhotoWithoutSettings };
    void applyRecord(const QVariantMap& record, ModeWithoutSettings withoutSettings = ModeWithoutSettings::KeepShown);
    // Whether the photo's settings have been shown since it was opened (they are, a moment later).
    bool isRecordShown() const { return m_recordShown; }
    // Back to the keyer's defaults; with a request, the keying service is asked again.
    void removeZorvantaSettings(bool andRequest);
    // The undo stack of the station window the editor was opened from (made when the window has
    // none); none without a host.
    QUndoStack* undoStack();
    void setUndoStack(QUndoStack* stack) { m_undoStack = stack; m_hasOwnUndoStack = true; }

    // ---- Fast key and displayed image
    CIFilter* filterCK() const { return m_filterCK.get(); }
    // An operator's change of a filter value: shown, copied into the pending keys and written.
    void setFilterValue(const QString& key, const QVariant& value);
    bool doBlur() const { return m_doBlur; }
    void setDoBlur(bool blur);
    bool showMap() const { return m_showMap; }
    void setShowMap(bool show);
    // What the image view shows.
    QImage displayedImage() const { return m_displayedImage; }
    QImage mapImage() const { return m_mapImage; }
    // The filter's picture: the photo decoded at the view's size.
    QImage previewInput() const { return m_previewInput; }
    QString notice() const { return m_notice; }
    int sliderDisplayValue(const QString& key) const;
    QString titleCurrentImage() const { return m_urlImage.fileName(); }
    void updateDisplayedImage();
    // The photo decoded for the preview: its longer side at most `longestSide` pixels.
    static QImage previewPicture(const QUrl& photo, int longestSide);
    // The fast key of a picture: a chroma-key filter made for the call with these inputs (colour
    // limits, masking map, soft edge) renders the picture whole; with `map`, the masking map drawn at
    // the picture's size too. Any thread: nothing is shared with the editor.
    static QImage renderFastKey(const QVariantMap& inputs, const QImage& picture, QImage* map = nullptr);
    // The editor's filter inputs that the fast key uses, as they stand.
    QVariantMap fastKeyInputs(bool applyBlur) const;
    // The image drawn through the mask (stretched over it) on a clear ground.
    static QImage imageMaskingImage(const QImage& image, const QImage& mask);
    // "Save PNG…": asks where, then writes the keyed photo there.
    void saveForegroundAsPNG();
    // Starts writing the photo keyed at its full size, as the mode shows it (the keyed image or
    // the mask of the keying service, the cut-out, the fast key with its soft edge), as a PNG file;
    // the photo is decoded and keyed on a worker, with a progress bar when it takes a moment.
    // foregroundSaved() tells the end. False when nothing was started (no photo, another export
    // under way).
    bool writeForegroundPNG(const QUrl& url);
    bool isExporting() const { return m_exporting; }
    static const QString kExportErrorDomain;                 // "QAVO_ERROR_Domain"
    static constexpr qint64 kNothingToExportError = 60;      // no keyed picture, or no file written
    static constexpr double kExportProgressDelay = 0.3;
    // The person or scene cut-out of the photo, fitted into `shown` (its full size when `shown` is
    // empty); null with the error when segmentation gave none. Any thread.
    static QImage cutOutPicture(const QUrl& photo, const QString& kind, int quality, const QSize& shown, Error* failure);

    // ---- Override areas
    const QList<CKMapObject::Ptr>& mapObjects() const;
    CKMapObjectsModel* areaModel() const { return m_areaModel; }
    QTableView* tableView() const { return m_tableView; }
    CKEditorView* viewEditor() const { return m_viewEditor; }
    const CKShapeLayer::Ptr& sublayerCK() const { return m_sublayerCK; }
    QString inputMaskingMap() const;
    void addToMapObjects(const QString& code);
    void resetAllMapObjects();
    void removeAllMapObjects();
    void removeOverrideAreas();
    void deleteSelectedObjects();
    void invalidateLayout() override;
    qint64 ckObjectShape() const { return m_ckObjectShape; }
    void setCkObjectShape(qint64 shape) { m_ckObjectShape = shape; }
    qint64 ckObjectType() const { return m_ckObjectType; }
    void setCkObjectType(qint64 type);
    std::optional<int> currentModeOverrideArea() const { return m_currentModeOverrideArea; }
    void setCurrentModeOverrideArea(std::optional<int> mode);
    bool hideOverrideArea() const { return m_hideOverrideArea; }
    void setHideOverrideArea(bool hide);
    bool hideOverrideAreaOutlines() const { return m_hideOverrideAreaOutlines; }
    void setHideOverrideAreaOutlines(bool hide);
    const CKShapeLayer::Ptr& selectedShape() const { return m_selectedShape; }
    void setSelectedShape(const CKShapeLayer::Ptr& shape);
    QList<CKMapObject::Ptr> selectedObjects() const { return m_selectedObjects; }
    void setSelectedObjects(const QList<CKMapObject::Ptr>& objects);
    // Selects the areas in the table as the operator would.
    void selectObjects(const QList<CKMapObject::Ptr>& objects);
    QString ckMask() const { return m_ckMask; }
    bool isDrawingFreeForm() const { return m_freeFormLeader != nullptr; }
    void addToFreeForm();
    void closeFreeForm();
    void cancelFreeForm();
    // The rectangle of a keyer step as fractions of the image from its top-left corner.
    QRectF normalizedFlippedRect(const QRectF& rect) const;
    void resetTableViewHeight();
    int tableViewHeight() const;

    // The image view's pointer, in its unflipped coordinates (origin at the lower left).
    void mouseDown(const QPointF& point, int clickCount);
    void mouseDragged(const QPointF& point);
    void mouseUp(const QPointF& point);
    void mouseMoved(const QPointF& point);
    // Delete and Backspace delete the selected areas, Escape drops a free form being drawn.
    bool handleKey(int key);

    // ---- Multi-step keying
    bool inModeZorvanta() const { return m_inModeZorvanta; }
    void setInModeZorvanta(bool on);
    int viewModeZorvanta() const { return m_viewModeZorvanta; }
    void setViewModeZorvanta(int mode);
    std::optional<int> currentStepZorvanta() const { return m_currentStepZorvanta; }
    void setCurrentStepZorvanta(std::optional<int> step);
    QString coachingLabelZorvanta() const;
    void repeatActionZorvanta();
    QVariant defocusZorvanta() const { return m_defocusZorvanta; }
    void setDefocusZorvanta(const QVariant& value);
    QVariant shrinkZorvanta() const { return m_shrinkZorvanta; }
    void setShrinkZorvanta(const QVariant& value);
    QVariant inwardZorvanta() const { return m_inwardZorvanta; }
    void setInwardZorvanta(const QVariant& value);
    // Asks the keying service for the keyed photo: one request per photo in flight, the latest
    // asked for wins.
    void getZorvantaImages();
    bool isKeyerBusy() const;
    QImage zorvantaImage() const { return m_zorvantaImage; }
    QImage zorvantaMask() const { return m_zorvantaMask; }
    // Requests sent to the keying service since the editor was made.
    int keyerRequestCount() const { return m_keyerRequestCount; }
    void editDefocusSettings(QWidget* anchor);
    void showStep4Editor(QWidget* anchor);
    ZCKDefocusEditor* defocusEditor() const { return m_defocusEditor; }
    ZCKStep4Editor* step4Editor() const { return m_step4Editor; }
    VeilView* blockingVeil() const { return m_blockingVeil; }
    void addBlockingVeil();

    // ---- Background removal
    QString bgRemovalMode() const { return m_bgRemovalMode; }
    // The operator's choice of kind: stored even where no segmentation can run here.
    void setBgRemovalMode(const QString& kind);
    int qualityVN() const { return m_qualityVN; }
    void setQualityVN(int quality);
    static bool isAvailableVN();
    static bool isAvailableVNFG();

    // ---- Saved settings
    std::optional<QVariantMap> currentSettingsIncludingOverrideAreas(bool includingOverrideAreas) const;
    QPushButton* pullDownSettings() const { return m_pullDownSettings; }
    QMenu* settingsMenu() const { return m_settingsMenu; }
    void menuNeedsUpdate();
    void loadSavedSettingNamed(const QString& name);
    // Saves under the name (the default with `asDefault`); asks before replacing another setting
    // of that name unless `replacing` says so.
    void saveCurrentSettingsNamed(const QString& name, bool asDefault, bool includingOverrideAreas, bool replacing = false);
    void saveCurrentSettings();
    void deleteSavedSetting(const QString& name);
    void exportCurrentSettings();
    bool exportSettingsToURL(const QUrl& url);
    void importCurrentSettings();
    bool importSettingsFromURL(const QUrl& url);

Q_SIGNALS:
    void urlImageChanged(const QUrl& url);
    void identifierCKModeChanged(const QString& identifier);
    // A photo's settings reached the editor (after opening it, an undo or a loaded setting).
    void settingsApplied();
    void displayedImageChanged();
    void mapObjectsChanged();
    void keyerBusyChanged(bool busy);
    void recordWritten();
    // An export of writeForegroundPNG() ended: whether the file was written.
    void foregroundSaved(const QUrl& url, bool saved);
    void stepChanged();

protected:
    void viewDidLoad() override;
    void popoverDidClose() override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class ChangeCKSettingsCommand;
    struct Controls;

    // Keys of delayed work: the operation, this editor and its photo.
    QString coalescingKey(const QString& operation) const;
    // Runs the block after the wait, once per burst, unless the editor or its photo changed.
    void runOnce(const QString& operation, double seconds, std::function<void()> block);
    bool isImage() const;
    void buildInterface();
    void sizeViewForPhoto();
    // The photo before or after this one in the window's list (none without a window).
    void stepToPhoto(bool forward);
    void loadPreviewPicture();
    void showMode(const QString& identifier, bool askKeyer = true);
    // An operator's change before the delayed show of the photo's settings shows them first (read
    // afresh), so the change lands on top of them and the delayed show does not take it back.
    void showRecordIfDue();
    void scheduleImageUpdate();
    void noteFastKeyEdited();
    void updateImageCKSettings();
    // Takes what the operator changed into the pending keys and writes them now.
    void flushPendingChanges();
    void showRendered(const QImage& image, quint64 generation);
    void renderBlurPass();
    void updateMapOverlay();
    void showSceneCutOut();
    void setDisplayedImage(const QImage& image);
    void setExporting(bool exporting);
    void applyFilterSettings(const QVariantMap& ckSettings);
    void replaceAreasWithMap(const QString& map);
    CKShapeLayer::Ptr newOutline(const QColor& stroke) const;
    void addHandlesToObject(const CKMapObject::Ptr& object);
    static void removeHandlesFromShape(const CKShapeLayer::Ptr& shape);
    void mouseDraggedForCK(const QPointF& point);
    void mouseDraggedForZorvanta(const QPointF& point);
    QRectF rectForDrag(const QPointF& point) const;
    QSizeF viewSize() const;
    void handOverMap();
    void keyerReplied(quint64 generation, quint64 photo, const QImage& image, const QImage& mask, const Error& error);
    void sendKeyerRequest();
    void setKeyerBusy(bool busy);
    void refreshControls();
    void refreshSliders();
    void writeRecordChange(const QVariantMap& before, const QVariantMap& after);
    void writePendingKeys(bool holdKeyerKeys);

    // Photo and mode
    QUrl m_urlImage;
    quint64 m_photoGeneration = 0;
    bool m_recordShown = true;   // false from opening a photo until its settings are shown
    QPointer<QAVO_TemplateViewController> m_vcTemplate;
    QString m_identifierCKMode;
    int m_prefAppearance = 0;
    double m_maxHeight = 0;
    double m_aspect = 1;
    QSize m_photoSize;
    QPointer<QUndoStack> m_undoStack;
    bool m_hasOwnUndoStack = false;

    // Pending keys
    QVariantMap m_keysCKSettings;
    QVariantMap m_keysZorvanta;

    // Fast key and display
    std::unique_ptr<CIFilter> m_filterCK;
    bool m_doBlur = false;
    bool m_fastKeyEdited = false;   // the filter changed since its values were last taken
    bool m_showMap = false;
    QImage m_previewInput;
    QImage m_displayedImage;
    QImage m_mapImage;
    QString m_notice;
    bool m_exporting = false;
    std::shared_ptr<std::atomic<quint64>> m_renderGeneration = std::make_shared<std::atomic<quint64>>(0);

    // Override areas
    CKMapObjectsModel* m_areaModel = nullptr;
    QList<CKMapObject::Ptr> m_selectedObjects;
    CKShapeLayer::Ptr m_sublayerCK = CKShapeLayer::layer();
    CKShapeLayer::Ptr m_selectedShape;
    qint64 m_ckObjectShape = 0;
    qint64 m_ckObjectType = 0;
    std::optional<int> m_currentModeOverrideArea;
    bool m_hideOverrideArea = false;
    bool m_hideOverrideAreaOutlines = false;
    bool m_canDragShape = false;
    bool m_validMouseEvent = false;
    QPointF m_pointMouseDown;
    QPointF m_pointStartPosition;
    QString m_ckMask;
    std::unique_ptr<CKBezierPath> m_pathFreeForm;
    CKShapeLayer::Ptr m_layerFreeForm;
    CKShapeLayer::Ptr m_freeFormLeader;
    bool m_settingSelection = false;

    // Multi-step keying
    bool m_inModeZorvanta = false;
    int m_viewModeZorvanta = 1;
    std::optional<int> m_currentStepZorvanta;
    QVariant m_defocusZorvanta;
    QVariant m_shrinkZorvanta;
    QVariant m_inwardZorvanta;
    QImage m_zorvantaImage;
    QImage m_zorvantaMask;
    bool m_keyerRequestInFlight = false;
    bool m_keyerRequestPending = false;
    quint64 m_keyerGeneration = 0;
    int m_keyerRequestCount = 0;
    QPointer<ZCKDefocusEditor> m_defocusEditor;
    QPointer<ZCKStep4Editor> m_step4Editor;
    QPointer<VeilView> m_blockingVeil;

    // Background removal
    QString m_bgRemovalMode;
    int m_qualityVN = 0;

    // Interface
    CKEditorView* m_viewEditor = nullptr;
    QTableView* m_tableView = nullptr;
    QPushButton* m_pullDownSettings = nullptr;
    QMenu* m_settingsMenu = nullptr;
    std::unique_ptr<Controls> m_controls;
};
