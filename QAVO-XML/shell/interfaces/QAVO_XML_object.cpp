// The XML document base: creation, the value table, files and parsing. Saving and the place of the
// file are in QAVO_XML_object_save.cpp, copying and archiving in QAVO_XML_object_archive.cpp.
#include "QAVO_XML_object.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <utility>

// The keys under which name(), type() and versionXML() look in the value table.
const QString QAVO_XML_object::kNameKey = QStringLiteral("name");
const QString QAVO_XML_object::kTypeKey = QStringLiteral("type");
const QString QAVO_XML_object::kVersionKey = QStringLiteral("version");

namespace {

QAVO_MakerSlot<QAVO_XML_object::TemplateMaker>& templateMakerSlot()
{
    static QAVO_MakerSlot<QAVO_XML_object::TemplateMaker> slot;
    return slot;
}

} // namespace

QAVO_XML_object::QAVO_XML_object() = default;

QAVO_XML_object::~QAVO_XML_object() = default;

// One lock serves all documents, so a writer of one holds up readers of the others; keep the work
// done under it short.
QAVO_XML_objectLock& QAVO_XML_object::syncQueue()
{
    // Made once and never destroyed: render threads may still read values while the process exits.
    static QAVO_XML_objectLock* lock = new QAVO_XML_objectLock;
    return *lock;
}

// ---- Creation

QString QAVO_XML_object::readText(const QUrl& url, Error* error)
{
    // A URL that is not a local file leaves the path empty and is refused before the disk is
    // touched.
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    auto refuse = [&](const Error& failure) {
        fail(error, failure);
        return QString();
    };
    if (path.isEmpty())
        return refuse(Error(Error::kCocoaDomain, 260, QStringLiteral("The file %1 couldn’t be opened.").arg(url.toString())));
    if (QFileInfo(path).isDir())
        return refuse(Error::fromErrno(EISDIR, path));
    QFile file(path);
    // Cleared so that a value left by an earlier call is not reported as the reason; if opening
    // fails without setting it, ENOENT stands in.
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        return refuse(Error::fromErrno(errno ? errno : ENOENT, path));
    // Bounded before anything is allocated: a larger file is no document of ours.
    if (file.size() > kMaxDocumentBytes)
        return refuse(Error::fromErrno(EFBIG, path));
    // Asks for one byte more than allowed: a file that grew after the size check, or whose
    // reported size was too small, then shows itself by exceeding the limit without being read
    // whole.
    const QByteArray bytes = file.read(kMaxDocumentBytes + 1);
    // A failed read can return an empty array just as an empty file does, so the error state
    // decides.
    if (file.error() != QFileDevice::NoError)
        return refuse(Error::fromErrno(EIO, path));
    if (bytes.size() > kMaxDocumentBytes)
        return refuse(Error::fromErrno(EFBIG, path));
    bool decoded = false;
    const QString text = XmlDocument::textFromData(bytes, &decoded);
    if (!decoded) {
        Error unreadable(Error::kCocoaDomain, 261,
                         QStringLiteral("The file %1 couldn’t be opened using its text encoding.").arg(QFileInfo(path).fileName()));
        unreadable.setUserInfoValue(Error::kFilePathKey, path);
        return refuse(unreadable);
    }
    return text;
}

// Takes a string as XML text, a URL as a file to read and a byte array as UTF-8. Nothing is parsed
// here: malformed text still gives true, and the parse error appears only once xmlDoc() runs.
bool QAVO_XML_object::initWithObject(const QVariant& source)
{
    QString text;
    switch (source.typeId()) {
    case QMetaType::QString:
        text = source.toString();
        break;
    case QMetaType::QUrl: {
        const QUrl url = source.toUrl();
        // Stored before reading, so the document keeps its URL even when the read fails.
        setDocumentURL(url);
        Error error;
        text = readText(url, &error);
        if (!error.isNull())
            Logger::error(QStringLiteral("%1 (%2)").arg(Logger::escaped(error.toLogString()), Logger::escaped(url.toString())));
        break;
    }
    case QMetaType::QByteArray:
        text = QString::fromUtf8(source.toByteArray());
        break;
    default:
        break;
    }
    // An empty source fails like an unreadable one; only the unreadable one has been logged.
    if (text.isEmpty())
        return false;
    setXmlString(text);
    return true;
}

// Unlike initWithObject(), takes a string as a file path: "/a/b.xml" becomes a file URL and is
// read, not parsed as text. Other kinds of source pass through unchanged.
QAVO_XML_objectPtr QAVO_XML_object::instanceWithXMLObject(const QVariant& source)
{
    QVariant made = source;
    if (source.typeId() == QMetaType::QString) {
        const QString path = source.toString();
        if (path.isEmpty() || QFileInfo(path).isDir())
            return nullptr;
        made = QUrl::fromLocalFile(path);
    }
    if (!made.isValid())
        return nullptr;
    auto document = std::make_shared<QAVO_XML_object>();
    return document->initWithObject(made) ? document : nullptr;
}

// ---- Values

QVariant QAVO_XML_object::objectForKeyedSubscript(const QString& key) const
{
    if (key.isEmpty())
        return {};
    // A null pointer means the key is missing, which callers see as an invalid variant.
    return readValue(key, [](const QVariant* value) { return value ? *value : QVariant(); });
}

void QAVO_XML_object::setObject(const QVariant& value, const QString& key)
{
    if (key.isEmpty())
        return;
    QVariant replaced;   // what the table held goes after the lock is released
    {
        QAVO_XML_objectLock::WriteLocker locker(syncQueue());
        // Setting an invalid value removes the key, so hasValue() is false afterwards.
        if (!value.isValid()) {
            replaced = m_values.take(key);
        } else {
            const auto found = m_values.find(key);
            if (found == m_values.end()) {
                m_values.insert(key, value);
            } else {
                replaced = std::exchange(found.value(), value);
            }
        }
    }
}

bool QAVO_XML_object::hasValue(const QString& key) const
{
    return readValue(key, [](const QVariant* value) { return value != nullptr; });
}

QVariantMap QAVO_XML_object::valuesDict() const
{
    QAVO_XML_objectLock::ReadLocker locker(syncQueue());
    return m_values;
}

void QAVO_XML_object::setValuesDict(const QVariantMap& values)
{
    // The swap leaves the old table in this variable, which outlives the inner block, so its
    // values are destroyed after the lock is released.
    QVariantMap replaced = values;
    {
        QAVO_XML_objectLock::WriteLocker locker(syncQueue());
        m_values.swap(replaced);
    }
}

QString QAVO_XML_object::name() const
{
    return objectForKeyedSubscript(kNameKey).toString();
}

QString QAVO_XML_object::type() const
{
    return objectForKeyedSubscript(kTypeKey).toString();
}

QString QAVO_XML_object::versionXML() const
{
    return objectForKeyedSubscript(kVersionKey).toString();
}

// ---- Files

QUrl QAVO_XML_object::documentURL() const
{
    QAVO_XML_objectLock::ReadLocker locker(syncQueue());
    return m_documentURL;
}

void QAVO_XML_object::setDocumentURL(const QUrl& url)
{
    static const QStringList affected{QStringLiteral("documentURL"), QStringLiteral("lastPathComponent"),
                                      QStringLiteral("dateModified")};
    // Both rounds of signals go out without the lock, because a directly connected slot may call
    // documentURL(), which takes it.
    for (const QString& key : affected)
        Q_EMIT willChangeValueForKey(key);
    QUrl replaced = url;
    {
        QAVO_XML_objectLock::WriteLocker locker(syncQueue());
        std::swap(m_documentURL, replaced);
    }
    for (const QString& key : affected)
        Q_EMIT didChangeValueForKey(key);
}

QUrl QAVO_XML_object::documentURLOriginal() const
{
    QAVO_XML_objectLock::ReadLocker locker(syncQueue());
    // Until an original is set, the current URL answers; setting an empty one brings that back.
    return m_documentURLOriginal.isEmpty() ? m_documentURL : m_documentURLOriginal;
}

void QAVO_XML_object::setDocumentURLOriginal(const QUrl& url)
{
    // Declared before the locker and so destroyed after it: the old URL is freed once the lock is
    // gone. setXmlString() relies on the same order.
    QUrl replaced = url;
    QAVO_XML_objectLock::WriteLocker locker(syncQueue());
    std::swap(m_documentURLOriginal, replaced);
}

QAVO_XML_objectPtr QAVO_XML_object::lastSaved() const
{
    QAVO_XML_objectLock::ReadLocker locker(syncQueue());
    return m_lastSaved;
}

void QAVO_XML_object::setLastSaved(const QAVO_XML_objectPtr& snapshot)
{
    // The old snapshot may be the last reference to a whole document, so it is let go outside the
    // lock.
    QAVO_XML_objectPtr replaced = snapshot;
    {
        QAVO_XML_objectLock::WriteLocker locker(syncQueue());
        std::swap(m_lastSaved, replaced);
    }
}

QString QAVO_XML_object::xmlString() const
{
    QAVO_XML_objectLock::ReadLocker locker(syncQueue());
    return m_xmlString;
}

void QAVO_XML_object::setXmlString(const QString& text)
{
    QString replaced = text;
    QAVO_XML_objectLock::WriteLocker locker(syncQueue());
    std::swap(m_xmlString, replaced);
}

XmlDocument QAVO_XML_object::xmlDoc()
{
    // One parse per document, however many threads ask at once.
    QMutexLocker locker(&m_xmlDocMutex);
    // The flag, not the tree, tells whether parsing was done, so a text that failed both passes is
    // not parsed again. The early returns below leave the flag unset, and a later call tries
    // again.
    if (m_xmlDocMade)
        return m_xmlDoc;
    // Takes the shared lock while the parse mutex is held. Code holding the shared lock must not
    // call xmlDoc(), or two threads could wait for each other.
    QString text = xmlString();
    if (text.isEmpty()) {
        const QUrl url = documentURL();
        if (url.isEmpty())
            return {};
        Error error;
        text = readText(url, &error);
        if (!error.isNull())
            Logger::error(QStringLiteral("%1 (%2)").arg(Logger::escaped(error.toLogString()), Logger::escaped(url.toString())));
        if (text.isEmpty())
            return {};
        setXmlString(text);
    }
    // Our documents never declare a document type; one that does (entities, outside DTDs) is refused.
    const XmlDocument::Options options = XmlDocument::PreserveWhitespace | XmlDocument::RefuseDocumentType;
    Error error;
    XmlDocument document = XmlDocument::fromString(text, options, &error);
    if (document.isNull()) {
        Logger::error(QStringLiteral("%1 %2").arg(Logger::escaped(documentURL().toString()), Logger::escaped(error.localizedDescription())));
        // Kept even when the tidying pass succeeds, so a caller can tell a repaired document from
        // a well-formed one.
        m_xmlDocWellFormednessError = error;
        Error tidyError;
        // The first options are passed on, so a document type is refused in this pass too.
        document = XmlDocument::fromString(text, options | XmlDocument::TidyXML, &tidyError);
        if (document.isNull())
            Logger::error(Logger::escaped(tidyError.localizedDescription()));
    }
    m_xmlDoc = document;
    m_xmlDocMade = true;
    return document;
}

// Replaces the tree and forgets any parse error. Even a null document counts as made, so xmlDoc()
// will not parse the text afterwards; the text itself stays as it was.
void QAVO_XML_object::setXmlDoc(const XmlDocument& document)
{
    QMutexLocker locker(&m_xmlDocMutex);
    m_xmlDoc = document;
    m_xmlDocMade = true;
    m_xmlDocWellFormednessError = Error();
}

Error QAVO_XML_object::xmlDocWellFormednessError() const
{
    // Waits for a parse in progress. Before the first parse the error is null, which says nothing
    // yet about the text.
    QMutexLocker locker(&m_xmlDocMutex);
    return m_xmlDocWellFormednessError;
}

QString QAVO_XML_object::lastPathComponent() const
{
    QAVO_XML_objectLock::ReadLocker locker(syncQueue());
    return m_documentURL.fileName();
}

QString QAVO_XML_object::filename() const
{
    // Only the last suffix is dropped: "a.b.xml" gives "a.b".
    return QFileInfo(lastPathComponent()).completeBaseName();
}

QDateTime QAVO_XML_object::dateModified() const
{
    // documentURL() returns a copy, so the lookup runs without the lock.
    return MRVKLN_Extras_NSURL::dateModified(documentURL());
}

// ---- Templates

void QAVO_XML_object::setTemplateMaker(TemplateMaker maker)
{
    templateMakerSlot().set(std::move(maker));
}

QAVO_XML_objectPtr QAVO_XML_object::templateWithXMLObject(const QUrl& url)
{
    // Works on its own copy of the maker; without one, or with an empty or invalid URL, the result
    // is null.
    const TemplateMaker make = templateMakerSlot().get();
    return make && url.isValid() && !url.isEmpty() ? make(url) : nullptr;
}
