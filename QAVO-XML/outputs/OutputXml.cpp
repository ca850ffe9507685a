/*
 * Walks the children of an XML element for the readers of destinations and barcodes, logs names
 * they do not know, and tests whether a text can be an element name. The functions keep no state:
 * the walk hands each element to the caller's callback, which decides what it accepts.
 */
#include "OutputXml_p.h"

#include "Logger.h"

namespace OutputXml {

void forEachChildElement(const XmlElement& parent, const std::function<void(const XmlElement& child)>& visit)
{
    for (const XmlNode& child : parent.children()) {
        switch (child.kind()) {
        case XmlNode::ElementKind:
            visit(child.toElement());
            break;
        case XmlNode::CommentKind:
            break;
        case XmlNode::TextKind:
            // The indentation of a pretty-printed file is no content.
            if (child.stringValue().trimmed().isEmpty())
                break;
            // Text other than white space is logged like the unexpected kinds, with the number of
            // its kind rather than its content.
            [[fallthrough]];
        default:
            Logger::error(QStringLiteral("Found unexpected XML element kind:\n%1").arg(qulonglong(child.kind())));
            break;
        }
    }
}

void logUnexpectedAttribute(const QString& name, const QString& value)
{
    Logger::error(QStringLiteral("Found unexpected XML attribute:%1=%2").arg(Logger::escaped(name), Logger::escaped(value)));
}

void logUnexpectedElement(const QString& child, const QString& parent)
{
    Logger::error(QStringLiteral("Found unexpected XML element \"%1\" while parsing %2").arg(Logger::escaped(child), Logger::escaped(parent)));
}

bool isElementName(const QString& name)
{
    // The empty test comes first because at(0) needs a character. "_x.1" passes; "2up" and "my
    // key" fail.
    if (name.isEmpty() || !(name.at(0).isLetter() || name.at(0) == u'_'))
        return false;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_'))
            return false;
    }
    // Names beginning with "xml" are reserved.
    return !name.startsWith(QLatin1String("xml"), Qt::CaseInsensitive);
}

} // namespace OutputXml
