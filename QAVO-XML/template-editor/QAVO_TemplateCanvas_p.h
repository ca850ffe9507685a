#pragma once

#include "QAVO_Template.h"

#include "MRVKLN_Extras_NSURL.h"
#include "Uti.h"

#include <QPointF>
#include <QRectF>
#include <QUrl>

#include <cmath>

// Small geometry shared by the canvases' files.
namespace templatecanvas {

// A layer's turn in radians; none (or a value that is no finite number) is 0.
inline double rotationOf(const QAVO_Template& layer)
{
    bool ok = false;
    const double angle = layer.rotation().toDouble(&ok);
    return ok && std::isfinite(angle) ? angle : 0.0;
}

// The point turned back by `angle` about `centre`: where it lies on the unturned layer.
inline QPointF turnedBack(const QPointF& point, const QPointF& centre, double angle)
{
    if (angle == 0)
        return point;
    const double dx = point.x() - centre.x(), dy = point.y() - centre.y();
    const double c = std::cos(angle), s = std::sin(angle);
    return QPointF(centre.x() + dx * c + dy * s, centre.y() - dx * s + dy * c);
}

// The least edges inside, the greatest outside.
inline bool containsPoint(const QRectF& rect, const QPointF& point)
{
    return rect.width() > 0 && rect.height() > 0 && point.x() >= rect.left() && point.x() < rect.right()
           && point.y() >= rect.top() && point.y() < rect.bottom();
}

// A layer's photo file: its graphic path as a file URL; none for an empty well.
inline QUrl photoURL(const QVariant& path)
{
    if (path.typeId() == QMetaType::QUrl)
        return path.toUrl();
    if (path.typeId() == QMetaType::QString && !path.toString().isEmpty() && path.toString() != QAVO_Template::kImageFilePlaceholder)
        return QUrl::fromLocalFile(path.toString());
    return {};
}

inline bool isImageFile(const QUrl& url)
{
    return url.isLocalFile() && MRVKLN_Extras_NSURL::conformsToUTType(url, Uti::kImage);
}

} // namespace templatecanvas
