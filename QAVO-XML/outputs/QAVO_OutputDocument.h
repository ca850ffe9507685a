#pragma once

#include "QAVO_Output.h"

#include "PMPrinterAdditions.h"
#include "QAVO_PrintToFileSet.h"

#include <QMutex>

#include <chrono>
#include <optional>

class QAVO_Template;

// The output definition as the outputs library reads, writes and keeps it: the values of its file
// (name, what to print, photo effect, flags) in the document's value table, and its size, layout
// slots, destinations, barcodes and templates beside them. Everyone else holds it as a QAVO_Output.
//
// Threads: values go through the document's lock; the other fields are guarded by a mutex of the
// output's own and handed out as copies. An output is read (parseXML, parseXMLNode) before anyone
// else sees it.
class QAVO_OutputDocument : public QAVO_Output
{
public:
    // What one output file may hold; more is logged and skipped.
    static constexpr qsizetype kMaxNodes = 256;
    static constexpr qsizetype kMaxDestinations = 256;
    static constexpr qsizetype kMaxBarcodes = 256;
    static constexpr qsizetype kMaxTemplateLoads = 64;
    // The name of a new output.
    static const QString kNewOutputName;   // "New Output Canvas"
    // The slot of a canvas template set on an output without nodes.
    static const QString kDefaultSlotName;   // "layout1"

    // A bare output (what copying starts from): no name, nothing read.
    QAVO_OutputDocument();
    ~QAVO_OutputDocument() override;
    // A new output ("init"): named "New Output Canvas".
    static std::shared_ptr<QAVO_OutputDocument> make();
    // The output of a file, path, text or bytes, not read yet; null when there is no text.
    static std::shared_ptr<QAVO_OutputDocument> withObject(const QVariant& source);
    // The output of a file (a URL, or a path that is no folder), read (the maker of the data
    // folder's list); null, logged, when there is no text or the file is refused (no XML, a root of
    // another type, a version outside 1.0 to 1.99).
    static std::shared_ptr<QAVO_OutputDocument> instanceWithXMLObject(const QVariant& source);
    // The output an "output" element describes, owned by `package` (may be null).
    static std::shared_ptr<QAVO_OutputDocument> withNode(const XmlElement& element,
                                                         const std::shared_ptr<QAVO_Package>& package = nullptr);

    QUrl urlJobContainer() const override;

    // ---- Reading
    void parseXML(const ParseReply& reply) override;
    void parseXMLNode(const XmlElement& element) override;

    // ---- Writing: the "output" element
    QString xmlElementName() const override { return QStringLiteral("output"); }
    QList<XmlElement::Attribute> xmlElementAttributes() const override;
    QList<XmlElement> xmlElementChildren() const override;

    // ---- Names
    // Values "name", else the automatic name.
    QString name() const override;
    void setName(const QString& name) override;
    QString automaticName() const override;
    QString description() const override { return name(); }
    QString descriptionDebug() const override;

    // ---- Size
    double width() const override;
    double height() const override;
    void setWidth(double width) override;
    void setHeight(double height) override;

    // ---- Which photos
    qint64 whatToPrint() const override;
    qint64 indexWhatToPrint() const override;
    QString stringWhatToPrint() const override;
    void setIndexWhatToPrint(qint64 index) override;
    QString whatToPrintString() const override;
    bool allImages() const override;

    // ---- Templates
    Templates templates() const override;
    std::shared_ptr<QAVO_Template> canvasTemplate() const override;
    void setCanvasTemplate(const std::shared_ptr<QAVO_Template>& canvas) override;
    void addTemplates(const Templates& templates) override;
    void useTheseTemplates(const Templates& templates) override;
    QStringList nodeNames() const override;

    // ---- Nodes, barcodes, destinations
    Nodes outputNodes() const override;
    QVariantList barcodes() const override;
    void addDestinations(const Destinations& destinations) override;
    Destinations destinations() const override;
    std::shared_ptr<QAVO_Destination> firstDestination() const override;
    QString firstDestinationDescription() const override;
    bool hasPrintToFileDestination() const override;
    bool hasPrinterDestination() const override;

    // ---- Effect and flags
    void addFilters(const Filters& filters) override;
    Filters filters() const override;
    QString photoEffect() const override;
    // In the station role "oldtimephoto" and "sepia" are stored as the sepia filter's text with this
    // station's settings (the processor has settings of its own); otherwise as given (null removes).
    void setPhotoEffect(const QString& effect) override;
    bool mirrorH() const override;
    void setMirrorH(bool mirror) override;
    bool mirrorV() const override;
    void setMirrorV(bool mirror) override;
    bool includeSidecarFiles() const override;
    void setIncludeSidecarFiles(bool include) override;
    bool excludeMovieFiles() const override;
    void setExcludeMovieFiles(bool exclude) override;

    // ---- Owner and run state
    std::shared_ptr<QAVO_Package> package() const override;
    void setPackage(const std::shared_ptr<QAVO_Package>& package) override;
    std::shared_ptr<QAVO_Template> inputTemplate() const override;
    void setInputTemplate(const std::shared_ptr<QAVO_Template>& input) override;
    QVariant inputTemplateAsIs() const override;
    void setInputTemplateAsIs(const QVariant& picture) override;
    QVariant inputTemplateAsIsAlphaOnly() const override;
    void setInputTemplateAsIsAlphaOnly(const QVariant& picture) override;
    QString allImagesPath() const override;
    void setAllImagesPath(const QString& path) override;
    QVariantMap replacements() const override;
    void setReplacements(const QVariantMap& replacements) override;
    // Not copied: each run is given its own.
    QAVO_DeliveryLedger deliveryLedger() const override;
    void setDeliveryLedger(const QAVO_DeliveryLedger& ledger) override;

    // ---- Queries
    bool isSimpleOutlet() const override;
    bool ignoresTemplates() const override;
    bool hasOnlySoCalledSaveAlphaChannel() const override;

    // ---- Names and paths of delivered files (QAVO_OutputDocument_paths.cpp)
    // Errors of deliveries that cannot go where a file or job bundle points them.
    static const QString kErrorDomain;                   // "QAVO_ERROR_Domain"
    static constexpr qint64 kNoOutputImageError = 44;    // nothing to write for the destination
    static constexpr qint64 kUnsafeNamePartError = 45;   // a name part that is no plain file name
    static constexpr qint64 kRefusedFolderError = 46;    // a destination folder outside the allowed ones
    static constexpr qint64 kMissingPrintToFileSetError = 49;   // the print-to-file set a destination names does not exist
    // The photo the output stands for: the path of all images, the replacement "image1", else the
    // job's "image1" in the package of the output's PLU code; empty when there is none.
    QString originalFilePath() const;
    // That photo as a file, looked for in the job bundle's "Images" folder when it is not where
    // its path says; empty without a path.
    QUrl urlOriginalImage() const;
    // The photo's name (or "image") without extension, "_" and the time stamp; empty, with the
    // error, when the photo's name is no plain file name.
    QString outputFilenameForDestination(const QAVO_Destination& destination, Error* error = nullptr) const;
    // Where a file-path destination writes. A destination's own folder is taken only when it lies
    // under a print-to-file set's folder, the data folder or the fallback output folder; otherwise
    // empty, with the error.
    QString outputPathForDestination(const QAVO_Destination& destination, Error* error = nullptr) const;
    // Where a print-to-file set writes the photo, named by the set's name format; empty without a
    // set, or with the error when a name part is no plain file name.
    QString outputPathForPTFS(const std::optional<QAVO_PrintToFileSet>& set, Error* error = nullptr) const;
    // The path with the destination's sub-folders (grandparent, parent, customer) inserted before
    // its file name; empty, with the error, when one of them is no plain file name.
    QString addSubfoldersToOutputPath(const QString& path, const QAVO_Destination& destination, Error* error = nullptr) const;
    // The upload information as XML property-list text; empty unless the dictionary has "f" or
    // "keepImage".
    static QString exifCommentForDictionary(const QVariantMap& dictionary);
    // The keep flag of the photo in the customer records ("*_preview.plist") beside it; true when
    // no record names it.
    static bool keepImageFromPreviewPlistForImage(const QUrl& photo);
    // The time stamp of file names, "yyyy-MM-dd_HH-mm-ss.SSS" in local time.
    static QString outputTimeStamp();

    // ---- Delivery to files (QAVO_OutputDocument_files.cpp)
    // Delivers the run's print-to-file image (or the original, or a recorded template picture) to a
    // file-path destination; replies once.
    void deliverToFileDestination(const std::shared_ptr<QAVO_Destination>& destination, const QImage& printToFileImage,
                                  const Error& runError, const Reply& reply);
    void processSaveOriginalDestination(const std::shared_ptr<QAVO_Destination>& destination, const QUrl& companion,
                                        const Reply& reply) override;
    void processSaveOriginalDestination(const std::shared_ptr<QAVO_Destination>& destination, const Reply& reply)
    {
        processSaveOriginalDestination(destination, QUrl(), reply);
    }
    // The movie post-processing script ("thePlenwick.sh" among the resources) and how long it may
    // run before it is killed and the movie is used as it is. An empty path restores the resource.
    static constexpr std::chrono::seconds kDefaultMovieScriptTimeout{600};
    static void setMovieScript(const QString& path, std::chrono::milliseconds timeout = kDefaultMovieScriptTimeout);

    // ---- One run (QAVO_OutputDocument_rendering.cpp): renders the printer and print-to-file images,
    // applies the photo effect and mirroring, and delivers each destination; an output whose
    // destinations all save originals only copies them.
    void processToCompletion(const Reply& reply) override;
    // "<output> to <destination>", as the delivery ledger and the log name a delivery.
    QString deliveryDescription(qsizetype destination) const;

    // ---- Delivery to printers and the print center (QAVO_OutputDocument_printing.cpp)
    static const QString kDefaultsErrorDomain;            // "defaults"
    static const QString kPrinterQueueTranslationKey;     // "printerQueueTranslation"
    static const QString kPrintCopiesSetting;             // "qavo_printCopies"
    static constexpr qint64 kNoPrintPageError = 47;       // QAVO_ERROR_Domain: the model has no print page
    // Delivers the run's printer image to a printer destination: to its CUPS queue, else as a
    // print-job package into the print center's pending folder. Replies once. With the
    // destination's index in the run's delivery ledger, a print to a queue is named for the ledger
    // and its intent noted before it is sent (a relaunch asks the scheduler for it by that name).
    void deliverToPrinterDestination(const std::shared_ptr<QAVO_Destination>& destination, const QImage& printerImage,
                                     const Reply& reply, qsizetype ledgerIndex = -1);
    // The destination's copies (0 or none counts as 1) times the package's quantity, when it has
    // one. None, with *error set (kCopiesRefusedError), when the copies are no whole number from 0
    // to 999 or the product is above 999: the delivery fails rather than print that many.
    std::optional<qint64> copyCountForDestination(const QAVO_Destination& destination, Error* error = nullptr) const;
    static constexpr qint64 kCopiesRefusedError = 48;     // QAVO_ERROR_Domain: copies that cannot be printed
    // The printer of a queue as a destination stored it: by its identifier, by the translation the
    // station noted, by the part before "___" (identifier, then name with "_" as spaces), then by
    // the make and model. A printer found by those fallbacks is noted in "printerQueueTranslation".
    static std::optional<MRVKLN_Printer> printerForQueue(const QString& queue, const QString& printerModel);
    // The folder of the temporary files of printer deliveries, made again when it went away.
    static QUrl temporaryDirectoryURL();

protected:
    QAVO_XML_objectPtr makeBare() const override;
    // A deep copy: values, size, nodes, destinations (now the copy's), barcodes, templates,
    // replacements and the path of all images; then the owner, the destination flags and the filters.
    QAVO_XML_objectPtr copyObject() const override;
    void copyArchivedFieldsTo(QAVO_XML_object& clone) const override;

private:
    QImage renderTemplate(const std::shared_ptr<QAVO_Template>& templ, bool printToFile);
    QImage renderNode(const QAVO_Output_node& node, bool printToFile, const Reply& reply);
    QImage renderNUp(bool printToFile, const Reply& reply);
    Filters runFilters() const;
    bool printFileOnDestinationQueue(const QAVO_Destination& destination, const QString& path, qint64 copies,
                                     const QString& jobName, Error* error) const;
    bool handOverToPrintCenter(const QAVO_Destination& destination, const QUrl& image, const QUrl& pending,
                               qint64 copies, const QSize& pixels, Error* error) const;

    struct Reading;
    void readAttributes(const XmlElement& element);
    void readChildren(const XmlElement& element, Reading& reading);
    void readTemplateElement(const XmlElement& element, Reading& reading);
    void readNodeElement(const XmlElement& element, Reading& reading);
    void readDestinationElement(const XmlElement& element, Reading& reading);
    void readBarcodeElement(const XmlElement& element, Reading& reading);
    // Loads the template at `path` (inside `container` when there is one) into the slot `key`.
    void loadTemplate(const QString& key, const QString& path, const QUrl& container, Reading& reading);
    QList<XmlElement> templateElements() const;

    QString storedText(const QString& key) const;
    bool flag(const QString& key) const;
    void setFlag(const QString& key, bool on);
    // Announces a change of `key` and of what follows it.
    void changing(const QStringList& keys, const std::function<void()>& change);

    mutable QMutex m_mutex;
    double m_width = 0;
    double m_height = 0;
    Nodes m_nodes;
    Destinations m_destinations;
    QVariantList m_barcodes;
    Templates m_templates;
    std::weak_ptr<QAVO_Package> m_package;
    Filters m_filters;
    std::shared_ptr<QAVO_Template> m_inputTemplate;
    QVariant m_inputTemplateAsIs;
    QVariant m_inputTemplateAsIsAlphaOnly;
    QString m_allImagesPath;
    QVariantMap m_replacements;
    QAVO_DeliveryLedger m_deliveryLedger;
    bool m_hasPrintToFileDestination = false;
    bool m_hasPrinterDestination = false;
};

using QAVO_OutputDocumentPtr = std::shared_ptr<QAVO_OutputDocument>;
