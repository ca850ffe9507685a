// Keying a 24-megapixel 16-bit green-screen photo through the keyer driver, with one worker and with
// one worker per core, beside one plain pass (a copy) over the same 16-bit buffer measured in the same
// run. Target: a speed-up of at least 0.7 x cores, and at least 0.9x the speed-up of plain threads
// keying a band of the frame each with one worker in the same run; the single-thread cost is printed
// for the record.

#include "keyer_frame.h"

namespace {

using namespace keyerbench;

Best gPlain, gPlainThreads;

const bool kDriverPass = registerDriverPass();

void BM_PlainPass(benchmark::State& state)
{
    Frame& f = frame();
    for (auto _ : state)
        gPlain.time([&] { std::memcpy(static_cast<void*>(f.out.data()), f.fg.data(), f.fg.size() * sizeof(pixeli)); });
    state.SetItemsProcessed(state.iterations());
    state.counters["best_ns_per_px"] = gPlain.nsPerPixel();
}

// The same keying on plain threads: one per core, each its own band of rows with one worker.
void BM_PlainThreads(benchmark::State& state)
{
    Frame& f = frame();
    setZorvantaRenderThreads(1);
    for (auto _ : state)
        gPlainThreads.time([&] {
            benchtargets::plainThreadsSeconds(cores(), [&f](int index, int count) {
                const auto [first, end] = benchtargets::share(kHeight, index, count);
                fixcoef rec = f.rec;
                const size_t offset = size_t(first) * kWidth;
                doZorvProc(f.fg.data() + offset, f.out.data() + offset, nullptr, nullptr, kWidth, end - first, &rec, nullptr);
            });
        });
    state.SetItemsProcessed(state.iterations());
    state.counters["best_ns_per_px"] = gPlainThreads.nsPerPixel();
}

void BM_Summary(benchmark::State& state)
{
    for (auto _ : state) {
    }
    if (!hasDriverPass() || gPlain.seconds == 0)
        return;
    const int n = cores();
    const double speedUp = driverOneWorker().seconds / driverAllWorkers().seconds;
    printDriverPass();
    if (n > 1)
        benchtargets::printSpeedUp("keying 24 MP, driver", n, driverOneWorker().seconds, driverAllWorkers().seconds,
                                   driverOneWorker().seconds, gPlainThreads.seconds, 0.7 * n);
    std::printf("Ratio to one plain pass (for the record): 1 worker %.1f x, %d workers %.1f x; plain pass %.3f ns/px\n\n",
                driverOneWorker().seconds / gPlain.seconds, n, driverAllWorkers().seconds / gPlain.seconds, gPlain.nsPerPixel());
    state.counters["speed_up"] = speedUp;
}

} // namespace

BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PlainThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Summary)->Iterations(1);
