#include "CIContext.h"
#include "CIFilter.h"
#include "CIFilterRegistry.h"
#include "CIImage.h"
#include "PlugInSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

const QColor kScreen(30, 200, 60);
const QColor kSkin(225, 172, 140);
const QColor kHair(45, 32, 28);
const QColor kShirt(40, 60, 170);
const QColor kWhite(240, 240, 240);

// A green screen with a subject: skin, hair, a blue shirt and a white collar.
QImage greenScreen(int w = 240, int h = 180)
{
    QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
    image.fill(kScreen);
    QPainter painter(&image);
    painter.fillRect(QRect(w / 3, h / 6, w / 3, h / 6), kHair);
    painter.fillRect(QRect(w / 3, h / 3, w / 3, h / 6), kSkin);
    painter.fillRect(QRect(w / 4, h / 2, w / 2, h / 12), kWhite);
    painter.fillRect(QRect(w / 4, h / 2 + h / 12, w / 2, h / 3), kShirt);
    return image;
}

QList<QPoint> subjectPoints(int w = 240, int h = 180)
{
    return {{w / 2, h / 4}, {w / 2, h * 5 / 12}, {w / 2, h / 2 + h / 24}, {w / 2, h * 3 / 4}};
}

QList<QPoint> screenPoints(int w = 240, int h = 180)
{
    return {{2, 2}, {w - 3, h - 3}, {w / 8, h / 2}, {w * 7 / 8, h / 4}};
}

QStringList g_verdalumeMessages;

void verdalumeCollect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_verdalumeMessages.append(message);
}

class Verdalume : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loadStagedPlugIns("Verdalume"));
        filter = CIFilter::filterWithName(QStringLiteral("Verdalume"));
        ASSERT_TRUE(filter);
    }

    QImage key(const QImage& image)
    {
        filter->setValue(QStringLiteral("inputImage"), QVariant::fromValue(CIImage::imageWithQImage(image)));
        const CIImage out = filter->outputImage();
        return CIContext::render(out, out.extent());
    }

    std::unique_ptr<CIFilter> filter;
};

} // namespace

TEST_F(Verdalume, FreshFilterHasItsDefaults)
{
    EXPECT_EQ(filter->inputKeys(),
              (QStringList{"inputImage", "inputColorAMin", "inputColorAMax", "inputColorBMin", "inputColorBMax",
                           "inputMaskingMap", "inputRangePadding", "inputRangeSoftness", "inputApplyBlur",
                           "inputVisionKeep", "inputAutoLose", "inputImageMap"}));
    struct Case { const char* key; QVariant value; };
    for (const Case& c : {Case{"inputColorAMin", 0.0}, Case{"inputColorAMax", 0.133}, Case{"inputColorBMin", 0.0},
                          Case{"inputColorBMax", 1.0}, Case{"inputRangePadding", 1.0}, Case{"inputRangeSoftness", 0.3},
                          Case{"inputApplyBlur", false}, Case{"inputVisionKeep", QStringLiteral("off")},
                          Case{"inputAutoLose", false}})
        EXPECT_EQ(filter->value(QString::fromLatin1(c.key)), c.value) << c.key;
    // The masking map reads back unset, though its attribute default is the empty string.
    EXPECT_FALSE(filter->value(QStringLiteral("inputMaskingMap")).isValid());
    EXPECT_EQ(filter->attributesForKey(QStringLiteral("inputMaskingMap")).value(kCIAttributeDefault), QVariant(QString()));
    const QVariantMap padding = filter->attributesForKey(QStringLiteral("inputRangePadding"));
    EXPECT_EQ(padding.value(kCIAttributeMin).toDouble(), 0.25);
    EXPECT_EQ(padding.value(kCIAttributeMax).toDouble(), 4.0);
    EXPECT_EQ(padding.value(kCIAttributeSliderMin).toDouble(), 0.5);
    EXPECT_EQ(padding.value(kCIAttributeSliderMax).toDouble(), 3.0);
    EXPECT_EQ(filter->attributesForKey(QStringLiteral("inputApplyBlur")).value(kCIAttributeType).toString(),
              QStringLiteral("CIAttributeTypeBoolean"));
    EXPECT_EQ(filter->attributesForKey(QStringLiteral("inputApplyBlur")).value(kCIAttributeDescription).toString(),
              QStringLiteral("Soft edge on the legacy box tests, width from inputRangeSoftness"));

    filter->setValue(QStringLiteral("inputImage"), QVariant::fromValue(CIImage::imageWithQImage(greenScreen())));
    EXPECT_FALSE(filter->value(QStringLiteral("inputImageMap")).isValid());
    EXPECT_FALSE(filter->value(QStringLiteral("colorRanges")).isValid());
    EXPECT_TRUE(filter->outputKeys().contains(QStringLiteral("colorRanges")));
}

TEST_F(Verdalume, KeysAGreenScreen)
{
    const QImage keyed = key(greenScreen());
    ASSERT_EQ(keyed.size(), QSize(240, 180));
    for (const QPoint& p : screenPoints())
        EXPECT_LT(keyed.pixelColor(p).alphaF(), 0.1) << p.x() << "," << p.y();
    for (const QPoint& p : subjectPoints()) {
        EXPECT_GT(keyed.pixelColor(p).alphaF(), 0.9) << p.x() << "," << p.y();
    }
    EXPECT_EQ(keyed.pixelColor(subjectPoints()[1]), kSkin);

    // Without an input image there is no output.
    filter->setValue(QStringLiteral("inputImage"), QVariant());
    EXPECT_TRUE(filter->outputImage().isNull());
}

TEST_F(Verdalume, OverrideAreasForceTheKey)
{
    // Left half of the subject excluded (red area), a patch of screen included (green area),
    // a cleared area inside the exclusion keys normally again.
    filter->setValue(QStringLiteral("inputMaskingMap"), QStringLiteral("RR0,0.5,1.000RG.9.9.1.1RA.45.2.05.05"));
    const QImage keyed = key(greenScreen());
    EXPECT_EQ(keyed.pixelColor(100, 45).alpha(), 0);           // hair inside the exclusion
    EXPECT_EQ(keyed.pixelColor(140, 45).alpha(), 255);         // hair outside it
    EXPECT_EQ(keyed.pixelColor(235, 5).alpha(), 255);          // screen inside the include area (top right)
    EXPECT_EQ(keyed.pixelColor(235, 30).alpha(), 0);

    const CIImage map = filter->value(QStringLiteral("inputImageMap")).value<CIImage>();
    ASSERT_FALSE(map.isNull());
    EXPECT_EQ(map.extent(), QRectF(0, 0, 240, 180));
    const QImage bitmap = CIContext::render(map, map.extent());
    EXPECT_EQ(bitmap.pixelColor(10, 90), QColor(255, 0, 0));
    EXPECT_EQ(bitmap.pixelColor(235, 5), QColor(0, 255, 0));

    // A custom area with its own box: everything with a above the bottom of the range is kept there.
    filter->setValue(QStringLiteral("inputMaskingMap"), QStringLiteral("RB0,0,1.000,1.000:0,.001,0,1.000"));
    const QImage custom = key(greenScreen());
    EXPECT_GT(custom.pixelColor(2, 2).alpha(), 200);
}

TEST_F(Verdalume, SampleAreasFitRanges)
{
    // A blue screen is outside the default box; a lose sample on it keys it.
    QImage blueScreen(200, 100, QImage::Format_RGBA8888_Premultiplied);
    blueScreen.fill(QColor(20, 50, 200));
    {
        QPainter painter(&blueScreen);
        painter.fillRect(QRect(80, 30, 40, 40), kSkin);
    }
    EXPECT_GT(key(blueScreen).pixelColor(5, 5).alpha(), 200);
    filter->setValue(QStringLiteral("inputMaskingMap"), QStringLiteral("RL0,0.1,1.000"));
    const QImage keyed = key(blueScreen);
    EXPECT_LT(keyed.pixelColor(5, 5).alpha(), 10);
    EXPECT_LT(keyed.pixelColor(190, 50).alpha(), 10);
    EXPECT_EQ(keyed.pixelColor(100, 50).alpha(), 255);

    const QVariantList ranges = filter->value(QStringLiteral("colorRanges")).toList();
    ASSERT_EQ(ranges.size(), 1);
    const QVariantMap range = ranges.first().toMap();
    EXPECT_EQ(range.value(QStringLiteral("type")).toInt(), 0);
    EXPECT_EQ(range.value(QStringLiteral("auto")).toInt(), 0);
    EXPECT_DOUBLE_EQ(range.value(QStringLiteral("kInner2")).toDouble(), 9.35);
    EXPECT_TRUE(range.value(QStringLiteral("cloud")).typeId() == QMetaType::QByteArray);
    EXPECT_EQ(range.value(QStringLiteral("cloud")).toByteArray().size() % 12, 0);
    EXPECT_EQ(range.value(QStringLiteral("center")).toList().size(), 3);

    filter->setValue(QStringLiteral("inputRangePadding"), 2.0);
    filter->setValue(QStringLiteral("inputRangeSoftness"), 0.5);
    const QVariantMap padded = filter->value(QStringLiteral("colorRanges")).toList().first().toMap();
    EXPECT_NEAR(padded.value(QStringLiteral("kInner2")).toDouble(), 37.4, 1e-9);
    EXPECT_NEAR(padded.value(QStringLiteral("kOuter2")).toDouble(), 84.150001, 1e-9);
    filter->setValue(QStringLiteral("inputRangePadding"), 0.01);
    EXPECT_NEAR(filter->value(QStringLiteral("colorRanges")).toList().first().toMap().value(QStringLiteral("kInner2")).toDouble(),
                0.023375, 1e-12);

    // A keep sample on the screen itself lies wholly inside the lose range: no keep range, and a log line.
    g_verdalumeMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(verdalumeCollect);
    filter->setValue(QStringLiteral("inputMaskingMap"), QStringLiteral("RL0,0.1,1.000RK.01.01.05.05"));
    qInstallMessageHandler(previous);
    EXPECT_EQ(filter->value(QStringLiteral("colorRanges")).toList().size(), 1);
    EXPECT_TRUE(g_verdalumeMessages.contains(QStringLiteral("Verdalume: sample area RK.01.01.05.05 has too few usable pixels (all inside a Lose range?)")))
        << g_verdalumeMessages.join('\n').toStdString();

    // A keep sample on the skin gives a keep range that protects it even from a lose range over it.
    filter->setValue(QStringLiteral("inputMaskingMap"), QStringLiteral("RL0,0,1.000,1.000RK.42.32.16.36"));
    const QVariantList both = filter->value(QStringLiteral("colorRanges")).toList();
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[1].toMap().value(QStringLiteral("type")).toInt(), 1);
    EXPECT_TRUE(both[1].toMap().contains(QStringLiteral("conflict")));
    EXPECT_EQ(key(blueScreen).pixelColor(100, 50).alpha(), 255);
}

TEST_F(Verdalume, MapFollowsAnImageAwayFromTheOrigin)
{
    const CIImage moved = CIImage::imageWithQImage(greenScreen()).imageByTranslating(100, 50);
    filter->setValue(QStringLiteral("inputMaskingMap"), QStringLiteral("RR0,0.5,1.000"));
    filter->setValue(QStringLiteral("inputImage"), QVariant::fromValue(moved));
    const CIImage map = filter->value(QStringLiteral("inputImageMap")).value<CIImage>();
    EXPECT_EQ(map.extent(), QRectF(100, 50, 240, 180));
    const CIImage out = filter->outputImage();
    EXPECT_EQ(out.extent(), QRectF(100, 50, 240, 180));
    const QImage keyed = CIContext::render(out, out.extent());
    EXPECT_EQ(keyed.pixelColor(100, 45).alpha(), 0);
    EXPECT_EQ(keyed.pixelColor(140, 45).alpha(), 255);
}

TEST_F(Verdalume, PersonMasksAreUnavailableAndSaidSo)
{
    g_verdalumeMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(verdalumeCollect);
    filter->setValue(QStringLiteral("inputImage"), QVariant::fromValue(CIImage::imageWithQImage(greenScreen())));
    filter->setValue(QStringLiteral("inputVisionKeep"), QStringLiteral("person")); // not available: nothing asked
    filter->setValue(QStringLiteral("inputAutoLose"), true);
    filter->setValue(QStringLiteral("inputAutoLose"), true); // the failed mode is not asked again
    qInstallMessageHandler(previous);
    EXPECT_EQ(g_verdalumeMessages.filter(QStringLiteral("Verdalume: no Vision mask")),
              (QStringList{QStringLiteral("Verdalume: no Vision mask (person): Vision mask mode \"person\" is not available on this OS")}));
    // The filter carries on without a keep mask or automatic ranges.
    EXPECT_FALSE(filter->value(QStringLiteral("colorRanges")).isValid());
    const QImage keyed = CIContext::render(filter->outputImage(), QRectF(0, 0, 240, 180));
    EXPECT_LT(keyed.pixelColor(2, 2).alphaF(), 0.1);
}

namespace {

// A person segmentation in place of the engine: the subject of greenScreen() (its middle third
// across, from a sixth down to the bottom) at a quarter of the picture's size, so that the host
// must stretch it; it notes the quality asked for.
struct FakeSegmentation
{
    FakeSegmentation()
    {
        CIFilterRegistry::setPersonSegmentation([this](const QImage& picture, unsigned quality, QString*) {
            ++calls;
            lastQuality = int(quality);
            lastSize = picture.size();
            QImage mask(picture.size() / 4, QImage::Format_Grayscale8);
            mask.fill(0);
            QPainter painter(&mask);
            painter.fillRect(QRectF(mask.width() / 4.0, mask.height() / 6.0, mask.width() / 2.0, mask.height()), Qt::white);
            return mask;
        });
    }
    ~FakeSegmentation() { CIFilterRegistry::setPersonSegmentation({}); }
    int calls = 0;
    int lastQuality = -1;
    QSize lastSize;
};

// greenScreen() on a grey backdrop, with a green patch on the shirt that a green key would take.
QImage greyBackdropWithGreenPatch(int w = 240, int h = 180)
{
    QImage image = greenScreen(w, h);
    QPainter painter(&image);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (image.pixelColor(x, y) == kScreen)
                image.setPixelColor(x, y, QColor(128, 126, 120));
    painter.fillRect(QRect(w / 2 - 10, h * 3 / 4 - 6, 20, 12), kScreen);
    return image;
}

} // namespace

TEST_F(Verdalume, PersonMaskKeepsThePersonWhateverTheirColour)
{
    FakeSegmentation segmentation;
    QImage photo = greenScreen();
    QPainter(&photo).fillRect(QRect(110, 125, 20, 12), kScreen);   // green on the shirt
    EXPECT_EQ(key(photo).pixelColor(120, 130).alpha(), 0);   // the green key takes it
    filter->setValue(QStringLiteral("inputVisionKeep"), QStringLiteral("person"));
    const QImage kept = key(photo);
    EXPECT_EQ(kept.pixelColor(120, 130).alpha(), 255);   // inside the person: kept
    EXPECT_EQ(kept.pixelColor(10, 10).alpha(), 0);       // the screen still goes
    EXPECT_EQ(segmentation.lastQuality, 0);
    EXPECT_EQ(segmentation.lastSize, QSize(240, 180));

    // Placed on an extent away from the origin, the mask follows it.
    const CIImage moved = CIImage::imageWithQImage(photo).imageByTranslating(100, 50);
    filter->setValue(QStringLiteral("inputImage"), QVariant::fromValue(moved));
    const QImage movedKey = CIContext::render(filter->outputImage(), moved.extent());
    EXPECT_EQ(movedKey.pixelColor(120, 130).alpha(), 255);
    EXPECT_EQ(movedKey.pixelColor(10, 10).alpha(), 0);
    // "both" is the person alone here; "scene" is not available and says so.
    filter->setValue(QStringLiteral("inputVisionKeep"), QStringLiteral("both"));
    EXPECT_EQ(CIContext::render(filter->outputImage(), moved.extent()).pixelColor(120, 130).alpha(), 255);
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    filter->setValue(QStringLiteral("inputVisionKeep"), QStringLiteral("scene"));
    filter->setValue(QStringLiteral("inputAutoLose"), true);
    filter->setValue(QStringLiteral("inputAutoLose"), false);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_messages.filter(QStringLiteral("Verdalume: no Vision mask")).isEmpty());
    EXPECT_EQ(CIContext::render(filter->outputImage(), moved.extent()).pixelColor(120, 130).alpha(), 0);
}

TEST_F(Verdalume, AutomaticLoseRangesLearnTheBackdropOutsideThePerson)
{
    FakeSegmentation segmentation;
    const QImage photo = greyBackdropWithGreenPatch();
    EXPECT_EQ(key(photo).pixelColor(5, 5).alpha(), 255);   // a grey backdrop is no green screen
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    qputenv("CK_DEBUG", "1");
    filter->setValue(QStringLiteral("inputAutoLose"), true);
    qunsetenv("CK_DEBUG");
    qInstallMessageHandler(previous);
    const QVariantList ranges = filter->value(QStringLiteral("colorRanges")).toList();
    ASSERT_FALSE(ranges.isEmpty());
    EXPECT_EQ(ranges.first().toMap().value(QStringLiteral("auto")).toInt(), 1);
    EXPECT_EQ(ranges.first().toMap().value(QStringLiteral("type")).toInt(), 0);
    const QStringList statistics = g_messages.filter(QStringLiteral("Verdalume: auto-lose "));
    ASSERT_EQ(statistics.size(), 1);
    EXPECT_TRUE(statistics.first().contains(QStringLiteral("inside at padding 1")));
    const QImage keyed = CIContext::render(filter->outputImage(), QRectF(0, 0, 240, 180));
    EXPECT_LT(keyed.pixelColor(5, 5).alpha(), 30);        // the backdrop goes
    EXPECT_EQ(keyed.pixelColor(120, 75).alpha(), 255);    // the face stays
    // The same mode and image: no second segmentation.
    const int calls = segmentation.calls;
    filter->setValue(QStringLiteral("inputAutoLose"), true);
    EXPECT_EQ(segmentation.calls, calls);
}

TEST_F(Verdalume, BlurSoftensTheBoxEdge)
{
    // A colour just outside the box is partly kept with a soft edge and fully kept without one.
    QImage edge(8, 8, QImage::Format_RGBA8888_Premultiplied);
    edge.fill(QColor(100, 140, 100)); // a green grey with Lab a about -22, just above the box
    const int hard = key(edge).pixelColor(3, 3).alpha();
    filter->setValue(QStringLiteral("inputApplyBlur"), true);
    filter->setValue(QStringLiteral("inputRangeSoftness"), 2.0);
    const int soft = key(edge).pixelColor(3, 3).alpha();
    EXPECT_EQ(hard, 255);
    EXPECT_LT(soft, 255);
    EXPECT_GT(soft, 0);
}
