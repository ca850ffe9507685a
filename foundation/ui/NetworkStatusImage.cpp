/*
 * Picks the dot's colour from a boolean and leaves the drawing to the image helper;
 * StatusImageTransformer decides what counts as true.
 */
#include "NetworkStatusImage.h"

#include "MRVKLN_NSImage.h"
#include "StatusImageTransformer.h"

QImage NetworkStatusImage::transformedValue(const QVariant& value)
{
    return MRVKLN_NSImage::ellipseOfSize(QSizeF(12, 12), StatusImageTransformer::boolValue(value)
                                                             ? MRVKLN_NSImage::systemGreenColor()
                                                             : MRVKLN_NSImage::systemRedColor());
}
