#pragma once

// The floor the frame benches measure against: a plain copy of the frame into a reused buffer,
// taken in the same run. Both sides take their best time, the one least disturbed by the others on
// a shared machine; each bench prints its ratios with their targets at the end.
#include "BandRunner.h"
#include "targets.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace copyfloor {

inline double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// A frame buffer of the size whose every page is touched once, outside any timing.
inline QImage touchedFrame(int width, int height)
{
    QImage created(width, height, QImage::Format_RGBA8888_Premultiplied);
    created.fill(Qt::transparent);
    return created;
}

// One plain copy of the source into the target, best of five.
inline double copySeconds(const QImage& source, QImage& target)
{
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(target.bits(), source.constBits(), size_t(source.sizeInBytes()));
        benchmark::ClobberMemory();
        best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
    }
    return best;
}

// The copy on its own, as a benchmark of its own.
inline void runCopy(benchmark::State& state, const QImage& source, QImage& target)
{
    for (auto _ : state) {
        std::memcpy(target.bits(), source.constBits(), size_t(source.sizeInBytes()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(source.sizeInBytes()));
}

// Name -> (ratio, target); a target of 0 is shown for comparison only.
inline std::map<std::string, std::pair<double, double>>& ratios()
{
    static std::map<std::string, std::pair<double, double>> table;
    return table;
}

// Times `render` in the benchmark's loop, the floor before and after, and records the ratio of the
// best render to the best copy under `name`.
template<typename Render>
void measureAgainstCopy(benchmark::State& state, const char* name, double target, const QImage& source,
                        QImage& copyTarget, Render&& render)
{
    const double floor = copySeconds(source, copyTarget);
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        render();
        benchmark::ClobberMemory();
        best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
    }
    const double ratio = best / std::min(floor, copySeconds(source, copyTarget));
    state.counters["copy_ms"] = floor * 1000;
    state.counters["best_ms"] = best * 1000;
    state.counters["x_copy"] = ratio;
    state.counters["threads"] = BandRunner::workerCount();
    state.SetItemsProcessed(state.iterations());
    ratios()[name] = {ratio, target};
}

inline void printRatios(const char* heading, int nameWidth)
{
    std::printf("\n%s, %d worker threads; best time per frame over the best plain copy of the frame:\n", heading,
                BandRunner::workerCount());
    for (const auto& [name, entry] : ratios()) {
        if (entry.second > 0)
            benchtargets::printRatio(name.c_str(), entry.first, "copy", entry.second);
        else
            std::printf("  %-*s %5.2fx copy\n", nameWidth, name.c_str(), entry.first);
    }
}

} // namespace copyfloor
