#pragma once

#include "QAVO_XML_object.h"

#include <functional>
#include <memory>

// A layered template or node document. The templates library provides the real class and
// registers its maker at start-up (setMaker); until then no file becomes a template.
class QAVO_Template : public QAVO_XML_object
{
public:
    using Maker = std::function<std::shared_ptr<QAVO_Template>(const QUrl& url)>;
    static void setMaker(Maker maker);

    // The template (or node) read from the XML file, or null.
    static std::shared_ptr<QAVO_Template> instanceWithXMLObject(const QUrl& url);
    static std::shared_ptr<QAVO_Template> instanceWithXMLObject(const QString& path)
    {
        return instanceWithXMLObject(fileURL(path));
    }
};

using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;
