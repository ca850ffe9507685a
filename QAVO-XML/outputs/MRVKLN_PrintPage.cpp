/*
 * Holds the images, filters, colour settings and property map of one print, and renders its
 * thumbnail and preview in the background. Setters of what shapes the picture go through
 * changed(), which announces the key and the keys that depend on it. An image getter returns what
 * is held at once and may start a render: the main thread takes a snapshot of the page, a queue of
 * a shared pool renders it, and the main thread stores and announces the result. A mutex guards
 * the colour fields, and the render-in-progress flags are set and cleared on the main thread.
 */
#include "MRVKLN_PrintPage.h"

#include "MRVKLN_PrintPage_DNP.h"
#include "MRVKLN_PrintPage_p.h"

#include "CIFilter.h"
#include "Defaults.h"
#include "GeometryText.h"
#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_NSProcessInfo.h"
#include "MRVKLN_SystemInfo.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>

// Keys into m_properties. The typed getters below read through them, so a value put in through
// properties() under the same text is seen by the getters too.
const QString MRVKLN_PrintPage::kDateInitKey = QStringLiteral("dateInit");
const QString MRVKLN_PrintPage::kDatePrintStartKey = QStringLiteral("datePrintStart");
const QString MRVKLN_PrintPage::kDatePrintCompleteKey = QStringLiteral("datePrintComplete");
const QString MRVKLN_PrintPage::kGravityKey = QStringLiteral("gravity");
const QString MRVKLN_PrintPage::kAutoRotateKey = QStringLiteral("autoRotate");
const QString MRVKLN_PrintPage::kApplyImageFiltersKey = QStringLiteral("applyImageFilters");
const QString MRVKLN_PrintPage::kRequiresIdealMediaKey = QStringLiteral("requiresIdealMedia");
const QString MRVKLN_PrintPage::kMediaNameKey = QStringLiteral("mediaName");
const QString MRVKLN_PrintPage::kReasonKey = QStringLiteral("reason");

const QString MRVKLN_PrintPage::kGravityResize = QStringLiteral("resize");
const QString MRVKLN_PrintPage::kGravityResizeAspect = QStringLiteral("resizeAspect");
const QString MRVKLN_PrintPage::kGravityResizeAspectFill = QStringLiteral("resizeAspectFill");

// Keys of the option maps handed to the rendering calls, as startThumbnailRender() does.
const QString MRVKLN_PrintPage::kIsPreviewImageOption = QStringLiteral("isPreviewImage");
const QString MRVKLN_PrintPage::kDrawsCanvasOption = QStringLiteral("DrawsCanvas");
const QString MRVKLN_PrintPage::kURLImageOption = QStringLiteral("urlImage");
const QString MRVKLN_PrintPage::kImageFiltersOption = QStringLiteral("imageFilters");
const QString MRVKLN_PrintPage::kImageGravityOption = QStringLiteral("imageGravity");
const QString MRVKLN_PrintPage::kOutputSizeOption = QStringLiteral("outputSize");
const QString MRVKLN_PrintPage::kPreviewSizeOption = QStringLiteral("previewSize");

const QString MRVKLN_PrintPage::kBitsPerComponentKey = QStringLiteral("bitsPerComponent");
const QString MRVKLN_PrintPage::kPlanarKey = QStringLiteral("planar");
const QString MRVKLN_PrintPage::kCMYKey = QStringLiteral("cmy");
const QString MRVKLN_PrintPage::kWidthKey = QStringLiteral("width");
const QString MRVKLN_PrintPage::kHeightKey = QStringLiteral("height");
const QString MRVKLN_PrintPage::kNumberOfComponentsKey = QStringLiteral("numberOfComponents");
const QString MRVKLN_PrintPage::kBytesPerRowKey = QStringLiteral("bytesPerRow");
const QString MRVKLN_PrintPage::kAlphaInfoKey = QStringLiteral("alphaInfo");
const QString MRVKLN_PrintPage::kColorSpaceKey = QStringLiteral("colorSpace");
const QString MRVKLN_PrintPage::kErrorKey = QStringLiteral("error");

const QString MRVKLN_PrintPage::kProfileNameKey = QStringLiteral("name");
const QString MRVKLN_PrintPage::kProfileModelKey = QStringLiteral("model");
const QString MRVKLN_PrintPage::kProfileComponentCountKey = QStringLiteral("componentCount");
const QString MRVKLN_PrintPage::kProfileURLKey = QStringLiteral("url");
const QString MRVKLN_PrintPage::kProfileUTTypeKey = QStringLiteral("utType");

namespace {

const QString kThumbnailSizeDefaultsKey = QStringLiteral("thumbnailSizeCustom");

// Keys whose observers must hear of a change of another key.
const QHash<QString, QStringList>& dependentKeys()
{
    // One level deep: changed() announces the listed keys but does not look them up in turn, so a
    // key's list must name everything that depends on it.
    static const QHash<QString, QStringList> table{
        {QStringLiteral("inputImages"), {QStringLiteral("previewItemsCount"), QStringLiteral("previewItemURL"), QStringLiteral("imagePreview")}},
        {QStringLiteral("previewItemIndex"), {QStringLiteral("previewItemURL")}},
        {QStringLiteral("multicut"), {QStringLiteral("selectedPaperIndex"), QStringLiteral("imagePreview")}},
        {QStringLiteral("quality"), {QStringLiteral("imagePreview")}},
        {QStringLiteral("imageFilters"), {QStringLiteral("imagePreview")}},
        {QStringLiteral("printerProfileICC"), {QStringLiteral("imagePreview")}},
        {QStringLiteral("imageGravity"), {QStringLiteral("imagePreview")}},
        {QStringLiteral("colorManagement"), {QStringLiteral("imagePreview")}},
        {QStringLiteral("autoRotate"), {QStringLiteral("imagePreview")}},
        {QStringLiteral("applyImageFilters"), {QStringLiteral("imagePreview")}},
    };
    return table;
}

// The process's rendering pool; made once and never destroyed, as threads may still reach it
// while the process exits.
struct RenderingPool
{
    QList<DispatchQueue> queues;
    // Index of the queue to hand out next; read and moved on the atomic queue.
    qsizetype next = 0;
    DispatchQueue atomic = DispatchQueue::serial("shared.atomic.printPage");

    RenderingPool()
    {
        // At least one queue, even if the processor count comes back as 0: renderingQueue() takes
        // an element and divides by the size of the list.
        const qint64 count = std::max<qint64>(1, MRVKLN_NSProcessInfo::systemInfo().cpuCountLogical());
        for (qint64 i = 0; i < count; ++i)
            queues.append(DispatchQueue::serial(QByteArray("printPage.rendering.") + QByteArray::number(i)));
    }
};

RenderingPool& renderingPool()
{
    static RenderingPool* pool = new RenderingPool;
    return *pool;
}

// Runs the block on the main thread: at once when the caller is there, else queued.
void onMainThread(DispatchQueue::Block block)
{
    if (MRVKLN_Dispatch::isMainQueue())
        block();
    else
        DispatchQueue::main().async(std::move(block));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation and copies

MRVKLN_PrintPage::MRVKLN_PrintPage(EmptyTag) {}

// An ordinary page starts with one copy, auto-rotation and its creation time in UTC; the EmptyTag
// constructor leaves the property map empty.
MRVKLN_PrintPage::MRVKLN_PrintPage()
{
    m_colorManagement = 1;
    m_copies = 1;
    m_properties.insert(kAutoRotateKey, true);
    m_properties.insert(kDateInitKey, QDateTime::currentDateTimeUtc());
}

MRVKLN_PrintPage::~MRVKLN_PrintPage() = default;

// Pages have to be owned by a shared_ptr, because print() and both render starts call
// shared_from_this().
std::shared_ptr<MRVKLN_PrintPage> MRVKLN_PrintPage::create()
{
    return std::shared_ptr<MRVKLN_PrintPage>(new MRVKLN_PrintPage);
}

std::shared_ptr<MRVKLN_PrintPage> MRVKLN_PrintPage::emptyPage()
{
    return std::shared_ptr<MRVKLN_PrintPage>(new MRVKLN_PrintPage(EmptyTag{}));
}

std::shared_ptr<MRVKLN_PrintPage> MRVKLN_PrintPage::printPageForModel(const QString& modelName)
{
    const QString lower = modelName.toLower();
    quint64 code = 0;
    // The test for "90" comes first, so a name with both numbers gives 57. "Mitsu80" gives 56, and
    // a "mitsu" name with neither gives 47.
    if (lower.startsWith(QLatin1String("mitsu")))
        code = lower.contains(QLatin1String("90")) ? 57 : lower.contains(QLatin1String("80")) ? 56 : 47;
    std::shared_ptr<MRVKLN_PrintPage> page = printPageForOldQavo(QVariantMap{{QStringLiteral("printer"), code}});
    // Code 0 says nothing about the model, so the name itself becomes the requirement, in the
    // spelling the caller gave.
    if (page && code == 0)
        page->setRequiredModel(modelName);
    return page;
}

// Assigns the fields directly, so the target announces nothing. A field not listed here keeps the
// target's value. The property map is replaced whole, so the copy carries the source's creation
// date, not its own.
void MRVKLN_PrintPage::copyInto(MRVKLN_PrintPage& page) const
{
    page.m_inputImages = m_inputImages;
    page.m_imageFilters = m_imageFilters;
    page.m_properties = m_properties;
    {
        // Locks the source's colour fields only; the target must not yet be in use by another
        // thread.
        QMutexLocker lock(&m_colorMutex);
        page.m_printerProfileICC = m_printerProfileICC;
        page.m_colorManagement = m_colorManagement;
    }
    page.m_printer = m_printer;
}

std::shared_ptr<MRVKLN_PrintPage> MRVKLN_PrintPage::copy() const
{
    std::shared_ptr<MRVKLN_PrintPage> page = create();
    copyInto(*page);
    return page;
}

// Adds the model, size and resolution to a plain copy, so that a rendering thread can work on the
// result while the page itself goes on changing.
std::shared_ptr<MRVKLN_PrintPage> MRVKLN_PrintPage::renderingCopy() const
{
    std::shared_ptr<MRVKLN_PrintPage> page = copy();
    page->m_printerModel = m_printerModel;
    page->m_requiredModel = m_requiredModel;
    page->m_outputSize = m_outputSize;
    page->m_outputResolution = m_outputResolution;
    return page;
}

QString MRVKLN_PrintPage::description() const
{
    // Without a printer the first part is empty, and without images the second: a lone
    // "a/photo.jpg" gives " - photo.jpg". Both texts go in by one arg() call, so a "%2" inside the
    // printer's description is not replaced.
    const std::shared_ptr<MRVKLN_USBPrinter> device = printer();
    return QStringLiteral("%1 - %2").arg(device ? device->description() : QString(),
                                         QFileInfo(m_inputImages.value(0).path()).fileName());
}

// Without a printer nothing happens. The device gets a shared pointer to this page, not a copy.
void MRVKLN_PrintPage::print()
{
    if (const std::shared_ptr<MRVKLN_USBPrinter> device = printer())
        device->printPage(shared_from_this());
}

void MRVKLN_PrintPage::configureNamedPaper(const QString&, const QString&) {}

void MRVKLN_PrintPage::showPrintPanel(QObject*)
{
    Logger::error(QStringLiteral("-[MRVKLN_PrintPage showPrintPanel:]"));
}

void MRVKLN_PrintPage::changed(const QString& key)
{
    // Any change of what the page shows may make a thumbnail possible again.
    if (key != QLatin1String("imageThumbnail") && key != QLatin1String("imagePreview"))
        m_thumbnailUnavailable = false;
    Q_EMIT didChangeValueForKey(key);
    for (const QString& dependent : dependentKeys().value(key))
        Q_EMIT didChangeValueForKey(dependent);
}

// ---------------------------------------------------------------------------------------------
// Fields

qint32 MRVKLN_PrintPage::colorManagement() const
{
    QMutexLocker lock(&m_colorMutex);
    return m_colorManagement;
}

// The signal goes out after the lock is released, so no slot runs while the colour mutex is held.
void MRVKLN_PrintPage::setColorManagement(qint32 value)
{
    {
        QMutexLocker lock(&m_colorMutex);
        m_colorManagement = value;
    }
    changed(QStringLiteral("colorManagement"));
}

QUrl MRVKLN_PrintPage::printerProfileICC() const
{
    QMutexLocker lock(&m_colorMutex);
    return m_printerProfileICC;
}

void MRVKLN_PrintPage::setPrinterProfileICC(const QUrl& url)
{
    {
        QMutexLocker lock(&m_colorMutex);
        m_printerProfileICC = url;
    }
    changed(QStringLiteral("printerProfileICC"));
}

// Takes any index, even one outside the images; previewItemURL() sorts that out when it is read.
void MRVKLN_PrintPage::setPreviewItemIndex(qint64 index)
{
    m_previewItemIndex = index;
    changed(QStringLiteral("previewItemIndex"));
}

void MRVKLN_PrintPage::setInputImages(const QList<QUrl>& urls)
{
    m_inputImages = urls;
    changed(QStringLiteral("inputImages"));
}

void MRVKLN_PrintPage::setImageFilters(const QList<Filters>& filters)
{
    m_imageFilters = filters;
    changed(QStringLiteral("imageFilters"));
}

// Hands out the map itself. A write through it bypasses changed(): observers hear nothing, and a
// thumbnail marked unavailable stays so.
QVariantMap& MRVKLN_PrintPage::properties()
{
    return m_properties;
}

QDateTime MRVKLN_PrintPage::dateInit() const
{
    return m_properties.value(kDateInitKey).toDateTime();
}

QDateTime MRVKLN_PrintPage::datePrintStart() const
{
    return m_properties.value(kDatePrintStartKey).toDateTime();
}

QDateTime MRVKLN_PrintPage::datePrintComplete() const
{
    return m_properties.value(kDatePrintCompleteKey).toDateTime();
}

// A missing value, or one that is not text, reads as aspect fill.
QString MRVKLN_PrintPage::imageGravity() const
{
    const QVariant gravity = m_properties.value(kGravityKey);
    return gravity.typeId() == QMetaType::QString ? gravity.toString() : kGravityResizeAspectFill;
}

// A null text removes the entry, which brings back the default of imageGravity().
void MRVKLN_PrintPage::setImageGravity(const QString& gravity)
{
    if (gravity.isNull())
        m_properties.remove(kGravityKey);
    else
        m_properties.insert(kGravityKey, gravity);
    changed(QStringLiteral("imageGravity"));
}

bool MRVKLN_PrintPage::autoRotate() const
{
    // The default matters for pages from emptyPage(), whose map has no entry.
    return m_properties.value(kAutoRotateKey, true).toBool();
}

void MRVKLN_PrintPage::setAutoRotate(bool value)
{
    m_properties.insert(kAutoRotateKey, value);
    changed(QStringLiteral("autoRotate"));
}

// Until it is set explicitly, the answer follows the filters: one filter gives true, none gives
// false. Once setApplyImageFilters(false) was called it stays false, whatever filters are added.
bool MRVKLN_PrintPage::applyImageFilters() const
{
    const QVariant value = m_properties.value(kApplyImageFiltersKey);
    return value.isValid() ? value.toBool() : !m_imageFilters.isEmpty();
}

void MRVKLN_PrintPage::setApplyImageFilters(bool value)
{
    m_properties.insert(kApplyImageFiltersKey, value);
    changed(QStringLiteral("applyImageFilters"));
}

bool MRVKLN_PrintPage::requiresIdealMedia() const
{
    return m_properties.value(kRequiresIdealMediaKey, false).toBool();
}

// Stored without changed(), as are the media name and the reason, so no observer hears of it.
void MRVKLN_PrintPage::setRequiresIdealMedia(bool value)
{
    m_properties.insert(kRequiresIdealMediaKey, value);
}

QString MRVKLN_PrintPage::mediaName() const
{
    return m_properties.value(kMediaNameKey).toString();
}

void MRVKLN_PrintPage::setMediaName(const QString& name)
{
    if (name.isNull())
        m_properties.remove(kMediaNameKey);
    else
        m_properties.insert(kMediaNameKey, name);
}

QString MRVKLN_PrintPage::reason() const
{
    return m_properties.value(kReasonKey).toString();
}

void MRVKLN_PrintPage::setReason(const QString& reason)
{
    if (reason.isNull())
        m_properties.remove(kReasonKey);
    else
        m_properties.insert(kReasonKey, reason);
}

// Made at the first request and then kept. There is no lock, so two threads must not make the
// first request at the same time.
DispatchGroup MRVKLN_PrintPage::groupPrint()
{
    if (!m_groupPrint)
        m_groupPrint = std::make_unique<DispatchGroup>();
    return *m_groupPrint;
}

void MRVKLN_PrintPage::setImageThumbnail(const QImage& image)
{
    m_imageThumbnail = image;
    changed(QStringLiteral("imageThumbnail"));
}

void MRVKLN_PrintPage::setImagePreview(const QImage& image)
{
    m_imagePreview = image;
    changed(QStringLiteral("imagePreview"));
}

// A negative width counts as 0, since converting a negative double to an unsigned integer is
// undefined. A fraction is cut off: 1844.9 gives 1844.
quint64 MRVKLN_PrintPage::pixelsWide() const
{
    return quint64(std::max(0.0, outputSize().width()));
}

quint64 MRVKLN_PrintPage::pixelsHigh() const
{
    return quint64(std::max(0.0, outputSize().height()));
}

// An index out of range falls back to the first image: index 5 with two images gives image 0. With
// no images the URL is empty.
QUrl MRVKLN_PrintPage::previewItemURL() const
{
    if (m_previewItemIndex >= 0 && m_previewItemIndex < m_inputImages.size())
        return m_inputImages.at(m_previewItemIndex);
    return m_inputImages.value(0);
}

// ---------------------------------------------------------------------------------------------
// Thumbnail and preview

DispatchQueue MRVKLN_PrintPage::atomicQueue()
{
    return renderingPool().atomic;
}

// Hands out the queues in turn: with four of them the order is 0, 1, 2, 3, 0. Two renders may
// therefore run side by side, while those on one queue follow each other. The call waits for its
// block, which is why the block may write to the local variable by reference.
DispatchQueue MRVKLN_PrintPage::renderingQueue()
{
    RenderingPool& pool = renderingPool();
    DispatchQueue queue;
    pool.atomic.sync([&pool, &queue] {
        queue = pool.queues.at(pool.next);
        pool.next = (pool.next + 1) % pool.queues.size();
    });
    return queue;
}

QSizeF MRVKLN_PrintPage::thumbnailSize()
{
    const QSizeF size = GeometryText::sizeFromString(Defaults::standard().stringForKey(kThumbnailSizeDefaultsKey));
    // A missing or unreadable setting, or one with a side of 0 or less, gives 64 by 64.
    return size.width() > 0 && size.height() > 0 ? size : QSizeF(64, 64);
}

// Does not wait: the result may be null at first, and the finished image is announced under
// "imageThumbnail". No render starts while an image is held, one is under way, or the last one
// came out empty and no setting has changed since.
QImage MRVKLN_PrintPage::imageThumbnail()
{
    if (m_imageThumbnail.isNull() && !m_didUpdateImageThumbnail && !m_thumbnailUnavailable)
        startThumbnailRender();
    return m_imageThumbnail;
}

// Starts a render even when a preview is already held, unless one is under way, and returns the
// held one meanwhile.
QImage MRVKLN_PrintPage::imagePreview()
{
    if (!m_didUpdateImagePreview)
        startPreviewRender();
    return m_imagePreview;
}

void MRVKLN_PrintPage::startThumbnailRender()
{
    // The captured pointer keeps the page alive until the last of the three steps has run.
    onMainThread([self = shared_from_this()] {
        // Checked again here because requests from other threads are queued, and several may pass
        // the getter's test before the first of them runs.
        if (self->m_didUpdateImageThumbnail)
            return;
        self->m_didUpdateImageThumbnail = true;
        self->outputColorSpace();   // a bad profile leaves the page itself, not only the copy
        // Taken after the colour space call, so the snapshot has the profile as that call left it.
        const std::shared_ptr<MRVKLN_PrintPage> snapshot = self->renderingCopy();
        const QSizeF size = thumbnailSize();
        renderingQueue().async([self, snapshot, size] {
            const QVariantMap options{{kIsPreviewImageOption, true}, {kPreviewSizeOption, GeometryText::stringFromSize(size)}};
            const QImage thumbnail = PrintPageRendering::renderToImage(snapshot->imagePreProcessWithOptions(options),
                                                                       snapshot->outputColorSpace());
            DispatchQueue::main().async([self, thumbnail] {
                self->m_didUpdateImageThumbnail = false;
                // A page that shows nothing is not rendered again on every request (observers
                // ask at once), only after one of its settings changed.
                if (thumbnail.isNull()) {
                    // Set before an old thumbnail is replaced by the null image, so that an
                    // observer asking during that signal does not start another render. With no
                    // old thumbnail there is nothing to announce.
                    self->m_thumbnailUnavailable = true;
                    if (self->m_imageThumbnail.isNull())
                        return;
                }
                self->setImageThumbnail(thumbnail);
            });
        });
    });
}

void MRVKLN_PrintPage::startPreviewRender()
{
    onMainThread([self = shared_from_this()] {
        if (self->m_didUpdateImagePreview)
            return;
        self->m_didUpdateImagePreview = true;
        // The next thumbnail request renders anew.
        self->m_imageThumbnail = QImage();
        self->outputColorSpace();
        // The worker reads this copy alone; the page is touched again only back on the main
        // thread.
        const std::shared_ptr<MRVKLN_PrintPage> snapshot = self->renderingCopy();
        renderingQueue().async([self, snapshot] {
            const QImage preview = snapshot->imageRaster();
            DispatchQueue::main().async([self, preview] {
                // Cleared before the result is announced, so a request made from a slot is not
                // turned away. A null preview is stored and announced like any other.
                self->m_didUpdateImagePreview = false;
                self->setImagePreview(preview);
            });
        });
    });
}
