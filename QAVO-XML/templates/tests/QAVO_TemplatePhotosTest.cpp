// A photo's own settings in an image layer: the orientation helpers, the settings record and the
// sidecar, filters, crop and rotation, background removal and keying through the keying service
// (a stand-in started from the libexec folder).
#include "QAVO_Template.h"
#include "QAVO_Template_p.h"

#include "CIFilter.h"
#include "CapturedStderr.h"
#include "Fixtures.h"
#include "Logger.h"
#include "MRVKLN_Image.h"
#include "MRVKLN_VNImage.h"
#include "NSURL_QAVOXMP.h"
#include "QAVO_FakeOrders.h"
#include "QAVO_KeyingScope.h"
#include "SpinUntil.h"
#include "SpindrelProtocol.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using ImagePtr = std::shared_ptr<MRVKLN_Image>;

// Sets an environment variable for as long as it lives.
class ScopedVariable
{
public:
    // The old value is read before the body overwrites it, because members are initialized first.
    // qgetenv gives an empty array both for an unset variable and for an empty one, so m_was
    // records which it was, and the destructor unsets or restores accordingly.
    ScopedVariable(const char* name, const QByteArray& value) : m_name(name), m_saved(qgetenv(name)), m_was(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (m_was)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object. The string literals passed in
    // these tests do.
    const char* m_name;
    QByteArray m_saved;
    bool m_was;
};

// Makes a layer with no parent. Without a path it stays an empty well, which is what Layout needs,
// since it sets the photo only after adding the layer.
QAVO_TemplatePtr imageLayer(const QRectF& frame, const QString& path = {})
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setLayerType(QAVO_Template::LayerTypeImage);
    layer->setKey(QStringLiteral("image1"));
    layer->setFrame(frame);
    if (!path.isEmpty())
        layer->setGraphicPath(path);
    return layer;
}

// A 40 × 20 layout holding one image layer over its whole frame.
struct Layout
{
    QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
    QAVO_TemplatePtr layer;

    // Photo, layer and layout are all 40 × 20 by default, so a pixel of the drawn picture
    // corresponds to the same pixel of the photo. Auto-rotation is off to keep it that way. The
    // frame and path are set after addLayer because adding changes both.
    explicit Layout(const QString& photo)
    {
        layout->setLayerType(QAVO_Template::LayerTypeContainer);
        layout->setFrame(QRectF(0, 0, 40, 20));
        layer = imageLayer(QRectF(0, 0, 40, 20));
        layout->addLayer(layer);   // adding places the layer and empties its well
        layer->setFrame(QRectF(0, 0, 40, 20));
        layer->setGraphicPath(photo);
        layer->setAutorotate(false);
    }
};

// A photo of one opaque colour.
QString solidJpeg(const QString& name, QSize size = {40, 20})
{
    // The picture has no alpha channel, so a transparent pixel in a drawn result can only come
    // from background removal or keying.
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(QColor(30, 160, 220));
    const QString path = QavoTest::tempPath(name);
    picture.save(path, "JPEG", 95);
    return path;
}

// Keeps the order in which the filters are attached to the image, so comparing the list also
// checks the sequence.
QStringList filterNames(const ImagePtr& image)
{
    QStringList names;
    for (const auto& filter : image->imageFilters())
        names.append(filter->name());
    return names;
}

} // namespace

TEST(QAVO_TemplatePhotos, OrientationAdjustmentTurnsTheNaturalIntoTheForcedOrientation)
{
    struct Case { int natural, forced, adjustment; };
    // Read orientations 1, 6, 3 and 8 as 0, 1, 2 and 3 quarter turns. The adjustment is the forced
    // turn minus the natural one, modulo 4, put back into that code. From 6 to 8 is 3 - 1 = 2
    // turns, giving 3; from 6 to 1 is 0 - 1, or 3 turns, giving 8. The last four rows have a
    // mirrored orientation or 0 on the natural or the forced side and expect 1, no turn.
    const Case cases[] = {
        {1, 1, 1}, {6, 6, 1}, {1, 3, 3}, {3, 1, 3}, {6, 8, 3}, {8, 6, 3}, {1, 6, 6}, {6, 3, 6}, {3, 8, 6},
        {8, 1, 6}, {1, 8, 8}, {8, 3, 8}, {3, 6, 8}, {6, 1, 8}, {2, 6, 1}, {1, 5, 1}, {7, 7, 1}, {0, 6, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QAVO_Template::orientationAdjustment(c.natural, c.forced), c.adjustment)
            << c.natural << " to " << c.forced;
}

TEST(QAVO_TemplatePhotos, AutorotationForcesAPhotoWhoseShapeDoesNotFitTheWell)
{
    // Stored 20 × 30 with orientation 1 is portrait; stored 30 × 20 with 5 is portrait too.
    struct Case { QSize stored; int orientation; QRectF frame; QVariant forced; int adjustment; };
    // A photo is turned only when its upright shape disagrees with the well, and a square well
    // counts as portrait: the 20 × 30 photo stays and the 30 × 20 one is turned. The forced value
    // is 6, or 1 when the photo already has 6. In the fifth row, going from natural 3 to forced 6
    // takes an adjustment of 8. The last row would need a turn by shape, but its mirrored
    // orientation 5 leaves it unforced.
    const Case cases[] = {
        {{20, 30}, 1, {0, 0, 300, 200}, 6, 6},
        {{20, 30}, 1, {0, 0, 200, 300}, QVariant(), 1},
        {{20, 30}, 1, {0, 0, 200, 200}, QVariant(), 1},
        {{30, 20}, 1, {0, 0, 200, 200}, 6, 6},
        {{30, 20}, 3, {0, 0, 200, 300}, 6, 8},
        {{20, 30}, 6, {0, 0, 200, 300}, 1, 8},
        {{30, 20}, 5, {0, 0, 300, 200}, QVariant(), 1},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets a file of its own. The index moves on here, so the number in a failure
        // message below is one higher than the one in the file name.
        const QString path = QavoTest::tempPath(QStringLiteral("turn%1.jpg").arg(index++));
        ASSERT_TRUE(QavoTest::makeJpeg(path, c.stored, c.orientation));
        const QAVO_TemplatePtr layer = imageLayer(c.frame);
        const ImagePtr photo = MRVKLN_Image::imageWithObject(path);
        ASSERT_TRUE(photo);
        // The layer does not return anything: it records the forced orientation on the photo, and
        // the adjustment is then worked out from the photo alone.
        layer->autorotateThisImage(photo);
        EXPECT_EQ(photo->orientationForced(), c.forced) << index;
        EXPECT_EQ(QAVO_Template::orientationAdjustment(photo), c.adjustment) << index;
    }
    // A layer that does not auto-rotate, and a graphic layer, leave the photo alone.
    const QString path = QavoTest::tempPath(QStringLiteral("still.jpg"));
    // The same shape and well as the first row above, which does force a turn. What holds it back
    // here is therefore the switched-off setting in one layer and the layer type in the other.
    // Both work on the same photo, so one check at the end covers them.
    ASSERT_TRUE(QavoTest::makeJpeg(path, {20, 30}, 1));
    const ImagePtr photo = MRVKLN_Image::imageWithObject(path);
    const QAVO_TemplatePtr still = imageLayer({0, 0, 300, 200});
    still->setAutorotate(false);
    still->autorotateThisImage(photo);
    const QAVO_TemplatePtr graphic = imageLayer({0, 0, 300, 200});
    graphic->setLayerType(QAVO_Template::LayerTypeGraphic);
    graphic->autorotateThisImage(photo);
    EXPECT_FALSE(photo->orientationForced().isValid());
}

TEST(QAVO_TemplatePhotos, RecordFiltersAreOrderedByNameAndCheckedAndCropAndRotationApply)
{
    const QString path = solidJpeg(QStringLiteral("filters.jpg"));
    const Layout fixture(path);
    // Five entries, of which three survive: the unknown filter and the one with enabled set to
    // false are dropped. An unknown input is ignored without losing its filter. QVariantMap sorts
    // by key, so the order written here has no effect.
    const QVariantMap filters{
        {QStringLiteral("CISepiaTone"), QVariantMap{{QStringLiteral("inputIntensity"), 0.5}}},
        {QStringLiteral("CIColorControls"), QVariantMap{{QStringLiteral("inputSaturation"), 0.2},
                                                        {QStringLiteral("inputNoSuchInput"), 3}}},
        {QStringLiteral("CINoSuchFilter"), QVariantMap{{QStringLiteral("inputRadius"), 2}}},
        {QStringLiteral("CISharpenLuminance"), QVariantMap{{QStringLiteral("inputRadius"), 1e12}}},
        {QStringLiteral("CIExposureAdjust"), QVariantMap{{QStringLiteral("inputEV"), 1},
                                                         {QStringLiteral("enabled"), false}}},
    };
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(QUrl::fromLocalFile(path),
                                          QVariantMap{{QStringLiteral("filters"), filters},
                                                      {QStringLiteral("crop"), QStringLiteral("{{0.25, 0}, {0.5, 1}}")},
                                                      {QStringLiteral("rotation"), 0.5}}));
    // Read after the record has been written into the photo, so that the comparison at the end
    // sees only what applying the settings does to the file.
    const QByteArray before = QavoTest::fileBytes(path);
    const ImagePtr photo = MRVKLN_Image::imageWithObject(path);
    const ImagePtr result = QAVO_TemplatePrivate::applyPhotoSettings(*fixture.layout, *fixture.layer,
                                                                     QUrl::fromLocalFile(path), photo);
    // The settings are put on the image passed in, and that same object comes back.
    ASSERT_EQ(result, photo);
    EXPECT_EQ(filterNames(result), (QStringList{QStringLiteral("CIColorControls"), QStringLiteral("CISepiaTone"),
                                                QStringLiteral("CISharpenLuminance")}));
    EXPECT_TRUE(result->applyImageFilters());
    EXPECT_DOUBLE_EQ(result->imageFilters().at(0)->value(QStringLiteral("inputSaturation")).toDouble(), 0.2);
    // The radius of 1e12 from the record is out of range and arrives as 20, so a wild value is
    // limited and the filter is kept.
    EXPECT_DOUBLE_EQ(result->imageFilters().at(2)->value(QStringLiteral("inputRadius")).toDouble(), 20.0);
    // The record writes a crop as {{x, y}, {width, height}} in fractions of the picture, so this
    // one keeps the middle half of the width at full height.
    EXPECT_EQ(result->cropRect(), QRectF(0.25, 0, 0.5, 1));
    EXPECT_TRUE(result->isNormalizedCropRect());
    EXPECT_DOUBLE_EQ(result->rotationBeforeCrop().toDouble(), 0.5);
    EXPECT_EQ(QavoTest::fileBytes(path), before);

    // A preview drawn unrotated leaves the record's settings out.
    fixture.layout->isRenderingPreview = true;
    fixture.layout->isRenderingUnrotated = true;
    // A newly loaded image is needed, because the earlier one already carries the filters and the
    // rotation.
    const ImagePtr plain = MRVKLN_Image::imageWithObject(path);
    QAVO_TemplatePrivate::applyPhotoSettings(*fixture.layout, *fixture.layer, QUrl::fromLocalFile(path), plain);
    EXPECT_TRUE(plain->imageFilters().isEmpty());
    EXPECT_FALSE(plain->rotationBeforeCrop().isValid());
}

TEST(QAVO_TemplatePhotos, LayerAdjustmentsStandInForAMissingTemplateEntryWithoutWritingThePhoto)
{
    const QString path = solidJpeg(QStringLiteral("adjusted.jpg"));
    const Layout fixture(path);
    // The photo has no settings record of its own here, so the rotation held by the layer is used.
    fixture.layer->setImageAdjustments(QVariantMap{{QStringLiteral("rotation"), 0.25}});
    const QByteArray before = QavoTest::fileBytes(path);
    const ImagePtr photo = MRVKLN_Image::imageWithObject(path);
    QAVO_TemplatePrivate::applyPhotoSettings(*fixture.layout, *fixture.layer, QUrl::fromLocalFile(path), photo);
    EXPECT_DOUBLE_EQ(photo->rotationBeforeCrop().toDouble(), 0.25);
    EXPECT_EQ(QavoTest::fileBytes(path), before);
    // The layer's values must not be saved into the photo as a side effect, so there is still no
    // record afterwards.
    EXPECT_FALSE(NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(path)).has_value());
}

TEST(QAVO_TemplatePhotos, ASidecarGivesTheTurnedBackCropAndTheOldColourAdjustments)
{
    const QString path = solidJpeg(QStringLiteral("sidecar.jpg"));
    const Layout fixture(path);
    // The sidecar's name is the full photo name with .plist added, "sidecar.jpg.plist", and not
    // the photo's name with its extension replaced.
    QFile sidecar(path + QStringLiteral(".plist"));
    ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
    sidecar.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>crops</key><dict><key>a</key><string>{{10, 0}, {20, 20}}</string></dict>
<key>Orientation</key><integer>3</integer>
<key>imageSize</key><string>{40, 20}</string>
<key>coloradjust</key><dict><key>Sepia</key><real>0.8</real></dict>
</dict></plist>)");
    // Closing flushes the text to disk before the settings are read.
    sidecar.close();
    const ImagePtr photo = MRVKLN_Image::imageWithObject(path);
    QAVO_TemplatePrivate::applyPhotoSettings(*fixture.layout, *fixture.layer, QUrl::fromLocalFile(path), photo);
    // The sidecar's crop is in pixels of the turned picture, with its size and orientation given
    // beside it. The expected value comes from the same helper, so this checks that the rectangle,
    // the size and the orientation all reach it.
    EXPECT_EQ(photo->cropRect(), MRVKLN_Image::reverseTransformedRect(QRectF(10, 0, 20, 20), QSizeF(40, 20), 3));
    // The crop stays in pixels, unlike the fractions of a settings record, and the image has to be
    // marked accordingly or the numbers would be misread.
    EXPECT_FALSE(photo->isNormalizedCropRect());
    EXPECT_EQ(filterNames(photo), QStringList{QStringLiteral("CISepiaTone")});
    EXPECT_TRUE(photo->applyImageFilters());
}

TEST(QAVO_TemplatePhotos, PersonRemovalGoesThroughTheBackgroundRemovalBackendBeforeAnyKeyer)
{
    const QString path = solidJpeg(QStringLiteral("person.jpg"));
    const Layout fixture(path);
    fixture.layer->setPerformChromaKey(true);
    // The record asks for person removal and also carries multi-step keying settings, with keying
    // switched on in the layer, so both ways are open and the removal mode has to win.
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(
        QUrl::fromLocalFile(path),
        QVariantMap{{QStringLiteral("CKSettings"), QVariantMap{{QStringLiteral("bgRemovalMode"), QStringLiteral("person")},
                                                               {QStringLiteral("useMultiStep"), true}}},
                    {QStringLiteral("CKZorvanta"), QVariantMap{{QStringLiteral("a"), 1}}}}));
    MRVKLN_VNImage::Request asked;
    // The backend is a static setting, and the lambda refers to the local variable above. It is
    // therefore taken out again right after drawing, before the checks that could leave the test
    // early.
    MRVKLN_VNImage::setBackend([&asked](const QImage& picture, const MRVKLN_VNImage::Request& request) {
        asked = request;
        // The mask keeps the right half.
        QImage mask(picture.size(), QImage::Format_Grayscale8);
        // Starts all black and then whitens each row from the middle: 20 of 40 bytes. It goes
        // through scanLine because QImage may pad its rows, so the mask is not one unbroken block.
        mask.fill(0);
        for (int row = 0; row < mask.height(); ++row)
            std::fill_n(mask.scanLine(row) + mask.width() / 2, mask.width() - mask.width() / 2, 255);
        return std::optional<QList<MRVKLN_VNImage::Observation>>({{mask, true, {}}});
    });
    const QImage drawn = fixture.layout->newOutputImageForSize(QSizeF(40, 20));
    MRVKLN_VNImage::setBackend({});
    EXPECT_EQ(asked.className, QStringLiteral("VNGeneratePersonSegmentationRequest"));
    EXPECT_EQ(asked.quality, 0u);
    ASSERT_FALSE(drawn.isNull());
    // Column 5 lies in the masked-out left half (0 to 19) and column 35 in the kept right half.
    // The keying tests below probe the same two points.
    EXPECT_EQ(qAlpha(drawn.pixel(5, 10)), 0);
    EXPECT_EQ(qAlpha(drawn.pixel(35, 10)), 255);
}

// Keying through the service: a stand-in answers as told, or is missing.
class QAVO_TemplateKeying : public ::testing::Test
{
protected:
    // In seconds. Kept short because a hanging service uses up the whole of it, and the time
    // limits in the tests are derived from it.
    static constexpr double kTimeout = 3.0;

    void SetUp() override
    {
        m_environment = std::make_unique<QavoTest::TestEnvironment>();
        // The time-out is shared by the whole process, so the old one is remembered before it is
        // changed and TearDown puts it back for the tests that follow.
        m_timeoutBefore = SpindrelProtocol::timeout();
        SpindrelProtocol::setTimeout(kTimeout);
    }
    void TearDown() override
    {
        SpindrelProtocol::setTimeout(m_timeoutBefore);
        m_environment.reset();
    }

    // Renders a keyed layout of a 40 × 20 photo with the service in `mode` ("" for none at all);
    // answers the picture, the time taken and the log lines that say the photo went unkeyed.
    struct Outcome
    {
        QImage picture;
        qint64 milliseconds = 0;
        // Counts only lines containing "drawn unkeyed". A photo skipped because of an earlier
        // failure in the job is logged in other words, so tests for that case look at the full
        // log.
        int unkeyedLines = 0;
        QString log;
    };
    Outcome renderKeyed(const QByteArray& mode)
    {
        // The mode is part of the file name, so different modes work on different photos.
        const QString path = solidJpeg(QStringLiteral("keyed-%1.jpg").arg(QString::fromLatin1(mode)));
        const Layout fixture(path);
        fixture.layer->setPerformChromaKey(true);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns an Outcome.
        EXPECT_TRUE(NSURL_QAVOXMP::setQavoXMP(
            QUrl::fromLocalFile(path),
            QVariantMap{{QStringLiteral("CKSettings"), QVariantMap{{QStringLiteral("useMultiStep"), true}}},
                        {QStringLiteral("CKZorvanta"), QVariantMap{{QStringLiteral("colorMatchPoint"), QStringLiteral("{0.05, 0.05}")}}}}));
        QTemporaryDir empty;
        // For the empty mode the service folder is a new, empty directory, so there is no program
        // to start. Otherwise it is the folder of the stub keyer, which is told what to do through
        // the variable set below.
        const QByteArray libexec = mode.isEmpty() ? QFile::encodeName(empty.path()) : QByteArray(QAVO_TEMPLATES_STUB_KEYER_DIR);
        ScopedVariable folder("QAVO_LIBEXEC_DIR", libexec);
        ScopedVariable told("QAVO_STUB_KEYER_MODE", mode);
        // A runtime folder of its own, so that a stand-in started for another mode does not answer.
        const QavoTest::TestEnvironment fresh;
        Outcome outcome;
        // Capturing starts only now, after the photo and its record have been prepared, so the log
        // covers the drawing alone. The clock is started last for the same reason.
        CapturedStderr log;
        QElapsedTimer clock;
        clock.start();
        outcome.picture = fixture.layout->newOutputImageForSize(QSizeF(40, 20));
        outcome.milliseconds = clock.elapsed();
        outcome.log = log.text();
        for (const QString& line : log.lines())
            if (line.contains(QLatin1String("drawn unkeyed")))
                ++outcome.unkeyedLines;
        return outcome;
    }

private:
    std::unique_ptr<QavoTest::TestEnvironment> m_environment;
    double m_timeoutBefore = 0;
};

TEST_F(QAVO_TemplateKeying, AServiceThatFailsLeavesThePhotoUnkeyedWithinTheTimeOutAndOneLogLine)
{
    // The empty byte array at the end stands for a service that is not there at all; the other
    // three start and then fail in their own way.
    for (const QByteArray& mode : {QByteArray("hang"), QByteArray("crash"), QByteArray("empty"), QByteArray()}) {
        const Outcome outcome = renderKeyed(mode);
        // A failed keying must still give a picture. It is asserted, not just expected, because
        // the pixels are read next.
        ASSERT_FALSE(outcome.picture.isNull()) << mode.constData();
        EXPECT_EQ(qAlpha(outcome.picture.pixel(5, 10)), 255) << mode.constData();
        EXPECT_EQ(qAlpha(outcome.picture.pixel(35, 10)), 255) << mode.constData();
        // The limit is (3 + 2) × 1000 = 5000 ms: one time-out plus two seconds for starting the
        // service and drawing. Waiting out a second time-out would already take 6000 ms and fail.
        EXPECT_LT(outcome.milliseconds, qint64((kTimeout + 2) * 1000)) << mode.constData();
        EXPECT_EQ(outcome.unkeyedLines, 1) << mode.constData();
    }
}

TEST_F(QAVO_TemplateKeying, InAJobAFailedKeyingFailsItsRunsAndTheJobsLaterRequestsAtOnce)
{
    // The scopes below come and go, while the job is shared by the first two. That is how a
    // failure in one run reaches the next.
    const auto job = std::make_shared<fakeorders::Job>();
    Error first;
    {
        const QAVO_KeyingScope scope(job);
        const Outcome outcome = renderKeyed("crash");
        EXPECT_EQ(outcome.unkeyedLines, 1);
        // Copied out while the scope is alive, to be compared with what the next scope of the same
        // job reports.
        first = scope.error();
        EXPECT_TRUE(first.is(SpindrelProtocol::kErrorDomain, SpindrelProtocol::kUnavailableError)) << first.toLogString().toStdString();
    }
    {
        // The service would key now; the job's photos are not sent to it again.
        const QAVO_KeyingScope scope(job);
        // In this mode the stub clears the left half, so an opaque pixel there shows that it was
        // not asked. The scope is new, yet it reports the first error, which therefore belongs to
        // the job and not to a single scope.
        const Outcome outcome = renderKeyed("tiff");
        EXPECT_EQ(qAlpha(outcome.picture.pixel(5, 10)), 255);
        EXPECT_EQ(scope.error(), first);
        EXPECT_TRUE(outcome.log.contains(QStringLiteral("is not keyed: the keying service failed earlier in this job"))) << outcome.log.toStdString();
    }
    {
        // Another job keys as usual.
        const QAVO_KeyingScope scope(std::make_shared<fakeorders::Job>());
        // The same mode under a new job clears the left pixel, which shows that the refusal above
        // came from the job and not from the service.
        const Outcome outcome = renderKeyed("tiff");
        EXPECT_EQ(qAlpha(outcome.picture.pixel(5, 10)), 0);
        EXPECT_TRUE(scope.error().isNull());
    }
}

TEST_F(QAVO_TemplateKeying, TheOperatorHearsOfAFailingServiceOncePerFailurePeriod)
{
    std::atomic<int> notices{0};
    // The notifier is a static setting and refers to the local counter, so it has to be removed
    // before the test ends. The counter is atomic, which lets the notifier run on a thread other
    // than this one.
    QAVO_KeyingScope::setFailureNotifier([&notices](const Error&) { ++notices; });
    // No keying scope is open here, so these renders belong to no job and each one tries the
    // service again. Two failures in a row, though of different kinds, count as one period and
    // give one notice.
    renderKeyed("crash");
    renderKeyed("empty");
    EXPECT_EQ(notices.load(), 1);
    renderKeyed("tiff");   // the period ends with a keyed photo
    EXPECT_EQ(notices.load(), 1);
    // A missing service counts as a failure too and, coming after a success, opens a new period
    // with a second notice.
    renderKeyed("");
    EXPECT_EQ(notices.load(), 2);
    QAVO_KeyingScope::setFailureNotifier({});
}

TEST_F(QAVO_TemplateKeying, AServiceThatAnswersTIFFGivesTheKeyedPixels)
{
    // Serves as the counterpart of the failure tests: in this mode the left half turns
    // transparent, so an opaque left pixel elsewhere really means unkeyed.
    const Outcome outcome = renderKeyed("tiff");
    ASSERT_FALSE(outcome.picture.isNull());
    EXPECT_EQ(qAlpha(outcome.picture.pixel(5, 10)), 0);
    EXPECT_EQ(qAlpha(outcome.picture.pixel(35, 10)), 255);
    EXPECT_EQ(outcome.unkeyedLines, 0);
}

TEST_F(QAVO_TemplateKeying, MultiStepWithoutSettingsOrSidecarSendsNoRequest)
{
    const QString path = solidJpeg(QStringLiteral("nosettings.jpg"));
    const Layout fixture(path);
    fixture.layer->setPerformChromaKey(true);
    // Multi-step keying is switched on, but the record has no CKZorvanta entry and the photo has
    // no sidecar, so there is nothing to send.
    ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(
        QUrl::fromLocalFile(path),
        QVariantMap{{QStringLiteral("CKSettings"), QVariantMap{{QStringLiteral("useMultiStep"), true}}}}));
    // A working stub is on offer on purpose. If a request were sent, the left pixel would become
    // transparent.
    ScopedVariable folder("QAVO_LIBEXEC_DIR", QAVO_TEMPLATES_STUB_KEYER_DIR);
    ScopedVariable told("QAVO_STUB_KEYER_MODE", "tiff");
    const QImage picture = fixture.layout->newOutputImageForSize(QSizeF(40, 20));
    EXPECT_EQ(qAlpha(picture.pixel(5, 10)), 255);
    // The socket file appears only when the service runs, and the fixture gives the test its own
    // environment, so its absence shows that the service was not even started.
    EXPECT_FALSE(QFile::exists(SpindrelProtocol::socketPath()));
}

namespace {

struct ZoomShift
{
    QImage picture;
    // Preset to values the callback does not deliver in these tests, so an empty rectangle that
    // was delivered differs from one that was never set.
    QRectF rect{-1, -1, -1, -1};
};

// Turns the callback into a plain return value. The answer arrives later on the main thread, so
// that thread must keep handling events while it waits; simply blocking it would keep the callback
// from being delivered. The wait ends after 30 seconds at the latest, well above the keying
// time-out.
ZoomShift zoomShiftOf(const QAVO_TemplatePtr& layer)
{
    ZoomShift result;
    bool done = false;
    layer->getPreviewImageZoomShift([&](const QImage& picture, const QRectF& rect) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        result.picture = picture;
        result.rect = rect;
        done = true;
    });
    EXPECT_TRUE(spinUntil([&] { return done; }, 30000));
    return result;
}

} // namespace

TEST(QAVO_TemplatePhotos, TheZoomShiftPreviewIsTheWholePhotoTurnedToFitTheWell)
{
    const QString path = QavoTest::tempPath(QStringLiteral("zoom.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(path, {20, 30}, 1));
    // A portrait photo of 20 × 30 in a landscape well of 300 × 200 is turned by orientation 6 and
    // becomes 30 × 20. The rectangle is in fractions of the picture, so (0, 0, 1, 1) means that
    // nothing is cut off.
    const QAVO_TemplatePtr layer = imageLayer(QRectF(0, 0, 300, 200), path);
    const ZoomShift shown = zoomShiftOf(layer);
    EXPECT_EQ(shown.picture.size(), QSize(30, 20));
    EXPECT_EQ(shown.rect, QRectF(0, 0, 1, 1));
    EXPECT_EQ(layer->adjust(), 6);
    EXPECT_EQ(layer->sizeOfImageLayerContents(), QSizeF(30, 20));

    // With no photo to show, the callback still has to come, with a null picture and an empty
    // rectangle; otherwise a caller would wait for it forever.
    const QAVO_TemplatePtr empty = imageLayer(QRectF(0, 0, 300, 200), QavoTest::tempPath(QStringLiteral("missing.jpg")));
    const ZoomShift none = zoomShiftOf(empty);
    EXPECT_TRUE(none.picture.isNull());
    EXPECT_EQ(none.rect, QRectF());
}

TEST_F(QAVO_TemplateKeying, TheZoomShiftPreviewIsKeyedByTheServiceOrLeftUnkeyedWhenItFails)
{
    // The layer is used alone, without a layout, so this covers keying on the preview's own path
    // and not through newOutputImageForSize.
    for (const QByteArray& mode : {QByteArray("tiff"), QByteArray("crash"), QByteArray("hang")}) {
        const QString path = solidJpeg(QStringLiteral("zoom-%1.jpg").arg(QString::fromLatin1(mode)));
        const QAVO_TemplatePtr layer = imageLayer(QRectF(0, 0, 40, 20), path);
        layer->setPerformChromaKey(true);
        ASSERT_TRUE(NSURL_QAVOXMP::setQavoXMP(
            QUrl::fromLocalFile(path),
            QVariantMap{{QStringLiteral("CKSettings"), QVariantMap{{QStringLiteral("useMultiStep"), true}}},
                        {QStringLiteral("CKZorvanta"), QVariantMap{{QStringLiteral("a"), 1}}}}));
        ScopedVariable folder("QAVO_LIBEXEC_DIR", QAVO_TEMPLATES_STUB_KEYER_DIR);
        ScopedVariable told("QAVO_STUB_KEYER_MODE", mode);
        // A new runtime folder for each mode, as in renderKeyed, so that the service of the
        // previous round cannot answer this one.
        const QavoTest::TestEnvironment fresh;
        QElapsedTimer clock;
        clock.start();
        const ZoomShift shown = zoomShiftOf(layer);
        // The same 5000 ms limit as for drawing a layout: a hanging service may delay the preview
        // by one time-out but must not hold it back.
        EXPECT_LT(clock.elapsed(), qint64((kTimeout + 2) * 1000)) << mode.constData();
        ASSERT_EQ(shown.picture.size(), QSize(40, 20)) << mode.constData();
        // Only the mode that answers with a picture clears the left half; after a crash or a
        // time-out the preview shows the photo fully opaque.
        EXPECT_EQ(qAlpha(shown.picture.pixel(5, 10)), mode == "tiff" ? 0 : 255) << mode.constData();
        EXPECT_EQ(qAlpha(shown.picture.pixel(35, 10)), 255) << mode.constData();
    }
}
