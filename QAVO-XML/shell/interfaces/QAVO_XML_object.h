#pragma once

#include "QAVO_MakerSlot_p.h"
#include "QAVO_XML_objectLock.h"

#include "Error.h"
#include "XmlDocument.h"
#include "XmlElement.h"

#include <QDateTime>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class KeyedArchiver;
class KeyedUnarchiver;
class QAVO_XML_object;
using QAVO_XML_objectPtr = std::shared_ptr<QAVO_XML_object>;

// The common base of every document the station keeps as XML: templates (and every layout and
// layer inside one), output definitions and packages. It holds the document's values in one table
// keyed by the XML's own element and attribute names, comes into being from XML text, a file or
// bytes, parses its XML tree on demand, knows its file and where that lies in the data folder or a
// job bundle, saves itself as the XML object document and copies and archives itself.
//
// Documents live in shared pointers (make them with std::make_shared): a layer refers to its parent
// through a weak link, and a table may hold other documents.
//
// Values: any thread may read and write. All tables of all documents share one reader-writer lock
// (syncQueue()); a write is applied before the call returns, so any read that starts after it, on
// any thread, sees it. Values are strings, numbers, booleans, dates, byte arrays, URLs, lists, maps,
// points, sizes, rectangles and documents (a registered document class's shared pointer in the
// QVariant); storing an invalid QVariant removes the key.
class QAVO_XML_object : public QObject, public std::enable_shared_from_this<QAVO_XML_object>
{
    Q_OBJECT
public:
    static const QString kNameKey;      // "name"
    static const QString kTypeKey;      // "type"
    static const QString kVersionKey;   // "version"
    // Files larger than this are not documents of ours and are not read.
    static constexpr qint64 kMaxDocumentBytes = 64 * 1024 * 1024;

    // An empty document: an empty value table and no file.
    QAVO_XML_object();
    // How unarchiving and copying start a document of this class.
    static QAVO_XML_objectPtr makeBareObject() { return std::make_shared<QAVO_XML_object>(); }
    ~QAVO_XML_object() override;
    QAVO_XML_object(const QAVO_XML_object&) = delete;
    QAVO_XML_object& operator=(const QAVO_XML_object&) = delete;

    // ---- Creation
    // Takes the XML text from `source`: a QString is the text itself; a file URL becomes the
    // documentURL and the file is read as text in the encoding it declares or is detected to have;
    // a QByteArray is read as UTF-8. Nothing is parsed yet. False when no text could be had.
    bool initWithObject(const QVariant& source);
    // A new document from `source` (a path string is made a file URL first, unless it names a
    // folder), or null for no source or no text.
    static QAVO_XML_objectPtr instanceWithXMLObject(const QVariant& source);

    // ---- Values
    QVariant objectForKeyedSubscript(const QString& key) const;
    // Stores `value` under `key`; an invalid value removes the key; an empty key does nothing.
    void setObject(const QVariant& value, const QString& key);
    bool hasValue(const QString& key) const;
    // The whole table, and replacing it (readers fill a fresh table).
    QVariantMap valuesDict() const;
    void setValuesDict(const QVariantMap& values);
    // The table as documents compare and hash (valuesEqual, valueHash): the whole table here; a
    // subclass leaves out what only stands for a default.
    virtual QVariantMap comparableValues() const { return valuesDict(); }
    // Runs `read` under the read lock with the value under `key` (null when absent) and answers
    // what it answers. For the typed accessors of subclasses: `read` only looks at the value and
    // copies out what it needs; it calls nothing that takes a lock or touches another value.
    template<class Read>
    auto readValue(const QString& key, Read&& read) const -> std::invoke_result_t<Read, const QVariant*>;
    // The one lock that guards every value table (and the file fields) of every document.
    static QAVO_XML_objectLock& syncQueue();

    // Value "name" ("type", "version").
    virtual QString name() const;
    QString type() const;
    QString versionXML() const;
    // The document versions the readers of outputs and packages accept; templates read any.
    virtual double versionMinimum() const { return 1.0; }
    virtual double versionMaximum() const { return 1.99; }
    // The version written into every saved document.
    static QString xmlVersionString() { return QStringLiteral("1.0"); }
    // The class name saved as the root's "type" and written into archives ("QAVO_Output", ...).
    virtual QString documentClassName() const { return QStringLiteral("QAVO_XML_object"); }

    // ---- Files
    QUrl documentURL() const;
    void setDocumentURL(const QUrl& url);
    // The file the document was first loaded from; documentURL when none was set.
    QUrl documentURLOriginal() const;
    void setDocumentURLOriginal(const QUrl& url);
    // The document as last written to its own file (subclasses compare against it).
    QAVO_XML_objectPtr lastSaved() const;
    void setLastSaved(const QAVO_XML_objectPtr& snapshot);
    QString xmlString() const;
    void setXmlString(const QString& text);
    // The tree parsed from xmlString (the file is read when there is no text yet), made on the first
    // request and kept; a text that is no XML is logged, tried once more in the forgiving reading,
    // and may leave no tree. A document type (DOCTYPE, entities) is refused in both readings.
    // One thread at a time uses the tree.
    XmlDocument xmlDoc();
    void setXmlDoc(const XmlDocument& document);
    // Why the text was not well-formed when xmlDoc() had to take the forgiving reading; null when
    // the text read as it is (or was not read yet). Documents that must be whole refuse such a tree.
    Error xmlDocWellFormednessError() const;
    // The file name of documentURL with and without its extension; its modification date.
    QString lastPathComponent() const;
    QString filename() const;
    QDateTime dateModified() const;
    // Where documents of this kind lie: a folder name inside a job bundle, the data folder for them,
    // and the job bundle this one belongs to (none here).
    virtual QString parentDirectoryPathComponent() const { return {}; }
    virtual QUrl baseDirectoryRoot() const;
    virtual QUrl urlJobContainer() const { return {}; }
    // The folder the document is relative to, and its path relative to that folder (else to the
    // station's temporary folder, else its file name).
    QUrl baseDirectory() const;
    QString relativePath() const;

    // ---- Saving: the XML object document, pretty printed, written atomically
    // `reply` (may be empty) runs exactly once on the caller's thread, before the call returns, with
    // the written URL or with the error; without a reply an error is logged.
    using SaveReply = std::function<void(const QUrl& written, const Error& error)>;
    void saveChanges(const SaveReply& reply);
    void saveChangesToURL(const QUrl& url, const SaveReply& reply);
    // The same save under a new file name that must still be free: a file already at `url` is
    // never replaced (the reply gets EEXIST). Renames in the editors use it, so a rename never
    // overwrites another document.
    void saveChangesToNewURL(const QUrl& url, const SaveReply& reply);
    // The save itself (filePath:saveChanges:); an empty URL means documentURL. Templates save their
    // own file format.
    virtual void filePath(const QUrl& url, const SaveReply& reply);
    // What the save writes: here the XML object document.
    virtual QByteArray contentsAsXMLData() const;
    // The element other documents embed when they save a reference to this one.
    XmlElement asXMLElement() const;
    virtual QString xmlElementName() const { return QStringLiteral("object"); }
    virtual QList<XmlElement::Attribute> xmlElementAttributes() const { return {}; }
    virtual QList<XmlElement> xmlElementChildren() const;

    // ---- Copying and archiving
    // A deep copy equal to what an archive round trip gives: values that cannot be archived are
    // left out of the copy (and logged, once per document and key); the original keeps them.
    QAVO_XML_objectPtr copy() const { return copyObject(); }
    // The keyed archive ("self.valuesDict", "self.documentURL", "self.xmlString").
    QByteArray archivedData(Error* error = nullptr) const;
    // The document of an archive; only archived documents and plain values are accepted.
    static QAVO_XML_objectPtr unarchivedObject(const QByteArray& data, Error* error = nullptr);
    virtual void encodeWithCoder(KeyedArchiver& coder) const;
    // False (with the coder failed) when a key holds something of a class it may not hold.
    virtual bool initWithCoder(KeyedUnarchiver& coder);
    static bool supportsSecureCoding() { return true; }
    // The classes a value table read from an archive may hold.
    static QStringList allowedValueClasses();

    // ---- Documents inside value tables
    // Each document class makes its shared pointer a table value and an archive class, once.
    struct DocumentClass
    {
        QString className;      // as archived: "QAVO_Template"
        QStringList classes;    // the class, its bases up to "NSObject"
        int metaTypeId = 0;     // of std::shared_ptr<Class>
        std::function<QAVO_XML_objectPtr(const QVariant& value)> object;
        std::function<QVariant(const QAVO_XML_objectPtr& object)> value;
        std::function<QAVO_XML_objectPtr()> bare;   // a new object as unarchiving starts it
    };
    static bool registerDocumentClass(const DocumentClass& documentClass);
    template<class T>
    static bool registerDocumentClass(const QString& className, const QStringList& bases);
    // The document a table value holds, or null.
    static QAVO_XML_objectPtr documentInValue(const QVariant& value);
    // This document as a table value (through its registered class).
    QVariant asValue() const;
    // Table values compared and hashed by value: documents by their tables, numbers numerically.
    static bool valuesEqual(const QVariant& a, const QVariant& b);
    static size_t valueHash(const QVariant& value);
    static bool isArchivable(const QVariant& value);

    // ---- Templates and nodes: the templates library makes them; the shell sees them as documents.
    using TemplateMaker = std::function<QAVO_XML_objectPtr(const QUrl& url)>;
    static void setTemplateMaker(TemplateMaker maker);
    static QAVO_XML_objectPtr templateWithXMLObject(const QUrl& url);

    // What the document makers take: a file URL, or a path string made a file URL. Empty stays empty.
    static QUrl fileURL(const QUrl& url) { return url; }
    static QUrl fileURL(const QString& path) { return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path); }

Q_SIGNALS:
    // Observers of a property hear before and after it changes (key: the property's name).
    void willChangeValueForKey(const QString& key);
    void didChangeValueForKey(const QString& key);

protected:
    // A new object of the receiver's class, started as unarchiving starts one (not through its
    // usual set-up).
    virtual QAVO_XML_objectPtr makeBare() const;
    // copy(): the base makes the archive-equal clone; subclasses add their plain fields.
    virtual QAVO_XML_objectPtr copyObject() const { return archiveClone(); }
    // A new object (makeBare) with the archivable values (documents in them cloned the same way),
    // the document URL and the XML text: what an archive round trip makes, without the archive.
    QAVO_XML_objectPtr archiveClone() const;
    // A subclass that archives fields of its own copies them here too, so that a clone equals an
    // archive round trip.
    virtual void copyArchivedFieldsTo(QAVO_XML_object& clone) const { Q_UNUSED(clone); }
    // The root's "plucode" attribute when saving: packages only.
    virtual std::optional<QString> pluCodeForSaving() const { return std::nullopt; }
    // The table with the values that cannot be archived left out, each logged once per document.
    QVariantMap archivableValues() const;
    // The common end of every save: the target (`url`, else documentURL) and its folder, then
    // `prepare` (may be empty), then contentsAsXMLData() written atomically; a write to documentURL
    // makes a copy the last-saved one. Errors go to `reply`, else to the log under `operation`.
    enum class WriteMode { Replacing, WithoutReplacing };
    void writeDocument(const QUrl& url, const SaveReply& reply, const QString& operation,
                       const std::function<void(const QUrl& target)>& prepare,
                       WriteMode mode = WriteMode::Replacing);

private:
    static QString readText(const QUrl& url, Error* error);
    void reportUnarchivable(const QString& key, const QVariant& value) const;

    // Guarded by syncQueue().
    QVariantMap m_values;
    QUrl m_documentURL;
    QUrl m_documentURLOriginal;
    QString m_xmlString;
    QAVO_XML_objectPtr m_lastSaved;

    mutable QMutex m_xmlDocMutex;
    XmlDocument m_xmlDoc;
    bool m_xmlDocMade = false;
    Error m_xmlDocWellFormednessError;

    mutable QMutex m_reportedMutex;
    mutable QSet<QString> m_reportedUnarchivable;
};

Q_DECLARE_METATYPE(QAVO_XML_objectPtr)

template<class Read>
auto QAVO_XML_object::readValue(const QString& key, Read&& read) const -> std::invoke_result_t<Read, const QVariant*>
{
    QAVO_XML_objectLock::ReadLocker locker(syncQueue());
    const auto found = m_values.constFind(key);
    return read(found == m_values.constEnd() ? nullptr : &found.value());
}

template<class T>
bool QAVO_XML_object::registerDocumentClass(const QString& className, const QStringList& bases)
{
    DocumentClass documentClass;
    documentClass.className = className;
    documentClass.classes = QStringList{className} + bases;
    documentClass.metaTypeId = qMetaTypeId<std::shared_ptr<T>>();
    documentClass.object = [](const QVariant& value) -> QAVO_XML_objectPtr {
        return value.value<std::shared_ptr<T>>();
    };
    documentClass.value = [](const QAVO_XML_objectPtr& object) {
        return QVariant::fromValue(std::dynamic_pointer_cast<T>(object));
    };
    documentClass.bare = []() -> QAVO_XML_objectPtr { return T::makeBareObject(); };
    return registerDocumentClass(documentClass);
}

// A kind of document T whose real class lives in a library above: that library registers T's maker
// at start-up (setMaker); until then no file becomes a T.
template <class T>
class QAVO_XML_objectKind : public QAVO_XML_object
{
public:
    using Maker = std::function<std::shared_ptr<T>(const QUrl& url)>;
    static void setMaker(Maker maker) { slot().set(std::move(maker)); }

    // The document the maker reads from the file, or null (no maker, or no file given).
    static std::shared_ptr<T> instanceWithXMLObject(const QUrl& url)
    {
        const Maker make = slot().get();
        return make && url.isValid() && !url.isEmpty() ? make(url) : nullptr;
    }
    static std::shared_ptr<T> instanceWithXMLObject(const QString& path) { return instanceWithXMLObject(fileURL(path)); }

private:
    static QAVO_MakerSlot<Maker>& slot()
    {
        static QAVO_MakerSlot<Maker> maker;
        return maker;
    }
};
