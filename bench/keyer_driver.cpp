// Keying a 24-megapixel 16-bit green-screen photo through the keyer driver, with one worker and with
// one worker per core, beside one plain pass (a copy) over the same 16-bit buffer measured in the same
// run. Target: a speed-up of at least 0.7 x cores; the single-thread cost is printed for the record.

#include "keyer_frame.h"

namespace {

using namespace keyerbench;

Best gPlain;

const bool kDriverPass = registerDriverPass();

void BM_PlainPass(benchmark::State& state)
{
    Frame& f = frame();
    for (auto _ : state)
        gPlain.time([&] { std::memcpy(static_cast<void*>(f.out.data()), f.fg.data(), f.fg.size() * sizeof(pixeli)); });
    state.SetItemsProcessed(state.iterations());
    state.counters["best_ns_per_px"] = gPlain.nsPerPixel();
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
    std::printf("Speed-up %.2f x on %d cores (target >= %.2f x); plain pass %.3f ns/px\n", speedUp, n, 0.7 * n,
                gPlain.nsPerPixel());
    std::printf("Ratio to one plain pass: 1 worker %.1f x, %d workers %.1f x\n\n",
                driverOneWorker().seconds / gPlain.seconds, n, driverAllWorkers().seconds / gPlain.seconds);
    state.counters["speed_up"] = speedUp;
}

} // namespace

BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Summary)->Iterations(1);
