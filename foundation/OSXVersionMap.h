#pragma once

#include <QVariant>

// Names the operating-system releases by kernel major version, for display bindings. One way only.
class OSXVersionMap
{
public:
    static bool allowsReverseTransformation() { return false; }
    // A string or a number is looked up (an invalid QVariant when the table lacks it); any other
    // value is answered unchanged.
    static QVariant transformedValue(const QVariant& value);
};
