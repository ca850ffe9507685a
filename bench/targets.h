#pragma once

// How every bench prints its targets, so that a figure can be told from the machine's load: each
// line gives the figure, the floor measured in the same run, their ratio and "met" or "NOT met".
// A parallel figure is printed beside plain threads doing the same work on the same data in the
// same run, with the added target that our speed-up reaches at least 0.9x theirs; a figure that
// holds a fixed wait of the design is printed with and without that wait.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace benchtargets {

// Our parallel speed-up over the plain threads' in the same run, at least this.
inline constexpr double kOfPlainThreads = 0.9;

inline const char* verdict(bool met)
{
    return met ? "met" : "NOT met";
}

// A time against its floor: "name  time, floor, ratio (target at most t): met".
// A target of 0 prints the ratio for the record, without a verdict.
inline bool printOverFloor(const char* name, double seconds, double floorSeconds, double target)
{
    const double ratio = floorSeconds > 0 ? seconds / floorSeconds : 0;
    if (target <= 0) {
        std::printf("  %-52s %9.2f ms, floor %9.2f ms: %7.3fx\n", name, seconds * 1000, floorSeconds * 1000, ratio);
        return true;
    }
    const bool met = floorSeconds > 0 && ratio <= target;
    std::printf("  %-52s %9.2f ms, floor %9.2f ms: %7.3fx (target at most %.2fx): %s\n", name, seconds * 1000,
                floorSeconds * 1000, ratio, target, verdict(met));
    return met;
}

// A ratio already formed against its floor (named in `over`), with a ceiling or a minimum.
inline bool printRatio(const char* name, double ratio, const char* over, double target, bool atLeast = false)
{
    const bool met = atLeast ? ratio >= target : ratio <= target;
    std::printf("  %-52s %7.3fx %s (target %s %.2fx): %s\n", name, ratio, over, atLeast ? "at least" : "at most", target,
                verdict(met));
    return met;
}

// A figure that holds a fixed wait of the design (a coalescing period, a settle time, a watcher's
// latency), printed whole and with the wait taken out, each over its floor (a floor may hold a wait
// of its own, taken out with it). A target of 0 prints the ratio without a verdict.
inline bool printWithAndWithoutWait(const char* name, double seconds, double waitSeconds, double floorSeconds,
                                    double floorWaitSeconds, double wholeTarget, double ownTarget)
{
    const auto line = [](const char* label, double figure, double floor, double target) {
        const double ratio = floor > 0 ? figure / floor : 0;
        if (target > 0)
            std::printf("  %-52s %9.2f ms, floor %9.2f ms: %7.3fx (target at most %.2fx): %s\n", label, figure * 1000,
                        floor * 1000, ratio, target, verdict(floor > 0 && ratio <= target));
        else
            std::printf("  %-52s %9.2f ms, floor %9.2f ms: %7.3fx\n", label, figure * 1000, floor * 1000, ratio);
        return target <= 0 || (floor > 0 && ratio <= target);
    };
    std::printf("  %s (the design's waits: %.0f ms; the floor's: %.0f ms)\n", name, waitSeconds * 1000,
                floorWaitSeconds * 1000);
    const bool whole = line("    with the waits", seconds, floorSeconds, wholeTarget);
    const bool own = line("    without them", std::max(0.0, seconds - waitSeconds),
                          std::max(0.0, floorSeconds - floorWaitSeconds), ownTarget);
    return whole && own;
}

// The seconds `threads` plain threads take for work(index, threads), each its own share.
inline double plainThreadsSeconds(int threads, const std::function<void(int, int)>& work)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> running;
    running.reserve(size_t(threads));
    for (int index = 0; index < threads; ++index)
        running.emplace_back(work, index, threads);
    for (std::thread& thread : running)
        thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of `runs` measurements.
inline double bestOf(int runs, const std::function<double()>& measure)
{
    double best = measure();
    for (int run = 1; run < runs; ++run)
        best = std::min(best, measure());
    return best;
}

// The rows [first, end) of share `index` out of `count` over `rows`.
inline std::pair<int, int> share(int rows, int index, int count)
{
    return {int(long(rows) * index / count), int(long(rows) * (index + 1) / count)};
}

// A parallel figure: our speed-up (one worker over `workers`) against its absolute target, and
// against plain threads' speed-up on the same work in the same run. A target of 0 leaves only the
// second.
inline bool printSpeedUp(const char* name, int workers, double oneWorkerSeconds, double oursSeconds,
                         double plainOneSeconds, double plainSeconds, double target)
{
    const double ours = oursSeconds > 0 ? oneWorkerSeconds / oursSeconds : 0;
    const double plain = plainSeconds > 0 ? plainOneSeconds / plainSeconds : 0;
    if (target > 0)
        std::printf("  %-52s one %8.2f ms, %d workers %8.2f ms: speed-up %5.2fx (target at least %.2fx): %s\n", name,
                    oneWorkerSeconds * 1000, workers, oursSeconds * 1000, ours, target, verdict(ours >= target));
    else
        std::printf("  %-52s one %8.2f ms, %d workers %8.2f ms: speed-up %5.2fx\n", name, oneWorkerSeconds * 1000, workers,
                    oursSeconds * 1000, ours);
    const bool met = plain > 0 && ours >= kOfPlainThreads * plain;
    std::printf("  %-52s plain threads in this run: %5.2fx; ours %.3f of theirs (target at least %.2f): %s\n", "",
                plain, plain > 0 ? ours / plain : 0, kOfPlainThreads, verdict(met));
    return met && ours >= target;
}

} // namespace benchtargets
