#pragma once

#include "QAVO_Output.h"

#include <QMutex>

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

    // ---- Queries
    bool isSimpleOutlet() const override;
    bool ignoresTemplates() const override;
    bool hasOnlySoCalledSaveAlphaChannel() const override;

protected:
    QAVO_XML_objectPtr makeBare() const override;
    // A deep copy: values, size, nodes, destinations (now the copy's), barcodes, templates,
    // replacements and the path of all images; then the owner, the destination flags and the filters.
    QAVO_XML_objectPtr copyObject() const override;
    void copyArchivedFieldsTo(QAVO_XML_object& clone) const override;

private:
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
    bool m_hasPrintToFileDestination = false;
    bool m_hasPrinterDestination = false;
};

using QAVO_OutputDocumentPtr = std::shared_ptr<QAVO_OutputDocument>;
