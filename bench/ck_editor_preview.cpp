// The chroma-key editor's fast key: one change of a colour limit on a 24-megapixel photo, rendered as
// the editor renders it, into one displayed frame 1600 pixels wide (the photo decoded at the view's
// size), beside a full-size render of the same filter with the same inputs measured in the same run.
// Target: the displayed frame within 0.1x of the full-size render.
#include "ChromaKeyEditor.h"

#include "BandRunner.h"
#include "CIFilter.h"
#include "CIPlugIn.h"
#include "green_screen_photo.h"

#include <QDir>
#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr int kShownWidth = 1600;
constexpr double kTarget = 0.1;
using greenscreen::kHeight;
using greenscreen::kWidth;

const QImage& photo()
{
    return greenscreen::photo();
}

// The photo as the editor holds it for its view: decoded to the width shown.
const QImage& shownPhoto()
{
    static const QImage shown = photo().scaledToWidth(kShownWidth, Qt::SmoothTransformation);
    return shown;
}

bool loadPlugIns()
{
    static const bool loaded = [] {
        CIPlugIn::loadPlugInsFromFolder(QDir(QStringLiteral(QAVO_STAGE_RESOURCES)).absolutePath(), {QStringLiteral("Verdalume")});
        return CIFilter::isFilterAvailable(QStringLiteral("Verdalume"));
    }();
    return loaded;
}

// The editor's inputs after the operator moved the upper a limit: two override areas as well.
QVariantMap inputs(int change)
{
    return {{QStringLiteral("inputColorAMin"), 0.0},
            {QStringLiteral("inputColorAMax"), 0.12 + 0.001 * (change % 20)},
            {QStringLiteral("inputColorBMin"), 0.0},
            {QStringLiteral("inputColorBMax"), 1.0},
            {QStringLiteral("inputMaskingMap"), QStringLiteral("FG.050.050.200.150ER.400.300.250.400")},
            {QStringLiteral("inputApplyBlur"), false}};
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double g_full = 0;
double g_shown = 0;

void run(benchmark::State& state, const QImage& picture, double* best)
{
    if (!loadPlugIns()) {
        state.SkipWithError("the chroma-key plug-in is not in the staged resources folder");
        return;
    }
    benchmark::DoNotOptimize(ChromaKeyEditor::renderFastKey(inputs(0), picture));   // warm-up
    int change = 0;
    double fastest = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QImage frame = ChromaKeyEditor::renderFastKey(inputs(++change), picture);
        benchmark::DoNotOptimize(frame);
        fastest = std::min(fastest, seconds(std::chrono::steady_clock::now() - start));
    }
    *best = *best > 0 ? std::min(*best, fastest) : fastest;   // the full render runs before and after
    state.counters["best_ms"] = fastest * 1000;
    state.counters["threads"] = BandRunner::workerCount();
    state.SetItemsProcessed(state.iterations());
}

void BM_FullSizeRender(benchmark::State& state)
{
    run(state, photo(), &g_full);
}

void BM_DisplayedFrame(benchmark::State& state)
{
    run(state, shownPhoto(), &g_shown);
}

} // namespace

BENCHMARK(BM_FullSizeRender)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DisplayedFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FullSizeRender)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_full <= 0 || g_shown <= 0)
        return 1;
    const double ratio = g_shown / g_full;
    std::printf("\nFast key after one limit change, %d worker threads: a %d x %d frame shown against the %d x %d photo\n",
                BandRunner::workerCount(), shownPhoto().width(), shownPhoto().height(), kWidth, kHeight);
    std::printf("  full size  %8.2f ms\n  shown      %8.2f ms\n", g_full * 1000, g_shown * 1000);
    std::printf("  ratio      %8.3fx of the full-size render (target %.1fx): %s\n", ratio, kTarget,
                ratio <= kTarget ? "met" : "NOT met");
    return 0;
}
