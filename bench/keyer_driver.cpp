// Keying a 24-megapixel 16-bit green-screen photo through the keyer driver, with one worker and with
// one worker per core, beside one plain pass (a copy) over the same 16-bit buffer measured in the same
// run. Target: a speed-up of at least 0.7 x cores; the single-thread cost is printed for the record.

#include "ZorvThread.h"
#include "fixcoef.h"
#include "zorv_coef.h"
#include "zorv_driver.h"
#include "zorv_geometry.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr double kPixels = double(kWidth) * kHeight;

// An uneven green backing with a soft-edged foreground ellipse and thin strands; deterministic.
std::vector<pixeli> makeGreenScreenFrame(int w, int h)
{
    std::vector<pixeli> image(size_t(w) * size_t(h));
    uint32_t noise = 12345;
    for (int y = 0; y < h; ++y) {
        const float shade = 1.0f - 0.1f * float(y) / float(h);
        for (int x = 0; x < w; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const float jitter = float(noise >> 24) - 128;
            const float bg[3] = {8000 + jitter, 42000 * shade + jitter, 9000 - jitter};
            const float fg[3] = {50000, 38000 - 4 * jitter, 30000};
            const float dx = (float(x) - w * 0.5f) / (w * 0.3f), dy = (float(y) - h * 0.55f) / (h * 0.4f);
            const float d = dx * dx + dy * dy;
            float cover = d < 0.9f ? 1.0f : d > 1.1f ? 0.0f : (1.1f - d) / 0.2f;
            if ((x * 7 + y * 3) % 97 < 2 && d < 1.4f)
                cover = 0.85f;
            pixeli& p = image[size_t(y) * size_t(w) + size_t(x)];
            p.r = uint16_t(bg[0] + (fg[0] - bg[0]) * cover);
            p.g = uint16_t(bg[1] + (fg[1] - bg[1]) * cover);
            p.b = uint16_t(bg[2] + (fg[2] - bg[2]) * cover);
            p.a = 65535;
        }
    }
    return image;
}

// The keying service's set-up: float kernels, no plate, polyhedra around the green backing.
struct Frame {
    Frame() : fg(makeGreenScreenFrame(kWidth, kHeight)), out(fg.size())
    {
        gen_axtable();
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        initialize_data(&rec);
        rec.center_r = 8000;
        rec.center_g = 42000;
        rec.center_b = 9000;
        rec.flag = kZorvFlagNoPlate | kZorvFlagFloatKernels;
        for (int i = 0; i < kZorvAxisCount; ++i) {
            rec.l_in[i] = 6000;
            rec.l_mid[i] = 14000;
            rec.l_out[i] = 22000;
        }
        zorvcoef_begin(&rec);
        std::memcpy(static_cast<void*>(out.data()), fg.data(), fg.size() * sizeof(pixeli));   // first touch
    }
    std::vector<pixeli> fg;
    std::vector<pixeli> out;
    fixcoef rec;
};

Frame& frame()
{
    static Frame f;
    return f;
}

int cores()
{
    return std::clamp(int(std::thread::hardware_concurrency()), 1, kZorvMaxThreads);
}

// Best seconds per iteration of each measurement, for the closing summary.
double gPlainSeconds = 0, gOneSeconds = 0, gAllSeconds = 0;

void record(double* best, double seconds)
{
    if (*best == 0 || seconds < *best)
        *best = seconds;
}

void BM_PlainPass(benchmark::State& state)
{
    Frame& f = frame();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(static_cast<void*>(f.out.data()), f.fg.data(), f.fg.size() * sizeof(pixeli));
        benchmark::ClobberMemory();
        record(&gPlainSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["best_ns_per_px"] = gPlainSeconds / kPixels * 1e9;
}

void BM_KeyFullFrame(benchmark::State& state)
{
    Frame& f = frame();
    const int workers = int(state.range(0));
    setZorvantaRenderThreads(workers);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        doZorvProc(f.fg.data(), f.out.data(), nullptr, nullptr, kWidth, kHeight, &f.rec, nullptr);
        benchmark::ClobberMemory();
        record(workers == 1 ? &gOneSeconds : &gAllSeconds,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    setZorvantaRenderThreads(1);
    state.SetItemsProcessed(state.iterations());
    state.counters["best_ns_per_px"] = (workers == 1 ? gOneSeconds : gAllSeconds) / kPixels * 1e9;
}

void BM_Summary(benchmark::State& state)
{
    for (auto _ : state) {
    }
    if (gOneSeconds == 0 || gAllSeconds == 0 || gPlainSeconds == 0)
        return;
    const int n = cores();
    const double speedUp = gOneSeconds / gAllSeconds;
    std::printf("\nKeying 24 MP (best of runs): 1 worker %.2f ns/px, %d workers %.2f ns/px\n",
                gOneSeconds / kPixels * 1e9, n, gAllSeconds / kPixels * 1e9);
    std::printf("Speed-up %.2f x on %d cores (target >= %.2f x); plain pass %.3f ns/px\n", speedUp, n, 0.7 * n,
                gPlainSeconds / kPixels * 1e9);
    std::printf("Ratio to one plain pass: 1 worker %.1f x, %d workers %.1f x\n\n", gOneSeconds / gPlainSeconds, n,
                gAllSeconds / gPlainSeconds);
    state.counters["speed_up"] = speedUp;
}

} // namespace

BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_KeyFullFrame)
    ->Apply([](benchmark::internal::Benchmark* b) {
        b->Arg(1);
        if (cores() > 1)
            b->Arg(cores());
    })
    ->ArgName("workers")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_Summary)->Iterations(1);
