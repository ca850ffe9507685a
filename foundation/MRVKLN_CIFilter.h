#pragma once

#include "Error.h"

#include <QString>
#include <QVariant>

#include <memory>

class CIFilter;

// The text form of a configured image filter, as templates and outputs store a photo effect:
// "Name,key=value,..." with every input but the input image, no spaces added. Numbers are written in
// their shortest decimal text (booleans 1 and 0), vectors as "[x y ...]", colours as "r g b a",
// affine transforms as "{tX,tY,m11,m12,m21,m22}".
class MRVKLN_CIFilter
{
public:
    static QString stringRepresentation(const CIFilter& filter);
    // The named filter at its defaults with the inputs of the text set. A bare name reads as the
    // filter at its defaults. No filter (with the error) for an empty text or an unknown filter name.
    // An unknown input key, a part that is not key=value, or a value that cannot be read for its input
    // is refused: logged, that input keeps its default, and *error tells the caller.
    static std::unique_ptr<CIFilter> filterWithString(const QString& text, Error* error = nullptr);

    // A filter made anew with the same inputs (the input image left out) and enabled flag, so a
    // render on another thread never shares the original; none when the name no longer makes one.
    static std::shared_ptr<CIFilter> copyFilter(const CIFilter& filter);

    static QVariant objectForKeyedSubscript(const CIFilter& filter, const QString& key);
    static bool setObjectForKeyedSubscript(CIFilter& filter, const QVariant& value, const QString& key);

    // The sepia plug-in's inputs for "sepia" (oldTime false) or "oldtimephoto": this station's
    // adjustments, read from the user defaults at each call.
    static void setUpOldTimeSepia(CIFilter& filter, bool oldTime);

    // Several lines describing the filter, its inputs, outputs and attributes, for the log.
    static QString longDescription(const CIFilter& filter);
};
