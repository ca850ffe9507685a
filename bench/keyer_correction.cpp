// The 16-bit foreground colour correction (hue, saturation, luminance, levels and gamma all in use)
// over the 24-megapixel frame with one worker and one worker per core, beside the driver's keying
// pass of the same frame in the same run. Targets: at most 0.25 x the one-worker pass with one
// worker; a speed-up of at least 0.6 x cores with all, and at least 0.9x the speed-up of plain threads
// correcting a share of the pixels each in the same run.

#include "keyer_frame.h"
#include "zorv_correction.h"

namespace {

using namespace keyerbench;

Best gOne, gAll, gPlainThreads;

const bool kDriverPass = registerDriverPass();

void BM_ForegroundCorrection(benchmark::State& state)
{
    Frame& f = frame();
    fixcoef rec = f.rec;
    rec.huefg = 0.3f, rec.satfg = 1.2f, rec.lumfg = 0.95f;
    rec.redpedfg = 0.02f, rec.bluvalfg = 0.9f, rec.grngamfg = 1.1f;
    const int workers = int(state.range(0));
    Best& best = workers == 1 ? gOne : gAll;
    setZorvantaRenderThreads(workers);
    for (auto _ : state)
        best.time([&] { fg_colcor(f.out.data(), f.fg.data(), int(f.fg.size()), &rec); });
    setZorvantaRenderThreads(1);
    state.SetItemsProcessed(state.iterations());
    state.counters["best_ns_per_px"] = best.nsPerPixel();
}

// The same correction on plain threads: one per core, each its own share of the pixels.
void BM_PlainThreads(benchmark::State& state)
{
    Frame& f = frame();
    fixcoef rec = f.rec;
    rec.huefg = 0.3f, rec.satfg = 1.2f, rec.lumfg = 0.95f;
    rec.redpedfg = 0.02f, rec.bluvalfg = 0.9f, rec.grngamfg = 1.1f;
    setZorvantaRenderThreads(1);
    for (auto _ : state)
        gPlainThreads.time([&] {
            benchtargets::plainThreadsSeconds(cores(), [&f, rec](int index, int count) {
                const auto [first, end] = benchtargets::share(int(f.fg.size()), index, count);
                fixcoef own = rec;
                fg_colcor(f.out.data() + first, f.fg.data() + first, end - first, &own);
            });
        });
    state.SetItemsProcessed(state.iterations());
    state.counters["best_ns_per_px"] = gPlainThreads.nsPerPixel();
}

void BM_Summary(benchmark::State& state)
{
    for (auto _ : state) {
    }
    if (!hasDriverPass() || gOne.seconds == 0)
        return;
    printDriverPass();
    printRatio("16-bit correction, 1 worker", gOne.seconds, 0.25);
    if (cores() > 1)
        benchtargets::printSpeedUp("16-bit correction", cores(), gOne.seconds, gAll.seconds, gOne.seconds,
                                   gPlainThreads.seconds, 0.6 * cores());
    std::printf("\n");
}

} // namespace

BENCHMARK(BM_ForegroundCorrection)
    ->Apply([](benchmark::internal::Benchmark* b) {
        b->Arg(1);
        if (cores() > 1)
            b->Arg(cores());
    })
    ->ArgName("workers")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_PlainThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Summary)->Iterations(1);
