#pragma once

// The readers behind ImageSource: one per format, each checking the picture's size before it
// allocates and turning its library's errors into an Error, and the row pipeline they all feed.

#include "ImageSource.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace ImageDecode {

bool failWith(Error* error, qint64 code, const QString& text);

// Refuses sizes the decoder does not read (too large, or no pixels).
bool checkSize(qint64 width, qint64 height, Error* error);

// What a reader learns from a picture's headers, without decoding it.
struct Header
{
    QSize size;                 // stored pixels at full scale
    int orientation = 0;        // EXIF orientation, 0 when none
    QString colorModel;         // ImageSource::kColorModel*
    int depth = 8;              // bits per sample
    bool hasAlpha = false;
    QString profileName;        // the embedded colour profile's description, when there is one
    double dpiWidth = 0, dpiHeight = 0;
};

// The first value of a tag in the first directory of a TIFF-shaped block (an EXIF block, a TIFF
// file), with the tag's type; false when the tag is not there or the block cannot be read.
bool firstDirectoryTag(const uint8_t* tiff, size_t size, uint32_t tag, uint32_t* value, uint32_t* type = nullptr);

// The orientation value (1..8) in an EXIF/TIFF block, or 0 when it has none or cannot be read.
int exifOrientation(const uint8_t* tiff, size_t size);

// The description of an ICC profile, or "" when it cannot be read.
QString profileDescription(const QByteArray& icc);

// Turns stored rows into the raster: colour conversion to sRGB (an embedded profile through lcms2,
// or the plain formulas), premultiplication, the bit depth asked for, and (optionally) the turn of
// the orientation value.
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

    // Checks the size, allocates the raster (turned when orientation is 2..8) and prepares the
    // colour conversion.
    bool begin(int storedWidth, int storedHeight, int orientation, const Format& format,
               const ImageSource::DecodeOptions& options, ImageSource::Raster* raster, Error* error);
    void putRow8(int y, const uint8_t* samples);
    void putRow16(int y, const uint16_t* samples);

    // Opaque sRGB rows of 4 bytes a pixel (the fourth made opaque here) need only be placed: true
    // when the output is 8-bit and the format asks for no conversion at all.
    bool takesRGBX8() const { return m_takesRGBX8; }
    // Where row y goes when it can be decoded in place (opaque RGBA rows, no turn); null otherwise.
    uint8_t* rowInPlace(int y);
    void putRowRGBX8(int y, const uint8_t* rgbx);

private:
    template <typename T>
    void convertRow(int y, T* samples);
    void releaseTransform();

    Format m_format;
    ImageSource::PixelFormat m_output = ImageSource::PixelFormat::RGBA8;
    int m_width = 0, m_height = 0;           // stored size
    int m_orientation = 1;
    bool m_takesRGBX8 = false;
    bool m_plainRGB8 = false;                 // 8-bit RGB rows widened to 16 bits need nothing else
    uint8_t* m_out = nullptr;
    qsizetype m_outRowBytes = 0;
    void* m_transform = nullptr;             // cmsHTRANSFORM, for the working depth
    std::vector<uint16_t> m_wide;            // an 8-bit row widened to 16 bits
    std::vector<uint8_t> m_narrow;           // a 16-bit row narrowed to 8 bits
    std::vector<uint16_t> m_rgb16;           // one row of sRGB colour
    std::vector<uint8_t> m_rgb8;
};

// The readers. `index` is the page of a multi-page TIFF; the others have one picture.
bool readJpegHeader(const QByteArray& data, Header* header, Error* error);
bool decodeJpeg(const QByteArray& data, const ImageSource::DecodeOptions& options, int orientation,
                ImageSource::Raster* raster, Error* error);

bool readPngHeader(const QByteArray& data, Header* header, Error* error);
bool decodePng(const QByteArray& data, const ImageSource::DecodeOptions& options, int orientation,
               ImageSource::Raster* raster, Error* error);

int countTiffPages(const QByteArray& data);
bool readTiffHeader(const QByteArray& data, int index, Header* header, Error* error);
bool decodeTiff(const QByteArray& data, const ImageSource::DecodeOptions& options, int orientation,
                ImageSource::Raster* raster, Error* error);
// Whether a TIFF-shaped file is a camera raw: a digital negative, a CR2, or a file whose first
// page is a camera's reduced-resolution preview.
bool isTiffShapedCameraRaw(const QByteArray& data);

// Camera raw files through libraw; looksLikeCameraRaw tells the formats of their own shape.
bool looksLikeCameraRaw(const QByteArray& data);
bool readRawHeader(const QByteArray& data, Header* header, Error* error);
bool decodeRaw(const QByteArray& data, const ImageSource::DecodeOptions& options, int orientation,
               ImageSource::Raster* raster, Error* error);

// Other picture formats Qt reads itself (GIF, BMP), within the same limits.
bool readOtherHeader(const QByteArray& data, Header* header, Error* error);
bool decodeOther(const QByteArray& data, const ImageSource::DecodeOptions& options, int orientation,
                 ImageSource::Raster* raster, Error* error);
bool isOtherFormat(const QByteArray& data, QString* typeIdentifier);

} // namespace ImageDecode
