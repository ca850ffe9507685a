#pragma once

// The keyer benchmarks' common floor: a 24-megapixel 16-bit green-screen photo keyed through the keyer
// driver with one worker and with one worker per core, measured in the same run as the stage under
// test. Each keyer benchmark registers this pass first and prints its own figures as ratios to it,
// so the figures stay comparable on a shared machine whose absolute times drift.

#include "ZorvThread.h"
#include "fixcoef.h"
#include "zorv_coef.h"
#include "zorv_driver.h"
#include "zorv_geometry.h"

#include "targets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace keyerbench {

inline constexpr int kWidth = 6000, kHeight = 4000;
inline constexpr double kPixels = double(kWidth) * kHeight;

// An uneven green backing with a soft-edged foreground ellipse and thin strands; deterministic.
inline std::vector<pixeli> makeGreenScreenFrame(int w, int h)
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

inline Frame& frame()
{
    static Frame f;
    return f;
}

inline int cores()
{
    return std::clamp(int(std::thread::hardware_concurrency()), 1, kZorvMaxThreads);
}

// The calling thread's own processor time: on a busy machine the scheduler's waits do not enter it,
// so one-worker figures compare steadily.
inline double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The best seconds of one measurement over all its iterations, in real time and in the calling
// thread's processor time (which counts the work of one worker only).
struct Best {
    double seconds = 0;
    double threadCpu = 0;

    template <typename Work>
    void time(Work work)
    {
        const double cpuStart = threadSeconds();
        const auto start = std::chrono::steady_clock::now();
        work();
        benchmark::ClobberMemory();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = threadSeconds() - cpuStart;
        if (seconds == 0 || s < seconds)
            seconds = s;
        if (threadCpu == 0 || cpu < threadCpu)
            threadCpu = cpu;
    }
    double nsPerPixel() const { return seconds / kPixels * 1e9; }
};

inline Best& driverOneWorker()
{
    static Best best;
    return best;
}

inline Best& driverAllWorkers()
{
    static Best best;
    return best;
}

inline void BM_DriverPass(benchmark::State& state)
{
    Frame& f = frame();
    const int workers = int(state.range(0));
    Best& best = workers == 1 ? driverOneWorker() : driverAllWorkers();
    setZorvantaRenderThreads(workers);
    for (auto _ : state)
        best.time([&] { doZorvProc(f.fg.data(), f.out.data(), nullptr, nullptr, kWidth, kHeight, &f.rec, nullptr); });
    setZorvantaRenderThreads(1);
    state.SetItemsProcessed(state.iterations());
    state.counters["best_ns_per_px"] = best.nsPerPixel();
}

// Registers the driver's pass with one worker and, on a machine with more cores, one per core. Call
// before the benchmark's own registrations so the pass runs first.
inline bool registerDriverPass()
{
    auto* b = benchmark::RegisterBenchmark("BM_DriverPass", BM_DriverPass);
    b->Arg(1);
    if (cores() > 1)
        b->Arg(cores());
    b->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    return true;
}

inline bool hasDriverPass()
{
    return driverOneWorker().seconds > 0 && (cores() == 1 || driverAllWorkers().seconds > 0);
}

// seconds as a multiple of the one-worker driver pass.
inline double ofOneWorkerPass(double seconds)
{
    return seconds / driverOneWorker().seconds;
}

inline void printDriverPass()
{
    std::printf("\nDriver pass over 24 MP (best of runs): 1 worker %.2f ns/px", driverOneWorker().nsPerPixel());
    if (cores() > 1)
        std::printf(", %d workers %.2f ns/px (speed-up %.2f x)", cores(), driverAllWorkers().nsPerPixel(),
                    driverOneWorker().seconds / driverAllWorkers().seconds);
    std::printf("\n");
}

// One figure of a benchmark against the one-worker pass as its floor.
inline void printRatio(const char* what, double seconds, double target)
{
    benchtargets::printOverFloor(what, seconds, driverOneWorker().seconds, target);
}

} // namespace keyerbench
