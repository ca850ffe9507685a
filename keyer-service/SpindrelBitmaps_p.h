#pragma once

// Decoding behind SpindrelBitmaps: photo bytes into an upright 16-bit premultiplied RGBA buffer.

#include "Error.h"

#include <QByteArray>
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

// JPEG, PNG or TIFF bytes into the upright photo in sRGB.
bool decodeUprightPhoto(const QByteArray& encoded, UprightPhoto* photo, Error* error);

// The orientation value (1..8) in an EXIF/TIFF block, or 0 when it has none or cannot be read.
int exifOrientation(const uint8_t* tiff, size_t size);

// A buffer for a large raster; huge pages are advised so the first touch costs less.
QByteArray allocateRaster(qsizetype bytes);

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

    Format m_format;
    int m_width = 0, m_height = 0;           // stored size
    int m_outWidth = 0;
    int m_turn = 0;                           // 0 none, 1 half, 2 clockwise, 3 counter-clockwise
    uint16_t* m_out = nullptr;
    void* m_transform = nullptr;             // cmsHTRANSFORM
    std::vector<uint16_t> m_wide;            // an 8-bit row widened to 16 bits
    std::vector<uint16_t> m_samples;         // one row, straight colour
    std::vector<uint16_t> m_rgb;             // one row of sRGB colour
};

} // namespace SpindrelDecode
