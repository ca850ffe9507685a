/*
 * Checks person segmentation from the model files up to a finished cut-out. One group crops photos
 * and measures the mask's mean grey over known face and backdrop places; the others compare the
 * ONNX models with their TFLite originals, feed the loader unusable files, and go through the
 * backend slot of MRVKLN_VNImage. That slot is global to the process, so each test that fills it
 * empties it again before it ends. The models and photos come from the build, and a test that
 * lacks them fails with a message naming the script that provides them.
 */
#include "MRVKLN_VNPersonSegmentation.h"

#include "CapturedStderr.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "MRVKLN_VNImage.h"
#include "RunProcess.h"
#include "SegmentationPhotos.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <opencv2/dnn.hpp>

#include <cmath>

namespace {

std::shared_ptr<const MRVKLN_VNPersonSegmentation> stagedSegmentation()
{
    // Loaded once per process, because loading parses both models and runs each of them once. A
    // failed load is kept as null too, so every user asserts on the pointer first.
    static const auto engine = MRVKLN_VNPersonSegmentation::load(MRVKLN_VNPersonSegmentation::modelFolder());
    return engine;
}

const char* const kSegmentationModelMissing = "the person segmentation model is staged by the build (scripts/segmentation-model/fetch-model.sh)";
const char* const kSegmentationPhotosMissing = "the test photos are unpacked by the build (scripts/segmentation-model/fetch-test-photos.sh)";

// Mean grey level (0..1) of the mask over a rectangle given in unit coordinates of the picture.
double segmentationMaskMean(const QImage& mask, const QRectF& unit)
{
    // One byte per pixel, which the scan-line loop below relies on.
    const QImage grey = mask.convertToFormat(QImage::Format_Grayscale8);
    // Rounds outwards to whole pixels, so a small patch still covers some: 0.02 of a 256-pixel
    // width is 5.12 pixels and becomes 6 or 7. The intersection then keeps the loop inside the
    // image.
    const QRect area = QRectF(unit.x() * grey.width(), unit.y() * grey.height(), unit.width() * grey.width(),
                              unit.height() * grey.height()).toAlignedRect().intersected(grey.rect());
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            sum += grey.constScanLine(y)[x];
    // An empty area answers -1. That fails a "greater than" check but would pass a "less than"
    // one, so a backdrop point has to lie inside the mask to mean anything.
    return area.isEmpty() ? -1 : sum / (255.0 * area.width() * area.height());
}

double segmentationMaskMeanAround(const QImage& mask, const QPointF& unit)
{
    // Averages a patch of 2% of each side around the point, so that a single stray pixel does not
    // decide the result.
    return segmentationMaskMean(mask, QRectF(unit.x() - 0.01, unit.y() - 0.01, 0.02, 0.02));
}

// A framing of a photo (unit coordinates of the whole photo), and a rectangle or point of the
// photo in the framing's own unit coordinates.
QRectF inSegmentationFraming(const QRectF& framing, const QRectF& r)
{
    // With the landscape framing (y from 0.1, height 2/3), a rectangle at y 0.5 and 0.2 high lands
    // at (0.5 - 0.1) / (2/3) = 0.6 and becomes 0.3 high. Results outside 0 to 1 lie outside the
    // crop.
    return QRectF((r.x() - framing.x()) / framing.width(), (r.y() - framing.y()) / framing.height(),
                  r.width() / framing.width(), r.height() / framing.height());
}

struct FramingCase
{
    const char* name;
    QRectF framing;
};

struct PersonCase
{
    // Index into personPhotos(), which also supplies the face and backdrop places.
    size_t photo;
    FramingCase framing;
    unsigned quality;
};

// gtest accepts only letters, digits and underscores in these names and wants each one unique.
// Cutting the file name at its first dot drops the extension, so astronaut.png in the square
// framing at quality 0 becomes "astronaut_square_quality0".
std::string personCaseName(const testing::TestParamInfo<PersonCase>& info)
{
    return QStringLiteral("%1_%2_quality%3")
        .arg(QavoTest::personPhotos()[info.param.photo].file.section(QLatin1Char('.'), 0, 0))
        .arg(QLatin1String(info.param.framing.name))
        .arg(info.param.quality)
        .toStdString();
}

class PeopleInPhotos : public testing::TestWithParam<PersonCase> {};

} // namespace

// A person before a backdrop, framed square (square model), landscape (16:9 model) and portrait
// (square model, letterboxed), at each quality: the face is in, the backdrop out.
TEST_P(PeopleInPhotos, FaceInBackdropOut)
{
    const PersonCase c = GetParam();
    const QavoTest::PersonPhoto& photo = QavoTest::personPhotos()[c.photo];
    const auto engine = stagedSegmentation();
    ASSERT_TRUE(engine) << kSegmentationModelMissing;
    const QImage whole = QavoTest::personPhoto(photo.file);
    ASSERT_FALSE(whole.isNull()) << kSegmentationPhotosMissing;
    const QRectF framing = c.framing.framing;
    // The crop's shape picks the model, since personMask takes the 16:9 one only when the width
    // exceeds the height.
    const QImage picture = whole.copy(QRectF(framing.x() * whole.width(), framing.y() * whole.height(),
                                             framing.width() * whole.width(), framing.height() * whole.height()).toRect());

    Error error;
    const QImage mask = engine->personMask(picture, c.quality, &error);
    ASSERT_FALSE(mask.isNull()) << error.toLogString().toStdString();
    EXPECT_EQ(mask.format(), QImage::Format_Grayscale8);
    // Only quality 0 promises the picture's exact size. The others have an upper bound, because
    // the working size is never scaled up: a 512-pixel picture stays at 512 for quality 1, well
    // under 1024. At quality 2 the limit of 256 is the longer side of either model's input.
    if (c.quality == 0)
        EXPECT_EQ(mask.size(), picture.size());
    else
        EXPECT_LE(std::max(mask.width(), mask.height()), c.quality == 1 ? MRVKLN_VNPersonSegmentation::kBalancedEdge : 256);
    // The mask keeps the picture's shape: it is stretched over it.
    EXPECT_NEAR(double(mask.width()) / mask.height(), double(picture.width()) / picture.height(), 0.03);

    EXPECT_GT(segmentationMaskMean(mask, inSegmentationFraming(framing, photo.face)), 0.8) << "face";
    int backgroundPoints = 0;
    for (const QPointF& point : photo.background) {
        // Only the corner is used from here on; the default QSizeF is a mere filler for the
        // rectangle.
        const QRectF unit = inSegmentationFraming(framing, QRectF(point, QSizeF()));
        if (!QRectF(0, 0, 1, 1).contains(unit.topLeft()))
            continue;
        // Counted so that a framing which cuts away every backdrop point fails below instead of
        // passing with nothing checked.
        ++backgroundPoints;
        EXPECT_LT(segmentationMaskMeanAround(mask, unit.topLeft()), 0.2) << "background at " << point.x() << ", " << point.y();
    }
    EXPECT_GT(backgroundPoints, 0);
    // The share of the whole mask catches what a few sample points can miss, such as a mask that
    // is white nearly everywhere or only at the face.
    const double foreground = segmentationMaskMean(mask, QRectF(0, 0, 1, 1));
    EXPECT_GT(foreground, 0.12);
    EXPECT_LT(foreground, 0.75);
}

INSTANTIATE_TEST_SUITE_P(
    Segmentation, PeopleInPhotos,
    testing::ValuesIn([] {
        // Three framings at three qualities make nine cases per photo. On a square photo the
        // landscape crop is 3:2 and the portrait one 2:3. This runs while gtest registers the
        // tests, before any test body, so the photo list must be usable by then.
        std::vector<PersonCase> cases;
        const FramingCase framings[] = {{"square", QRectF(0, 0, 1, 1)},
                                        {"landscape", QRectF(0, 0.1, 1, 2.0 / 3.0)},
                                        {"portrait", QRectF(0.15, 0, 2.0 / 3.0, 1)}};
        for (size_t photo = 0; photo < QavoTest::personPhotos().size(); ++photo)
            for (const FramingCase& framing : framings)
                for (unsigned quality = 0; quality <= 2; ++quality)
                    cases.push_back({photo, framing, quality});
        return cases;
    }()),
    personCaseName);

// The converted ONNX files answer as the TFLite graphs they came from, run by the reference
// interpreter over the same input; and the answer for the astronaut is the known one.
TEST(SegmentationModel, ConvertedModelsAnswerAsTheirTFLiteGraphs)
{
    const QImage astronaut = QavoTest::personPhoto(QStringLiteral("astronaut.png"));
    ASSERT_FALSE(astronaut.isNull()) << kSegmentationPhotosMissing;
    struct ModelCase
    {
        QString name;
        int width, height;
        // Measured on the stretched input made below, so it holds only for this photo and this way
        // of scaling.
        double knownMean;   // mean probability over the astronaut, as the TFLite graph gives it
    };
    const ModelCase models[] = {{QStringLiteral("selfie_segmentation"), 256, 256, 0.5445},
                                {QStringLiteral("selfie_segmentation_landscape"), 256, 144, 0.5643}};
    QTemporaryDir scratch;
    for (const ModelCase& m : models) {
        SCOPED_TRACE(m.name.toStdString());
        const QString tflite = QavoTest::segmentationBuildPath(QStringLiteral("segmentation-model/package/%1.tflite").arg(m.name));
        const QString onnx = MRVKLN_VNPersonSegmentation::modelFolder() + QLatin1Char('/') + m.name + QStringLiteral(".onnx");
        ASSERT_TRUE(QFile::exists(tflite) && QFile::exists(onnx)) << kSegmentationModelMissing;

        // Stretched to the model's size without letterboxing, which is enough here because both
        // interpreters get the same pixels.
        const QImage scaled = astronaut.scaled(m.width, m.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_RGB888);
        cv::Mat input(m.height, m.width, CV_32FC3);
        // Copied row by row through constScanLine, since QImage may pad its rows. Dividing by 255
        // gives the 0 to 1 range that personMask feeds the models as well.
        for (int y = 0; y < m.height; ++y)
            for (int x = 0; x < m.width; ++x)
                for (int k = 0; k < 3; ++k)
                    input.at<cv::Vec3f>(y, x)[k] = scaled.constScanLine(y)[x * 3 + k] / 255.0f;
        const QString in = scratch.filePath(m.name + QStringLiteral(".in")), out = scratch.filePath(m.name + QStringLiteral(".out"));
        QFile inFile(in);
        ASSERT_TRUE(inFile.open(QIODevice::WriteOnly));
        // A freshly allocated Mat is continuous, so one write covers it: height x width x 3
        // floats, which is 786432 bytes for the square model and 442368 for the landscape one.
        inFile.write(reinterpret_cast<const char*>(input.data), qint64(input.total() * input.elemSize()));
        // Closing flushes the data, which the interpreter's process must find complete.
        inFile.close();
        // The -B option keeps Python from writing bytecode files beside the scripts in the source
        // tree.
        const QavoTest::ProcessResult reference = QavoTest::runProcess(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-B"), QavoTest::sourcePath(QStringLiteral("scripts/segmentation-model/tflite_run.py")), tflite, in, out}, 120000);
        ASSERT_TRUE(reference.succeeded()) << reference.standardError.constData();
        QFile outFile(out);
        ASSERT_TRUE(outFile.open(QIODevice::ReadOnly));
        const QByteArray expectedBytes = outFile.readAll();
        // Guards the cast and the loop below, which read one float per pixel: 262144 bytes for the
        // square model, 147456 for the landscape one.
        ASSERT_EQ(expectedBytes.size(), qsizetype(m.width * m.height * sizeof(float)));
        const auto* expected = reinterpret_cast<const float*>(expectedBytes.constData());

        cv::dnn::Net net = cv::dnn::readNetFromONNX(onnx.toStdString());
        // blobFromImage rearranges the interleaved pixels into 1 x 3 x height x width and leaves
        // the channels in RGB order.
        net.setInput(cv::dnn::blobFromImage(input));
        const cv::Mat answer = net.forward();
        ASSERT_EQ(answer.total(), size_t(m.width * m.height));
        const auto* got = answer.ptr<float>();
        double worst = 0, mean = 0;
        for (int i = 0; i < m.width * m.height; ++i) {
            worst = std::max(worst, double(std::abs(got[i] - expected[i])));
            // The mean is taken over the reference's output, not OpenCV's. It pins the reference
            // to the known answer, while the worst single difference ties the ONNX model to the
            // reference.
            mean += expected[i];
        }
        mean /= m.width * m.height;
        EXPECT_LT(worst, 2e-3);
        EXPECT_NEAR(mean, m.knownMean, 0.005);
    }
}

// A missing, damaged, hostile or wrong model is refused with the reason; nothing crashes.
TEST(SegmentationModel, ModelsThatCannotServeAreRefusedWithTheReason)
{
    const QString staged = MRVKLN_VNPersonSegmentation::modelFolder();
    ASSERT_TRUE(QFile::exists(staged + QStringLiteral("/selfie_segmentation.onnx"))) << kSegmentationModelMissing;
    QFile square(staged + QStringLiteral("/selfie_segmentation.onnx"));
    ASSERT_TRUE(square.open(QIODevice::ReadOnly));
    const QByteArray squareBytes = square.readAll();
    QFile landscape(staged + QStringLiteral("/selfie_segmentation_landscape.onnx"));
    ASSERT_TRUE(landscape.open(QIODevice::ReadOnly));
    const QByteArray landscapeBytes = landscape.readAll();

    struct DamageCase
    {
        const char* name;
        // No value and an empty array are different cases: the first leaves the file out, the
        // second writes one of zero bytes.
        std::optional<QByteArray> squareFile;   // none: missing
        // "damaged" is the wording load uses when it catches an exception, so those cases expect
        // OpenCV to throw while reading or running the model.
        QString expected;                        // in the reason
    };
    const DamageCase cases[] = {
        {"missing", std::nullopt, QStringLiteral("cannot be read")},
        {"empty", QByteArray(), QStringLiteral("damaged")},
        {"truncated", squareBytes.left(squareBytes.size() / 3), QStringLiteral("damaged")},
        {"garbage", QByteArray(4096, '\xA7'), QStringLiteral("damaged")},
        {"too large", QByteArray(), QStringLiteral("too large")},
        // The 16:9 model cannot take the square model's input: its answer shows that.
        {"the other model", landscapeBytes, QStringLiteral("damaged")},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no file of an earlier case can stand in for a missing
        // one.
        QTemporaryDir folder;
        // The landscape model stays intact in every case, which leaves the square file as the only
        // possible cause of a refusal.
        QFile::copy(staged + QStringLiteral("/selfie_segmentation_landscape.onnx"), folder.filePath(QStringLiteral("selfie_segmentation_landscape.onnx")));
        if (c.squareFile) {
            QFile file(folder.filePath(QStringLiteral("selfie_segmentation.onnx")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.squareFile);
            // Grows the empty file to 8388609 bytes, one over the limit. load compares the size
            // before it reads or parses anything, hence "too large" rather than "damaged".
            if (QLatin1String(c.name) == QLatin1String("too large"))
                ASSERT_TRUE(file.resize(MRVKLN_VNPersonSegmentation::kMaxModelBytes + 1)); // sparse
        }
        Error error;
        EXPECT_FALSE(MRVKLN_VNPersonSegmentation::load(folder.path(), &error));
        EXPECT_TRUE(error.is(MRVKLN_VNPersonSegmentation::kErrorDomain, MRVKLN_VNPersonSegmentation::kModelUnusable));
        EXPECT_TRUE(error.localizedDescription().contains(c.expected)) << error.toLogString().toStdString();
        // The landscape file's name does not contain this text, so the check proves that the
        // reason names the right model.
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("selfie_segmentation.onnx")));
    }
}

// The start-up registration: with the staged model the backend is there; without it a log line
// says why, the slot stays empty and every request gets the "no request" error.
TEST(SegmentationModel, InstallRegistersTheBackendOnlyWhenTheModelLoads)
{
    QTemporaryDir empty;
    // Points the resources at an empty folder for the first install only. The old value goes back
    // before the later checks, so the second install finds the staged models again.
    const QByteArray stagedResources = qgetenv("QAVO_RESOURCES_DIR");
    qputenv("QAVO_RESOURCES_DIR", QFile::encodeName(empty.path()));
    CapturedStderr captured;
    EXPECT_FALSE(MRVKLN_VNPersonSegmentation::install());
    // Taken before anything else runs, so the text holds what the failed install wrote.
    const QString log = captured.text();
    qputenv("QAVO_RESOURCES_DIR", stagedResources);
    EXPECT_FALSE(MRVKLN_VNImage::hasBackend());
    EXPECT_TRUE(log.contains(QStringLiteral("Person segmentation is not available: The person segmentation model")));
    Error answered;
    // The answer goes into a local that is checked on the next line, so the test relies on the
    // reply arriving before the call returns.
    MRVKLN_VNImageRequestHandler(QImage(32, 32, QImage::Format_RGB32)).imageWithOptions({}, [&](const QImage&, bool, const Error& e) { answered = e; });
    EXPECT_TRUE(answered.is(MRVKLN_VNImage::kVNErrorDomain, MRVKLN_VNImage::kRequestError));

    ASSERT_TRUE(MRVKLN_VNPersonSegmentation::install()) << kSegmentationModelMissing;
    EXPECT_TRUE(MRVKLN_VNImage::hasBackend());
    // Leaves the slot empty for the tests that follow in the same process.
    MRVKLN_VNImage::setBackend({});
}

// Requests by class: person segmentation and the unnamed default (no foreground instances here)
// give the mask; any other class cannot be made.
TEST(SegmentationModel, RequestsAreAnsweredByClass)
{
    const auto engine = stagedSegmentation();
    ASSERT_TRUE(engine) << kSegmentationModelMissing;
    const QImage astronaut = QavoTest::personPhoto(QStringLiteral("astronaut.png"));
    ASSERT_FALSE(astronaut.isNull()) << kSegmentationPhotosMissing;
    // Set only after the asserts above, because a failing ASSERT returns at once and would leave
    // the backend registered for later tests.
    MRVKLN_VNImage::setBackend(MRVKLN_VNPersonSegmentation::backendFor(engine));
    struct ClassCase
    {
        QString className;
        bool givesMask;
    };
    // The backend answers the named person class and the empty name with a mask. For any other
    // class it returns no value, which the handler is expected to turn into the error checked
    // below.
    for (const ClassCase& c : {ClassCase{MRVKLN_VNImage::kPersonSegmentationRequest, true}, ClassCase{QString(), true},
                               ClassCase{MRVKLN_VNImage::kForegroundInstanceMaskRequest, false},
                               ClassCase{QStringLiteral("NoSuchRequest"), false}}) {
        SCOPED_TRACE(c.className.toStdString());
        int calls = 0;
        QImage image;
        bool isMask = false;
        Error error;
        // Quality 2 returns the model's own resolution without the guided refinement, which is
        // enough to see whether a mask comes back at all.
        MRVKLN_VNImageRequestHandler(astronaut).imageWithOptions(
            {{MRVKLN_VNImage::kClassNameOption, c.className}, {MRVKLN_VNImage::kQualityOption, 2}},
            [&](const QImage& i, bool m, const Error& e) { ++calls, image = i, isMask = m, error = e; });
        // Counting the replies catches a request that is answered twice or not at all, which the
        // image alone would not show.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(!image.isNull(), c.givesMask);
        EXPECT_EQ(isMask, c.givesMask);
        if (!c.givesMask) {
            EXPECT_EQ(error.localizedDescription(), QStringLiteral("Failed to generate an image function request"));
        }
    }
    MRVKLN_VNImage::setBackend({});
}

// From the photo file to its cut-out, as the renderer does it: a full-size mask, and the photo
// drawn through it keeps the face and drops the backdrop.
TEST(SegmentationModel, APhotoFileIsCutOutAtFullSize)
{
    const auto engine = stagedSegmentation();
    ASSERT_TRUE(engine) << kSegmentationModelMissing;
    const QUrl url = QUrl::fromLocalFile(QavoTest::personPhotoPath(QStringLiteral("camera.png")));
    ASSERT_TRUE(QFile::exists(url.toLocalFile())) << kSegmentationPhotosMissing;
    MRVKLN_VNImage::setBackend(MRVKLN_VNPersonSegmentation::backendFor(engine));
    QImage mask;
    bool isMask = false;
    MRVKLN_Extras_NSURL_Image::imageWithOptions(
        url, {{MRVKLN_VNImage::kQualityOption, 0}, {MRVKLN_VNImage::kMainQueueOption, false},
              {MRVKLN_VNImage::kClassNameOption, MRVKLN_VNImage::kPersonSegmentationRequest}},
        [&](const QImage& image, bool m, const Error&) { mask = image, isMask = m; });
    // Emptied before the asserts that follow, so a failure there cannot leave the backend behind.
    MRVKLN_VNImage::setBackend({});
    ASSERT_FALSE(mask.isNull());
    EXPECT_TRUE(isMask);
    // Quality 0 answers at the picture's own size. This photo's 512 pixels lie below the 1536
    // limit, so the refinement runs unscaled too.
    EXPECT_EQ(mask.size(), QSize(512, 512));
    const QImage cut = MRVKLN_Extras_NSURL_Image::asCGImageWithMaskingImage(url, mask);
    ASSERT_EQ(cut.size(), QSize(512, 512));
    // The places are pixel positions in this 512 x 512 photo. The limits leave room for soft mask
    // edges: alpha above 220 of 255 is at least 87% opaque, and below 40 is at most 15%.
    EXPECT_GT(cut.pixelColor(210, 140).alpha(), 220);   // the face
    EXPECT_LT(cut.pixelColor(15, 15).alpha(), 40);      // the sky
    EXPECT_LT(cut.pixelColor(490, 490).alpha(), 40);    // the lawn
}
