/*
 * Opens ICC profile data with lcms2, keeps what was learned from it, and converts rendered sRGB
 * pixels into the profile's space. Both factories go through fromData(), which fills a Private
 * completely before the object exists; afterwards it is handed out as const. The built-in sRGB
 * space is made once and shared, and its flag lets the conversion return early. Failures while
 * reading give a null pointer with the reason in the caller's Error.
 */
#include "ColorSpace.h"

#include <lcms2.h>

namespace {

const QString kDomain = QStringLiteral("QAVO_ColorSpace");
constexpr qint64 kUnreadableProfile = 1;

using Profile = std::unique_ptr<void, decltype(&cmsCloseProfile)>;

// Inks without a model of their own, CMY included, count as DeviceN. Spaces not listed, such as
// HSV or YCbCr, become Unknown, and the component count is still taken from lcms2.
ColorSpace::Model modelOf(cmsColorSpaceSignature space)
{
    switch (space) {
    case cmsSigGrayData:
        return ColorSpace::Monochrome;
    case cmsSigRgbData:
        return ColorSpace::RGB;
    case cmsSigCmykData:
        return ColorSpace::CMYK;
    case cmsSigLabData:
        return ColorSpace::Lab;
    case cmsSigXYZData:
        return ColorSpace::XYZ;
    case cmsSigCmyData:
    case cmsSigMCH2Data: case cmsSigMCH3Data: case cmsSigMCH4Data: case cmsSigMCH5Data: case cmsSigMCH6Data:
    case cmsSigMCH7Data: case cmsSigMCH8Data: case cmsSigMCH9Data: case cmsSigMCHAData: case cmsSigMCHBData:
    case cmsSigMCHCData: case cmsSigMCHDData: case cmsSigMCHEData: case cmsSigMCHFData:
    case cmsSig2colorData: case cmsSig3colorData: case cmsSig4colorData: case cmsSig5colorData:
    case cmsSig6colorData: case cmsSig7colorData: case cmsSig8colorData: case cmsSig9colorData:
    case cmsSig10colorData: case cmsSig11colorData: case cmsSig12colorData: case cmsSig13colorData:
    case cmsSig14colorData: case cmsSig15colorData:
        return ColorSpace::DeviceN;
    default:
        return ColorSpace::Unknown;
    }
}

} // namespace

struct ColorSpace::Private
{
    Profile profile{nullptr, &cmsCloseProfile};
    QByteArray data;
    Model model = Unknown;
    int components = 0;
    QString name;
    bool output = false;
    bool srgb = false;
};

ColorSpace::ColorSpace(std::unique_ptr<Private> d) : d(std::move(d)) {}
ColorSpace::~ColorSpace() = default;

std::shared_ptr<const ColorSpace> ColorSpace::withICCData(const QByteArray& data, Error* error)
{
    return fromData(data, false, error);
}

std::shared_ptr<const ColorSpace> ColorSpace::fromData(const QByteArray& data, bool srgb, Error* error)
{
    // An ICC header alone takes 128 bytes, so anything shorter is turned away before lcms2 sees
    // it. The upper bound also keeps the size well within cmsUInt32Number.
    if (data.size() < 128 || data.size() > kMaxProfileSize) {
        fail(error, kDomain, kUnreadableProfile, QStringLiteral("The data is no ICC profile (%1 bytes).").arg(data.size()));
        return nullptr;
    }
    auto d = std::make_unique<Private>();
    d->data = data;
    d->profile.reset(cmsOpenProfileFromMem(d->data.constData(), cmsUInt32Number(d->data.size())));
    if (!d->profile) {
        fail(error, kDomain, kUnreadableProfile, QStringLiteral("The data is no readable ICC profile."));
        return nullptr;
    }
    cmsHPROFILE profile = d->profile.get();
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    d->model = modelOf(space);
    d->components = int(cmsChannelsOf(space));
    char description[256] = {};
    // The returned length includes the terminating zero, so 1 means an empty description and the
    // name stays null. A description that does not fit the buffer is clipped.
    if (cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, sizeof description) > 1)
        d->name = QString::fromLatin1(description).trimmed();
    const cmsProfileClassSignature deviceClass = cmsGetDeviceClass(profile);
    // Device links, abstract and named-colour profiles are left out, as they do not describe a
    // space to render into. Input profiles qualify if they pass the test below.
    const bool destinationClass = deviceClass == cmsSigOutputClass || deviceClass == cmsSigDisplayClass
        || deviceClass == cmsSigColorSpaceClass || deviceClass == cmsSigInputClass;
    // Support for one of the two intents is enough. The class test alone would not do: a profile
    // can have a fitting class and yet lack the tables or matrix for the way into it.
    d->output = destinationClass
        && (cmsIsIntentSupported(profile, INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT)
            || cmsIsIntentSupported(profile, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_OUTPUT));
    // The flag comes from the caller, not from the profile. An sRGB profile read through
    // withICCData() is therefore not marked and goes through a real transform.
    d->srgb = srgb;
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<const ColorSpace>(new ColorSpace(std::move(d)));
}

std::shared_ptr<const ColorSpace> ColorSpace::sRGB()
{
    // A function-local static is initialised once even when several threads arrive together; later
    // calls share the same object.
    static const std::shared_ptr<const ColorSpace> space = [] {
        Profile profile(cmsCreate_sRGBProfile(), &cmsCloseProfile);
        cmsUInt32Number size = 0;
        // The first call only asks for the size, the second writes the profile into a buffer of
        // that size.
        cmsSaveProfileToMem(profile.get(), nullptr, &size);
        QByteArray data(qsizetype(size), '\0');
        cmsSaveProfileToMem(profile.get(), data.data(), &size);
        std::shared_ptr<const ColorSpace> made = fromData(data, true, nullptr);
        Q_ASSERT(made);
        return made;
    }();
    return space;
}

ColorSpace::Model ColorSpace::model() const { return d->model; }
int ColorSpace::componentCount() const { return d->components; }
QString ColorSpace::name() const { return d->name; }
bool ColorSpace::supportsOutput() const { return d->output; }
bool ColorSpace::isSRGB() const { return d->srgb; }
QByteArray ColorSpace::iccData() const { return d->data; }

bool ColorSpace::convertFromSRGB(uchar* pixels, int width, int height, qsizetype bytesPerRow, bool sixteenBit) const
{
    if (d->model != RGB || !d->output || !pixels || width <= 0 || height <= 0)
        return false;
    // The pixels are sRGB already, so there is nothing to convert. The argument checks come first,
    // so a null buffer gives false here too.
    if (d->srgb)
        return true;
    Profile source(cmsCreate_sRGBProfile(), &cmsCloseProfile);
    const cmsUInt32Number format = sixteenBit ? TYPE_RGBA_16 : TYPE_RGBA_8;
    // Each render makes its own transform: no cache shared between threads.
    cmsHTRANSFORM transform = cmsCreateTransform(source.get(), format, d->profile.get(), format, INTENT_PERCEPTUAL,
                                                 cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
    // No row has been touched yet, which is what lets a false result mean unchanged pixels.
    if (!transform)
        return false;
    // Going row by row steps over any padding at the row ends, since bytesPerRow may exceed width
    // times the pixel size. Source and destination have the same format, so each row can be
    // converted in place.
    for (int row = 0; row < height; ++row) {
        uchar* line = pixels + row * bytesPerRow;
        cmsDoTransform(transform, line, line, cmsUInt32Number(width));
    }
    cmsDeleteTransform(transform);
    return true;
}
