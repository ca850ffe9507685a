#pragma once

#include <QImage>
#include <QRectF>
#include <QUrl>

class QAVO_Template;

// A well that turns photos to its own shape (its "autorotate") shows a landscape photo in a portrait
// well, or the reverse, a quarter turn off upright; its override areas and its key are made on the
// upright photo, as a print makes them before it turns the keyed photo into the well.
class CKWellTurn
{
public:
    // Quarter turns clockwise from the upright photo to the photo as the well shows it (0, 1 or 3).
    static int quarterTurns(const QAVO_Template& well, const QUrl& photo);
    // The keyed upright photo turned as the well shows it.
    static QImage turned(const QImage& upright, int quarterTurns);
    // A rectangle in fractions of the photo as shown (from its top left) in fractions of the upright
    // photo (from its top left).
    static QRectF uprightFractions(const QRectF& shown, int quarterTurns);
};
