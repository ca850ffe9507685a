#pragma once

#include "CIImage.h"
#include "DispatchQueue.h"
#include "Error.h"
#include "VNBarcodeObservation.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QAVO_XML_object;
class QAVO_ImageURL;
using QAVO_ImageURLPtr = std::shared_ptr<QAVO_ImageURL>;


// The image item: the one object that stands for one photo file everywhere in the station. It
// carries the file's URL and types, its dates, the operator's flags, the customer previewer's
// display timing and the thumbnail settings, and keeps two counters in the photo's own settings
// record ("displayedTimeCumulative", "dateAddedFirst") so that they survive restarts and moves.
//
// Items live in shared pointers on the main thread, where the browser, the cells and the previewer
// use them. Thumbnail, displayed-image and barcode work runs on other queues with values copied out
// of the item; it reads only the fields guarded by the item's mutex and hands its results back on
// the main queue. Every change made through a setter is announced by didChangeValueForKey(key).
class QAVO_ImageURL : public QObject
{
    Q_OBJECT
    // Followed user defaults (through MRVKLN_binding): each assignment re-renders the thumbnail.
    Q_PROPERTY(QVariant prefShowCropMarks READ prefShowCropMarksFollowed WRITE setPrefShowCropMarks)
    Q_PROPERTY(QString colorCodeCropMarks READ colorCodeCropMarks WRITE setColorCodeCropMarks)
    Q_PROPERTY(QVariant prefCropMarksValue READ prefCropMarksValue WRITE setPrefCropMarksValue)
public:
    // Keys the item owns in the photo's settings record.
    static const QString kDisplayedTimeCumulativeKey;   // "displayedTimeCumulative"
    static const QString kDateAddedFirstKey;            // "dateAddedFirst"
    // User defaults the item follows or reads.
    static const QString kPrefThumbnailCropMarksShowKey;        // "prefThumbnailCropMarksShow"
    static const QString kPrefThumbnailCropMarksColorCodeKey;   // "prefThumbnailCropMarksColorCode"
    static const QString kPrefThumbnailCropMarksAspectRatioKey; // "prefThumbnailCropMarksAspectRatio"
    static const QString kPrefQavoPreviewerModeKey;             // "prefQavoPreviewerMode"
    static const QString kPrefThumbnailViewerAppliesTemplateKey; // "prefThumbnailViewerAppliesTemplate"
    static const QString kPrefURLThumbnailViewerTemplateKey;    // "prefURLThumbnailViewerTemplate"

    using DisplayCallback = std::function<void(double displayedSeconds)>;
    using BarcodeReply = std::function<void(const QList<VNBarcodeObservation>& observations, const Error& error)>;

    // The file's identity on its file system: what the platform's document identifier stands for.
    struct FileIdentity
    {
        quint64 device = 0;
        quint64 inode = 0;
        bool isValid() const { return inode != 0; }
        bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    };
    static FileIdentity fileIdentity(const QString& path);
    // Logs that a photo's settings record could not be written, once per file, so that a read-only
    // card does not flood the log.
    static void logRecordWriteFailure(const QString& path, const Error& error);

    // ---- Creation and identity
    // None for an empty URL.
    static QAVO_ImageURLPtr initWithURL(const QUrl& url);
    // The items of many files, in the order of `urls` (none for an empty URL): what each reads of
    // its file is read on worker threads side by side; the items are made on the calling thread.
    static QList<QAVO_ImageURLPtr> initWithURLs(const QList<QUrl>& urls);
    // The item of a renamed file: takes the old item's dates, marks and display timing.
    static QAVO_ImageURLPtr initWithURLForRenamed(const QUrl& url, const QAVO_ImageURL& renamed);
    QAVO_ImageURLPtr copy() const;
    ~QAVO_ImageURL() override;

    bool isEqual(const QAVO_ImageURL* other) const;
    size_t hash() const;
    QString description() const;

    // ---- Fields
    QUrl URL() const;
    void setURL(const QUrl& url);          // re-reads nothing
    QString uttype() const;
    QString uttypeActual() const;
    QUrl fileReference() const { return m_fileReference; }
    FileIdentity identity() const { return m_identity; }
    // The first picture's properties (ImageSource keys with "{Exif}", "{ExifAux}", "{TIFF}",
    // "{IPTC}", "{PNG}"), read on first use and kept until refresh().
    QVariantMap properties() const;
    void setProperties(const QVariantMap& properties);
    std::shared_ptr<QAVO_XML_object> documentTemplate() const;
    void setTemplate(const std::shared_ptr<QAVO_XML_object>& documentTemplate);
    QImage image() const { return m_image; }
    void setImage(const QImage& image);

    QDateTime dateAdded() const;
    QDateTime dateAddedFirst() const;
    QDateTime dateAppeared() const { return m_dateAppeared; }
    void setDateAppeared(const QDateTime& date);
    QDateTime dateDisappeared() const;
    void setDateDisappeared(const QDateTime& date);
    double displayedTime();
    void setDisplayedTime(double seconds);
    double displayDuration() const { return m_displayDuration; }
    void setDisplayDuration(double seconds);
    DisplayCallback didDisplayForDuration() const;
    void setDidDisplayForDuration(const DisplayCallback& callback);

    bool marked() const { return m_marked; }
    void setMarked(bool value);
    bool isHero() const { return m_isHero; }
    void setIsHero(bool value);
    bool isCompareItem() const { return m_isCompareItem; }
    void setIsCompareItem(bool value);
    bool isTrash() const { return m_isTrash; }
    void setIsTrash(bool value);
    bool selected() const { return m_selected; }
    void setSelected(bool value);
    bool showCropMarks() const { return m_showCropMarks; }
    void setShowCropMarks(bool value);
    bool applyTemplate() const { return m_applyTemplate; }
    void setApplyTemplate(bool value);
    bool autoRotate() const;
    void setAutoRotate(bool value);
    QVariant cameraCardImportGroup() const;
    void setCameraCardImportGroup(const QVariant& group);
    // The stored rectangle; an empty one becomes (0, 0, sizeOriented) on read.
    QRectF cropRect();
    void setCropRect(const QRectF& rect);
    bool didDealloc() const { return m_didDealloc; }

    // YES only when showCropMarks is set, the followed "prefThumbnailCropMarksShow" is YES and
    // "prefQavoPreviewerMode" is YES now.
    QVariant prefShowCropMarks() const;
    QVariant prefShowCropMarksFollowed() const { return m_prefShowCropMarks; }
    void setPrefShowCropMarks(const QVariant& value);
    QString colorCodeCropMarks() const { return m_colorCodeCropMarks; }
    void setColorCodeCropMarks(const QString& code);
    QVariant prefCropMarksValue() const { return m_prefCropMarksValue; }
    void setPrefCropMarksValue(const QVariant& value);

    // ---- Derived values
    QString title() const;
    QString imageNumber() const;
    QDateTime dateCaptured() const;
    QDateTime dateCreated() const;
    QDateTime dateModified() const;
    QString cameraSerialNumber() const;
    QString cameraLensModel() const;
    QString cameraModel() const;
    QSizeF sizeNative() const;
    QVariant orientation() const;
    QSizeF sizeOriented() const;
    double aspectRatio() const;
    QString orientationString() const;
    QString sizeNativeString() const;
    QString cropRectString();

    // ---- Folders (the thumbnail cache's)
    using ErrorBlock = std::function<void(const Error& error)>;
    static bool makeDirectory(const QUrl& url, const ErrorBlock& errorBlock = {});

    // ---- Thumbnails and the displayed image
    // The preview template's road and the composed image of the item's template belong to the
    // template library, built above this one: it sets these once at start-up. Unset, the thumbnail
    // is the photo itself and a displayed image of a template is not made.
    struct TemplateOperations
    {
        // The unrotated preview of the template at `templateURL` (or of its variant for the photo's
        // orientation) with the photo in every image layer; null when the template does not load.
        std::function<QImage(const QUrl& templateURL, const QUrl& photo)> previewWithPhoto;
        // The template's composed image with the photo and one crop rectangle (text form).
        std::function<QImage(const std::shared_ptr<QAVO_XML_object>& documentTemplate, const QUrl& photo,
                             const QString& cropRect)>
            composedImage;
    };
    static void setTemplateOperations(const TemplateOperations& operations);
    // Whether both operations are set.
    static bool hasTemplateOperations();

    // The process's pool of thumbnail queues: 2 × the logical processors, handed out in rotation.
    static DispatchQueue atomicQueue();
    static DispatchQueue renderingQueue();
    static int renderingQueueCount();

    // Asks for the thumbnail: from then on refresh() and a new preferred size re-render it.
    QImage thumbnail();
    bool isThumbnailWanted() const { return m_isThumbnailWanted; }
    bool isRenderingThumbnail() const { return m_isRenderingThumbnail; }
    void setIsRenderingThumbnail(bool value);
    void generateThumbnail();
    void refresh();
    QSizeF thumbnailPreferredSize() const { return m_thumbnailPreferredSize; }
    void setThumbnailPreferredSize(QSizeF size);
    QSizeF sizeThumbnail() const;
    static QSizeF sizeThumbnailFor(QSizeF preferred);

    // Lines where a print of `ratio` (long side over short) cuts; the bitmap itself when the picture
    // already has that ratio (within 0.01) or cannot be drawn on.
    static QImage imageAddingCropMarks(const QImage& bitmap, double ratio, double lineWidth, bool antiAlias,
                                       const QColor& color);
    // The photo read upright, turned to the target's orientation and fitted centred into a
    // transparent picture of the target size ("outputSize" option, else sizeThumbnail); null when
    // the file gives no picture.
    CIImage imagePreProcessWithOptions(const QVariantMap& options);
    static CIImage imagePreProcess(const QUrl& url, QSizeF target);
    // The image's extent as a bitmap; null for none.
    static QImage rasterOf(const CIImage& image);
    QImage imageRaster();
    QImage displayedImage();
    QImage displayedImage2();
    void unprocessedImageForSize(QSizeF size, const std::function<void(const QImage&)>& reply);
    QVariantMap isRendering() const;

    // ---- The disk cache of displayed images
    static QString cachesDirectory();
    // Entries beyond this total are removed, least recently used first.
    static constexpr qint64 kCacheCapBytes = 512LL * 1024 * 1024;
    static constexpr qint64 kCacheEntryMaxBytes = 64LL * 1024 * 1024;
    static QImage cachedImageForKey(const QString& key);
    static void cacheImage(const QImage& image, const QString& key);
    // Device and inode, modification time to the nanosecond, file size and the pixel size; null
    // when the file cannot be examined.
    QString cacheKeyForSize(QSizeF size) const;
    static QString cacheKeyForFile(const QString& path, QSizeF size);
    void cacheImageOfSize(const QImage& image, QSizeF size);
    QImage cachedImageOfSize(QSizeF size) const;
    static void pruneCache(qint64 capBytes = kCacheCapBytes);

    // ---- Barcodes
    bool detectBarcodes() const { return m_detectBarcodes; }
    void setDetectBarcodes(bool value);
    void detectBarcodes(const BarcodeReply& reply);
    QString barcodeStringValue() const;
    QList<VNBarcodeObservation> detectedPayloads() const;
    // The QR code of "barcode" at level L, one pixel a module; made once.
    static QImage iconBarcode();
    // The payload of the largest box (the first of equal ones; none of zero area), or of the only one.
    static QString chosenPayload(const QList<VNBarcodeObservation>& observations);

Q_SIGNALS:
    void didChangeValueForKey(const QString& key);

private:
    // What making an item reads of its file, on any thread: a JPEG's head is read once for both the
    // settings record and the properties. A missing first-added date is written here.
    struct FileFacts
    {
        QDateTime dateAdded;
        FileIdentity identity;
        QString uttypeActual;
        std::optional<QVariantMap> record;
        std::optional<QVariantMap> properties;
        QDateTime dateAddedFirst;
    };
    static FileFacts readFileFacts(const QUrl& url);
    static QAVO_ImageURLPtr makeItem(const QUrl& url, FileFacts facts);
    QAVO_ImageURL(const QUrl& url, FileFacts facts);
    void followDefaults();
    void changed(const QString& key) { Q_EMIT didChangeValueForKey(key); }
    // The display time shown since the last hand-over goes to the record writer (main thread). A
    // change is handed over a moment after the last one; teardown hands over at once.
    void displayedTimeDidChange();
    void handOverDisplayedTime();
    // Renders the wanted thumbnail again a moment after the last request; refresh() also rereads
    // the properties.
    void renderThumbnailAgain(bool rereadProperties);
    void setThumbnailFromRender(const QImage& thumbnail);
    void setDisplayedImageFromRender(const QImage& image, const QString& renderKey, const QUrl& rendered);
    void clearRenderingMark(const QString& key);
    bool markRendering(const QString& key);

    std::weak_ptr<QAVO_ImageURL> m_self;

    // Guarded by m_mutex: read by the render and barcode queues.
    mutable QMutex m_mutex;
    QUrl m_url;
    QString m_uttype;
    QString m_uttypeActual;
    mutable std::optional<QVariantMap> m_properties;
    QDateTime m_dateAdded;
    QDateTime m_dateAddedFirst;
    QDateTime m_dateDisappeared;
    DisplayCallback m_didDisplayForDuration;
    QVariant m_cameraCardImportGroup;
    QVariantMap m_isRendering;
    QString m_barcodeStringValue;
    QList<VNBarcodeObservation> m_detectedPayloads;
    bool m_autoRotate = false;

    // The main thread's.
    QUrl m_fileReference;
    FileIdentity m_identity;
    std::shared_ptr<QAVO_XML_object> m_template;
    QImage m_image;
    QDateTime m_dateAppeared;
    double m_displayedTime = 0;
    double m_displayedTimeAtStart = 0;   // what the record held when the item was made
    double m_displayedTimeHandedOver = 0;   // the total the record holds once the writer is done
    quint64 m_serial = 0;                   // names this item's coalesced hand-over
    double m_displayDuration = 0;
    bool m_marked = false;
    bool m_isHero = false;
    bool m_isCompareItem = false;
    bool m_isTrash = false;
    bool m_selected = false;
    bool m_showCropMarks = false;
    bool m_applyTemplate = false;
    QRectF m_cropRect;
    QSizeF m_thumbnailPreferredSize{0, 0};
    QImage m_thumbnail;
    bool m_isRenderingThumbnail = false;
    int m_thumbnailRendersInFlight = 0;   // main thread only
    std::atomic<bool> m_isThumbnailWanted{false};   // set on the main thread, read by refresh() anywhere
    QImage m_displayedImage;
    bool m_detectBarcodes = false;
    QVariant m_prefShowCropMarks{true};
    QString m_colorCodeCropMarks = QStringLiteral("FFFFFF");
    QVariant m_prefCropMarksValue{1.5};
    std::atomic<bool> m_didDealloc{false};
};
