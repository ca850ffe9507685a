// The output definition's file: reading the document and the "output" element, and writing it.
#include "QAVO_OutputDocument.h"

#include "Logger.h"
#include "OutputXml_p.h"
#include "QAVO.h"
#include "QAVO_Destination.h"
#include "QAVO_Job.h"
#include "QAVO_OuputBarcode.h"
#include "QAVO_Output_node.h"
#include "QAVO_Package.h"
#include "QAVO_Template.h"
#include "TextValue_p.h"

#include "MRVKLN_2dCodeGenerator.h"

#include "GeometryText.h"

#include <QDir>
#include <QSet>

#include <cmath>

using OutputXml::named;

namespace {

const QString kOutputElement = QStringLiteral("output");
const QString kTemplateElement = QStringLiteral("template");
const QString kFilepathElement = QStringLiteral("filepath");
const QString kSizeAttribute = QStringLiteral("size");
const QString kUrlAttribute = QStringLiteral("url");
const QString kIdAttribute = QStringLiteral("id");
const QString kOutputXmlTypeAttribute = QStringLiteral("type");
// Written for flags that are on; the reader accepts whatever TextValue::boolValue takes as true.
const QString kYes = QStringLiteral("YES");
// Longer texts are no paths of ours.
constexpr qsizetype kMaxTemplatePathLength = 4096;

// The template at a path written in an output, found and checked as every template path is: in
// the job bundle first, then in the data folder; a path from a job bundle must lie inside it or the
// data folder. An absolute path that leads elsewhere gives nothing and the error in `refusal`.
QAVO_TemplatePtr templateAtPath(const QString& path, const QUrl& container, Error* refusal)
{
    // Leaves the refusal unset, so loadTemplate treats an empty or overlong path as simply not
    // found and no job is told.
    if (path.isEmpty() || path.size() > kMaxTemplatePathLength)
        return nullptr;
    // An absolute path is the output file's, not the operator's: it must lead where outside data may.
    if (QDir::isAbsolutePath(path)) {
        // The confined path, not the written one, is what gets loaded. The refusal is dereferenced
        // for the log, so callers must pass a real Error.
        const QString confined = PathConfinement::confine(path, QAVO::outsideDataRoots(container), kTemplateElement, refusal);
        if (confined.isEmpty()) {
            Logger::error(QStringLiteral("QAVO_Output: %1").arg(Logger::escaped(refusal->localizedDescription())));
            return nullptr;
        }
        return QAVO_Template::templateWithPath(confined, container, nullptr);
    }
    // A relative path is resolved by templateWithPath against the container. A failure here gives
    // null with no refusal.
    return QAVO_Template::templateWithPath(path, container, nullptr);
}

// parseXML uses code -2 for a wrong document type and -3 for a version outside the supported
// range.
Error readingError(qint64 code, const QString& description)
{
    return Error(Error::kPOSIXDomain, code, description);
}

} // namespace

// What one reading counts, so that a hostile file cannot make it load without end.
struct QAVO_OutputDocument::Reading
{
    // Counts attempts, not successes, over "template" elements and the templates inside nodes
    // alike.
    qsizetype templateLoads = 0;
    QSet<QString> handled;   // the names whose handler has run (lower case)
    // What was skipped for a limit is said once for each kind.
    QSet<QString> limitsReported;
    // Returns true the first time a kind is seen and false afterwards, so three nodes over the
    // limit produce one log line.
    bool firstOverLimit(const QString& kind)
    {
        if (limitsReported.contains(kind))
            return false;
        limitsReported.insert(kind);
        return true;
    }
};

// ---- The document

void QAVO_OutputDocument::parseXML(const ParseReply& reply)
{
    // The root's attributes are read first and checked, then the caller is told, then the body is
    // read. A good file therefore gives two replies and a refused one gives one. Without a
    // document or a root it returns with no reply at all.
    const XmlDocument document = xmlDoc();
    const XmlElement root = document.isNull() ? XmlElement() : document.rootElement();
    if (root.isNull())
        return;
    bool stop = false;
    // Without a reply the error is logged: a refused file is never passed over in silence.
    const auto failed = [&](const Error& error) {
        if (reply)
            reply({}, error, stop);
        else
            Logger::error(Logger::escaped(error.localizedDescription()));
    };
    // Attributes are handled in document order, and values stored before a refusal stay stored.
    for (const XmlElement::Attribute& attribute : root.attributes()) {
        const QString& name = attribute.first;
        const QString& text = attribute.second;
        if (named(name, QLatin1String("type"))) {
            // Stores the class's own spelling rather than the file's, which may differ in case. It
            // is set before the check, so it is present even when the type is refused.
            setObject(documentClassName(), kTypeKey);
            if (text.compare(documentClassName(), Qt::CaseInsensitive) != 0) {
                failed(readingError(-2, QStringLiteral("encountered incorrect file type %1 when parsing %2").arg(text, documentClassName())));
                return;
            }
        } else if (named(name, QLatin1String("version"))) {
            setObject(text, kVersionKey);
            const double version = TextValue::doubleValue(text);
            const QString type = storedText(kTypeKey);
            // Both bounds are inclusive: a version equal to the maximum or the minimum is
            // accepted.
            if (version > versionMaximum()) {
                failed(readingError(-3, QStringLiteral("file version too new %1 when parsing %2").arg(text, type)));
                return;
            }
            if (version < versionMinimum()) {
                failed(readingError(-3, QStringLiteral("file version too old %1 when parsing %2").arg(text, type)));
                return;
            }
        } else if (named(name, QLatin1String("name"))) {
            setObject(text, kNameKey);
        } else {
            OutputXml::logUnexpectedAttribute(name, text);
        }
    }
    // Lets the caller see type, version and name, and set stop, before templates are loaded from
    // the body.
    if (reply) {
        reply(valuesDict(), Error(), stop);
        if (stop)
            return;
    }
    // The output element is the root's one child; a file without one is read as the element itself.
    QList<XmlElement> elements;
    OutputXml::forEachChildElement(root, [&](const XmlElement& child) { elements.append(child); });
    // The comparison is case-sensitive and needs exactly one child. With a second child beside
    // "output", the root itself is read as the element, and "output" is then tried as a node.
    if (elements.size() == 1 && elements.first().name() == kOutputElement)
        parseXMLNode(elements.first());
    else
        parseXMLNode(root);
    if (reply)
        reply(valuesDict(), Error(), stop);
}

// The callback gets a null pointer when the key is not stored, which gives a null string.
QString QAVO_OutputDocument::storedText(const QString& key) const
{
    return readValue(key, [](const QVariant* value) { return value ? value->toString() : QString(); });
}

// ---- The output element

void QAVO_OutputDocument::parseXMLNode(const XmlElement& element)
{
    // Attributes must come before children: readBarcodeElement divides origins by the output size,
    // and the messages about skipped children use the name.
    readAttributes(element);
    Reading reading;
    readChildren(element, reading);
}

void QAVO_OutputDocument::readAttributes(const XmlElement& element)
{
    // A size that is not finite numbers of a sane size is left unset, with the file and key named.
    const auto refuseGeometry = [this](const QString& key, const QString& text) {
        const QUrl file = documentURL();
        // Only the first 80 characters of the value are logged, so an overlong attribute cannot
        // flood the log.
        Logger::error(QStringLiteral("output %1: %2 \"%3\" is refused: not finite numbers within \u00B1%4")
                          .arg(Logger::escaped(file.isEmpty() ? name() : file.toLocalFile()), Logger::escaped(key), Logger::escaped(text.left(80)))
                          .arg(QAVO_Output_node::kMaxCoordinate, 0, 'f', 0));
    };
    // Attributes that are not recognised are passed over silently. A root read as the element
    // itself brings its "type" and "version" through here too.
    for (const XmlElement::Attribute& attribute : element.attributes()) {
        const QString& name = attribute.first;
        const QString& text = attribute.second;
        if (named(name, QLatin1String("name"))) {
            setObject(text, kNameKey);
        } else if (named(name, QLatin1String("url"))) {
            // The attribute only fills a gap: a document that already knows its URL keeps it.
            if (documentURL().isEmpty() && !text.isEmpty())
                setDocumentURL(QUrl::fromLocalFile(text));
        } else if (named(name, QLatin1String("size"))) {
            // Width and height are set together or not at all. A later "width" or "height"
            // attribute overrides its half: size 600 by 400 followed by width 500 gives 500 by
            // 400.
            if (const std::optional<QSizeF> read = GeometryText::checkedSizeFromString(text, QAVO_Output_node::kMaxCoordinate)) {
                setWidth(read->width());
                setHeight(read->height());
            } else {
                refuseGeometry(name, text);
            }
        } else if (named(name, QLatin1String("width")) || named(name, QLatin1String("height"))) {
            bool ok = false;
            const double length = text.trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(length) || std::fabs(length) > QAVO_Output_node::kMaxCoordinate)
                refuseGeometry(name, text);
            else if (named(name, QLatin1String("width")))
                setWidth(length);
            else
                setHeight(length);
        }
    }
}

// Sends each child to its reader by lower-case name. The setting handlers sit in a table, and a
// child that no branch takes is offered to readNodeElement, which decides for itself whether it is
// a node.
void QAVO_OutputDocument::readChildren(const XmlElement& element, Reading& reading)
{
    // Each of these is read from its first element only; every "destination", "template" and
    // "barcode" is read; anything else may be a node.
    using Handler = std::function<void(const XmlElement& child)>;
    // Builds a handler that stores YES for a true text. A false text leaves the key as it was and
    // does not clear it. The key is captured by value because the handler outlives this call.
    const auto setTrue = [this](const QString& key) {
        return [this, key](const XmlElement& child) {
            if (TextValue::boolValue(child.stringValue()))
                setObject(kYes, key);
        };
    };
    // Elements named after an effect write the same key as "photoeffect", so the last one in the
    // document wins: "photoeffect" with noir followed by a true "sepia" ends as sepia.
    const auto effect = [this](const QString& name) {
        return [this, name](const XmlElement& child) {
            if (TextValue::boolValue(child.stringValue()))
                setObject(name, kPhotoEffectKey);
        };
    };
    // The keys must be lower case, since child names are lowered before the lookup.
    const QHash<QString, Handler> once{
        {QStringLiteral("allimages"),
         [this](const XmlElement& child) {
             const QString text = child.stringValue();
             // An element without text counts as yes.
             if (text.isEmpty() || TextValue::boolValue(text))
                 setObject(true, kAllImagesKey);
         }},
        {QStringLiteral("whattoprint"),
         [this](const XmlElement& child) {
             const QString text = child.stringValue();
             setObject(text, kWhatToPrintKey);
             // Every text but "current" turns all images on, an empty one included. "current" does
             // not undo an earlier "allimages".
             if (text.compare(QLatin1String("current"), Qt::CaseInsensitive) != 0)
                 setObject(true, kAllImagesKey);
         }},
        {QStringLiteral("photoeffect"), [this](const XmlElement& child) { setObject(child.stringValue(), kPhotoEffectKey); }},
        {QStringLiteral("blackandwhite"), effect(QStringLiteral("blackandwhite"))},
        {QStringLiteral("sepia"), effect(QStringLiteral("sepia"))},
        {QStringLiteral("oldtimephoto"), effect(QStringLiteral("oldtimephoto"))},
        {QStringLiteral("mirror"), setTrue(kMirrorHKey)},
        {QStringLiteral("mirrorh"), setTrue(kMirrorHKey)},
        {QStringLiteral("mirrorv"), setTrue(kMirrorVKey)},
        {QStringLiteral("includesidecarfiles"), setTrue(kIncludeSidecarFilesKey)},
        {QStringLiteral("excludemoviefiles"), setTrue(kExcludeMovieFilesKey)},
    };
    OutputXml::forEachChildElement(element, [&](const XmlElement& child) {
        const QString name = child.name().toLower();
        if (name == QLatin1String("template")) {
            readTemplateElement(child, reading);
        } else if (name == QLatin1String("destination")) {
            readDestinationElement(child, reading);
        } else if (name == QLatin1String("barcode")) {
            readBarcodeElement(child, reading);
        } else if (once.contains(name) && !reading.handled.contains(name)) {
            // Marked whatever its value: after a "sepia" with NO, a second "sepia" with YES no
            // longer reaches the handler. It goes to readNodeElement instead.
            reading.handled.insert(name);
            once.value(name)(child);
        } else {
            readNodeElement(child, reading);
        }
    });
}

// Single way in for templates named by "template" elements and by nodes, so both share one limit.
// A loaded template is stored under the key, the name by which renderNode later looks it up.
void QAVO_OutputDocument::loadTemplate(const QString& key, const QString& path, const QUrl& container, Reading& reading)
{
    if (reading.templateLoads >= kMaxTemplateLoads) {
        if (reading.firstOverLimit(QStringLiteral("templates")))
            Logger::error(QStringLiteral("output %1 names more than %2 templates; the rest, from %3 on, are not loaded")
                              .arg(Logger::escaped(name())).arg(kMaxTemplateLoads).arg(Logger::escaped(path)));
        return;
    }
    // Counted before loading, so paths that lead nowhere use up the limit as well.
    ++reading.templateLoads;
    Error refusal;
    if (QAVO_TemplatePtr loaded = templateAtPath(path, container, &refusal)) {
        addTemplates({{key, loaded}});
    } else if (!refusal.isNull()) {
        // Read with a job, the refusal is the job's: it fails as a whole rather than print without it.
        const std::shared_ptr<QAVO_Package> owner = package();
        if (const QAVO_JobPtr job = owner ? owner->job() : nullptr)
            job->noteRefusedPath(kTemplateElement, path, refusal);
    }
}

// Reads the key first, then loads from the child elements, because loadTemplate needs the key to
// store under.
void QAVO_OutputDocument::readTemplateElement(const XmlElement& element, Reading& reading)
{
    QString key;
    for (const XmlElement::Attribute& attribute : element.attributes()) {
        // Any of the three attributes gives the key; if several are present, the last in document
        // order wins.
        if (named(attribute.first, QLatin1String("name")) || named(attribute.first, QLatin1String("id"))
            || named(attribute.first, QLatin1String("key")))
            key = attribute.second;
    }
    // Tests for null, not for empty: a key that is empty but not null passes.
    if (key.isNull()) {
        Logger::error(QStringLiteral("output %1: a template element without \"name\", \"id\" or \"key\" is skipped").arg(Logger::escaped(name())));
        return;
    }
    const std::shared_ptr<QAVO_Package> owner = package();
    const QUrl container = owner ? owner->urlJobContainer() : QUrl();
    QSet<QString> handled;
    OutputXml::forEachChildElement(element, [&](const XmlElement& child) {
        const QString childName = child.name().toLower();
        // Each of the two child names is taken once. A second "filepath" is ignored, while a
        // "filepath" and a "filename" are both loaded under the same key.
        if ((childName == QLatin1String("filepath") || childName == QLatin1String("filename")) && !handled.contains(childName)) {
            handled.insert(childName);
            loadTemplate(key, child.stringValue(), container, reading);
        }
    });
}

// Appends the node before loading its template. The mutex is held only to check the count and to
// append, not while the element is parsed or the template loaded.
void QAVO_OutputDocument::readNodeElement(const XmlElement& element, Reading& reading)
{
    if (!QAVO_Output_node::isNodeElement(element))
        return;
    {
        QMutexLocker locker(&m_mutex);
        if (m_nodes.size() >= kMaxNodes) {
            // Released before name() and the logger are called, so neither runs while this lock is
            // held.
            locker.unlock();
            if (reading.firstOverLimit(QStringLiteral("nodes")))
                Logger::error(QStringLiteral("output %1 has more than %2 nodes; the rest, from %3 on, are skipped")
                                  .arg(Logger::escaped(name())).arg(kMaxNodes).arg(Logger::escaped(element.name())));
            return;
        }
    }
    const QUrl file = documentURL();
    const QAVO_Output_nodePtr node = QAVO_Output_node::nodeWithElement(element, file.isEmpty() ? name() : file.toLocalFile());
    {
        QMutexLocker locker(&m_mutex);
        m_nodes.append(node);
    }
    // The node's template: the first "filepath" of its first "template", loaded without a job.
    for (const XmlElement& child : element.childElements()) {
        if (!named(child.name(), QLatin1String("template")))
            continue;
        for (const XmlElement& path : child.childElements()) {
            if (named(path.name(), QLatin1String("filepath"))) {
                // Stored under the node's own name, which is how rendering pairs a node with its
                // template.
                loadTemplate(node->name(), path.stringValue(), QUrl(), reading);
                break;
            }
        }
        // Ends after the first "template" even if it had no "filepath"; a second "template" with a
        // path is not consulted.
        break;
    }
}

// The destination is built and tied to this output before the lock is taken; the limit is checked,
// the flag set and the entry appended under one lock.
void QAVO_OutputDocument::readDestinationElement(const XmlElement& element, Reading& reading)
{
    const QAVO_DestinationPtr destination = QAVO_Destination::destinationWithElement(element);
    destination->setOutput(std::static_pointer_cast<QAVO_Output>(weak_from_this().lock()));
    QMutexLocker locker(&m_mutex);
    if (m_destinations.size() >= kMaxDestinations) {
        locker.unlock();
        if (reading.firstOverLimit(QStringLiteral("destinations")))
            Logger::error(QStringLiteral("output %1 has more than %2 destinations; the rest, from %3 on, are skipped")
                              .arg(Logger::escaped(name())).arg(kMaxDestinations).arg(Logger::escaped(destination->description())));
        return;
    }
    // The flags change together with the list, so a destination dropped for the limit does not set
    // one. processToCompletion uses them to decide which images to render. Other kinds are stored
    // without a flag.
    if (destination->kind() == QAVO_Destination::KindFilePath)
        m_hasPrintToFileDestination = true;
    else if (destination->kind() == QAVO_Destination::KindPrinter)
        m_hasPrinterDestination = true;
    m_destinations.append(destination);
}

void QAVO_OutputDocument::readBarcodeElement(const XmlElement& element, Reading& reading)
{
    QAVO_OuputBarcode barcode(element);
    // Kept as a fraction of the output size, as the barcode generator places codes.
    const QPointF origin = MRVKLN_2dCodeGenerator::normalizedPoint(barcode.origin(), size());
    barcode.setOrigin(origin);
    QVariantMap options = barcode.valuesDict();
    // Replaces the origin in the options with its text form under the generator's own key.
    options.insert(MRVKLN_2dCodeGenerator::kOriginKey, GeometryText::stringFromPoint(origin));
    QMutexLocker locker(&m_mutex);
    if (m_barcodes.size() >= kMaxBarcodes) {
        locker.unlock();
        if (reading.firstOverLimit(QStringLiteral("barcodes")))
            Logger::error(QStringLiteral("output %1 has more than %2 barcodes; the rest are skipped").arg(Logger::escaped(name())).arg(kMaxBarcodes));
        return;
    }
    m_barcodes.append(options);
}

// ---- Writing

QList<XmlElement::Attribute> QAVO_OutputDocument::xmlElementAttributes() const
{
    QList<XmlElement::Attribute> attributes;
    const QSizeF outputSize = size();
    // Written if either side is set, and left out only when both are zero.
    if (outputSize.width() != 0 || outputSize.height() != 0)
        attributes.append({kSizeAttribute, GeometryText::stringFromSize(outputSize)});
    attributes.append({kNameKey, name()});
    const QUrl url = documentURL();
    // Only a local file is written as its path, matching the reader, which turns the text back
    // with QUrl::fromLocalFile.
    attributes.append({kUrlAttribute, url.isLocalFile() ? url.toLocalFile() : QString(QLatin1String(""))});
    return attributes;
}

// Writes the template references first and then the nodes, linked by name: a reference's id is the
// key under which a node finds its template.
QList<XmlElement> QAVO_OutputDocument::templateElements() const
{
    const Templates list = templates();
    const Nodes nodes = outputNodes();
    const std::shared_ptr<QAVO_Package> owner = package();
    const auto reference = [](const QString& id, const QString& path) {
        XmlElement element = XmlElement::create(kTemplateElement);
        element.setAttribute(kIdAttribute, id);
        element.addChildElement(kFilepathElement, path);
        return element;
    };
    QList<XmlElement> elements;
    if (list.size() == 1 && nodes.isEmpty()) {
        // One template and no node: its reference and a node of its name, which reads back as one
        // node whose name finds the template. A name that cannot be an element's takes the slot's.
        const QAVO_TemplatePtr only = list.first();
        // Three candidates in turn: the template's name, its key in the list, the default slot. A
        // name such as "4 x 6" cannot be an element's name because of its leading digit and
        // spaces, so the key is tried next.
        QString slot = only ? only->name() : QString();
        if (!OutputXml::isElementName(slot))
            slot = OutputXml::isElementName(list.firstKey()) ? list.firstKey() : kDefaultSlotName;
        if (only) {
            // The package is set before the relative path is asked for, here and in the loop
            // below; keep that order.
            only->setPackage(owner);
            const QString path = only->relativePath();
            elements.append(reference(slot, path.isEmpty() ? only->lastPathComponent() : path));
        }
        // Once read back, the output has a node, so processToCompletion no longer takes its branch
        // for a single template without nodes.
        XmlElement node = XmlElement::create(slot);
        node.setAttribute(kOutputXmlTypeAttribute, QAVO_Output_node::kNodeType);
        elements.append(node);
        return elements;
    }
    for (auto it = list.cbegin(); it != list.cend(); ++it) {
        if (!it.value())
            continue;
        it.value()->setPackage(owner);
        elements.append(reference(it.key(), it.value()->relativePath()));
    }
    for (const QAVO_Output_nodePtr& node : nodes) {
        // The name becomes the element's tag, so one that XML does not allow cannot be written.
        // The template stored under that name has still been referenced above.
        if (OutputXml::isElementName(node->name()))
            elements.append(node->asXMLElement());
        else
            Logger::error(QStringLiteral("output %1: the node \"%2\" has no name an element can carry; it is not written").arg(Logger::escaped(name()), Logger::escaped(node->name())));
    }
    return elements;
}

// Collects the body in a fixed order: templates and nodes, settings, destinations, barcodes.
QList<XmlElement> QAVO_OutputDocument::xmlElementChildren() const
{
    QList<XmlElement> children = templateElements();
    children.append(XmlElement::create(kWhatToPrintKey, whatToPrintString()));
    const QString effect = photoEffect();
    if (!effect.isEmpty())
        children.append(XmlElement::create(kPhotoEffectKey, effect));
    // Flags that are off are omitted, which reads back the same, since the reader stores a flag
    // only for a true text.
    for (const QString& key : {kMirrorHKey, kMirrorVKey, kIncludeSidecarFilesKey, kExcludeMovieFilesKey}) {
        if (flag(key))
            children.append(XmlElement::create(key, kYes));
    }
    for (const QAVO_DestinationPtr& destination : destinations())
        children.append(destination->asXMLElement());
    // The barcodes the reader keeps, their origins back in output pixels.
    const QSizeF outputSize = size();
    for (const QVariant& options : barcodes())
        children.append(QAVO_OuputBarcode::elementForOptions(options.toMap(), outputSize));
    return children;
}
