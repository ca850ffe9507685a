/*
 * Checks how pictures are read from file URLs, cut out with masks, and passed to an image engine
 * that the tests replace with a stub. A request goes from the URL to a handler, from there to the
 * registered backend, and its observations are boiled down to one callback with a picture, a mask
 * flag and an error. Calls records that callback and BackendScope keeps the stub registered. The
 * backend is shared by the whole process, so a scope must end before a test that expects no
 * engine.
 */
#include "MRVKLN_VNImage.h"

#include "CIFilterRegistry.h"
#include "CapturedStderr.h"
#include "FilterRegistration.h"
#include "Fixtures.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "SpinUntil.h"

#include <QRectF>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

QUrl photo(QSize size, int orientation)
{
    // The directory lives until the program ends, so a picture is made once and reused by later
    // tests. The file name carries the size and orientation, so different requests never share a
    // file.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo-%1x%2-%3.jpg").arg(size.width()).arg(size.height()).arg(orientation));
    if (!QFile::exists(path))
        QavoTest::makeJpeg(path, size, orientation);
    return QUrl::fromLocalFile(path);
}

QImage leftHalfWhite(QSize size)
{
    QImage mask(size, QImage::Format_Grayscale8);
    mask.fill(0);
    // Lines are filled one by one because scan lines may be padded. With one byte per pixel, half
    // the width is also the byte count: at width 20, pixels 0 to 9 become white and 10 to 19 stay
    // black.
    for (int y = 0; y < size.height(); ++y)
        std::memset(mask.scanLine(y), 255, size_t(size.width() / 2));
    return mask;
}

// Puts the default backend back whatever a test registered.
struct BackendScope
{
    explicit BackendScope(const MRVKLN_VNImage::Backend& backend) { MRVKLN_VNImage::setBackend(backend); }
    // This registers null and not the backend that was there before, so scopes are not meant to be
    // nested.
    ~BackendScope() { MRVKLN_VNImage::setBackend(nullptr); }
};

// Keeps the arguments of the latest callback and counts them all, so a second answer shows up as a
// count of 2.
struct Calls
{
    int count = 0;
    QImage image;
    bool isMask = false;
    Error error;
    MRVKLN_VNImage::Result callback()
    {
        // The lambda holds a pointer to this object, which must therefore stay in place until the
        // last callback has come.
        return [this](const QImage& i, bool mask, const Error& e) {
            ++count;
            image = i;
            isMask = mask;
            error = e;
        };
    }
};

TEST(MRVKLN_ExtrasNSURLImage, UprightBitmapAndThumbnailOfASidewaysPhoto)
{
    // Orientation 6 means the stored pixels need a quarter turn, so a file of 400x300 is shown as
    // 300x400.
    const QUrl url = photo(QSize(400, 300), 6);
    EXPECT_EQ(MRVKLN_Extras_NSURL_Image::asCGImage(url).size(), QSize(300, 400));
    // The longer side shrinks from 400 to 200, a scale of 0.5, which gives 150x200 upright.
    // Fitting the upright picture into a box 200 wide and 150 high would scale by 0.375 and give
    // about 112x150.
    EXPECT_EQ(MRVKLN_Extras_NSURL_Image::thumbnailImageWithMaxSize(url, QSizeF(200, 150)).size(), QSize(150, 200));
    // Never larger than the picture itself.
    EXPECT_EQ(MRVKLN_Extras_NSURL_Image::thumbnailImageWithMaxSize(url, QSizeF(2000, 2000)).size(), QSize(300, 400));
    EXPECT_TRUE(MRVKLN_Extras_NSURL_Image::asCGImage(QUrl::fromLocalFile(QStringLiteral("/nonexistent.jpg"))).isNull());
    EXPECT_TRUE(MRVKLN_Extras_NSURL_Image::thumbnailImageWithMaxSize(QUrl(), QSizeF(10, 10)).isNull());
}

TEST(MRVKLN_ExtrasNSURLImage, MaskKeepsWhereItIsWhite)
{
    const QUrl url = photo(QSize(80, 60), 1);
    const QImage plain = MRVKLN_Extras_NSURL_Image::asCGImageWithMaskingImage(url, QImage());
    // A null mask leaves the picture as it is.
    EXPECT_EQ(plain, MRVKLN_Extras_NSURL_Image::asCGImage(url));
    // A mask of another size is stretched over the picture.
    const QImage masked = MRVKLN_Extras_NSURL_Image::asCGImageWithMaskingImage(url, leftHalfWhite(QSize(20, 10)));
    ASSERT_EQ(masked.size(), QSize(80, 60));
    // The mask is white for x below 10 of 20, which covers x below 40 once stretched to 80. The
    // points at 10 and 70 lie far from that edge, where smoothing could blur the alpha.
    EXPECT_EQ(masked.pixelColor(10, 30).alpha(), 255);
    EXPECT_EQ(masked.pixelColor(70, 30).alpha(), 0);
}

TEST(MRVKLN_VNImage, WithoutAnEngineEveryCallIsAnsweredOnceWithTheError)
{
    // The error comes before the call returns in both modes; the main-queue option does not delay
    // it.
    for (const bool mainQueue : {false, true}) {
        Calls calls;
        CapturedStderr captured;
        const auto handler = MRVKLN_Extras_NSURL_Image::imageWithOptions(
            photo(QSize(40, 30), 1), {{MRVKLN_VNImage::kMainQueueOption, mainQueue}}, calls.callback());
        EXPECT_TRUE(handler);
        EXPECT_EQ(calls.count, 1);   // before the call returned
        EXPECT_TRUE(calls.image.isNull());
        EXPECT_FALSE(calls.isMask);
        EXPECT_TRUE(calls.error.is(MRVKLN_VNImage::kVNErrorDomain, 11));
        EXPECT_EQ(calls.error.localizedDescription(), QStringLiteral("Failed to generate an image function request"));
        // Gives a second callback that might be waiting in the event queue the chance to arrive.
        spinFor(50);
        EXPECT_EQ(calls.count, 1);
        EXPECT_TRUE(captured.text().contains(QStringLiteral("Error: ")));
    }
}

TEST(MRVKLN_VNImage, FileWithoutAPictureGivesNoHandler)
{
    Calls calls;
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/nonexistent/photo.jpg"));
    // No handler comes back here, yet the callback is still run once with the reason.
    EXPECT_FALSE(MRVKLN_Extras_NSURL_Image::imageWithOptions(url, {}, calls.callback()));
    EXPECT_EQ(calls.count, 1);
    EXPECT_TRUE(calls.error.is(Error::kURLDomain, -1008));
    EXPECT_TRUE(calls.error.localizedDescription().contains(QStringLiteral("(is it an image in a supported format?)")));
}

TEST(MRVKLN_VNImage, StubMaskBackendCutsOutTheLeftHalf)
{
    MRVKLN_VNImage::Request seen;
    BackendScope scope([&](const QImage& picture, const MRVKLN_VNImage::Request& request)
                           -> std::optional<QList<MRVKLN_VNImage::Observation>> {
        seen = request;
        // The mask is half as large as the picture: 40x30, white for x below 20. Stretched to
        // 80x60 it keeps x below 40, which the alpha checks below rely on.
        return QList<MRVKLN_VNImage::Observation>{{leftHalfWhite(picture.size() / 2), true, {}}};
    });
    const QUrl url = photo(QSize(80, 60), 1);
    Calls calls;
    MRVKLN_Extras_NSURL_Image::imageWithOptions(
        url, {{MRVKLN_VNImage::kClassNameOption, QStringLiteral("VNGeneratePersonSegmentationRequest")}, {MRVKLN_VNImage::kQualityOption, 2}},
        calls.callback());
    // Without the main-queue option the callback has already run when the call returns, so no
    // spinning is needed.
    ASSERT_EQ(calls.count, 1);
    EXPECT_FALSE(calls.error);
    EXPECT_TRUE(calls.isMask);
    EXPECT_EQ(seen.className, QStringLiteral("VNGeneratePersonSegmentationRequest"));
    EXPECT_EQ(seen.quality, 2u);
    const QImage cutOut = MRVKLN_Extras_NSURL_Image::asCGImageWithMaskingImage(url, calls.image);
    EXPECT_EQ(cutOut.pixelColor(10, 30).alpha(), 255);
    EXPECT_EQ(cutOut.pixelColor(70, 30).alpha(), 0);

    // With "mainQueue" the result comes later, on the main queue.
    Calls later;
    MRVKLN_Extras_NSURL_Image::imageWithOptions(url, {{MRVKLN_VNImage::kMainQueueOption, true}}, later.callback());
    EXPECT_EQ(later.count, 0);
    ASSERT_TRUE(spinUntil([&] { return later.count > 0; }));
    spinFor(50);
    EXPECT_EQ(later.count, 1);
    EXPECT_TRUE(later.isMask);
}

// An empty list gives a general error, a list of failures gives one error and not one for each,
// and a single picture is enough for success. In the last case the failure before the first
// picture and the mask after it are both passed over.
TEST(MRVKLN_VNImage, ExactlyOneCallbackWhateverTheObservations)
{
    const Error failure(QStringLiteral("VNErrorDomain"), 3, QStringLiteral("engine failed"));
    const QImage picture(8, 8, QImage::Format_RGBA8888_Premultiplied);
    struct Case
    {
        QList<MRVKLN_VNImage::Observation> observations;
        bool succeeds;
        QString description;
    };
    const Case cases[] = {
        {{}, false, QStringLiteral("The request gave no result")},
        {{{QImage(), false, failure}, {QImage(), false, failure}}, false, QStringLiteral("engine failed")},
        {{{QImage(), false, failure}, {picture, false, {}}, {picture, true, {}}}, true, {}},
    };
    for (const Case& c : cases) {
        BackendScope scope([&](const QImage&, const MRVKLN_VNImage::Request&) {
            return std::optional<QList<MRVKLN_VNImage::Observation>>(c.observations);
        });
        Calls calls;
        MRVKLN_VNImageRequestHandler(picture).imageWithOptions({}, calls.callback());
        EXPECT_EQ(calls.count, 1);
        EXPECT_EQ(!calls.error, c.succeeds);
        if (!c.succeeds)
            EXPECT_EQ(calls.error.localizedDescription(), c.description);
        else
            EXPECT_FALSE(calls.isMask);   // the first picture given
    }
}

} // namespace

// The registered backend also makes the filters' person masks: asked for person segmentation at the
// filter's quality, its mask (or its error) goes to the filter host; removing it removes both.
TEST(MRVKLN_VNImage, TheBackendServesTheFiltersPersonMasks)
{
    EXPECT_FALSE(CIFilterRegistry::hasPersonSegmentation());
    MRVKLN_VNImage::Request seen;
    bool failing = false;
    {
        // The stub writes to locals by reference. They are declared outside this block, so they
        // outlive its registration.
        BackendScope scope([&](const QImage& picture, const MRVKLN_VNImage::Request& request)
                               -> std::optional<QList<MRVKLN_VNImage::Observation>> {
            seen = request;
            if (failing)
                return QList<MRVKLN_VNImage::Observation>{{{}, false, Error(MRVKLN_VNImage::kVNErrorDomain, 9, QStringLiteral("nobody"))}};
            return QList<MRVKLN_VNImage::Observation>{{leftHalfWhite(picture.size()), true, {}}};
        });
        ASSERT_TRUE(CIFilterRegistry::hasPersonSegmentation());
        const FilterHost* host = CIFilterRegistry::host();
        ASSERT_TRUE(host->hasPersonSegmentation());
        const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
        // Read as x, y, width and height. The backend gets a plain QImage without a position, so
        // the origin of 10,20 shows that the host puts the mask back where the picture was.
        const double extent[4] = {10, 20, 40, 30};
        CIImageRef* image = host->constantImage(grey, extent);
        char reason[128];
        CIImageRef* mask = host->personMask(image, 1, reason, sizeof reason);
        ASSERT_TRUE(mask);
        EXPECT_EQ(seen.className, MRVKLN_VNImage::kPersonSegmentationRequest);
        EXPECT_EQ(seen.quality, 1u);
        double maskExtent[4];
        ASSERT_TRUE(host->imageExtent(mask, maskExtent));
        EXPECT_EQ(QRectF(maskExtent[0], maskExtent[1], maskExtent[2], maskExtent[3]), QRectF(10, 20, 40, 30));
        // Images from the host are released by hand. The source image has to stay until after the
        // second mask request, which still uses it.
        host->releaseImage(mask);
        failing = true;
        // On failure the result is null and the text of the backend's error is copied into the
        // caller's buffer.
        EXPECT_FALSE(host->personMask(image, 0, reason, sizeof reason));
        EXPECT_STREQ(reason, "nobody");
        host->releaseImage(image);
    }
    EXPECT_FALSE(CIFilterRegistry::hasPersonSegmentation());
}
