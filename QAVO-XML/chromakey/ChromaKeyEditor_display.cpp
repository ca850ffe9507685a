// The displayed image: the fast key rendered at the view's size on a worker, its soft edge after a
// pause, the masking map over it, the copy of the filter's values into the pending keys, and the
// export of the keyed photo at its full size.
#include "ChromaKeyEditor.h"
#include "ChromaKeyEditor_p.h"

#include "CKEditorView.h"
#include "MRVKLN_Image.h"

#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "DispatchQueue.h"
#include "ImageSource.h"
#include "Logger.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "SpindrelProtocol.h"
#include "Uti.h"

#include <QFileDialog>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>

namespace {

// Keys a photo for display and for export. An edit to the filter or the soft edge schedules a
// sharp render, a copy of the values into the pending keys and a write of those keys; with the
// soft edge on, a second, blurred render follows the sharp one. Renders run on worker queues with
// copied inputs and come back to the main queue, where a shared generation counter decides whether
// a result is still wanted. The export takes its own path: it keys the photo itself in the way of
// the current mode, writes a PNG on a worker and reports through foregroundSaved.
const QString kDisplayFilterName = QStringLiteral("Verdalume");
const QStringList& limitKeys()
{
    static const QStringList keys{QStringLiteral("inputColorAMax"), QStringLiteral("inputColorAMin"),
                                  QStringLiteral("inputColorBMax"), QStringLiteral("inputColorBMin")};
    return keys;
}

} // namespace

// A size below 1 gives a null picture without reading the photo. Otherwise the thumbnail is
// converted to premultiplied RGBA, the same format the fast-key export uses, so preview and export
// feed the filter alike.
QImage ChromaKeyEditor::previewPicture(const QUrl& photo, int longestSide)
{
    if (longestSide < 1)
        return {};
    const QImage picture = MRVKLN_Extras_NSURL_Image::thumbnailImageWithMaxSize(photo, QSizeF(longestSide, longestSide));
    return picture.isNull() ? picture : picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

// Builds a new filter for each call and touches no editor state, which is what lets the workers
// call it while the editor goes on changing its own filter. A null picture, a missing filter or a
// null output all give a null image, and in those cases the map is left as it was.
QImage ChromaKeyEditor::renderFastKey(const QVariantMap& inputs, const QImage& picture, QImage* map)
{
    if (picture.isNull())
        return {};
    std::unique_ptr<CIFilter> filter = CIFilter::filterWithName(kDisplayFilterName);
    if (!filter)
        return {};
    for (auto it = inputs.cbegin(); it != inputs.cend(); ++it)
        filter->setValue(it.key(), it.value());
    const CIImage input = CIImage::imageWithQImage(picture);
    filter->setValue(kCIInputImageKey, QVariant::fromValue(input));
    const CIImage output = filter->outputImage();
    if (output.isNull())
        return {};
    if (map) {
        // The map is read back from the filter after outputImage() has been asked for. If there is
        // none, the caller's image is set to null, so no older map stays in it.
        const CIImage drawn = filter->value(QStringLiteral("inputImageMap")).value<CIImage>();
        *map = drawn.isNull() ? QImage() : CIContext::render(drawn, input.extent());
    }
    // Rendering over the input's extent keeps the result the size of the picture, whatever extent
    // the output has. The map above uses the same rectangle, so the two line up.
    return CIContext::render(output, input.extent());
}

// Copies the values out of the editor's filter, so that a worker holds a snapshot and not the
// filter itself. The soft edge is a parameter and not read from m_doBlur, because the display's
// first pass asks for it off even when the operator has it on. Without a filter the map is empty.
QVariantMap ChromaKeyEditor::fastKeyInputs(bool applyBlur) const
{
    QVariantMap inputs;
    if (!m_filterCK)
        return inputs;
    for (const QString& key : limitKeys())
        inputs.insert(key, m_filterCK->value(key));
    const QVariant map = m_filterCK->value(kInputMaskingMapKey);
    // An unset map is left out, so the new filter in renderFastKey keeps its own default for that
    // key.
    if (map.isValid())
        inputs.insert(kInputMaskingMapKey, map);
    inputs.insert(kInputApplyBlurKey, applyBlur);
    return inputs;
}

void ChromaKeyEditor::scheduleImageUpdate()
{
    runOnce(QStringLiteral("needsImageUpdate"), kRenderWait, [this] { updateDisplayedImage(); });
}

// Picks the path by mode: the scene cut-out and the multi-step keyer have their own display
// methods, and only the fast key is rendered here. Must run on the main thread, as it reads the
// editor's filter and preview picture.
void ChromaKeyEditor::updateDisplayedImage()
{
    if (m_identifierCKMode == kModeScene) {
        showSceneCutOut();
        return;
    }
    if (m_identifierCKMode == kModeMultiStepCK) {
        setViewModeZorvanta(m_viewModeZorvanta);
        return;
    }
    if (m_identifierCKMode != kModeFastCK || m_previewInput.isNull() || !m_filterCK)
        return;
    m_notice.clear();
    // fetch_add returns the old count, so adding 1 gives this request's own number: from 7 the
    // counter goes to 8 and the request is number 8. As soon as another request makes it 9, this
    // one's result is out of date.
    const quint64 generation = m_renderGeneration->fetch_add(1) + 1;
    const auto current = m_renderGeneration;
    const QVariantMap inputs = fastKeyInputs(false);
    const QImage picture = m_previewInput;
    const bool withMap = m_showMap;
    // The worker only carries this pointer along; it is tested and used on the main queue, where
    // the editor lives. The counter is captured separately, so the worker can test the generation
    // without touching the editor.
    QPointer<ChromaKeyEditor> self(this);
    DispatchQueue::global(DispatchQueue::kQOSUserInitiated).async([self, current, generation, inputs, picture, withMap] {
        // A job that waited in the queue while a newer one was requested ends here, before the
        // costly render.
        if (current->load() != generation)
            return;
        QImage map;
        const QImage keyed = renderFastKey(inputs, picture, withMap ? &map : nullptr);
        DispatchQueue::main().async([self, current, generation, keyed, map, withMap] {
            if (!self || current->load() != generation)
                return;
            // The map is stored before setDisplayedImage, which repaints the view and emits the
            // signal, so both find the map that belongs to this image. A failed render leaves the
            // last image on display.
            if (withMap)
                self->m_mapImage = map;
            if (!keyed.isNull())
                self->setDisplayedImage(keyed);
        });
    });
    if (m_doBlur)
        runOnce(QStringLiteral("blurrit"), kBlurWait, [this] { renderBlurPass(); });
}

// The mode, picture and soft-edge setting are tested again because they may have changed during
// the wait since updateDisplayedImage scheduled this pass.
void ChromaKeyEditor::renderBlurPass()
{
    if (m_identifierCKMode != kModeFastCK || m_previewInput.isNull() || !m_doBlur)
        return;
    // Draws from the same counter as the sharp pass. A sharp render still under way is thereby
    // dropped and cannot replace the soft one later, and a newer edit drops this one in turn.
    const quint64 generation = m_renderGeneration->fetch_add(1) + 1;
    const auto current = m_renderGeneration;
    const QVariantMap inputs = fastKeyInputs(true);
    const QImage picture = m_previewInput;
    QPointer<ChromaKeyEditor> self(this);
    DispatchQueue::global(DispatchQueue::kQOSUserInitiated).async([self, current, generation, inputs, picture] {
        const QImage soft = renderFastKey(inputs, picture);
        DispatchQueue::main().async([self, current, generation, soft] {
            if (self && current->load() == generation && !soft.isNull())
                self->setDisplayedImage(soft);
        });
    });
}

// Schedules three separate steps after an edit: the render, the copy into the pending keys and the
// write to the record. The copy is made only in fast key mode; m_fastKeyEdited marks it as
// outstanding until updateImageCKSettings has run.
void ChromaKeyEditor::noteFastKeyEdited()
{
    scheduleImageUpdate();
    if (m_identifierCKMode == kModeFastCK) {
        m_fastKeyEdited = true;
        runOnce(QStringLiteral("updateImageCKSettings"), kCopySettingsWait, [this] { updateImageCKSettings(); });
    }
    runOnce(QStringLiteral("writeKeysToXMP"), kWriteWait, [this] { writeKeysToXMP(); });
}

void ChromaKeyEditor::flushPendingChanges()
{
    // The copy has to come before the write. An edit still waiting for its delayed copy would
    // otherwise not be among the keys that are written.
    if (m_fastKeyEdited)
        updateImageCKSettings();
    writePendingKeys(false);
}

void ChromaKeyEditor::updateImageCKSettings()
{
    // Cleared before the checks below, so the mark goes away even when there is no image or no
    // filter to copy from.
    m_fastKeyEdited = false;
    if (!isImage() || !m_filterCK)
        return;
    QVariantMap values;
    for (const QString& key : limitKeys() + QStringList{kInputMaskingMapKey}) {
        const QVariant value = m_filterCK->value(key);
        // Keys without a value are skipped, so the pending keys receive no invalid entries.
        if (value.isValid())
            values.insert(key, value);
    }
    values.insert(kInputApplyBlurKey, m_doBlur);
    addToCKSettings(values);
}

// When setStoredValue returns false nothing else happens: no refresh, no render and no write. The
// sliders are refreshed under the refreshing flag, so setting them does not call back into this
// method.
void ChromaKeyEditor::setFilterValue(const QString& key, const QVariant& value)
{
    showRecordIfDue();
    if (!m_filterCK || !m_filterCK->setStoredValue(key, value))
        return;
    refreshSliders();
    noteFastKeyEdited();
}

void ChromaKeyEditor::setDoBlur(bool blur)
{
    // Comes before the comparison, so the new setting is compared with the state this call leaves
    // behind.
    showRecordIfDue();
    if (m_doBlur == blur)
        return;
    m_doBlur = blur;
    refreshControls();
    noteFastKeyEdited();
}

// The map is a matter of display only, so nothing is copied to the pending keys or written. A new
// render is needed because updateDisplayedImage asks for the map only while m_showMap is on.
void ChromaKeyEditor::setShowMap(bool show)
{
    if (m_showMap == show)
        return;
    m_showMap = show;
    refreshControls();
    m_viewEditor->update();
    scheduleImageUpdate();
}

// Thousandths of the value, cut off and not rounded: 0.4567 gives 456. Infinite and not-a-number
// values give 0, since converting them to int is undefined.
int ChromaKeyEditor::sliderDisplayValue(const QString& key) const
{
    const double value = m_filterCK ? m_filterCK->value(key).toDouble() : 0;
    return std::isfinite(value) ? int(std::trunc(value * 1000)) : 0;
}

void ChromaKeyEditor::setDisplayedImage(const QImage& image)
{
    m_displayedImage = image;
    m_viewEditor->update();
    Q_EMIT displayedImageChanged();
}

// Multiplies the image's alpha by the mask's level at each pixel: under a mask level of 128 an
// opaque pixel ends with alpha 128, and under 0 it disappears. A null image comes back as it is,
// and a null mask gives the image unmasked but converted.
QImage ChromaKeyEditor::imageMaskingImage(const QImage& image, const QImage& mask)
{
    if (image.isNull())
        return image;
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (mask.isNull())
        return result;
    // The mask's grey levels (its alpha, when it has one) over the image's whole rectangle.
    const QImage scaled = mask.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage alpha(image.size(), QImage::Format_Alpha8);
    // The alpha is used only when the mask has an alpha channel and is not all grey; in the other
    // cases the grey levels count.
    const bool useAlpha = scaled.hasAlphaChannel() && !scaled.isGrayscale();
    const QImage source = useAlpha ? scaled.convertToFormat(QImage::Format_ARGB32) : scaled.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < alpha.height(); ++y) {
        uchar* out = alpha.scanLine(y);
        if (useAlpha) {
            const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
            for (int x = 0; x < alpha.width(); ++x)
                out[x] = uchar(qAlpha(in[x]));
        } else {
            // Both formats hold one byte per pixel, so a row is copied by its width. Going row by
            // row leaves the padding at the end of the scan lines out of it.
            std::memcpy(out, source.constScanLine(y), size_t(alpha.width()));
        }
    }
    QPainter painter(&result);
    // DestinationIn keeps the pixels already in the result and scales them by the alpha of what is
    // drawn, so the mask's own colour never shows.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, alpha);
    return result;
}

void ChromaKeyEditor::saveForegroundAsPNG()
{
    Logger::setError(QStringLiteral("-[ChromaKeyEditor saveForegroundAsPNG:]"));
    using K = MRVKLN_NSObjectOpenSave;
    // completeBaseName drops only the last suffix: "beach.v2.jpg" is proposed as "beach.v2
    // (foreground)".
    const QVariantMap options{
        {K::kNameFieldStringValueKey, QString(QFileInfo(m_urlImage.toLocalFile()).completeBaseName() + QStringLiteral(" (foreground)"))},
        {K::kMessageKey, QStringLiteral("Save PNG version")},
        {K::kCanSelectHiddenExtensionKey, true},
        {K::kCanCreateDirectoriesKey, true},
        {K::kAllowedFileTypesKey, QStringList{Uti::kPNG}},
    };
    QPointer<ChromaKeyEditor> self(this);
    K::savePanelWithOptions(this, options, [self](QFileDialog* panel, qint64 answer) {
        if (self && panel && answer == K::kModalResponseOK && !panel->selectedUrls().isEmpty())
            self->writeForegroundPNG(panel->selectedUrls().first());
    });
}

namespace {

// The export's picture written as PNG, on the worker that made it; an error when it was not.
Error writeExportedForeground(const QImage& picture, const QUrl& url)
{
    // The callers pass on whatever picture they got, so a failed key, decode or reading of the
    // photo that yields a null picture ends in this one error.
    if (picture.isNull())
        return Error(ChromaKeyEditor::kExportErrorDomain, ChromaKeyEditor::kNothingToExportError,
                     QStringLiteral("There is no keyed picture of the photo to save."));
    Error error;
    const QVariantMap options{{QString(MRVKLN_Image::kUTTypeOption), Uti::kPNG}};
    // An empty result from writeImage means failure. The writer's own error is preferred, and the
    // general one stands in when it gave none, so a failure is never returned as an empty Error.
    if (MRVKLN_Image::writeImage(picture, url, options, &error).isEmpty())
        return error ? error : Error(ChromaKeyEditor::kExportErrorDomain, ChromaKeyEditor::kNothingToExportError,
                                     QStringLiteral("The PNG file could not be written."));
    return {};
}

// A picture of the keying service's reply at its full size; null when it gives none.
QImage exportedReplyPicture(const QVariant& data)
{
    const QByteArray bytes = data.toByteArray();
    if (bytes.isEmpty())
        return {};
    Error error;
    const ImageSource source = ImageSource::openData(bytes, &error);
    return source.isValid() ? source.decode(ImageSource::DecodeOptions(0, false), &error) : QImage();
}

} // namespace

// Returns true when an export has started, not when it is done; the outcome comes later through
// foregroundSaved. It refuses without a photo, for a URL that is not a local file, and while
// another export runs.
bool ChromaKeyEditor::writeForegroundPNG(const QUrl& url)
{
    if (!isImage() || !url.isLocalFile() || m_exporting)
        return false;
    Logger::debug(QStringLiteral("-[ChromaKeyEditor saveForegroundAsPNG:] %1").arg(Logger::escaped(url.toLocalFile())));
    setExporting(true);
    QPointer<ChromaKeyEditor> self(this);
    // Each branch below ends in one call of this. It moves to the main queue itself, so it may be
    // called from a worker, and it logs the error even if the editor has gone by then.
    const auto finished = [self, url](const Error& error) {
        DispatchQueue::main().async([self, url, error] {
            if (error)
                Logger::setError(QStringLiteral("-[ChromaKeyEditor saveForegroundAsPNG:] %1: %2")
                                     .arg(Logger::escaped(url.toString()), Logger::escaped(error.localizedDescription())));
            if (!self)
                return;
            self->setExporting(false);
            Q_EMIT self->foregroundSaved(url, !error);
        });
    };
    const QUrl photo = m_urlImage;
    const DispatchQueue worker = DispatchQueue::global(DispatchQueue::kQOSUserInitiated);
    // The photo itself keyed at its full size, the way the mode shows it.
    if (m_identifierCKMode == kModeMultiStepCK) {
        // The keying service keys from the record: what is pending goes there first.
        writeKeysToXMP();
        // View mode 2 is the button titled Mask, so the export holds the mask when that is the
        // view, and the keyed image otherwise.
        const bool mask = m_viewModeZorvanta == 2;
        SpindrelProtocol::importCKImageOverClearResultWithImageAndMask(
            photo,
            [url, mask, finished](const QVariantMap& reply, const Error& error) {
                if (error) {
                    finished(error);
                    return;
                }
                finished(writeExportedForeground(
                    exportedReplyPicture(reply.value(mask ? SpindrelProtocol::kMaskKey : SpindrelProtocol::kImageKey)), url));
            },
            worker);
        return true;
    }
    if (m_identifierCKMode == kModeScene && isAvailableVN() && !m_bgRemovalMode.isEmpty()) {
        const QString kind = m_bgRemovalMode;
        const int quality = m_qualityVN;
        worker.async([photo, kind, quality, url, finished] {
            Error error;
            const QImage picture = cutOutPicture(photo, kind, quality, QSize(), &error);
            // The cut-out's own error is more exact and goes first; without one,
            // writeExportedForeground reports the null picture.
            finished(picture.isNull() && error ? error : writeExportedForeground(picture, url));
        });
        return true;
    }
    if (m_identifierCKMode == kModeFastCK && m_filterCK) {
        // The full-size key is made in a single pass with the operator's soft-edge setting, unlike
        // the display, which shows a sharp image first. The inputs are copied here, before the
        // work leaves the main thread.
        const QVariantMap inputs = fastKeyInputs(m_doBlur);
        worker.async([photo, inputs, url, finished] {
            const QImage picture = MRVKLN_Extras_NSURL_Image::asCGImage(photo);
            finished(writeExportedForeground(renderFastKey(inputs, picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied)), url));
        });
        return true;
    }
    // Nothing keys the photo here (a kind no engine of this station can cut out): the photo as shown.
    worker.async([photo, url, finished] { finished(writeExportedForeground(MRVKLN_Extras_NSURL_Image::asCGImage(photo), url)); });
    return true;
}

void ChromaKeyEditor::setExporting(bool exporting)
{
    m_exporting = exporting;
    if (m_controls->savePNG)
        m_controls->savePNG->setEnabled(!exporting);
    if (!exporting) {
        if (m_controls->exportProgress)
            m_controls->exportProgress->hide();
        return;
    }
    // A large photo takes a moment to key at full size: the progress shows when it does.
    QPointer<ChromaKeyEditor> self(this);
    DispatchQueue::main().after(kExportProgressDelay, [self] {
        // Tested again after the delay: an export that finished sooner has cleared m_exporting,
        // and the bar stays hidden.
        if (self && self->m_exporting && self->m_controls->exportProgress)
            self->m_controls->exportProgress->show();
    });
}
