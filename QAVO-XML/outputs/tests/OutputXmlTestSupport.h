#pragma once

// Elements of output files written inline in the tests.

#include "XmlDocument.h"
#include "XmlElement.h"

#include <gtest/gtest.h>

#include <QString>

namespace outputtest {

// The root element of an XML text (a test failure when it is no XML).
inline XmlElement element(const QString& text)
{
    Error error;
    const XmlDocument document = XmlDocument::fromString(text, XmlDocument::RefuseDocumentType, &error);
    EXPECT_FALSE(document.isNull()) << text.toStdString();
    return document.isNull() ? XmlElement() : document.rootElement();
}

inline QString text(const XmlElement& element)
{
    return element.xmlString();
}

} // namespace outputtest
