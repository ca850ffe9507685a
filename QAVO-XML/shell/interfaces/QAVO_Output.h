#pragma once

#include "QAVO_XML_object.h"

#include <memory>

// An output definition (what to produce and where to deliver it). The outputs library provides the
// real class and registers its maker; the maker answers the output already parsed.
class QAVO_Output : public QAVO_XML_objectKind<QAVO_Output>
{
public:
    QString documentClassName() const override { return QStringLiteral("QAVO_Output"); }
    QString parentDirectoryPathComponent() const override { return QStringLiteral("Outputs"); }
};

using QAVO_OutputPtr = std::shared_ptr<QAVO_Output>;
