// Grain removal at level 3 over the 24-megapixel frame (the driver's grain stage on its copy of the
// foreground), beside the driver's keying pass of the same frame in the same run.
// Target: at most 0.35 x the one-worker pass.

#include "keyer_frame.h"
#include "zorv_grain.h"

namespace {

using namespace keyerbench;

Best gGrain;

const bool kDriverPass = registerDriverPass();

void BM_RemoveGrainLevel3(benchmark::State& state)
{
    Frame& f = frame();
    fixcoef rec = f.rec;
    rec.grain_level = 3;
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(f.out.data()), f.fg.data(), f.fg.size() * sizeof(pixeli));
        gGrain.time([&] { remove_grain(f.out.data(), kWidth, kHeight, &rec, nullptr); });
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["best_ns_per_px"] = gGrain.nsPerPixel();
}

void BM_Summary(benchmark::State& state)
{
    for (auto _ : state) {
    }
    if (!hasDriverPass() || gGrain.seconds == 0)
        return;
    printDriverPass();
    printRatio("Grain removal, level 3", gGrain.seconds, 0.35);
    std::printf("\n");
}

} // namespace

BENCHMARK(BM_RemoveGrainLevel3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Summary)->Iterations(1);
