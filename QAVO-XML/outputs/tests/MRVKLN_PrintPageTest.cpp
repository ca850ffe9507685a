/*
 * Tests how a print page turns a photo into a raster, a preview or raw bytes, and how its
 * settings, copies and factories behave. Most tests write small synthetic photos to a temporary
 * folder, load them through a page and check pixels on either side of an expected edge. Colours
 * are compared with a small tolerance, or exactly where no conversion should happen. The thumbnail
 * test differs in that results arrive later by signal, so it must wait for them before checking.
 * The factory test needs no photo and runs without the fixture.
 */
#include "MRVKLN_PrintPage.h"

#include "MRVKLN_PrintPage_DNP.h"
#include "TestProfiles.h"

#include "CIContext.h"
#include "CIFilter.h"
#include "CIVector.h"
#include "CapturedStderr.h"
#include "Fixtures.h"
#include "ColorSpace.h"
#include "GeometryText.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <thread>

namespace {

using Page = MRVKLN_PrintPage;

// A photo with three vertical stripes (red, green, blue from the left), or one colour.
QImage stripes(int width, int height)
{
    // The stripe borders come from integer division: a width of 300 puts them at columns 100 and
    // 200. RGB32 has no transparency, so white seen in a result comes from the page and not from
    // the photo.
    QImage image(width, height, QImage::Format_RGB32);
    for (int x = 0; x < width; ++x) {
        const QColor colour = x < width / 3 ? QColor(255, 0, 0) : x < 2 * width / 3 ? QColor(0, 255, 0) : QColor(0, 0, 255);
        for (int y = 0; y < height; ++y)
            image.setPixelColor(x, y, colour);
    }
    return image;
}

QImage solid(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has undefined contents until it is filled.
    image.fill(colour);
    return image;
}

// Owns the folder the photos are written to, which is removed with the fixture, so pages must
// render while the test is still running.
class PrintPageTest : public testing::Test
{
protected:
    // Saves under the given name, whose suffix picks the format. The check is EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    QUrl photo(const QString& name, const QImage& image)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(image.save(path));
        return QUrl::fromLocalFile(path);
    }

    // A base page of a given raster size and resolution with one photo.
    std::shared_ptr<Page> page(const QImage& image, QSizeF size, QSizeF resolution = {300, 300})
    {
        std::shared_ptr<Page> page = Page::create();
        // The running number keeps a second page in the same test from overwriting the first one's
        // photo. Numbering starts at 0 in each test, which the description check on "photo0.png"
        // relies on.
        page->setInputImages({photo(QStringLiteral("photo%1.png").arg(m_count++), image)});
        page->setOutputSize(size);
        page->setOutputResolution(resolution);
        return page;
    }

    static QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y).toRgb(); }

    // Compares channel by channel and allows 3 steps of 255 for resampling and colour conversion.
    // Callers pass 0 where the value must come through unchanged and more for JPEG photos.
    static void expectNear(const QColor& got, const QColor& want, int tolerance = 3)
    {
        EXPECT_NEAR(got.red(), want.red(), tolerance) << got.name().toStdString() << " for " << want.name().toStdString();
        EXPECT_NEAR(got.green(), want.green(), tolerance) << got.name().toStdString() << " for " << want.name().toStdString();
        EXPECT_NEAR(got.blue(), want.blue(), tolerance) << got.name().toStdString() << " for " << want.name().toStdString();
    }

    QTemporaryDir m_dir;
    int m_count = 0;
};

// ---------------------------------------------------------------------------------------------
// Preparation

TEST_F(PrintPageTest, FillCropsEvenlyAndFitLetterboxesOnWhite)
{
    const auto filled = page(stripes(300, 200), {100, 100});
    const QImage fill = filled->imageRaster();
    ASSERT_EQ(fill.size(), QSize(100, 100));
    // Scaled to 150 x 100, 25 columns cut on each side: a quarter red, half green, a quarter blue.
    expectNear(at(fill, 5, 50), Qt::red);
    // The crop adds 25 to the column: 5, 50 and 94 on the page are 30, 75 and 119 in the scaled
    // photo, whose stripes change at 50 and 100.
    expectNear(at(fill, 50, 50), Qt::green);
    expectNear(at(fill, 94, 50), Qt::blue);

    const auto fitted = page(stripes(300, 200), {100, 100});
    fitted->setImageGravity(Page::kGravityResizeAspect);
    const QImage fit = fitted->imageRaster();
    ASSERT_EQ(fit.size(), QSize(100, 100));
    // Fitted, the photo is 100 x 66.67, which leaves bands of about 16.7 rows above and below.
    // Rows 5 and 94 lie inside them.
    expectNear(at(fit, 50, 5), Qt::white);
    expectNear(at(fit, 50, 94), Qt::white);
    expectNear(at(fit, 5, 50), Qt::red);
    expectNear(at(fit, 94, 50), Qt::blue);

    // Without a canvas the result is the smaller image, centred where it would lie on the page.
    const CIImage bare = fitted->imagePreProcessWithOptions({{Page::kDrawsCanvasOption, false}});
    EXPECT_NEAR(bare.extent().width(), 100, 0.01);
    EXPECT_NEAR(bare.extent().height(), 66.67, 0.01);
    // Centring gives (100 - 66.67) / 2 = 16.67, and the expected 17 shows that the position is
    // rounded to a whole pixel while the height is not.
    EXPECT_NEAR(bare.extent().y(), 17, 0.01);

    // "resize" fits as "resizeAspect" does.
    fitted->setImageGravity(Page::kGravityResize);
    expectNear(at(fitted->imageRaster(), 50, 5), Qt::white);
}

TEST_F(PrintPageTest, TurnsAPortraitPhotoForALandscapeRasterOnly)
{
    // A portrait photo with its top-left corner marked.
    QImage portrait = solid(200, 300, Qt::blue);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            portrait.setPixelColor(x, y, Qt::red);
    // Turned, the photo measures 300 x 200 and covers the raster without scaling or cropping, so
    // the 30-pixel marker keeps its size and lands in columns 270 to 299.
    const auto turned = page(portrait, {300, 200});
    const QImage raster = turned->imageRaster();
    ASSERT_EQ(raster.size(), QSize(300, 200));
    // A quarter turn clockwise (orientation 6): the top-left corner goes to the top right.
    expectNear(at(raster, 290, 5), Qt::red);
    // After the turn this corner holds the photo's former bottom left, which is blue.
    expectNear(at(raster, 5, 5), Qt::blue);

    // Without the turn the photo is fitted to 133 x 200 and covers about columns 83 to 217, so
    // column 5 is white.
    turned->setAutoRotate(false);
    turned->setImageGravity(Page::kGravityResizeAspect);
    expectNear(at(turned->imageRaster(), 5, 100), Qt::white);   // the upright photo, letterboxed

    // Square photos and square rasters are never turned.
    const auto square = page(portrait, {300, 300});
    square->setImageGravity(Page::kGravityResizeAspect);
    // The upright photo fits at full size in columns 50 to 250, with its marker at 50 to 79. A
    // turned one would leave this point in a white band.
    expectNear(at(square->imageRaster(), 55, 5), Qt::red);
    QImage squarePhoto = solid(200, 200, Qt::blue);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            squarePhoto.setPixelColor(x, y, Qt::red);
    const auto squareOnWide = page(squarePhoto, {300, 200});
    squareOnWide->setImageGravity(Page::kGravityResizeAspect);
    const QImage unturned = squareOnWide->imageRaster();
    expectNear(at(unturned, 55, 5), Qt::red);
    // The photo lies in columns 50 to 250 here too. A clockwise turn would move the 20-pixel
    // marker to columns 230 to 249, so blue at 245 rules it out.
    expectNear(at(unturned, 245, 5), Qt::blue);
}

// With a gravity outside the resize family the photo keeps its 300 x 200 pixels, although the
// raster asked for is 100 x 100.
TEST_F(PrintPageTest, OnlyResizeGravitiesScaleAndCrop)
{
    const auto centred = page(stripes(300, 200), {100, 100});
    centred->setImageGravity(QStringLiteral("center"));
    const CIImage image = centred->imagePreProcessWithOptions();
    EXPECT_EQ(image.extent(), QRectF(0, 0, 300, 200));
    // A base page without a raster size renders the photo at its own size as well.
    const auto sizeless = page(stripes(300, 200), {0, 0}, {0, 0});
    EXPECT_EQ(sizeless->imagePreProcessWithOptions().extent(), QRectF(0, 0, 300, 200));
}

TEST_F(PrintPageTest, UnequalResolutionsStretchTheRasterButNotThePreview)
{
    // Top half red, bottom half blue; a raster of 100 x 200 dots at 300 x 600 dpi is a square on paper.
    QImage photo = solid(100, 100, Qt::blue);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            photo.setPixelColor(x, y, Qt::red);
    // 100 dots at 300 dpi and 200 dots at 600 dpi are both a third of an inch. The square photo
    // therefore fills the raster uncropped, with its colour border stretched from row 50 to row
    // 100.
    const auto tall = page(photo, {100, 200}, {300, 600});
    const QImage raster = tall->imageRaster();
    ASSERT_EQ(raster.size(), QSize(100, 200));
    expectNear(at(raster, 50, 90), Qt::red);
    expectNear(at(raster, 50, 110), Qt::blue);

    const CIImage preview = tall->imagePreProcessWithOptions(
        {{Page::kIsPreviewImageOption, true}, {Page::kPreviewSizeOption, GeometryText::stringFromSize({64, 64})}});
    // The preview follows the shape on paper, a square. Taken from the dot counts it would be 32 x
    // 64.
    EXPECT_NEAR(preview.extent().width(), 64, 0.01);
    EXPECT_NEAR(preview.extent().height(), 64, 0.01);

    // The other way round: 600 x 300 dpi squeezes the rows.
    const auto wide = page(photo, {200, 100}, {600, 300});
    const QImage squeezed = wide->imageRaster();
    ASSERT_EQ(squeezed.size(), QSize(200, 100));
    // The 100 rows of the photo stay 100 rows while its columns double, so the border remains at
    // row 50, between the two rows checked.
    expectNear(at(squeezed, 100, 45), Qt::red);
    expectNear(at(squeezed, 100, 55), Qt::blue);
}

// With no raster size the preview box itself becomes the canvas.
TEST_F(PrintPageTest, APreviewWithoutARasterSizeFitsThePreviewBox)
{
    const auto sizeless = page(stripes(300, 200), {0, 0});
    const CIImage thumbnail = sizeless->imagePreProcessWithOptions(
        {{Page::kIsPreviewImageOption, true}, {Page::kPreviewSizeOption, QStringLiteral("{64, 64}")}});
    EXPECT_EQ(thumbnail.extent(), QRectF(0, 0, 64, 64));
    const QImage image = CIContext::render(thumbnail, thumbnail.extent());
    // The page still has its default fill gravity, yet row 2 is white: the photo is fitted to 64 x
    // 42.67, leaving bands of about 10.7 rows.
    expectNear(at(image, 32, 2), Qt::white);
}

TEST_F(PrintPageTest, PreviewsOfLargePhotosKeepTheFilesOrientation)
{
    // Stored landscape with its marker top left, shown upright (orientation 6): the marker top right.
    const QString path = m_dir.filePath(QStringLiteral("camera.jpg"));
    // The pixels are stored 1600 x 1200 and shown as 1200 x 1600, so the photo fits the box at 48
    // x 64.
    ASSERT_TRUE(QavoTest::makeJpeg(path, QSize(1600, 1200), 6));
    const auto sizeless = Page::create();
    sizeless->setInputImages({QUrl::fromLocalFile(path)});
    // Switched off so that a turn seen in the result can come from the file's orientation alone.
    sizeless->setAutoRotate(false);
    const CIImage preview = sizeless->imagePreProcessWithOptions(
        {{Page::kIsPreviewImageOption, true}, {Page::kPreviewSizeOption, QStringLiteral("{64, 64}")}});
    EXPECT_EQ(preview.extent(), QRectF(0, 0, 64, 64));
    const QImage image = CIContext::render(preview, preview.extent());
    // The wide tolerance allows for JPEG loss and for the strong reduction, which blends the
    // marker with its surroundings.
    expectNear(at(image, 50, 5), QavoTest::kFixtureMarkerColor, 40);   // the fitted photo lies at x 8 to 56
    expectNear(at(image, 2, 32), Qt::white);                          // the band beside the portrait photo
}

TEST_F(PrintPageTest, FiltersApplyWhenSwitchedOnEvenToTheEnlargedPhoto)
{
    std::shared_ptr<CIFilter> noRed = CIFilter::filterWithName(QStringLiteral("CIColorMatrix"));
    // A zero vector makes the red output 0 for any input, so (200, 100, 50) must become (0, 100,
    // 50).
    noRed->setValue(QStringLiteral("inputRVector"), QVariant::fromValue(CIVector{0, 0, 0, 0}));
    for (const QSize size : {QSize(50, 50), QSize(400, 400)}) {   // enlarged, then reduced
        const auto filtered = page(solid(size.width(), size.height(), QColor(200, 100, 50)), {100, 100});
        filtered->setImageFilters({{noRed}});
        // The switch is off on a new page, so setting filters must have turned it on.
        EXPECT_TRUE(filtered->applyImageFilters());
        expectNear(at(filtered->imageRaster(), 50, 50), QColor(0, 100, 50));
        // Switching off must bring back the original colours even though the filters stay
        // assigned.
        filtered->setApplyImageFilters(false);
        expectNear(at(filtered->imageRaster(), 50, 50), QColor(200, 100, 50));
    }
    // The page's own filter never gets an input image: renders use copies of it.
    EXPECT_FALSE(noRed->value(QStringLiteral("inputImage")).isValid());
}

// Guards against state shared between renders: a filter changed by one page's render would alter
// the pixels of the other.
TEST_F(PrintPageTest, RendersAtTheSameTimeDoNotDisturbEachOther)
{
    std::shared_ptr<CIFilter> controls = CIFilter::filterWithName(QStringLiteral("CIColorControls"));
    controls->setValue(QStringLiteral("inputSaturation"), 0.2);
    const auto first = page(stripes(600, 400), {300, 200});
    // A portrait photo on a landscape raster, so this page also goes through the automatic turn
    // while the first one does not.
    const auto second = page(solid(400, 600, Qt::yellow), {300, 200});
    first->setImageFilters({{controls}});
    second->setImageFilters({{controls}});   // one filter object serves both pages
    // Rendered one after the other, before the threads start, as the reference for both.
    const QImage expectedFirst = first->imageRaster();
    const QImage expectedSecond = second->imageRaster();
    QImage gotFirst, gotSecond;
    // Each thread writes to its own image, which is read after the join, so the test itself needs
    // no lock. Three rounds make it likelier that the renders overlap.
    std::thread a([&] { for (int i = 0; i < 3; ++i) gotFirst = first->imageRaster(); });
    std::thread b([&] { for (int i = 0; i < 3; ++i) gotSecond = second->imageRaster(); });
    a.join();
    b.join();
    // Compared without tolerance, since the same page must give the same pixels whether or not
    // another render is running.
    EXPECT_EQ(gotFirst, expectedFirst);
    EXPECT_EQ(gotSecond, expectedSecond);
}

TEST_F(PrintPageTest, APageWithoutAReadableImageRendersNothing)
{
    const auto empty = Page::create();
    empty->setOutputSize({100, 100});
    EXPECT_TRUE(empty->imagePreProcessWithOptions().isNull());
    const QString broken = m_dir.filePath(QStringLiteral("broken.jpg"));
    // The first two bytes are those of a JPEG, so the file starts like a photo and fails when it
    // is decoded.
    TestProfiles::write(broken, QByteArray("\xff\xd8 not a photo"));
    const auto unreadable = Page::create();
    unreadable->setInputImages({QUrl::fromLocalFile(broken)});
    unreadable->setOutputSize({100, 100});
    // Created before the renders because it has to be in place when the message is written.
    CapturedStderr captured;
    EXPECT_TRUE(unreadable->imageRaster().isNull());
    EXPECT_FALSE(unreadable->imageRasterWithProperties(nullptr).isValid());
    bool called = false;
    // The lambda takes any arguments, as the test asks just whether it is called. A failed render
    // must skip the callback and not pass it empty data.
    unreadable->rasterData([&](auto...) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_TRUE(captured.text().contains(QStringLiteral("cannot read the image"))) << captured.text().toStdString();
}

// ---------------------------------------------------------------------------------------------
// Rasters

TEST_F(PrintPageTest, RasterLayouts)
{
    // Photo and raster have the same size and one colour, so nothing is resampled and the bytes
    // can be compared exactly.
    const auto red = page(solid(4, 2, Qt::red), {4, 2});
    struct Case { QVariantMap asked; QByteArray first; int bytesPerPixel; };
    // The lengths are given because the data contain zero bytes, at which a plain C string would
    // end. The CMY bytes run yellow, magenta, cyan, so red is full, full, none.
    const QByteArray redRGB8("\xff\x00\x00", 3), redCMY8("\xff\xff\x00", 3);
    // Both bytes of a 16-bit sample are equal here, so these values hold in either byte order.
    const QByteArray redRGB16("\xff\xff\x00\x00\x00\x00", 6), redCMY16("\xff\xff\xff\xff\x00\x00", 6);
    const Case chunky[] = {
        {{}, redRGB8, 3},
        {{{Page::kCMYKey, true}}, redCMY8, 3},
        {{{Page::kBitsPerComponentKey, 16}}, redRGB16, 6},
        {{{Page::kBitsPerComponentKey, 16}, {Page::kCMYKey, true}}, redCMY16, 6},
        {{{Page::kBitsPerComponentKey, 12}, {Page::kCMYKey, true}}, redCMY8, 3},   // anything but 16 is 8 bits
    };
    for (const Case& c : chunky) {
        QVariantMap properties = c.asked;
        // The map works both ways: it carries the requested format in and comes back with the
        // layout of the raster.
        const QVariant raster = red->imageRasterWithProperties(&properties);
        ASSERT_EQ(raster.typeId(), QMetaType::QByteArray);
        const QByteArray bytes = raster.toByteArray();
        EXPECT_EQ(bytes.size(), 4 * 2 * c.bytesPerPixel);
        EXPECT_EQ(bytes.left(c.bytesPerPixel), c.first);
        EXPECT_EQ(properties.value(Page::kWidthKey).toInt(), 4);
        EXPECT_EQ(properties.value(Page::kHeightKey).toInt(), 2);
        EXPECT_EQ(properties.value(Page::kNumberOfComponentsKey).toInt(), 3);
        // This is the row length with four samples per pixel, 16 or 32 bytes, while the returned
        // bytes hold three per pixel, 12 or 24 a row. The value is therefore not the step between
        // rows of those bytes.
        EXPECT_EQ(properties.value(Page::kBytesPerRowKey).toInt(), 4 * 4 * (c.bytesPerPixel / 3));
        EXPECT_EQ(properties.value(Page::kAlphaInfoKey).toInt(), 5);
        EXPECT_FALSE(properties.value(Page::kColorSpaceKey).toString().isEmpty());
    }

    // Planar CMY: yellow, magenta and cyan planes, each one sample per pixel.
    QVariantMap properties;
    const QVariantList planes = red->cmy_8_planar(&properties).toList();
    ASSERT_EQ(planes.size(), 3);
    // One byte for each of the 4 x 2 pixels makes 8; the 16-bit planes below have 16.
    EXPECT_EQ(planes[0].toByteArray(), QByteArray(8, '\xff'));
    EXPECT_EQ(planes[1].toByteArray(), QByteArray(8, '\xff'));
    EXPECT_EQ(planes[2].toByteArray(), QByteArray(8, '\0'));
    const QVariantList rgb16 = red->rgb_16_planar(nullptr).toList();
    ASSERT_EQ(rgb16.size(), 3);
    EXPECT_EQ(rgb16[0].toByteArray(), QByteArray(16, '\xff'));
    EXPECT_EQ(rgb16[2].toByteArray(), QByteArray(16, '\0'));

    // The format operations set their own keys over the caller's and keep the rest.
    QVariantMap caller{{Page::kPlanarKey, true}};
    // The chunky operation sets bits and CMY but leaves the caller's planar key alone, so three
    // planes come back.
    EXPECT_EQ(red->cmy_8_chunky(&caller).toList().size(), 3);
    EXPECT_EQ(caller.value(Page::kBitsPerComponentKey).toInt(), 8);
    // Without a dictionary the raster still comes, in 8-bit RGB.
    EXPECT_EQ(red->imageRasterWithProperties(nullptr).toByteArray().left(3), redRGB8);

    // The block gets the raster once, with its layout.
    int calls = 0;
    // Unlike the byte arrays above, the callback gets the raster with its alpha channel: four
    // components, 4 x 4 = 16 bytes a row.
    red->rasterData([&](size_t width, size_t height, size_t bytesPerRow, size_t bits, size_t components, quint32 alpha,
                        quint32 reserved, const QByteArray& pixels) {
        ++calls;
        EXPECT_EQ(width, 4u);
        EXPECT_EQ(height, 2u);
        EXPECT_EQ(bytesPerRow, 16u);
        EXPECT_EQ(bits, 8u);
        EXPECT_EQ(components, 4u);
        EXPECT_EQ(alpha, Page::kAlphaPremultipliedLast);
        EXPECT_EQ(reserved, 0u);
        EXPECT_EQ(pixels.left(4), QByteArray("\xff\x00\x00\xff", 4));
    });
    EXPECT_EQ(calls, 1);
}

TEST_F(PrintPageTest, OutputColourSpace)
{
    const auto tinted = page(solid(8, 8, Qt::red), {8, 8});
    const QString wide = m_dir.filePath(QStringLiteral("wide.icc"));
    const QString grey = m_dir.filePath(QStringLiteral("grey.icm"));
    const QString cmyk = m_dir.filePath(QStringLiteral("press.icc"));
    ASSERT_TRUE(TestProfiles::write(wide, TestProfiles::wideRGB("Wide")));
    ASSERT_TRUE(TestProfiles::write(grey, TestProfiles::grey("Grey")));
    ASSERT_TRUE(TestProfiles::write(cmyk, TestProfiles::cmyk("Press")));

    // An RGB printer profile: rasters are converted into it.
    tinted->setPrinterProfileICC(QUrl::fromLocalFile(wide));
    EXPECT_EQ(tinted->outputColorSpace()->model(), ColorSpace::RGB);
    const QImage converted = tinted->imageRaster();
    // Pure sRGB red lies inside the wider gamut, so its red value there is below 255. A result of
    // 250 or more would mean that no conversion took place.
    EXPECT_LT(at(converted, 4, 4).red(), 250);
    // The raster data are converted alike.
    EXPECT_NEAR(quint8(tinted->imageRasterWithProperties(nullptr).toByteArray().at(0)), at(converted, 4, 4).red(), 1);

    // Colour management 0 prints sRGB whatever the profile.
    tinted->setColorManagement(0);
    // Exact, because an sRGB photo printed as sRGB must not change at all.
    expectNear(at(tinted->imageRaster(), 4, 4), Qt::red, 0);
    tinted->setColorManagement(2);

    // A grey profile is kept; rasters stay RGB (sRGB).
    tinted->setPrinterProfileICC(QUrl::fromLocalFile(grey));
    EXPECT_EQ(tinted->outputColorSpace()->model(), ColorSpace::Monochrome);
    expectNear(at(tinted->imageRaster(), 4, 4), Qt::red, 0);
    // The render falls back to sRGB for the grey profile without touching the setting, in contrast
    // to the CMYK case below.
    EXPECT_EQ(tinted->colorManagement(), 2);

    // A CMYK profile is dropped at the first render, with its model number in the log.
    tinted->setPrinterProfileICC(QUrl::fromLocalFile(cmyk));
    // Setting the profile logs nothing that is checked here; the message is expected from the
    // render that follows.
    CapturedStderr captured;
    expectNear(at(tinted->imageRaster(), 4, 4), Qt::red, 0);
    EXPECT_TRUE(captured.text().contains(QStringLiteral("incompatible color space 2 for color profile. must be RGB or monochrome!")))
        << captured.text().toStdString();
    EXPECT_TRUE(tinted->printerProfileICC().isEmpty());
    // Dropping the profile also returns colour management to 1, the value of a new page.
    EXPECT_EQ(tinted->colorManagement(), 1);
}

// ---------------------------------------------------------------------------------------------
// Thumbnail and preview

TEST_F(PrintPageTest, ThumbnailAndPreviewRenderOnThePoolAndArriveOnTheMainThread)
{
    const auto shown = page(stripes(300, 200), {150, 100});
    QStringList changes;
    // Connected without a receiver object, the lambda runs in the thread that emits the signal, so
    // the check inside shows where the page emits it.
    QObject::connect(shown.get(), &Page::didChangeValueForKey, [&](const QString& key) {
        EXPECT_TRUE(QThread::currentThread() == qApp->thread()) << key.toStdString();
        changes.append(key);
    });

    EXPECT_TRUE(shown->imageThumbnail().isNull());   // the first call starts the render
    // The flag is true from the call that starts a render until its result has been announced.
    EXPECT_TRUE(shown->didUpdateImageThumbnail());
    ASSERT_TRUE(spinUntil([&] { return changes.contains(QStringLiteral("imageThumbnail")); }));
    EXPECT_FALSE(shown->didUpdateImageThumbnail());
    // 64 x 100 / 150 = 42.67, cut to 42 rows.
    EXPECT_EQ(shown->imageThumbnail().size(), QSize(64, 42));   // 64 x 64 box, the photo's proportions

    // Twice while the first render runs: one render.
    EXPECT_TRUE(shown->imagePreview().isNull());
    EXPECT_TRUE(shown->imagePreview().isNull());
    ASSERT_TRUE(spinUntil([&] { return changes.contains(QStringLiteral("imagePreview")); }));
    // Gives a surplus second render time to arrive. Counting at once could pass before it was
    // announced.
    spinFor(200);
    EXPECT_EQ(changes.count(QStringLiteral("imagePreview")), 1);
    EXPECT_EQ(shown->imagePreview().size(), QSize(150, 100));
    // That call started a new render, which dropped the thumbnail.
    EXPECT_TRUE(shown->didUpdateImagePreview());
    ASSERT_TRUE(spinUntil([&] { return changes.count(QStringLiteral("imagePreview")) == 2; }));
    EXPECT_TRUE(shown->imageThumbnail().isNull());
    ASSERT_TRUE(spinUntil([&] { return changes.count(QStringLiteral("imageThumbnail")) == 2; }));
}

// Counts the queues by asking until the first one returns. The round may start anywhere, as
// earlier renders can have moved it on.
TEST_F(PrintPageTest, TheRenderingPoolTurnsRound)
{
    const DispatchQueue first = Page::renderingQueue();
    QList<DispatchQueue> queues{first};
    // The limit ends the loop even if the first queue never comes back.
    for (int i = 0; i < 64; ++i) {
        const DispatchQueue next = Page::renderingQueue();
        if (next == first)
            break;
        queues.append(next);
    }
    // One queue per logical processor, each once in a round.
    EXPECT_EQ(qsizetype(queues.size()), qsizetype(std::max(1u, std::thread::hardware_concurrency())));
    QSet<QByteArray> labels;
    for (const DispatchQueue& queue : queues) {
        EXPECT_TRUE(queue.label().startsWith("printPage.rendering.")) << queue.label().constData();
        labels.insert(queue.label());
    }
    // A set drops repeats, so equal sizes mean that no two queues share a label.
    EXPECT_EQ(labels.size(), queues.size());
    EXPECT_EQ(Page::atomicQueue().label(), QByteArray("shared.atomic.printPage"));
}

// ---------------------------------------------------------------------------------------------
// The model

class RecordingPrinter : public MRVKLN_USBPrinter
{
public:
    // The page puts this text in front of the photo's file name in its own description.
    QString description() const override { return QStringLiteral("DS620 #7"); }
    // Keeps the shared pointer instead of printing, so a test can check that the very same page
    // arrived and not a copy.
    void printPage(const std::shared_ptr<MRVKLN_PrintPage>& page) override { printed.append(page); }
    QList<std::shared_ptr<MRVKLN_PrintPage>> printed;
};

TEST_F(PrintPageTest, DefaultsCopiesAndAccessors)
{
    const auto original = page(stripes(30, 20), {30, 20});
    EXPECT_EQ(original->colorManagement(), 1);
    EXPECT_EQ(original->copies(), 1);
    EXPECT_TRUE(original->autoRotate());
    EXPECT_EQ(original->imageGravity(), Page::kGravityResizeAspectFill);
    EXPECT_FALSE(original->applyImageFilters());
    EXPECT_FALSE(original->requiresIdealMedia());
    EXPECT_TRUE(original->dateInit().isValid());
    // No raster has been rendered yet, whereas the pixel width is known from the output size
    // alone.
    EXPECT_EQ(original->bytesPerRow(), 0u);
    EXPECT_EQ(original->pixelsWide(), 30u);
    EXPECT_TRUE(original->maskImage1ForFrame({0, 0, 10, 10}, 3).isNull());
    EXPECT_EQ(Page::create()->outputSize(), QSizeF(0, 0));
    EXPECT_EQ(Page::create()->outputResolution(), QSizeF(0, 0));

    const auto printer = std::make_shared<RecordingPrinter>();
    original->setPrinter(printer);
    // This and the next four values belong to one job. They are set away from their defaults so
    // that the checks on the copy can tell a reset from a value never set.
    original->setCopies(4);
    original->setFileURLs({QUrl::fromLocalFile(QStringLiteral("/record.plist"))});
    original->setRequiredModel(QStringLiteral("DNP DS620"));
    original->setDestinationLabel(QStringLiteral("Booth"));
    original->setPrinterModel(54);
    original->setColorManagement(2);
    original->setImageGravity(Page::kGravityResizeAspect);

    const std::shared_ptr<Page> copy = original->copy();
    EXPECT_EQ(copy->inputImages(), original->inputImages());
    EXPECT_EQ(copy->colorManagement(), 2);
    EXPECT_EQ(copy->printer(), printer);
    EXPECT_EQ(copy->imageGravity(), Page::kGravityResizeAspect);
    // A copy keeps photos, printer and rendering settings but starts as a fresh job: copies goes
    // from 4 back to 1 and the printer model from 54 to 0.
    EXPECT_EQ(copy->copies(), 1);
    EXPECT_TRUE(copy->fileURLs().isEmpty());
    EXPECT_TRUE(copy->requiredModel().isEmpty());
    EXPECT_TRUE(copy->destinationLabel().isEmpty());
    EXPECT_EQ(copy->printerModel(), 0u);
    copy->setMediaName(QStringLiteral("6 x 8"));   // its own properties
    // The original must not see the change, so the two pages cannot be sharing one set of
    // properties.
    EXPECT_TRUE(original->mediaName().isNull());

    EXPECT_EQ(original->description(), QStringLiteral("DS620 #7 - photo0.png"));
    original->print();
    ASSERT_EQ(printer->printed.size(), 1);
    EXPECT_EQ(printer->printed.first(), original);
    // Without a printer nothing happens.
    const auto alone = Page::create();
    // Nothing is compared afterwards; the call just has to return.
    alone->print();

    // The preview item: the indexed image, else the first.
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/a.jpg")), b = QUrl::fromLocalFile(QStringLiteral("/b.jpg"));
    alone->setInputImages({a, b});
    EXPECT_EQ(alone->previewItemsCount(), 2);
    // Index 1 is the second image, while 5 and -1 are out of range and fall back to the first. The
    // list checks both ends because a negative index needs its own test.
    for (const auto& [index, url] : {std::pair{1, b}, {5, a}, {-1, a}, {0, a}}) {
        alone->setPreviewItemIndex(index);
        EXPECT_EQ(alone->previewItemURL(), url) << index;
    }
    alone->setReason(QStringLiteral("Paper End"));
    EXPECT_EQ(alone->reason(), QStringLiteral("Paper End"));
    alone->setReason(QString());
    // A null reason removes the key and does not store an empty text.
    EXPECT_FALSE(alone->properties().contains(Page::kReasonKey));
}

TEST(PrintPageFactory, ModelNamesPickThePageClass)
{
    const std::shared_ptr<Page> dnp = Page::printPageForModel(QStringLiteral("DNP DS620"));
    ASSERT_TRUE(dnp);
    EXPECT_TRUE(dynamic_cast<MRVKLN_PrintPage_DNP*>(dnp.get()));
    EXPECT_EQ(dnp->requiredModel(), QStringLiteral("DNP DS620"));
    EXPECT_EQ(dnp->printerModel(), 0u);
    // A page made from a model name starts with this reason, before a printer has been assigned.
    EXPECT_EQ(dnp->reason(), QStringLiteral("Unsupported Printer/Media"));
    // The spellings vary in case and length, and each must give a null page rather than a DNP one.
    for (const char* name : {"Mitsubishi CP-D90DW", "mitsubishi CP-D80", "MITSU 70"})
        EXPECT_FALSE(Page::printPageForModel(QString::fromLatin1(name))) << name;
    EXPECT_FALSE(Page::printPageForOldQavo(QVariantMap{{QStringLiteral("printer"), 56}}));
    // Both codes give a DNP page that keeps its code, 0 included, whereas 56 above gives none.
    for (int code : {58, 0}) {
        const auto page = Page::printPageForOldQavo(QVariantMap{{QStringLiteral("printer"), code}});
        ASSERT_TRUE(page) << code;
        EXPECT_TRUE(dynamic_cast<MRVKLN_PrintPage_DNP*>(page.get()));
        EXPECT_EQ(page->printerModel(), quint64(code));
    }
    // A value that is not a map holds no printer entry, and it gives no page instead of being
    // treated like code 0.
    EXPECT_FALSE(Page::printPageForOldQavo(QVariant(42)));
}

} // namespace
