#include "MRVKLN_SimpleXML.h"

#include "Logger.h"
#include "XmlDocument.h"

namespace {

XmlDocument parse(const QByteArray& data)
{
    Error error;
    XmlDocument document = XmlDocument::fromData(data, XmlDocument::TidyXML, &error);
    if (document.isNull() || document.rootElement().isNull()) {
        if (!error)
            error = Error(XmlDocument::kErrorDomain, 4, QStringLiteral("The data holds no XML document."));
        Logger::error(error.localizedDescription());
        return {};
    }
    return document;
}

void logComment(const XmlNode& node)
{
    Logger::error(QStringLiteral("Found embedded comment (level:%1, index:%2): %3")
                      .arg(node.level())
                      .arg(node.index())
                      .arg(node.stringValue()));
}

void logUnexpected(const XmlNode& node)
{
    Logger::error(QStringLiteral("Found unexpected XML element kind:\n%1").arg(int(node.kind())));
}

QVariantMap convert(const XmlNode& node)
{
    if (node.kind() == XmlNode::CommentKind) {
        logComment(node);
        return {};
    }
    if (node.kind() != XmlNode::ElementKind) {
        logUnexpected(node);
        return {};
    }
    const QList<XmlNode> children = node.children();
    if (children.isEmpty())
        return {};
    if (children.size() == 1) {
        const XmlNode& child = children.first();
        if (child.kind() == XmlNode::TextKind)
            return {{node.name(), child.stringValue()}};
        if (child.kind() == XmlNode::ElementKind)
            return convert(child);
        return {};
    }
    QVariantList converted;
    for (const XmlNode& child : children) {
        const QVariantMap result = convert(child);
        if (result.isEmpty())
            continue;
        if (result.size() == 1 && child.level() > 2)
            converted.append(result.first());
        else
            converted.append(result);
    }
    return {{node.name(), converted}};
}

} // namespace

std::optional<QVariantMap> MRVKLN_SimpleXML::asSimpleDictionaryFromXML(const QByteArray& data)
{
    const XmlDocument document = parse(data);
    if (document.isNull())
        return std::nullopt;
    QVariantMap entries;
    for (const XmlNode& child : document.rootElement().children()) {
        switch (child.kind()) {
        case XmlNode::CommentKind:
            logComment(child);
            break;
        case XmlNode::ElementKind: {
            const QList<XmlNode> inner = child.children();
            if (inner.size() == 1 && inner.first().kind() == XmlNode::TextKind)
                entries.insert(child.name(), inner.first().stringValue());
            break;
        }
        default:
            logUnexpected(child);
            break;
        }
    }
    return entries;
}

std::optional<QVariantMap> MRVKLN_SimpleXML::asSimpleDictionaryFromOsierbankXML(const QByteArray& data)
{
    const XmlDocument document = parse(data);
    if (document.isNull())
        return std::nullopt;
    return convert(document.rootElement());
}
