// The package's file: reading the document and the "package" element (and the older forms).
#include "QAVO_PackageDocument.h"

#include "Logger.h"
#include "QAVO_JobDocument.h"
#include "QAVO_OutputDocument.h"
#include "QAVO_Template.h"

#include "XmlDocument.h"

#include <QDir>
#include <QMutexLocker>
#include <QSet>

namespace {

// Reads a package from XML into keyed values plus lists of outputs and templates, and builds the
// XML attributes and child elements that describe it. Reading starts in parseXMLWithReply, which
// checks the document and the root's attributes, then hands either the "package" child or the root
// itself to parseXMLNode. That method fills the lists through addOutputs and setTemplate, which
// guard them with the same mutex as the getters. Writing merges the package's values with the
// matching entry of its job, and reads the package first when it holds no values yet.
const QString kImage1Key = QStringLiteral("image1");

const QString kPackageElement = QStringLiteral("package");
// Longer texts are no paths of ours.
constexpr qsizetype kMaxTemplatePathLength = 4096;

// Case is ignored for element and attribute names, so "PluCode" and "plucode" are the same field.
// The test for the "package" element in parseXMLWithReply is the exception: it compares exactly.
bool named(const QString& name, QLatin1String wanted)
{
    return name.compare(wanted, Qt::CaseInsensitive) == 0;
}

void logUnexpectedAttribute(const QString& name, const QString& value)
{
    Logger::error(QStringLiteral("Found unexpected XML attribute:%1=%2").arg(Logger::escaped(name), Logger::escaped(value)));
}

// Each child element in order; comments are skipped, white space between elements too, any other
// kind of node is logged.
template<class Visit>
void forEachChildElement(const XmlElement& parent, Visit&& visit)
{
    // Text such as "abc" between elements falls through to the log line, while a run of blanks or
    // line breaks does not. Logging does not end the walk, so the elements after a stray node are
    // still visited.
    for (const XmlNode& node : parent.children()) {
        switch (node.kind()) {
        case XmlNode::ElementKind:
            visit(node.toElement());
            break;
        case XmlNode::CommentKind:
            break;
        case XmlNode::TextKind:
            if (node.stringValue().trimmed().isEmpty())
                break;
            [[fallthrough]];
        default:
            Logger::error(QStringLiteral("Found unexpected XML element kind:\n%1").arg(qulonglong(node.kind())));
            break;
        }
    }
}

// The fields an element of the package holds as its text, under their canonical keys.
const QStringList& textFields()
{
    // The spelling here is the key a value is stored under, and xmlElementChildren looks values up
    // by the same spelling. Changing the case of a name here without changing it there would drop
    // that field from the written XML.
    static const QStringList fields = {
        QStringLiteral("plucode"), QStringLiteral("prepaidDownloadCount"), QStringLiteral("priority"),
        QStringLiteral("productid"), QStringLiteral("name"), QStringLiteral("shouldPromptContactInfo"),
        QStringLiteral("shouldPromptEmail"), QStringLiteral("shouldPromptNextCustomer"), QStringLiteral("backgroundcolor"),
        QStringLiteral("bordercolor"), QStringLiteral("color"), QStringLiteral("borderWidth"),
        QStringLiteral("cornerRadius"), QStringLiteral("style"), QStringLiteral("shouldSplitPackageItems"),
        QStringLiteral("shouldPromptQuantity"), QStringLiteral("shouldPromptCustom"), QStringLiteral("customPromptMessage"),
        QStringLiteral("quantity"), QStringLiteral("icon"), QStringLiteral("price"),
    };
    return fields;
}

QString canonicalField(const QString& name)
{
    // Turns any casing into the listed one: "PRICE" gives "price". An unknown name gives an empty
    // string, which parseXMLNode uses as its test for "not a plain field".
    for (const QString& field : textFields()) {
        if (field.compare(name, Qt::CaseInsensitive) == 0)
            return field;
    }
    return {};
}

} // namespace

// ---- The document

void QAVO_PackageDocument::parseXML(const std::function<void()>& completion)
{
    // The read is finished when completion is called, and completion runs after a failed read or a
    // missing root as well, so it tells the caller that reading ended and not that it succeeded.
    // The callback leaves its stop flag alone, so the content is read after the root's attributes.
    parseXMLWithReply([](const QVariantMap&, const Error& error, bool&) {
        if (!error.isNull())
            Logger::error(QStringLiteral("parseXML: %1").arg(Logger::escaped(error.localizedDescription())));
    });
    if (completion)
        completion();
}

void QAVO_PackageDocument::parseXMLWithReply(const ParseReply& reply)
{
    // A successful read calls reply twice: once with the root's attributes, once with the content
    // added. A refused file gives one call with an empty map, an error and the flag already true.
    // Without a root element there is no call at all, so a caller must not wait for one.
    const XmlDocument document = xmlDoc();
    const XmlElement root = document.isNull() ? XmlElement() : document.rootElement();
    if (root.isNull())
        return;
    bool stop = false;
    // A package is read whole or not at all: what the forgiving reading makes of a broken file (an
    // attribute given twice, say) is a guess, and a guessed price or PLU code is sold.
    if (const Error broken = xmlDocWellFormednessError(); !broken.isNull()) {
        Error refused(Error::kCocoaDomain, kPackageFileCorruptCode,
                      QStringLiteral("The package file %1 is not well-formed XML, so it is not read: %2")
                          .arg(documentURL().isEmpty() ? QStringLiteral("(no file)") : documentURL().toLocalFile(),
                               broken.localizedDescription()));
        if (reply)
            reply({}, refused, stop = true);
        else
            Logger::error(Logger::escaped(refused.localizedDescription()));
        return;
    }
    // Attributes are handled in the order the parser lists them, and a refusal returns at once, so
    // values stored from earlier attributes stay in the package.
    for (const XmlElement::Attribute& attribute : root.attributes()) {
        const QString& name = attribute.first;
        const QString& text = attribute.second;
        if (named(name, QLatin1String("type"))) {
            // The class name is stored, not the file's spelling, so the type key has the same
            // casing however the file wrote it.
            setObject(documentClassName(), kTypeKey);
            if (text.compare(documentClassName(), Qt::CaseInsensitive) != 0) {
                // A file of another kind is passed over in silence without a reply.
                if (reply)
                    reply({}, Error(Error::kPOSIXDomain, -2, QStringLiteral("encountered incorrect file type %1 when parsing %2").arg(text, documentClassName())), stop = true);
                return;
            }
        } else if (named(name, QLatin1String("version"))) {
            setObject(text, kVersionKey);
            bool ok = false;
            // Both bounds are accepted: with a range of 1 to 2, "1" and "2" pass and "2.5" is too
            // new. Text that is no number, such as "abc", is reported as too old.
            const double version = text.trimmed().toDouble(&ok);
            const QString type = objectForKeyedSubscript(kTypeKey).toString();
            QString problem;
            if (!ok || version < versionMinimum())
                problem = QStringLiteral("file version too old %1 when parsing %2");
            else if (version > versionMaximum())
                problem = QStringLiteral("file version too new %1 when parsing %2");
            if (!problem.isEmpty()) {
                const Error error(Error::kPOSIXDomain, -3, problem.arg(text, type));
                if (reply)
                    reply({}, error, stop = true);
                else
                    Logger::error(Logger::escaped(error.localizedDescription()));
                return;
            }
        } else if (named(name, QLatin1String("name")) || named(name, QLatin1String("plucode"))
                   || named(name, QLatin1String("prepaidDownloadCount")) || named(name, QLatin1String("priority"))) {
            // The four names tested above are all in textFields, so canonicalField cannot return
            // an empty key here.
            setObject(text, canonicalField(name));
        } else {
            // An unknown attribute is logged but still kept, under the name exactly as the file
            // spells it.
            logUnexpectedAttribute(name, text);
            setObject(text, name);
        }
    }
    // This first call lets a caller that needs only the root's attributes set stop and skip the
    // outputs and templates. The flag is not looked at again after the second call.
    if (reply) {
        reply(valuesDict(), Error(), stop);
        if (stop)
            return;
    }
    // The package element is the root's one child; older files hold its content in the root.
    // (The white space and comments of a pretty-printed file do not count as children.)
    QList<XmlNode> children;
    for (const XmlNode& node : root.children()) {
        const bool blank = node.kind() == XmlNode::CommentKind
            || (node.kind() == XmlNode::TextKind && node.stringValue().trimmed().isEmpty());
        if (!blank)
            children.append(node);
    }
    // A root holding only a "package" element is read through that element. A root holding "name"
    // and "output", or a lone "output", is itself taken as the package. Any further non-blank node
    // beside "package" also makes the root the one that is read.
    const bool oneChild = children.size() == 1 && children.first().isElement() && children.first().name() == kPackageElement;
    parseXMLNode(oneChild ? children.first().toElement() : root);
    if (reply)
        reply(valuesDict(), Error(), stop);
}

// ---- The package element

void QAVO_PackageDocument::parseXMLNode(const XmlElement& element)
{
    // addOutputs appends, so without this a second read of the same package would list its outputs
    // twice. Templates are not cleared: setTemplate replaces an entry whose key comes up again.
    removeAllOutputs();
    for (const XmlElement::Attribute& attribute : element.attributes()) {
        if (named(attribute.first, QLatin1String("name")) || named(attribute.first, QLatin1String("plucode")))
            setObject(attribute.second, canonicalField(attribute.first));
        // What our own writer puts there, the inline mark and the name again, is expected and read
        // from elsewhere: the root's name and the file itself.
        else if (!named(attribute.first, QLatin1String("type")) && !named(attribute.first, QLatin1String("id")))
            logUnexpectedAttribute(attribute.first, attribute.second);
    }
    // This is null unless a shared_ptr owns the package, so the object must already be held by one
    // when it is read; otherwise the outputs below are given no package.
    const std::shared_ptr<QAVO_Package> self = std::dynamic_pointer_cast<QAVO_Package>(weak_from_this().lock());
    const QUrl container = urlJobContainer();
    qsizetype outputCount = 0;
    qsizetype templateCount = 0;
    QSet<QString> limitsReported;
    // Grants one place per call and logs a full limit once per kind. With a limit of 3 and five
    // outputs, the first three raise the count to 3, the fourth is logged and skipped, and the
    // fifth is skipped silently. The count goes up before the item is built, so an item that fails
    // to load uses a place too.
    const auto withinLimit = [&](qsizetype& count, qsizetype limit, const QString& kind) {
        if (count < limit) {
            ++count;
            return true;
        }
        if (!limitsReported.contains(kind)) {
            limitsReported.insert(kind);
            Logger::error(QStringLiteral("Package %1 holds more than %2 %3; the rest are skipped").arg(Logger::escaped(name())).arg(limit).arg(kind));
        }
        return false;
    };
    forEachChildElement(element, [&](const XmlElement& child) {
        const QString childName = child.name();
        // Plain fields are tried first, so a child with a name from textFields is stored as text
        // and does not reach the branches below.
        const QString field = canonicalField(childName);
        if (!field.isEmpty()) {
            setObject(child.stringValue(), field);
        } else if (named(childName, QLatin1String("template"))) {
            QString key;
            bool keyed = false;
            // If several of these attributes are present, the last one listed gives the key. An
            // attribute with empty text still counts as a key; only a template with none of the
            // three is skipped.
            for (const XmlElement::Attribute& attribute : child.attributes()) {
                if (named(attribute.first, QLatin1String("name")) || named(attribute.first, QLatin1String("id"))
                    || named(attribute.first, QLatin1String("key"))) {
                    key = attribute.second;
                    keyed = true;
                }
            }
            if (!keyed)
                return;
            forEachChildElement(child, [&](const XmlElement& file) {
                if (!named(file.name(), QLatin1String("filepath")) && !named(file.name(), QLatin1String("filename")))
                    return;
                const QString path = file.stringValue();
                // The order matters: empty and overlong paths are turned away before withinLimit
                // runs, so they use up no place. Files and inline templates share one count.
                if (path.isEmpty() || path.size() > kMaxTemplatePathLength || !withinLimit(templateCount, kMaxTemplates, QStringLiteral("templates")))
                    return;
                // Every file in one template element gets the same key, so when several load, the
                // last one is kept.
                if (const auto found = QAVO_Template::templateWithPath(path, container, nullptr))
                    setTemplate(key, found);
            });
        } else if (named(childName, QLatin1String("output"))) {
            if (!withinLimit(outputCount, kMaxOutputs, QStringLiteral("outputs")))
                return;
            // The package link is set before the output joins the list, so a listener told of the
            // change finds the output already linked.
            if (const auto output = QAVO_OutputDocument::withNode(child, self)) {
                output->setPackage(self);
                addOutputs({output});
            }
        } else if (named(childName, QLatin1String("layout")) || named(childName, QLatin1String("portrait"))
                   || named(childName, QLatin1String("landscape")) || named(childName, QLatin1String("square"))) {
            if (!withinLimit(templateCount, kMaxTemplates, QStringLiteral("templates")))
                return;
            if (const auto inlineTemplate = QAVO_Template::initWithNode(child, container, QUrl(), nullptr))
                setTemplate(inlineTemplate->name(), inlineTemplate);
        }
        // Anything else (the conditional actions, "upgrades", "image1") is read elsewhere or not at all.
    });
}

// ---- Outputs and templates

QList<QAVO_OutputPtr> QAVO_PackageDocument::outputs() const
{
    // The list is copied while the lock is held, so a caller can walk its copy without locking and
    // does not see later changes.
    QMutexLocker locker(&m_contentMutex);
    return m_outputs;
}

void QAVO_PackageDocument::addOutputs(const QList<QAVO_OutputPtr>& outputs)
{
    // Null entries are dropped here, which lets the writer call each output without a check. If
    // nothing is left, no change is announced.
    QList<QAVO_OutputPtr> added;
    for (const QAVO_OutputPtr& output : outputs) {
        if (output)
            added.append(output);
    }
    if (added.isEmpty())
        return;
    // Both signals are sent outside the lock, because a directly connected slot may call
    // outputs(), which takes the same mutex. Keep the locked block down to the store itself.
    Q_EMIT willChangeValueForKey(QStringLiteral("outputs"));
    {
        QMutexLocker locker(&m_contentMutex);
        m_outputs.append(added);
    }
    Q_EMIT didChangeValueForKey(QStringLiteral("outputs"));
}

void QAVO_PackageDocument::removeOutputs(const QList<QAVO_OutputPtr>& outputs)
{
    // One thread changes a package at a time, so the list cannot change between here and the store.
    QList<QAVO_OutputPtr> kept = this->outputs();
    bool removed = false;
    // removeOne must stand before the "or": the other way round, the first hit would skip every
    // later removal. It takes out one occurrence per request, so removing A from A, B, A leaves B,
    // A.
    for (const QAVO_OutputPtr& output : outputs)
        removed = kept.removeOne(output) || removed;
    if (!removed)
        return;
    Q_EMIT willChangeValueForKey(QStringLiteral("outputs"));
    {
        QMutexLocker locker(&m_contentMutex);
        m_outputs = kept;
    }
    Q_EMIT didChangeValueForKey(QStringLiteral("outputs"));
}

void QAVO_PackageDocument::removeAllOutputs()
{
    // An already empty list sends no signals, so a first read does not announce a removal.
    if (outputs().isEmpty())
        return;
    Q_EMIT willChangeValueForKey(QStringLiteral("outputs"));
    {
        QMutexLocker locker(&m_contentMutex);
        m_outputs.clear();
    }
    Q_EMIT didChangeValueForKey(QStringLiteral("outputs"));
}

QAVO_PackageDocument::Templates QAVO_PackageDocument::qavoNodes() const
{
    QMutexLocker locker(&m_contentMutex);
    return m_templates;
}

void QAVO_PackageDocument::addTemplates(const QList<std::shared_ptr<QAVO_Template>>& templates)
{
    for (const auto& added : templates) {
        if (!added)
            continue;
        // Templates without a name share the fallback key, so of two unnamed ones the later
        // replaces the earlier.
        const QString key = added->name();
        setTemplate(key.isEmpty() ? QStringLiteral("booger") : key, added);
    }
}

void QAVO_PackageDocument::setTemplate(const QString& key, const std::shared_ptr<QAVO_Template>& found)
{
    // A known key keeps its position and only its template is swapped, so the order is that of
    // first appearance, which is also the order of writing. Keys are compared with case. The mutex
    // is taken here, so a caller must not already hold it.
    QMutexLocker locker(&m_contentMutex);
    for (auto& entry : m_templates) {
        if (entry.first == key) {
            entry.second = found;
            return;
        }
    }
    m_templates.append({key, found});
}

// ---- Writing

QList<XmlElement::Attribute> QAVO_PackageDocument::xmlElementAttributes() const
{
    const QString packageName = name();
    const QString code = pluCode();
    // An empty name or PLU code is replaced by a fixed text, so these attributes are not written
    // empty.
    return {
        {kTypeKey, kInlineType},
        {QStringLiteral("id"), packageName.isEmpty() ? QStringLiteral("pkg") : packageName},
        {kPluCodeKey, code.isEmpty() ? QStringLiteral("pluCode") : code},
    };
}

QList<XmlElement> QAVO_PackageDocument::xmlElementChildren() const
{
    // This read must come before the values are copied below, or the copies would be empty. A
    // failed read is only logged, and writing goes on with whatever the package holds.
    if (valuesDict().isEmpty()) {
        // Writing a package never read reads it first (its values are its file's).
        const_cast<QAVO_PackageDocument*>(this)->parseXMLWithReply([](const QVariantMap&, const Error& error, bool&) {
            if (!error.isNull())
                Logger::error(QStringLiteral("asXMLElement: %1").arg(Logger::escaped(error.localizedDescription())));
        });
    }
    // The package's own values, and the job's package entry for it when its job has entries: the
    // first entry whose PLU code (else name) is this package's supplies the quantity, "image1" and
    // the fields it holds itself.
    QVariantMap entry = valuesDict();
    // The two maps differ once a job entry matches: "entry" becomes the job's entry alone, while
    // "fields" keeps the package's values with the entry's laid over them. A package with price
    // "2" and color "red" and an entry with price "3" gives price "3" and color "red".
    QVariantMap fields = entry;
    const auto owner = std::dynamic_pointer_cast<QAVO_JobDocument>(job());
    if (owner) {
        const QString code = pluCode();
        for (const QVariant& listed : owner->jobPackages()) {
            const QVariantMap candidate = listed.toMap();
            if (!candidate.contains(kPluCodeKey) && !candidate.contains(kNameKey))
                continue;
            const QString named = candidate.contains(kPluCodeKey) ? candidate.value(kPluCodeKey).toString() : candidate.value(kNameKey).toString();
            if (named.compare(code, Qt::CaseInsensitive) != 0)
                continue;
            entry = candidate;
            for (auto it = candidate.constBegin(); it != candidate.constEnd(); ++it)
                fields.insert(it.key(), it.value());
            break;
        }
    }
    QList<XmlElement> children;
    // The quantity is looked for in the map stored under "key" of the entry, then in the package's
    // multiplier, then in the refused text. The first one found is written, so there is at most
    // one quantity element from here.
    const QVariant entryQuantity = entry.value(QStringLiteral("key")).toMap().value(QStringLiteral("quantity"));
    if (entryQuantity.isValid() && !entryQuantity.toString().isEmpty())
        children.append(XmlElement::create(QStringLiteral("quantity"), entryQuantity.toString()));
    else if (const auto quantity = quantityMultiplier())
        children.append(XmlElement::create(QStringLiteral("quantity"), QString::number(*quantity)));
    else if (const auto refused = refusedQuantity())
        children.append(XmlElement::create(QStringLiteral("quantity"), *refused));   // its refusal travels with it
    static const QStringList writtenFields = {
        QStringLiteral("shouldPromptCustom"), QStringLiteral("customPromptMessage"), QStringLiteral("shouldPromptContactInfo"),
        QStringLiteral("shouldPromptEmail"), QStringLiteral("shouldPromptNextCustomer"), QStringLiteral("shouldSplitPackageItems"),
        QStringLiteral("shouldPromptQuantity"), QStringLiteral("price"), QStringLiteral("prepaidDownloadCount"),
        QStringLiteral("priority"), QStringLiteral("backgroundcolor"), QStringLiteral("bordercolor"),
        QStringLiteral("color"), QStringLiteral("borderWidth"), QStringLiteral("cornerRadius"), QStringLiteral("style"),
    };
    // Only values held as strings are written. A missing field gives no element, while an empty
    // string gives an empty one.
    for (const QString& field : writtenFields) {
        const QVariant stored = fields.value(field);
        if (stored.typeId() == QMetaType::QString)
            children.append(XmlElement::create(field, stored.toString()));
    }
    const QVariant image1 = entry.value(QStringLiteral("key")).toMap().value(kImage1Key);
    QVariantMap image1Values = image1.toMap();
    // The photo may be stored as a map with a "filepath", as a URL or as plain text. For the last
    // two, image1Values is empty, so the details below come from the entry's own maps.
    QString photo = image1.typeId() == QMetaType::QVariantMap ? image1Values.value(QStringLiteral("filepath")).toString()
                                                              : image1.typeId() == QMetaType::QUrl ? image1.toUrl().toLocalFile()
                                                                                                   : image1.toString();
    // Named as the job's bundle stores the photo, so the job's reader finds it in its Images folder.
    if (owner && QDir::isAbsolutePath(photo))
        photo = owner->imageNameForWriting(QUrl::fromLocalFile(photo));
    if (!photo.isEmpty()) {
        XmlElement written = XmlElement::create(kImage1Key);
        written.addChildElement(QStringLiteral("filepath"), photo);
        for (const QString& side : {QStringLiteral("croprect"), QStringLiteral("croppeddestrect"), QStringLiteral("maxdestrect"),
                                    QStringLiteral("rotation"), QStringLiteral("template")}) {
            // Each detail is taken from the image's own map first, then from a map in the entry
            // keyed by image: "rotation" is read from image1's "rotation", else from the entry's
            // "rotation" under "image1". With no photo, none of them is written.
            QString text = image1Values.value(side).toString();
            if (text.isEmpty())
                text = entry.value(side).toMap().value(kImage1Key).toString();
            if (!text.isEmpty())
                written.addChildElement(side, text);
        }
        children.append(written);
    }
    // The loop walks a copy from qavoNodes(), so the mutex is not held while elements are built.
    for (const auto& [key, kept] : qavoNodes()) {
        if (!kept || kept->documentURL().isEmpty())
            continue;   // an inline template has no file to name
        XmlElement element = XmlElement::create(QStringLiteral("template"));
        // parseXMLNode accepts "id" as a template's key and "filepath" as its file, so the entry
        // can be read back under the same key.
        element.setAttribute(QStringLiteral("id"), key);
        element.addChildElement(QStringLiteral("filepath"), kept->relativePath());
        children.append(element);
    }
    for (const QAVO_OutputPtr& output : outputs())
        children.append(output->asXMLElement());
    // The container is written (as "conditionalActions", whatever it was read as) when it holds a
    // rule fragment or a requirement.
    const XmlElement container = conditionalActionsContainerElement();
    // Once either list has something in it, all child nodes of the container are passed on, not
    // just the rules and requirements that were tested for.
    if (!upgradeElements().isEmpty() || !requirementElements().isEmpty()) {
        XmlElement written = XmlElement::create(QStringLiteral("conditionalActions"));
        for (const XmlNode& child : container.children())
            written.addChild(child);
        children.append(written);
    }
    return children;
}
