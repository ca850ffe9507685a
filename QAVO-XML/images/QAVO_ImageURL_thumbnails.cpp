// The image item's thumbnail, displayed image and the disk cache of displayed images.
#include "QAVO_ImageURL.h"

#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "Defaults.h"
#include "GeometryText.h"
#include "ImageOrientation.h"
#include "ImageSource.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "MRVKLN_Image.h"
#include "MRVKLN_NSColor.h"
#include "Paths.h"
#include "QAVO_XML_object.h"
#include "Uti.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Both sides of a preferred size must exceed this, or sizeThumbnailFor() falls back to a square of
// this side.
constexpr double kMinimumThumbnailSide = 192;
// When both target sides exceed this, imagePreProcess() scales with the Lanczos filter; smaller
// targets get a plain scaling transform.
constexpr double kLanczosAbove = 300;
// Refreshes of one item that come within this wait are merged by renderThumbnailAgain().
constexpr double kRefreshWait = 0.05;
// The folder is pruned after this many new entries (and at the first).
constexpr int kPruneEvery = 64;
// A prune looks at no more entries than this.
constexpr qsizetype kPruneMaxEntries = 200000;

// A URL that is not a local file yields its path component, which may name nothing on disk;
// cacheKeyForFile() then returns an empty key.
QString pathOf(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

// A fixed set of serial queues handed out in turn. Jobs on one queue run one after another, so the
// number of queues caps how many pooled renders run at once. `next` may be touched only inside
// `guard`.
struct RenderingPool
{
    DispatchQueue guard = DispatchQueue::serial("shared.rendering.thumbnail");
    std::vector<DispatchQueue> queues;
    size_t next = 0;

    RenderingPool()
    {
        // Two queues per hardware thread: 8 threads give 16 queues. The max() keeps at least two,
        // so the modulo in renderingQueue() has a non-zero divisor.
        const int count = 2 * std::max(1, QThread::idealThreadCount());
        queues.reserve(size_t(count));
        for (int index = 0; index < count; ++index)
            queues.push_back(DispatchQueue::serial(QByteArrayLiteral("rendering.thumbnail.") + QByteArray::number(index)));
    }
};

RenderingPool& pool()
{
    static RenderingPool* shared = new RenderingPool;   // threads may reach it while the process exits
    return *shared;
}

QAVO_ImageURL::TemplateOperations& templateOperations()
{
    static QAVO_ImageURL::TemplateOperations* operations = new QAVO_ImageURL::TemplateOperations;
    return *operations;
}

QMutex& templateOperationsMutex()
{
    static auto* mutex = new QMutex;   // never destroyed: thumbnail renders may outlive exit()
    return *mutex;
}

// Hands out a copy made under the lock, so the callbacks run with the lock released and a slow
// composition does not hold up setTemplateOperations().
QAVO_ImageURL::TemplateOperations currentTemplateOperations()
{
    QMutexLocker lock(&templateOperationsMutex());
    return templateOperations();
}

// What a thumbnail render needs, copied out of the item on the main thread.
struct ThumbnailJob
{
    QUrl url;
    QSizeF size;
    QUrl templateURL;   // set when the preview template applies
    bool cropMarks = false;
    double ratio = 1.5;
    QColor color;
};

// Runs on a pool queue and reads nothing but the job, so the item may change or go meanwhile. A
// template preview is tried first; if there is no callback or it gives a null image, the plain
// thumbnail is made instead. A null result means that both failed.
QImage renderThumbnail(const ThumbnailJob& job)
{
    QImage bitmap;
    if (!job.templateURL.isEmpty()) {
        const auto operations = currentTemplateOperations();
        if (operations.previewWithPhoto)
            bitmap = operations.previewWithPhoto(job.templateURL, job.url);
    }
    if (bitmap.isNull())
        bitmap = MRVKLN_Extras_NSURL_Image::thumbnailImageWithMaxSize(job.url, job.size);
    if (bitmap.isNull())
        return {};
    if (job.cropMarks && bitmap.width() > 0 && bitmap.height() > 0) {
        const QImage marked = QAVO_ImageURL::imageAddingCropMarks(bitmap, job.ratio, 1.0, false, job.color);
        // If marking fails, the unmarked picture is still worth showing.
        if (!marked.isNull())
            bitmap = marked;
    }
    return bitmap;
}

} // namespace

// Replaces the whole set at once. A displayed-image render already queued keeps the copy it
// captured; a thumbnail render fetches its copy when it starts running.
void QAVO_ImageURL::setTemplateOperations(const TemplateOperations& operations)
{
    QMutexLocker lock(&templateOperationsMutex());
    templateOperations() = operations;
}

// True when both callbacks are set. The render paths do not ask this: each tests just the callback
// it is about to call.
bool QAVO_ImageURL::hasTemplateOperations()
{
    const TemplateOperations operations = currentTemplateOperations();
    return operations.previewWithPhoto && operations.composedImage;
}

// ---- The pool -----------------------------------------------------------------------------------

DispatchQueue QAVO_ImageURL::atomicQueue()
{
    return pool().guard;
}

// Picks queues in rotation: with 16 queues, index 15 is followed by 0. The pick goes through the
// guard queue, so concurrent callers can't read and advance `next` at the same moment.
DispatchQueue QAVO_ImageURL::renderingQueue()
{
    RenderingPool& shared = pool();
    DispatchQueue queue;
    shared.guard.sync([&] {
        queue = shared.queues[shared.next];
        shared.next = (shared.next + 1) % shared.queues.size();
    });
    return queue;
}

int QAVO_ImageURL::renderingQueueCount()
{
    return int(pool().queues.size());
}

// ---- Thumbnail ----------------------------------------------------------------------------------

QSizeF QAVO_ImageURL::sizeThumbnailFor(QSizeF preferred)
{
    // Both sides have to be larger: 400 x 300 is kept, while 400 x 150 and 192 x 300 both become
    // 192 x 192.
    if (preferred.width() > kMinimumThumbnailSide && preferred.height() > kMinimumThumbnailSide)
        return preferred;
    return {kMinimumThumbnailSide, kMinimumThumbnailSide};
}

QSizeF QAVO_ImageURL::sizeThumbnail() const
{
    return sizeThumbnailFor(m_thumbnailPreferredSize);
}

// Does not wait for a render: the first call starts one and returns a null image, and the picture
// is announced later through changed("thumbnail"). The check and the start happen on the main
// thread, where results also land, so two callers can't both start the first render.
QImage QAVO_ImageURL::thumbnail()
{
    QImage current;
    DispatchQueue::main().sync([&] {
        // From here on refresh(), renderThumbnailAgain() and setThumbnailPreferredSize() really
        // render; before this they leave the thumbnail alone.
        m_isThumbnailWanted = true;
        if (m_thumbnail.isNull() && !m_isRenderingThumbnail)
            generateThumbnail();
        current = m_thumbnail;
    });
    return current;
}

void QAVO_ImageURL::setIsRenderingThumbnail(bool value)
{
    m_isRenderingThumbnail = value;
    changed(QStringLiteral("isRenderingThumbnail"));
}

// Gathers the settings into a job on the calling thread, renders on a pool queue and delivers on
// the main thread. It does not check for a running render, so a change of size or look during one
// starts a second, which the in-flight count keeps track of.
void QAVO_ImageURL::generateThumbnail()
{
    if (m_didDealloc)
        return;
    ThumbnailJob job;
    job.url = URL();
    job.size = sizeThumbnail();
    Defaults& defaults = Defaults::standard();
    // The template needs both the item's own switch and the user's preference; otherwise
    // templateURL stays empty and renderThumbnail() skips the preview.
    if (m_applyTemplate && defaults.boolForKey(kPrefThumbnailViewerAppliesTemplateKey))
        job.templateURL = defaults.urlForKey(kPrefURLThumbnailViewerTemplateKey);
    job.cropMarks = prefShowCropMarks().toBool();
    if (job.cropMarks) {
        const QVariant ratio = defaults.objectForKey(kPrefThumbnailCropMarksAspectRatioKey);
        // 1.5 stands in for a preference that was not set. A stored 0 is passed on as it is, and
        // imageAddingCropMarks() then draws no marks.
        job.ratio = ratio.isValid() ? ratio.toDouble() : 1.5;
        const QString code = defaults.stringForKey(kPrefThumbnailCropMarksColorCodeKey);
        job.color = MRVKLN_NSColor::colorWithHexColor(code.isEmpty() ? QStringLiteral("FFFFFF") : code);
    }
    // Whoever started the render, the item is rendering until it lands: thumbnail() starts no
    // second render of the same picture meanwhile (one that could outlive the item and its caller).
    ++m_thumbnailRendersInFlight;
    if (!m_isRenderingThumbnail)
        setIsRenderingThumbnail(true);
    // The weak m_self is captured rather than `this`: a queued render does not keep the item
    // alive, and its result is dropped if the item has gone.
    renderingQueue().async([self = m_self, job] {
        const QImage bitmap = renderThumbnail(job);
        DispatchQueue::main().async([self, bitmap] {
            if (QAVO_ImageURLPtr item = self.lock())
                item->setThumbnailFromRender(bitmap);
        });
    });
}

// Runs on the main thread for a failed render too, because the count must go down either way. A
// null picture leaves the earlier thumbnail in place.
void QAVO_ImageURL::setThumbnailFromRender(const QImage& thumbnail)
{
    if (!thumbnail.isNull()) {
        m_thumbnail = thumbnail;
        changed(QStringLiteral("thumbnail"));
    }
    m_thumbnailRendersInFlight = std::max(0, m_thumbnailRendersInFlight - 1);
    // The flag falls with the last render to land. With two in flight, the first takes the count
    // from 2 to 1 and the item still counts as rendering; the second takes it to 0.
    if (m_thumbnailRendersInFlight == 0)
        setIsRenderingThumbnail(false);
}

// Coalesced by the whole path and the item: photos of one name on two cards, and two items of one
// photo, each get their render. An item nobody has asked for a thumbnail yet renders nothing: the
// browser asks only for the photos on screen, so a folder of thousands holds no decoded thumbnail
// for those never shown.
void QAVO_ImageURL::refresh()
{
    if (m_didDealloc)
        return;
    {
        // The properties are dropped at once, even for an item whose thumbnail nobody wants, so
        // the next reader sees the changed file without waiting for the coalesced render.
        QMutexLocker lock(&m_mutex);
        m_properties.reset();
    }
    renderThumbnailAgain(true);
}

// The thumbnail's look changed (its crop marks), not the file: the properties read stay.
void QAVO_ImageURL::renderThumbnailAgain(bool rereadProperties)
{
    // The caller's flag decides whether the delayed block drops the properties again. The
    // thumbnail itself is rendered anew either way.
    if (m_didDealloc || !m_isThumbnailWanted)
        return;
    const QString key = QStringLiteral("QAVO_ImageURL.refresh:%1:%2").arg(pathOf(URL())).arg(quintptr(this), 0, 16);
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(key, DispatchQueue::main(), kRefreshWait, [self = m_self, rereadProperties] {
        QAVO_ImageURLPtr item = self.lock();
        if (!item || item->m_didDealloc)
            return;
        // Properties may have been read again during the wait, perhaps while the file was still
        // changing, so they are dropped a second time before the render.
        if (rereadProperties) {
            QMutexLocker lock(&item->m_mutex);
            item->m_properties.reset();
        }
        item->generateThumbnail();
    });
}

void QAVO_ImageURL::setThumbnailPreferredSize(QSizeF size)
{
    // The sides are compared one by one because QSizeF's own == is a fuzzy comparison.
    if (size.width() == m_thumbnailPreferredSize.width() && size.height() == m_thumbnailPreferredSize.height())
        return;
    m_thumbnailPreferredSize = size;
    changed(QStringLiteral("thumbnailPreferredSize"));
    // The first thumbnail() call renders at the new size.
    if (m_isThumbnailWanted)
        generateThumbnail();
}

// ---- Crop marks ---------------------------------------------------------------------------------

QImage QAVO_ImageURL::imageAddingCropMarks(const QImage& bitmap, double ratio, double lineWidth, bool antiAlias,
                                           const QColor& color)
{
    // Draws two lines that bound the centred area of the wanted ratio (long side to short side);
    // nothing is cut off. The bitmap comes back unchanged if it is empty, if the ratio is zero or
    // negative, or if it already matches within 0.01, where the marks would lie practically on the
    // edge.
    const double width = bitmap.width(), height = bitmap.height();
    if (width <= 0 || height <= 0)
        return bitmap;
    const bool portrait = width <= height;
    const double longSide = portrait ? height : width;
    const double shortSide = portrait ? width : height;
    const double imageRatio = longSide / shortSide;
    if (std::abs(ratio - imageRatio) <= 0.01 || ratio <= 0)
        return bitmap;

    // QPainter can't draw on indexed formats, so the picture is brought to a 32-bit one. The
    // caller's bitmap stays untouched, since painting detaches a shared copy.
    QImage result = bitmap.convertToFormat(bitmap.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                     : QImage::Format_RGB32);
    if (result.isNull())
        return bitmap;
    // The offset is first the whole surplus beyond the wanted ratio, then halved for the two
    // sides. For 400 x 300 and ratio 1.5, 300 - 400 / 1.5 = 33.3, so the lines run at y = 16.7 and
    // 283.3. For 400 x 200, 400 - 1.5 * 200 = 100, so they run at x = 50 and 350.
    double offset;
    if (imageRatio <= ratio)
        offset = portrait ? width - height / ratio : height - width / ratio;
    else
        offset = longSide - ratio * shortSide;
    offset /= 2;
    // The surplus is in the width when a portrait is too squat or a landscape too long; the marks
    // are then upright. In the other two cases they lie flat.
    const bool vertical = (portrait && imageRatio < ratio) || (!portrait && ratio < imageRatio);

    // Lines at the same distance from both edges, so the bottom-left and top-left origins agree.
    QPainterPath path;
    if (vertical) {
        path.moveTo(offset, 0);
        path.lineTo(offset, height);
        path.moveTo(width - offset, height);
        path.lineTo(width - offset, 0);
    } else {
        path.moveTo(0, offset);
        path.lineTo(width, offset);
        path.moveTo(width, height - offset);
        path.lineTo(0, height - offset);
    }
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing, antiAlias);
    // A soft shadow (offset 0, blur about 1.7) keeps white marks visible on light photos.
    painter.setPen(QPen(QColor(0, 0, 0, 85), lineWidth + 2.0, Qt::SolidLine, Qt::FlatCap));
    painter.drawPath(path);
    painter.setPen(QPen(color, lineWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawPath(path);
    painter.end();
    return result;
}

// ---- Pre-processing -----------------------------------------------------------------------------

CIImage QAVO_ImageURL::imagePreProcessWithOptions(const QVariantMap& options)
{
    setAutoRotate(true);
    const QVariant output = options.value(QStringLiteral("outputSize"));
    // Without an "outputSize" text the item's thumbnail size is the target. A size with a zero or
    // negative side yields a null image in imagePreProcess().
    const QSizeF target = output.isValid() ? GeometryText::sizeFromString(output.toString()) : sizeThumbnail();
    return imagePreProcess(URL(), target);
}

// Decodes the picture, turns it when its orientation opposes the target's, scales it to fit inside
// the target and centres it there. Works from its arguments alone, so renders call it off the main
// thread. Null means that the target is empty, the type is not handled, or decoding or scaling
// failed.
CIImage QAVO_ImageURL::imagePreProcess(const QUrl& url, QSizeF target)
{
    if (target.width() <= 0 || target.height() <= 0)
        return {};
    const QString path = pathOf(url);
    const QString type = Uti::typeOfFile(path);
    QImage picture;
    // A square target sets neither flag, so nothing is turned for it; a square picture is not
    // turned either.
    const bool targetPortrait = target.width() / std::max(1.0, target.height()) < 1;
    const bool targetLandscape = target.width() / std::max(1.0, target.height()) > 1;
    bool rotate = false;
    if (Uti::conformsTo(type, Uti::kPDF)) {
        const auto page = MRVKLN_Image::imageWithPDFObject(url, target, 0.75, QStringLiteral("FFFFFF"));
        if (page)
            picture = page->cgImage();
    } else if (Uti::conformsTo(type, Uti::kSVG)) {
        Logger::error(QStringLiteral("encountered image of (currently) unsupported type %1").arg(Logger::escaped(type)));
        return {};
    } else {
        Error error;
        const ImageSource source = ImageSource::openFile(path, &error);
        if (!source.isValid())
            return {};
        const QSize stored = source.pixelSize(0);
        if (stored.isEmpty())
            return {};
        const int orientation = source.orientation(0);
        // Orientations that swap the sides store the picture lying down, so the aspect has to be
        // judged on the sides as shown, not as stored.
        QSizeF shown = ImageOrientation::swapsSides(orientation) ? QSizeF(stored).transposed() : QSizeF(stored);
        const double aspect = shown.width() / shown.height();
        rotate = (aspect < 1 && targetLandscape) || (aspect > 1 && targetPortrait);
        // Decode only what the fitted picture needs: the largest DCT reduction that still covers it.
        const QSizeF turned = rotate ? shown.transposed() : shown;
        // A 6000 x 4000 photo for a 400 x 600 target is to be turned, so it is measured as 4000 x
        // 6000: the scale is 0.1 and the wanted size 600 x 400, again in the unturned direction.
        // Measured unturned, the scale would be 0.067 and the decode could come out too small.
        const double scale = std::min(target.width() / turned.width(), target.height() / turned.height());
        QSizeF wanted = shown * scale;
        // The reduction is worked out against the stored pixels, so the wanted size goes back to
        // the stored direction.
        if (ImageOrientation::swapsSides(orientation))
            wanted.transpose();
        const int reduction = ImageSource::reductionFor(stored, wanted);
        picture = source.decode(ImageSource::DecodeOptions(0, true, reduction), &error);
    }
    if (picture.isNull())
        return {};
    // A PDF page has not been judged for turning yet, as the test above belongs to the photo
    // branch.
    if (!rotate) {
        const double aspect = double(picture.width()) / picture.height();
        rotate = (aspect < 1 && targetLandscape) || (aspect > 1 && targetPortrait);
    }
    if (rotate)
        picture = picture.transformed(QTransform().rotate(90));   // orientation 6: a quarter turn clockwise

    CIImage image = CIImage::imageWithQImage(picture);
    // The smaller factor keeps the whole picture inside the target. It is taken from the decoded
    // sides, which the reduction may already have made smaller than the stored ones.
    const double scale = std::min(target.width() / picture.width(), target.height() / picture.height());
    if (target.width() > kLanczosAbove && target.height() > kLanczosAbove) {
        std::unique_ptr<CIFilter> lanczos = CIFilter::filterWithName(QStringLiteral("CILanczosScaleTransform"));
        if (lanczos) {
            lanczos->setValue(QStringLiteral("inputImage"), QVariant::fromValue(image));
            lanczos->setValue(QStringLiteral("inputScale"), scale);
            image = lanczos->outputImage();
        }
    } else {
        image = image.imageByApplyingTransform(QTransform::fromScale(scale, scale));
    }
    if (image.isNull())
        return {};
    const QRectF extent = image.extent();
    const QPointF offset((extent.width() - target.width()) / 2, (extent.height() - target.height()) / 2);
    // The target rectangle is laid around the middle of the scaled picture, then moved to the
    // origin. A 300 x 150 picture in a 300 x 300 target gives a rectangle starting at y = -75, and
    // the move by +75 puts the picture at y = 75 to 225.
    const QRectF centred(extent.topLeft() + offset, target);
    if (centred != extent)
        image = image.imageByCroppingToRect(centred).imageByTranslating(-centred.x(), -centred.y());
    return image;
}

QImage QAVO_ImageURL::rasterOf(const CIImage& image)
{
    if (image.isNull())
        return {};
    const QRectF extent = image.extent();
    // Scaling leaves fractional extents, such as 200.1 for 2001 pixels at 0.1, so position and
    // size are rounded to whole pixels before rendering.
    return CIContext::render(image, QRectF(QPointF(std::round(extent.x()), std::round(extent.y())),
                                           QSizeF(std::round(extent.width()), std::round(extent.height()))));
}

QImage QAVO_ImageURL::imageRaster()
{
    return rasterOf(imagePreProcessWithOptions({}));
}

// ---- Displayed image ----------------------------------------------------------------------------

QVariantMap QAVO_ImageURL::isRendering() const
{
    QMutexLocker lock(&m_mutex);
    return m_isRendering;
}

// Tests and sets the mark under one lock, so of several callers with the same key just one gets
// true. Whoever gets true must see that clearRenderingMark() follows, or that key is not rendered
// again.
bool QAVO_ImageURL::markRendering(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    if (m_isRendering.value(key).toBool())
        return false;
    m_isRendering.insert(key, true);
    return true;
}

void QAVO_ImageURL::clearRenderingMark(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    m_isRendering.remove(key);
}

// An empty `rendered` marks a template composition, which is taken without comparing URLs. A
// photo's render is taken only while the item still shows that URL. The mark is cleared even when
// the image is null or refused, so a later call can try again.
void QAVO_ImageURL::setDisplayedImageFromRender(const QImage& image, const QString& renderKey, const QUrl& rendered)
{
    if (!image.isNull() && (rendered.isEmpty() || rendered == URL())) {
        m_displayedImage = image;
        changed(QStringLiteral("displayedImage"));
    }
    clearRenderingMark(renderKey);
}

// Returns the last displayed image at once, possibly null, and starts a render if none is under
// way for the same template or photo. The new picture arrives on the main thread through
// setDisplayedImageFromRender().
QImage QAVO_ImageURL::displayedImage()
{
    Logger::verbose(QStringLiteral("isRendering:%1").arg(QStringList(isRendering().keys()).join(QLatin1Char(','))));
    QString key;
    bool useTemplate = false;
    DispatchQueue::main().sync([&] {
        // A template takes precedence. If its render is already running the key stays empty, and
        // the photo is not rendered in its place.
        if (m_template) {
            const QString templateKey = m_template->documentURL().toString();
            if (markRendering(templateKey)) {
                key = templateKey;
                useTemplate = true;
            }
        } else if (!URL().isEmpty() && markRendering(URL().toString())) {
            key = URL().toString();
        }
    });
    if (key.isEmpty())
        return m_displayedImage;

    const QUrl url = URL();
    if (!useTemplate) {
        const QSizeF size = sizeThumbnail();
        setAutoRotate(true);
        renderingQueue().async([self = m_self, url, size, key] {
            const QImage raster = rasterOf(imagePreProcess(url, size));
            Logger::verbose(QStringLiteral("(1) current:%1 _url:%2").arg(Logger::escaped(url.toString()), Logger::escaped(url.toString())));
            DispatchQueue::main().async([self, raster, url, key] {
                QAVO_ImageURLPtr item = self.lock();
                if (!item)
                    return;
                Logger::verbose(QStringLiteral("(2) current:%1 _url:%2").arg(Logger::escaped(item->URL().toString()), Logger::escaped(url.toString())));
                // The item may have moved to another photo during the render. The call is still
                // made, with a null image, because it also clears the mark set for the old URL.
                item->setDisplayedImageFromRender(item->URL() == url ? raster : QImage(), key, url);
            });
        });
        return m_displayedImage;
    }

    const auto operations = currentTemplateOperations();
    if (!operations.composedImage) {
        // No render will follow to clear the mark, so it is given back here.
        clearRenderingMark(key);
        return m_displayedImage;
    }
    // The crop goes to the template as the item holds it.
    const QString crop = url.isEmpty() ? QString() : cropRectString();
    renderingQueue().async([self = m_self, operations, documentTemplate = m_template, url, crop, key] {
        const QImage composed = operations.composedImage(documentTemplate, url, crop);
        if (composed.width() < 2 || composed.height() < 2)
            Logger::error(QStringLiteral("%1 produced malformed image of size %2")
                              .arg(QStringLiteral("-[QAVO_ImageURL displayedImage]_block_invoke_4"),
                                   GeometryText::stringFromSize(QSizeF(composed.size()))));
        // A composition under two pixels on either side is passed on as null: the earlier image
        // stays and the mark is still cleared.
        const QImage image = composed.width() < 2 || composed.height() < 2 ? QImage() : composed;
        DispatchQueue::main().async([self, image, key] {
            if (QAVO_ImageURLPtr item = self.lock())
                item->setDisplayedImageFromRender(image, key, QUrl());
        });
    });
    return m_displayedImage;
}

// Looks in the disk cache first, and a hit is returned without touching m_displayedImage. On a
// miss it starts a render and returns the last displayed image, as displayedImage() does.
QImage QAVO_ImageURL::displayedImage2()
{
    const QSizeF size = sizeThumbnail();
    // One look at the photo gives the key both to find the entry and to store the render under.
    const QString cacheKey = cacheKeyForSize(size);
    const QImage cached = cachedImageForKey(cacheKey);
    if (!cached.isNull())
        return cached;
    Logger::verbose(QStringLiteral("isRendering:%1").arg(QStringLiteral("Y")));
    const QUrl url = URL();
    bool marked = false;
    // Uses the same mark as displayedImage(), the URL's text, so the two methods do not render one
    // photo at the same time.
    DispatchQueue::main().sync([&] { marked = !url.isEmpty() && markRendering(url.toString()); });
    if (marked) {
        setAutoRotate(true);
        DispatchQueue::global(DispatchQueue::kQOSUserInteractive).async([self = m_self, url, size, cacheKey] {
            const QImage raster = rasterOf(imagePreProcess(url, size));
            // The key was taken before the photo was read. If the file changes meanwhile, the
            // render is stored under the old key and a later look, with the new time or size, does
            // not find it. An empty key, from a file that could not be examined, means show but do
            // not store.
            if (!raster.isNull() && !cacheKey.isEmpty())
                cacheImage(raster, cacheKey);
            DispatchQueue::main().async([self, raster, url] {
                if (QAVO_ImageURLPtr item = self.lock())
                    item->setDisplayedImageFromRender(raster, url.toString(), url);
            });
        });
    }
    return m_displayedImage;
}

// The reply comes on the main thread, and not at all if no bitmap could be made. The URL is
// copied, so the request does not depend on the item staying alive.
void QAVO_ImageURL::unprocessedImageForSize(QSizeF size, const std::function<void(const QImage&)>& reply)
{
    renderingQueue().async([url = URL(), size, reply] {
        const QImage bitmap = MRVKLN_Extras_NSURL_Image::thumbnailImageWithMaxSize(url, size);
        if (bitmap.isNull() || !reply)
            return;
        DispatchQueue::main().async([reply, bitmap] { reply(bitmap); });
    });
}

// ---- Disk cache ---------------------------------------------------------------------------------

QString QAVO_ImageURL::cachesDirectory()
{
    // The initialiser runs once per process, on the first call, and C++ makes other threads wait
    // for it. The folder is therefore not made again if it disappears while the program runs.
    static const QString folder = [] {
        const QString path = QDir(Paths::userCaches()).filePath(QStringLiteral("Vantorel/QAVO"));
        const QFileInfo info(path);
        if (info.exists() && !info.isDir()) {
            Logger::error(Logger::escaped(path));
        } else if (!info.exists()) {
            makeDirectory(QUrl::fromLocalFile(path));
        }
        // Thumbnails of customers' photos are nobody else's business.
        ::chmod(QFile::encodeName(path).constData(), 0700);
        return path;
    }();
    return folder;
}

// Builds the key from the file's identity and state instead of its path: a renamed photo keeps its
// entry, and an edited one gets a new key while the old entry waits for the prune. Device 5 and
// inode 77 at 192 x 192 give a key that starts with 5_77. and ends with .192_192. Fractions of the
// size are cut off.
QString QAVO_ImageURL::cacheKeyForFile(const QString& path, QSizeF size)
{
    struct stat info;
    // stat() follows symbolic links, so a link shares the entry of the photo it points to. Folders
    // and other non-regular files get no key.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec);
    return QStringLiteral("%1_%2.%3.%4.%5.%6_%7")
        .arg(quint64(info.st_dev))
        .arg(quint64(info.st_ino))
        .arg(modified.toString(QStringLiteral("yyyyMMddHHmmss")))
        .arg(qint64(info.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'))
        .arg(qint64(info.st_size))
        .arg(int(size.width()))
        .arg(int(size.height()));
}

QString QAVO_ImageURL::cacheKeyForSize(QSizeF size) const
{
    return cacheKeyForFile(pathOf(URL()), size);
}

namespace {

QString entryPath(const QString& key)
{
    return QDir(QAVO_ImageURL::cachesDirectory()).filePath(key + QStringLiteral(".png"));
}

// Without a slash the entry stays directly in the cache folder, and without a leading dot it can't
// be mistaken for a temporary .entry file. The empty key of an unreadable photo is refused too.
bool isCacheKey(const QString& key)
{
    return !key.isEmpty() && !key.contains(QLatin1Char('/')) && !key.startsWith(QLatin1Char('.'));
}

} // namespace

void QAVO_ImageURL::cacheImage(const QImage& image, const QString& key)
{
    if (image.isNull() || !isCacheKey(key))
        return;
    // The PNG is made in memory first, so the number of bytes written can be checked against its
    // full length.
    const QString path = entryPath(key);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return;
    // Written beside its name and renamed over it, so a reader never sees half an entry. Not synced
    // to disk: an entry lost or damaged in a crash only counts as missing.
    QTemporaryFile file(QDir(cachesDirectory()).filePath(QStringLiteral(".entry.XXXXXX")));
    if (!file.open() || file.write(png) != png.size() || !file.flush()
        || ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return;   // a failed write leaves no entry
    // After the rename the file belongs to the cache under its new name, so the object must no
    // longer remove it. On the early return above, auto-removal is still on and clears away the
    // temporary file.
    file.setAutoRemove(false);
    static std::atomic<int> written{0};
    // fetch_add() gives the count before this entry, so the 1st, 65th and 129th successful writes
    // prune. The counter is shared by the threads and starts anew with each process.
    if (written.fetch_add(1) % kPruneEvery == 0)
        pruneCache();
}

QImage QAVO_ImageURL::cachedImageForKey(const QString& key)
{
    if (!isCacheKey(key))
        return {};
    const QString path = entryPath(key);
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info;
    // A missing entry is an ordinary miss and is not logged. lstat() does not follow links, so a
    // symbolic link fails the regular-file test below and is removed as damaged.
    if (::lstat(encoded.constData(), &info) != 0)
        return {};
    QImage image;
    if (S_ISREG(info.st_mode) && info.st_size <= kCacheEntryMaxBytes) {
        QImageReader reader(path, "PNG");
        // Qt takes this limit in megabytes and treats 0 as no limit, so kCacheEntryMaxBytes has to
        // stay at 1 MB or more for the whole-number division to leave a limit.
        reader.setAllocationLimit(int(kCacheEntryMaxBytes / (1024 * 1024)) * 4);
        image = reader.read();
    }
    if (image.isNull()) {
        Logger::error(QStringLiteral("damaged thumbnail cache entry %1 removed").arg(Logger::escaped(path)));
        QFile::remove(path);
        return {};
    }
    // Used now: the prune removes the least recently used entries first.
    ::utimensat(AT_FDCWD, encoded.constData(), nullptr, 0);
    return image;
}

void QAVO_ImageURL::cacheImageOfSize(const QImage& image, QSizeF size)
{
    cacheImage(image, cacheKeyForSize(size));
}

QImage QAVO_ImageURL::cachedImageOfSize(QSizeF size) const
{
    return cachedImageForKey(cacheKeyForSize(size));
}

// Sums the entries and, once they exceed the cap, deletes from the longest unused on. The
// modification time serves as the time of last use, because cachedImageForKey() sets it to now on
// a hit.
void QAVO_ImageURL::pruneCache(qint64 capBytes)
{
    struct Entry
    {
        qint64 used;
        qint64 bytes;
        QString path;
    };
    std::vector<Entry> entries;
    qint64 total = 0;
    QDirIterator it(cachesDirectory(), {QStringLiteral("*.png")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    while (it.hasNext() && qsizetype(entries.size()) < kPruneMaxEntries) {
        const QString path = it.next();
        struct stat info;
        // Another thread or process may remove an entry between the listing and this call; it is
        // then simply left out.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        entries.push_back({qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, qint64(info.st_size), path});
        total += info.st_size;
    }
    if (total <= capBytes)
        return;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    // Down to nine tenths, so the next few entries do not prune again.
    const qint64 goal = capBytes / 10 * 9;
    for (const Entry& entry : entries) {
        if (total <= goal)
            break;
        // Only bytes really freed are subtracted; if an entry can't be removed, the loop goes on
        // to the next oldest.
        if (QFile::remove(entry.path))
            total -= entry.bytes;
    }
}
