// Person segmentation of a 24-megapixel photo, as the renderer asks for it: the photo file decoded
// upright, the people found by the segmentation model and the mask made at each quality level.
// Figures, each against a floor measured in the same run (a bare libjpeg-turbo decode of the same
// photo and an area resize of it to the model's input, the least any segmentation of the file does):
//   - quality 2 (the model's mask, no refinement) within 1.5x of the floor;
//   - quality 1 (refined at 1024 px) within 2x of the floor;
//   - quality 0 (refined at 1536 px, answered at full size) within 3x of the floor;
//   - the process's peak memory growth during one quality-0 segmentation below a full-size float
//     copy of the photo (6000 x 4000 x 16 bytes).
// The model is the staged one (make build fetches and converts it).
#include "MRVKLN_Extras_NSURL_Image.h"
#include "MRVKLN_VNImage.h"
#include "MRVKLN_VNPersonSegmentation.h"
#include "jpeg_photo.h"
#include "targets.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>

using namespace benchphoto;

namespace {

const QString& photoPath()
{
    static QTemporaryDir* folder = new QTemporaryDir;
    static const QString path = [] {
        const QString file = folder->filePath(QStringLiteral("person.jpg"));
        // A figure before a backdrop, so that the model finds someone to cut out.
        writePhoto(file, [](QPainter& painter) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(220, 170, 140));
            painter.drawEllipse(QRectF(2600, 700, 800, 1000));
            painter.setBrush(QColor(40, 60, 160));
            painter.drawRoundedRect(QRectF(2100, 1700, 1800, 2300), 300, 300);
        });
        return file;
    }();
    return path;
}

const QByteArray& photoBytes()
{
    static const QByteArray bytes = fileBytes(photoPath());
    return bytes;
}

// The least any segmentation of the file does: decode it whole and bring it down to the model's size.
double floorSeconds()
{
    // The resize reads a decoded frame of the photo's size (its contents do not change its cost).
    static const cv::Mat frame(kHeight, kWidth, CV_8UC3, cv::Scalar(90, 120, 150));
    const auto start = std::chrono::steady_clock::now();
    bareDecodeSeconds(photoBytes(), 1);
    cv::Mat small;
    cv::resize(frame, small, cv::Size(256, 171), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(small.data);
    return seconds(std::chrono::steady_clock::now() - start);
}

// One segmentation of the file as the renderer asks for it; answers the mask.
QImage segmentOnce(unsigned quality)
{
    QImage mask;
    MRVKLN_Extras_NSURL_Image::imageWithOptions(
        QUrl::fromLocalFile(photoPath()),
        {{MRVKLN_VNImage::kQualityOption, quality}, {MRVKLN_VNImage::kClassNameOption, MRVKLN_VNImage::kPersonSegmentationRequest}},
        [&](const QImage& image, bool, const Error&) { mask = image; });
    return mask;
}

std::map<unsigned, std::pair<double, double>>& timings()   // quality -> (best, floor)
{
    static std::map<unsigned, std::pair<double, double>> table;
    return table;
}

void BM_Floor(benchmark::State& state)
{
    for (auto _ : state)
        floorSeconds();
    state.SetItemsProcessed(state.iterations());
}

void BM_Segment(benchmark::State& state)
{
    const auto quality = unsigned(state.range(0));
    if (segmentOnce(quality).isNull()) {
        state.SkipWithError("no mask: is the model staged?");
        return;
    }
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(segmentOnce(quality));
        best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
    }
    const double floor = bestOf(3, floorSeconds);
    state.SetItemsProcessed(state.iterations());
    state.counters["best_ms"] = best * 1000;
    state.counters["x_floor"] = best / floor;
    timings()[quality] = {best, floor};
}

long statusKilobytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field)) + 1).trimmed().split(' ').value(0).toLong();
    return 0;
}

double g_peakGrowthMB = -1;

// Runs first, while the process's peak is still its own.
void measurePeakMemory()
{
    photoBytes();
    segmentOnce(2);   // the models warmed up, their buffers made
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    const long before = statusKilobytes("VmRSS:");
    segmentOnce(0);
    const long peak = statusKilobytes("VmHWM:");
    g_peakGrowthMB = reset ? double(peak - before) / 1024.0 : -1;
}

} // namespace

BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Segment)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // The bench runs from the build tree: the model is among the staged resources.
    if (!qEnvironmentVariableIsSet("QAVO_RESOURCES_DIR"))
        qputenv("QAVO_RESOURCES_DIR", QAVO_STAGE_RESOURCES);
    if (!MRVKLN_VNPersonSegmentation::install()) {
        std::printf("segmentation: the model is not staged (%s); make build fetches it\n",
                    qPrintable(MRVKLN_VNPersonSegmentation::modelFolder()));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    measurePeakMemory();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nPerson segmentation of a 24-megapixel JPEG (%lld bytes), %d logical processors:\n",
                static_cast<long long>(photoBytes().size()), QThread::idealThreadCount());
    const std::pair<unsigned, double> targets[] = {{2, 1.5}, {1, 2.0}, {0, 3.0}};
    for (const auto& [quality, target] : targets) {
        const auto found = timings().find(quality);
        if (found == timings().end())
            continue;
        const std::string name = "quality " + std::to_string(quality) + " over decode + resize";
        benchtargets::printOverFloor(name.c_str(), found->second.first, found->second.second, target);
    }
    const double floatCopyMB = double(kWidth) * kHeight * 16 / (1024.0 * 1024.0);
    std::printf("  %-52s %9.1f MiB (target at most %.1f MiB): %s\n", "peak memory growth of one quality-0 segmentation",
                g_peakGrowthMB, floatCopyMB, benchtargets::verdict(g_peakGrowthMB >= 0 && g_peakGrowthMB <= floatCopyMB));
    return 0;
}
