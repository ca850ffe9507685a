#pragma once

#include "QAVO_XML_object.h"

#include <functional>
#include <memory>

// An output definition (what to produce and where to deliver it). The outputs library provides the
// real class and registers its maker at start-up (setMaker); until then no file becomes an output.
class QAVO_Output : public QAVO_XML_object
{
public:
    using Maker = std::function<std::shared_ptr<QAVO_Output>(const QUrl& url)>;
    static void setMaker(Maker maker);

    // The output read from the XML file and already parsed, or null.
    static std::shared_ptr<QAVO_Output> instanceWithXMLObject(const QUrl& url);
    static std::shared_ptr<QAVO_Output> instanceWithXMLObject(const QString& path)
    {
        return instanceWithXMLObject(fileURL(path));
    }
};

using QAVO_OutputPtr = std::shared_ptr<QAVO_Output>;
