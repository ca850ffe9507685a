/*
 * Turns photo effect names into filter chains and applies those chains, and watermark pictures, to
 * bitmaps. install() hands the functions to QAVO_Output, which can call them through its hooks
 * from then on. A name becomes a list of filters in filtersForPhotoEffect, imageApplyingFilters
 * runs the bitmap through the list, and imageFilteredByPhotoEffect adds the watermark last.
 * Stepping to the next or previous effect walks one fixed list of names. Where filtering or
 * watermarking yields no picture, the bitmap passed in is returned, so callers still have
 * something to print.
 */
#include "QAVO_OutputPhotoEffects.h"

#include "Logger.h"
#include "MRVKLN_CIFilter.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_PrintPage.h"

#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "CIVector.h"
#include "Defaults.h"
#include "Uti.h"

#include <QColorSpace>
#include <QImageReader>
#include <QPainter>

const QString QAVO_OutputPhotoEffects::kOldTimeSepiaFilter = QStringLiteral("OldTimeSepia");
// The output reader stores the same texts for its "sepia" and "oldtimephoto" elements, so changing
// these would break the match with documents.
const QString QAVO_OutputPhotoEffects::kSepiaEffect = QStringLiteral("sepia");
const QString QAVO_OutputPhotoEffects::kOldTimePhotoEffect = QStringLiteral("oldtimephoto");

namespace {

const QString kSeparator = QString(QChar(0x2013));

// Recognised by length: the dash is one character, and an empty entry counts as a separator too.
bool isSeparator(const QString& entry)
{
    return entry.size() <= 1;
}

// The next entry that is no separator, `direction` 1 forward, -1 backward; past either end the
// entry of the other end. An effect not in the list starts beyond the end it steps away from.
QString step(const QString& effect, qsizetype direction)
{
    const QStringList list = QAVO_OutputPhotoEffects::supportedPhotoEffects();
    const qsizetype count = list.size();
    qsizetype position = list.indexOf(effect);
    // In the list of 15, an unknown effect starts at 15 going forward and wraps to "none", or at
    // -1 going back and wraps to "oldtimephoto". "blackandwhite" is not in the list and is treated
    // this way.
    if (position < 0)
        position = direction > 0 ? count : -1;
    QString taken;
    // Bounded by the list's length, so a list of nothing but separators would still end the loop.
    for (qsizetype tries = 0; tries < count; ++tries) {
        position += direction;
        if (position >= count)
            position = 0;
        else if (position < 0)
            position = count - 1;
        taken = list.at(position);
        if (!isSeparator(taken))
            break;
    }
    return taken;
}

// Builds the filter name from the effect: "tonal" and "TONAL" both give CIPhotoEffectTonal. The
// special names above the last line are matched exactly, in lower case.
QString filterNameForEffect(const QString& effect)
{
    if (effect == QLatin1String("blackandwhite"))
        return QStringLiteral("CIPhotoEffectMono");
    if (effect == QAVO_OutputPhotoEffects::kSepiaEffect || effect == QAVO_OutputPhotoEffects::kOldTimePhotoEffect)
        return QAVO_OutputPhotoEffects::kOldTimeSepiaFilter;
    return QStringLiteral("CIPhotoEffect") + effect.left(1).toUpper() + effect.mid(1).toLower();
}

// What "oldtimephoto" becomes without the plug-in: exposure, sepia tone, a colour matrix of the
// old-time adjustments and saturation.
QAVO_OutputPhotoEffects::Filters oldTimeFallback()
{
    const Defaults& settings = Defaults::standard();
    // Gives null when the filter does not exist. Such entries are removed at the end, so the
    // remaining steps still apply.
    const auto made = [](const QString& name, std::initializer_list<std::pair<QString, QVariant>> inputs) {
        std::shared_ptr<CIFilter> filter = CIFilter::filterWithName(name);
        if (filter) {
            for (const auto& [key, value] : inputs)
                filter->setValue(key, value);
        }
        return filter;
    };
    // These go on the diagonal of the colour matrix, so each channel is scaled by itself without
    // mixing: a red factor of 1.1 takes 0.5 to 0.55. The preferences are read anew on each call.
    const double red = settings.doubleForKey(QStringLiteral("prefOldTimeR"));
    const double green = settings.doubleForKey(QStringLiteral("prefOldTimeG"));
    const double blue = settings.doubleForKey(QStringLiteral("prefOldTimeB"));
    QAVO_OutputPhotoEffects::Filters chain{
        made(QStringLiteral("CIExposureAdjust"), {{QStringLiteral("inputEV"), settings.doubleForKey(QStringLiteral("prefOldTimePop"))}}),
        made(QStringLiteral("CISepiaTone"), {{QStringLiteral("inputIntensity"), settings.doubleForKey(QStringLiteral("prefOldTimeSep"))}}),
        made(QStringLiteral("CIColorMatrix"), {{QStringLiteral("inputRVector"), QVariant::fromValue(CIVector{red, 0, 0, 0})},
                                               {QStringLiteral("inputGVector"), QVariant::fromValue(CIVector{0, green, 0, 0})},
                                               {QStringLiteral("inputBVector"), QVariant::fromValue(CIVector{0, 0, blue, 0})}}),
        made(QStringLiteral("CIColorControls"), {{QStringLiteral("inputSaturation"), settings.doubleForKey(QStringLiteral("prefOldTimeSat"))}}),
    };
    chain.removeAll(nullptr);
    return chain;
}

// The picture of a watermark file, upright; null (logged) when it cannot be read or is too large.
QImage watermarkPicture(const QUrl& url)
{
    // A URL that is no local file gives a null picture without a log line.
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    if (path.isEmpty())
        return {};
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // Asked before decoding, so an oversized picture is refused before its pixels are read. A
    // format that does not tell its size skips this test.
    const QSize size = reader.size();
    // Multiplied in 64 bits because 50000 by 50000 would overflow an int.
    if (size.isValid() && qint64(size.width()) * size.height() > QAVO_OutputPhotoEffects::kMaxWatermarkPixels) {
        Logger::error(QStringLiteral("+[QAVO_Output image:applyingWatermark:] the watermark %1 is too large (%2 x %3)")
                          .arg(Logger::escaped(path)).arg(size.width()).arg(size.height()));
        return {};
    }
    QImage picture = reader.read();
    if (picture.isNull())
        Logger::error(QStringLiteral("+[QAVO_Output image:applyingWatermark:] cannot read the watermark %1: %2").arg(Logger::escaped(path), Logger::escaped(reader.errorString())));
    return picture;
}

QImage inSRGB(const QImage& image)
{
    // An image without a colour space is taken as sRGB and left as it is.
    const QColorSpace space = image.colorSpace();
    if (!space.isValid() || space == QColorSpace(QColorSpace::SRgb))
        return image;
    return image.convertedToColorSpace(QColorSpace(QColorSpace::SRgb));
}

} // namespace

void QAVO_OutputPhotoEffects::install()
{
    QAVO_Output::setSupportedPhotoEffectsHook(&supportedPhotoEffects);
    QAVO_Output::PhotoEffects effects;
    effects.photoEffectFollowing = &photoEffectFollowing;
    effects.photoEffectPreceding = &photoEffectPreceding;
    effects.filtersForPhotoEffect = &filtersForPhotoEffect;
    effects.imageApplyingFilters = &imageApplyingFilters;
    effects.imageApplyingWatermark = &imageApplyingWatermark;
    effects.imageFilteredByPhotoEffect = &imageFilteredByPhotoEffect;
    QAVO_Output::setPhotoEffects(std::move(effects));
}

// The order here is the order of stepping, with the dashes dividing groups.
QStringList QAVO_OutputPhotoEffects::supportedPhotoEffects()
{
    return {QStringLiteral("none"), kSeparator, QStringLiteral("tonal"), QStringLiteral("noir"), QStringLiteral("mono"),
            kSeparator, QStringLiteral("transfer"), QStringLiteral("process"), QStringLiteral("chrome"), QStringLiteral("fade"),
            QStringLiteral("instant"), kSeparator, kSepiaEffect, kSeparator, kOldTimePhotoEffect};
}

// From "none" this skips the dash and gives "tonal"; from "oldtimephoto" it wraps to "none".
QString QAVO_OutputPhotoEffects::photoEffectFollowing(const QString& effect)
{
    return step(effect, 1);
}

// From "tonal" this skips the dash and gives "none"; from "none" it wraps to "oldtimephoto".
QString QAVO_OutputPhotoEffects::photoEffectPreceding(const QString& effect)
{
    return step(effect, -1);
}

QAVO_OutputPhotoEffects::Filters QAVO_OutputPhotoEffects::filtersForPhotoEffect(const QString& effect)
{
    // A filter text with at least one input freezes one filter with its settings.
    if (effect.contains(u',') && CIFilter::isFilterAvailable(effect.section(u',', 0, 0).trimmed())) {
        if (std::shared_ptr<CIFilter> filter = MRVKLN_CIFilter::filterWithString(effect))
            return {filter};
    }
    // Catches the empty effect and the separators.
    if (effect.size() < 2)
        return {};
    const QString name = filterNameForEffect(effect);
    if (std::shared_ptr<CIFilter> filter = CIFilter::filterWithName(name)) {
        // One filter serves both effects; the flag selects the old-time setup rather than plain
        // sepia.
        if (name == kOldTimeSepiaFilter && (effect == kOldTimePhotoEffect || effect == kSepiaEffect))
            MRVKLN_CIFilter::setUpOldTimeSepia(*filter, effect == kOldTimePhotoEffect);
        return {filter};
    }
    // Only "oldtimephoto" has a replacement chain. "sepia" without its filter yields an empty list
    // and leaves the picture unchanged.
    if (effect == kOldTimePhotoEffect)
        return oldTimeFallback();
    return {};
}

QImage QAVO_OutputPhotoEffects::imageApplyingFilters(const QImage& bitmap, const Filters& filters)
{
    CIImage image = bitmap.isNull() ? CIImage() : CIImage::imageWithQImage(bitmap);
    if (image.isNull())
        return bitmap;
    for (const std::shared_ptr<CIFilter>& filter : filters) {
        if (!filter)
            continue;
        // A copy of each filter: one list may serve several renders at once.
        const std::shared_ptr<CIFilter> own = MRVKLN_PrintPage::copyFilter(*filter);
        if (!own)
            continue;
        own->setValue(kCIInputImageKey, QVariant::fromValue(image));
        // Each result is the next filter's input, so the order of the list matters.
        image = own->outputImage();
    }
    // Renders the extent of the result, not the bitmap's rectangle. A mirrored picture lies at
    // negative coordinates, 0 to 400 becoming -400 to 0, and would otherwise be cut away.
    const QImage rendered = image.isNull() ? QImage() : CIContext::render(image, image.extent());
    return rendered.isNull() ? bitmap : rendered;
}

QImage QAVO_OutputPhotoEffects::imageApplyingWatermark(const QImage& bitmap, const QUrl& watermark)
{
    if (bitmap.isNull())
        return bitmap;
    const QImage picture = watermarkPicture(watermark);
    if (picture.isNull())
        return bitmap;
    // 8 bits per component in sRGB, with the bitmap's own alpha layout.
    QImage::Format format = QImage::Format_RGBX8888;
    // The format follows the bitmap so that transparency survives; one without alpha keeps the
    // opaque format.
    if (bitmap.hasAlphaChannel())
        format = bitmap.pixelFormat().premultiplied() == QPixelFormat::Premultiplied ? QImage::Format_RGBA8888_Premultiplied
                                                                                      : QImage::Format_RGBA8888;
    QImage canvas(bitmap.size(), format);
    if (canvas.isNull())
        return bitmap;
    canvas.setColorSpace(QColorSpace(QColorSpace::SRgb));
    canvas.fill(Qt::transparent);
    {
        // The block ends the painter before the canvas is returned.
        QPainter painter(&canvas);
        if (!painter.isActive())
            return bitmap;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF whole(QPointF(0, 0), QSizeF(canvas.size()));
        // Source copies the bitmap with its alpha in place of the canvas content; SourceOver then
        // blends the watermark on top.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(whole, inSRGB(bitmap));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Stretched to the whole canvas without keeping proportions: a 200 by 100 watermark on 600
        // by 600 grows 3 times across and 6 times down.
        painter.drawImage(whole, inSRGB(picture));
    }
    return canvas;
}

QImage QAVO_OutputPhotoEffects::imageFilteredByPhotoEffect(const QImage& bitmap, const QString& effect, const QUrl& watermark)
{
    QImage result = bitmap;
    const Filters filters = filtersForPhotoEffect(effect);
    if (!filters.isEmpty())
        result = imageApplyingFilters(result, filters);
    // Applied after the effect, so the watermark keeps its own colours. A file whose type is not
    // an image is skipped.
    if (!watermark.isEmpty() && MRVKLN_Extras_NSURL::conformsToUTType(watermark, Uti::kImage))
        result = imageApplyingWatermark(result, watermark);
    return result;
}
