#pragma once

// Decoding behind SpindrelBitmaps: photos into upright 16-bit premultiplied RGBA buffers that the
// service keeps between requests.

#include "Error.h"

#include <QByteArray>
#include <QtGlobal>
#include <QSize>
#include <QVariant>

#include <cstdint>

namespace SpindrelDecode {

struct UprightPhoto
{
    int width = 0;
    int height = 0;
    QByteArray rgba;   // width × height × 4 native 16-bit words, premultiplied
};

// A photo source (path, file URL or data) or encoded bytes decoded into the upright photo in sRGB
// by the programs' one decoder (ImageSource), into a kept raster. With `atLeast` set, a JPEG is
// decoded at the largest DCT reduction (1/2, 1/4 or 1/8) whose upright size still covers it: for a
// picture that is drawn smaller afterwards. False with the error otherwise.
bool decodePhotoSource(const QVariant& source, UprightPhoto* photo, Error* error, QSize atLeast = {});
bool decodeUprightPhoto(const QByteArray& encoded, UprightPhoto* photo, Error* error, QSize atLeast = {});

// A buffer for a large raster, uninitialised: one kept from an earlier request when one of about
// that size is free, else a new one with huge pages advised. The first touch of fresh pages costs
// more than the pixel work done on them, so the resident service keeps its rasters.
QByteArray allocateRaster(qsizetype bytes);
// Gives a raster back for the next request; kept only when nothing else holds it and there is room.
void recycleRaster(QByteArray raster);
// Drops every kept raster.
void releaseRasters();

bool failWith(Error* error, qint64 code, const QString& text);

} // namespace SpindrelDecode
