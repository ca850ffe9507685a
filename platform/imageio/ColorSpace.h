#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>

#include <memory>

// A colour space made from ICC profile data, in the place of the platform's colour-space objects:
// its model, component count, name and whether it can be a destination, and the conversion of
// rendered sRGB pixels into it. Built on lcms2; the profile data is checked once, when it is read.
// Immutable and safe to share between threads.
class ColorSpace
{
public:
    // The platform's colour-space model numbers.
    enum Model : int {
        Unknown = -1,
        Monochrome = 0,
        RGB = 1,
        CMYK = 2,
        Lab = 3,
        DeviceN = 4,
        Indexed = 5,
        Pattern = 6,
        XYZ = 7,
    };

    // ICC data larger than this is not a profile of ours.
    static constexpr qsizetype kMaxProfileSize = 16 * 1024 * 1024;

    // Null when the data is not a readable ICC profile (with the reason in *error).
    static std::shared_ptr<const ColorSpace> withICCData(const QByteArray& data, Error* error = nullptr);
    static std::shared_ptr<const ColorSpace> sRGB();

    ~ColorSpace();
    ColorSpace(const ColorSpace&) = delete;
    ColorSpace& operator=(const ColorSpace&) = delete;

    Model model() const;
    int componentCount() const;
    // The profile's description ("sRGB IEC61966-2.1"); null when it has none.
    QString name() const;
    // Whether pixels can be converted into the space (an output, display or colour-space profile
    // with the tables or matrix for it).
    bool supportsOutput() const;
    bool isSRGB() const;
    QByteArray iccData() const;

    // Converts RGBA pixels (8 or 16 bits per sample, native byte order; the fourth sample is left
    // as it is) from sRGB into this RGB space, in place. False, with nothing changed, for a space
    // that is not an RGB output space.
    bool convertFromSRGB(uchar* pixels, int width, int height, qsizetype bytesPerRow, bool sixteenBit) const;

    struct Private;

private:
    explicit ColorSpace(std::unique_ptr<Private> d);
    static std::shared_ptr<const ColorSpace> fromData(const QByteArray& data, bool srgb, Error* error);
    std::unique_ptr<Private> d;
};
