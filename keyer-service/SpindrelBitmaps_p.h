#pragma once

// Decoding behind SpindrelBitmaps: photo bytes into an upright 16-bit premultiplied RGBA buffer.

#include "Error.h"

#include <QByteArray>
#include <QtGlobal>
#include <QSize>
#include <QVariant>

#include <cstdint>
#include <vector>

namespace SpindrelDecode {

struct UprightPhoto
{
    int width = 0;
    int height = 0;
    QByteArray rgba;   // width × height × 4 native 16-bit words, premultiplied
};

// The encoded bytes of a photo source (path, file URL or data); false with error set otherwise.
bool readPhotoSource(const QVariant& source, QByteArray* bytes, Error* error);

// JPEG, PNG or TIFF bytes into the upright photo in sRGB. With `atLeast` set, a JPEG is decoded at
// the smallest DCT scale (1/8 to 1) whose upright size still covers it: for a picture that is drawn
// smaller afterwards.
bool decodeUprightPhoto(const QByteArray& encoded, UprightPhoto* photo, Error* error, QSize atLeast = {});

// The orientation value (1..8) in an EXIF/TIFF block, or 0 when it has none or cannot be read.
int exifOrientation(const uint8_t* tiff, size_t size);

// A buffer for a large raster, uninitialised: one kept from an earlier request when one of about
// that size is free, else a new one with huge pages advised. The first touch of fresh pages costs
// more than the pixel work done on them, so the resident service keeps its rasters.
QByteArray allocateRaster(qsizetype bytes);
// Gives a raster back for the next request; kept only when nothing else holds it and there is room.
void recycleRaster(QByteArray raster);
// Drops every kept raster.
void releaseRasters();

bool failWith(Error* error, qint64 code, const QString& text);

// How one stored row is turned into upright sRGB pixels: colour conversion (an embedded profile
// through lcms2, or the plain formulas), premultiplication, and the turn of the orientation value.
class RowPipeline
{
public:
    enum class Model { Grey, RGB, CMYK };
    struct Format
    {
        Model model = Model::RGB;
        int stride = 3;              // samples per pixel, colour first
        int alphaIndex = -1;         // sample holding alpha, or -1
        bool associatedAlpha = false;
        bool inverted = false;       // colour samples stored inverted (min-is-white grey, Adobe CMYK)
        QByteArray iccProfile;
    };

    RowPipeline() = default;
    ~RowPipeline();
    RowPipeline(const RowPipeline&) = delete;
    RowPipeline& operator=(const RowPipeline&) = delete;

    // Checks the size, allocates the upright buffer and prepares the colour conversion.
    bool begin(int storedWidth, int storedHeight, int orientation, const Format& format, UprightPhoto* photo,
               Error* error);
    void putRow8(int y, const uint8_t* samples);
    void putRow16(int y, const uint16_t* samples);

private:
    void release();
    void placement(int y, qsizetype* base, qsizetype* step) const;

    Format m_format;
    int m_width = 0, m_height = 0;           // stored size
    int m_outWidth = 0;
    int m_turn = 0;                           // 0 none, 1 half, 2 clockwise, 3 counter-clockwise
    uint16_t* m_out = nullptr;
    void* m_transform = nullptr;             // cmsHTRANSFORM
    bool m_plainRgb8 = false;                // 8-bit RGB rows need no conversion
    std::vector<uint16_t> m_wide;            // an 8-bit row widened to 16 bits
    std::vector<uint16_t> m_samples;         // one row, straight colour
    std::vector<uint16_t> m_rgb;             // one row of sRGB colour
};

} // namespace SpindrelDecode

// One row of a premultiplied 16-bit RGBA photo cut out by an 8-bit grey mask row, as premultiplied
// 8-bit RGBA: each sample (v · m + 32767) / 65535, the division done as shifts so that it vectorises
// (exact for every 16-bit v and 8-bit m).
inline void cutOutRow(const uint16_t* photo, const uchar* mask, uchar* out, int width)
{
    for (int x = 0; x < width; ++x, photo += 4, out += 4) {
        const uint32_t m = mask[x];
        for (int k = 0; k < 4; ++k) {
            const uint32_t t = photo[k] * m + 32767;
            out[k] = uchar((t + (t >> 16) + 1) >> 16);
        }
    }
}
