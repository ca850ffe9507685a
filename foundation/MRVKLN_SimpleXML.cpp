/*
 * Turns dictionaries into small XML documents and such documents back into dictionaries. Writing
 * starts at a root element named data and descends through writeElement, which calls itself for
 * maps and lists and appends to one shared string. Reading goes through parseTidy first, which
 * hands back a null document when nothing usable was found; both readers pass that on as no value,
 * distinct from an empty dictionary. One reader looks only at the children of the root, the other
 * converts the whole tree through convertNested. No state is kept between calls.
 */
#include "MRVKLN_SimpleXML.h"

#include "Logger.h"
#include "XmlDocument.h"

#include <QDateTime>

namespace {

// Works in one pass over the characters, so the ampersand of an inserted entity is not escaped
// again: "a<b&c" becomes "a&lt;b&amp;c". Quotes stay as they are because the result is only placed
// between tags, not in attributes.
QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

bool isXmlNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float: case QMetaType::Long:
    case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

QString scalarText(const QVariant& value)
{
    // Must come before the general conversion, which would give "true" or "false" for a boolean.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // The zone suffix is fixed text, so the time has to be moved to UTC first: 14:30 at two hours
    // east is written as 12:30:00 +0000.
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
    return value.toString();
}

void writeElement(QString& out, const QString& key, const QVariant& value, int depth)
{
    const QString indent(depth * 2, QLatin1Char(' '));
    out += indent;
    const int type = value.typeId();
    if (type == QMetaType::QString || type == QMetaType::QDateTime || isXmlNumber(value)) {
        // The two-argument form of arg fills both places at once, so a "%1" inside the value is
        // left alone. The key is written unescaped and must be a valid element name.
        out += QStringLiteral("<%1>%2</%1>\n").arg(key, escaped(scalarText(value)));
    } else if (type == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        // A one-text dictionary inside the tree stands for its entry (written with the indentation
        // again, as the services have always received it).
        if (depth >= 1 && map.size() == 1 && map.first().typeId() == QMetaType::QString) {
            writeElement(out, map.firstKey(), map.first(), depth);
            return;
        }
        out += QStringLiteral("<%1>\n").arg(key);
        // A QVariantMap iterates in ascending key order, so the elements come out sorted by name,
        // not in the order of insertion.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            writeElement(out, it.key(), it.value(), depth + 1);
        out += indent + QStringLiteral("</%1>\n").arg(key);
    } else if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
        out += QStringLiteral("<%1  type=\"array\">\n").arg(key);
        // List entries have no names of their own, so each is passed on as "value"; a one-text
        // dictionary in the list still comes out under its own key.
        for (const QVariant& element : value.toList())
            writeElement(out, QStringLiteral("value"), element, depth + 1);
        out += indent + QStringLiteral("</%1>\n").arg(key);
    }
}

XmlDocument parseTidy(const QByteArray& data)
{
    Error error;
    XmlDocument document = XmlDocument::fromData(data, XmlDocument::TidyXML, &error);
    // A parse can succeed without a root element, in which case no error is set and the fixed text
    // is logged instead.
    if (document.isNull() || document.rootElement().isNull()) {
        Logger::error(Logger::escaped(error ? error.localizedDescription() : QStringLiteral("no root element")));
        return {};
    }
    return document;
}

void logComment(const XmlNode& node)
{
    Logger::error(QStringLiteral("Found embedded comment (level:%1, index:%2): %3")
                      .arg(node.level()).arg(node.index()).arg(Logger::escaped(node.stringValue())));
}

void logUnexpectedKind(const XmlNode& node)
{
    Logger::error(QStringLiteral("Found unexpected XML element kind:\n%1").arg(int(node.kind())));
}

// Returns an empty map for whatever carries no data: comments, unexpected node kinds and elements
// without children. The caller's loop relies on this to leave them out.
QVariantMap convertNested(const XmlNode& node)
{
    switch (node.kind()) {
    case XmlNode::CommentKind:
        logComment(node);
        return {};
    case XmlNode::ElementKind:
        break;
    default:
        logUnexpectedKind(node);
        return {};
    }
    const QList<XmlNode> children = node.children();
    if (children.isEmpty())
        return {};
    if (children.size() == 1) {
        const XmlNode& child = children.first();
        if (child.kind() == XmlNode::TextKind)
            return {{node.name(), child.stringValue()}};
        // The outer name is dropped here: an element a that holds only b with the text x gives {b:
        // x}.
        if (child.kind() == XmlNode::ElementKind)
            return convertNested(child);
        return {};
    }
    QVariantList converted;
    for (const XmlNode& child : children) {
        const QVariantMap result = convertNested(child);
        if (result.isEmpty())
            continue;
        // Level 2 is a child of the root and keeps its name. If the root r holds i, with the texts
        // 1 and 2 in two child elements, and k with the text 3, the result is {r: [{i: [1, 2]},
        // {k: 3}]}.
        if (result.size() == 1 && child.level() > 2)
            converted.append(result.first());
        else
            converted.append(result);
    }
    return {{node.name(), converted}};
}

} // namespace

QByteArray MRVKLN_SimpleXML::asXMLPrimitive(const QVariantMap& dictionary)
{
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n");
    writeElement(text, QStringLiteral("data"), dictionary, 0);
    return text.toUtf8();
}

std::optional<QVariantMap> MRVKLN_SimpleXML::asSimpleDictionaryFromXML(const QByteArray& data)
{
    const XmlDocument document = parseTidy(data);
    if (document.isNull())
        return std::nullopt;
    QVariantMap result;
    for (const XmlNode& node : document.rootElement().children()) {
        switch (node.kind()) {
        case XmlNode::CommentKind:
            logComment(node);
            break;
        case XmlNode::ElementKind: {
            const QList<XmlNode> children = node.children();
            // An element with a comment next to its text has two children and is therefore
            // skipped, as are empty and nested elements.
            if (children.size() == 1 && children.first().kind() == XmlNode::TextKind)
                result.insert(node.name(), children.first().stringValue());
            break;
        }
        default:
            logUnexpectedKind(node);
            break;
        }
    }
    return result;
}

std::optional<QVariantMap> MRVKLN_SimpleXML::asSimpleDictionaryFromOsierbankXML(const QByteArray& data)
{
    const XmlDocument document = parseTidy(data);
    if (document.isNull())
        return std::nullopt;
    return convertNested(document.rootElement());
}
