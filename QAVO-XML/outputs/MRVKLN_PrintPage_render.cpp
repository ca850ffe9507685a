// Rendering a print page: the page image for the printer's raster, the output colour space, and the
// rasters in the layouts printers take.
#include "MRVKLN_PrintPage.h"
#include "MRVKLN_PrintPage_p.h"

#include "BandRunner.h"
#include "CIContext.h"
#include "CIFilter.h"
#include "ColorSpace.h"
#include "GeometryText.h"
#include "ImageSource.h"
#include "LargeBuffer.h"
#include "Logger.h"

#include <QColorSpace>
#include <QFile>
#include <QMutex>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

// Extents that differ by less than this are the same size (scaled extents carry rounding).
constexpr double kPixelTolerance = 0.01;

// Takes a size as a value or as text; anything that is not a QSizeF or QSize goes through its
// string form.
QSizeF sizeOption(const QVariant& value)
{
    if (value.typeId() == QMetaType::QSizeF || value.typeId() == QMetaType::QSize)
        return value.toSizeF();
    return GeometryText::sizeFromString(value.toString());
}

// The photo with its orientation applied, through the programs' one decoder. For previews,
// `atLeast` asks for no more pixels than a square of its longer side needs: large JPEG files are
// then decoded at a reduced DCT scale.
QImage loadUpright(const QUrl& url, const QSize& atLeast = {})
{
    if (!url.isLocalFile())
        return {};
    Error error;
    QImage image;
    const ImageSource source = ImageSource::openFile(url.toLocalFile(), &error);
    if (source.isValid()) {
        ImageSource::DecodeOptions options;
        options.upright = true;
        // A square, because the photo may still be turned and it is not known here which side ends
        // up as the width: 300 x 200 asks for 300 x 300. The default QSize is -1 x -1, which
        // leaves the reduction unset and decodes in full.
        const int side = std::max(atLeast.width(), atLeast.height());
        if (side > 0)
            options.reduction = ImageSource::reductionFor(source.pixelSize(), QSizeF(side, side));
        image = source.decode(options, &error);
    }
    // Reached both when the file cannot be opened as an image and when decoding fails; error holds
    // the reason for either.
    if (image.isNull())
        Logger::error(QStringLiteral("-[MRVKLN_PrintPage imagePreProcessWithOptions:] cannot read the image %1: %2")
                          .arg(Logger::escaped(url.toLocalFile()), Logger::escaped(error.localizedDescription())));
    return image;
}

// Runs one named filter on the image. An unknown name gives a null image, which callers have to
// test for.
CIImage applied(const QString& name, const CIImage& image, const QVariantMap& inputs)
{
    std::unique_ptr<CIFilter> filter = CIFilter::filterWithName(name);
    if (!filter)
        return {};
    filter->setValue(kCIInputImageKey, QVariant::fromValue(image));
    for (auto it = inputs.cbegin(); it != inputs.cend(); ++it)
        filter->setValue(it.key(), it.value());
    return filter->outputImage();
}

// Each filter of the list in turn, on copies: the page's own filters may serve another render at
// the same time.
CIImage filtered(CIImage image, const MRVKLN_PrintPage::Filters& filters)
{
    for (const std::shared_ptr<CIFilter>& filter : filters) {
        if (!filter)
            continue;
        const std::shared_ptr<CIFilter> own = MRVKLN_PrintPage::copyFilter(*filter);
        own->setValue(kCIInputImageKey, QVariant::fromValue(image));
        const CIImage output = own->outputImage();
        // A filter without output leaves image as it was, so the next one works on the last good
        // result.
        if (output.isNull()) {
            Logger::error(QStringLiteral("-[MRVKLN_PrintPage imagePreProcessWithOptions:] the filter %1 gives no image; it is skipped")
                              .arg(Logger::escaped(own->name())));
            continue;
        }
        image = output;
    }
    return image;
}

// True only when the gap exceeds the tolerance: 99.995 against 100 is not narrower, 99.98 is.
bool narrower(double have, double want)
{
    return have < want - kPixelTolerance;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The page image

CIImage MRVKLN_PrintPage::imagePreProcessWithOptions(const QVariantMap& options)
{
    // Each option present replaces the page's own value for this call; without it the page's first
    // image and first filter list are used. The result is a null image when there is no url, the
    // photo cannot be read or a scaling step gives nothing.
    const bool isPreview = options.value(kIsPreviewImageOption, false).toBool();
    const bool drawsCanvas = options.value(kDrawsCanvasOption, true).toBool();
    const QUrl url = options.contains(kURLImageOption) ? options.value(kURLImageOption).toUrl() : m_inputImages.value(0);
    const Filters filters = options.contains(kImageFiltersOption) ? options.value(kImageFiltersOption).value<Filters>()
                                                                  : m_imageFilters.value(0);
    QString gravity = options.contains(kImageGravityOption) ? options.value(kImageGravityOption).toString() : imageGravity();
    QSizeF target = options.contains(kOutputSizeOption) ? sizeOption(options.value(kOutputSizeOption)) : outputSize();

    // r: vertical over horizontal resolution; a page without a resolution has square dots.
    const QSizeF resolution = outputResolution();
    const bool hasResolution = resolution.width() > 0 && resolution.height() > 0;
    // With 600 dots across and 300 down, r is 0.5 and horizontalHigher is true; with 300 across
    // and 600 down, r is 2.
    double r = hasResolution ? resolution.height() / resolution.width() : 1.0;
    bool horizontalHigher = hasResolution && resolution.width() > resolution.height();

    // 1. Target size; a preview is rendered in square pixels, fitted to the preview box.
    const bool preview = options.contains(kPreviewSizeOption);
    // This option decides the preview's geometry. It is separate from kIsPreviewImageOption, which
    // only leaves out the resolution stretch further down.
    if (preview) {
        const QSizeF preview = sizeOption(options.value(kPreviewSizeOption));
        if (target.width() > 0 && target.height() > 0) {
            // Brings the denser axis down to the other one: a target of 6000 x 2000 dots with r
            // 0.5 becomes 3000 x 2000 square pixels of the same shape on paper.
            if (r < 1)
                target = QSizeF(target.width() * r, target.height());
            else if (r > 1)
                target = QSizeF(target.width(), target.height() / r);
            // Fits the target into the box with its shape kept: 3000 x 2000 in a box of 600 x 600
            // takes the smaller factor 0.2 and gives 600 x 400. The factor may also enlarge. A box
            // with a side of 9 or less is ignored and the target keeps its size.
            if (preview.width() > 9 && preview.height() > 9)
                target *= std::min(preview.width() / target.width(), preview.height() / target.height());
        } else {
            // With no page size to keep the shape of, the box itself is the target and the whole
            // photo is fitted into it.
            target = preview;
            gravity = kGravityResizeAspect;
        }
        // The target is already in square pixels; keeping r would correct for the resolution a
        // second time in the rotation test and the scaling.
        r = 1.0;
        horizontalHigher = false;
    }
    // Without a target size the image keeps its own pixels: nothing to scale, turn or crop for.
    const bool hasTarget = target.width() > 0 && target.height() > 0;

    // 2. The image, upright.
    if (url.isEmpty())
        return {};
    // Only a preview with a target may be decoded at a reduced size; a print gets an empty size
    // and so all its pixels. Rounding up avoids asking for a pixel too few when the target has a
    // fraction.
    QImage photo = loadUpright(url, preview && hasTarget ? QSize(int(std::ceil(target.width())), int(std::ceil(target.height()))) : QSize());
    if (photo.isNull())
        return {};

    // 3. A portrait photo for a landscape raster (or the other way round) is turned a quarter.
    if (autoRotate() && hasTarget) {
        // Both ratios are shapes as seen on paper, so the raster's is corrected by r: 4000 x 3000
        // dots with r 0.5 give 0.67, a portrait sheet although the raster is wider than high. A
        // photo with a of 1.5 is then turned. A ratio of exactly 1 on either side never turns the
        // photo.
        const double a = double(photo.width()) / double(photo.height());
        const double o = target.width() / target.height() * r;
        if ((a < 1 && o > 1) || (a > 1 && o < 1))
            photo = photo.transformed(QTransform().rotate(90));   // orientation 6
    }

    // filtersApplied keeps the filters to one pass: before the scaling when k is above 1,
    // otherwise at the very end, where they also run over the crop and its white canvas.
    const bool filtersWanted = applyImageFilters() && !filters.isEmpty();
    bool filtersApplied = false;
    CIImage image = CIImage::imageWithQImage(photo);
    // Drops this function's own hold on the pixels before the memory-hungry steps that follow.
    photo = QImage();

    // 4.-10. Scale and crop for the "resize" gravities only.
    if (hasTarget && gravity.startsWith(kGravityResize)) {
        const double iw = image.extent().width(), ih = image.extent().height();
        // The factors aim at the axis with the higher resolution, so that the later stretch only
        // shrinks. A photo of 3000 x 2000 for 6000 x 2000 dots with r 0.5 has fx 2 and fy 2000 /
        // (2000 * 0.5) = 2; it is scaled to 6000 x 4000 and then halved in height. With r 2 the
        // width is the one that is halved afterwards.
        const double fx = horizontalHigher ? target.width() / iw : target.width() / iw * r;
        const double fy = horizontalHigher ? target.height() / (ih * r) : target.height() / ih;
        // Fill takes the larger factor and loses what overhangs; every other gravity that gets
        // here takes the smaller and leaves margins. In square dots, 3000 x 2000 into 1200 x 1200
        // has factors 0.4 and 0.6: fitting gives 1200 x 800, filling 1800 x 1200. The photo's
        // proportions are kept either way.
        const double k = gravity == kGravityResizeAspectFill ? std::max(fx, fy) : std::min(fx, fy);

        // Filters work on the smaller image: before an enlargement, after a reduction.
        if (k > 1 && filtersWanted) {
            image = filtered(image, filters);
            filtersApplied = true;
        }
        image = applied(QStringLiteral("CILanczosScaleTransform"), image,
                        {{QStringLiteral("inputScale"), k}, {QStringLiteral("inputAspectRatio"), 1.0}});
        // The resolution correction is a step of its own, so the photo is resampled once.
        if (!isPreview && r != 1) {
            const QTransform stretch = horizontalHigher ? QTransform::fromScale(1, r) : QTransform::fromScale(1 / r, 1);
            image = applied(QStringLiteral("CIAffineTransform"), image,
                            {{QStringLiteral("inputTransform"), QVariant::fromValue(stretch)}});
        }
        // One test covers the filters, the scaling and the stretch, and has to come before the
        // extent is used.
        if (image.isNull())
            return {};

        // Centred crop; whole-pixel offsets, so the crop is not resampled again.
        const QRectF extent = image.extent();
        // The offsets are negative where the image is smaller than the target: 1200 x 800 in 1200
        // x 1200 gives dx 0 and dy -200, so the crop starts 200 pixels outside the image.
        const double dx = std::round((extent.width() - target.width()) / 2);
        const double dy = std::round((extent.height() - target.height()) / 2);
        const QRectF crop(extent.x() + dx, extent.y() + dy, target.width(), target.height());
        // An image that already fits within the tolerance skips the crop, the canvas and the
        // shift.
        const bool same = std::abs(extent.x() - crop.x()) < kPixelTolerance && std::abs(extent.y() - crop.y()) < kPixelTolerance
            && std::abs(extent.width() - crop.width()) < kPixelTolerance
            && std::abs(extent.height() - crop.height()) < kPixelTolerance;
        if (!same) {
            image = image.imageByCroppingToRect(crop);
            // Margins are filled with opaque white cut to the crop, which brings the result up to
            // the target size. Without the canvas option they are not filled and the image keeps
            // its smaller extent.
            if (drawsCanvas && (narrower(image.extent().width(), target.width()) || narrower(image.extent().height(), target.height()))) {
                const CIImage canvas = CIImage::imageWithColor(1, 1, 1, 1).imageByCroppingToRect(crop);
                image = applied(QStringLiteral("CISourceOverCompositing"), image,
                                {{QStringLiteral("inputBackgroundImage"), QVariant::fromValue(canvas)}});
            }
            // Moves the crop's corner back to where the image began; with dy -200 the content
            // shifts by 200, into the middle of the canvas.
            image = image.imageByTranslating(-dx, -dy);
        }
    }

    // 11. Filters not yet applied.
    if (filtersWanted && !filtersApplied)
        image = filtered(image, filters);
    return image;
}

std::shared_ptr<const ColorSpace> MRVKLN_PrintPage::outputColorSpace()
{
    QUrl profile;
    {
        // The lock covers reading the two settings together. The profile's url is copied out so
        // that the file is read and parsed without holding it.
        QMutexLocker lock(&m_colorMutex);
        if (m_colorManagement != 1 && m_colorManagement != 2)
            return ColorSpace::sRGB();
        profile = m_printerProfileICC;
    }
    if (!profile.isLocalFile())
        return ColorSpace::sRGB();
    QFile file(profile.toLocalFile());
    QByteArray data;
    if (file.open(QIODevice::ReadOnly) && file.size() <= ColorSpace::kMaxProfileSize)
        data = file.readAll();
    // A file that is missing, too large or not a profile leaves space null. That falls back to
    // sRGB for this call and keeps the setting, so the file is tried again next time.
    const std::shared_ptr<const ColorSpace> space = data.isEmpty() ? nullptr : ColorSpace::withICCData(data);
    if (space && (space->model() == ColorSpace::Monochrome || space->model() == ColorSpace::RGB) && space->supportsOutput())
        return space;
    // Only a profile that parsed but cannot serve for output gets here, and it is removed from the
    // page's settings.
    if (space) {
        if (space->model() != ColorSpace::Monochrome && space->model() != ColorSpace::RGB)
            Logger::error(QStringLiteral("incompatible color space %1 for color profile. must be RGB or monochrome!").arg(int(space->model())));
        if (!space->supportsOutput())
            Logger::error(QStringLiteral("incompatible color profile does not produce output!"));
        // The bad profile is not tried again.
        {
            QMutexLocker lock(&m_colorMutex);
            m_printerProfileICC = QUrl();
            m_colorManagement = 1;
        }
        // Called after the lock is released: QMutex is not recursive, so a listener that reads the
        // output colour space from here would otherwise block on itself.
        changed(QStringLiteral("printerProfileICC"));
        changed(QStringLiteral("colorManagement"));
    }
    return ColorSpace::sRGB();
}

// ---------------------------------------------------------------------------------------------
// Rasters

namespace PrintPageRendering {

QRectF rasterRect(const CIImage& image)
{
    // Position and size are rounded down separately: an extent at (0.4, 0) of 100.6 x 50.9 gives
    // (0, 0) with 100 x 50, without a partly covered last column or row.
    const QRectF extent = image.extent();
    return QRectF(std::floor(extent.x()), std::floor(extent.y()), std::floor(extent.width()), std::floor(extent.height()));
}

QImage renderToImage(const CIImage& image, const std::shared_ptr<const ColorSpace>& space)
{
    // An infinite extent, such as that of a plain colour that was never cropped, has no bitmap
    // size.
    if (image.isNull() || CIImage::isInfinite(image.extent()))
        return {};
    const QRectF rect = rasterRect(image);
    if (rect.isEmpty())
        return {};
    QImage bitmap = CIContext::render(image, rect, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull())
        return {};
    // The rendered samples count as sRGB and are converted in place. The tag follows what
    // happened: the profile only after a conversion that succeeded, otherwise sRGB, which also
    // covers a monochrome profile.
    if (space && space->model() == ColorSpace::RGB && !space->isSRGB()
        && space->convertFromSRGB(bitmap.bits(), bitmap.width(), bitmap.height(), bitmap.bytesPerLine(), false)) {
        bitmap.setColorSpace(QColorSpace::fromIccProfile(space->iccData()));
    } else {
        bitmap.setColorSpace(QColorSpace::SRgb);
    }
    return bitmap;
}

namespace {
// Guards g_freeBitmaps, which all print pages in the process share.
QMutex g_bitmapsMutex;
QList<QImage> g_freeBitmaps;   // at most two: a printer's rasters come in one or two shapes
} // namespace

// A reused bitmap leaves the list, so two renders never hold the same one. It still carries the
// pixels of its earlier raster and a new one is uninitialised, so the caller has to overwrite the
// whole of it. An empty size or a failed allocation gives a null image.
QImage takeWorkingBitmap(const QSize& size, QImage::Format format)
{
    {
        QMutexLocker lock(&g_bitmapsMutex);
        for (qsizetype i = 0; i < g_freeBitmaps.size(); ++i) {
            if (g_freeBitmaps.at(i).size() == size && g_freeBitmaps.at(i).format() == format)
                return g_freeBitmaps.takeAt(i);
        }
    }
    QImage bitmap(size, format);
    if (!bitmap.isNull())
        LargeBuffer::adviseHugePages(bitmap.bits(), size_t(bitmap.sizeInBytes()));
    return bitmap;
}

// Hand the bitmap over with std::move. A copy kept elsewhere would share its pixels, and the next
// writer would detach into fresh memory, losing the reuse.
void returnWorkingBitmap(QImage bitmap)
{
    if (bitmap.isNull())
        return;
    QMutexLocker lock(&g_bitmapsMutex);
    g_freeBitmaps.prepend(std::move(bitmap));
    // The newest is at the front, so the one returned longest ago goes: after A, B and C come
    // back, C and B remain.
    while (g_freeBitmaps.size() > 2)
        g_freeBitmaps.removeLast();
}

} // namespace PrintPageRendering

QImage MRVKLN_PrintPage::imageRaster()
{
    return PrintPageRendering::renderToImage(imagePreProcessWithOptions({}), outputColorSpace());
}

// Calls block at most once, before returning, and not at all when there is no raster.
void MRVKLN_PrintPage::rasterData(const RasterBlock& block)
{
    if (!block)
        return;
    const QImage raster = imageRaster();
    if (raster.isNull())
        return;
    // This constructor copies the bytes, so the block may keep them after raster is gone.
    const QByteArray pixels(reinterpret_cast<const char*>(raster.constBits()), raster.sizeInBytes());
    block(size_t(raster.width()), size_t(raster.height()), size_t(raster.bytesPerLine()), 8, 4,
          kAlphaPremultipliedLast, 0, pixels);
}

namespace {

// Moves the samples of the working bitmap (four per pixel, the fourth unused) into the layout
// asked for. CMY samples are inverted and stored yellow, magenta, cyan (from blue, green, red).
template <typename Sample>
void convertRows(const QImage& bitmap, bool planar, bool cmy, QList<QByteArray>& out, int first, int end)
{
    // Writes only rows first up to but not including end, at places worked out from y, so bands do
    // not overlap whatever order they run in. The arrays in out must not be shared, or data()
    // would detach them in the middle of the work.
    const int width = bitmap.width();
    const Sample maximum = std::numeric_limits<Sample>::max();
    // Source channel for each output position. For 8-bit CMY a pixel of red 200, green 100, blue
    // 50 is read as 50, 100, 200 and stored as yellow 205, magenta 155, cyan 55.
    const int order[3] = {cmy ? 2 : 0, 1, cmy ? 0 : 2};
    for (int y = first; y < end; ++y) {
        // Input rows are found through the bitmap's own stride, while output rows are packed with
        // no padding between them.
        const auto* in = reinterpret_cast<const Sample*>(bitmap.constScanLine(y));
        if (planar) {
            Sample* planes[3];
            for (int p = 0; p < 3; ++p)
                planes[p] = reinterpret_cast<Sample*>(out[p].data()) + qsizetype(y) * width;
            for (int x = 0; x < width; ++x, in += 4) {
                for (int p = 0; p < 3; ++p)
                    planes[p][x] = cmy ? Sample(maximum - in[order[p]]) : in[order[p]];
            }
        } else {
            Sample* line = reinterpret_cast<Sample*>(out[0].data()) + qsizetype(y) * width * 3;
            for (int x = 0; x < width; ++x, in += 4, line += 3) {
                for (int p = 0; p < 3; ++p)
                    line[p] = cmy ? Sample(maximum - in[order[p]]) : in[order[p]];
            }
        }
    }
}

} // namespace

QVariant MRVKLN_PrintPage::imageRasterWithProperties(QVariantMap* properties)
{
    // The map is both request and reply: the wishes are read out here before it is overwritten. An
    // invalid QVariant is the sign of failure, since the map gets an error entry only when no
    // bitmap could be had.
    const QVariantMap asked = properties ? *properties : QVariantMap();
    // Any depth other than 16, or none, means 8 bits.
    const bool sixteenBit = asked.value(kBitsPerComponentKey).toInt() == 16;
    const bool planar = asked.value(kPlanarKey).toBool();
    const bool cmy = asked.value(kCMYKey).toBool();

    const CIImage image = imagePreProcessWithOptions({});
    if (image.isNull() || CIImage::isInfinite(image.extent()))
        return {};
    const QRectF rect = PrintPageRendering::rasterRect(image);
    const std::shared_ptr<const ColorSpace> output = outputColorSpace();
    // The raster has three colour components in every layout, so a monochrome profile cannot be
    // used and sRGB takes its place.
    const std::shared_ptr<const ColorSpace> space = output->model() == ColorSpace::RGB ? output : ColorSpace::sRGB();
    const QImage::Format format = sixteenBit ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA8888_Premultiplied;
    // An empty region is made a null bitmap on purpose, so it ends in the same error as a failed
    // allocation.
    QImage bitmap = rect.isEmpty() ? QImage() : PrintPageRendering::takeWorkingBitmap(rect.size().toSize(), format);
    const int bytesPerSample = sixteenBit ? 2 : 1;
    if (bitmap.isNull()) {
        if (properties) {
            const QString description = QStringLiteral("FAILED to get a context for properties:%1")
                                            .arg(QStringLiteral("{width = %1; height = %2; bitsPerComponent = %3}")
                                                     .arg(rect.width()).arg(rect.height()).arg(sixteenBit ? 16 : 8));
            *properties = QVariantMap{{kErrorKey, QVariant::fromValue(Error(Error::kCocoaDomain, -1, description))}};
        }
        return {};
    }
    // These values describe the working bitmap with its four samples per pixel: 1000 pixels at 16
    // bits report 8000 bytes per row, while a chunky row in the returned data has 6000.
    if (properties) {
        *properties = QVariantMap{{kWidthKey, bitmap.width()},
                                  {kHeightKey, bitmap.height()},
                                  {kNumberOfComponentsKey, 3},
                                  {kBytesPerRowKey, qint64(bitmap.width()) * 4 * bytesPerSample},
                                  {kBitsPerComponentKey, sixteenBit ? 16 : 8},
                                  {kAlphaInfoKey, kAlphaNoneSkipLast},
                                  {kColorSpaceKey, space->name()}};
    }
    // Fills the bitmap, old contents included. On failure it still goes back to the free list for
    // the next raster.
    if (!CIContext::renderInto(image, rect, bitmap)) {
        PrintPageRendering::returnWorkingBitmap(std::move(bitmap));
        return {};
    }
    // Has to come before convertRows(), because the CMY samples are the inverse of the values in
    // the output space.
    space->convertFromSRGB(bitmap.bits(), bitmap.width(), bitmap.height(), bitmap.bytesPerLine(), sixteenBit);

    // Counted in qsizetype, as a raster of 40000 x 60000 pixels is already beyond the range of
    // int.
    const qsizetype pixels = qsizetype(bitmap.width()) * bitmap.height();
    QList<QByteArray> out;
    if (planar) {
        for (int p = 0; p < 3; ++p)
            out.append(LargeBuffer::uninitialized(pixels * bytesPerSample));
    } else {
        // Uninitialised memory will do, since convertRows() writes three samples for every pixel
        // and the array holds exactly that many.
        out.append(LargeBuffer::uninitialized(pixels * 3 * bytesPerSample));
    }
    // About 256 KiB of bitmap per band: a row of 1000 pixels at 8 bits takes 4000 bytes, giving
    // 262144 / 4001 = 65 rows. A row larger than that gives 0, which is raised to 1; the added 1
    // keeps the divisor from being zero.
    const int rowsPerBand = std::max(1, int(262144 / (qsizetype(bitmap.width()) * 4 * bytesPerSample + 1)));
    // bitmap and out are captured by reference, so all bands must be finished when run() returns.
    BandRunner::run(bitmap.height(), rowsPerBand, [&](int first, int end) {
        if (sixteenBit)
            convertRows<quint16>(bitmap, planar, cmy, out, first, end);
        else
            convertRows<quint8>(bitmap, planar, cmy, out, first, end);
    });
    // Only now that no band reads it any more may the bitmap go back, as another render can take
    // and overwrite it at once.
    PrintPageRendering::returnWorkingBitmap(std::move(bitmap));
    // Chunky data is a single QByteArray; planar data is a list of three, in the order
    // convertRows() stored them.
    if (!planar)
        return out.first();
    QVariantList planes;
    for (const QByteArray& plane : out)
        planes.append(plane);
    return planes;
}

QVariant MRVKLN_PrintPage::rasterWithFormat(QVariantMap* properties, const QVariantMap& overrides)
{
    QVariantMap asked = properties ? *properties : QVariantMap();
    // Overrides win over the caller's wishes, and a key they do not mention keeps the caller's
    // value.
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        asked.insert(it.key(), it.value());
    // The local map is passed even when the caller gave none, and it comes back holding the reply,
    // which then replaces the caller's map as a whole.
    const QVariant raster = imageRasterWithProperties(&asked);
    if (properties)
        *properties = asked;
    return raster;
}

// The eight entry points from here on differ only in their overrides. A layout key that neither
// they nor p set reads as false, meaning chunky and RGB.
QVariant MRVKLN_PrintPage::rgb_8_chunky(QVariantMap* p) { return rasterWithFormat(p, {{kBitsPerComponentKey, 8}}); }
QVariant MRVKLN_PrintPage::rgb_8_planar(QVariantMap* p) { return rasterWithFormat(p, {{kBitsPerComponentKey, 8}, {kPlanarKey, true}}); }
QVariant MRVKLN_PrintPage::cmy_8_chunky(QVariantMap* p) { return rasterWithFormat(p, {{kBitsPerComponentKey, 8}, {kCMYKey, true}}); }
QVariant MRVKLN_PrintPage::cmy_8_planar(QVariantMap* p)
{
    return rasterWithFormat(p, {{kBitsPerComponentKey, 8}, {kPlanarKey, true}, {kCMYKey, true}});
}
QVariant MRVKLN_PrintPage::rgb_16_chunky(QVariantMap* p) { return rasterWithFormat(p, {{kBitsPerComponentKey, 16}}); }
QVariant MRVKLN_PrintPage::cmy_16_chunky(QVariantMap* p) { return rasterWithFormat(p, {{kBitsPerComponentKey, 16}, {kCMYKey, true}}); }
QVariant MRVKLN_PrintPage::rgb_16_planar(QVariantMap* p) { return rasterWithFormat(p, {{kBitsPerComponentKey, 16}, {kPlanarKey, true}}); }
// Gives three planes in the order yellow, magenta, cyan, each of width x height x 2 bytes.
QVariant MRVKLN_PrintPage::cmy_16_planar(QVariantMap* p)
{
    return rasterWithFormat(p, {{kBitsPerComponentKey, 16}, {kPlanarKey, true}, {kCMYKey, true}});
}
