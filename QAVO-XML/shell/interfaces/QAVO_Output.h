#pragma once

#include "QAVO_XML_object.h"

#include <QStringList>

#include <functional>
#include <memory>

// An output definition (what to produce and where to deliver it). The outputs library provides the
// real class and registers its maker; the maker answers the output already parsed.
class QAVO_Output : public QAVO_XML_objectKind<QAVO_Output>
{
public:
    QString documentClassName() const override { return QStringLiteral("QAVO_Output"); }
    QString parentDirectoryPathComponent() const override { return QStringLiteral("Outputs"); }
    // The photo effects an output can apply, in menu order; an entry of one character or less is a
    // separator. The outputs library registers the list; until then only "none" is offered.
    static QStringList supportedPhotoEffects();
    static void setSupportedPhotoEffectsHook(std::function<QStringList()> hook);
};

using QAVO_OutputPtr = std::shared_ptr<QAVO_Output>;
