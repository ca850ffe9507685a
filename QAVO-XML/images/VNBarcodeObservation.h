#pragma once

#include <QList>
#include <QRectF>
#include <QString>

// A barcode found in a photo: its payload, its box in fractions of the picture (origin at the
// bottom left, as the drawing model has it) and the symbology's name ("QRCode", "EAN-13", ...).
struct VNBarcodeObservation
{
    QString payloadStringValue;
    QRectF boundingBox;
    QString symbology;
};

using VNBarcodeObservations = QList<VNBarcodeObservation>;
