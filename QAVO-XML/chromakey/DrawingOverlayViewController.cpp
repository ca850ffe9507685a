/*
 * Keys the photo of the focused template layer, shows the result in the template area and offers a
 * small panel for limits, painted areas and the soft edge. The filter holds the values that the
 * panel shows, the rendering uses and the record receives, and m_urlImage names the photo they
 * belong to. A change by the operator passes through filterChanged, which refreshes the panel,
 * keys the photo and schedules a delayed write. Loading a photo sets the filter directly and so
 * writes nothing. Before another photo is taken up, the pending write is handed to a serial queue
 * off the main thread.
 */
#include "DrawingOverlayViewController.h"

#include "CKSettingsRecord.h"
#include "CKWellTurn.h"
#include "QAVO_Template.h"
#include "ZoomShiftViewController.h"

#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "DispatchQueue.h"
#include "ImageSource.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "NSURL_QAVOXMP.h"
#include "Uti.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

const QString DrawingOverlayViewController::kFilterName = QStringLiteral("Verdalume");
const QString DrawingOverlayViewController::kCKSettingsKey = QStringLiteral("CKSettings");
const QString DrawingOverlayViewController::kCKZorvantaKey = QStringLiteral("CKZorvanta");
// Serves twice: as a filter input that renderOutput switches on for a soft rendering, and as the
// key in the photo's record under which m_doBlur is kept.
const QString DrawingOverlayViewController::kApplyBlurKey = QStringLiteral("inputApplyBlur");

namespace {

const QString kColorAMin = QStringLiteral("inputColorAMin");
const QString kColorAMax = QStringLiteral("inputColorAMax");
const QString kColorBMin = QStringLiteral("inputColorBMin");
const QString kColorBMax = QStringLiteral("inputColorBMax");
const QString kMaskingMap = QStringLiteral("inputMaskingMap");
const QString kInputImage = QStringLiteral("inputImage");
const QString kImageMap = QStringLiteral("inputImageMap");
// Posted by the chroma-key editor after it changed a photo's settings (object: the photo's URL).
const QString kOverlayDidUpdateImageNotification = QStringLiteral("com.vantorel.qavo.didUpdateImage");

// A layer's path may be a URL, taken as it is, or a string, taken as a local path. An empty
// string, the template's placeholder or another type gives an empty URL, which the callers treat
// as no photo.
QUrl photoURL(const QVariant& path)
{
    if (path.typeId() == QMetaType::QUrl)
        return path.toUrl();
    if (path.typeId() == QMetaType::QString && !path.toString().isEmpty() && path.toString() != QAVO_Template::kImageFilePlaceholder)
        return QUrl::fromLocalFile(path.toString());
    return {};
}

bool isImageFile(const QUrl& url)
{
    return url.isLocalFile() && MRVKLN_Extras_NSURL::conformsToUTType(url, Uti::kImage);
}

// The photo upright, decoded no larger than the canvas needs.
QImage uprightPhoto(const QUrl& url)
{
    Error error;
    const ImageSource source = ImageSource::openFile(url.toLocalFile(), &error);
    if (!source.isValid())
        return {};
    // The reduction is worked out from the pixel size the opened source reports, so a large photo
    // is not first decoded in full.
    const int reduction = ImageSource::reductionFor(source.pixelSize(), QSizeF(DrawingOverlayViewController::kKeyedEdge,
                                                                             DrawingOverlayViewController::kKeyedEdge));
    return source.decode({0, true, reduction}, &error);
}

// Record writes of the overlay, one after the other, off the main thread.
DispatchQueue settingsWriteQueue()
{
    // One queue serves the overlays together, so two of them cannot write at the same time.
    // editCKSettings also counts on the serial order.
    static const DispatchQueue queue = DispatchQueue::serial(QByteArrayLiteral("com.vantorel.qavo.queue.drawingOverlay"));
    return queue;
}

} // namespace

// The blur key is missing here on purpose: the filter's own blur input is switched just for a
// rendering, so updateImageCKSettings adds the operator's choice from m_doBlur.
const QStringList& DrawingOverlayViewController::storedKeys()
{
    static const QStringList keys{kColorAMax, kColorAMin, kColorBMax, kColorBMin, kMaskingMap};
    return keys;
}

DrawingOverlayViewController::DrawingOverlayViewController(QWidget* parent)
    : QWidget(parent)
{
    // The filter comes first, because refreshControls reads its values, and the widgets must exist
    // before they are refreshed. Without a filter the panel still opens, but shows its message in
    // place of the controls.
    Error error;
    m_filter = CIFilter::filterWithName(kFilterName, &error);
    if (m_filter)
        m_filter->setDefaults();
    else
        Logger::error(QStringLiteral("-[DrawingOverlayViewController viewDidLoad] no %1 filter: %2").arg(kFilterName, Logger::escaped(error.localizedDescription())));
    buildInterface();
    refreshControls();
    QPointer<DrawingOverlayViewController> self(this);
    // Delivery on the main queue lets recordChanged touch widgets and filter directly. A
    // notification whose object is no URL is passed over.
    m_observerDidUpdateImage = NotificationCenter::defaultCenter().addObserver(
        kOverlayDidUpdateImageNotification, QVariant(), DispatchQueue::main(),
        [self](const Notification& notification) {
            if (self && notification.object.typeId() == QMetaType::QUrl)
                self->recordChanged(notification.object.toUrl());
        },
        this);
}

// The write queued here carries its own copies of the photo's URL and the values, so it no longer
// needs the overlay when it runs.
DrawingOverlayViewController::~DrawingOverlayViewController()
{
    // What the operator did last is not lost with the panel.
    flushPendingWrite();
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    disconnect(m_focusConnection);
}

// Moves the overlay to another template area, or to none with null. The old connections go first,
// or the former area would go on changing this overlay.
void DrawingOverlayViewController::setVcTemplate(QAVO_TemplateViewController* area)
{
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_vcTemplate = area;
    if (area) {
        m_connections.append(connect(area, &QAVO_TemplateViewController::templateWithEditFocusChanged, this, [this] {
            followFocusedLayer();
            imageURLDidChange();
            refreshControls();
        }));
        // A new photo layer shows the photo unkeyed: it is keyed again.
        m_connections.append(connect(area, &QAVO_TemplateViewController::focussedSublayerChanged, this, &DrawingOverlayViewController::updateImage));
        // Each finished area arrives once.
        m_connections.append(connect(area, &QAVO_TemplateViewController::ckAreaFinished, this, &DrawingOverlayViewController::setMaskingMap));
        // The new area has not heard of the tool chosen earlier, so it gets type and shape now;
        // later changes reach it through setType and setShape.
        area->setCkObjectType(m_type);
        area->setCkObjectShape(m_shape);
    }
    followFocusedLayer();
    imageURLDidChange();
    refreshControls();
}

QAVO_TemplatePtr DrawingOverlayViewController::templateImage() const
{
    return m_vcTemplate ? m_vcTemplate->templateWithEditFocus() : nullptr;
}

// Drops the former layer before watching the new one, so at most one layer is followed. Every
// change of a value in that layer leads to imageURLDidChange, whatever its key; that method
// returns early when neither the photo nor its turn differs.
void DrawingOverlayViewController::followFocusedLayer()
{
    disconnect(m_focusConnection);
    const QAVO_TemplatePtr layer = templateImage();
    if (!layer)
        return;
    // Its photo may be replaced while it keeps the focus.
    m_focusConnection = connect(layer.get(), &QAVO_XML_object::didChangeValueForKey, this, [this](const QString&) { imageURLDidChange(); });
}

// ---- Values shown

int DrawingOverlayViewController::sliderDisplayValue() const
{
    // Limits from 0 to 1 are shown in thousandths, and what lies below a thousandth is cut off:
    // 0.2567 gives 256.
    return m_filter ? int(m_filter->value(kColorAMax).toDouble() * 1000) : 0;
}

int DrawingOverlayViewController::sliderDisplayValueB() const
{
    return m_filter ? int(m_filter->value(kColorBMin).toDouble() * 1000) : 0;
}

std::vector<ckfilter::CKMapToken> DrawingOverlayViewController::mapObjects() const
{
    if (!m_filter)
        return {};
    return ckfilter::CKMapToken::tokensFromMap(m_filter->value(kMaskingMap).toString().toStdString());
}

QString DrawingOverlayViewController::messageControlsHidden() const
{
    if (templateImage())
        return QStringLiteral("CK is not available because this Template image is NOT set for CK.\n\nTo change this setting open "
                              "this template in the tempate editor and select this image layer.");
    return QStringLiteral("Click on the image layer that you want to CK");
}

// The buttons are refreshed here too, because a type set from code must show in the panel just
// like a click.
void DrawingOverlayViewController::setType(int type)
{
    m_type = type;
    if (m_vcTemplate)
        m_vcTemplate->setCkObjectType(type);
    refreshControls();
    Q_EMIT typeChanged(type);
}

void DrawingOverlayViewController::setShape(int shape)
{
    m_shape = shape;
    if (m_vcTemplate)
        m_vcTemplate->setCkObjectShape(shape);
    refreshControls();
    Q_EMIT shapeChanged(shape);
}

void DrawingOverlayViewController::setDoBlur(bool blur)
{
    // An unchanged choice stops here, which saves a rendering and a write.
    if (m_doBlur == blur)
        return;
    m_doBlur = blur;
    filterChanged();
}

// The map is a matter of display, so nothing is written. The photo is keyed again because
// updateImage fetches the map just while it is shown.
void DrawingOverlayViewController::setShowMap(bool show)
{
    m_showMap = show;
    if (m_vcTemplate)
        m_vcTemplate->setFocussedMapHidden(!show);
    refreshControls();
    updateImage();
}

bool DrawingOverlayViewController::setFilterValue(const QString& key, const QVariant& value)
{
    // False means there is no filter or it refused the value. Nothing is refreshed, keyed or
    // written then.
    if (!m_filter || !m_filter->setValue(key, value))
        return false;
    filterChanged();
    return true;
}

// The common end of a change made by the operator. loadSettings goes round it by setting the
// filter directly; otherwise opening a photo would schedule a write to it.
void DrawingOverlayViewController::filterChanged()
{
    refreshControls();
    Q_EMIT filterValuesChanged();
    updateImage();
    updateImageCKSettings();
}

// ---- Lifecycle

void DrawingOverlayViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Logger::verbose(QStringLiteral("-[DrawingOverlayViewController viewDidAppear]"));
    // The flag must be set before the calls below, since imageURLDidChange and updateImage return
    // at once without it.
    m_viewIsAppearing = true;
    followFocusedLayer();
    imageURLDidChange();
    // Needed when the same photo comes back: imageURLDidChange finds nothing new then and renders
    // nothing.
    updateImage();
}

void DrawingOverlayViewController::hideEvent(QHideEvent* event)
{
    Logger::verbose(QStringLiteral("-[DrawingOverlayViewController viewDidDisappear]"));
    // From here on loading and rendering stop. A write already scheduled still goes out, as
    // flushPendingWrite does not look at this flag.
    m_viewIsAppearing = false;
    QWidget::hideEvent(event);
}

// ---- Loading the focused photo

void DrawingOverlayViewController::imageURLDidChange()
{
    // Changes that arrive while the overlay is hidden are dropped; showEvent calls this method
    // again and catches up.
    if (!m_viewIsAppearing || !m_filter)
        return;
    const QAVO_TemplatePtr layer = templateImage();
    const QUrl url = layer ? photoURL(layer->graphicPath()) : QUrl();
    const int turns = layer && isImageFile(url) ? CKWellTurn::quarterTurns(*layer, url) : 0;
    // For the same photo the settings are not read again, so changes still waiting to be written
    // stay in the filter. If just the turn of the well differs, the picture is shown anew with it.
    if (url == m_urlImage) {
        if (turns != m_wellTurns) {
            m_wellTurns = turns;
            updateImage();
        }
        return;
    }
    m_wellTurns = turns;
    Logger::verbose(QStringLiteral("-[DrawingOverlayViewController imageURLDidChange] setting new image %1").arg(Logger::escaped(url.toString())));
    // The photo left keeps what was done to it.
    flushPendingWrite();
    m_urlImage = url;
    if (isImageFile(url)) {
        loadSettings(NSURL_QAVOXMP::qavoXMP(url).value_or(QVariantMap()));
        const QImage photo = uprightPhoto(url);
        // A photo that cannot be decoded leaves an invalid input, as a path without a photo does,
        // and updateImage takes that as nothing to key.
        m_filter->setValue(kInputImage, photo.isNull() ? QVariant() : QVariant::fromValue(CIImage::imageWithQImage(photo)));
    } else {
        m_filter->setValue(kInputImage, QVariant());
    }
    refreshControls();
    // Shown keyed at once; nothing is written until something changes.
    updateImage();
}

// Replaces the filter's values by those of a photo's record. An empty record is fine: it leaves
// the filter's defaults, no areas and no soft edge.
void DrawingOverlayViewController::loadSettings(const QVariantMap& record)
{
    const QVariantMap settings = record.value(kCKSettingsKey).toMap();
    // Each photo starts from the filter's defaults: nothing of the photo before carries over.
    m_filter->setDefaults();
    m_filter->setValue(kMaskingMap, QString());
    // The limits are fractions 0...1; anything else in a photo's record is no limit.
    for (const QString& key : {kColorAMax, kColorBMin, kColorBMax, kColorAMin}) {
        const QVariant value = settings.value(key);
        bool isNumber = false;
        // A list or map leaves isNumber false, as does text that is no number, and the default
        // stays in force. A finite number outside the range is drawn to its end: 1.7 becomes 1 and
        // -0.2 becomes 0.
        const double limit = value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QVariantMap ? 0 : value.toDouble(&isNumber);
        if (isNumber && std::isfinite(limit))
            m_filter->setValue(key, std::clamp(limit, 0.0, 1.0));
    }
    // The photo's areas, whichever tool made them last (the chroma-key editor keeps them in both
    // dictionaries).
    m_filter->setValue(kMaskingMap, CKSettingsRecord::overrideAreas(settings, record.value(kCKZorvantaKey).toMap()));
    m_doBlur = settings.value(kApplyBlurKey).toBool();
}

// ---- Keying

QImage DrawingOverlayViewController::renderOutput(bool blurred)
{
    // The blur input is on just while the output is taken and is switched off again before
    // rendering, so the next quick keying does not inherit it.
    if (blurred)
        m_filter->setValue(kApplyBlurKey, true);
    const CIImage output = m_filter->outputImage();
    if (blurred)
        m_filter->setValue(kApplyBlurKey, false);
    // An infinite image has no size to render. The null picture returned tells the callers to
    // leave in place what is shown.
    if (output.isNull() || CIImage::isInfinite(output.extent()))
        return {};
    return CIContext::render(output, output.extent());
}

void DrawingOverlayViewController::updateImage()
{
    const QAVO_TemplatePtr layer = templateImage();
    // Leaves the well alone while the overlay is hidden, when the layer is not set for keying, or
    // when no photo is loaded. A layer also implies that m_vcTemplate is set, so it is used below
    // without a test.
    if (!m_viewIsAppearing || !m_filter || !layer || !layer->performChromaKey() || !m_filter->value(kInputImage).isValid())
        return;
    const QImage keyed = renderOutput(false);
    if (keyed.isNull())
        return;
    // Keyed upright, shown as the well shows the photo.
    m_vcTemplate->setFocussedContents(CKWellTurn::turned(keyed, m_wellTurns));
    if (m_showMap) {
        // The map is read after the rendering above and turned like the photo, so that the two lie
        // over each other in the well.
        const QVariant map = m_filter->value(kImageMap);
        if (map.canConvert<CIImage>()) {
            const CIImage mapImage = map.value<CIImage>();
            if (!mapImage.isNull() && !CIImage::isInfinite(mapImage.extent()))
                m_vcTemplate->setFocussedMap(CKWellTurn::turned(CIContext::render(mapImage, mapImage.extent()), m_wellTurns));
        }
        m_vcTemplate->setFocussedMapHidden(false);
    }
    Q_EMIT imageRendered();
    if (!m_doBlur)
        return;
    // The soft edge costs more: it follows a second after the last change.
    QPointer<DrawingOverlayViewController> self(this);
    // The photo is remembered because the focus may move to another one during the wait.
    const QUrl photo = m_urlImage;
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("DrawingOverlayViewController.blurrit:") + photo.toLocalFile(),
                                               DispatchQueue::main(), kBlurWait, [self, photo] {
                                                   // What held when the soft edge was scheduled may
                                                   // have changed: the overlay or area may be gone, the
                                                   // photo another, the box switched off. The quick
                                                   // picture then stays.
                                                   if (!self || self->m_urlImage != photo || !self->m_vcTemplate || !self->m_doBlur)
                                                       return;
                                                   // Renders with the values the filter has now, not
                                                   // those at the time of scheduling, so the soft
                                                   // picture matches the latest change.
                                                   const QImage soft = self->renderOutput(true);
                                                   if (!soft.isNull())
                                                       self->m_vcTemplate->setFocussedContents(CKWellTurn::turned(soft, self->m_wellTurns));
                                               });
}

// ---- Writing the settings back

void DrawingOverlayViewController::updateImageCKSettings()
{
    // A well that does not key keeps its photo's settings as they are.
    const QAVO_TemplatePtr layer = templateImage();
    if (!m_filter || !isImageFile(m_urlImage) || !layer || !layer->performChromaKey())
        return;
    // A full set of values is collected each time, not just the one that changed.
    QVariantMap values;
    for (const QString& key : storedKeys()) {
        const QVariant value = m_filter->value(key);
        if (value.isValid())
            values.insert(key, value);
    }
    values.insert(kApplyBlurKey, m_doBlur);
    // There is room for one pending write. Replacing it loses nothing for the same photo, since
    // the new set is complete, and a write for another photo has been flushed by imageURLDidChange
    // before m_urlImage changed.
    m_pendingWrite = PendingWrite{m_urlImage, values};
    // One pending write per overlay and photo: a second after the last change.
    QPointer<DrawingOverlayViewController> self(this);
    // The overlay's address is part of the key, so two overlays showing the same photo do not
    // displace each other's waiting write.
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(
        QStringLiteral("DrawingOverlayViewController.updateImageCKSettings:%1:").arg(quintptr(this), 0, 16) + m_urlImage.toLocalFile(),
        DispatchQueue::main(), kWriteWait, [self] {
            if (self)
                self->flushPendingWrite();
        });
}

void DrawingOverlayViewController::flushPendingWrite()
{
    // The timer may fire after the write has gone out by another way, for instance on a change of
    // photo; it finds nothing here and returns.
    if (!m_pendingWrite)
        return;
    const PendingWrite pending = *m_pendingWrite;
    // Emptied before the write is queued, so that a later call cannot queue the same values again.
    m_pendingWrite.reset();
    QPointer<DrawingOverlayViewController> self(this);
    // Runs off the main thread and therefore works on its copies alone; the pointer to the overlay
    // is merely passed on to the main queue.
    settingsWriteQueue().async([self, pending] {
        Error error;
        const bool written = NSURL_QAVOXMP::updateQavoXMP(
            pending.photo,
            [&](QVariantMap& record) {
                // The values are merged into the dictionary the record holds at this moment, so
                // entries the overlay does not know are kept.
                QVariantMap settings = record.value(kCKSettingsKey).toMap();
                for (auto it = pending.values.cbegin(); it != pending.values.cend(); ++it)
                    settings.insert(it.key(), it.value());
                record.insert(kCKSettingsKey, settings);
                // The keying service keys with the keyer's copy of the areas: it gets the same text.
                // A photo without keyer settings gets none, so that it is not taken for a
                // multi-step key; the service reads the fast key's areas then.
                const QVariant keyer = record.value(kCKZorvantaKey);
                if (keyer.typeId() == QMetaType::QVariantMap && pending.values.contains(kMaskingMap)) {
                    QVariantMap zorvanta = keyer.toMap();
                    zorvanta.insert(kMaskingMap, pending.values.value(kMaskingMap));
                    record.insert(kCKZorvantaKey, zorvanta);
                }
            },
            true, &error);
        if (!written)
            Logger::error(QStringLiteral("-[DrawingOverlayViewController updateImageCKSettings] %1: %2")
                              .arg(Logger::escaped(pending.photo.toLocalFile()), Logger::escaped(error.localizedDescription())));
        // The signal is sent from the main thread, where the overlay lives, and just for a
        // successful write. A failure is logged above and the values are not queued again.
        MRVKLN_Dispatch::performAsyncOnMainQueue([self, photo = pending.photo, written] {
            if (self && written)
                Q_EMIT self->settingsWritten(photo);
        });
    });
}

// ---- Areas

void DrawingOverlayViewController::setMaskingMap(const QString& code)
{
    Logger::verbose(QStringLiteral("-[DrawingOverlayViewController setMaskingMap:]:%1").arg(Logger::escaped(code)));
    // An empty area adds nothing, so it must not cause a rendering or a write. Clearing the areas
    // goes through removeAllZones.
    if (!m_filter || code.isEmpty())
        return;
    // Later areas lie above earlier ones.
    const QString current = m_filter->value(kMaskingMap).toString();
    // Set through setFilterValue, so the enlarged text is shown, keyed and scheduled for writing
    // like a moved slider.
    setFilterValue(kMaskingMap, QString(current + code));
}

void DrawingOverlayViewController::removeAllZones()
{
    setFilterValue(kMaskingMap, QString());
}

void DrawingOverlayViewController::recordChanged(const QUrl& photo)
{
    // A notification may concern a photo other than the one held here; that is left alone, as its
    // record is read when it gets the focus.
    if (!m_filter || photo != m_urlImage || !isImageFile(photo))
        return;
    // The editor's change is the latest: a change of the overlay not written yet gives way to it,
    // and the next area painted is added to the editor's areas.
    m_pendingWrite.reset();
    if (!m_viewIsAppearing) {
        // With the URL cleared, imageURLDidChange sees a different photo on the next showing and
        // loads the record again.
        m_urlImage.clear();   // read again when the overlay shows
        return;
    }
    // The steps of filterChanged follow here without its write: these values have just come from
    // the record.
    loadSettings(NSURL_QAVOXMP::qavoXMP(photo).value_or(QVariantMap()));
    refreshControls();
    Q_EMIT filterValuesChanged();
    updateImage();
}

void DrawingOverlayViewController::editCKSettings(QWidget* anchor)
{
    // The editor reads the photo's settings from its record: what the overlay changed goes there
    // first.
    flushPendingWrite();
    // Flushing merely queues the write. The empty block runs after the writes queued before it,
    // and sync holds the calling thread until then, so the editor finds them in the record.
    settingsWriteQueue().sync([] {});
    // The editor opens for the photo alone: no template area goes with it.
    if (!ZoomShiftViewController::openChromaKeyEditor(m_urlImage, anchor ? anchor : this, 1, nullptr))
        Logger::debug(QStringLiteral("-[DrawingOverlayViewController editCKSettings:] no chroma-key editor here"));
}

// ---- The panel

void DrawingOverlayViewController::buildInterface()
{
    // Message and controls lie in the same layout, and refreshControls shows one or the other.
    auto* layout = new QVBoxLayout(this);
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    m_controls = new QWidget(this);
    auto* controls = new QVBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_controls);

    // Builds a row of choices and collects its buttons in the given list. The order matters:
    // refreshControls finds a button's type or shape by its position.
    auto radioRow = [&](const QList<std::pair<QString, std::function<void()>>>& choices, QList<QAbstractButton*>& buttons) {
        auto* row = new QHBoxLayout;
        for (const auto& [title, choose] : choices) {
            // The panel decides which one is on (type 2 has none): not exclusive by themselves.
            auto* button = new QRadioButton(title, m_controls);
            button->setAutoExclusive(false);
            buttons.append(button);
            // The signal also comes when refreshControls sets a button from code, and m_refreshing
            // keeps that from being taken for a click.
            connect(button, &QAbstractButton::toggled, this, [this, choose](bool on) {
                if (m_refreshing)
                    return;
                if (on)
                    choose();
                else
                    refreshControls();   // switching the chosen one off keeps it chosen
            });
            row->addWidget(button);
        }
        controls->addLayout(row);
    };
    radioRow({{tr("Exclude"), [this] { setIsExcludeType(true); }},
              {tr("Include"), [this] { setIsIncludeType(true); }},
              {tr("Custom"), [this] { setIsCustomType(true); }}},
             m_typeButtons);
    radioRow({{tr("Rectangle"), [this] { setIsRect(true); }},
              {tr("Ellipse"), [this] { setIsRound(true); }},
              {tr("Free Form"), [this] { setIsFreeform(true); }}},
             m_shapeButtons);

    auto sliderRow = [&](const QString& title, const QString& key, QSlider*& slider, QLabel*& value) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(title, m_controls));
        slider = new QSlider(Qt::Horizontal, m_controls);
        // The slider counts in thousandths because it works with whole numbers: position 350 sets
        // the limit to 0.35.
        slider->setRange(0, 1000);
        row->addWidget(slider, 1);
        value = new QLabel(m_controls);
        // Room for four digits, enough for 1000, keeps the slider's width steady while the number
        // changes.
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
        row->addWidget(value);
        connect(slider, &QSlider::valueChanged, this, [this, key](int thousandths) {
            if (!m_refreshing)
                setFilterValue(key, thousandths / 1000.0);
        });
        controls->addLayout(row);
    };
    sliderRow(tr("Green Limit"), kColorAMax, m_sliderA, m_valueA);
    sliderRow(tr("Blue Limit"), kColorBMin, m_sliderB, m_valueB);

    auto* boxes = new QHBoxLayout;
    m_blurBox = new QCheckBox(tr("Soft Edge"), m_controls);
    // As with the sliders, a box set by refreshControls must not be taken for a choice of the
    // operator.
    connect(m_blurBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing)
            setDoBlur(on);
    });
    m_mapBox = new QCheckBox(tr("Show Map"), m_controls);
    connect(m_mapBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing)
            setShowMap(on);
    });
    boxes->addWidget(m_blurBox);
    boxes->addWidget(m_mapBox);
    controls->addLayout(boxes);

    auto* buttons = new QHBoxLayout;
    auto* clear = new QPushButton(tr("Clear Areas"), m_controls);
    connect(clear, &QPushButton::clicked, this, &DrawingOverlayViewController::removeAllZones);
    auto* edit = new QPushButton(tr("Edit…"), m_controls);
    // The button itself is passed as the anchor, so the editor opens from it.
    connect(edit, &QPushButton::clicked, this, [this, edit] { editCKSettings(edit); });
    buttons->addWidget(clear);
    buttons->addWidget(edit);
    controls->addLayout(buttons);
    layout->addStretch(1);
}

// Brings the panel in line with layer, filter and tool, and is called after changes to them. While
// m_refreshing is set the handlers ignore the signals the widgets send; without it, setting a
// slider here would set the filter, which calls this method again and schedules a write.
void DrawingOverlayViewController::refreshControls()
{
    m_refreshing = true;
    const QAVO_TemplatePtr layer = templateImage();
    const bool keyed = layer && layer->performChromaKey() && m_filter;
    m_controls->setVisible(keyed);
    m_message->setVisible(!keyed);
    m_message->setText(messageControlsHidden());
    // The type for each button position: the third button stands for type 3, and with type 2 none
    // of the three is on. Shapes simply count from 1, so Ellipse at position 1 is shape 2.
    const int types[] = {0, 1, 3};
    for (int i = 0; i < 3; ++i) {
        m_typeButtons.at(i)->setChecked(m_type == types[i]);
        m_shapeButtons.at(i)->setChecked(m_shape == i + 1);
    }
    // A limit finer than a thousandth survives this: for 0.2567 the slider goes to 256, but the
    // filter keeps its value because the slider's signal is ignored here.
    m_sliderA->setValue(sliderDisplayValue());
    m_sliderB->setValue(sliderDisplayValueB());
    m_valueA->setText(QString::number(sliderDisplayValue()));
    m_valueB->setText(QString::number(sliderDisplayValueB()));
    m_blurBox->setChecked(m_doBlur);
    m_mapBox->setChecked(m_showMap);
    m_refreshing = false;
}
