#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariantMap>

// The final mask of a keying request: the keyer's matte shaped by the photo's override areas, the
// masking map under "inputMaskingMap" (at least 3 characters), or else the area lists "includeMask"
// (always kept) and "excludeMask" (the mask survives only inside them). Area entries are arrays of a
// shape word ("rect…", "oval", "free…") and rectangle or point strings in units of two mask pixels;
// rectangles are measured from the top edge, free-form points from the bottom edge. The strings are
// read by the platform's geometry reader (GeometryText).
class SpindrelMaskAreas
{
public:
    static const QString kInputMaskingMapKey;   // "inputMaskingMap"
    static const QString kIncludeMaskKey;       // "includeMask"
    static const QString kExcludeMaskKey;       // "excludeMask"

    // The shaped mask as an 8-bit grey image (Format_Grayscale8) of the mask's size; the mask itself
    // when it has no pixels; null for a null mask.
    static QImage maskImageFromImage(const QImage& mask, const QVariantMap& settings);
};
