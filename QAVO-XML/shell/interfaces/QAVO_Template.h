#pragma once

#include "QAVO_XML_object.h"

#include <memory>

// A layered template or node document. The templates library provides the real class and
// registers its maker, which answers a template or a node.
class QAVO_Template : public QAVO_XML_objectKind<QAVO_Template>
{
};

using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;
