// The keyer's periphery on the 24-megapixel frame, beside the driver's keying pass of the same frame
// in the same run: background detection, colour-cluster analysis and the automatic settings (one
// worker each), the driver with its lighting pre-pass (all workers), and the float and 8-bit drivers
// (one worker and all workers).
// Targets: detection at most 1.5 x the one-worker pass; cluster analysis at most 1 x; automatic
// settings (any-hue form) at most 5 x; the driver with the lighting pre-pass (grid 12) at most 2 x
// the driver without it, all workers in both; the float and 8-bit drivers each at most 1.5 x the
// 16-bit driver with the same worker count.

#include "keyer_frame.h"
#include "zorv_autodetect.h"
#include "zorv_autosettings.h"
#include "zorv_cluster.h"
#include "zorv_pipelines.h"

namespace {

using namespace keyerbench;

Best gDetection, gClusters, gAutomatic, gLighting;
Best gFloat[2], gEight[2];   // [0] one worker, [1] all workers

const bool kDriverPass = registerDriverPass();

int workersFor(int64_t arg)
{
    return arg == 0 ? 1 : cores();
}

void BM_BackgroundDetection(benchmark::State& state)
{
    Frame& f = frame();
    setZorvantaRenderThreads(1);
    for (auto _ : state) {
        pixeli out{};
        gDetection.time([&] { benchmark::DoNotOptimize(autodetection_bgcolor(f.fg.data(), kWidth, kHeight, &out, nullptr, nullptr)); });
    }
    state.counters["best_ns_per_px"] = gDetection.nsPerPixel();
}

void BM_ClusterAnalysis(benchmark::State& state)
{
    Frame& f = frame();
    setZorvantaRenderThreads(1);
    for (auto _ : state) {
        pixeli bg[5], fg[20];
        gClusters.time([&] { benchmark::DoNotOptimize(zorv_analyze(f.fg.data(), kWidth, kHeight, 5, 20, bg, fg)); });
    }
    state.counters["best_ns_per_px"] = gClusters.nsPerPixel();
}

void BM_AutomaticSettings(benchmark::State& state)
{
    Frame& f = frame();
    setZorvantaRenderThreads(1);
    for (auto _ : state) {
        fixcoef rec = f.rec;
        zorvcoef_finish(&rec);
        pixeli backing{};
        gAutomatic.time([&] {
            autocompute_pixel(f.fg.data(), kWidth, kHeight, &backing, nullptr, &rec, 0.0f, 0.0f, 1, 1.0f, 1.02f,
                              nullptr, nullptr);
        });
    }
    state.counters["best_ns_per_px"] = gAutomatic.nsPerPixel();
}

void BM_DriverWithLighting(benchmark::State& state)
{
    Frame& f = frame();
    fixcoef rec = f.rec;
    rec.flag |= kZorvFlagLighting;
    rec.light_grid = 12;
    setZorvantaRenderThreads(cores());
    for (auto _ : state)
        gLighting.time([&] { doZorvProc(f.fg.data(), f.out.data(), nullptr, nullptr, kWidth, kHeight, &rec, nullptr); });
    setZorvantaRenderThreads(1);
    state.counters["best_ns_per_px"] = gLighting.nsPerPixel();
}

// The frame on a 0..1 float scale and as 8-bit pixels, made once.
struct OtherDepths {
    OtherDepths() : fg(frame().fg.size()), out(fg.size()), fg8(fg.size()), out8(fg.size()), alpha(fg.size())
    {
        const std::vector<pixeli>& src = frame().fg;
        for (size_t i = 0; i < src.size(); ++i) {
            fg[i] = {src[i].r / 65535.0f, src[i].g / 65535.0f, src[i].b / 65535.0f, 1.0f};
            fg8[i] = {uint8_t(src[i].b >> 8), uint8_t(src[i].g >> 8), uint8_t(src[i].r >> 8)};
        }
    }
    std::vector<pixelf> fg, out;
    std::vector<pixel_bgr8> fg8, out8;
    std::vector<unsigned char> alpha;
};

OtherDepths& otherDepths()
{
    static OtherDepths d;
    return d;
}

void BM_FloatDriver(benchmark::State& state)
{
    Frame& f = frame();
    OtherDepths& d = otherDepths();
    Best& best = gFloat[state.range(0)];
    setZorvantaRenderThreads(workersFor(state.range(0)));
    for (auto _ : state)
        best.time([&] { doZorvProc_Float(d.fg.data(), d.out.data(), nullptr, nullptr, kWidth, kHeight, 1.0f, &f.rec, nullptr); });
    setZorvantaRenderThreads(1);
    state.counters["best_ns_per_px"] = best.nsPerPixel();
}

void BM_EightBitDriver(benchmark::State& state)
{
    Frame& f = frame();
    OtherDepths& d = otherDepths();
    Best& best = gEight[state.range(0)];
    setZorvantaRenderThreads(workersFor(state.range(0)));
    for (auto _ : state) {
        best.time([&] {
            doZorvProcAndDefocus_8bit(d.fg8.data(), nullptr, nullptr, kWidth, kHeight, &f.rec, nullptr, 0, 0, 0,
                                      d.out8.data(), d.alpha.data());
        });
    }
    setZorvantaRenderThreads(1);
    state.counters["best_ns_per_px"] = best.nsPerPixel();
}

// A one-worker figure also in processor time, which a busy machine's scheduling does not enter.
void printProcessorRatio(const char* what, const Best& best, double target)
{
    const double ratio = best.threadCpu / driverOneWorker().threadCpu;
    std::printf("  %s in processor time: %.3f x (target <= %.2f: %s)\n", what, ratio, target,
                ratio <= target ? "met" : "NOT met");
}

void printOfSameWorkers(const char* what, const Best* best, double target)
{
    for (int k = 0; k < (cores() > 1 ? 2 : 1); ++k) {
        const double floor = k == 0 ? driverOneWorker().seconds : driverAllWorkers().seconds;
        const double ratio = best[k].seconds / floor;
        std::printf("%s, %d worker%s: %.1f ms, %.3f x the 16-bit driver with as many (target <= %.2f: %s)\n", what,
                    k == 0 ? 1 : cores(), k == 0 ? "" : "s", best[k].seconds * 1e3, ratio, target,
                    ratio <= target ? "met" : "NOT met");
        if (k == 0)
            printProcessorRatio(what, best[0], target);
    }
}

void BM_Summary(benchmark::State& state)
{
    for (auto _ : state) {
    }
    if (!hasDriverPass() || gDetection.seconds == 0 || gEight[0].seconds == 0)
        return;
    printDriverPass();
    printRatio("Background detection, 1 worker", gDetection.seconds, 1.5);
    printProcessorRatio("Background detection", gDetection, 1.5);
    printRatio("Colour-cluster analysis (5 + 20 colours), 1 worker", gClusters.seconds, 1.0);
    printProcessorRatio("Colour-cluster analysis", gClusters, 1.0);
    printRatio("Automatic settings (any hue), 1 worker", gAutomatic.seconds, 5.0);
    printProcessorRatio("Automatic settings", gAutomatic, 5.0);
    if (cores() > 1) {
        const double ratio = gLighting.seconds / driverAllWorkers().seconds;
        std::printf("Driver with the lighting pre-pass (grid 12), %d workers: %.1f ms, %.3f x the driver without it "
                    "(target <= 2.00: %s)\n",
                    cores(), gLighting.seconds * 1e3, ratio, ratio <= 2.0 ? "met" : "NOT met");
    }
    printOfSameWorkers("Float driver (0..1)", gFloat, 1.5);
    printOfSameWorkers("8-bit driver", gEight, 1.5);
    std::printf("\n");
}

} // namespace

BENCHMARK(BM_BackgroundDetection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ClusterAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_AutomaticSettings)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DriverWithLighting)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_FloatDriver)->Arg(0)->Arg(1)->ArgName("all_workers")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_EightBitDriver)->Arg(0)->Arg(1)->ArgName("all_workers")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Summary)->Iterations(1);
