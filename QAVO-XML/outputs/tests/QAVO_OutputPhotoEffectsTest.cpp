/*
 * Follows a photo effect from its name or filter text to configured filters, to the text an output
 * stores and to the changed pixels, with or without a watermark. The tests share state that lasts
 * beyond one of them: the effect tables on QAVO_Output, the user defaults, the environment
 * variable that decides the role, and the set of loaded plug-ins. The fixture installs and clears
 * the tables, and asRole restores the variable. A loaded plug-in stays for the rest of the
 * process, so the case without it runs in a second process.
 */
#include "QAVO_OutputPhotoEffects.h"

#include "QAVO_OutputDocument.h"

#include "QAVO.h"

#include "CIFilter.h"
#include "CIPlugIn.h"
#include "CIVector.h"
#include "Defaults.h"
#include "Paths.h"
#include "RunProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace {

// An en dash, which divides the effect list into groups. It is an ordinary entry of that list but
// not an effect, so it gives no filters and stepping passes over it.
const QString kDash = QString(QChar(0x2013));

// The station's registered adjustments, as its start-up registers them.
void registerOldTimeDefaults()
{
    Defaults::standard().registerDefaults({{QStringLiteral("prefOldTimeR"), 0.43}, {QStringLiteral("prefOldTimeG"), -0.09},
                                           {QStringLiteral("prefOldTimeB"), -0.31}, {QStringLiteral("prefOldTimeEV"), 0.2},
                                           {QStringLiteral("prefOldTimeSepiaR"), 0.43}, {QStringLiteral("prefOldTimeSepiaG"), -0.09},
                                           {QStringLiteral("prefOldTimeSepiaB"), -0.31}});
}

void loadSepiaPlugIn()
{
    // Finding nothing to load is accepted here; what the tests depend on is that the filter is
    // available afterwards, which the next check settles.
    ASSERT_GE(CIPlugIn::loadPlugInsFromFolder(Paths::resourcesFolder(), {QStringLiteral("QAVOOldTimeSepia")}), 0);
    ASSERT_TRUE(CIFilter::isFilterAvailable(QStringLiteral("OldTimeSepia")));
}

// Runs `body` as the given role (the bundle identifier decides station or processor).
void asRole(const QString& bundleIdentifier, const std::function<void()>& body)
{
    const QByteArray saved = qgetenv("QAVO_BUNDLE_IDENTIFIER");
    // The role holds only while the body runs, so calls that depend on it, such as setPhotoEffect,
    // belong inside the body. The output itself may be made outside.
    qputenv("QAVO_BUNDLE_IDENTIFIER", bundleIdentifier.toUtf8());
    body();
    // A null array means that the variable was not set. It is then removed again, since an empty
    // string would still count as set.
    if (saved.isNull())
        qunsetenv("QAVO_BUNDLE_IDENTIFIER");
    else
        qputenv("QAVO_BUNDLE_IDENTIFIER", saved);
}

double number(const std::shared_ptr<CIFilter>& filter, const char* key)
{
    return filter->value(QLatin1String(key)).toDouble();
}

// A photo of coloured bands: red, green and blue across, so that only a grey result is grey.
QImage colourBands(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Integer division sets the borders: at a width of 2000 red covers columns 0 to 665, green
        // 666 to 1332 and blue the rest. In each band the channels lie far apart, so an unfiltered
        // pixel cannot pass isGrey.
        for (int x = 0; x < width; ++x)
            line[x] = x < width / 3 ? qRgb(220, 40, 30) : x < 2 * width / 3 ? qRgb(30, 200, 60) : qRgb(20, 50, 230);
    }
    return image;
}

// Allows a difference of 2 between neighbouring channels for rounding, so (90, 91, 92) is grey and
// the green band's (30, 200, 60) is not.
bool isGrey(QRgb pixel)
{
    return std::abs(qRed(pixel) - qGreen(pixel)) <= 2 && std::abs(qGreen(pixel) - qBlue(pixel)) <= 2;
}

// Installs the effects before each test and clears both static settings of QAVO_Output afterwards,
// so that nothing leaks into tests that do not use this fixture.
class PhotoEffects : public testing::Test
{
protected:
    void SetUp() override { QAVO_OutputPhotoEffects::install(); }
    void TearDown() override
    {
        QAVO_Output::setPhotoEffects({});
        QAVO_Output::setSupportedPhotoEffectsHook({});
    }
};

} // namespace

TEST_F(PhotoEffects, TheFifteenEffectsAndSteppingWithWrapAround)
{
    // The order counts as much as the content, because stepping walks this list. The fifteen
    // entries are eleven effect names and four dashes.
    EXPECT_EQ(QAVO_Output::supportedPhotoEffects(),
              QStringList({QStringLiteral("none"), kDash, QStringLiteral("tonal"), QStringLiteral("noir"), QStringLiteral("mono"), kDash,
                           QStringLiteral("transfer"), QStringLiteral("process"), QStringLiteral("chrome"), QStringLiteral("fade"),
                           QStringLiteral("instant"), kDash, QStringLiteral("sepia"), kDash, QStringLiteral("oldtimephoto")}));
    struct Step
    {
        const char* effect;
        const char* following;
        const char* preceding;
    };
    // After "mono" comes a dash, so the next effect is "transfer"; before "sepia" the dash is
    // skipped in the same way, giving "instant". The ends wrap round. An unknown name steps
    // forward to the first entry and back to the last. A dash as the starting point counts as the
    // first one, between "none" and "tonal".
    const Step steps[] = {
        {"oldtimephoto", "none", "sepia"}, {"none", "tonal", "oldtimephoto"}, {"sepia", "oldtimephoto", "instant"},
        {"mono", "transfer", "noir"},      {"unknown", "none", "oldtimephoto"}, {"\u2013", "tonal", "none"},
    };
    for (const Step& s : steps) {
        const QString effect = QString::fromUtf8(s.effect);
        EXPECT_EQ(QAVO_Output::photoEffectFollowing(effect), QLatin1String(s.following)) << s.effect;
        EXPECT_EQ(QAVO_Output::photoEffectPreceding(effect), QLatin1String(s.preceding)) << s.effect;
    }
}

TEST_F(PhotoEffects, EffectNamesAndFilterTextsBecomeConfiguredFilters)
{
    const QAVO_Output::Filters noir = QAVO_Output::filtersForPhotoEffect(QStringLiteral("noir"));
    ASSERT_EQ(noir.size(), 1);
    EXPECT_EQ(noir.first()->name(), QStringLiteral("CIPhotoEffectNoir"));
    // A second name for the mono effect, accepted here although the supported list does not offer
    // it.
    EXPECT_EQ(QAVO_Output::filtersForPhotoEffect(QStringLiteral("blackandwhite")).value(0)->name(), QStringLiteral("CIPhotoEffectMono"));
    // Upper and lower case make no difference in an effect name.
    EXPECT_EQ(QAVO_Output::filtersForPhotoEffect(QStringLiteral("CHROME")).value(0)->name(), QStringLiteral("CIPhotoEffectChrome"));
    // The last entry is a real filter name, yet without settings it is read as an effect name and
    // gives nothing. The same name followed by a setting works below.
    for (const QString& none : {QStringLiteral("none"), kDash, QString(), QStringLiteral("x"), QStringLiteral("CISepiaTone")})
        EXPECT_TRUE(QAVO_Output::filtersForPhotoEffect(none).isEmpty()) << none.toStdString();

    // The text form is the filter name, then a comma, then key=value; the value must arrive in the
    // filter as a number.
    const QAVO_Output::Filters frozen = QAVO_Output::filtersForPhotoEffect(QStringLiteral("CISepiaTone,inputIntensity=0.25"));
    ASSERT_EQ(frozen.size(), 1);
    EXPECT_EQ(frozen.first()->name(), QStringLiteral("CISepiaTone"));
    EXPECT_DOUBLE_EQ(number(frozen.first(), "inputIntensity"), 0.25);
    // A filter text naming no filter is read as an effect name, which names none either.
    EXPECT_TRUE(QAVO_Output::filtersForPhotoEffect(QStringLiteral("NoSuchFilter,inputX=1")).isEmpty());
}

TEST_F(PhotoEffects, TheSepiaPlugInTakesItsSettingsFromTheUserDefaultsAtEachCall)
{
    registerOldTimeDefaults();
    loadSepiaPlugIn();
    const QAVO_Output::Filters sepia = QAVO_Output::filtersForPhotoEffect(QStringLiteral("sepia"));
    ASSERT_EQ(sepia.size(), 1);
    EXPECT_EQ(sepia.first()->name(), QStringLiteral("OldTimeSepia"));
    // Plain sepia uses the plug-in with inputHowMuch at 0, whereas oldtimephoto below takes 0.2
    // for the same input from prefOldTimeEV.
    EXPECT_DOUBLE_EQ(number(sepia.first(), "inputHowMuch"), 0);
    EXPECT_DOUBLE_EQ(number(sepia.first(), "inputAdjustRed"), 0.43);

    const QAVO_Output::Filters oldTime = QAVO_Output::filtersForPhotoEffect(QStringLiteral("oldtimephoto"));
    ASSERT_EQ(oldTime.size(), 1);
    EXPECT_DOUBLE_EQ(number(oldTime.first(), "inputHowMuch"), 0.2);
    EXPECT_DOUBLE_EQ(number(oldTime.first(), "inputAdjustBlue"), -0.31);

    Defaults::standard().setDouble(QStringLiteral("prefOldTimeSepiaG"), 0.1);
    // Asking again after the change must give 0.1 and not the registered -0.09, so the settings
    // may not be kept from an earlier call.
    EXPECT_DOUBLE_EQ(number(QAVO_Output::filtersForPhotoEffect(QStringLiteral("sepia")).value(0), "inputAdjustGreen"), 0.1);
    // Takes the changed value away again, so that it does not reach later tests in this process.
    Defaults::standard().removeObjectForKey(QStringLiteral("prefOldTimeSepiaG"));
}

// Run in a process of its own (below), where the sepia plug-in was never loaded.
TEST_F(PhotoEffects, DISABLED_WithoutThePlugInOldTimePhotoIsAChainOfFourFilters)
{
    // Checks the condition the whole test rests on: once loadSepiaPlugIn has run in this process,
    // the filter is available and the chain of four would not be built.
    ASSERT_FALSE(CIFilter::isFilterAvailable(QStringLiteral("OldTimeSepia")));
    registerOldTimeDefaults();
    // These three keys are not among the registered defaults. Their values all differ, so each
    // check below shows which key feeds which filter: 0.3 the exposure, 0.8 the sepia tone and 0.5
    // the saturation.
    Defaults::standard().setDouble(QStringLiteral("prefOldTimePop"), 0.3);
    Defaults::standard().setDouble(QStringLiteral("prefOldTimeSep"), 0.8);
    Defaults::standard().setDouble(QStringLiteral("prefOldTimeSat"), 0.5);
    // Sepia has no substitute without the plug-in and gives no filters, while oldtimephoto falls
    // back to the chain.
    EXPECT_TRUE(QAVO_Output::filtersForPhotoEffect(QStringLiteral("sepia")).isEmpty());
    const QAVO_Output::Filters chain = QAVO_Output::filtersForPhotoEffect(QStringLiteral("oldtimephoto"));
    ASSERT_EQ(chain.size(), 4);
    EXPECT_EQ(chain[0]->name(), QStringLiteral("CIExposureAdjust"));
    EXPECT_DOUBLE_EQ(number(chain[0], "inputEV"), 0.3);
    EXPECT_EQ(chain[1]->name(), QStringLiteral("CISepiaTone"));
    EXPECT_DOUBLE_EQ(number(chain[1], "inputIntensity"), 0.8);
    EXPECT_EQ(chain[2]->name(), QStringLiteral("CIColorMatrix"));
    // Each default sits in its own channel's place: x for red, y for green and z for blue. Every
    // output channel is therefore its own input scaled, so a red of 1.0 becomes 0.43, with nothing
    // mixed in from the others.
    EXPECT_EQ(chain[2]->value(QStringLiteral("inputRVector")).value<CIVector>(), (CIVector{0.43, 0, 0, 0}));
    EXPECT_EQ(chain[2]->value(QStringLiteral("inputGVector")).value<CIVector>(), (CIVector{0, -0.09, 0, 0}));
    EXPECT_EQ(chain[2]->value(QStringLiteral("inputBVector")).value<CIVector>(), (CIVector{0, 0, -0.31, 0}));
    EXPECT_EQ(chain[3]->name(), QStringLiteral("CIColorControls"));
    EXPECT_DOUBLE_EQ(number(chain[3], "inputSaturation"), 0.5);

    // Without the plug-in the station stores the name, as the processor does.
    asRole(QAVO::bundleIdentifierForQAVOVantorel(), [] {
        const auto output = QAVO_OutputDocument::make();
        output->setPhotoEffect(QStringLiteral("sepia"));
        // With no sepia filter there are no settings to write out, so even in the station role the
        // stored value is the bare name.
        EXPECT_EQ(output->photoEffect(), QStringLiteral("sepia"));
    });
}

TEST(PhotoEffectsWithoutPlugIn, RunInAProcessOfTheirOwn)
{
    // Starts this same test program again with a filter that selects only the disabled test. The
    // first flag is needed as well, because a disabled test is skipped even when the filter
    // matches it.
    const QavoTest::ProcessResult result = QavoTest::runProcess(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=PhotoEffects.DISABLED_*")}, 120000);
    EXPECT_TRUE(result.succeeded()) << result.standardOutput.constData() << result.standardError.constData();
    // A run whose filter matches no test can also succeed, so the printed count is checked to
    // prove that the test really ran.
    EXPECT_TRUE(result.standardOutput.contains("[  PASSED  ] 1 test.")) << result.standardOutput.constData();
}

TEST_F(PhotoEffects, TheStationStoresTheSepiaWithItsOwnSettings)
{
    registerOldTimeDefaults();
    loadSepiaPlugIn();
    const auto output = QAVO_OutputDocument::make();
    asRole(QAVO::bundleIdentifierForQAVOVantorel(), [&] {
        output->setPhotoEffect(QStringLiteral("sepia"));
        const QString text = output->photoEffect();
        // In the station role the value put in is an effect name and the value read back is filter
        // text, with the settings of that moment written into it.
        EXPECT_TRUE(text.startsWith(QStringLiteral("OldTimeSepia,"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("inputHowMuch=0"))) << text.toStdString();
        // The stored text gives back the station's filter.
        const QAVO_Output::Filters filters = QAVO_Output::filtersForPhotoEffect(text);
        ASSERT_EQ(filters.size(), 1);
        // Closes the circle: what setPhotoEffect wrote, filtersForPhotoEffect reads back with the
        // same red adjustment.
        EXPECT_DOUBLE_EQ(number(filters.first(), "inputAdjustRed"), 0.43);
        output->setPhotoEffect(QStringLiteral("noir"));
        // Noir stays a plain name even in the station role, unlike sepia.
        EXPECT_EQ(output->photoEffect(), QStringLiteral("noir"));
        output->setPhotoEffect(QString());
        // An empty name removes the key altogether; it does not store an empty value.
        EXPECT_FALSE(output->hasValue(QAVO_Output::kPhotoEffectKey));
    });
    asRole(QAVO::bundleIdentifierForQAVOProcessor(), [&] {
        output->setPhotoEffect(QStringLiteral("sepia"));
        // The same call on the same output keeps the bare name once the role is the processor's,
        // so the role at the time of the call decides the stored form.
        EXPECT_EQ(output->photoEffect(), QStringLiteral("sepia"));
    });
}

TEST_F(PhotoEffects, AnEffectAndAWatermarkOnALargePhoto)
{
    QTemporaryDir dir;
    // A watermark with a blue block in its top-left quarter, transparent elsewhere.
    QImage mark(200, 100, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so the part outside the block has to be made transparent
    // explicitly.
    mark.fill(Qt::transparent);
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 100; ++x)
            mark.setPixel(x, y, qRgba(0, 0, 255, 255));
    }
    const QString markPath = dir.filePath(QStringLiteral("watermark.png"));
    ASSERT_TRUE(mark.save(markPath));
    const QString textPath = dir.filePath(QStringLiteral("watermark.txt"));
    QFile text(textPath);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // The file exists and can be read but holds no picture, which is a different case from a
    // missing file.
    text.write("not a picture");
    text.close();

    const QImage photo = colourBands(2000, 1000);
    // The 200 x 100 mark is stretched ten times in each direction, so its 100 x 50 block covers
    // the photo up to (1000, 500). That puts (990, 490) just inside and (1010, 10) just outside.
    // The block must stay pure blue, which holds only if the mark is laid on after noir has taken
    // the colours away.
    const QImage marked = QAVO_Output::imageFilteredByPhotoEffect(photo, QStringLiteral("noir"), QUrl::fromLocalFile(markPath));
    ASSERT_EQ(marked.size(), photo.size());
    // The watermark's pixels, stretched over the whole photo, cover its top-left quarter.
    for (const QPoint at : {QPoint(10, 10), QPoint(990, 490), QPoint(500, 100)})
        EXPECT_EQ(marked.pixel(at) & 0xFFFFFF, 0x0000FFu) << at.x() << "," << at.y();
    // Elsewhere the photo is grey.
    for (const QPoint at : {QPoint(1010, 10), QPoint(10, 990), QPoint(1500, 700), QPoint(1999, 999)}) {
        EXPECT_TRUE(isGrey(marked.pixel(at))) << at.x() << "," << at.y() << " " << std::hex << marked.pixel(at);
        // Black would also pass as grey, so this rules out a result that is merely empty.
        EXPECT_NE(marked.pixel(at) & 0xFFFFFF, 0u);
    }

    // A text file adds no watermark; the effect is still applied.
    const QImage unmarked = QAVO_Output::imageFilteredByPhotoEffect(photo, QStringLiteral("noir"), QUrl::fromLocalFile(textPath));
    ASSERT_EQ(unmarked.size(), photo.size());
    EXPECT_TRUE(isGrey(unmarked.pixel(10, 10)));
    // The point lies under the transparent part of the mark, so its pixel must be the same with
    // and without a watermark.
    EXPECT_EQ(unmarked.pixel(1500, 700), marked.pixel(1500, 700));
    // An effect that gives no filter leaves the photo as it is.
    EXPECT_EQ(QAVO_Output::imageFilteredByPhotoEffect(photo, QStringLiteral("none")), photo);
}

TEST_F(PhotoEffects, TheWatermarkKeepsThePhotosAlpha)
{
    QTemporaryDir dir;
    QImage mark(4, 4, QImage::Format_ARGB32);
    mark.fill(qRgba(255, 0, 0, 255));
    const QString markPath = dir.filePath(QStringLiteral("mark.png"));
    ASSERT_TRUE(mark.save(markPath));
    QImage photo(8, 8, QImage::Format_ARGB32);
    // Half transparent, so that a mark which was merely mixed in, or an alpha channel that got
    // lost, would show in the result.
    photo.fill(qRgba(0, 255, 0, 128));
    const QImage marked = QAVO_Output::imageApplyingWatermark(photo, QUrl::fromLocalFile(markPath));
    EXPECT_TRUE(marked.hasAlphaChannel());
    EXPECT_EQ(marked.depth(), 32);
    // What is kept is the alpha channel, not the old value of 128: under an opaque mark the pixel
    // becomes fully opaque red. The 4 x 4 mark is stretched over all 8 x 8 pixels, so (3, 3)
    // stands for any of them.
    EXPECT_EQ(marked.pixelColor(3, 3).rgba(), qRgba(255, 0, 0, 255));
    // A missing file, or a picture that cannot be read, leaves the photo as it is.
    EXPECT_EQ(QAVO_Output::imageApplyingWatermark(photo, QUrl::fromLocalFile(dir.filePath(QStringLiteral("none.png")))), photo);
    QFile broken(dir.filePath(QStringLiteral("broken.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // A correct PNG signature followed by bytes that form no valid chunk: the file looks like a
    // PNG at its start and fails only when it is decoded.
    broken.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, '\xff'));
    broken.close();
    EXPECT_EQ(QAVO_Output::imageApplyingWatermark(photo, QUrl::fromLocalFile(broken.fileName())), photo);
}
