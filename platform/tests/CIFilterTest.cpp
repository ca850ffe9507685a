/*
 * Tests the image filters from lookup by name to rendered pixels. A test usually makes a filter by
 * name, sets its inputs by key, takes outputImage and renders a region of it into a bitmap, then
 * compares pixels or extents. Image rectangles count rows from the bottom while bitmap rows count
 * from the top, so several tests convert between the two. The rest covers images without filters,
 * the registry that takes filter descriptions, and the checks on stored input values.
 */
#include "CIContext.h"
#include "CIFilter.h"
#include "CIFilterRegistry.h"
#include "CIImage.h"
#include "CIVector.h"
#include "FilterRegistration.h"

#include <QColor>
#include <QTransform>

#include <gtest/gtest.h>

#include <cmath>

namespace {

QImage filterSolid(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
    image.fill(color);
    return image;
}

// Takes bitmap coordinates, counted from the top left. The colour comes back with its alpha
// divided out, so it can be compared with a plain QColor even though the bitmap is premultiplied.
QColor pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

// Needs a finite extent, so an image clamped to infinity has to be rendered with a region of its
// own instead. The result's row 0 is the highest row of the extent.
QImage renderWhole(const CIImage& image)
{
    return CIContext::render(image, image.extent());
}

} // namespace

TEST(CIFilter, SystemFiltersAreRegisteredByName)
{
    const QStringList names = {"CIColorControls", "CISepiaTone", "CIColorMatrix", "CIExposureAdjust",
        "CIHighlightShadowAdjust", "CISharpenLuminance", "CIHueAdjust", "CIGammaAdjust", "CIAffineTransform",
        "CILanczosScaleTransform", "CIMaximumCompositing", "CISourceOverCompositing", "CIMaximumComponent", "CIPhotoEffectChrome",
        "CIPhotoEffectFade", "CIPhotoEffectInstant", "CIPhotoEffectMono", "CIPhotoEffectNoir",
        "CIPhotoEffectProcess", "CIPhotoEffectTonal", "CIPhotoEffectTransfer", "CIPageCurlTransition",
        "CIModTransition", "CICopyMachineTransition"};
    for (const QString& name : names) {
        // The assertion below must stop the test on a missing filter, because the lines after it
        // use the pointer.
        auto filter = CIFilter::filterWithName(name);
        ASSERT_TRUE(filter) << name.toStdString();
        EXPECT_EQ(filter->name(), name);
        EXPECT_TRUE(filter->inputKeys().contains(QStringLiteral("inputImage"))) << name.toStdString();
    }
    // A name nobody registered gives a null filter and fills the error with the domain and code,
    // which callers can use to tell this failure from others.
    Error error;
    EXPECT_FALSE(CIFilter::filterWithName(QStringLiteral("CIPhotoEffectNone"), &error));
    EXPECT_TRUE(error.is(kCIFilterErrorDomain, kCIFilterUnknownName));
}

TEST(CIFilter, DefaultsAndAttributesComeFromTheInputTable)
{
    auto controls = CIFilter::filterWithName(QStringLiteral("CIColorControls"));
    ASSERT_TRUE(controls);
    // Nothing has been set yet, so these values are the declared defaults. Saturation 1,
    // brightness 0 and contrast 1 are also the values at which the filter leaves a picture alone,
    // which the identity test further down relies on.
    EXPECT_DOUBLE_EQ(controls->value(QStringLiteral("inputSaturation")).toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(controls->value(QStringLiteral("inputBrightness")).toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(controls->value(QStringLiteral("inputContrast")).toDouble(), 1.0);
    const QVariantMap contrast = controls->attributesForKey(QStringLiteral("inputContrast"));
    EXPECT_EQ(contrast.value(kCIAttributeClass).toString(), QStringLiteral("NSNumber"));
    EXPECT_EQ(contrast.value(kCIAttributeType).toString(), QStringLiteral("CIAttributeTypeScalar"));
    EXPECT_DOUBLE_EQ(contrast.value(kCIAttributeSliderMin).toDouble(), 0.25);
    EXPECT_DOUBLE_EQ(contrast.value(kCIAttributeSliderMax).toDouble(), 4.0);
    EXPECT_DOUBLE_EQ(contrast.value(kCIAttributeIdentity).toDouble(), 1.0);

    auto matrix = CIFilter::filterWithName(QStringLiteral("CIColorMatrix"));
    ASSERT_TRUE(matrix);
    // The default vector picks the green channel alone, so an untouched matrix filter passes green
    // through.
    EXPECT_EQ(matrix->value(QStringLiteral("inputGVector")).value<CIVector>(), (CIVector{0, 1, 0, 0}));
    EXPECT_EQ(matrix->attributesForKey(QStringLiteral("inputGVector")).value(kCIAttributeClass).toString(),
              QStringLiteral("CIVector"));

    auto mod = CIFilter::filterWithName(QStringLiteral("CIModTransition"));
    ASSERT_TRUE(mod);
    EXPECT_DOUBLE_EQ(mod->value(QStringLiteral("inputAngle")).toDouble(), 2.0);
    EXPECT_EQ(mod->value(QStringLiteral("inputCenter")).value<CIVector>(), (CIVector{150, 150}));
    // The whole-filter map carries the name and categories, while the per-key maps above describe
    // single inputs.
    const QVariantMap all = mod->attributes();
    EXPECT_EQ(all.value(kCIAttributeFilterName).toString(), QStringLiteral("CIModTransition"));
    EXPECT_TRUE(all.value(kCIAttributeFilterCategories).toStringList().contains(QStringLiteral("CICategoryTransition")));
}

TEST(CIFilter, SetValueRefusesUnknownKeysAndWrongClasses)
{
    // Source over: the image where it covers, the background through its transparent parts.
    auto over = CIFilter::filterWithName(QStringLiteral("CISourceOverCompositing"));
    // Columns 0 and 1 become opaque red and columns 2 and 3 stay clear, so one render shows both
    // cases: the image at x = 0 and the white background at x = 3.
    QImage half = filterSolid(4, 4, QColor(0, 0, 0, 0));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 2; ++x)
            half.setPixelColor(x, y, QColor(255, 0, 0));
    over->setValue(QStringLiteral("inputImage"), QVariant::fromValue(CIImage::imageWithQImage(half)));
    over->setValue(QStringLiteral("inputBackgroundImage"), QVariant::fromValue(CIImage::imageWithQImage(filterSolid(4, 4, Qt::white))));
    const QImage composed = renderWhole(over->outputImage());
    EXPECT_EQ(pixel(composed, 0, 0), QColor(255, 0, 0));
    EXPECT_EQ(pixel(composed, 3, 3), QColor(Qt::white));

    auto sepia = CIFilter::filterWithName(QStringLiteral("CISepiaTone"));
    ASSERT_TRUE(sepia);
    Error error;
    EXPECT_FALSE(sepia->setValue(QStringLiteral("inputBogus"), 0.5, &error));
    EXPECT_TRUE(error.is(kCIFilterErrorDomain, kCIFilterUnknownKey));
    // A refused key must leave no trace: reading it back gives an invalid variant, not the 0.5
    // that was offered.
    EXPECT_FALSE(sepia->value(QStringLiteral("inputBogus")).isValid());

    // Cleared first, so the next check cannot pass on the error left by the unknown key.
    error = Error();
    // setValue wants the input's own class and does not parse text, even text that reads as a
    // number. setStoredValue is the entry that accepts numbers written as strings. The refused
    // call leaves the default 1.0 in place.
    EXPECT_FALSE(sepia->setValue(QStringLiteral("inputIntensity"), QStringLiteral("0.5"), &error));
    EXPECT_TRUE(error.is(kCIFilterErrorDomain, kCIFilterWrongValueType));
    EXPECT_DOUBLE_EQ(sepia->value(QStringLiteral("inputIntensity")).toDouble(), 1.0);

    // An invalid variant is accepted and empties the input. Reading it afterwards gives an invalid
    // value, not the default 1.0 again.
    EXPECT_TRUE(sepia->setValue(QStringLiteral("inputIntensity"), QVariant()));
    EXPECT_FALSE(sepia->value(QStringLiteral("inputIntensity")).isValid());
}

TEST(CIImage, BitmapRoundTripKeepsRowsUpright)
{
    // Two opposite corners get different colours, so a render that flips rows or columns cannot
    // match the source.
    QImage source(3, 2, QImage::Format_RGBA8888_Premultiplied);
    source.fill(Qt::black);
    source.setPixelColor(0, 0, Qt::red);   // top left of the bitmap
    source.setPixelColor(2, 1, Qt::blue);  // bottom right
    const CIImage image = CIImage::imageWithQImage(source);
    EXPECT_EQ(image.extent(), QRectF(0, 0, 3, 2));
    const QImage back = renderWhole(image);
    EXPECT_EQ(back, source.convertToFormat(QImage::Format_RGBA8888_Premultiplied));

    // Image coordinates count from the bottom: the region (0, 1, 1, 1) is the bitmap's top-left pixel.
    const QImage corner = CIContext::render(image, QRectF(0, 1, 1, 1));
    EXPECT_EQ(pixel(corner, 0, 0), QColor(Qt::red));

    // The same picture in 16 bits per channel: the corner colour has to survive the wider result
    // format too.
    const QImage wide = CIContext::render(image, QRectF(0, 0, 3, 2), QImage::Format_RGBA64_Premultiplied);
    EXPECT_EQ(wide.pixelColor(2, 1), QColor(Qt::blue));
}

// An 8-bit bitmap rendered into 8 bits is copied: every byte of every band, at any offset.
TEST(CIImage, EightBitBitmapsRenderTheirBytesUnchanged)
{
    // 700 rows are meant to span several bands, and the odd width of 301 keeps the rows from
    // ending on a group of four pixels.
    QImage source(301, 700, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < source.height(); ++y) {
        uchar* line = source.scanLine(y);
        for (int x = 0; x < source.width(); ++x) {
            const int alpha = (x * 7 + y * 3) % 256;
            // The remainder by alpha + 1 keeps each channel at or below alpha, as premultiplied
            // pixels require. At x = 1, y = 0 alpha is 7 and the channels are 31 % 8 = 7, 132 % 8
            // = 4 and 233 % 8 = 1. Where alpha is 0 all channels are 0.
            for (int c = 0; c < 3; ++c)
                line[x * 4 + c] = uchar((x * 31 + y * 17 + c * 101) % (alpha + 1));
            line[x * 4 + 3] = uchar(alpha);
        }
    }
    // Equality is exact here, with no tolerance, so a detour that rounds even one channel would
    // fail. The second render starts at column 3, which checks that the copy honours the offset
    // within a row.
    const CIImage image = CIImage::imageWithQImage(source);
    EXPECT_EQ(renderWhole(image), source);
    // Image rows 2 to 601 are the bitmap's rows 98 to 697.
    EXPECT_EQ(CIContext::render(image, QRectF(3, 2, 290, 600)), source.copy(3, 98, 290, 600));
}

TEST(CIImage, CropTransformAndClampKeepTheirExtents)
{
    const CIImage image = CIImage::imageWithQImage(filterSolid(40, 20, Qt::green));
    // Cropping intersects and never grows the extent: from (10, 5) only 40 - 10 = 30 columns and
    // 20 - 5 = 15 rows are left of the 100 by 100 asked for.
    EXPECT_EQ(image.imageByCroppingToRect(QRectF(10, 5, 100, 100)).extent(), QRectF(10, 5, 30, 15));
    // Mirroring about x = 0 moves the picture to the columns -40 to 0. Its bitmap still starts at
    // pixel 0, since a render's origin is that of the region.
    const CIImage mirrored = image.imageByApplyingTransform(QTransform::fromScale(-1, 1));
    EXPECT_EQ(mirrored.extent(), QRectF(-40, 0, 40, 20));
    EXPECT_EQ(pixel(renderWhole(mirrored), 5, 5), QColor(Qt::green));
    EXPECT_TRUE(CIImage::isInfinite(image.imageByClampingToExtent().extent()));
    // The region ends at -5 on both axes, wholly outside the original picture, so green there can
    // only come from the repeated edge.
    const QImage clamped = CIContext::render(image.imageByClampingToExtent(), QRectF(-10, -10, 5, 5));
    EXPECT_EQ(pixel(clamped, 2, 2), QColor(Qt::green));
    // Outside the extent pixels are clear.
    const QImage outside = CIContext::render(image, QRectF(-4, 0, 8, 1));
    EXPECT_EQ(pixel(outside, 0, 0).alpha(), 0);
    EXPECT_EQ(pixel(outside, 7, 0), QColor(Qt::green));
}

// A region reaching past the extent on every side: only what lies outside is cleared, even in
// buffers a render before left full of colour.
TEST(CIImage, PixelsAroundTheExtentAreClearAndInsideKept)
{
    // The result is dropped on purpose. A larger white render comes first so that reused memory,
    // if any, holds opaque pixels, and a margin that is not cleared shows up as white.
    renderWhole(CIImage::imageWithQImage(filterSolid(300, 300, Qt::white)));
    const CIImage image = CIImage::imageWithQImage(filterSolid(40, 20, Qt::green));
    // The region runs from (-3, -2) to (44, 24). Around the 40 by 20 picture that leaves 3 clear
    // columns on the left and 4 on the right, 4 clear rows at the top and 2 at the bottom.
    const QImage out = CIContext::render(image, QRectF(-3, -2, 47, 26));
    ASSERT_EQ(out.size(), QSize(47, 26));
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            // The bitmap's top row is the highest image row (23), the extent's rows are 0 to 19.
            const bool inside = x >= 3 && x < 43 && y >= 4 && y < 24;
            ASSERT_EQ(pixel(out, x, y), inside ? QColor(Qt::green) : QColor(0, 0, 0, 0)) << x << ", " << y;
        }
}

TEST(CIImage, WholePixelMovesKeepEveryPixel)
{
    // Red encodes the column and green the row, so each of the 15 pixels is unique and a shift by
    // even one pixel is noticed.
    QImage pattern(5, 3, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            pattern.setPixelColor(x, y, QColor(x * 50, y * 100, 7));
    // A move by whole pixels must not resample: the result has to equal the pattern exactly, also
    // at negative coordinates.
    const CIImage moved = CIImage::imageWithQImage(pattern).imageByTranslating(-12, 30);
    EXPECT_EQ(moved.extent(), QRectF(-12, 30, 5, 3));
    EXPECT_EQ(CIContext::render(moved, moved.extent()), pattern);
    // Half a pixel is resampled: the neighbours blend.
    const CIImage shifted = CIImage::imageWithQImage(pattern).imageByTranslating(0.5, 0);
    EXPECT_NE(CIContext::render(shifted, QRectF(0, 0, 5, 3)), pattern);
}

TEST(CIFilter, ColorFiltersAtTheirIdentityLeavePixelsAlone)
{
    QImage source(16, 8, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            source.setPixelColor(x, y, QColor(x * 16, y * 30, 255 - x * 10));
    const CIImage input = CIImage::imageWithQImage(source);
    // Only the image is set. These filters are tested at their default inputs, which must
    // therefore be the values that change nothing.
    for (const char* name : {"CIColorControls", "CIColorMatrix", "CIExposureAdjust", "CIGammaAdjust", "CIHueAdjust",
                             "CIHighlightShadowAdjust"}) {
        auto filter = CIFilter::filterWithName(QString::fromLatin1(name));
        filter->setValue(QStringLiteral("inputImage"), QVariant::fromValue(input));
        const QImage out = renderWhole(filter->outputImage());
        ASSERT_EQ(out.size(), source.size()) << name;
        // The largest channel difference over the picture. One level is allowed, for rounding on
        // the way through the filter's arithmetic and back to 8 bits.
        int worst = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                const QColor a = out.pixelColor(x, y), b = source.pixelColor(x, y);
                worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                  std::abs(a.blue() - b.blue())});
            }
        EXPECT_LE(worst, 1) << name;
    }
}

TEST(CIFilter, ColorFiltersChangeWhatTheySay)
{
    const CIImage orange = CIImage::imageWithQImage(filterSolid(4, 4, QColor(230, 120, 30)));
    auto grey = CIFilter::filterWithName(QStringLiteral("CIColorControls"));
    grey->setValue(QStringLiteral("inputImage"), QVariant::fromValue(orange));
    // At saturation 0 the three channels must come out identical. The test does not fix the grey
    // level itself.
    grey->setValue(QStringLiteral("inputSaturation"), 0.0);
    QColor c = pixel(renderWhole(grey->outputImage()), 1, 1);
    EXPECT_EQ(c.red(), c.green());
    EXPECT_EQ(c.green(), c.blue());

    auto mono = CIFilter::filterWithName(QStringLiteral("CIPhotoEffectNoir"));
    mono->setValue(QStringLiteral("inputImage"), QVariant::fromValue(orange));
    c = pixel(renderWhole(mono->outputImage()), 1, 1);
    EXPECT_EQ(c.red(), c.blue());

    auto component = CIFilter::filterWithName(QStringLiteral("CIMaximumComponent"));
    component->setValue(QStringLiteral("inputImage"), QVariant::fromValue(orange));
    // The largest of 230, 120 and 30 goes into all three channels.
    EXPECT_EQ(pixel(renderWhole(component->outputImage()), 0, 0), QColor(230, 230, 230));

    auto maximum = CIFilter::filterWithName(QStringLiteral("CIMaximumCompositing"));
    maximum->setValue(QStringLiteral("inputImage"), QVariant::fromValue(orange));
    maximum->setValue(QStringLiteral("inputBackgroundImage"),
                      QVariant::fromValue(CIImage::imageWithQImage(filterSolid(4, 4, QColor(10, 200, 40)))));
    // The maximum is taken per channel, not per pixel: red 230 comes from the image, green 200 and
    // blue 40 from the background.
    EXPECT_EQ(pixel(renderWhole(maximum->outputImage()), 0, 0), QColor(230, 200, 40));

    auto sepia = CIFilter::filterWithName(QStringLiteral("CISepiaTone"));
    // The input is neutral grey, so the order red over green over blue can only come from the
    // filter's tint.
    sepia->setValue(QStringLiteral("inputImage"), QVariant::fromValue(CIImage::imageWithQImage(filterSolid(2, 2, QColor(100, 100, 100)))));
    c = pixel(renderWhole(sepia->outputImage()), 0, 0);
    EXPECT_GT(c.red(), c.green());
    EXPECT_GT(c.green(), c.blue());
}

TEST(CIFilter, GeometryFiltersScaleAndMirror)
{
    const CIImage input = CIImage::imageWithQImage(filterSolid(100, 60, QColor(50, 100, 150)));
    auto lanczos = CIFilter::filterWithName(QStringLiteral("CILanczosScaleTransform"));
    lanczos->setValue(QStringLiteral("inputImage"), QVariant::fromValue(input));
    lanczos->setValue(QStringLiteral("inputScale"), 0.5);
    const CIImage half = lanczos->outputImage();
    EXPECT_EQ(half.extent(), QRectF(0, 0, 50, 30));
    const QImage halfBitmap = renderWhole(half);
    // Sampled in the middle, away from the edges where the clear surroundings could blend in. The
    // tolerance of 1 allows for rounding in the resampling weights.
    const QColor centre = pixel(halfBitmap, 25, 15);
    EXPECT_NEAR(centre.red(), 50, 1);
    EXPECT_NEAR(centre.blue(), 150, 1);

    auto affine = CIFilter::filterWithName(QStringLiteral("CIAffineTransform"));
    affine->setValue(QStringLiteral("inputImage"), QVariant::fromValue(input));
    affine->setValue(QStringLiteral("inputTransform"), QTransform::fromScale(-1, -1));
    // Scaling both axes by -1 turns the extent (0, 0, 100, 60) into one that starts at (-100, -60)
    // and ends at the origin.
    EXPECT_EQ(affine->outputImage().extent(), QRectF(-100, -60, 100, 60));

    auto sharpen = CIFilter::filterWithName(QStringLiteral("CISharpenLuminance"));
    sharpen->setValue(QStringLiteral("inputImage"), QVariant::fromValue(input));
    EXPECT_EQ(pixel(renderWhole(sharpen->outputImage()), 10, 10), QColor(50, 100, 150)); // flat stays flat
}

// A flat picture's edges come out alike on the left and on the right under sharpening, whatever the
// width: the row's last partial group of four pixels is read, never written over.
TEST(CIFilter, SharpeningKeepsTheRightEdge)
{
    // These widths leave 1, 2, 3 and 0 pixels after the last full group of four, so each possible
    // tail length occurs.
    for (int width : {97, 98, 99, 100}) {
        QImage flat(width, 20, QImage::Format_RGBA8888_Premultiplied);
        flat.fill(QColor(50, 100, 150));
        auto sharpen = CIFilter::filterWithName(QStringLiteral("CISharpenLuminance"));
        sharpen->setValue(QStringLiteral("inputImage"), QVariant::fromValue(CIImage::imageWithQImage(flat)));
        const QImage out = renderWhole(sharpen->outputImage());
        // The four outermost columns on each side are compared in mirror order. At width 97 that
        // pairs column 96 with 0 and column 93 with 3.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(pixel(out, width - 1 - k, 10), pixel(out, k, 10)) << width << " column " << k;
    }
}

// Sharpening against a plain unsharp mask of the luminance: a box of (2r + 1)² pixels, clear past
// the picture's edges, over a picture tall enough for several bands; a small radius and one that
// runs as sums along the rows.
TEST(CIFilter, SharpeningIsAnUnsharpMaskOfTheLuminance)
{
    QImage picture(53, 230, QImage::Format_RGBA32FPx4_Premultiplied);
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<float*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            // Every fifth diagonal is half transparent. The colours are multiplied by the same
            // factor, so they stay within alpha and the picture is validly premultiplied.
            const float a = (x + y) % 5 == 0 ? 0.5f : 1.0f;
            line[x * 4] = a * float((x * 37 + y * 11) % 97) / 96.0f;
            line[x * 4 + 1] = a * float((x * 5 + y * 23) % 61) / 60.0f;
            line[x * 4 + 2] = a * float((x * y) % 41) / 40.0f;
            line[x * 4 + 3] = a;
        }
    }
    const int w = picture.width(), h = picture.height();
    // Reads a pixel by image coordinates, with y counted from the bottom, hence the flipped row.
    // The filter's output is read with the same flip below, so both sides talk about the same
    // pixel.
    auto at = [&](int x, int y) { return reinterpret_cast<const float*>(picture.constScanLine(h - 1 - y)) + x * 4; };
    // The weights add up to 1, so a grey pixel's luminance is its channel value. Positions outside
    // the picture count as 0, which is what a clear pixel gives.
    auto luma = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return 0.0;
        const float* p = at(x, y);
        return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    };
    for (int radius : {1, 2, 4, 8, 12}) { // unrolled windows, one added tap by tap, a running sum
        const double sharpness = 0.7;
        auto sharpen = CIFilter::filterWithName(QStringLiteral("CISharpenLuminance"));
        sharpen->setValue(QStringLiteral("inputImage"), QVariant::fromValue(CIImage::imageWithQImage(picture)));
        sharpen->setValue(QStringLiteral("inputSharpness"), sharpness);
        sharpen->setValue(QStringLiteral("inputRadius"), radius);
        const CIImage output = sharpen->outputImage();
        // Rendered as floats, since rounding to 8 bits would make errors of about 0.002, far above
        // the 1e-4 allowed below.
        const QImage out = CIContext::render(output, output.extent(), QImage::Format_RGBA32FPx4_Premultiplied);
        ASSERT_EQ(out.size(), picture.size());
        double worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double box = 0;
                for (int dy = -radius; dy <= radius; ++dy)
                    for (int dx = -radius; dx <= radius; ++dx)
                        box += luma(x + dx, y + dy);
                // The full window size divides the sum even where the window hangs over an edge.
                // With radius 2 a corner has only 9 of its 25 pixels inside, so the mean drops and
                // the corner is brightened.
                const double taps = double(2 * radius + 1) * (2 * radius + 1);
                const float* p = at(x, y);
                // The same lift goes to all three channels, scaled by the pixel's alpha. With
                // luminance 0.6, mean 0.5, sharpness 0.7 and alpha 0.5 it is 0.035. The expected
                // colour is then held between 0 and alpha so it stays premultiplied, and alpha
                // itself must not change.
                const double lift = (luma(x, y) - box / taps) * sharpness * p[3];
                const auto* got = reinterpret_cast<const float*>(out.constScanLine(h - 1 - y)) + x * 4;
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(got[c] - std::clamp(p[c] + lift, 0.0, double(p[3]))));
                worst = std::max(worst, std::abs(double(got[3]) - p[3]));
            }
        EXPECT_LT(worst, 1e-4) << "radius " << radius;
    }
}

// The weights are made once for the whole output: any region of it renders the same pixels as the
// whole does, and a photo-like pattern keeps its mean through the reduction.
TEST(CIFilter, LanczosRegionsAgreeWithTheWhole)
{
    QImage pattern(301, 203, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < pattern.height(); ++y)
        for (int x = 0; x < pattern.width(); ++x)
            pattern.setPixelColor(x, y, QColor((x * 7 + y * 3) % 256, (x * x + y) % 256, (y * 5) % 256));
    // Two reductions and one enlargement, none of them a simple ratio, so the sample positions
    // keep shifting from pixel to pixel.
    for (double scale : {0.37, 0.61, 1.7}) {
        auto lanczos = CIFilter::filterWithName(QStringLiteral("CILanczosScaleTransform"));
        lanczos->setValue(QStringLiteral("inputImage"), QVariant::fromValue(CIImage::imageWithQImage(pattern)));
        lanczos->setValue(QStringLiteral("inputScale"), scale);
        const CIImage scaled = lanczos->outputImage();
        const QImage whole = CIContext::render(scaled, scaled.extent());
        // A block away from all four edges of the result. Integer division is fine, as the same
        // rectangle serves both the copy and the region.
        const QRect inner(whole.width() / 3, whole.height() / 4, whole.width() / 3, whole.height() / 2);
        // The region in image coordinates (origin bottom left) of those bitmap rows.
        const QRectF region(inner.x(), whole.height() - inner.y() - inner.height(), inner.width(), inner.height());
        EXPECT_EQ(CIContext::render(scaled, region), whole.copy(inner)) << scale;
    }
}

TEST(CIFilter, TransitionsRunFromSourceToTarget)
{
    // 300 pixels square puts the mod transition's default centre (150, 150) in the middle of the
    // picture, which is also the pixel checked at both ends.
    const CIImage from = CIImage::imageWithQImage(filterSolid(300, 300, Qt::red));
    const CIImage to = CIImage::imageWithQImage(filterSolid(300, 300, Qt::blue));
    for (const char* name : {"CIPageCurlTransition", "CIModTransition", "CICopyMachineTransition"}) {
        auto transition = CIFilter::filterWithName(QString::fromLatin1(name));
        transition->setValue(QStringLiteral("inputImage"), QVariant::fromValue(from));
        transition->setValue(QStringLiteral("inputTargetImage"), QVariant::fromValue(to));
        transition->setValue(QStringLiteral("inputTime"), 0.0);
        EXPECT_EQ(pixel(renderWhole(transition->outputImage()), 150, 150), QColor(Qt::red)) << name;
        // The same filter object is used for all three times. Only inputTime changes, and
        // outputImage is asked for again after each change.
        transition->setValue(QStringLiteral("inputTime"), 1.0);
        EXPECT_EQ(pixel(renderWhole(transition->outputImage()), 150, 150), QColor(Qt::blue)) << name;
        transition->setValue(QStringLiteral("inputTime"), 0.5);
        const QImage middle = renderWhole(transition->outputImage());
        // Halfway, both pictures must still show somewhere. Every tenth pixel each way gives 900
        // samples, and only exact red or blue counts, so blended or shaded pixels do not satisfy
        // the check.
        bool sawRed = false, sawBlue = false;
        for (int y = 0; y < 300; y += 10)
            for (int x = 0; x < 300; x += 10) {
                sawRed = sawRed || middle.pixelColor(x, y) == QColor(Qt::red);
                sawBlue = sawBlue || middle.pixelColor(x, y) == QColor(Qt::blue);
            }
        EXPECT_TRUE(sawRed && sawBlue) << name;
    }
}

namespace {

CIImageRef* nothing(void*, FilterContext*) noexcept
{
    return nullptr;
}

} // namespace

TEST(CIFilterRegistry, RefusesBadDescriptions)
{
    // Static tables keep the pointers in an accepted description valid after the test function has
    // returned.
    static constexpr FilterInput good[] = {imageInput("inputImage")};
    static constexpr FilterInput twice[] = {imageInput("inputImage"), imageInput("inputImage")};
    static FilterInput badClass[] = {imageInput("inputImage")};
    badClass[0].inputClass = InputClass(42);
    // A number input that claims to be a rectangle: class and attribute type are each known, but
    // do not fit together.
    static FilterInput badType[] = {numberInput("inputX", AttributeType::Rectangle, 0, 0, 1, 0, 1, 0)};

    auto registry = CIFilterRegistry::shared().registryFor(QStringLiteral("test"));
    // Fills in the fields a filter needs and leaves size and abiVersion as FilterDescription
    // initialises them. Each bad description below then spoils one thing, so its refusal has a
    // single cause.
    auto describe = [](const char* name, const FilterInput* inputs, uint32_t count) {
        FilterDescription d;
        d.name = name;
        d.inputs = inputs;
        d.inputCount = count;
        d.outputImage = nothing;
        return d;
    };
    FilterDescription ok = describe("TestFilterGood", good, 1);
    // add answers 1 for a description it took and 0 for one it refused, and it is given the
    // registry itself as first argument.
    EXPECT_EQ(registry->add(registry.get(), &ok), 1);
    EXPECT_EQ(registry->add(registry.get(), &ok), 0); // the name is taken
    // Names are shared with the system filters, so a registry obtained under another identifier
    // cannot replace one of them.
    FilterDescription system = describe("CISepiaTone", good, 1);
    EXPECT_EQ(registry->add(registry.get(), &system), 0);

    FilterDescription wrongSize = describe("TestFilterSize", good, 1);
    wrongSize.size = sizeof(FilterDescription) - 8;
    FilterDescription wrongVersion = describe("TestFilterVersion", good, 1);
    wrongVersion.abiVersion = 99;
    FilterDescription duplicateKey = describe("TestFilterTwice", twice, 2);
    FilterDescription unknownClass = describe("TestFilterClass", badClass, 1);
    FilterDescription unfitType = describe("TestFilterType", badType, 1);
    FilterDescription noOutput = describe("TestFilterNoOutput", good, 1);
    noOutput.outputImage = nullptr;
    FilterDescription noName = describe(nullptr, good, 1);
    for (FilterDescription* bad : {&wrongSize, &wrongVersion, &duplicateKey, &unknownClass, &unfitType, &noOutput, &noName}) {
        EXPECT_EQ(registry->add(registry.get(), bad), 0) << (bad->name ? bad->name : "(no name)");
        // A description without a name cannot be looked up, so only its refusal is checked. For
        // the others a refusal must also leave the name unknown.
        if (bad->name) {
            EXPECT_FALSE(CIFilter::isFilterAvailable(QString::fromLatin1(bad->name)));
        }
    }
    // The refusals in between must not have disturbed the filter that was accepted first.
    EXPECT_TRUE(CIFilter::isFilterAvailable(QStringLiteral("TestFilterGood")));
}

// Stored filter settings come from files anyone can edit: every kind of crafted value is refused or
// held, and a refused value leaves the input as it was.
TEST(CIFilter, StoredValuesAreChecked)
{
    struct Case
    {
        const char* filter;
        const char* key;
        QVariant value;
        bool accepted;
        QVariant expected; // the input's value afterwards
    };
    const QVariant brightnessDefault(0.0);
    const QVariant redDefault = QVariant::fromValue(CIVector{1, 0, 0, 0});
    // Seventeen components, all valid numbers, so the count is the only reason to refuse the text.
    const QString manyComponents = QStringLiteral("[") + QStringLiteral("1 ").repeated(17) + QStringLiteral("]");
    // Numbers may come as numbers or as text with blanks around it, vectors as bracketed text or
    // as a list. What cannot be read, is not finite or is too long is refused, and an image is
    // never taken from stored settings. A finite radius out of range is accepted but held: 1e9
    // becomes 20 and -5 becomes 0.
    const Case cases[] = {
        {"CIColorControls", "inputBrightness", 0.25, true, 0.25},
        {"CIColorControls", "inputBrightness", QStringLiteral(" 0.5 "), true, 0.5},
        {"CIColorControls", "inputBrightness", QStringLiteral("bright"), false, brightnessDefault},
        {"CIColorControls", "inputBrightness", std::nan(""), false, brightnessDefault},
        {"CIColorControls", "inputBrightness", HUGE_VAL, false, brightnessDefault},
        {"CIColorControls", "inputBrightness", QStringLiteral("1").repeated(CIFilter::kStoredTextMaxLength + 1), false, brightnessDefault},
        {"CIColorControls", "inputNoSuchInput", 1.0, false, QVariant()},
        {"CIColorControls", "inputImage", QVariant::fromValue(CIImage::imageWithQImage(filterSolid(2, 2, Qt::red))), false, QVariant()},
        {"CIColorMatrix", "inputRVector", QStringLiteral("[0.5 0 0 0]"), true, QVariant::fromValue(CIVector{0.5, 0, 0, 0})},
        {"CIColorMatrix", "inputRVector", QVariantList{0.5, 0, 0, 0}, true, QVariant::fromValue(CIVector{0.5, 0, 0, 0})},
        {"CIColorMatrix", "inputRVector", manyComponents, false, redDefault},
        {"CIColorMatrix", "inputRVector", QStringLiteral("[1 nan 0 0]"), false, redDefault},
        {"CIColorMatrix", "inputRVector", QStringLiteral("[1 inf 0 0]"), false, redDefault},
        {"CIColorMatrix", "inputRVector", QStringLiteral("[]"), false, redDefault},
        {"CIColorMatrix", "inputRVector", 3.0, false, redDefault},
        // Radius-like inputs: an absurd value is held to the declared (here the slider's) range.
        {"CISharpenLuminance", "inputRadius", 1e9, true, 20.0},
        {"CISharpenLuminance", "inputRadius", -5.0, true, 0.0},
        {"CIHighlightShadowAdjust", "inputRadius", 1e12, true, 10.0},
    };
    for (const Case& c : cases) {
        // The value is cut to 40 characters, as the overlong text would otherwise fill the failure
        // message.
        SCOPED_TRACE(std::string(c.filter) + " " + c.key + " " + c.value.toString().left(40).toStdString());
        // A new filter for each case, so a refused value is compared with the untouched default
        // and not with what an earlier case stored.
        std::unique_ptr<CIFilter> filter = CIFilter::filterWithName(QString::fromLatin1(c.filter));
        ASSERT_TRUE(filter);
        Error error;
        EXPECT_EQ(filter->setStoredValue(QString::fromLatin1(c.key), c.value, &error), c.accepted);
        // The error must be set exactly when the value is refused. A value that was held to its
        // range counts as accepted and reports none.
        EXPECT_EQ(error.isNull(), c.accepted);
        // An invalid expected value means there is nothing to compare, as for the unknown key and
        // the image input.
        if (c.expected.isValid()) {
            const QVariant now = filter->value(QString::fromLatin1(c.key));
            if (c.expected.typeId() == qMetaTypeId<CIVector>())
                EXPECT_EQ(now.value<CIVector>(), c.expected.value<CIVector>());
            else
                EXPECT_DOUBLE_EQ(now.toDouble(), c.expected.toDouble());
        }
    }
}
