#pragma once

#include <QImage>
#include <QVariant>

// A 16 by 16 status dot: yellow for true, green for false (a value without a boolean value is false).
class StatusImageTransformer
{
public:
    static bool allowsReverseTransformation() { return false; }
    static QImage transformedValue(const QVariant& value);
    // The boolean value bindings read: numbers other than 0, and texts as the platform reads them.
    static bool boolValue(const QVariant& value);
};
