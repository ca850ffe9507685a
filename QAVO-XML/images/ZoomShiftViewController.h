#pragma once

#include "QAVO_TemplateViewController.h"
#include "ViewControllerQV.h"

#include "Error.h"

#include <QImage>
#include <QPointer>
#include <QUndoStack>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

class CIFilter;
class QAbstractButton;
class QMenu;
class QPushButton;
class QScrollArea;
class SavedSettingsMenu;
class ZoomShiftView;

// The photo adjustments of the image layer with edit focus on the workflow window's canvas: eight
// colour filters previewed live on the layer, and the crop and rotation that the canvas's zoom,
// shift and rotate gestures give the photo. Everything is written into the photo's own settings
// record under the layer's custom key, where the renderer reads it back. Shown in a panel of the
// workflow window or in its popover. Main thread only.
class ZoomShiftViewController : public QWidget
{
    Q_OBJECT
public:
    // What the controller needs of the focused image layer. The template library fills it
    // (setLayerOperations); tests give their own.
    struct FocusedLayer
    {
        QString key;
        QString keyXMPCustom;
        QVariant graphicPath;   // a path, a URL, or "ImageFile" for an empty well
        QString photoEffect;
        QString imageSettings;  // the layer's stored adjustments as text; empty when none
        // The record's value for `key` as the layer reads it (its custom key, its template key, its
        // own adjustments, then the record's top level).
        std::function<QVariant(const QVariantMap& record, const QString& key)> imageProperties;
        // The whole photo as the layer uses it; the reply runs on the main queue.
        std::function<void(std::function<void(const QImage& picture)> reply)> previewImageZoomShift;
        // The layer's stored adjustment settings record, and its template file (for messages).
        std::optional<QVariantMap> imageAdjustments;
        QUrl documentURL;
        // Stores the record (none clears it) in the same layer of a fresh instance of the template
        // file and saves that file; the template in memory is left alone. The error, if any.
        std::function<Error(const std::optional<QVariantMap>& record)> saveAdjustmentsToTemplateFile;
    };
    using LayerOperations = std::function<FocusedLayer(const QAVO_TemplatePtr& layer)>;
    static void setLayerOperations(LayerOperations operations);
    static bool hasLayerOperations();

    // The opener of the chroma-key editor: the photo, the anchor, the anchor's edge and the canvas.
    using ChromaKeyEditorOpener =
        std::function<void(const QUrl& photo, QWidget* anchor, int preferredEdge, QAVO_TemplateViewController* canvas)>;
    static void setChromaKeyEditorOpener(ChromaKeyEditorOpener opener);
    static bool hasChromaKeyEditorOpener();
    // Calls the registered opener (the thumbnail cells open the editor too); false without one.
    static bool openChromaKeyEditor(const QUrl& photo, QWidget* anchor, int preferredEdge, QAVO_TemplateViewController* canvas);

    static const QString kPrefZSRShowColorControlsKey;   // "prefZSRShowColorControls"
    static const QString kPrefZSRShowPresetsKey;         // "prefZSRShowPresets"
    static const QString kPrefZSRShowCloseButtonKey;     // "prefZSRShowCloseButton"
    static const QString kFiltersKey;                    // "filters"
    static const QString kCropKey;                       // "crop"
    static const QString kRotationKey;                   // "rotation"
    // The adjustment filters, in the order they are made.
    static const QStringList& adjustmentFilterNames();
    // Waits of the coalesced requests, in seconds.
    static constexpr double kPreviewWait = 0.05;
    static constexpr double kWriteWait = 0.1;
    // Crops and rotations closer than this to the stored ones count as unchanged.
    static constexpr double kGeometryTolerance = 1e-6;

    explicit ZoomShiftViewController(QWidget* parent = nullptr);
    ~ZoomShiftViewController() override;

    // ---- Set by the workflow window
    QAVO_TemplateViewController* vcTemplate() const { return m_vcTemplate; }
    void setVcTemplate(QAVO_TemplateViewController* canvas);
    ViewControllerQV* vcQV() const { return m_vcQV; }
    void setVcQV(ViewControllerQV* controller) { m_vcQV = controller; }
    QWidget* popover() const { return m_popover; }
    void setPopover(QWidget* popover);
    QImage thumbnail() const { return m_thumbnail; }
    void setThumbnail(const QImage& thumbnail) { m_thumbnail = thumbnail; }
    void adjustLayout();

    // ---- Layout
    // The colour controls: the height of their content (0 when hidden), never below
    // kColorControlsMinimumHeight while shown.
    static constexpr int kColorControlsMinimumHeight = 72;
    // The presets area's height while shown.
    static constexpr int kPresetsHeight = 130;
    // The rest of the popover's content (buttons, margins) beside the colour controls and presets.
    static constexpr int kPopoverChromeHeight = 139;
    // The popover never grows past this share of the visible height of its screen.
    static constexpr double kPopoverScreenShare = 0.85;
    bool showColorControls() const { return m_showColorControls; }
    void setShowColorControls(bool shown);
    bool showPresets() const { return m_showPresets; }
    void setShowPresets(bool shown);
    int colorControlsHeight() const { return m_colorControlsHeight; }
    int presetsHeight() const { return m_presetsHeight; }
    void adjustColorControlsHeight();
    // In a popover: the present width by the colour controls, presets and chrome, at most the
    // screen's share; the widget is held to that size. In the window's panel: no preferred size,
    // and the limits a popover set are lifted.
    void resizeAsAppropriate();
    QSize preferredContentSize() const { return m_preferredContentSize; }
    ZoomShiftView* rootView() const { return m_rootView; }

    // ---- Filters
    // The set's filter of that name, made at its defaults (switched off) when missing; null when no
    // filter has that name.
    CIFilter* filterNamed(const QString& name);
    // The enabled filters in case-insensitive name order.
    QList<CIFilter*> filtersEnabled() const;
    QStringList filterNames() const;
    void disableAllFilters();
    // Changes made by the controls: each counts as a filter change.
    void setFilterEnabled(const QString& name, bool enabled);
    bool setFilterValue(const QString& name, const QString& inputKey, const QVariant& value);
    // Filter name -> input key -> value of every enabled filter, vectors in their text form.
    QVariantMap filterDictionary() const;

    // ---- Geometry, pure functions of the placement
    // The part of the photo that its well shows, in the photo's unit coordinates.
    static QRectF contentsRectForSublayer(const QAVO_PhotoPlacement& placement);
    // The placement sized and anchored so that `contentsRect` fills the well.
    static QAVO_PhotoPlacement adjustSublayer(const QAVO_PhotoPlacement& placement, double imageAspectRatio,
                                              const QRectF& contentsRect);
    // The rotation of a transform in radians: atan2(b, a), so turns beyond a quarter and scales
    // keep their angle.
    static double rotationOfTransform(const QTransform& transform);

    // ---- Settings
    void loadSettings(const QVariantMap& settings, bool andUpdate = true);
    void loadImageFilters(const QVariantMap& filters);

    // The input through the chain of filters, each taking the previous one's output, rendered
    // whole; none once `isCancelled` answers true. Any thread: the filters are the caller's own.
    static QImage renderPreview(const QImage& input, const QList<std::shared_ptr<CIFilter>>& chain,
                                const std::function<bool()>& isCancelled = {});

    // ---- Preview and writes, each coalesced
    void updateImage();
    void updateImageNow();
    void updateImageSettings();
    void updateAllImageSettings();

    // ---- Resets
    void resetAllSettings();
    // Sets `currentInputKey` of the filter to its default.
    void setFilterDefaultValue(CIFilter* filter);
    QString currentInputKey() const { return m_currentInputKey; }
    void setCurrentInputKey(const QString& key) { m_currentInputKey = key; }

    void editCKSettings(QWidget* anchor);
    void closePopover();

    // ---- Saved settings (ZoomShiftViewController_presets.cpp)
    static const QString kSavedSettingsKey;       // "zsrfSavedSettings"
    static const QString kDefaultSettingName;     // "Default"
    static const QString kSettingsFileClass;      // "ZoomShiftViewController"
    static const QStringList& adjustmentKeys();   // filters, crop, rotation, CKSettings, CKZorvanta
    // The adjustment settings record of a photo's record, read as the focused layer reads it.
    QVariantMap currentSettingsFromDictionary(const QVariantMap& record) const;
    QVariantMap currentSettings() const;
    // The presets pull-down and its menu, rebuilt before it opens.
    QPushButton* pullDownSettings() const { return m_pullDownSettings; }
    QMenu* presetsMenu() const { return m_presetsMenu; }
    void menuNeedsUpdate(QMenu* menu);
    // While the Alt key is held each saved name shows its remove alternate.
    void setShowsRemoveAlternates(bool shown);
    void loadSavedSettingNamed(const QString& name);
    void saveCurrentSettingsNamed(const QString& name, bool asDefault);
    // Asks for a name (SettingsSaver) and saves under it.
    void saveCurrentSettings();
    // Asks first; the removal is undoable on the hosting window's stack.
    void deleteSavedSetting(const QString& name);
    void removeSavedSettingConfirmed(const QString& name);
    void setUndoStack(QUndoStack* stack) { m_undoStack = stack; }
    void exportCurrentSettings();
    bool exportSettingsToURL(const QUrl& url);
    void importCurrentSettings();
    bool importSettingsFromURL(const QUrl& url);
    void loadSettingsFromTemplate();
    void saveSettingsToTemplate();
    void removeSettingsFromTemplate();
    void templateSaveSettings(const std::optional<QVariantMap>& record);
    // The "Something has gone horribly wrong ..." error of code 734.
    static Error horriblyWrong(const QString& what);

    // ---- State, for the interface and the tests
    QUrl urlImage() const { return m_urlImage; }
    double imageAspectRatio() const { return m_imageAspectRatio; }
    bool viewIsAppearing() const { return m_viewIsAppearing; }
    bool needsInputImageUpdate() const { return m_needsInputImageUpdate; }
    // The focused layer has stored adjustment settings.
    bool templateHasSavedSettings() const;
    // Looks at the focused layer's photo again; loads a new one while visible, lets go of the last
    // one when no photo has the focus.
    void imageURLDidChange();
    // A photo has the focus: the controls that change a photo act on it.
    bool hasPhoto() const;

Q_SIGNALS:
    void filtersChanged();
    // A preview reached the canvas (for observers and tests).
    void previewShown();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::optional<FocusedLayer> focusedLayer() const;
    void filterChanged();
    void buildInterface();
    void applyLoadedGeometry(double rotation, const QRectF& crop);
    void writeFilters();
    void writeAll();
    void updateControlsEnabled();

    std::map<QString, std::unique_ptr<CIFilter>> m_filters;
    QPointer<QAVO_TemplateViewController> m_vcTemplate;
    QPointer<ViewControllerQV> m_vcQV;
    QPointer<QWidget> m_popover;
    QImage m_thumbnail;
    QImage m_inputImage;
    QUrl m_urlImage;
    double m_imageAspectRatio = 1.0;
    bool m_viewIsAppearing = false;
    bool m_needsInputImageUpdate = false;
    quint64 m_countFiltersChange = 0;
    QString m_currentInputKey;
    // Each preview request takes the next number; a finished render older than the newest is dropped.
    std::shared_ptr<std::atomic<quint64>> m_previewGeneration = std::make_shared<std::atomic<quint64>>(0);
    QPointer<QUndoStack> m_undoStack;
    QPushButton* m_pullDownSettings = nullptr;
    QMenu* m_presetsMenu = nullptr;
    SavedSettingsMenu* m_savedSettingsMenu = nullptr;
    QAbstractButton* m_buttonClose = nullptr;
    QScrollArea* m_scrollColorControls = nullptr;
    QWidget* m_presetsPanel = nullptr;
    // The focused layer's stored settings in its template file: load and remove need some stored.
    QPushButton* m_buttonLoadFromTemplate = nullptr;
    QPushButton* m_buttonSaveToTemplate = nullptr;
    QPushButton* m_buttonRemoveFromTemplate = nullptr;
    // What changes the focused photo: disabled while no photo has the focus.
    QList<QPointer<QWidget>> m_photoControls;
    ZoomShiftView* m_rootView = nullptr;
    bool m_showColorControls = true;
    bool m_showPresets = true;
    int m_colorControlsHeight = 0;
    int m_presetsHeight = kPresetsHeight;
    QSize m_preferredContentSize;
    QList<QMetaObject::Connection> m_canvasConnections;
};
