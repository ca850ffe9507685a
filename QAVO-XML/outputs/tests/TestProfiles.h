#pragma once

// Colour profiles made with lcms2 for the tests: RGB (sRGB, or with wide primaries), grey and CMYK
// output profiles, each with the description given (none when empty).

#include <QByteArray>
#include <QFile>
#include <QString>

#include <lcms2.h>

namespace TestProfiles {

inline QByteArray save(cmsHPROFILE profile, const char* description)
{
    if (description && *description) {
        cmsMLU* text = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(text, "en", "US", description);
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
        cmsMLUfree(text);
    } else {
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, nullptr);
    }
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray data(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, data.data(), &size);
    cmsCloseProfile(profile);
    return data;
}

inline QByteArray sRGB(const char* description)
{
    return save(cmsCreate_sRGBProfile(), description);
}

// An RGB space with the primaries of a wide-gamut display: sRGB red is no longer 255, 0, 0 there.
inline QByteArray wideRGB(const char* description)
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return save(profile, description);
}

inline QByteArray grey(const char* description)
{
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    return save(profile, description);
}

// A CMYK output profile with coarse tables both ways.
inline QByteArray cmyk(const char* description)
{
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* toLab = cmsPipelineAlloc(nullptr, 4, 3);
    cmsPipelineInsertStage(toLab, cmsAT_BEGIN, cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, toLab);
    cmsPipelineFree(toLab);
    cmsPipeline* fromLab = cmsPipelineAlloc(nullptr, 3, 4);
    cmsPipelineInsertStage(fromLab, cmsAT_BEGIN, cmsStageAllocCLut16bit(nullptr, 2, 3, 4, nullptr));
    cmsWriteTag(profile, cmsSigBToA0Tag, fromLab);
    cmsPipelineFree(fromLab);
    return save(profile, description);
}

inline bool write(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace TestProfiles
