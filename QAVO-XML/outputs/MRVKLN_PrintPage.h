#pragma once

#include "CIImage.h"
#include "DispatchGroup.h"
#include "DispatchQueue.h"
#include "Error.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

class CIFilter;
class ColorSpace;
class KeyedArchiver;
class KeyedUnarchiver;
class MRVKLN_PrintPage;

// The printer object that prints pages on the printing side (the print-center program). No page
// of this system ever gets one; the interface is here so that a page can forward `print`.
class MRVKLN_USBPrinter
{
public:
    virtual ~MRVKLN_USBPrinter() = default;
    virtual QString description() const = 0;
    virtual void printPage(const std::shared_ptr<MRVKLN_PrintPage>& page) = 0;
};

// One sheet to be printed: its image files, the filters applied to them, the printer's colour
// profile, the copies and a dictionary of open-ended settings. Output delivery fills a page and
// archives it into a print-job package; a page also renders itself into printer rasters (8 or 16
// bits, RGB or CMY, chunky or planar), a preview and a thumbnail. The class keeps the catalogue of
// the colour profiles installed on the machine too.
//
// Pages are shared (std::shared_ptr): renders on the rendering pool hold theirs until they finish.
// Fields are plain and unlocked, set from one thread at a time; renders that run on the pool work
// on a copy taken when they start, each with its own copies of the filters, so the page may change
// meanwhile. Thumbnail and preview state is touched on the main thread only; changes are announced
// through didChangeValueForKey() there.
//
// The page model keeps Core Image's coordinates: the page image's extent starts at the origin with
// y growing upward.
class MRVKLN_PrintPage : public QObject, public std::enable_shared_from_this<MRVKLN_PrintPage>
{
    Q_OBJECT
public:
    using Filters = QList<std::shared_ptr<CIFilter>>;
    using StatusBlock = std::function<void(const QVariant& status)>;
    // rasterData's block: width, height, bytes per row, bits per component, components per pixel,
    // alpha layout (Core Graphics codes: 1 premultiplied last), a reserved 0, and the pixel bytes.
    using RasterBlock = std::function<void(size_t width, size_t height, size_t bytesPerRow, size_t bitsPerComponent,
                                           size_t componentsPerPixel, quint32 alphaInfo, quint32 reserved,
                                           const QByteArray& pixels)>;

    // Keys of `properties`.
    static const QString kDateInitKey;            // "dateInit"
    static const QString kDatePrintStartKey;      // "datePrintStart"
    static const QString kDatePrintCompleteKey;   // "datePrintComplete"
    static const QString kGravityKey;             // "gravity"
    static const QString kAutoRotateKey;          // "autoRotate"
    static const QString kApplyImageFiltersKey;   // "applyImageFilters"
    static const QString kRequiresIdealMediaKey;  // "requiresIdealMedia"
    static const QString kMediaNameKey;           // "mediaName"
    static const QString kReasonKey;              // "reason"

    // Gravity names; only those beginning with "resize" scale and crop.
    static const QString kGravityResize;            // "resize"
    static const QString kGravityResizeAspect;      // "resizeAspect": fit, centred on white
    static const QString kGravityResizeAspectFill;  // "resizeAspectFill": fill, overflow cropped evenly

    // Options of imagePreProcessWithOptions; sizes as size strings "{w, h}" (or QSizeF).
    static const QString kIsPreviewImageOption;   // "isPreviewImage"
    static const QString kDrawsCanvasOption;      // "DrawsCanvas"
    static const QString kURLImageOption;         // "urlImage"
    static const QString kImageFiltersOption;     // "imageFilters" (QVariant of Filters)
    static const QString kImageGravityOption;     // "imageGravity"
    static const QString kOutputSizeOption;       // "outputSize"
    static const QString kPreviewSizeOption;      // "previewSize"

    // Keys of imageRasterWithProperties' dictionary.
    static const QString kBitsPerComponentKey;    // "bitsPerComponent"
    static const QString kPlanarKey;             // "planar"
    static const QString kCMYKey;                 // "cmy"
    static const QString kWidthKey;               // "width"
    static const QString kHeightKey;              // "height"
    static const QString kNumberOfComponentsKey;  // "numberOfComponents"
    static const QString kBytesPerRowKey;         // "bytesPerRow"
    static const QString kAlphaInfoKey;           // "alphaInfo"
    static const QString kColorSpaceKey;          // "colorSpace" (the name of the colour space used)
    static const QString kErrorKey;               // "error" (an Error)

    // Keys of a profile record.
    static const QString kProfileNameKey;             // "name"
    static const QString kProfileModelKey;            // "model": 0 monochrome, 1 RGB
    static const QString kProfileComponentCountKey;   // "componentCount"
    static const QString kProfileURLKey;              // "url"
    static const QString kProfileUTTypeKey;           // "utType"

    static constexpr quint32 kAlphaPremultipliedLast = 1;
    static constexpr quint32 kAlphaNoneSkipLast = 5;

    // A page with the defaults: colour management 1, auto-rotation on, "dateInit" now, one copy.
    static std::shared_ptr<MRVKLN_PrintPage> create();
    // A page without those defaults (no date, colour management 0, no copies): what an archive
    // reader starts from.
    static std::shared_ptr<MRVKLN_PrintPage> emptyPage();
    ~MRVKLN_PrintPage() override;

    // A page for a printer model name: no page for a Mitsubishi model (that page class is not part
    // of this system), a DNP page for every other name, with `requiredModel` the name.
    static std::shared_ptr<MRVKLN_PrintPage> printPageForModel(const QString& modelName);
    // A page from an older job record (a file URL of its property list, or the dictionary itself),
    // of the class its printer code selects from a fixed table; none for a Mitsubishi code.
    static std::shared_ptr<MRVKLN_PrintPage> printPageForOldQavo(const QVariant& record);

    // A new page of the same class sharing the images, filters and profile, with its own copy of
    // the properties and the same colour management and printer; nothing else is copied.
    virtual std::shared_ptr<MRVKLN_PrintPage> copy() const;

    virtual QString description() const;
    // Asks the page's printer to print it; without a printer nothing happens.
    void print();
    // Nothing here; the DNP page takes its media and print size from the names.
    virtual void configureNamedPaper(const QString& paperName, const QString& mediaName);
    // Only logs its own name.
    void showPrintPanel(QObject* sender);

    // --- Rendering -------------------------------------------------------------------------------

    // The page image, ready to print (scaled, turned, cropped and filtered for the raster size and
    // resolution); null when the page has no readable image.
    virtual CIImage imagePreProcessWithOptions(const QVariantMap& options = {});
    // The profile rasters are converted into: the printer profile when it is a usable RGB or grey
    // output profile (a grey profile renders sRGB rasters), else sRGB. A profile that cannot be used
    // is logged, dropped from the page and colour management set back to 1.
    std::shared_ptr<const ColorSpace> outputColorSpace();

    // The page image at its raster size, 8-bit RGBA (premultiplied), in the output colour space.
    QImage imageRaster();
    // Calls the block once with the raster of imageRaster(); not at all when there is none.
    void rasterData(const RasterBlock& block);
    // The raster as one chunky data block (QByteArray: 3 or 6 bytes per pixel, rows unpadded) or
    // three planes (QVariantList of QByteArray): RGB in that order, or CMY as yellow, magenta, cyan
    // (inverted blue, green, red). `properties` may hold "bitsPerComponent" (16, else 8), "planar"
    // and "cmy"; when given it is replaced by the raster description (or {"error": Error}).
    QVariant imageRasterWithProperties(QVariantMap* properties);
    QVariant rgb_8_chunky(QVariantMap* properties);
    QVariant rgb_8_planar(QVariantMap* properties);
    QVariant cmy_8_chunky(QVariantMap* properties);
    QVariant cmy_8_planar(QVariantMap* properties);
    QVariant rgb_16_chunky(QVariantMap* properties);
    QVariant cmy_16_chunky(QVariantMap* properties);
    QVariant rgb_16_planar(QVariantMap* properties);
    QVariant cmy_16_planar(QVariantMap* properties);

    // "thumbnailSizeCustom" of the user defaults, else 64 x 64.
    static QSizeF thumbnailSize();
    // The cached thumbnail and preview (main thread). When there is none (thumbnail) or whenever
    // none is being rendered (preview), a render starts on the rendering pool; its result is stored
    // on the main thread and announced as "imageThumbnail" / "imagePreview". A thumbnail render that
    // gives nothing is not repeated until a setting of the page changes; an observer of the preview
    // that asks for it again starts a new render each time.
    QImage imageThumbnail();
    QImage imagePreview();

    // A serial queue of the process's rendering pool ("printPage.rendering.%d", one per logical
    // processor), handed out in rotation; the rotation runs on "shared.atomic.printPage".
    static DispatchQueue renderingQueue();
    static DispatchQueue atomicQueue();

    // --- Fields ----------------------------------------------------------------------------------

    virtual bool supportsDecurl() const { return m_supportsDecurl; }
    void setSupportsDecurl(bool value) { m_supportsDecurl = value; }
    bool isPrinting() const { return m_isPrinting; }
    void setIsPrinting(bool value) { m_isPrinting = value; }
    bool isDuplex() const { return m_isDuplex; }
    void setIsDuplex(bool value) { m_isDuplex = value; }
    bool didUpdateImagePreview() const { return m_didUpdateImagePreview; }
    bool didUpdateImageThumbnail() const { return m_didUpdateImageThumbnail; }

    qint32 colorManagement() const;
    void setColorManagement(qint32 value);
    QUrl printerProfileICC() const;
    void setPrinterProfileICC(const QUrl& url);

    qint64 previewItemIndex() const { return m_previewItemIndex; }
    void setPreviewItemIndex(qint64 index);
    QList<QUrl> fileURLs() const { return m_fileURLs; }
    void setFileURLs(const QList<QUrl>& urls) { m_fileURLs = urls; }
    QList<QUrl> inputImages() const { return m_inputImages; }
    void setInputImages(const QList<QUrl>& urls);
    QList<Filters> imageFilters() const { return m_imageFilters; }
    void setImageFilters(const QList<Filters>& filters);
    QString requiredModel() const { return m_requiredModel; }
    void setRequiredModel(const QString& model) { m_requiredModel = model; }
    QString destinationLabel() const { return m_destinationLabel; }
    void setDestinationLabel(const QString& label) { m_destinationLabel = label; }
    QString destinationSerialNumber() const { return m_destinationSerialNumber; }
    void setDestinationSerialNumber(const QString& serial) { m_destinationSerialNumber = serial; }
    quint64 printerModel() const { return m_printerModel; }
    void setPrinterModel(quint64 model) { m_printerModel = model; }
    qint64 copies() const { return m_copies; }
    void setCopies(qint64 copies) { m_copies = copies; }
    qint64 printerUSBProductID() const { return m_printerUSBProductID; }
    void setPrinterUSBProductID(qint64 id) { m_printerUSBProductID = id; }

    // The open-ended settings (the dictionary itself, made empty on first read when missing).
    QVariantMap& properties();
    QVariantMap properties() const { return m_properties; }
    void setProperties(const QVariantMap& properties) { m_properties = properties; }

    QDateTime dateInit() const;
    QDateTime datePrintStart() const;
    QDateTime datePrintComplete() const;
    QString imageGravity() const;            // "resizeAspectFill" when unset
    void setImageGravity(const QString& gravity);
    bool autoRotate() const;                 // YES when unset
    void setAutoRotate(bool value);
    bool applyImageFilters() const;          // whether there are filters, when unset
    void setApplyImageFilters(bool value);
    bool requiresIdealMedia() const;
    void setRequiresIdealMedia(bool value);
    QString mediaName() const;
    void setMediaName(const QString& name);
    virtual QString reason() const;
    void setReason(const QString& reason);   // a null text removes it

    // The printing side's fields: never set by this system, never archived.
    QVariant printerQueuePosition() const { return m_printerQueuePosition; }
    void setPrinterQueuePosition(const QVariant& position) { m_printerQueuePosition = position; }
    QString status() const { return m_status; }
    void setStatus(const QString& status) { m_status = status; }
    QColor colorStatus() const { return m_colorStatus; }
    void setColorStatus(const QColor& color) { m_colorStatus = color; }
    StatusBlock statusBlock() const { return m_statusBlock; }
    void setStatusBlock(StatusBlock block) { m_statusBlock = std::move(block); }
    StatusBlock resultBlock() const { return m_resultBlock; }
    void setResultBlock(StatusBlock block) { m_resultBlock = std::move(block); }
    DispatchGroup groupPrint();
    std::shared_ptr<MRVKLN_USBPrinter> printer() const { return m_printer.lock(); }
    void setPrinter(const std::shared_ptr<MRVKLN_USBPrinter>& printer) { m_printer = printer; }
    void setImageThumbnail(const QImage& image);
    void setImagePreview(const QImage& image);

    // Printer raster size in dots and resolution in dots per inch; zero unless set or derived.
    virtual QSizeF outputSize() const { return m_outputSize; }
    void setOutputSize(const QSizeF& size) { m_outputSize = size; }
    virtual QSizeF outputResolution() const { return m_outputResolution; }
    void setOutputResolution(const QSizeF& resolution) { m_outputResolution = resolution; }
    quint64 pixelsWide() const;
    quint64 pixelsHigh() const;
    quint64 bytesPerRow() const { return 0; }
    // No image, in every case.
    QImage maskImage1ForFrame(const QRectF& frame, qint64 count) const { return {}; }

    // The preview item: inputImages[previewItemIndex] when the index is inside the list, else the
    // first input image.
    QUrl previewItemURL() const;
    qint64 previewItemsCount() const { return m_inputImages.size(); }

    // --- Archive and older job records -----------------------------------------------------------

    static bool supportsSecureCoding() { return true; }
    // The page as a keyed archive (binary property list), its class recorded in it; empty on failure.
    static QByteArray archivedData(const MRVKLN_PrintPage& page, Error* error = nullptr);
    // A page read back from an archive. Only the two page classes and the classes each key admits
    // are read; anything else refuses the archive.
    static std::shared_ptr<MRVKLN_PrintPage> unarchivedPage(const QByteArray& data, Error* error = nullptr);
    // A page read from a print-job package: what it would open (its images and files, its printer
    // profile) must lie, links resolved, in the package's Contents folder and in the colour-profile
    // folders; a page naming anything else is refused as damaged.
    static std::shared_ptr<MRVKLN_PrintPage> unarchivedPage(const QByteArray& data, const QString& contentsFolder,
                                                            Error* error = nullptr);
    // Archives larger than this are refused before they are parsed.
    static constexpr qsizetype kMaxArchiveSize = 16 * 1024 * 1024;

    virtual void encodeWithCoder(KeyedArchiver& coder) const;
    virtual void initWithCoder(KeyedUnarchiver& coder);

    // Takes over what an older job record holds (file URL or dictionary); false gives no page.
    virtual bool initWithOLDQAVO(const QVariant& record);
    // The older colour adjustments as filters: one list, the filters in the order of the table.
    static QList<Filters> filtersForOLDQAVOColorAdjustments(const QVariantMap& adjustments);
    // The filter of that name from the collection, made at its defaults on first use.
    static std::shared_ptr<CIFilter> filterNamed(const QString& name, QMap<QString, std::shared_ptr<CIFilter>>& collection);
    static bool setFilterForKey(const QString& key, const QVariant& value,
                                QMap<QString, std::shared_ptr<CIFilter>>& collection, const QString& filterName,
                                const QStringList& possibleKeys, const QVariantMap& translation);
    // Older job records larger than this are not read.
    static constexpr qint64 kMaxRecordSize = 4 * 1024 * 1024;

    // --- Colour profiles ---------------------------------------------------------------------------

    // The usable output profiles installed on the machine (RGB before monochrome, then by name
    // without regard to case), kept current by a folder watch. The first call scans at once.
    static QVariantList colorProfiles();
    // The folders that are scanned: $XDG_DATA_HOME/icc, <each of $XDG_DATA_DIRS>/color/icc and
    // <system root>/var/lib/colord/icc.
    static QStringList colorProfileFolders();
    // The record of a usable RGB or monochrome output profile; an invalid value (with the reason
    // logged) for anything else.
    static QVariant testColorProfile(const QUrl& url);
    // Copies a usable profile into $XDG_DATA_HOME/icc and replies (on the calling thread) with the
    // URL to use: the copy, or on failure the URL given, with the error. A profile that is not
    // usable is ignored and the reply is not called.
    static void duplicateColorProfileToUserLibrary(const QUrl& url, const std::function<void(const QUrl&, const Error&)>& reply);

    // A copy of a filter: the same name, inputs and switch, no input image.
    static std::shared_ptr<CIFilter> copyFilter(const CIFilter& filter);

Q_SIGNALS:
    // On the main thread for the thumbnail and preview; on the setter's thread otherwise.
    void didChangeValueForKey(const QString& key);

protected:
    struct EmptyTag {};
    explicit MRVKLN_PrintPage(EmptyTag);
    MRVKLN_PrintPage();

    // Emits the key and the keys that depend on it.
    void changed(const QString& key);
    // The fields copy() carries over, from this page to `page`.
    void copyInto(MRVKLN_PrintPage& page) const;
    // A page to render from on another thread: copy() plus what rendering reads.
    virtual std::shared_ptr<MRVKLN_PrintPage> renderingCopy() const;

private:
    struct RasterFormat
    {
        bool sixteenBit = false;
        bool planar = false;
        bool cmy = false;
    };
    QVariant rasterWithFormat(QVariantMap* properties, const QVariantMap& overrides);
    void startThumbnailRender();
    void startPreviewRender();

    bool m_supportsDecurl = false;
    bool m_isPrinting = false;
    bool m_isDuplex = false;
    bool m_didUpdateImagePreview = false;
    bool m_didUpdateImageThumbnail = false;
    bool m_thumbnailUnavailable = false;   // the last thumbnail render gave nothing
    mutable QMutex m_colorMutex;   // renders on other threads may drop a bad profile
    qint32 m_colorManagement = 0;
    QUrl m_printerProfileICC;
    qint64 m_previewItemIndex = 0;
    QList<QUrl> m_fileURLs;
    QList<QUrl> m_inputImages;
    QList<Filters> m_imageFilters;
    QString m_requiredModel;
    QString m_destinationLabel;
    QString m_destinationSerialNumber;
    quint64 m_printerModel = 0;
    QVariantMap m_properties;
    QVariant m_printerQueuePosition;
    QString m_status;
    QColor m_colorStatus;
    QImage m_imageThumbnail;
    qint64 m_copies = 0;
    StatusBlock m_statusBlock;
    StatusBlock m_resultBlock;
    std::unique_ptr<DispatchGroup> m_groupPrint;
    std::weak_ptr<MRVKLN_USBPrinter> m_printer;
    QImage m_imagePreview;
    qint64 m_printerUSBProductID = 0;
    QSizeF m_outputResolution{0, 0};
    QSizeF m_outputSize{0, 0};
};

Q_DECLARE_METATYPE(MRVKLN_PrintPage::Filters)
Q_DECLARE_METATYPE(std::shared_ptr<MRVKLN_PrintPage>)
