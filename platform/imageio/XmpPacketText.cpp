/*
 * Looks for one property in an XMP packet with a single forward pass over the raw bytes, and
 * reports a value only when nothing doubtful was met on the way. The size and encoding checks in
 * find come first, so that Walk can compare plain bytes and cut views out of them. Walk keeps a
 * position, a stack of open elements and a list of namespace declarations; start tags grow these
 * and end tags cut them back. A step that returns false ends the walk as Undecided. The views
 * point into the caller's packet, which must outlive the walk.
 */
#include "XmpPacketText.h"

#include <QVarLengthArray>

#include <array>

namespace {

using Outcome = XmpPacketText::Outcome;

// Compared byte for byte with the declared value, so a prefix bound to any other spelling does not
// count as RDF.
constexpr QByteArrayView kRdfUri("http://www.w3.org/1999/02/22-rdf-syntax-ns#");
constexpr QByteArrayView kXmlUri("http://www.w3.org/XML/1998/namespace");

bool isSpace(uchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isBlank(QByteArrayView text)
{
    for (const char c : text)
        if (!isSpace(uchar(c)))
            return false;
    return true;
}

// Every byte of a multi-byte UTF-8 character is 0x80 or above, so names outside ASCII are read
// whole without decoding them.
bool isNameStart(uchar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool isNameChar(uchar c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

// Checks the alphabet only, not the length or the place of '=', and an empty text passes. White
// space and '&' fail, so an accepted value needs no unescaping or trimming.
bool isBase64(QByteArrayView text)
{
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
            || c == '=';
        if (!ok)
            return false;
    }
    return true;
}

bool isXmlCharacter(quint32 c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// Bytes by what they start: 0 a character XML allows, 1 none, 2 to 4 a sequence of that length.
constexpr std::array<quint8, 256> kByteKinds = [] {
    std::array<quint8, 256> kinds{};
    for (int c = 0; c < 0x20; ++c)
        kinds[c] = (c == '\t' || c == '\n' || c == '\r') ? 0 : 1;
    // 0xC0 and 0xC1 could only start overlong forms and 0xF5 upwards lies beyond U+10FFFF, so they
    // get 1, as do continuation bytes (0x80 to 0xBF) that stand where a character should start.
    for (int c = 0x80; c < 0x100; ++c)
        kinds[c] = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
    return kinds;
}();

// Well-formed UTF-8 of characters XML allows: the toolkit refuses anything else.
bool isXmlUtf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const quint8 kind = kByteKinds[p[i]];
        if (kind == 0) {
            ++i;
            continue;
        }
        // The length test comes before the continuation bytes are read, so a sequence cut off by
        // the end of the packet is refused instead of read past its end.
        if (kind == 1 || n - i < kind)
            return false;
        // The shift leaves the payload bits of the lead byte: five for a sequence of 2, four for
        // 3, three for 4. For 0xC3 0xA9 the code starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
        quint32 code = p[i] & (0x7F >> kind);
        for (int k = 1; k < kind; ++k) {
            const uchar d = p[i + k];
            if ((d & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (d & 0x3F);
        }
        // Refuses overlong forms, surrogates and the like. Sequences of two need no overlong test,
        // because the table already drops 0xC0 and 0xC1.
        if ((kind == 3 && code < 0x800) || (kind == 4 && code < 0x10000) || !isXmlCharacter(code))
            return false;
        i += kind;
    }
    return true;
}

// A reference after '&' up to its ';': one of XML's five entities or a character reference to a
// character XML allows. Entities a document type would define are not taken.
bool isKnownReference(QByteArrayView body)
{
    static constexpr QByteArrayView kEntities[] = {"lt", "gt", "amp", "quot", "apos"};
    for (const QByteArrayView entity : kEntities)
        if (body == entity)
            return true;
    if (body.size() < 2 || body.size() > 10 || body.front() != '#')
        return false;
    const bool hex = body.at(1) == 'x';
    const QByteArrayView digits = body.sliced(hex ? 2 : 1);
    if (digits.isEmpty())
        return false;
    quint32 code = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return false;
        code = code * (hex ? 16 : 10) + quint32(digit);
        // Testing after each digit keeps the code small enough that the next multiplication cannot
        // overflow 32 bits, leading zeros included. For "#x41" the code is 4, then 4 * 16 + 1 =
        // 65.
        if (code > 0x10FFFF)
            return false;
    }
    return isXmlCharacter(code);
}

// Text or an attribute value: no markup, and every '&' starts a reference XML knows.
bool isPlainCharacterData(QByteArrayView text, bool attribute)
{
    // An attribute may hold "]]>" but no '<'; for element text the walk has already stopped at the
    // next '<', so only "]]>" is left to refuse.
    if (attribute ? text.contains('<') : text.contains("]]>"))
        return false;
    for (qsizetype i = text.indexOf('&'); i >= 0; i = text.indexOf('&', i + 1)) {
        const qsizetype end = text.indexOf(';', i + 1);
        if (end < 0 || end - i > 12 || !isKnownReference(text.sliced(i + 1, end - i - 1)))
            return false;
        i = end;
    }
    return true;
}

struct QualifiedName
{
    QByteArrayView prefix;
    QByteArrayView local;
};

// "prefix:local" with one colon and both parts present; false otherwise.
bool splitName(QByteArrayView name, QualifiedName* split)
{
    const qsizetype colon = name.indexOf(':');
    // A colon position of -1 (none) or 0 (empty prefix) fails here. Names without a prefix are
    // therefore refused, and no lookup ever depends on the default namespace.
    if (colon <= 0 || colon == name.size() - 1 || name.sliced(colon + 1).contains(':'))
        return false;
    split->prefix = name.first(colon);
    split->local = name.sliced(colon + 1);
    return isNameStart(uchar(split->local.front()));
}

struct Target
{
    QByteArrayView namespaceUri;
    QByteArrayView prefix;
    QByteArrayView name;
};

class Walk
{
public:
    Walk(QByteArrayView packet, const Target& target) : m_text(packet), m_target(target) {}

    XmpPacketText::Result run()
    {
        // The matches are judged only after the whole packet has been walked, since a second one,
        // or broken markup, may follow the first.
        if (!walk())
            return {};
        if (m_found == 0)
            return {Outcome::Absent, {}};
        if (m_found > 1)
            return {};
        // The value passed isBase64, so it is ASCII and Latin-1 decoding is exact. The QString is
        // a copy that no longer depends on the packet.
        return {Outcome::Found, QString::fromLatin1(m_value)};
    }

private:
    struct Element
    {
        QByteArrayView name;
        QualifiedName qualified;
        // The length of m_declarations before this element added its own; cutting the list back to
        // it ends their scope.
        qsizetype declarationsBefore = 0;
        // With hasChildren, this catches mixed content in either order: walk() refuses text after
        // a child, startTag() a child after text.
        bool hasText = false;
        bool hasChildren = false;
    };
    struct Declaration
    {
        QByteArrayView prefix;
        QByteArrayView uri;
    };
    struct Attribute
    {
        QByteArrayView name;
        QByteArrayView value;
    };

    // False as soon as the packet is anything the walk does not read with certainty.
    bool walk()
    {
        bool rootSeen = false;
        // Each round either moves m_at forward or returns, so the loop ends.
        while (m_at < m_text.size()) {
            if (m_text.at(m_at) != '<') {
                const qsizetype next = m_text.indexOf('<', m_at);
                const QByteArrayView text = m_text.sliced(m_at, (next < 0 ? m_text.size() : next) - m_at);
                if (m_stack.isEmpty()) {
                    if (!isBlank(text))
                        return false;
                } else if (!isPlainCharacterData(text, false)) {
                    return false;
                } else if (!isBlank(text)) {
                    // Text belongs in the leaves of RDF; the toolkit refuses mixed content.
                    Element& element = m_stack.last();
                    // Matched by local name under any prefix. A chance match in another namespace
                    // costs no wrong answer, only an Undecided one.
                    static constexpr QByteArrayView kContainers[] = {"xmpmeta", "RDF", "Description", "Seq", "Bag", "Alt"};
                    for (const QByteArrayView container : kContainers)
                        if (element.qualified.local == container)
                            return false;
                    if (element.hasChildren)
                        return false;
                    element.hasText = true;
                }
                m_at += text.size();
                continue;
            }
            const QByteArrayView rest = m_text.sliced(m_at);
            if (rest.startsWith("<?")) {
                if (!skipPast("?>"))
                    return false;
            } else if (rest.startsWith("<!--")) {
                if (!skipPast("-->"))
                    return false;
            } else if (rest.startsWith("<!")) {
                return false;   // a document type or CDATA
            } else if (rest.startsWith("</")) {
                if (!endTag())
                    return false;
            } else {
                if (m_stack.isEmpty() && rootSeen)
                    return false;   // a second root
                rootSeen = true;
                if (!startTag())
                    return false;
            }
        }
        // A packet without a root element, or one that ends inside an element, is refused even if
        // the property was already seen.
        return rootSeen && m_stack.isEmpty();
    }

    bool skipPast(QByteArrayView end)
    {
        const qsizetype found = m_text.indexOf(end, m_at + 2);
        if (found < 0)
            return false;
        m_at = found + end.size();
        return true;
    }

    void skipSpaces()
    {
        while (m_at < m_text.size() && isSpace(uchar(m_text.at(m_at))))
            ++m_at;
    }

    QByteArrayView readName()
    {
        const qsizetype start = m_at;
        if (m_at >= m_text.size() || !isNameStart(uchar(m_text.at(m_at))))
            return {};
        while (m_at < m_text.size() && isNameChar(uchar(m_text.at(m_at))))
            ++m_at;
        return m_text.sliced(start, m_at - start);
    }

    // The namespace a prefix stands for where the walk is; empty when it is not declared.
    QByteArrayView uriOf(QByteArrayView prefix) const
    {
        // XML binds this prefix itself, so attributes such as xml:lang resolve without a
        // declaration.
        if (prefix == "xml")
            return kXmlUri;
        // Searched from the newest entry back, so an inner declaration of a prefix hides an outer
        // one.
        for (qsizetype i = m_declarations.size() - 1; i >= 0; --i)
            if (m_declarations.at(i).prefix == prefix)
                return m_declarations.at(i).uri;
        return {};
    }

    bool isTargetName(QByteArrayView uri, QByteArrayView local) const
    {
        return uri == m_target.namespaceUri && local == m_target.name;
    }

    // Closes the innermost element; the name must repeat the start tag's byte for byte, prefix
    // included. Also called by startTag() for the property element, whose content it reads in one
    // go.
    bool endTag()
    {
        m_at += 2;
        const QByteArrayView name = readName();
        skipSpaces();
        if (name.isEmpty() || m_stack.isEmpty() || name != m_stack.last().name || m_at >= m_text.size()
            || m_text.at(m_at) != '>')
            return false;
        ++m_at;
        m_declarations.resize(m_stack.last().declarationsBefore);
        m_stack.removeLast();
        return true;
    }

    bool readAttributes(QVarLengthArray<Attribute, 8>* attributes, bool* empty)
    {
        for (;;) {
            // Remembered to tell whether white space was skipped: a="1"b="2" is refused, while '>'
            // and "/>" may follow a value directly.
            const qsizetype before = m_at;
            skipSpaces();
            if (m_at >= m_text.size())
                return false;
            const char c = m_text.at(m_at);
            if (c == '>') {
                ++m_at;
                return true;
            }
            if (c == '/') {
                if (m_at + 1 >= m_text.size() || m_text.at(m_at + 1) != '>')
                    return false;
                m_at += 2;
                *empty = true;
                return true;
            }
            if (m_at == before || attributes->size() >= XmpPacketText::kMaxAttributesPerElement)
                return false;   // attributes are set apart by white space
            Attribute attribute;
            attribute.name = readName();
            if (attribute.name.isEmpty())
                return false;
            skipSpaces();
            if (m_at >= m_text.size() || m_text.at(m_at) != '=')
                return false;
            ++m_at;
            skipSpaces();
            if (m_at >= m_text.size() || (m_text.at(m_at) != '"' && m_text.at(m_at) != '\''))
                return false;
            // Looks for the same quote that opened the value, so the other kind may stand inside
            // it.
            const qsizetype close = m_text.indexOf(m_text.at(m_at), m_at + 1);
            if (close < 0)
                return false;
            attribute.value = m_text.sliced(m_at + 1, close - m_at - 1);
            m_at = close + 1;
            if (!isPlainCharacterData(attribute.value, true))
                return false;
            // Compares names as written. Two prefixes that stand for one namespace are caught in
            // startTag(), once prefixes can be resolved.
            for (const Attribute& other : *attributes)
                if (other.name == attribute.name)
                    return false;
            attributes->append(attribute);
        }
    }

    // Declarations of this element, before any of its names is resolved.
    bool declare(const QVarLengthArray<Attribute, 8>& attributes)
    {
        for (const Attribute& attribute : attributes) {
            QByteArrayView prefix;
            if (attribute.name == "xmlns")
                prefix = {};
            else if (attribute.name.startsWith("xmlns:"))
                prefix = attribute.name.sliced(6);
            else
                continue;
            if (attribute.name != "xmlns" && (prefix.isEmpty() || prefix.contains(':')))
                return false;
            // Unusual bindings, and our namespace or prefix bound otherwise, are the toolkit's to
            // resolve (it may rename prefixes).
            if (attribute.value.isEmpty() || attribute.value.contains('&') || prefix == "xmlns" || prefix == "xml")
                return false;
            // Both sides must hold or neither. If the target is prefix p with namespace U, then
            // xmlns:p="U" passes, while xmlns:q="U" and xmlns:p="V" are refused. The property can
            // thus never hide under another prefix.
            if ((prefix == m_target.prefix) != (attribute.value == m_target.namespaceUri))
                return false;
            if (m_declarations.size() >= XmpPacketText::kMaxNamespaceDeclarations)
                return false;
            m_declarations.append({prefix, attribute.value});
        }
        return true;
    }

    bool startTag()
    {
        ++m_at;
        Element element;
        element.name = readName();
        if (element.name.isEmpty() || !splitName(element.name, &element.qualified))
            return false;
        QVarLengthArray<Attribute, 8> attributes;
        bool empty = false;
        if (!readAttributes(&attributes, &empty))
            return false;
        // Tested before the push, so at most kMaxDepth elements are open at once and the next
        // deeper one is refused.
        if (m_stack.size() >= XmpPacketText::kMaxDepth)
            return false;
        if (!m_stack.isEmpty()) {
            if (m_stack.last().hasText)
                return false;
            m_stack.last().hasChildren = true;
        }
        // Must be taken before declare() appends, or this element's declarations would stay in
        // force after its end.
        element.declarationsBefore = m_declarations.size();
        if (!declare(attributes))
            return false;
        const QByteArrayView uri = uriOf(element.qualified.prefix);
        if (uri.isEmpty())
            return false;

        // Every other attribute has a declared prefix, and no two name the same property.
        QVarLengthArray<std::pair<QByteArrayView, QByteArrayView>, 8> properties;
        bool hasProperties = false;
        const bool isDescription = uri == kRdfUri && element.qualified.local == "Description";
        // The new element is not on the stack yet, so the last entry is its parent.
        const bool isTopLevel = !m_stack.isEmpty() && uriOf(m_stack.last().qualified.prefix) == kRdfUri
            && m_stack.last().qualified.local == "RDF";
        for (const Attribute& attribute : attributes) {
            if (attribute.name == "xmlns" || attribute.name.startsWith("xmlns:"))
                continue;
            QualifiedName qualified;
            if (!splitName(attribute.name, &qualified))
                return false;
            const QByteArrayView attributeUri = uriOf(qualified.prefix);
            if (attributeUri.isEmpty())
                return false;
            // Catches a:x next to b:x when both prefixes are bound to the same namespace.
            for (const auto& [otherUri, otherLocal] : properties)
                if (otherUri == attributeUri && otherLocal == qualified.local)
                    return false;
            properties.append({attributeUri, qualified.local});
            hasProperties = true;
            if (isTargetName(attributeUri, qualified.local)) {
                // The property's name in an unexpected place, such as on a nested description,
                // makes the walk give up instead of being skipped, because Absent would then be a
                // guess.
                if (!isDescription || !isTopLevel || !isBase64(attribute.value))
                    return false;
                ++m_found;
                m_value = attribute.value;
            }
        }

        m_stack.append(element);
        if (isTargetName(uri, element.qualified.local)) {
            // The property as an element: plain Base64 text right inside a top-level description.
            const qsizetype depth = m_stack.size();
            // The element was just pushed and sits at depth - 1, so its parent is at depth - 2 and
            // its grandparent at depth - 3.
            const bool inDescription = depth >= 3 && m_stack.at(depth - 2).qualified.local == "Description"
                && m_stack.at(depth - 3).qualified.local == "RDF" && uriOf(m_stack.at(depth - 2).qualified.prefix) == kRdfUri
                && uriOf(m_stack.at(depth - 3).qualified.prefix) == kRdfUri;
            // An attribute other than a namespace declaration, such as xml:lang, makes it more
            // than a simple property.
            if (empty || hasProperties || !inDescription)
                return false;
            const qsizetype close = m_text.indexOf('<', m_at);
            if (close < 0)
                return false;
            const QByteArrayView value = m_text.sliced(m_at, close - m_at);
            if (!isBase64(value))
                return false;
            m_at = close;
            // The value must run straight to its own end tag, so a child, comment or CDATA section
            // inside it is refused. endTag() pops the element, and walk() goes on in the
            // description.
            if (!m_text.sliced(m_at).startsWith("</") || !endTag())
                return false;
            ++m_found;
            m_value = value;
            return true;
        }
        // No end tag will follow a self-closed element, so its scope is undone here.
        if (empty) {
            m_declarations.resize(element.declarationsBefore);
            m_stack.removeLast();
        }
        return true;
    }

    QByteArrayView m_text;
    Target m_target;
    qsizetype m_at = 0;
    QVarLengthArray<Element, 16> m_stack;
    QVarLengthArray<Declaration, 32> m_declarations;
    int m_found = 0;
    QByteArrayView m_value;
};

} // namespace

XmpPacketText::Result XmpPacketText::find(QByteArrayView packet, QByteArrayView namespaceUri, QByteArrayView prefix,
                                          QByteArrayView name)
{
    // An empty prefix would equal that of a default namespace declaration in declare(), so the
    // three parts must be present.
    if (packet.size() > kMaxPacketBytes || namespaceUri.isEmpty() || prefix.isEmpty() || name.isEmpty())
        return {};
    if (!isXmlUtf8(packet))
        return {};   // another encoding, or not XML at all
    // Without the property's name anywhere, and with nothing that could spell it out (a document
    // type's entities), the packet does not hold the property, readable or not.
    if (!packet.contains(name) && !packet.contains("<!"))
        return {Outcome::Absent, {}};
    return Walk(packet, {namespaceUri, prefix, name}).run();
}
