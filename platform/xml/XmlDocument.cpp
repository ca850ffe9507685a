/*
 * Reads bytes, text or files into libxml2 trees, replaces their root and writes them back as
 * UTF-8. The three reading functions all end in parse(), which gathers the errors of that call,
 * refuses external resources and measures entity expansion before it hands out a document. A
 * document and the elements obtained from it work on the same XmlDocumentData, so a replaced root
 * is kept aside, not freed at once. textFromData() stands apart: it decodes bytes to text and
 * builds no tree.
 */
#include "XmlDocument.h"
#include "XmlDocument_p.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <libxml/encoding.h>
#include <libxml/entities.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <mutex>
#include <optional>

Q_LOGGING_CATEGORY(lcXml, "qavo.platform.xml")

const QString XmlDocument::kErrorDomain = QStringLiteral("NSXMLParserErrorDomain");

namespace {

// External entities, external DTDs and XIncludes are never read, whatever a document asks for.
xmlParserInputPtr refuseExternalEntity(const char* url, const char*, xmlParserCtxtPtr)
{
    // Returning null tells libxml2 that the resource could not be loaded.
    qCDebug(lcXml) << "refused to load external XML resource" << (url ? url : "");
    return nullptr;
}

// The errors of one parse, collected instead of printed.
struct ParseErrors
{
    Error first;
    bool entityLoop = false;

    void add(const xmlError* raw)
    {
        // Warnings are dropped, so they can neither become the reported error nor hide a real one.
        if (!raw || raw->level < XML_ERR_ERROR)
            return;
        if (raw->code == XML_ERR_ENTITY_LOOP)
            entityLoop = true;
        // The first error stays, since later ones often just follow from it. An entity loop is the
        // exception: if a mismatched tag is reported first and a loop second, the loop replaces
        // it, because it is the reason for refusing the document.
        if (!first.isNull() && !(raw->code == XML_ERR_ENTITY_LOOP && !first.is(XmlDocument::kErrorDomain, XML_ERR_ENTITY_LOOP)))
            return;
        const QString message = QString::fromUtf8(raw->message ? raw->message : "XML error").trimmed();
        // libxml2 stores the column of a parser error in int2.
        first = Error(XmlDocument::kErrorDomain, raw->code,
                      QStringLiteral("Line %1, column %2: %3").arg(raw->line).arg(raw->int2).arg(message));
    }
};

void collectContextError(void* context, xmlErrorPtr raw)
{
    // The parser passes itself as the handler's context, and parse() has stored the collector in
    // its _private field.
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    if (ctxt && ctxt->_private)
        static_cast<ParseErrors*>(ctxt->_private)->add(raw);
}

void collectThreadError(void* errors, xmlErrorPtr raw)
{
    // serialize() runs without a collector; its messages go to the debug log.
    if (errors)
        static_cast<ParseErrors*>(errors)->add(raw);
    else if (raw && raw->message)
        qCDebug(lcXml) << "libxml2:" << QString::fromUtf8(raw->message).trimmed();
}

void quietGenericError(void*, const char*, ...)
{
}

// libxml2's error handlers are per thread: route this thread's errors to the collector while one
// operation runs, so nothing reaches stderr, and put back what was there before.
class ThreadErrorScope
{
public:
    // The current handlers are saved in the initialisers, before the body replaces them. Scopes
    // may nest on a thread as long as they end in reverse order, which local variables ensure.
    explicit ThreadErrorScope(ParseErrors* errors)
        : m_structured(xmlStructuredError), m_structuredContext(xmlStructuredErrorContext),
          m_generic(xmlGenericError), m_genericContext(xmlGenericErrorContext)
    {
        xmlSetStructuredErrorFunc(errors, &collectThreadError);
        xmlSetGenericErrorFunc(nullptr, &quietGenericError);
    }
    ~ThreadErrorScope()
    {
        xmlSetStructuredErrorFunc(m_structuredContext, m_structured);
        xmlSetGenericErrorFunc(m_genericContext, m_generic);
    }
    // A copy would put the saved handlers back a second time, possibly in the middle of another
    // operation.
    ThreadErrorScope(const ThreadErrorScope&) = delete;
    ThreadErrorScope& operator=(const ThreadErrorScope&) = delete;

private:
    xmlStructuredErrorFunc m_structured;
    void* m_structuredContext;
    xmlGenericErrorFunc m_generic;
    void* m_genericContext;
};

// Bounds the text a document's entity references stand for. libxml2 checks expansion only where it
// substitutes entities, which is never asked for here; reading an element's text expands them
// later, so a small document with many references to a large entity would expand into gigabytes.
class EntityExpansion
{
public:
    explicit EntityExpansion(qint64 limit) : m_limit(limit) {}

    // Starts at the top-level nodes. Declarations and comments among them count nothing; what
    // matters is the text that elements and attributes stand for.
    bool exceedsLimit(xmlDocPtr doc) { return listSize(doc->children, 0) > m_limit; }

private:
    // One more than the limit stands for "too much", whatever the real size. With a limit of 100,
    // a size of 250 becomes 101, so sums stay small and cannot overflow.
    qint64 capped(qint64 size) const { return std::min(size, m_limit + 1); }

    qint64 entitySize(xmlEntityPtr entity, int depth)
    {
        if (!entity)
            return 0;
        // Each entity is measured once and then looked up, so thousands of references to it cost
        // little.
        if (const auto found = m_sizes.constFind(entity); found != m_sizes.constEnd())
            return found.value();
        // Bounds the recursion. Depth grows with nested elements as well as with references.
        if (depth > 64)
            return m_limit + 1;
        // If a refers to b and b back to a, measuring b finds this provisional value for a. The
        // sum passes the limit and the recursion ends.
        m_sizes.insert(entity, m_limit + 1);   // a loop counts as too much
        // An entity without child nodes is counted by the length of its content.
        const qint64 size = entity->children ? listSize(entity->children, depth + 1) : entity->length;
        m_sizes.insert(entity, capped(size));
        return capped(size);
    }

    qint64 listSize(xmlNodePtr node, int depth)
    {
        qint64 total = 0;
        // Counting stops once the limit is passed, as the exact total no longer matters.
        for (; node && total <= m_limit; node = node->next) {
            switch (node->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                total += xmlStrlen(node->content);
                break;
            case XML_ENTITY_REF_NODE:
                total += entitySize(xmlGetDocEntity(node->doc, node->name), depth + 1);
                break;
            case XML_ELEMENT_NODE:
                // References in attribute values expand too, so they are counted like those in the
                // content.
                for (xmlAttrPtr attr = node->properties; attr && total <= m_limit; attr = attr->next)
                    total += listSize(attr->children, depth + 1);
                total += listSize(node->children, depth + 1);
                break;
            default:
                break;
            }
            total = capped(total);
        }
        return total;
    }

    const qint64 m_limit;
    // Sizes by entity address, valid while the measured document is alive and unchanged.
    QHash<const void*, qint64> m_sizes;
};

} // namespace

namespace XmlPrivate {

void ensureInitialized()
{
    // The entity loader is a setting of the whole process, so it is installed once, even if
    // several threads arrive together. Functions here that may be the first to use libxml2 call
    // this beforehand.
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(&refuseExternalEntity);
    });
}

QString qualifiedName(const xmlNode* node)
{
    if (!node || !node->name)
        return {};
    // An element title in a namespace with the prefix dc gives dc:title; a default namespace has
    // no prefix and adds nothing.
    const QString local = toQString(node->name);
    if (node->ns && node->ns->prefix)
        return toQString(node->ns->prefix) + QLatin1Char(':') + local;
    return local;
}

QByteArray serialize(xmlDocPtr doc, xmlNodePtr node, int saveOptions)
{
    ensureInitialized();
    ThreadErrorScope scope(nullptr);
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer{xmlBufferCreate(), &xmlBufferFree};
    if (!buffer)
        return {};
    // Indent as the system's pretty-printed files are indented; the setting is per thread and is
    // copied when the save context is made.
    const char* savedIndent = xmlTreeIndentString;
    xmlTreeIndentString = "    ";
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), "UTF-8", saveOptions);
    xmlTreeIndentString = savedIndent;
    if (!save)
        return {};
    // Without a node the whole document is written, including its declaration unless the options
    // leave it out.
    if (node)
        xmlSaveTree(save, node);
    else
        xmlSaveDoc(save, doc);
    // Closing flushes what the save context still holds, so the buffer may be read only
    // afterwards.
    xmlSaveClose(save);
    return QByteArray(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())), xmlBufferLength(buffer.get()));
}

} // namespace XmlPrivate

XmlDocument XmlDocument::parse(const QByteArray& bytes, const char* encoding, const QString& url, Options options,
                               Error* error)
{
    XmlPrivate::ensureInitialized();
    // libxml2 takes the length as an int, and the cast below would cut a larger size.
    if (bytes.size() > INT_MAX) {
        fail(error, kErrorDomain, XML_ERR_INTERNAL_ERROR, QStringLiteral("The XML document is too large."));
        return {};
    }

    // Declared before the context that points to it, so it outlives the context.
    ParseErrors errors;
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt{xmlNewParserCtxt(), &xmlFreeParserCtxt};
    if (!ctxt) {
        fail(error, kErrorDomain, XML_ERR_NO_MEMORY, QStringLiteral("Out of memory while parsing XML."));
        return {};
    }
    ctxt->_private = &errors;
    ctxt->sax->serror = &collectContextError;
    // Catches errors that libxml2 raises on the thread and not through the parser context.
    ThreadErrorScope scope(&errors);

    // Never XML_PARSE_NOENT, DTDLOAD, DTDATTR or XINCLUDE: entities stay references and nothing
    // outside the bytes is read. XML_PARSE_HUGE stays off so that libxml2's expansion limits apply.
    int parseOptions = XML_PARSE_NONET;
    // Dropping blank nodes lets pretty-printing indent the tree anew; whitespace kept as text
    // would stand in its way.
    if (!(options & PreserveWhitespace))
        parseOptions |= XML_PARSE_NOBLANKS;
    if (options & TidyXML)
        parseOptions |= XML_PARSE_RECOVER;
    // An encoding given by the caller overrides the declaration. fromString() needs this: its text
    // is now UTF-8 even if the declaration still says ISO-8859-1.
    if (encoding)
        parseOptions |= XML_PARSE_IGNORE_ENC;

    const QByteArray urlBytes = url.toUtf8();
    xmlDocPtr raw = xmlCtxtReadMemory(ctxt.get(), bytes.constData(), int(bytes.size()),
                                      url.isEmpty() ? nullptr : urlBytes.constData(), encoding, parseOptions);
    auto data = raw ? std::make_shared<XmlDocumentData>(raw) : nullptr;
    // Recovery can deliver a tree from broken input, so a tree alone does not prove that the
    // document was well-formed.
    const bool wellFormed = ctxt->wellFormed != 0;

    // An expansion bomb is refused even by the forgiving reading: what it recovered would expand again.
    if (!data || errors.entityLoop || (!wellFormed && !(options & TidyXML)) || !xmlDocGetRootElement(raw)) {
        Error failure = errors.first;
        // A tree without a root may come with no collected error, and the caller still needs a
        // reason.
        if (failure.isNull())
            failure = Error(kErrorDomain, XML_ERR_DOCUMENT_EMPTY, QStringLiteral("The document has no root element."));
        fail(error, failure);
        return {};
    }
    // A document type is refused even if it declares no entities.
    if ((options & RefuseDocumentType) && (raw->intSubset || raw->extSubset)) {
        fail(error, kErrorDomain, XML_ERR_ENTITY_PROCESSING,
             QStringLiteral("The document declares a document type, which is not accepted."));
        return {};
    }
    // Entity references may expand to ten times the document's size, and to 1 MB in any case.
    if (raw->intSubset || raw->extSubset) {
        // A document of 8 KB may expand to 1,048,576 characters, the lower bound; one of 200,000
        // bytes to 2,000,000. A thousand references to an entity of 5,000 characters make
        // 5,000,000, too much for either.
        EntityExpansion expansion(std::max<qint64>(qint64(bytes.size()) * 10, 1 << 20));
        if (expansion.exceedsLimit(raw)) {
            fail(error, kErrorDomain, XML_ERR_ENTITY_LOOP,
                 QStringLiteral("Entity references expand to too much text."));
            return {};
        }
    }
    return XmlDocument(std::move(data));
}

XmlDocument XmlDocument::fromData(const QByteArray& data, Options options, Error* error)
{
    // Without a given encoding, libxml2 goes by the byte order mark or the declaration.
    return parse(data, nullptr, {}, options, error);
}

XmlDocument XmlDocument::fromString(const QString& text, Options options, Error* error)
{
    return parse(text.toUtf8(), "UTF-8", {}, options, error);
}

XmlDocument XmlDocument::fromFile(const QString& path, Options options, Error* error)
{
    if (QFileInfo(path).isDir()) {
        fail(error, Error::fromErrno(EISDIR, path));
        return {};
    }
    QFile file(path);
    // Cleared so that a value left by an earlier call is not reported; EIO stands in when open()
    // sets none.
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, Error::fromErrno(errno ? errno : EIO, path));
        return {};
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got before a failure, and a truncated file must not be parsed as
    // if it were whole.
    if (file.error() != QFileDevice::NoError) {
        fail(error, Error::fromErrno(EIO, path));
        return {};
    }
    Error parseError;
    XmlDocument document = parse(bytes, nullptr, path, options, &parseError);
    if (document.isNull()) {
        // The parser knows lines and columns; the path is added here for the caller's message.
        parseError.setUserInfoValue(Error::kFilePathKey, path);
        fail(error, parseError);
    }
    return document;
}

namespace {

std::optional<QStringConverter::Encoding> encodingOfMarkOrFirstCharacter(const QByteArray& data)
{
    // The length is given because several patterns contain NUL bytes, where a plain C string would
    // end.
    auto starts = [&](const char* bytes, int length) { return data.startsWith(QByteArrayView(bytes, length)); };
    if (starts("\xEF\xBB\xBF", 3))
        return QStringConverter::Utf8;
    // The four-byte tests must come before the two-byte ones: FF FE 00 00 also begins with FF FE
    // and would be taken for UTF-16.
    if (starts("\xFF\xFE\x00\x00", 4) || starts("<\x00\x00\x00", 4))
        return QStringConverter::Utf32LE;
    if (starts("\x00\x00\xFE\xFF", 4) || starts("\x00\x00\x00<", 4))
        return QStringConverter::Utf32BE;
    if (starts("\xFF\xFE", 2) || starts("<\x00", 2))
        return QStringConverter::Utf16LE;
    if (starts("\xFE\xFF", 2) || starts("\x00<", 2))
        return QStringConverter::Utf16BE;
    return std::nullopt;
}

// The encoding named by an ASCII-compatible declaration, or a null string.
QString declaredEncoding(const QByteArray& data)
{
    static const QRegularExpression declaration(
        QStringLiteral("^\\s*<\\?xml[^>]*?\\sencoding\\s*=\\s*[\"']([A-Za-z0-9._:-]{1,64})[\"']"));
    // Latin-1 maps each byte to one character, so this search works before the encoding is known.
    // The declaration has to lie within the first 512 bytes.
    const QRegularExpressionMatch match = declaration.match(QString::fromLatin1(data.left(512)));
    return match.hasMatch() ? match.captured(1) : QString();
}

std::optional<QString> decodeStrictly(const QByteArray& data, QStringConverter::Encoding encoding)
{
    QStringDecoder decoder(encoding);
    // decode() does its work when the result becomes a QString, so hasError() can be asked only
    // after this line.
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Encodings Qt does not know (windows-1252, ISO-8859-15, ...) through libxml2's converters.
std::optional<QString> decodeWithLibxml(const QByteArray& data, const QString& name)
{
    XmlPrivate::ensureInitialized();
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name.toLatin1().constData());
    if (!handler || data.size() > INT_MAX)
        return std::nullopt;
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> in{xmlBufferCreateSize(size_t(data.size()) + 1), &xmlBufferFree};
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> out{xmlBufferCreateSize(size_t(data.size()) * 2 + 16), &xmlBufferFree};
    std::optional<QString> text;
    // xmlBufferAdd() returns 0 on success; the converter consumes its input, so it works on this
    // copy.
    if (in && out && xmlBufferAdd(in.get(), reinterpret_cast<const xmlChar*>(data.constData()), int(data.size())) == 0) {
        int result = 0;
        // A converter takes what it can per call; stop when nothing is left or nothing moves.
        while (result >= 0 && xmlBufferLength(in.get()) > 0) {
            const int before = xmlBufferLength(in.get());
            result = xmlCharEncInFunc(handler, out.get(), in.get());
            // Input that no longer shrinks, such as a cut-off character at the end, would
            // otherwise keep the loop running for ever.
            if (xmlBufferLength(in.get()) == before)
                break;
        }
        // Accepted only when all input was converted; a partial text counts as failure.
        if (result >= 0 && xmlBufferLength(in.get()) == 0)
            text = QString::fromUtf8(reinterpret_cast<const char*>(xmlBufferContent(out.get())), xmlBufferLength(out.get()));
    }
    xmlCharEncCloseFunc(handler);
    return text;
}

} // namespace

QString XmlDocument::textFromData(const QByteArray& data, bool* ok)
{
    std::optional<QString> text;
    // The first bytes outrank the declaration: a UTF-16 file cannot be searched for an ASCII
    // declaration anyway.
    if (const auto marked = encodingOfMarkOrFirstCharacter(data)) {
        text = decodeStrictly(data, *marked);
    } else if (const QString name = declaredEncoding(data); !name.isEmpty()) {
        const auto known = QStringConverter::encodingForName(name.toLatin1().constData());
        text = known ? decodeStrictly(data, *known) : decodeWithLibxml(data, name);
    } else {
        // With neither mark nor declaration, UTF-8 is tried first because it rejects most other
        // text. A lone byte E9 fails and is read as é through Latin-1, which accepts any byte, so
        // this branch always gives a text.
        text = decodeStrictly(data, QStringConverter::Utf8);
        if (!text)
            text = QString::fromLatin1(data);
    }
    if (ok)
        *ok = text.has_value();
    // A failure gives the same empty string as empty input; only ok tells them apart.
    return text.value_or(QString());
}

XmlDocument XmlDocument::withRootElement(const XmlElement& root)
{
    XmlPrivate::ensureInitialized();
    xmlDocPtr raw = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!raw)
        return {};
    XmlDocument document(std::make_shared<XmlDocumentData>(raw));
    // A null root leaves a document without a root element, which setRootElement() can fill later.
    if (!root.isNull())
        document.setRootElement(root);
    return document;
}

XmlElement XmlDocument::rootElement() const
{
    if (!m_data)
        return {};
    xmlNodePtr root = xmlDocGetRootElement(m_data->doc);
    return root ? XmlElement(m_data, root) : XmlElement();
}

void XmlDocument::setRootElement(const XmlElement& root)
{
    // Setting the present root again changes nothing and must not unlink it.
    if (!m_data || root.isNull() || root.m_node == xmlDocGetRootElement(m_data->doc))
        return;
    xmlNodePtr node = root.m_node;
    if (root.m_data == m_data) {
        // An element of this document is moved, not copied. It may even lie inside the old root,
        // and is then taken out first. One without a parent must stop being tracked as detached
        // before it joins the tree.
        if (node->parent)
            xmlUnlinkNode(node);
        else
            m_data->forgetDetached(node);
    } else {
        // An element of another document is copied with its whole subtree. The caller's element
        // still refers to the original, so later changes through it do not reach this document.
        node = xmlDocCopyNode(node, m_data->doc, 1);
        if (!node)
            return;
    }
    // libxml2 unlinks the old root but does not free it, and elements held by callers may still
    // point to it.
    if (xmlNodePtr old = xmlDocSetRootElement(m_data->doc, node))
        m_data->keepDetached(old);
}

bool XmlDocument::isStandalone() const
{
    return m_data && m_data->doc->standalone == 1;
}

void XmlDocument::setStandalone(bool standalone)
{
    // In libxml2, -1 means that the declaration has no standalone part, so false leaves it out and
    // does not write "no".
    if (m_data)
        m_data->doc->standalone = standalone ? 1 : -1;
}

QByteArray XmlDocument::toData(XmlNode::OutputOptions options) const
{
    if (!m_data)
        return {};
    int saveOptions = 0;
    if (options & XmlNode::PrettyPrint)
        saveOptions |= XML_SAVE_FORMAT;
    if (options & XmlNode::OmitDeclaration)
        saveOptions |= XML_SAVE_NO_DECL;
    // A null node asks serialize() for the whole document.
    return XmlPrivate::serialize(m_data->doc, nullptr, saveOptions);
}

QString XmlDocument::xmlString(XmlNode::OutputOptions options) const
{
    // Matches serialize(), which always writes UTF-8.
    return QString::fromUtf8(toData(options));
}
