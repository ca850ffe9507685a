#pragma once

#include "CKMapObjectIntF.h"

#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;

// The masking-map string of the chroma-key editor as the keying service reads it: the map objects in
// the order of the string, and the areas they paint into a mask (R black, G white, each except inside
// the A areas that follow it in the list). The map is read from the string on first use and kept.
//
// The filter plug-in reads an extended form of the same text (sample areas, thresholds, relative
// curves, closing commands, other number forms) with its own parser; this reader keeps the editor's
// grammar as the service has always read it.
class CKMaskingMapIntF
{
public:
    QString string() const { return m_string; }
    void setString(const QString& string) { m_string = string; }
    QSizeF size() const { return m_size; }
    void setSize(const QSizeF& size) { m_size = size; }

    // Empty while the string is empty.
    QList<CKMapObjectIntF> mapObjects() const;
    void setMapObjects(const QList<CKMapObjectIntF>& objects) { m_mapObjects = objects; }

    // Paints the areas into the painter's current coordinates (y up, as a drawing surface's), paths
    // built for rect's size from the origin; rect is the area the A objects' protection is cut from.
    // Antialiasing is turned off on the painter.
    void drawIntoContext(QPainter* painter, const QRectF& rect) const;

    // The objects as a picture of `size` (R red, G green, B dark blue, A cleared); null for a size
    // below one pixel.
    QImage image() const;

private:
    QString m_string;
    QSizeF m_size;
    mutable std::optional<QList<CKMapObjectIntF>> m_mapObjects;
};
