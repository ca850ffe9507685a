// The photo adjustments' preview: the eight adjustment filters, all on, over a 1600 × 1200 picture,
// beside a plain copy of the same buffer measured in the same run, printed as a ratio. Target: within
// 16x of the copy.
#include "ZoomShiftViewController.h"

#include "BandRunner.h"
#include "CIFilter.h"
#include "CIVector.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// The summary line in main() spells this size out as text, so a change here needs one there too.
// At four bytes a pixel the copy moves 1600 * 1200 * 4 = 7,680,000 bytes.
constexpr int kWidth = 1600;
constexpr int kHeight = 1200;
constexpr double kTarget = 16.0;

const QImage& preview()
{
    // Painted once on the first call, which is the warm-up in runPreview(), so the painting stays
    // out of the timings.
    static const QImage picture = [] {
        QImage image(kWidth, kHeight, QImage::Format_RGBA8888_Premultiplied);
        image.fill(QColor(180, 140, 110));
        QPainter painter(&image);
        // Bands 20 rows high start every 40 rows. Red cycles through 40, 80, 120 and blue through
        // 160, 120, 80, 140, 100, so the colours repeat after 15 bands, or 600 rows.
        for (int y = 0; y < kHeight; y += 40)
            painter.fillRect(QRect(0, y, kWidth, 20), QColor(40 + y % 120, 90, 160 - y % 100));
        painter.fillRect(QRect(500, 300, 600, 700), QColor(230, 190, 160));
        return image;
    }();
    return picture;
}

// The set as the controller makes it, switched on with values away from identity, in the order the
// controller applies them.
QList<std::shared_ptr<CIFilter>> chain()
{
    const QList<std::pair<const char*, std::pair<const char*, QVariant>>> settings{
        {"CIColorControls", {"inputSaturation", 1.2}},
        {"CIColorMatrix", {"inputRVector", QVariant::fromValue(CIVector{0.9, 0.1, 0, 0})}},
        {"CIExposureAdjust", {"inputEV", 0.3}},
        {"CIGammaAdjust", {"inputPower", 1.1}},
        {"CIHighlightShadowAdjust", {"inputShadowAmount", 0.4}},
        {"CIHueAdjust", {"inputAngle", 0.2}},
        {"CISepiaTone", {"inputIntensity", 0.5}},
        {"CISharpenLuminance", {"inputSharpness", 0.6}},
    };
    QList<std::shared_ptr<CIFilter>> filters;
    for (const auto& [name, input] : settings) {
        std::shared_ptr<CIFilter> filter = CIFilter::filterWithName(QString::fromLatin1(name));
        // A name without a filter is skipped, so the list can be shorter than the table.
        if (!filter)
            continue;
        // Defaults come first; set afterwards, they would overwrite the value chosen above.
        filter->setDefaults();
        filter->setValue(QString::fromLatin1(input.first), input.second);
        filters.append(filter);
    }
    return filters;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double copySeconds()
{
    // Filled when created, so its memory has been touched before the first timed copy.
    static QImage target = [] {
        QImage created(kWidth, kHeight, QImage::Format_RGBA8888_Premultiplied);
        created.fill(Qt::transparent);
        return created;
    }();
    double best = 1e9;
    for (int i = 0; i < 9; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // Both images share size and format, so one byte count fits both.
        std::memcpy(target.bits(), preview().constBits(), size_t(preview().sizeInBytes()));
        benchmark::ClobberMemory();
        best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
    }
    return best;
}

// These carry results to main(). The library may call a benchmark function several times while it
// settles the iteration count, and the last call's values remain.
double g_ratio = 0;
double g_emptyRatio = 0;
int g_filters = 0;

void runPreview(benchmark::State& state, const QList<std::shared_ptr<CIFilter>>& filters, double* ratio)
{
    benchmark::DoNotOptimize(ZoomShiftViewController::renderPreview(preview(), filters));   // warm-up
    // The copy is timed before and after the loop and the faster one is the divisor. With 1.0 ms
    // before, 0.8 ms after and a best render of 8 ms, the ratio is 10.
    const double floor = copySeconds();
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QImage out = ZoomShiftViewController::renderPreview(preview(), filters);
        benchmark::DoNotOptimize(out);
        // The clock is read before `out` is destroyed, so freeing the picture is not part of the
        // best time.
        best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
    }
    *ratio = best / std::min(floor, copySeconds());
    // Only the first copy measurement is shown here, so x_copy can be larger than best_ms /
    // copy_ms.
    state.counters["copy_ms"] = floor * 1000;
    state.counters["best_ms"] = best * 1000;
    state.counters["x_copy"] = *ratio;
    state.SetItemsProcessed(state.iterations());
}

void BM_ZoomShiftPreview(benchmark::State& state)
{
    const QList<std::shared_ptr<CIFilter>> filters = chain();
    g_filters = int(filters.size());
    runPreview(state, filters, &g_ratio);
}

// The same road without a filter: the picture into the filter framework and rendered back.
void BM_ZoomShiftPreviewWithoutFilters(benchmark::State& state)
{
    runPreview(state, {}, &g_emptyRatio);
}

} // namespace

// Real time is used because the calling thread's CPU time would leave out work done on other
// threads.
BENCHMARK(BM_ZoomShiftPreviewWithoutFilters)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ZoomShiftPreview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize() has taken the library's own flags out of argv; anything left over ends the run
    // with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n1600 x 1200 preview through %d adjustment filters, %d worker threads; best time over the best plain copy:\n",
                g_filters, BandRunner::workerCount());
    std::printf("  no filter  %7.2fx copy (the picture into the filter framework and back)\n", g_emptyRatio);
    // A ratio of exactly 16 still counts as met. The result appears only in this text, as the exit
    // code is 0 either way.
    std::printf("  8 filters  %7.2fx copy (target %.0fx): %s\n", g_ratio, kTarget, g_ratio <= kTarget ? "met" : "NOT met");
    return 0;
}
