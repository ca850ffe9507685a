#pragma once

#include <QImage>
#include <QVariant>

// A 12 by 12 network dot: green when reachable, red otherwise (a value without a boolean value is false).
class NetworkStatusImage
{
public:
    static bool allowsReverseTransformation() { return false; }
    static QImage transformedValue(const QVariant& value);
};
