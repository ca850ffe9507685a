#pragma once

#include "QAVO_BundleCartItem.h"
#include "QAVO_Job.h"
#include "QAVO_Package.h"

#include "Error.h"
#include "MRVKLN_Audit.h"
#include "PathConfinement.h"
#include "XmlDocument.h"
#include "XmlElement.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QAVO_Output;
class QAVO_JobDocument;
using QAVO_JobDocumentPtr = std::shared_ptr<QAVO_JobDocument>;

// The job as the orders library keeps it: one customer order with its package entries, photos,
// replacement values and their side tables, in a value table under the names of the job XML's
// elements. Everyone else holds it as a QAVO_Job; the cart prices it as a QAVO_BundleCartItem.
//
// Threads: the members and the value table are read and replaced under the job's lock. A job is
// assembled by one thread before anyone else sees it; observers hear of changes on the thread that
// made them (willChangeValueForKey / didChangeValueForKey).
class QAVO_JobDocument : public QObject,
                         public QAVO_Job,
                         public QAVO_BundleCartItem,
                         public MRVKLN_Audited,
                         public std::enable_shared_from_this<QAVO_JobDocument>
{
    Q_OBJECT
public:
    // An audit record of a job keeps its "thumbnail"; the job ends its record when it goes away.
    QStringList auditedProductKeys() const override { return {QStringLiteral("thumbnail")}; }
    // Keys of the value table (also the names of the job XML's elements).
    static const QString kTypeKey;               // "type"
    static const QString kVersionKey;            // "version"
    static const QString kImagesBaseURLKey;      // "imagesBaseURL"
    static const QString kTemplateInputKey;      // "templateInput"
    static const QString kOutputKey;             // "output"
    static const QString kPluCodeKey;            // "plucode"
    static const QString kIPAddressKey;          // "ipaddress"
    static const QString kCodeKey;               // "code"
    static const QString kGroupCodeKey;          // "groupcode"
    static const QString kGroupCodeMembersKey;   // "groupCodeMembers"
    static const QString kPrintIDKey;            // "printid"
    static const QString kQuantityKey;           // "quantity"
    static const QString kImagePathKey;          // "imagepath"
    static const QString kAllImagesKey;          // "allimages"
    static const QString kMarkedImagesKey;       // "markedimages"
    static const QString kPackageKey;            // "package"
    static const QString kReplacementsKey;       // "key"
    static const QString kTemplateKey;           // "template"
    static const QString kCropRectKey;           // "croprect"
    static const QString kCroppedDestRectKey;    // "croppeddestrect"
    static const QString kMaxDestRectKey;        // "maxdestrect"
    static const QString kRotationKey;           // "rotation"
    static const QString kStampKey;              // "stamp"
    // Keys of a package entry besides "plucode", "key" and the side tables.
    static const QString kEntryNameKey;          // "name"
    static const QString kEntryPackageKey;       // "package"
    static const QString kEntryJobKey;           // "job"
    // Observed keys of the members the cart shows.
    static const QString kPendingBundleNoteKey;          // "pendingBundleNote"
    static const QString kPendingBundleSavedAmountKey;   // "pendingBundleSavedAmount"
    static const QString kPendingBundleSavedUnitsKey;    // "pendingBundleSavedUnits"
    static const QString kPackageLabelWithBundleNoteKey; // "packageLabelWithBundleNote"
    static const QString kDisplayPriceExtendedKey;       // "displayPriceExtended"
    static const QString kDisplayPackagePriceKey;        // "displayPackagePrice"
    static const QString kOutputsKey;                    // "outputs"

    static const QString kClassName;   // "QAVO_Job"
    static const QString kOsierbankType;   // "QAVO_Job_osierbank"
    static constexpr double kVersionMinimum = 1.0;
    static constexpr double kVersionMaximum = 1.99;
    static QString xmlVersionString() { return QStringLiteral("1.1"); }

    // A new job ("init"): type "qavo_job", version 1.1, no progress.
    QAVO_JobDocument();
    ~QAVO_JobDocument() override;
    static QAVO_JobDocumentPtr make();

    // ---- Members
    bool isProcessing() const;
    void setIsProcessing(bool processing);
    bool isWaitingForProcessing() const override;
    void setIsWaitingForProcessing(bool waiting);

    // The note of the bundle rule that lowers this job, the money it saves and the units it covers.
    // Setting one tells the observers of the display values that depend on it.
    QString pendingBundleNote() const;
    void setPendingBundleNote(const QString& note);
    QVariant pendingBundleSavedAmount() const;
    void setPendingBundleSavedAmount(const QVariant& amount);
    QVariant pendingBundleSavedUnits() const;
    void setPendingBundleSavedUnits(const QVariant& units);

    QUrl documentURL() const override;
    void setDocumentURL(const QUrl& url);
    QUrl urlJobContainer() const override;
    void setUrlJobContainer(const QUrl& url);

    QVariantList videoThumbnails() const;
    void setVideoThumbnails(const QVariantList& thumbnails);
    QList<QAVO_PackagePtr> packages() const;
    void setPackages(const QList<QAVO_PackagePtr>& packages);
    QList<QUrl> images() const;
    void setImages(const QList<QUrl>& images);
    QList<QUrl> imagesMarked() const;
    void setImagesMarked(const QList<QUrl>& images);
    QList<QAVO_TemplatePtr> templates() const;
    void setTemplates(const QList<QAVO_TemplatePtr>& templates);

    // Reading progress: a job read from XML has 100 units, of which reading takes 10; none (0 of 0)
    // for a job made in memory.
    qint64 progressTotalUnitCount() const;
    qint64 progressCompletedUnitCount() const;

    // ---- The value table
    QVariantMap valuesDict() const;
    void setValuesDict(const QVariantMap& values);
    QVariant objectForKeyedSubscript(const QString& key) const;
    // Tells the key's observers before and after, unless the value equals the stored one; an
    // invalid value removes the key; an empty key does nothing.
    void setObject(const QVariant& value, const QString& key);

    // ---- Typed fields
    QString jobType() const override;
    double version() const override;
    QUrl urlImagesBase() const;
    void setUrlImagesBase(const QUrl& url);
    // The images base with its last two path components removed.
    QUrl urlImagesBaseForWriting() const;
    QAVO_TemplatePtr inputTemplate() const override;
    void setInputTemplate(const QAVO_TemplatePtr& input);
    QString customerCode() const;
    void setCustomerCode(const QString& code);
    QString groupCode() const override;
    void setGroupCode(const QString& code);
    QStringList groupCodeMembers() const override;
    void setGroupCodeMembers(const QStringList& members);
    QString printJobID() const override;
    QString destinationLabel() const;
    QVariantList jobPackages() const;
    QVariantMap replacements() const;
    QVariant replacementForKey(const QString& key) const override;

    // ---- Derived values
    QString name() const;
    QString jobTypeLocalized() const;
    QString pluCode() const override;
    QString packageName() const;
    QString packageLabel() const;
    QString packageLabelWithBundleNote() const;
    // The first package entry's price, else the first package's. A package without a price anywhere,
    // or with one that is no amount of money, has none: 0, hasPackagePrice() false (the cart shows
    // "no price" and asks before the sale), logged once per job.
    double packagePrice() const;
    bool hasPackagePrice() const;
    // The entry's quantity, else the first package's; 1 when none is set. None when the value is
    // no whole number from 1 to 999, 0 included (the cart asks, processing fails the job).
    std::optional<double> packageQuantity() const override;
    bool hasPackageQuantity() const;
    // A stored quantity: 1 when absent, the number from 1 to 999, none for anything else (0 too).
    static std::optional<qint64> quantityOf(const QVariant& value, QString* refusal = nullptr);
    std::optional<double> priceExtended() const override;
    double displayPriceExtended() const;
    double displayPackagePrice() const;
    QString graphicPath() const override;
    QList<std::shared_ptr<QAVO_Output>> outputs();
    QString packageWhatToPrint() const;
    QString imageIndex() const;

    // ---- Preview items: the document, then the bundle's files (or the photos of a bare job);
    // an invalid QVariant where no URL could be made.
    QVariantList previewItems() const;
    qint64 previewItemsCount() const;
    qint64 previewItemIndex();
    void setPreviewItemIndex(qint64 index);
    QUrl previewItemURL() const;

    // ---- Value look-up
    QVariant valueForKeyMetaKey(const QString& key, const QString& packageName, const QString& metaKey) const;
    QVariant valueForKey(const QString& key, const QString& packageName) const override;
    QVariant templateForKey(const QString& key, const QString& packageName) const override;
    QVariant cropRectForKey(const QString& key, const QString& packageName) const override;
    QVariant destinationRectForKey(const QString& key, const QString& packageName) const override;
    QVariant destinationSizeForKey(const QString& key, const QString& packageName) const override;
    QVariant rotationForKey(const QString& key, const QString& packageName) const override;
    QVariant stampForKey(const QString& key, const QString& packageName) const;

    // ---- Adding to a job
    void addReplacements(const QVariantMap& replacements) override;
    void addTemplates(const QList<QAVO_TemplatePtr>& templates);
    void addPackages(const QList<QAVO_PackagePtr>& packages);
    // Each element: a QUrl, a path string, or an object that answers a URL (an image item). Only
    // images, property lists and audiovisual content are taken.
    void addImages(const QVariantList& list);
    void addMarkedImages(const QVariantList& list);
    void addOutputs(const QList<std::shared_ptr<QAVO_Output>>& outputs);
    // Stores the outputs, gives them to the entries' packages and writes the job document again.
    bool updateForOutputs(const QList<std::shared_ptr<QAVO_Output>>& outputs, Error* error = nullptr);
    // The marked images then all images when both are set, else whichever is.
    void enumerateImagesUsingBlock(const std::function<void(const QUrl& image)>& block) const;

    // An object that answers a URL (and perhaps a template): how addImages takes image items.
    struct ImageObject
    {
        QUrl url;
        QAVO_TemplatePtr imageTemplate;
    };

    // ---- Identity: the same object, or two jobs with one document URL (never two jobs without).
    bool isEqual(const QAVO_JobDocument& other) const;
    size_t hash() const;

    // ---- Reading (job bundles, job XML files, paths, XML bytes; property-list orders)
    // Documents larger than this are not read.
    static constexpr qint64 kMaxDocumentBytes = 16 * 1024 * 1024;
    // What one reading keeps at most; more is logged and skipped.
    static constexpr qsizetype kMaxListEntries = 100000;
    static constexpr qsizetype kMaxPreviewItems = 4096;
    // A job read from a bundle URL, an XML file URL, a path string or XML bytes; null when nothing
    // could be read or the reader reported an error (logged). Receipt files are never read.
    static QAVO_JobDocumentPtr instanceWithXMLObject(const QVariant& object);
    // A job of a property-list order; null when it is not one or names a package not found.
    static QAVO_JobDocumentPtr instanceWithPlistObject(const QUrl& url);
    static QAVO_JobDocumentPtr instanceWithPlistObject(const QUrl& url, const std::function<QAVO_PackagePtr(const QVariantMap& entry)>& packageForEntry);
    QStringList refusedPaths() const override;
    void noteRefusedPath(const QString& key, const QString& path, const Error& error) const override { refusePath(key, path, error); }
    // The error a job with refused paths fails with (NSPOSIXErrorDomain, EACCES, naming them).
    Error refusedPathsError() const;
    // The outside order system's search folder ("/", "Osierbank/", "searchfolder" of its Java
    // preferences in ~/.java/.userPrefs/Osierbank/prefs.xml); empty when it has none.
    static QString osierbankSearchFolder();

    // Parses the text (no document type, no entities from outside); false when it is no XML.
    bool initWithXML(const QString& text);
    using ParseCallback = std::function<void(const Error& error)>;
    void parseXML(const ParseCallback& callback);
    void parseXML_qavoVersion1(const ParseCallback& callback);
    void parseXML_osierbankVersion1(const ParseCallback& callback);
    // The generic element rule for the value table or a package entry.
    void buildDictionary(QVariantMap& dictionary, const XmlElement& element);
    void makePreviewItems();

    // ---- Writing the job document
    QString xmlElementName() const { return QStringLiteral("job"); }
    QList<XmlElement::Attribute> xmlElementAttributes() const;
    QList<XmlElement> xmlElementChildren();
    XmlElement asXMLElement();
    XmlDocument asXMLDocument();
    // The name a photo has in the bundle's "Images" folder and in the document's lists.
    QString imageNameForWriting(const QUrl& image) const;

    // ---- Point-of-sale lines
    // A field of an order line as the order file and the order URL carry it: ",", "~", tab, line
    // ends and ";" (each splits one of them) become blanks. Replies are matched in this form.
    static QString orderFieldText(QString text);
    QString orderFileLineItemWithPLUSuffix(const QString& suffix) const;
    QString orderFileLineItem() const { return orderFileLineItemWithPLUSuffix({}); }
    QString transactItemTupleWithPLUSuffix(const QString& suffix) const;

    // ---- Writing the bundle
    // Builds the bundle in a hidden folder beside `url` (photos copied in pieces, "job.xml" last)
    // and renames it into place only when nothing is there; on any failure nothing is left at `url`
    // and the container stays as it was. On success the job's container becomes `url`.
    void writeToURL(const QUrl& url, const std::function<void(bool ok, const Error& error)>& result) override;
    // Where names not found where they point are looked for, one folder per call, then an empty URL.
    using NextFolder = std::function<QUrl()>;
    static NextFolder tryFolders(const QList<QUrl>& folders);
    NextFolder tryFolderTemplates() const;
    NextFolder tryFolderGraphics() const;
    NextFolder tryFolderNodes() const;

    // ---- Processing (QAVO_JobDocument_processing.cpp)
    // True when every file destination of the job's packages that can be offline (a print-to-file
    // set, the print-center folder) is writeable; each one gets about five seconds to come back.
    // When one stays unavailable the job queue is run again five seconds later.
    bool preflight();
    // Checks the destinations, opens the job's record in the job-record store, processes every
    // package entry on a copy of its package in parallel and blocks until all have ended. `done`
    // runs once: with no error when nothing failed; "QAVO ERRORS" 22 when a destination is
    // unavailable (the job stays pending, waiting); NSPOSIXErrorDomain -4 when the record could not
    // be saved; -3 for an entry that names no package and kQuantityRefusedCode for one whose
    // quantity cannot be printed (the others are still processed); else the last error of a failed
    // package.
    void processJob(const Completion& done) override;
    static constexpr qint64 kQuantityRefusedCode = -5;   // NSPOSIXErrorDomain
    // How many times an entry's package is made: the entry's own "quantity" replacement, else the
    // job's; 0 or none counts as 1. An outside system's job multiplies it by the job's own
    // "quantity" from 2 up. None, with *error set, when a quantity is no whole number from 0 to 999
    // or the product exceeds 999: the entry is not printed and the job fails.
    std::optional<qint64> quantityMultiplierForEntry(const QVariantMap& entry, Error* error = nullptr) const;
    // Hands the job to the job queue on a global queue.
    void processToCompletion();
    // One second later creates the empty folder "blankjobpkg.qavojob" beside the URL under "job",
    // so that the folder's watchers look at it again.
    static void forceTriggerRescanProcessor(const QVariantMap& info);
    static const QString kBlankJobFolderName;   // "blankjobpkg.qavojob"

    // The job's record in the job-record store and the context it lives in, once processing
    // opened it (a temporary identifier and none before).
    QAVO_ManagedObjectID managedJobObjectID() const override;
    std::shared_ptr<QAVO_ManagedObjectContext> backgroundContext() const override;
    // The record's "jobID": the print job identifier, else the name of the bundle (or of the
    // document) without its extension.
    QString recordJobID() const;

    // How long the preflight waits for one destination, and how often it asks.
    static constexpr double kPreflightWaitSeconds = 5.0;
    static constexpr double kPreflightPollSeconds = 0.5;
    static constexpr double kPreflightRetrySeconds = 5.0;
    // The record is saved again every 100 ms for about two seconds.
    static constexpr int kRecordSaveAttempts = 20;
    static constexpr double kRecordSaveRetrySeconds = 0.1;
    // Whether a folder set can be written to now; tests put their own answer in place (an empty
    // function restores the set's own check).
    using DestinationCheck = std::function<bool(const QString& setName, bool isPrintCenter)>;
    static void setDestinationCheck(DestinationCheck check);

Q_SIGNALS:
    void willChangeValueForKey(const QString& key);
    void didChangeValueForKey(const QString& key);

private:
    QVariant value(const QString& key) const;
    void setValueSilently(const QString& key, const QVariant& value);
    QVariantMap firstJobPackage() const;
    QVariantMap jobPackageNamed(const QString& packageName) const;
    QList<QUrl> addImagesToArray(const QVariantList& list, const QList<QUrl>& array);
    // A photo path of the job's data: a relative one inside the bundle's "Images", an absolute one
    // where outside data may lead (or the bundle's own copy of it); refused ones give an empty
    // path and are remembered with their key.
    QString acceptedPhotoPath(const QString& text, const QString& key) const;
    QString confinedPhotoPath(const QString& text, const QString& key) const;
    QString acceptedTemplatePath(const QString& text) const;
    void refusePath(const QString& key, const QString& path, const Error& error, const QString& source = {}) const;
    PathConfinement::Roots photoRoots() const;
    XmlDocument xmlDoc() const;
    void completeReadingProgress();
    void notifyAround(const QStringList& keys, const std::function<void()>& change);
    void setFlagsOnMainQueue(std::optional<bool> processing, std::optional<bool> waiting);
    bool openJobRecord();
    void consumeProgress(qint64 units);

    mutable QMutex m_mutex;
    QVariantMap m_values;
    QUrl m_documentURL;
    QUrl m_urlJobContainer;
    QVariantList m_videoThumbnails;
    QList<QAVO_PackagePtr> m_packages;
    QList<QUrl> m_images;
    QList<QUrl> m_imagesMarked;
    QList<QAVO_TemplatePtr> m_templates;
    QVariantList m_previewItems;
    XmlDocument m_xmlDoc;
    // Where else this job's photos may lie: the outside system's search folder, a property-list
    // order's own folder.
    QStringList m_extraPhotoRoots;
    mutable QStringList m_refusedPaths;
    mutable std::optional<std::pair<QUrl, PathConfinement::Roots>> m_photoRoots;   // for the container
    QUrl m_previewItemURL;
    qint64 m_previewItemIndex = -1;
    qint64 m_progressTotal = 0;
    qint64 m_progressCompleted = 0;
    QAVO_ManagedObjectID m_managedJobObjectID;
    std::shared_ptr<QAVO_ManagedObjectContext> m_backgroundContext;
    QString m_pendingBundleNote;
    QVariant m_pendingBundleSavedAmount;
    QVariant m_pendingBundleSavedUnits;
    bool m_isProcessing = false;
    bool m_isWaitingForProcessing = false;
    mutable bool m_reportedMissingPrice = false;
};

Q_DECLARE_METATYPE(QAVO_JobDocument::ImageObject)
