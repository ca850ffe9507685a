#pragma once

#include "QAVO_DeliveryLedger.h"
#include "QAVO_Output.h"
#include "QAVO_Package.h"

#include "DispatchQueue.h"
#include "Error.h"
#include "MRVKLN_Audit.h"

#include <QColor>
#include <QMutex>
#include <QVariant>

#include <memory>
#include <optional>

// The package as the orders library keeps it: its fields in the document's value table, mostly as
// the texts of its file, under the names of the file's elements. Everyone else holds it as a
// QAVO_Package.
//
// Threads: the button-look fields (three colours, border width, corner radius, style) go through the
// document's lock; the other fields too, but a package is changed by one thread at a time while no
// other thread uses it.
class QAVO_Template;
class QAVO_PackageDocument;
using QAVO_PackageDocumentPtr = std::shared_ptr<QAVO_PackageDocument>;

class QAVO_PackageDocument : public QAVO_Package, public MRVKLN_Audited
{
public:
    // What one package file may hold; more is logged and skipped.
    static constexpr qsizetype kMaxOutputs = 256;
    static constexpr qsizetype kMaxTemplates = 64;
    // A package file that is not well-formed XML (NSCocoaErrorDomain, the platform's corrupt-file code).
    static constexpr qint64 kPackageFileCorruptCode = 259;

    static const QString kDefaultName;   // "Print Canvas"
    static const QString kInlineType;    // "inline"

    // A bare package: nothing stored (copying and the reader of a job's package element start
    // from it).
    QAVO_PackageDocument();
    // Ends the package's audit record, if it has one.
    ~QAVO_PackageDocument() override;
    // A new package ("init"): named "Print Canvas", of type "inline".
    static QAVO_PackageDocumentPtr make();
    // A new package with the name; the package button grid's entry that stands for all packages.
    static QAVO_PackageDocumentPtr emptyPackageWithName(const QString& name);
    // The package of a file, path, text or bytes, not read yet; null when there is no text.
    static QAVO_PackageDocumentPtr withObject(const QVariant& source);
    // The package a job XML's "package" element describes, owned by `job` (no defaults).
    static QAVO_PackageDocumentPtr withNode(const XmlElement& element, const QAVO_JobPtr& job);
    // Packages lie in the packages folder.
    QUrl baseDirectoryRoot() const override;

    // ---- The package of a job's package entry
    // Where the lookup looks: the catalogue (exact PLU code) and the packages folder.
    struct Lookup
    {
        std::function<QAVO_PackagePtr(const QString& pluCode)> catalogue;
        QUrl packagesFolder;
    };
    // The data folder's catalogue and packages folder.
    static Lookup stationLookup();
    // What one folder scan may look at; more is logged and skipped.
    static constexpr int kMaxScanDepth = 8;
    static constexpr int kMaxScanFiles = 4096;
    // The entry's own package; else the package of its PLU code (else name) with "PRT" (a photo
    // taller than wide) or "LS" added when the entry names a photo, then without; then the packages
    // found by scanning the job bundle's "Packages" folder and the packages folder. A package of the
    // catalogue is answered as a copy of its own, so what a job sets on it stays in the job.
    static QAVO_PackagePtr packageWithDictionary(const QVariantMap& entry);
    static QAVO_PackagePtr packageWithDictionary(const QVariantMap& entry, const Lookup& lookup);

    // ---- Reading
    // `reply` (may be empty) gets the values after the root's attributes and again at the end, or
    // the error that ends reading (a root of another type: code -2; a version outside 1.0 to 1.99:
    // code -3); setting `stop` ends reading. Without a reply an error is logged.
    using ParseReply = std::function<void(const QVariantMap& values, const Error& error, bool& stop)>;
    void parseXMLWithReply(const ParseReply& reply);
    // Reads the document, logging any error, then runs `completion` (may be empty).
    void parseXML(const std::function<void()>& completion) override;
    // Reads a "package" element, or a root that holds the package's content itself (older files).
    void parseXMLNode(const XmlElement& element);

    // ---- Writing: the "package" element
    // A package never read is read first. The fields come from the package's own values.
    QString xmlElementName() const override { return QStringLiteral("package"); }
    QList<XmlElement::Attribute> xmlElementAttributes() const override;
    QList<XmlElement> xmlElementChildren() const override;

    // ---- Outputs and templates (kept beside the value table: they are not plain values)
    QList<QAVO_OutputPtr> outputs() const;
    // Appends the outputs that are not null; observers of "outputs" hear of it when any was.
    void addOutputs(const QList<QAVO_OutputPtr>& outputs);
    // Removes each output of the list (its first occurrence, by identity).
    void removeOutputs(const QList<QAVO_OutputPtr>& outputs);
    void removeAllOutputs();
    // The templates by key, in the order they were added.
    using Templates = QList<std::pair<QString, std::shared_ptr<QAVO_Template>>>;
    Templates qavoNodes() const;
    // Each under its name, or "booger" when it has none; a key already there is replaced in place.
    void addTemplates(const QList<std::shared_ptr<QAVO_Template>>& templates);

    // ---- Conditional actions: the upgrade rule fragments and companion requirements of the package,
    // kept as the children of one container element
    static const QString kUpgradesXMLKey;   // "upgradesXML"
    // The stored container (none when it was emptied), else the first "conditionalActions", then
    // "upgrades", element in the root or a "package" child of the root of the package's file.
    XmlElement conditionalActionsContainerElement() const;
    QList<XmlElement> upgradeElements() const override;
    QList<XmlElement> requirementElements() const;
    void setUpgradeElements(const QList<XmlElement>& upgrades);
    void setRequirementElements(const QList<XmlElement>& requirements);
    // Both empty: no container. Otherwise a new "conditionalActions" with copies of the upgrades,
    // then of the requirements.
    void storeConditionalActions(const QList<XmlElement>& upgrades, const QList<XmlElement>& requirements);
    bool hasUpgrades() const { return !upgradeElements().isEmpty(); }
    // One per requirement element that gives one (this package the owner).
    QList<QAVO_PackageRequirementPtr> companionRequirements() const override;
    void setCompanionRequirements(const QList<QAVO_PackageRequirementPtr>& requirements);
    QAVO_PackageRequirementPtr companionRequirement() const;
    void mutateCompanionRequirements(const std::function<void(QList<QAVO_PackageRequirementPtr>& requirements)>& change);
    // The first requirement, as the package editor shows it.
    QString requiredCompanionPLU() const;
    // Trimmed; a value becomes the first requirement's PLU (a new first requirement when there is
    // none); an empty value removes the first requirement.
    void setRequiredCompanionPLU(const QString& pluCode);
    bool requiredCompanionEnforced() const;
    void setRequiredCompanionEnforced(bool enforce);
    QString requiredCompanionMessage() const;
    void setRequiredCompanionMessage(const QString& message);

    // ---- Job
    QAVO_JobPtr job() const override;
    void setJob(const QAVO_JobPtr& job) override;

    // ---- Point of sale
    QString price() const;
    void setPrice(const QString& price);
    // The price text's amount, read by MRVKLN_OrderNumber: its first number ("$12.50 each" is 12.5,
    // "12,50" and "1.234,50" by the comma convention), not negative, at most two decimals. None for a
    // text that holds no such number ("free", "-5.00", "1e3"), with the reason in `refusal`.
    std::optional<double> priceNumber() const;
    static std::optional<double> priceNumberOfText(const QString& price, QString* refusal = nullptr);
    QString priority() const;
    void setPriority(const QString& priority);
    QString prepaidDownloadCount() const;
    void setPrepaidDownloadCount(const QString& count);
    // Value "quantity": a whole number from 1 to 999 (MRVKLN_OrderNumber::countOf); none for
    // anything else, 0 included.
    std::optional<qint64> quantityMultiplier() const override;
    // The text of a stored quantity that is none (0, 1000, "two"), with the reason; nothing when the
    // package has no quantity or a good one. Such a package is sold and printed by nobody's guess:
    // the job refuses it as it refuses any quantity outside 1 to 999.
    std::optional<QString> refusedQuantity(QString* refusal = nullptr) const;
    // Stores a quantity as given when it reads as one; anything else removes it.
    void setQuantityMultiplier(const QVariant& quantity) override;

    // ---- Prompts: "yes" when set, absent when not
    bool promptForCustom() const;
    void setPromptForCustom(bool prompt);
    QString customPrompt() const;
    // An empty text removes the prompt text.
    void setCustomPrompt(const QString& prompt);
    bool promptForEmail() const;
    void setPromptForEmail(bool prompt);
    bool openQavoBrowser() const;
    void setOpenQavoBrowser(bool open);
    bool promptForNextCustomer() const;
    void setPromptForNextCustomer(bool prompt);
    bool separatePackageItemsWhenWritingJob() const;
    void setSeparatePackageItemsWhenWritingJob(bool separate);
    bool promptForQuantity() const;
    void setPromptForQuantity(bool prompt);

    // ---- Button look (hex colour codes; width and radius as decimal texts read back as integers)
    QColor backgroundColor() const override;
    void setBackgroundColor(const QColor& color) override;
    QColor borderColor() const override;
    void setBorderColor(const QColor& color) override;
    QColor textColor() const override;
    void setTextColor(const QColor& color) override;
    std::optional<qreal> borderWidth() const override;
    void setBorderWidth(std::optional<qreal> width) override;
    std::optional<qreal> cornerRadius() const override;
    void setCornerRadius(std::optional<qreal> radius) override;
    QString buttonStyle() const;
    void setButtonStyle(const QString& style);

    QString description() const { return name(); }

    // An audit record of a package keeps its "thumbnail".
    QStringList auditedProductKeys() const override { return {QStringLiteral("thumbnail")}; }
    // One serial queue for all packages ("com.vantorel.qavo.queue.sharedSynchronized.package"),
    // made on first use; the processor hands out the outputs' rendering queues on it.
    static DispatchQueue atomicQueue();

    // ---- Processing (QAVO_PackageDocument_processing.cpp)
    // Turns every output into its runs over the job's photos (groups of photos for the input
    // template's slots, one run for a single photo, movies handed to upload folders with their
    // thumbnails, sidecar property lists copied), runs them on the output queues and blocks until
    // all have ended; then `completion` (may be empty) runs once on this thread with false when any
    // run failed, and the last error a run reported.
    using Completion = std::function<void(bool success, const Error& error)>;
    void processToCompletion(const Completion& completion);
    // The part of the job's delivery ledger this package's runs note their deliveries in (scoped
    // further by output and run); a delivery noted there before is not made again.
    QAVO_DeliveryLedger deliveryLedger() const;
    void setDeliveryLedger(const QAVO_DeliveryLedger& ledger);
    // The output queues: twice as many serial queues as logical processors, at least one, labelled
    // "com.vantorel.qavo.template.rendering.<n>". Each call answers the next in turn; with
    // "prefPrefersSerialOutputOverPerformance" on, always the first.
    static DispatchQueue outputQueue();
    static qsizetype outputQueuePoolSize();
    static const QString kPrefersSerialOutputKey;   // "prefPrefersSerialOutputOverPerformance"

    // The truth of a stored flag text: "yes", "YES", "true" and "1" are true; absent is false.
    static bool flagValue(const QVariant& stored);
    // A text's leading integer (after blanks and a sign), or none.
    static std::optional<qint64> leadingInteger(const QString& text);

protected:
    // A copy holds copies of the values, outputs (owned by the copy) and templates, and the same job.
    QAVO_XML_objectPtr makeBare() const override;
    QAVO_XML_objectPtr copyObject() const override;
    void copyArchivedFieldsTo(QAVO_XML_object& clone) const override;

private:
    QString text(const QString& key) const;
    void setText(const QString& key, const QString& text);
    void setFlag(const QString& key, bool on);
    QColor color(const QString& key) const;
    void setColor(const QString& key, const QColor& color);
    std::optional<qreal> integerNumber(const QString& key) const;
    void setNumber(const QString& key, std::optional<qreal> number);

    void setTemplate(const QString& key, const std::shared_ptr<QAVO_Template>& found);

    mutable QMutex m_jobMutex;
    std::weak_ptr<QAVO_Job> m_job;   // the owning job, none outside a job
    QAVO_DeliveryLedger m_deliveryLedger;   // guarded by m_jobMutex
    mutable QMutex m_contentMutex;
    QList<QAVO_OutputPtr> m_outputs;
    Templates m_templates;
};

