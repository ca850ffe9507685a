#include "MRVKLN_VNPersonSegmentation.h"

#include "LargeBuffer.h"
#include "Logger.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>

const QString MRVKLN_VNPersonSegmentation::kErrorDomain = QStringLiteral("VNErrorDomain");

namespace {

// The two models: file, input width and height. The first takes portrait and square pictures.
struct SegmentationModelSpec
{
    QLatin1String file;
    int width;
    int height;
};
const std::array<SegmentationModelSpec, 2> kSegmentationModels{{
    {MRVKLN_VNPersonSegmentation::kSquareModelFile, 256, 256},
    {MRVKLN_VNPersonSegmentation::kLandscapeModelFile, 256, 144},
}};
// Letterbox bars are mid grey: neither a dark nor a light backdrop that the model would read.
constexpr float kSegmentationLetterboxGrey = 0.5f;
// Guided filter: window radius as a share of the working size's longest side, and the
// regularisation (on grey levels in [0, 1]) that decides which picture edges the mask follows.
constexpr double kSegmentationGuideRadiusShare = 1.0 / 160.0;
constexpr double kSegmentationGuideEpsilon = 1e-3;

struct SegmentationModel
{
    cv::dnn::Net net;
    QMutex mutex; // a net runs one forward pass at a time
};

} // namespace

struct MRVKLN_VNPersonSegmentation::Private
{
    mutable std::array<SegmentationModel, 2> models; // each used under its own lock
};

namespace {

bool segmentationFail(Error* error, qint64 code, const QString& description)
{
    return fail(error, MRVKLN_VNPersonSegmentation::kErrorDomain, code, description);
}

// The picture's pixels as OpenCV sees them (no copy when the format allows), RGB(A) order noted.
cv::Mat segmentationPixels(const QImage& picture, QImage& converted, bool& bgrOrder)
{
    bgrOrder = false;
    switch (picture.format()) {
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX8888:
        converted = picture;
        break;
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB32:
        converted = picture;
        bgrOrder = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
        if (!bgrOrder)
            converted = picture.convertToFormat(QImage::Format_RGBA8888);
        break;
    default:
        converted = picture.convertToFormat(QImage::Format_RGBA8888);
        break;
    }
    return cv::Mat(converted.height(), converted.width(), CV_8UC4, const_cast<uchar*>(converted.constBits()),
                   size_t(converted.bytesPerLine()));
}

// The content rectangle of a picture letterboxed into the model's input.
cv::Rect segmentationLetterbox(const QSize& picture, const SegmentationModelSpec& model)
{
    const double scale = std::min(double(model.width) / picture.width(), double(model.height) / picture.height());
    const int width = std::clamp(int(std::lround(picture.width() * scale)), 1, model.width);
    const int height = std::clamp(int(std::lround(picture.height() * scale)), 1, model.height);
    return {(model.width - width) / 2, (model.height - height) / 2, width, height};
}

// The refinement's planes, kept between calls: a photo-sized plane costs more in first-touch page
// faults than the filtering done on it. One refinement at a time uses them (the mutex).
struct SegmentationRefinePlanes
{
    QMutex mutex;
    cv::Mat guideColour, guideBytes, guide, coarse, meanGuide, meanMask, product, corrGuideMask, corrGuide, bytes;
};

SegmentationRefinePlanes& segmentationRefinePlanes()
{
    static auto* planes = new SegmentationRefinePlanes; // reached from render threads until the process ends
    return *planes;
}

// He, Sun and Tang's guided filter with a grey guide: the coarse mask follows the guide's edges.
// Reads planes.guide and planes.coarse; the result, held to [0, 1], is planes.product.
void segmentationGuidedFilter(SegmentationRefinePlanes& planes, int radius, double epsilon)
{
    const cv::Size window(2 * radius + 1, 2 * radius + 1);
    const auto mean = [&](const cv::Mat& in, cv::Mat& out) {
        cv::boxFilter(in, out, CV_32F, window, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    };
    mean(planes.guide, planes.meanGuide);
    mean(planes.coarse, planes.meanMask);
    cv::multiply(planes.guide, planes.coarse, planes.product);
    mean(planes.product, planes.corrGuideMask);
    cv::multiply(planes.guide, planes.guide, planes.product);
    mean(planes.product, planes.corrGuide);
    // a = cov(I, p) / (var(I) + eps) in place of corr(I, p); b = mean(p) - a mean(I) in place of mean(p).
    const auto eps = float(epsilon);
    for (int y = 0; y < planes.guide.rows; ++y) {
        const float* meanI = planes.meanGuide.ptr<float>(y);
        const float* corrII = planes.corrGuide.ptr<float>(y);
        float* corrIP = planes.corrGuideMask.ptr<float>(y);
        float* meanP = planes.meanMask.ptr<float>(y);
        for (int x = 0; x < planes.guide.cols; ++x) {
            const float a = (corrIP[x] - meanI[x] * meanP[x]) / (corrII[x] - meanI[x] * meanI[x] + eps);
            corrIP[x] = a;
            meanP[x] -= a * meanI[x];
        }
    }
    mean(planes.corrGuideMask, planes.corrGuide);   // mean of a
    mean(planes.meanMask, planes.meanGuide);        // mean of b
    planes.product.create(planes.guide.size(), CV_32F);
    for (int y = 0; y < planes.guide.rows; ++y) {
        const float* guide = planes.guide.ptr<float>(y);
        const float* a = planes.corrGuide.ptr<float>(y);
        const float* b = planes.meanGuide.ptr<float>(y);
        float* out = planes.product.ptr<float>(y);
        for (int x = 0; x < planes.guide.cols; ++x)
            out[x] = std::clamp(a[x] * guide[x] + b[x], 0.0f, 1.0f);
    }
}

// The model's probabilities over the letterbox's content for the picture brought down to the
// content's size (4 channels); empty when the model answers no mask of its shape.
cv::Mat segmentationForward(SegmentationModel& model, const SegmentationModelSpec& spec, const cv::Rect& content,
                            const cv::Mat& small, bool bgrOrder)
{
    cv::Mat rgb;
    cv::cvtColor(small, rgb, bgrOrder ? cv::COLOR_BGRA2RGB : cv::COLOR_RGBA2RGB);
    cv::Mat input(spec.height, spec.width, CV_32FC3, cv::Scalar::all(kSegmentationLetterboxGrey));
    rgb.convertTo(input(content), CV_32F, 1.0 / 255.0);
    QMutexLocker lock(&model.mutex);
    model.net.setInput(cv::dnn::blobFromImage(input));
    const cv::Mat answer = model.net.forward();
    if (answer.dims != 4 || answer.size[2] != spec.height || answer.size[3] != spec.width)
        return {};
    return cv::Mat(spec.height, spec.width, CV_32F, const_cast<float*>(answer.ptr<float>()))(content).clone();
}

// The probabilities as a grey mask of the size (scaled when it differs); `bytes` is scratch.
QImage segmentationGreyImage(const cv::Mat& probabilities, const cv::Size& size, cv::Mat& bytes)
{
    // A photo-sized mask comes from the pool that drawing reuses, for the same reason as the planes.
    QImage mask = LargeBuffer::reusableImage(size.width, size.height, QImage::Format_Grayscale8);
    if (mask.isNull())
        return mask;
    cv::Mat into(size.height, size.width, CV_8U, mask.bits(), size_t(mask.bytesPerLine()));
    if (probabilities.size() == size) {
        probabilities.convertTo(into, CV_8U, 255.0);
        return mask;
    }
    probabilities.convertTo(bytes, CV_8U, 255.0);
    cv::resize(bytes, into, size, 0, 0, cv::INTER_LINEAR); // writes into the image's rows
    return mask;
}

} // namespace

MRVKLN_VNPersonSegmentation::MRVKLN_VNPersonSegmentation(std::unique_ptr<Private> p) : d(std::move(p)) {}

MRVKLN_VNPersonSegmentation::~MRVKLN_VNPersonSegmentation() = default;

QString MRVKLN_VNPersonSegmentation::modelFolder()
{
    return Paths::resourceFile(kModelFolder);
}

std::shared_ptr<const MRVKLN_VNPersonSegmentation> MRVKLN_VNPersonSegmentation::load(const QString& folder, Error* error)
{
    // Our error says what went wrong; OpenCV's own lines on standard error would say it twice.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    auto p = std::make_unique<Private>();
    for (size_t i = 0; i < kSegmentationModels.size(); ++i) {
        const SegmentationModelSpec& spec = kSegmentationModels[i];
        const QString path = QDir(folder).filePath(spec.file);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            segmentationFail(error, kModelUnusable, QStringLiteral("The person segmentation model %1 cannot be read: %2").arg(path, file.errorString()));
            return nullptr;
        }
        if (file.size() > kMaxModelBytes) {
            segmentationFail(error, kModelUnusable, QStringLiteral("The person segmentation model %1 is too large (%2 bytes)").arg(path).arg(file.size()));
            return nullptr;
        }
        const QByteArray bytes = file.read(kMaxModelBytes + 1);
        try {
            cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.constData(), size_t(bytes.size()));
            net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
            // A model that parses but is not the one expected shows in its answer's shape.
            net.setInput(cv::dnn::blobFromImage(cv::Mat(spec.height, spec.width, CV_32FC3, cv::Scalar::all(0.5))));
            const cv::Mat answer = net.forward();
            if (answer.dims != 4 || answer.size[0] != 1 || answer.size[1] != 1 || answer.size[2] != spec.height
                || answer.size[3] != spec.width) {
                segmentationFail(error, kModelUnusable,
                                 QStringLiteral("The person segmentation model %1 does not answer with a %2 x %3 mask").arg(path).arg(spec.width).arg(spec.height));
                return nullptr;
            }
            p->models[i].net = net;
        } catch (const std::exception& e) {
            segmentationFail(error, kModelUnusable, QStringLiteral("The person segmentation model %1 is damaged: %2").arg(path, QString::fromUtf8(e.what()).simplified()));
            return nullptr;
        }
    }
    return std::shared_ptr<const MRVKLN_VNPersonSegmentation>(new MRVKLN_VNPersonSegmentation(std::move(p)));
}

bool MRVKLN_VNPersonSegmentation::install()
{
    Error error;
    const std::shared_ptr<const MRVKLN_VNPersonSegmentation> engine = load(modelFolder(), &error);
    if (!engine) {
        Logger::error(QStringLiteral("Person segmentation is not available: %1").arg(Logger::escaped(error.localizedDescription())));
        MRVKLN_VNImage::setBackend({});
        return false;
    }
    MRVKLN_VNImage::setBackend(backendFor(engine));
    Logger::debug(QStringLiteral("Person segmentation loaded from %1").arg(Logger::escaped(modelFolder())));
    return true;
}

MRVKLN_VNImage::Backend MRVKLN_VNPersonSegmentation::backendFor(const std::shared_ptr<const MRVKLN_VNPersonSegmentation>& engine)
{
    return [engine](const QImage& picture, const MRVKLN_VNImage::Request& request) -> std::optional<QList<MRVKLN_VNImage::Observation>> {
        // No foreground-instance masks here: a request naming no class is person segmentation.
        if (!engine || (!request.className.isEmpty() && request.className != MRVKLN_VNImage::kPersonSegmentationRequest))
            return std::nullopt;
        Error error;
        const QImage mask = engine->personMask(picture, request.quality, &error);
        if (mask.isNull())
            return QList<MRVKLN_VNImage::Observation>{{QImage(), false, error}};
        return QList<MRVKLN_VNImage::Observation>{{mask, true, Error()}};
    };
}

QImage MRVKLN_VNPersonSegmentation::personMask(const QImage& picture, unsigned quality, Error* error) const
{
    if (picture.isNull() || picture.width() < 1 || picture.height() < 1) {
        segmentationFail(error, kSegmentationFailed, QStringLiteral("There is no picture to segment"));
        return {};
    }
    quality = std::min(quality, 2u);
    const size_t which = picture.width() > picture.height() ? 1 : 0;
    const SegmentationModelSpec& spec = kSegmentationModels[which];
    const cv::Rect content = segmentationLetterbox(picture.size(), spec);
    try {
        QImage converted;
        bool bgrOrder = false;
        const cv::Mat pixels = segmentationPixels(picture, converted, bgrOrder);
        if (quality == 2) {
            cv::Mat small, bytes;
            cv::resize(pixels, small, content.size(), 0, 0, cv::INTER_AREA);
            const cv::Mat probabilities = segmentationForward(d->models[which], spec, content, small, bgrOrder);
            if (probabilities.empty()) {
                segmentationFail(error, kSegmentationFailed, QStringLiteral("The person segmentation gave no mask"));
                return {};
            }
            return segmentationGreyImage(probabilities, probabilities.size(), bytes);
        }

        // Refined at a working size against the picture's own edges. The model's input is made
        // from the working-size picture, so that the full-size one is read once.
        const int edge = quality == 0 ? kAccurateEdge : kBalancedEdge;
        const double scale = std::min(1.0, double(edge) / std::max(picture.width(), picture.height()));
        const cv::Size working(std::max(1, int(std::lround(picture.width() * scale))),
                               std::max(1, int(std::lround(picture.height() * scale))));
        SegmentationRefinePlanes& planes = segmentationRefinePlanes();
        QMutexLocker lock(&planes.mutex);
        cv::resize(pixels, planes.guideColour, working, 0, 0, cv::INTER_AREA);
        cv::Mat small;
        cv::resize(planes.guideColour, small, content.size(), 0, 0, cv::INTER_AREA);
        const cv::Mat probabilities = segmentationForward(d->models[which], spec, content, small, bgrOrder);
        if (probabilities.empty()) {
            segmentationFail(error, kSegmentationFailed, QStringLiteral("The person segmentation gave no mask"));
            return {};
        }
        cv::cvtColor(planes.guideColour, planes.guideBytes, bgrOrder ? cv::COLOR_BGRA2GRAY : cv::COLOR_RGBA2GRAY);
        planes.guideBytes.convertTo(planes.guide, CV_32F, 1.0 / 255.0);
        cv::resize(probabilities, planes.coarse, working, 0, 0, cv::INTER_LINEAR);
        const int radius = std::max(2, int(std::lround(std::max(working.width, working.height) * kSegmentationGuideRadiusShare)));
        segmentationGuidedFilter(planes, radius, kSegmentationGuideEpsilon);
        const cv::Size out = quality == 0 ? cv::Size(picture.width(), picture.height()) : working;
        QImage mask = segmentationGreyImage(planes.product, out, planes.bytes);
        if (mask.isNull())
            segmentationFail(error, kSegmentationFailed, QStringLiteral("No memory for a %1 x %2 mask").arg(out.width).arg(out.height));
        return mask;
    } catch (const std::exception& e) {
        segmentationFail(error, kSegmentationFailed, QStringLiteral("The person segmentation failed: %1").arg(QString::fromUtf8(e.what()).simplified()));
        return {};
    }
}
