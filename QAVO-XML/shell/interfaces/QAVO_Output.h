#pragma once

#include "QAVO_DeliveryLedger.h"
#include "QAVO_XML_object.h"

#include <QImage>
#include <QList>
#include <QSizeF>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

class CIFilter;
class Error;
class QAVO_Destination;
class QAVO_Output_node;
class QAVO_Package;
class QAVO_Template;

// An output definition: what one sellable item produces (which templates, at which size, for which
// photos, with which photo effect and mirroring, in which layout slots, with which barcodes) and
// where it goes (its destinations). This is what the shell, the libraries below the outputs and the
// holders of the data folder's list see; the outputs library derives the real output from it
// (QAVO_OutputDocument), registers its maker (setMaker) and its photo effects (setPhotoEffects) at
// start-up. An output without that library answers none from every operation.
class QAVO_Output : public QAVO_XML_objectKind<QAVO_Output>
{
public:
    // Keys of the value table (the output file's own names).
    static const QString kWhatToPrintKey;           // "whattoprint"
    static const QString kAllImagesKey;             // "allimages"
    static const QString kPhotoEffectKey;           // "photoEffect"
    static const QString kMirrorHKey;               // "mirrorH"
    static const QString kMirrorVKey;               // "mirrorV"
    static const QString kIncludeSidecarFilesKey;   // "includeSidecarFiles"
    static const QString kExcludeMovieFilesKey;     // "excludeMovieFiles"

    // One print is at most this many copies. The count comes from job data (a destination's copies
    // times the package quantity); a larger one fails that print with this error (QAVO_ERROR_Domain).
    static constexpr qint64 kMaxCopiesPerPrint = 999;
    static constexpr qint64 kTooManyCopiesError = 48;
    // True for 1 to kMaxCopiesPerPrint; otherwise false, with the error naming `what` (logged by
    // the caller).
    static bool checkCopyCount(qint64 copies, const QString& what, Error* error);

    // Which photos of a job an output takes.
    enum WhatToPrint : qint64 { WhatToPrintCurrent = 1, WhatToPrintMarked = 2, WhatToPrintAll = 4 };

    using Filters = QList<std::shared_ptr<CIFilter>>;
    using Templates = QMap<QString, std::shared_ptr<QAVO_Template>>;
    using Nodes = QList<std::shared_ptr<QAVO_Output_node>>;
    using Destinations = QList<std::shared_ptr<QAVO_Destination>>;

    QString documentClassName() const override { return QStringLiteral("QAVO_Output"); }
    QString parentDirectoryPathComponent() const override { return QStringLiteral("Outputs"); }
    // The data folder's Outputs folder.
    QUrl baseDirectoryRoot() const override;

    // A deep copy (see the real output); null for an output that cannot be copied.
    std::shared_ptr<QAVO_Output> copy() const;

    // ---- Reading
    // Reads the document's file. `reply` (may be empty) hears the values after the root's attributes
    // and again at the end, or the error that stopped reading (the values then empty); setting
    // `stop` ends reading.
    using ParseReply = std::function<void(const QVariantMap& values, const Error& error, bool& stop)>;
    virtual void parseXML(const ParseReply& reply) { Q_UNUSED(reply); }
    // Reads an "output" element.
    virtual void parseXMLNode(const XmlElement& element) { Q_UNUSED(element); }

    // ---- Names
    virtual void setName(const QString& name) { Q_UNUSED(name); }
    // "<canvas template>-<Current|Marked|All>-<first destination>".
    virtual QString automaticName() const { return {}; }
    virtual QString description() const { return name(); }
    virtual QString descriptionDebug() const { return {}; }

    // ---- Size in pixels; zero means not set
    virtual double width() const { return 0; }
    virtual double height() const { return 0; }
    virtual void setWidth(double width) { Q_UNUSED(width); }
    virtual void setHeight(double height) { Q_UNUSED(height); }
    QSizeF size() const { return {width(), height()}; }

    // ---- Which photos
    virtual qint64 whatToPrint() const { return WhatToPrintCurrent; }
    virtual qint64 indexWhatToPrint() const { return 0; }
    // "Current Image", "Marked Images", "All Images", in index order.
    static QStringList valuesWhatToPrint();
    virtual QString stringWhatToPrint() const { return {}; }
    virtual void setIndexWhatToPrint(qint64 index) { Q_UNUSED(index); }
    // "current", "markedimages" or "allimages".
    virtual QString whatToPrintString() const { return {}; }
    virtual bool allImages() const { return false; }

    // ---- Templates, by slot name
    virtual Templates templates() const { return {}; }
    virtual std::shared_ptr<QAVO_Template> canvasTemplate() const { return nullptr; }
    virtual void setCanvasTemplate(const std::shared_ptr<QAVO_Template>& canvas) { Q_UNUSED(canvas); }
    virtual void addTemplates(const Templates& templates) { Q_UNUSED(templates); }
    virtual void useTheseTemplates(const Templates& templates) { Q_UNUSED(templates); }
    virtual QStringList nodeNames() const { return {}; }

    // ---- Layout slots, barcodes and destinations, in file order
    virtual Nodes outputNodes() const { return {}; }
    // Option dictionaries of the barcode generator (MRVKLN_2dCodeGenerator's keys).
    virtual QVariantList barcodes() const { return {}; }
    virtual void addDestinations(const Destinations& destinations) { Q_UNUSED(destinations); }
    virtual Destinations destinations() const { return {}; }
    virtual std::shared_ptr<QAVO_Destination> firstDestination() const { return nullptr; }
    virtual QString firstDestinationDescription() const { return {}; }
    virtual bool hasPrintToFileDestination() const { return false; }
    virtual bool hasPrinterDestination() const { return false; }

    // ---- Photo effect, mirroring and what is copied with originals
    virtual void addFilters(const Filters& filters) { Q_UNUSED(filters); }
    virtual Filters filters() const { return {}; }
    virtual QString photoEffect() const { return {}; }
    virtual void setPhotoEffect(const QString& effect) { Q_UNUSED(effect); }
    virtual bool mirrorH() const { return false; }
    virtual void setMirrorH(bool mirror) { Q_UNUSED(mirror); }
    virtual bool mirrorV() const { return false; }
    virtual void setMirrorV(bool mirror) { Q_UNUSED(mirror); }
    bool mirror() const { return mirrorH(); }
    void setMirror(bool mirror) { setMirrorH(mirror); }
    virtual bool includeSidecarFiles() const { return false; }
    virtual void setIncludeSidecarFiles(bool include) { Q_UNUSED(include); }
    virtual bool excludeMovieFiles() const { return false; }
    virtual void setExcludeMovieFiles(bool exclude) { Q_UNUSED(exclude); }

    // ---- The owning package, and what a run sets
    virtual std::shared_ptr<QAVO_Package> package() const { return nullptr; }
    virtual void setPackage(const std::shared_ptr<QAVO_Package>& package) { Q_UNUSED(package); }
    virtual std::shared_ptr<QAVO_Template> inputTemplate() const { return nullptr; }
    virtual void setInputTemplate(const std::shared_ptr<QAVO_Template>& input) { Q_UNUSED(input); }
    // Save-as-is pictures of the rendered template (any value the renderer chooses).
    virtual QVariant inputTemplateAsIs() const { return {}; }
    virtual void setInputTemplateAsIs(const QVariant& picture) { Q_UNUSED(picture); }
    virtual QVariant inputTemplateAsIsAlphaOnly() const { return {}; }
    virtual void setInputTemplateAsIsAlphaOnly(const QVariant& picture) { Q_UNUSED(picture); }
    virtual QString allImagesPath() const { return {}; }
    virtual void setAllImagesPath(const QString& path) { Q_UNUSED(path); }
    virtual QVariantMap replacements() const { return {}; }
    virtual void setReplacements(const QVariantMap& replacements) { Q_UNUSED(replacements); }
    // Where a run notes each delivery it made and finds those made before (the run's part of the
    // job's ledger); a run skips every destination its ledger has a record of.
    virtual QAVO_DeliveryLedger deliveryLedger() const { return {}; }
    virtual void setDeliveryLedger(const QAVO_DeliveryLedger& ledger) { Q_UNUSED(ledger); }

    // ---- Running the output (the outputs library's output renders and delivers)
    // A reply of a run: once for each destination delivered and for each render error; never for
    // an output without destinations.
    using Reply = std::function<void(bool success, const Error& error)>;
    virtual void processToCompletion(const Reply& reply) { Q_UNUSED(reply); }
    // Copies the photo the output stands for (and the companion file, a movie, when given) to a
    // destination that saves originals; no reply when the destination does not.
    virtual void processSaveOriginalDestination(const std::shared_ptr<QAVO_Destination>& destination,
                                                const QUrl& companion, const Reply& reply)
    {
        Q_UNUSED(destination); Q_UNUSED(companion); Q_UNUSED(reply);
    }

    // ---- Queries of rendering and delivery
    virtual bool isSimpleOutlet() const { return false; }
    virtual bool ignoresTemplates() const { return true; }
    virtual bool hasOnlySoCalledSaveAlphaChannel() const { return true; }
    // 2 "resize", 1 "resizeAspect", 0 anything else.
    static qint64 imageScalingForGravity(const QString& gravity);

    // ---- Photo effects (class operations; the outputs library registers them). The list of effects
    // has a hook of its own, so that the workflow window's tests can offer a list without effects.
    // The photo effects an output can apply, in menu order; an entry of one character or less is a
    // separator. Until the outputs library registers the list only "none" is offered.
    static QStringList supportedPhotoEffects();
    static void setSupportedPhotoEffectsHook(std::function<QStringList()> hook);
    struct PhotoEffects
    {
        std::function<QString(const QString& effect)> photoEffectFollowing;
        std::function<QString(const QString& effect)> photoEffectPreceding;
        std::function<Filters(const QString& effect)> filtersForPhotoEffect;
        std::function<QImage(const QImage& bitmap, const Filters& filters)> imageApplyingFilters;
        std::function<QImage(const QImage& bitmap, const QUrl& watermark)> imageApplyingWatermark;
        std::function<QImage(const QImage& bitmap, const QString& effect, const QUrl& watermark)> imageFilteredByPhotoEffect;
    };
    static void setPhotoEffects(PhotoEffects effects);
    // Whether every operation of the photo effects is set.
    static bool hasPhotoEffects();
    // The next (previous) effect that is no separator, wrapping around.
    static QString photoEffectFollowing(const QString& effect);
    static QString photoEffectPreceding(const QString& effect);
    // The filters of an effect name or filter text, configured; empty when the effect gives none.
    static Filters filtersForPhotoEffect(const QString& effect);
    // The bitmap through the filters in order; the bitmap itself when that fails.
    static QImage imageApplyingFilters(const QImage& bitmap, const Filters& filters);
    // The bitmap with the picture of the file drawn over all of it.
    static QImage imageApplyingWatermark(const QImage& bitmap, const QUrl& watermark);
    // The effect's filters, then the watermark when `watermark` names an image file.
    static QImage imageFilteredByPhotoEffect(const QImage& bitmap, const QString& effect, const QUrl& watermark = {});
};

using QAVO_OutputPtr = std::shared_ptr<QAVO_Output>;
