/*
 * Renders Core Image style slide transitions between two pictures and checks the frames pixel by
 * pixel. The helpers build the pictures, set a filter's inputs by key, render the frame and
 * measure the largest difference. The parameterized tests run the names in kTransitions through
 * start, middle, end and unusable numbers, while the later ones check defaults, the geometry of
 * the copier's bar, and the byte path against the float path. Differences of one step are accepted
 * where rounding may differ. Filters are made afresh for each case, so no inputs carry over from
 * one to the next.
 */
#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "CIVector.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Width and height differ, so swapped axes show up as a wrong size or wrong pixels.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// A picture with a vertical split, so that a transition that moves pixels shows it.
QImage picture(QColor left, QColor right)
{
    // With a width of 64 the split falls at 32: columns 0 to 31 get the left colour and 32 to 63
    // the right one.
    QImage image(kWidth, kHeight, QImage::Format_RGBA8888_Premultiplied);
    image.fill(left);
    // The painter is a temporary that ends with this statement, so it has let go of the image
    // before the image is returned.
    QPainter(&image).fillRect(QRect(kWidth / 2, 0, kWidth / 2, kHeight), right);
    return image;
}

// Built on first use and kept for the whole run; the reference stays valid, and the tests must
// treat the picture as read-only.
const QImage& sourcePicture()
{
    static const QImage image = picture(QColor(220, 30, 30), QColor(240, 200, 20));
    return image;
}

const QImage& targetPicture()
{
    static const QImage image = picture(QColor(20, 40, 210), QColor(30, 180, 60));
    return image;
}

// Gives a filter with both pictures and the time set, or null when the name is unknown, so callers
// check the pointer before using it. Optional inputs are set only when the filter lists the key,
// which lets one helper serve transitions with different inputs.
std::unique_ptr<CIFilter> transition(const char* name, double time)
{
    auto filter = CIFilter::filterWithName(QLatin1String(name));
    if (!filter)
        return nullptr;
    filter->setValue(QStringLiteral("inputImage"), QVariant::fromValue(CIImage::imageWithQImage(sourcePicture())));
    filter->setValue(QStringLiteral("inputTargetImage"), QVariant::fromValue(CIImage::imageWithQImage(targetPicture())));
    const QStringList keys = filter->inputKeys();
    if (keys.contains(QLatin1String("inputExtent")))
        filter->setValue(QStringLiteral("inputExtent"), QVariant::fromValue(CIVector{0, 0, kWidth, kHeight}));
    if (keys.contains(QLatin1String("inputCenter")))
        filter->setValue(QStringLiteral("inputCenter"), QVariant::fromValue(CIVector{kWidth / 2.0, kHeight / 2.0}));
    // Overrides the filter's own default. The copier test relies on this 20 when it works out
    // where the bar is, so the two have to change together.
    if (keys.contains(QLatin1String("inputWidth")))
        filter->setValue(QStringLiteral("inputWidth"), 20);
    filter->setValue(QStringLiteral("inputTime"), time);
    return filter;
}

// Renders a fixed rectangle from the origin, so the frame's size doesn't depend on what extent the
// filter's output claims.
QImage transitionFrame(CIFilter& filter)
{
    return CIContext::render(filter.outputImage(), QRectF(0, 0, kWidth, kHeight));
}

// The largest difference of any channel of any pixel.
int difference(const QImage& a, const QImage& b)
{
    // Reads b at each position of a, so b must be at least as large. The left halves of the two
    // pictures, (220, 30, 30) and (20, 40, 210), differ by 200, 10 and 180, which gives 200.
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            most = std::max({most, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                             std::abs(p.blue() - q.blue()), std::abs(p.alpha() - q.alpha())});
        }
    return most;
}

// The largest difference of any stored (premultiplied) byte of two 8-bit frames, and where it is.
std::pair<int, QPoint> storedDifference(const QImage& a, const QImage& b)
{
    // Compares raw bytes because pixelColor undoes the premultiplication, which would magnify a
    // one-step difference where alpha is low. Both frames need four bytes per pixel and the same
    // channel order.
    std::pair<int, QPoint> most{0, {}};
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x) {
            const int d = std::abs(int(a.constScanLine(y)[x]) - int(b.constScanLine(y)[x]));
            // Strictly greater keeps the first place where the largest difference occurs. Byte 13
            // of a row, for example, is reported as pixel 3.
            if (d > most.first)
                most = {d, QPoint(x / 4, y)};
        }
    return most;
}

// Feeds both the parameterized suite and the byte path comparison; a name added here runs through
// both.
const char* const kTransitions[] = {"CIRippleTransition", "CISwipeTransition", "CIDissolveTransition",
                                    "CIFlashTransition", "CIAccordionFoldTransition", "CIModTransition",
                                    "CICopyMachineTransition", "CIPageCurlTransition"};

// A picture where every pixel differs: colour ramps both ways, the alpha falling off to one side
// (premultiplied, so the colour never exceeds it), and some fully clear pixels.
QImage ramps(QSize size, int seed)
{
    // The seed shifts the colours and the clear columns, so two seeds give pictures that differ in
    // their alpha too.
    QImage image(size, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            // At a width of 97 with seed 3, column 34 is clear because 34 + 3 = 37, and column 0
            // is opaque. Column 96 gets 255 - 11520 / 97 = 255 - 118 = 137.
            const int alpha = (x + seed) % 37 == 0 ? 0 : 255 - (x * 120) / size.width();
            const int rgb[3] = {(x * 7 + y * 3 + seed) % 256, (y * 5 + seed * 11) % 256, (x * y + seed) % 256};
            // The division rounds down, and rgb is at most 255, so no stored colour exceeds its
            // alpha: 200 at alpha 137 is stored as 107.
            for (int k = 0; k < 3; ++k)
                line[x * 4 + k] = uchar(rgb[k] * alpha / 255);
            line[x * 4 + 3] = uchar(alpha);
        }
    }
    return image;
}

} // namespace

// The parameter is the filter's name, which GetParam hands to transition().
class SlideTransition : public testing::TestWithParam<const char*> {};

// Pins down the ends of the time range: 0 must give the source and 1 the target, within one step.
TEST_P(SlideTransition, RunsFromTheSourceToTheTargetThroughSomethingElse)
{
    const QImage source = sourcePicture().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const QImage target = targetPicture().convertToFormat(QImage::Format_RGBA8888_Premultiplied);

    auto start = transition(GetParam(), 0);
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->attributes().value(QStringLiteral("CIAttributeFilterCategories")).toStringList().contains(
        QStringLiteral("CICategoryTransition")));
    EXPECT_LE(difference(transitionFrame(*start), source), 1);

    auto end = transition(GetParam(), 1);
    EXPECT_LE(difference(transitionFrame(*end), target), 1);

    // The frame must be far from both pictures, which rules out a transition that just switches
    // over. One pixel off by more than 20 is enough, since difference() reports the maximum.
    auto middle = transition(GetParam(), 0.4);
    const QImage between = transitionFrame(*middle);
    EXPECT_GT(difference(between, source), 20);
    EXPECT_GT(difference(between, target), 20);
}

// Replaces the number and vector inputs with NaN or huge values, picking them by their declared
// class; the images stay, so there is still something to show.
TEST_P(SlideTransition, HostileNumbersGiveAFrameNotAFault)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    auto filter = transition(GetParam(), 0.5);
    ASSERT_TRUE(filter);
    for (const QString& key : filter->inputKeys()) {
        const QVariantMap attributes = filter->attributesForKey(key);
        const QString kind = attributes.value(QStringLiteral("CIAttributeClass")).toString();
        // The time gets NaN and the other numbers 1e300: big enough to overflow an integer
        // conversion, yet finite, so a check for infinity alone wouldn't catch it.
        if (kind == QLatin1String("NSNumber"))
            filter->setValue(key, key == QLatin1String("inputTime") ? nan : 1e300);
        else if (kind == QLatin1String("CIVector"))
            filter->setValue(key, QVariant::fromValue(CIVector{nan, 1e300, -1e300, nan}));
    }
    const QImage shown = transitionFrame(*filter);
    ASSERT_EQ(shown.size(), QSize(kWidth, kHeight));
    // A time that is no number counts as the start.
    EXPECT_LE(difference(shown, sourcePicture().convertToFormat(QImage::Format_RGBA8888_Premultiplied)), 1);
}

// Mid-way, a number input that is no number counts as its default, one at a time; an infinite one
// still gives a whole frame.
TEST_P(SlideTransition, NumbersThatAreNoNumbersCountAsTheirDefaults)
{
    // Serves only as the source of keys and attributes; the frames come from a new filter per key,
    // so a bad value never reaches the next key.
    auto reference = transition(GetParam(), 0.45);
    ASSERT_TRUE(reference);
    for (const QString& key : reference->inputKeys()) {
        const QVariantMap attributes = reference->attributesForKey(key);
        // The time is left out because a NaN there means the start, not a default value in
        // mid-transition.
        if (key == QLatin1String("inputTime") || attributes.value(QStringLiteral("CIAttributeClass")).toString() != QLatin1String("NSNumber"))
            continue;
        SCOPED_TRACE(key.toStdString());
        auto filter = transition(GetParam(), 0.45);
        // The default has to be set explicitly: transition() gives inputWidth 20, while the
        // ripple's default is 100, and the NaN frame must match the latter.
        filter->setValue(key, attributes.value(QStringLiteral("CIAttributeDefault")));
        const QImage same = transitionFrame(*filter);
        filter->setValue(key, std::numeric_limits<double>::quiet_NaN());
        EXPECT_EQ(difference(transitionFrame(*filter), same), 0);
        // For infinities only the frame's size is checked, not its content.
        for (const double huge : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
            filter->setValue(key, huge);
            EXPECT_EQ(transitionFrame(*filter).size(), QSize(kWidth, kHeight));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transitions, SlideTransition, testing::ValuesIn(kTransitions));

// Reads the inputs of filters on which nothing has been set, so the values are the built-in
// defaults. Code that leaves an input unset depends on them.
TEST(SlideTransitionInputs, KeepThePlatformsNamesAndDefaults)
{
    struct Case {
        const char* filter;
        const char* key;
        double value;
    };
    const Case cases[] = {
        {"CIRippleTransition", "inputWidth", 100},         {"CIRippleTransition", "inputScale", 50},
        {"CISwipeTransition", "inputWidth", 300},          {"CISwipeTransition", "inputOpacity", 0},
        {"CISwipeTransition", "inputAngle", 0},            {"CIFlashTransition", "inputMaxStriationRadius", 2.58},
        {"CIFlashTransition", "inputStriationStrength", 0.5}, {"CIFlashTransition", "inputStriationContrast", 1.375},
        {"CIFlashTransition", "inputFadeThreshold", 0.85}, {"CIAccordionFoldTransition", "inputNumberOfFolds", 3},
        {"CIAccordionFoldTransition", "inputFoldShadowAmount", 0.1}, {"CIAccordionFoldTransition", "inputBottomHeight", 0},
        {"CIDissolveTransition", "inputTime", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.key);
        auto filter = CIFilter::filterWithName(QLatin1String(c.filter));
        ASSERT_TRUE(filter);
        EXPECT_DOUBLE_EQ(filter->value(QLatin1String(c.key)).toDouble(), c.value);
    }
    // The shading image has no number to compare, so only the presence of its key is checked.
    auto ripple = CIFilter::filterWithName(QStringLiteral("CIRippleTransition"));
    EXPECT_TRUE(ripple->inputKeys().contains(QStringLiteral("inputShadingImage")));
}

// The copier's bar lies across the frame at any angle: behind it the copy (the target) shows and
// ahead of it the original, pixel for pixel, whatever part of a row is copied whole.
TEST(CopyMachineTransition, ShowsTheTargetBehindTheBarAndTheSourceAheadAtAnyAngle)
{
    constexpr double kPi = 3.14159265358979323846;
    const QImage source = sourcePicture().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const QImage target = targetPicture().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // The angles include the four axis directions and one slanted angle in each of the first three
    // quadrants, so both signs of cosine and sine occur.
    for (const double angle : {0.0, 0.7, kPi / 2, 2.5, kPi, 4.0, 3 * kPi / 2}) {
        for (const double time : {0.3, 0.6}) {
            auto filter = transition("CICopyMachineTransition", time);
            ASSERT_TRUE(filter);
            filter->setValue(QStringLiteral("inputAngle"), angle);
            const QImage shown = transitionFrame(*filter);
            const double ca = std::cos(angle), sa = std::sin(angle);
            // The starting values lose to any corner. Projecting the four corners on the bar's
            // direction is enough, because a linear function on a rectangle has its extremes at
            // corners.
            double lo = 1e300, hi = -1e300;
            for (const double x : {0, kWidth})
                for (const double y : {0, kHeight}) {
                    lo = std::min(lo, x * ca + y * sa);
                    hi = std::max(hi, x * ca + y * sa);
                }
            // The bar's centre runs from 20 before the frame to 20 past it. At angle 0, lo is 0
            // and hi is 64, so at time 0.3 it is at -20 + 104 * 0.3 = 11.2.
            const double position = lo - 20 + (hi - lo + 40) * time;
            int behind = 0, ahead = 0;
            for (int row = 0; row < kHeight; ++row)
                for (int x = 0; x < kWidth; ++x) {
                    // Rows are counted down from the top; the filter's y runs up from the bottom.
                    const double d = (x + 0.5) * ca + (kHeight - 1 - row + 0.5) * sa - position;
                    // Leaves out the bar itself: half its width of 20, plus one pixel for the
                    // edge. What remains must be pure source or pure target.
                    if (std::abs(d) < 11)
                        continue;
                    const QImage& expected = d < 0 ? target : source;
                    ++(d < 0 ? behind : ahead);
                    const QColor p = shown.pixelColor(x, row), q = expected.pixelColor(x, row);
                    ASSERT_LE(std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                        std::abs(p.blue() - q.blue())}), 1)
                        << "angle " << angle << " time " << time << " at " << x << "," << row;
                }
            // Guards against a test that skips everything: more than 1024 of the 3072 pixels must
            // have been compared. At angle 0 and time 0.3 the bar hides 22 columns, leaving 42 *
            // 48 = 2016.
            EXPECT_GT(behind + ahead, kWidth * kHeight / 3) << angle;
        }
    }
}

// Two 8-bit pictures rendered to an 8-bit frame take the transitions' byte path; the same pictures
// as 16-bit bitmaps take the float path. Both give the same frame within one step per channel, at
// several moments and angles, over a frame of several render bands.
TEST(SlideTransitionBytePath, MatchesTheFloatPathWithinOneStep)
{
    const QSize size(97, 150);
    // The seeds put the clear columns in different places, 34 and 71 against 10, 47 and 84, so
    // clear pixels meet visible ones when the pictures mix.
    const QImage from = ramps(size, 3), to = ramps(size, 101);
    const QImage from16 = from.convertToFormat(QImage::Format_RGBA64_Premultiplied);
    const QImage to16 = to.convertToFormat(QImage::Format_RGBA64_Premultiplied);
    const QRect region(QPoint(0, 0), size);
    for (const char* name : kTransitions) {
        for (const double time : {0.0, 0.2, 0.45, 0.7, 1.0}) {
            for (const double angle : {0.0, 0.6, 2.0, -1.9}) {
                SCOPED_TRACE(std::string(name) + " at " + std::to_string(time) + " angle " + std::to_string(angle));
                // Sets up the same filter for either pair of pictures, so that only their bit
                // depth differs between the two frames.
                const auto render = [&](const QImage& a, const QImage& b, bool bytes) {
                    auto filter = CIFilter::filterWithName(QLatin1String(name));
                    filter->setValue(QStringLiteral("inputImage"), QVariant::fromValue(CIImage::imageWithQImage(a)));
                    filter->setValue(QStringLiteral("inputTargetImage"), QVariant::fromValue(CIImage::imageWithQImage(b)));
                    const QStringList keys = filter->inputKeys();
                    if (keys.contains(QLatin1String("inputExtent")))
                        filter->setValue(QStringLiteral("inputExtent"),
                                         QVariant::fromValue(CIVector{0, 0, double(size.width()), double(size.height())}));
                    // An off-centre point with fractions keeps symmetry and whole pixel positions
                    // from hiding a difference between the paths.
                    if (keys.contains(QLatin1String("inputCenter")))
                        filter->setValue(QStringLiteral("inputCenter"), QVariant::fromValue(CIVector{40.3, 61.7}));
                    if (keys.contains(QLatin1String("inputAngle")))
                        filter->setValue(QStringLiteral("inputAngle"), angle);
                    if (keys.contains(QLatin1String("inputWidth")))
                        filter->setValue(QStringLiteral("inputWidth"), 30);
                    if (keys.contains(QLatin1String("inputRadius")))
                        filter->setValue(QStringLiteral("inputRadius"), 25);
                    if (keys.contains(QLatin1String("inputBottomHeight")))
                        filter->setValue(QStringLiteral("inputBottomHeight"), 20);
                    // The swipe's default opacity is 0, so a value between 0 and 1 brings this
                    // input into the comparison.
                    if (keys.contains(QLatin1String("inputOpacity")))
                        filter->setValue(QStringLiteral("inputOpacity"), 0.8);
                    filter->setValue(QStringLiteral("inputTime"), time);
                    const CIImage output = filter->outputImage();
                    // Proves which path is eligible. Without it, both renders could go through
                    // floats and agree without testing the byte path.
                    EXPECT_EQ(output.canRenderBytes(region), bytes);
                    return CIContext::render(output, QRectF(region));
                };
                const QImage bytes = render(from, to, true);
                const QImage floats = render(from16, to16, false);
                // storedDifference reads both frames as four bytes per pixel, so the formats must
                // match before the bytes are compared.
                ASSERT_EQ(bytes.format(), QImage::Format_RGBA8888_Premultiplied);
                ASSERT_EQ(floats.format(), QImage::Format_RGBA8888_Premultiplied);
                const auto [most, where] = storedDifference(bytes, floats);
                EXPECT_LE(most, 1) << "at " << where.x() << "," << where.y();
            }
        }
    }
}

// The byte path is taken only where every input covers what is rendered: a smaller target, or a
// region reaching past the pictures, goes through floats (which clear what lies outside).
TEST(SlideTransitionBytePath, NeedsEveryInputToCoverTheRegion)
{
    // The source stays the same 40 by 30 picture throughout; only the target and the asked region
    // vary.
    const CIImage from = CIImage::imageWithQImage(ramps({40, 30}, 1));
    const auto swipe = [&](const CIImage& target) {
        auto filter = CIFilter::filterWithName(QStringLiteral("CISwipeTransition"));
        filter->setValue(QStringLiteral("inputImage"), QVariant::fromValue(from));
        filter->setValue(QStringLiteral("inputTargetImage"), QVariant::fromValue(target));
        filter->setValue(QStringLiteral("inputTime"), 0.5);
        return filter->outputImage();
    };
    EXPECT_TRUE(swipe(CIImage::imageWithQImage(ramps({40, 30}, 2))).canRenderBytes(QRect(0, 0, 40, 30)));
    EXPECT_TRUE(swipe(CIImage::imageWithQImage(ramps({40, 30}, 2))).canRenderBytes(QRect(5, 5, 10, 10)));
    // One column beyond the pictures is enough to rule out the byte path.
    EXPECT_FALSE(swipe(CIImage::imageWithQImage(ramps({40, 30}, 2))).canRenderBytes(QRect(0, 0, 41, 30)));
    const CIImage smaller = swipe(CIImage::imageWithQImage(ramps({20, 30}, 2)));
    EXPECT_FALSE(smaller.canRenderBytes(QRect(0, 0, 40, 30)));
    // The fallback must still deliver the whole requested frame, although the target covers only
    // its left half.
    const QImage shown = CIContext::render(smaller, QRectF(0, 0, 40, 30));
    ASSERT_EQ(shown.size(), QSize(40, 30));
    // Shifted by half a pixel, the target starts at x = 0.5, so it no longer covers the region's
    // left edge.
    const CIImage moved = swipe(CIImage::imageWithQImage(ramps({40, 30}, 2)).imageByTranslating(0.5, 0));
    EXPECT_FALSE(moved.canRenderBytes(QRect(0, 0, 40, 30)));
}
