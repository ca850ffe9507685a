/*
 * Edits the colour filters and geometry of the photo whose layer has the edit focus in the canvas.
 * A control changes a CIFilter, filterChanged() announces it, and after a short wait
 * updateImageNow() renders copies of the filters on a worker queue, hands the bitmap to the canvas
 * on the main queue and schedules the write to the photo's record. A focus change runs the other
 * way, from the record into the filters and the placement. A shared generation counter makes older
 * renders drop out, and m_needsInputImageUpdate holds previews back while a new picture is on its
 * way.
 */
#include "ZoomShiftViewController.h"

#include "QAVO_Output.h"
#include "ViewControllerQV.h"
#include "SavedSettingsMenu.h"
#include "ZoomShiftView.h"

#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "CIVector.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "GeometryText.h"
#include "Logger.h"
#include "MRVKLN_CIFilter.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "NSURL_QAVOXMP.h"
#include "Uti.h"

#include <QCheckBox>
#include <QCollator>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

const QString ZoomShiftViewController::kPrefZSRShowColorControlsKey = QStringLiteral("prefZSRShowColorControls");
const QString ZoomShiftViewController::kPrefZSRShowPresetsKey = QStringLiteral("prefZSRShowPresets");
const QString ZoomShiftViewController::kPrefZSRShowCloseButtonKey = QStringLiteral("prefZSRShowCloseButton");
const QString ZoomShiftViewController::kFiltersKey = QStringLiteral("filters");
const QString ZoomShiftViewController::kCropKey = QStringLiteral("crop");
const QString ZoomShiftViewController::kRotationKey = QStringLiteral("rotation");

namespace {

const QString kUpdateImageKey = QStringLiteral("updateImage");
const QString kUpdateImageSettingsKey = QStringLiteral("updateImageSettings");
const QString kUpdateAllImageSettingsKey = QStringLiteral("updateAllImageSettings");
const QString kEmptyWell = QStringLiteral("ImageFile");
// Slider positions are mapped linearly onto an input's own range, so in a range from -1 to 1 one
// step is worth 0.002.
constexpr int kSliderSteps = 1000;

// Empty until setLayerOperations() fills it; until then focusedLayer() finds no layer, so no photo
// is picked up or written.
ZoomShiftViewController::LayerOperations& layerOperations()
{
    static ZoomShiftViewController::LayerOperations operations;
    return operations;
}

ZoomShiftViewController::ChromaKeyEditorOpener& chromaKeyEditorOpener()
{
    static ZoomShiftViewController::ChromaKeyEditorOpener opener;
    return opener;
}

// The inputs the controls edit, per filter (vectors have no slider).
const QHash<QString, QStringList>& watchedInputs()
{
    // buildInterface() looks the names of adjustmentFilterNames() up here; a name without an entry
    // gets a switch but no sliders.
    static const QHash<QString, QStringList> inputs{
        {QStringLiteral("CIExposureAdjust"), {QStringLiteral("inputEV")}},
        {QStringLiteral("CIGammaAdjust"), {QStringLiteral("inputPower")}},
        {QStringLiteral("CIHueAdjust"), {QStringLiteral("inputAngle")}},
        {QStringLiteral("CIColorControls"),
         {QStringLiteral("inputContrast"), QStringLiteral("inputBrightness"), QStringLiteral("inputSaturation")}},
        {QStringLiteral("CISharpenLuminance"), {QStringLiteral("inputSharpness")}},
        {QStringLiteral("CIColorMatrix"), {QStringLiteral("inputRVector"), QStringLiteral("inputGVector"), QStringLiteral("inputBVector")}},
        {QStringLiteral("CISepiaTone"), {QStringLiteral("inputIntensity")}},
        {QStringLiteral("CIHighlightShadowAdjust"), {QStringLiteral("inputShadowAmount"), QStringLiteral("inputHighlightAmount")}},
    };
    return inputs;
}

bool lessCaseInsensitive(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) < 0;
}

// A stored value as the record keeps it: vectors as their text, numbers and texts as they are.
QVariant storedValue(const QVariant& value)
{
    // Vectors are tested first, since the switch would send their custom type to default. What
    // ends there becomes an invalid variant, which filterDictionary() leaves out.
    if (value.metaType() == QMetaType::fromType<CIVector>())
        return value.value<CIVector>().stringRepresentation();
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Bool:
    case QMetaType::QString:
        return value;
    default:
        return {};
    }
}

// A missing crop, or one that is not text, gives an empty rectangle, which applyLoadedGeometry()
// reads as no crop. The text is cut at 256 characters, which bounds the parsing.
QRectF parsedCrop(const QVariant& stored)
{
    return stored.typeId() == QMetaType::QString ? GeometryText::rectFromString(stored.toString().left(256)) : QRectF();
}

// Each coordinate may differ by the tolerance, since a crop that has gone through text and through
// bounds may not match to the last digit.
bool sameRect(const QRectF& a, const QRectF& b)
{
    const double t = ZoomShiftViewController::kGeometryTolerance;
    return std::abs(a.x() - b.x()) <= t && std::abs(a.y() - b.y()) <= t && std::abs(a.width() - b.width()) <= t
           && std::abs(a.height() - b.height()) <= t;
}

// Runs `change` on a cheap read first and rewrites the photo only when it changes something; the
// rewrite decides again on a fresh read under the file's lock, so keys written meanwhile by others
// survive. True when the photo was rewritten.
bool updateRecordWhenChanged(const QUrl& photo, const std::function<void(QVariantMap&, bool*)>& change, const char* operation)
{
    // When no record comes back, an empty one stands in. `change` runs here and again inside the
    // rewrite, so it must work from the record it is given and keep no state between runs.
    QVariantMap peek = NSURL_QAVOXMP::qavoXMP(photo).value_or(QVariantMap());
    bool needed = false;
    change(peek, &needed);
    if (!needed)
        return false;
    Error error;
    const bool written = NSURL_QAVOXMP::updateQavoXMP(
        photo, [&](QVariantMap& record) { bool ignored = false; change(record, &ignored); }, true, &error);
    if (!written)
        Logger::error(QStringLiteral("-[ZoomShiftViewController %1] %2: %3")
                          .arg(QLatin1String(operation), Logger::escaped(photo.toLocalFile()), Logger::escaped(error.localizedDescription())));
    return written;
}

QUrl photoOfGraphicPath(const QVariant& path)
{
    if (path.metaType() == QMetaType::fromType<QUrl>())
        return path.toUrl();
    if (path.typeId() == QMetaType::QString && !path.toString().isEmpty() && path.toString() != kEmptyWell)
        return QUrl::fromLocalFile(path.toString());
    return {};
}

bool isImageFile(const QUrl& url)
{
    return url.isLocalFile() && MRVKLN_Extras_NSURL::conformsToUTType(url, Uti::kImage);
}

} // namespace

void ZoomShiftViewController::setLayerOperations(LayerOperations operations)
{
    layerOperations() = std::move(operations);
}

bool ZoomShiftViewController::hasLayerOperations()
{
    return static_cast<bool>(layerOperations());
}

void ZoomShiftViewController::setChromaKeyEditorOpener(ChromaKeyEditorOpener opener)
{
    chromaKeyEditorOpener() = std::move(opener);
}

bool ZoomShiftViewController::hasChromaKeyEditorOpener()
{
    return static_cast<bool>(chromaKeyEditorOpener());
}

bool ZoomShiftViewController::openChromaKeyEditor(const QUrl& photo, QWidget* anchor, int preferredEdge,
                                                  QAVO_TemplateViewController* canvas)
{
    const ChromaKeyEditorOpener& opener = chromaKeyEditorOpener();
    if (!opener)
        return false;
    opener(photo, anchor, preferredEdge, canvas);
    return true;
}

const QStringList& ZoomShiftViewController::adjustmentFilterNames()
{
    // This is the order of the rows in the form; the render order comes from filterNames()
    // instead.
    static const QStringList names{QStringLiteral("CIExposureAdjust"),  QStringLiteral("CIGammaAdjust"),
                                   QStringLiteral("CIHueAdjust"),       QStringLiteral("CIColorControls"),
                                   QStringLiteral("CISharpenLuminance"), QStringLiteral("CIColorMatrix"),
                                   QStringLiteral("CISepiaTone"),       QStringLiteral("CIHighlightShadowAdjust")};
    return names;
}

// The order matters: defaults are registered before they are read, the filters exist before
// buildInterface() makes rows for them, and the panels exist before setShowColorControls() and
// setShowPresets() touch them.
ZoomShiftViewController::ZoomShiftViewController(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ZoomShiftViewController"));
    Defaults& defaults = Defaults::standard();
    defaults.registerDefaults({{kPrefZSRShowColorControlsKey, true}, {kPrefZSRShowPresetsKey, true}, {kPrefZSRShowCloseButtonKey, true}});
    for (const QString& name : adjustmentFilterNames()) {
        if (CIFilter* filter = filterNamed(name)) {
            filter->setEnabled(false);
            Logger::verbose(MRVKLN_CIFilter::longDescription(*filter));
        }
    }
    buildInterface();
    // The three switches follow their settings while the popover is up.
    defaults.observe(kPrefZSRShowColorControlsKey, this, [this](const QVariant&) {
        setShowColorControls(Defaults::standard().boolForKey(kPrefZSRShowColorControlsKey));
    });
    defaults.observe(kPrefZSRShowPresetsKey, this, [this](const QVariant&) {
        setShowPresets(Defaults::standard().boolForKey(kPrefZSRShowPresetsKey));
    });
    defaults.observe(kPrefZSRShowCloseButtonKey, this, [this](const QVariant&) { adjustLayout(); });
    setShowColorControls(defaults.boolForKey(kPrefZSRShowColorControlsKey));
    setShowPresets(defaults.boolForKey(kPrefZSRShowPresetsKey));
    adjustLayout();
}

ZoomShiftViewController::~ZoomShiftViewController()
{
    // A render still running finds its generation passed and is dropped.
    m_previewGeneration->fetch_add(1);
}

// ---- Hosting

void ZoomShiftViewController::setVcTemplate(QAVO_TemplateViewController* canvas)
{
    for (const QMetaObject::Connection& connection : std::as_const(m_canvasConnections))
        disconnect(connection);
    m_canvasConnections.clear();
    m_vcTemplate = canvas;
    if (!canvas)
        return;
    m_inputImage = canvas->inputImage();
    // Of these signals only the change of focus goes through imageURLDidChange(), as it can bring
    // another photo; the other three just ask for a new preview. The connections are kept so that
    // the next call can cut them and the earlier canvas stops driving this pane.
    m_canvasConnections = {
        connect(canvas, &QAVO_TemplateViewController::inputImageChanged, this,
                [this] {
                    if (m_vcTemplate)
                        m_inputImage = m_vcTemplate->inputImage();
                    updateImage();
                }),
        connect(canvas, &QAVO_TemplateViewController::photoEffectChanged, this, [this] { updateImage(); }),
        connect(canvas, &QAVO_TemplateViewController::templateWithEditFocusChanged, this, [this] { imageURLDidChange(); }),
        connect(canvas, &QAVO_TemplateViewController::focussedPlacementChanged, this, [this] { updateImage(); }),
    };
    imageURLDidChange();
}

void ZoomShiftViewController::setPopover(QWidget* popover)
{
    m_popover = popover;
    adjustLayout();
    resizeAsAppropriate();
}

void ZoomShiftViewController::adjustLayout()
{
    if (m_buttonClose)
        m_buttonClose->setVisible(m_popover && Defaults::standard().boolForKey(kPrefZSRShowCloseButtonKey));
}

// m_showColorControls has to be set before adjustColorControlsHeight() reads it, and the height
// has to be known before resizeAsAppropriate() adds it up.
void ZoomShiftViewController::setShowColorControls(bool shown)
{
    m_showColorControls = shown;
    m_scrollColorControls->setVisible(shown);
    adjustColorControlsHeight();
    m_scrollColorControls->setMinimumHeight(shown ? kColorControlsMinimumHeight : 0);
    resizeAsAppropriate();
}

void ZoomShiftViewController::setShowPresets(bool shown)
{
    m_showPresets = shown;
    m_presetsHeight = shown ? kPresetsHeight : 0;
    m_presetsPanel->setVisible(shown);
    m_presetsPanel->setFixedHeight(m_presetsHeight);
    resizeAsAppropriate();
}

void ZoomShiftViewController::adjustColorControlsHeight()
{
    if (!m_showColorControls) {
        m_colorControlsHeight = 0;
    } else {
        // The content's whole height and the scroll area's margins, so that nothing scrolls
        // while there is room.
        const QWidget* content = m_scrollColorControls->widget();
        const QMargins margins = m_scrollColorControls->contentsMargins();
        // A content hint of 300 with margins of 1 above and below gives 306, the last 4 being a
        // fixed allowance.
        m_colorControlsHeight = (content ? content->sizeHint().height() + margins.top() + margins.bottom() : 0) + 4;
    }
    // The maximum is kept from falling below kColorControlsMinimumHeight, which
    // setShowColorControls() uses as the minimum height.
    m_scrollColorControls->setMaximumHeight(std::max(m_colorControlsHeight, kColorControlsMinimumHeight));
}

// Sizes the pane for its popover and must run after either panel height changes. The width is
// kept; the height is the two panels plus the fixed chrome, cut to a share of the screen, so that
// a tall list of controls scrolls instead of running off it.
void ZoomShiftViewController::resizeAsAppropriate()
{
    if (!m_popover) {
        // The panel lays the view out: no preferred size, and the limits a popover set are lifted.
        m_preferredContentSize = QSize(0, 0);
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        return;
    }
    const QWidget* shown = window();
    const QScreen* screen = shown && shown->windowHandle() ? shown->screen() : QGuiApplication::primaryScreen();
    const double visibleHeight = screen ? screen->availableGeometry().height() : 0.0;
    const double wanted = m_colorControlsHeight + m_presetsHeight + kPopoverChromeHeight;
    m_preferredContentSize = QSize(width(), int(std::min(wanted, kPopoverScreenShare * visibleHeight)));
    setFixedSize(m_preferredContentSize);
    m_popover->adjustSize();
}

void ZoomShiftViewController::closePopover()
{
    if (m_popover)
        m_popover->close();
    if (m_vcQV)
        m_vcQV->hidePopoverZSR();
}

void ZoomShiftViewController::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        closePopover();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ZoomShiftViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Logger::verbose(QStringLiteral("-[ZoomShiftViewController viewDidAppear]"));
    // Set before the calls below, since imageURLDidChange() takes up no new photo while this is
    // false. A focus change made while the pane was hidden is caught up here.
    m_viewIsAppearing = true;
    adjustColorControlsHeight();
    resizeAsAppropriate();
    imageURLDidChange();
    updateImage();
}

void ZoomShiftViewController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    Logger::verbose(QStringLiteral("-[ZoomShiftViewController viewDidDisappear]"));
    // A preview still waiting in updateImage() is dropped from now on; one already rendering
    // carries on, and so do pending writes, which do not look at this flag.
    m_viewIsAppearing = false;
}

// ---- Filters

CIFilter* ZoomShiftViewController::filterNamed(const QString& name)
{
    // Makes a filter at the first request, off and at its defaults, and keeps it in m_filters,
    // which owns it: callers must not delete the pointer. A name that gives no filter returns null
    // and is not remembered.
    const auto found = m_filters.find(name);
    if (found != m_filters.end())
        return found->second.get();
    std::unique_ptr<CIFilter> made = CIFilter::filterWithName(name);
    if (!made)
        return nullptr;
    made->setDefaults();
    made->setEnabled(false);
    CIFilter* filter = made.get();
    m_filters.emplace(name, std::move(made));
    return filter;
}

QStringList ZoomShiftViewController::filterNames() const
{
    QStringList names;
    for (const auto& [name, filter] : m_filters)
        names.append(name);
    // This order also decides how updateImageNow() applies the filters: CIColorControls runs
    // before CIExposureAdjust, whichever was switched on first.
    std::sort(names.begin(), names.end(), lessCaseInsensitive);
    return names;
}

QList<CIFilter*> ZoomShiftViewController::filtersEnabled() const
{
    QList<CIFilter*> enabled;
    for (const QString& name : filterNames()) {
        CIFilter* filter = m_filters.at(name).get();
        if (filter->isEnabled())
            enabled.append(filter);
    }
    return enabled;
}

// Only the switches go off; the input values stay, unlike in resetAllSettings().
void ZoomShiftViewController::disableAllFilters()
{
    for (auto& [name, filter] : m_filters)
        filter->setEnabled(false);
    filterChanged();
}

void ZoomShiftViewController::setFilterEnabled(const QString& name, bool enabled)
{
    CIFilter* filter = filterNamed(name);
    // Nothing is announced without a real change, so a repeated request costs no new preview.
    if (!filter || filter->isEnabled() == enabled)
        return;
    filter->setEnabled(enabled);
    filterChanged();
}

// Answers false for an unknown filter, a refused value and the input image, which renderPreview()
// supplies. A value set on a filter that is off is kept, but reaches neither the preview nor the
// stored settings until the filter is enabled.
bool ZoomShiftViewController::setFilterValue(const QString& name, const QString& inputKey, const QVariant& value)
{
    CIFilter* filter = filterNamed(name);
    if (!filter || inputKey == kCIInputImageKey || !filter->setValue(inputKey, value))
        return false;
    // Remembered for setFilterDefaultValue(), which resets the input edited last.
    m_currentInputKey = inputKey;
    filterChanged();
    return true;
}

// The controls are told first and show the new values before the delayed preview starts. Callers
// that change several filters finish all of them and then call this once.
void ZoomShiftViewController::filterChanged()
{
    ++m_countFiltersChange;
    Q_EMIT filtersChanged();
    updateImage();
}

// Lists only enabled filters, each with its inputs by key, for example CIExposureAdjust with
// inputEV 0.5. Nothing enabled gives an empty map, which lets the write methods leave an untouched
// photo alone.
QVariantMap ZoomShiftViewController::filterDictionary() const
{
    QVariantMap dictionary;
    for (CIFilter* filter : filtersEnabled()) {
        QVariantMap inputs;
        for (const QString& key : filter->inputKeys()) {
            if (key == kCIInputImageKey)
                continue;
            const QVariant value = storedValue(filter->value(key));
            if (value.isValid())
                inputs.insert(key, value);
        }
        dictionary.insert(filter->name(), inputs);
    }
    return dictionary;
}

// ---- Geometry

QRectF ZoomShiftViewController::contentsRectForSublayer(const QAVO_PhotoPlacement& placement)
{
    // Works out which part of the photo the well shows, in fractions of the photo. A well of 200
    // by 100 over bounds of 400 by 200 with the anchor at 0.5, 0.5 gives a size of 0.5 by 0.5 and
    // an origin of 0.25, 0.25.
    if (!placement.hasWell())
        return {};
    QSizeF size(0, 0);
    // Empty bounds would mean dividing by zero, so the rectangle then keeps a size of 0 by 0.
    if (placement.bounds.width() > 0 && placement.bounds.height() > 0)
        size = QSizeF(placement.wellBounds.width() / placement.bounds.width(),
                      placement.wellBounds.height() / placement.bounds.height());
    return QRectF(placement.anchorPoint.x() - size.width() / 2, placement.anchorPoint.y() - size.height() / 2,
                  size.width(), size.height());
}

// The counterpart of contentsRectForSublayer(): finds the bounds and anchor at which the well
// shows the given part. The photo's aspect ratio is kept, so when crop and well differ in shape
// only one side of the crop is matched exactly.
QAVO_PhotoPlacement ZoomShiftViewController::adjustSublayer(const QAVO_PhotoPlacement& placement, double imageAspectRatio,
                                                            const QRectF& contentsRect)
{
    Logger::verbose(QStringLiteral("%1 %2 %3")
                        .arg(QStringLiteral("-[ZoomShiftViewController adjustSublayer:forImageAspectRatio:forContentsRect:]"))
                        .arg(imageAspectRatio, 0, 'f', 2)
                        .arg(GeometryText::stringFromRect(contentsRect)));
    const double wellWidth = placement.wellBounds.width();
    const double wellHeight = placement.wellBounds.height();
    // The negated comparison turns down a NaN ratio together with zero and negative ones; the
    // placement then comes back unchanged.
    if (wellHeight <= 0 || contentsRect.width() <= 0 || contentsRect.height() <= 0 || !(imageAspectRatio > 0))
        return placement;
    double width = 0;
    double height = 0;
    // A photo wider in shape than the well is fitted by height, others by width. With a well of
    // 200 by 100 and a crop size of 0.5 by 0.5, ratio 3 gives a height of 100 / 0.5 = 200 and a
    // width of 600; ratio 1.5 gives a width of 200 / 0.5 = 400 and a height of about 267.
    if (imageAspectRatio > wellWidth / wellHeight) {
        height = wellHeight / contentsRect.height();
        width = imageAspectRatio * height;
    } else {
        width = wellWidth / contentsRect.width();
        height = width / imageAspectRatio;
    }
    QAVO_PhotoPlacement adjusted = placement;
    adjusted.bounds = QRectF(placement.bounds.topLeft(), QSizeF(width, height));
    adjusted.anchorPoint = contentsRect.center();
    Logger::verbose(QStringLiteral("adjusting sublayer (%1) bounds and position to %2,%3")
                        .arg(placement.name, GeometryText::stringFromRect(adjusted.bounds),
                             GeometryText::stringFromPoint(adjusted.anchorPoint)));
    return adjusted;
}

// Gives radians from -pi to pi and undoes rotateRadians() in applyLoadedGeometry(): an angle of
// 0.1 makes m11 about 0.995 and m12 about 0.0998, and atan2 turns these back into 0.1.
double ZoomShiftViewController::rotationOfTransform(const QTransform& transform)
{
    // m11 and m12 are a and b of the platform's transform.
    return std::atan2(transform.m12(), transform.m11());
}

// ---- Settings

std::optional<ZoomShiftViewController::FocusedLayer> ZoomShiftViewController::focusedLayer() const
{
    // Looked up anew on each call, since focus and canvas can change between the delayed steps.
    // Callers have to test the result before using it.
    if (!m_vcTemplate || !layerOperations())
        return std::nullopt;
    const QAVO_TemplatePtr layer = m_vcTemplate->templateWithEditFocus();
    if (!layer)
        return std::nullopt;
    return layerOperations()(layer);
}

bool ZoomShiftViewController::templateHasSavedSettings() const
{
    const auto layer = focusedLayer();
    return layer && !layer->imageSettings.isEmpty();
}

// Replaces the whole filter state: filters the map does not name end up off and at their defaults,
// so an empty map clears everything. A refused input is logged and skipped while the rest of its
// filter still loads.
void ZoomShiftViewController::loadImageFilters(const QVariantMap& filters)
{
    for (auto& [name, filter] : m_filters) {
        filter->setEnabled(false);
        filter->setDefaults();
    }
    // Settings come from photos, files and templates: bounded before anything is made of them.
    constexpr int kMaxFilters = 64;
    int count = 0;
    // Unknown names count too, so no more than 64 entries are looked at, however few turn into
    // filters.
    for (auto entry = filters.constBegin(); entry != filters.constEnd() && count < kMaxFilters; ++entry, ++count) {
        CIFilter* filter = filterNamed(entry.key());
        if (!filter)
            continue;   // no such filter here: skipped without a word
        filter->setEnabled(true);
        const QVariantMap inputs = entry.value().toMap();
        for (auto input = inputs.constBegin(); input != inputs.constEnd(); ++input) {
            Error error;
            if (input.key() == kCIInputImageKey || !filter->setStoredValue(input.key(), input.value(), &error))
                Logger::debug(QStringLiteral("-[ZoomShiftViewController loadImageFilters:] skipping %1.%2")
                                  .arg(Logger::escaped(entry.key()), Logger::escaped(input.key())));
        }
    }
    filterChanged();
}

// The filters are set at once, the geometry in a later turn of the main queue. The optional write
// is delayed as well: writeAll() reads crop and rotation back from the canvas, so it depends on
// the geometry having been applied by then.
void ZoomShiftViewController::loadSettings(const QVariantMap& settings, bool andUpdate)
{
    loadImageFilters(settings.value(kFiltersKey).toMap());
    const QVariant rotation = settings.value(kRotationKey);
    bool ok = false;
    double angle = rotation.toDouble(&ok);
    if (!ok || !std::isfinite(angle))
        angle = 0;
    const QRectF crop = parsedCrop(settings.value(kCropKey));
    QPointer<ZoomShiftViewController> self(this);
    DispatchQueue::main().async([self, angle, crop] {
        if (self)
            self->applyLoadedGeometry(angle, crop);
    });
    if (andUpdate)
        updateAllImageSettings();
}

void ZoomShiftViewController::applyLoadedGeometry(double rotation, const QRectF& crop)
{
    if (!m_vcTemplate)
        return;
    QAVO_PhotoPlacement placement = m_vcTemplate->focussedPlacement();
    placement.transform = rotation != 0 ? QTransform().rotateRadians(rotation) : QTransform();
    // Without a crop the photo is only centred and keeps its bounds; with one, adjustSublayer()
    // sets both bounds and anchor, using the ratio that imageURLDidChange() worked out.
    if (crop.isEmpty())
        placement.anchorPoint = QPointF(0.5, 0.5);
    else
        placement = adjustSublayer(placement, m_imageAspectRatio, crop);
    m_vcTemplate->setFocussedPlacement(placement);
}

// ---- New photo

bool ZoomShiftViewController::hasPhoto() const
{
    return isImageFile(m_urlImage);
}

// Takes up the photo of the focused layer. If there is no image file the state is cleared; the
// same photo, or a hidden pane, only refreshes the buttons; a new photo asks for its picture and
// loads the stored settings when that arrives.
void ZoomShiftViewController::imageURLDidChange()
{
    const auto layer = focusedLayer();
    const QUrl url = layer ? photoOfGraphicPath(layer->graphicPath) : QUrl();
    if (!isImageFile(url)) {
        // No photo has the focus: the controls must not act on the one that had it last.
        if (!m_urlImage.isEmpty() || m_needsInputImageUpdate) {
            m_urlImage.clear();
            m_needsInputImageUpdate = false;
            // A preview still rendering belongs to the photo that left.
            m_previewGeneration->fetch_add(1);
        }
        updateControlsEnabled();
        return;
    }
    if (!m_viewIsAppearing || url == m_urlImage) {
        // Another layer of the same photo may keep other stored settings.
        updateControlsEnabled();
        return;
    }
    // The photo's oriented size, read without making an image item: an item notes itself in the
    // photo's record, and opening a photo here must not rewrite it.
    const QSize oriented = MRVKLN_Extras_NSURL_Image::imageOrientedSize(url);
    // A photo of 3000 by 2000 gives 1.5. Without a readable size the ratio falls back to 1.0,
    // which adjustSublayer() can still work with.
    m_imageAspectRatio = oriented.width() > 0 && oriented.height() > 0 ? double(oriented.width()) / oriented.height() : 1.0;
    // Until the new picture arrives m_inputImage still holds the earlier one, and this flag stops
    // updateImageNow() from showing it in the new layer.
    m_needsInputImageUpdate = true;
    m_urlImage = url;
    updateControlsEnabled();
    if (!layer->previewImageZoomShift) {
        m_needsInputImageUpdate = false;
        return;
    }
    QPointer<ZoomShiftViewController> self(this);
    const auto imageProperties = layer->imageProperties;
    layer->previewImageZoomShift([self, url, imageProperties](const QImage& picture) {
        // The picture may come late: an answer for a photo that has since lost the focus, or for a
        // pane that is gone, is dropped.
        if (!self || self->m_urlImage != url)
            return;
        Logger::verbose(QStringLiteral("setting input image:%1x%2").arg(picture.width()).arg(picture.height()));
        if (self->m_vcTemplate)
            self->m_vcTemplate->setFocussedHidden(true);
        const QVariantMap record = NSURL_QAVOXMP::qavoXMP(url).value_or(QVariantMap());
        QVariantMap settings;
        for (const QString& key : {kFiltersKey, kCropKey, kRotationKey}) {
            // The layer's lookup decides where a setting comes from; without one the top level of
            // the record is read. Invalid values are left out, and loadSettings() then falls back
            // to no filters, no crop or no rotation.
            const QVariant value = imageProperties ? imageProperties(record, key) : record.value(key);
            if (value.isValid())
                settings.insert(key, value);
        }
        Logger::verbose(QStringLiteral("-[ZoomShiftViewController imageURLDidChange] setting new image %1 with settings:%2")
                            .arg(Logger::escaped(url.toLocalFile()))
                            .arg(Logger::escaped(settings.keys().join(QLatin1Char(',')))));
        // False because these values have just been read and need no writing back. The preview
        // this asks for runs later, when the picture set below is in place.
        self->loadSettings(settings, false);
        self->m_inputImage = picture;
        self->m_needsInputImageUpdate = false;
        self->updateImage();
    });
}

// ---- Preview

void ZoomShiftViewController::updateImage()
{
    // Gathers bursts such as a slider drag into one run after kPreviewWait. Whether the pane is
    // showing is tested when the wait ends, not when the request is made.
    QPointer<ZoomShiftViewController> self(this);
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kUpdateImageKey, DispatchQueue::main(), kPreviewWait, [self] {
        if (self && self->m_viewIsAppearing)
            self->updateImageNow();
    });
}

void ZoomShiftViewController::updateImageNow()
{
    const auto layer = focusedLayer();
    const QAVO_PhotoPlacement placement = m_vcTemplate ? m_vcTemplate->focussedPlacement() : QAVO_PhotoPlacement();
    Logger::verbose(QStringLiteral("-[ZoomShiftViewController updateImageNow] updating layer %1 with image %2")
                        .arg(placement.name, layer ? layer->key : QString()));
    // Placement and focused layer are asked for separately, so their names are compared: while
    // they disagree, a bitmap could go to the wrong layer.
    if (m_needsInputImageUpdate || m_inputImage.isNull() || !layer || placement.name != layer->key || m_filters.empty())
        return;

    // The chain is frozen here; the worker sees copies only.
    QList<std::shared_ptr<CIFilter>> chain;
    for (CIFilter* filter : filtersEnabled()) {
        if (auto copy = MRVKLN_CIFilter::copyFilter(*filter))
            chain.append(copy);
    }
    // The layer's effect comes first and the canvas's after it, both behind the user's own
    // filters. A layer was found above, so m_vcTemplate is set here.
    for (const QString& effect : {layer->photoEffect, m_vcTemplate->photoEffect()}) {
        if (effect.isEmpty())
            continue;
        for (const std::shared_ptr<CIFilter>& filter : QAVO_Output::filtersForPhotoEffect(effect)) {
            if (filter)
                chain.append(MRVKLN_CIFilter::copyFilter(*filter));
        }
    }
    // The preview need not be finer than the photo is shown.
    QImage input = m_inputImage;
    // Bounds of 400 by 300 at a pixel ratio of 2 make 800 by 600 device pixels, so a picture of
    // 3000 by 2000 is scaled to about 800 by 533. Pictures that already fit are not enlarged, and
    // bounds under one pixel skip the step.
    const QSizeF shown = placement.bounds.size() * devicePixelRatioF();
    if (shown.width() >= 1 && shown.height() >= 1 && (input.width() > shown.width() || input.height() > shown.height()))
        input = input.scaled(shown.toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);

    // fetch_add() returns the number before the increase, so adding 1 gives this request its own:
    // with the counter at 4 it becomes 5, and a render numbered 4 stops at its next check.
    const quint64 generation = m_previewGeneration->fetch_add(1) + 1;
    auto current = m_previewGeneration;
    QPointer<ZoomShiftViewController> self(this);
    const QString name = placement.name;
    DispatchQueue::global(DispatchQueue::kQOSUserInitiated).async([self, current, generation, chain, input, name] {
        if (current->load() != generation)
            return;   // a newer request supersedes this one
        // The check captures by reference, which holds because renderPreview() calls it only
        // before returning and does not keep it.
        const QImage bitmap = renderPreview(input, chain, [&] { return current->load() != generation; });
        DispatchQueue::main().async([self, current, generation, bitmap, name] {
            if (!self || current->load() != generation)
                return;
            // The focus may have moved during the render, so the bitmap is shown only while the
            // same layer still has the placement.
            if (!bitmap.isNull() && self->m_vcTemplate && self->m_vcTemplate->focussedPlacement().name == name) {
                self->m_vcTemplate->setFocussedContents(bitmap);
                Q_EMIT self->previewShown();
            }
            // Reached after a render that was not overtaken, with or without a bitmap to show.
            // writeFilters() compares with the stored filters, so a preview that changed nothing
            // does not rewrite the photo.
            self->updateImageSettings();
        });
    });
}

// Feeds each filter's output into the next and renders once at the end, over the extent of the
// final image. It sets the input image on the filters it is given, so it must get copies and not
// the pane's own filters, which the main queue goes on using.
QImage ZoomShiftViewController::renderPreview(const QImage& input, const QList<std::shared_ptr<CIFilter>>& chain,
                                              const std::function<bool()>& isCancelled)
{
    CIImage image = CIImage::imageWithQImage(input);
    for (const std::shared_ptr<CIFilter>& filter : chain) {
        // Asked before each filter and once more before the render, so an overtaken preview ends
        // early. An empty function means the render cannot be cancelled.
        if (isCancelled && isCancelled())
            return {};
        if (!filter)
            continue;
        filter->setValue(kCIInputImageKey, QVariant::fromValue(image));
        const CIImage output = filter->outputImage();
        // A filter without output is passed over, and the chain goes on with the picture it had.
        if (!output.isNull())
            image = output;
    }
    if (isCancelled && isCancelled())
        return {};
    return CIContext::render(image, image.extent());
}

// ---- Writes

void ZoomShiftViewController::updateImageSettings()
{
    // The filters are read when the wait is over, so a run of edits ends in a write of the latest
    // values.
    QPointer<ZoomShiftViewController> self(this);
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kUpdateImageSettingsKey, DispatchQueue::main(), kWriteWait, [self] {
        if (self)
            self->writeFilters();
    });
}

void ZoomShiftViewController::updateAllImageSettings()
{
    QPointer<ZoomShiftViewController> self(this);
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kUpdateAllImageSettingsKey, DispatchQueue::main(), kWriteWait, [self] {
        if (self)
            self->writeAll();
    });
}

void ZoomShiftViewController::writeFilters()
{
    // The URL may have been cleared during the wait, when the focus left the photo.
    if (!isImageFile(m_urlImage))
        return;
    const QVariantMap filters = filterDictionary();
    const auto layer = focusedLayer();
    // Decided on a fresh read under the file's lock, so keys written meanwhile by others survive.
    auto change = [&](QVariantMap& record, bool* changed) {
        const QVariant stored = layer->imageProperties ? layer->imageProperties(record, kFiltersKey) : QVariant();
        // Nothing stored and nothing enabled is no change: opening a photo never rewrites it.
        const bool same = stored.isValid() ? stored.toMap() == filters : filters.isEmpty();
        if (same)
            return;
        // The layer's entry is read, changed and put back whole, so a crop or rotation already in
        // it survives.
        QVariantMap entry = record.value(layer->keyXMPCustom).toMap();
        entry.insert(kFiltersKey, filters);
        record.insert(layer->keyXMPCustom, entry);
        // The top level is filled only when it has no filters yet, so an existing copy is not
        // replaced by this layer's.
        if (!record.contains(kFiltersKey))
            record.insert(kFiltersKey, filters);
        *changed = true;
    };
    if (layer && !layer->keyXMPCustom.isEmpty())
        updateRecordWhenChanged(m_urlImage, change, "updateImageSettings");
    // Done even when nothing was written, unlike in writeAll().
    if (m_vcTemplate)
        m_vcTemplate->updatePreview();
}

// Writes filters, rotation and crop together, each only when it differs from what the layer's
// lookup finds. The values are collected before the record is read, so both runs of `change`
// compare with the same ones.
void ZoomShiftViewController::writeAll()
{
    if (!isImageFile(m_urlImage))
        return;
    const auto layer = focusedLayer();
    if (!layer || layer->keyXMPCustom.isEmpty())
        return;
    const QVariantMap filters = filterDictionary();
    const QAVO_PhotoPlacement placement = m_vcTemplate ? m_vcTemplate->focussedPlacement() : QAVO_PhotoPlacement();
    const QRectF crop = contentsRectForSublayer(placement);
    const double angle = m_vcTemplate ? rotationOfTransform(placement.transform) : 0.0;

    auto change = [&](QVariantMap& record, bool* changed) {
        // Compared with the record as read: the top-level copy made just below would otherwise
        // answer for the layer, and the layer's entry would never get its filters.
        const QVariant stored = layer->imageProperties ? layer->imageProperties(record, kFiltersKey) : QVariant();
        if (!filters.isEmpty() && !record.contains(kFiltersKey)) {
            record.insert(kFiltersKey, filters);
            *changed = true;
        }
        QVariantMap entry = record.value(layer->keyXMPCustom).toMap();
        const bool sameFilters = stored.isValid() ? stored.toMap() == filters : filters.isEmpty();
        if (!sameFilters) {
            entry.insert(kFiltersKey, filters);
            *changed = true;
        }
        const QVariant storedRotation = layer->imageProperties ? layer->imageProperties(record, kRotationKey) : QVariant();
        // A missing rotation converts to 0, so an unrotated photo without a stored angle needs no
        // write.
        if (std::abs(angle - storedRotation.toDouble()) > kGeometryTolerance) {
            entry.insert(kRotationKey, angle);
            *changed = true;
        }
        const QVariant storedCrop = layer->imageProperties ? layer->imageProperties(record, kCropKey) : QVariant();
        // A missing crop parses as an empty rectangle, so a visible part larger than the tolerance
        // differs from it and is stored.
        if (!sameRect(crop, parsedCrop(storedCrop))) {
            entry.insert(kCropKey, GeometryText::stringFromRect(crop));
            *changed = true;
        }
        if (*changed)
            record.insert(layer->keyXMPCustom, entry);
    };
    if (updateRecordWhenChanged(m_urlImage, change, "updateAllImageSettings") && m_vcTemplate)
        m_vcTemplate->updatePreview();
}

// ---- Resets

void ZoomShiftViewController::resetAllSettings()
{
    // The canvas puts back shift, zoom and rotation, which live in its placement; the filters are
    // reset here in one go and announced once.
    if (m_vcTemplate) {
        m_vcTemplate->shiftReset(this);
        m_vcTemplate->zoomReset(this);
        m_vcTemplate->rotationReset(this);
    }
    for (auto& [name, filter] : m_filters) {
        filter->setEnabled(false);
        filter->setDefaults();
    }
    filterChanged();
}

// Puts back the input that setFilterValue() changed last. The key is remembered without its
// filter, so if the filter given has no default under that key, nothing happens.
void ZoomShiftViewController::setFilterDefaultValue(CIFilter* filter)
{
    Logger::verbose(QStringLiteral("-[ZoomShiftViewController setFilterDefaultValue:input:]:%1,%2")
                        .arg(filter ? filter->name() : QString(), Logger::escaped(m_currentInputKey)));
    if (!filter || m_currentInputKey.isEmpty())
        return;
    const QVariant value = filter->attributesForKey(m_currentInputKey).value(kCIAttributeDefault);
    if (value.isValid() && filter->setValue(m_currentInputKey, value))
        filterChanged();
}

void ZoomShiftViewController::editCKSettings(QWidget* anchor)
{
    const ChromaKeyEditorOpener& opener = chromaKeyEditorOpener();
    if (!opener) {
        Logger::debug(QStringLiteral("-[ZoomShiftViewController editCKSettings:] no chroma-key editor here"));
        return;
    }
    if (!hasPhoto()) {
        Logger::debug(QStringLiteral("-[ZoomShiftViewController editCKSettings:] no photo has the focus"));
        return;
    }
    // Edge 1: below the anchor.
    opener(m_urlImage, anchor, 1, m_vcTemplate);
}

// ---- Interface

void ZoomShiftViewController::buildInterface()
{
    // The controls refresh themselves through filtersChanged, and their own signals lead back to
    // setFilterEnabled() and setFilterValue(); blocked signals keep the two directions from
    // chasing each other.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_rootView = new ZoomShiftView(this);
    m_rootView->setLayerVC(this);
    outer->addWidget(m_rootView);
    auto* layout = new QVBoxLayout(m_rootView);
    auto* row = new QHBoxLayout;
    auto* reset = new QPushButton(tr("Reset"), this);
    connect(reset, &QPushButton::clicked, this, [this] { resetAllSettings(); });
    auto* chromaKey = new QPushButton(tr("Chroma Key…"), this);
    connect(chromaKey, &QPushButton::clicked, this, [this, chromaKey] { editCKSettings(chromaKey); });
    m_buttonClose = new QPushButton(tr("Close"), this);
    connect(m_buttonClose, &QPushButton::clicked, this, [this] { closePopover(); });
    // The presets pull-down: its menu is built afresh each time it opens.
    m_pullDownSettings = new QPushButton(tr("Presets"), this);
    m_presetsMenu = new QMenu(m_pullDownSettings);
    SavedSettingsMenu::Entries entries;
    entries.saveTitle = tr("Save as…");
    entries.exportTitle = tr("Save to File…");
    entries.importTitle = tr("Load from File…");
    entries.load = [this](const QString& name) { loadSavedSettingNamed(name); };
    entries.remove = [this](const QString& name) { deleteSavedSetting(name); };
    entries.save = [this] { saveCurrentSettings(); };
    entries.exportSettings = [this] { exportCurrentSettings(); };
    entries.importSettings = [this] { importCurrentSettings(); };
    m_savedSettingsMenu = new SavedSettingsMenu(kSavedSettingsKey, m_presetsMenu, std::move(entries), this);
    m_pullDownSettings->setMenu(m_presetsMenu);
    row->addWidget(reset);
    row->addWidget(chromaKey);
    row->addStretch();
    row->addWidget(m_buttonClose);
    layout->addLayout(row);

    // One switch per filter and one slider per numeric input, over the input's slider range.
    auto* controls = new QWidget;
    auto* form = new QFormLayout(controls);
    for (const QString& name : adjustmentFilterNames()) {
        CIFilter* filter = filterNamed(name);
        // A filter that could not be made gets no row, which is why the lambdas below use
        // filterNamed(name) without a null check.
        if (!filter)
            continue;
        auto* enabled = new QCheckBox(filter->attributes().value(kCIAttributeFilterDisplayName, name).toString(), controls);
        enabled->setObjectName(name);
        connect(this, &ZoomShiftViewController::filtersChanged, enabled, [this, enabled, name] {
            // Without the blocker setChecked() would emit toggled and call setFilterEnabled(),
            // though it is only showing the state.
            const QSignalBlocker block(enabled);
            enabled->setChecked(filterNamed(name)->isEnabled());
        });
        connect(enabled, &QCheckBox::toggled, this, [this, name](bool on) { setFilterEnabled(name, on); });
        form->addRow(enabled);
        for (const QString& key : watchedInputs().value(name)) {
            const QVariantMap attributes = filter->attributesForKey(key);
            const QVariant low = attributes.value(kCIAttributeSliderMin, attributes.value(kCIAttributeMin));
            const QVariant high = attributes.value(kCIAttributeSliderMax, attributes.value(kCIAttributeMax));
            // Inputs without a usable range get no slider; equal limits would also make the
            // mapping below divide by zero.
            if (key == kCIInputImageKey || !low.isValid() || !high.isValid() || high.toDouble() <= low.toDouble())
                continue;
            const double min = low.toDouble();
            const double max = high.toDouble();
            auto* slider = new QSlider(Qt::Horizontal, controls);
            slider->setObjectName(name + QLatin1Char('.') + key);
            slider->setRange(0, kSliderSteps);
            auto show = [this, slider, name, key, min, max] {
                // Blocked because a slider knows only whole steps: in a range from 0 to 1 the
                // value 0.3333 shows as step 333, and letting the signal through would write 0.333
                // back into the filter.
                const QSignalBlocker block(slider);
                const double value = filterNamed(name)->value(key).toDouble();
                // In a range from -1 to 1 the value 0.5 gives 1.5 / 2 * 1000 = 750. A value beyond
                // the range shows at the nearer end, while the filter keeps it.
                slider->setValue(int(std::lround((value - min) / (max - min) * kSliderSteps)));
            };
            show();
            connect(this, &ZoomShiftViewController::filtersChanged, slider, show);
            connect(slider, &QSlider::valueChanged, this, [this, name, key, min, max](int step) {
                // The reverse mapping: step 750 in a range from -1 to 1 gives -1 + 2 * 750 / 1000
                // = 0.5. The product is already a double, so the division keeps its fraction.
                setFilterValue(name, key, min + (max - min) * step / kSliderSteps);
            });
            // Without a display name the key serves, less its first five letters: inputEV becomes
            // EV.
            form->addRow(QStringLiteral("  ") + attributes.value(kCIAttributeDisplayName, key.mid(5)).toString(), slider);
        }
    }
    m_scrollColorControls = new QScrollArea(this);
    m_scrollColorControls->setWidget(controls);
    m_scrollColorControls->setWidgetResizable(true);
    layout->addWidget(m_scrollColorControls, 1);

    // The presets area below the controls.
    m_presetsPanel = new QWidget(this);
    m_presetsPanel->setObjectName(QStringLiteral("presets"));
    auto* presets = new QVBoxLayout(m_presetsPanel);
    presets->setContentsMargins(0, 0, 0, 0);
    presets->addWidget(m_pullDownSettings);
    // The settings the focused layer keeps in its template file, for photos without their own: short
    // titles under a caption, for the pane is narrow.
    auto* templateCaption = new QLabel(tr("Settings kept in the template:"), m_presetsPanel);
    presets->addWidget(templateCaption);
    auto* templateRow = new QHBoxLayout;
    auto addTemplateButton = [this, templateRow](const QString& title, const QString& action, const QString& toolTip) {
        auto* button = new QPushButton(title, m_presetsPanel);
        button->setObjectName(action);
        button->setProperty("action", action);
        button->setToolTip(toolTip);
        templateRow->addWidget(button);
        return button;
    };
    m_buttonLoadFromTemplate = addTemplateButton(tr("Load"), QStringLiteral("loadSettingsFromTemplate:"),
                                                 tr("Apply the settings stored with this photo's layer in the template"));
    m_buttonSaveToTemplate = addTemplateButton(tr("Save"), QStringLiteral("saveSettingsToTemplate:"),
                                               tr("Store these settings with this photo's layer in the template file"));
    m_buttonRemoveFromTemplate = addTemplateButton(tr("Remove"), QStringLiteral("removeSettingsFromTemplate:"),
                                                   tr("Clear the settings stored with this photo's layer in the template file"));
    connect(m_buttonLoadFromTemplate, &QPushButton::clicked, this, [this] { loadSettingsFromTemplate(); });
    connect(m_buttonSaveToTemplate, &QPushButton::clicked, this, [this] { saveSettingsToTemplate(); });
    connect(m_buttonRemoveFromTemplate, &QPushButton::clicked, this, [this] { removeSettingsFromTemplate(); });
    presets->addLayout(templateRow);
    presets->addStretch();
    layout->addWidget(m_presetsPanel);
    // These need a photo and nothing more. Load and Remove are left out because they also need
    // settings stored in the template, and Close because it has to work without a photo. Disabling
    // the controls widget disables its rows with it.
    m_photoControls = {reset, chromaKey, controls, m_pullDownSettings, m_buttonSaveToTemplate};
    updateControlsEnabled();
}

// Has to run when the photo, the focused layer or the layer's stored settings change. With a photo
// but no settings in the template, Save is on while Load and Remove are off.
void ZoomShiftViewController::updateControlsEnabled()
{
    const bool enabled = hasPhoto();
    for (const QPointer<QWidget>& control : std::as_const(m_photoControls))
        if (control)
            control->setEnabled(enabled);
    const bool stored = enabled && templateHasSavedSettings();
    for (QPushButton* button : {m_buttonLoadFromTemplate, m_buttonRemoveFromTemplate})
        if (button)
            button->setEnabled(stored);
}
