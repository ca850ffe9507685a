#pragma once

#include "XmlElement.h"

#include <QString>

#include <functional>

// What the readers of outputs, nodes, destinations and barcodes share: names compared without
// regard to case, and the children of an element walked with the system's log lines for what is
// not an element.
namespace OutputXml {

inline bool named(const QString& name, QLatin1String wanted)
{
    return name.compare(wanted, Qt::CaseInsensitive) == 0;
}

// Calls `visit` with each child element in order. Comments and white space between elements are
// skipped; any other kind of node is logged ("Found unexpected XML element kind:") and skipped.
void forEachChildElement(const XmlElement& parent, const std::function<void(const XmlElement& child)>& visit);

// "Found unexpected XML attribute:<name>=<value>".
void logUnexpectedAttribute(const QString& name, const QString& value);
// "Found unexpected XML element "<child>" while parsing <parent>".
void logUnexpectedElement(const QString& child, const QString& parent);

// Whether a text may stand as an element's name in the files we write (a letter or "_" first, then
// letters, digits, ".", "-" and "_").
bool isElementName(const QString& name);

} // namespace OutputXml
