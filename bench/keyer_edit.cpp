// Editing the polyhedra with a 2000 x 2000 sample rectangle: one colour (a backing area) and a
// green screen's worth of distinct colours, beside a plain copy of the same 16-bit rectangle and the
// driver's keying pass of the 24-megapixel frame measured in the same run. Target: the one-colour
// rectangle well under a second, close to the copy, since equal colours are edited once.

#include "keyer_frame.h"
#include "zorv_edit.h"
#include "zorv_select.h"

namespace {

using namespace keyerbench;

constexpr int kSide = 2000;

Best gCopy, gOneColour, gNoisy;

const bool kDriverPass = registerDriverPass();

fixcoef selectedRecord(int flag)
{
    gen_axtable();
    fixcoef rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    initialize_data(&rec);
    rec.flag = flag;
    pixeli backing{8000, 42000, 9000, 65535};
    zorvanta_select_bg(&backing, &rec);
    return rec;
}

// Greens around the backing with deterministic noise: about 65000 distinct colours.
std::vector<pixeli> noisyGreen()
{
    std::vector<pixeli> area(size_t(kSide) * kSide);
    uint32_t noise = 12345;
    for (pixeli& p : area) {
        noise = noise * 1664525u + 1013904223u;
        const int jitter = int(noise >> 24) - 128;
        p = {uint16_t(8000 + jitter), uint16_t(42000 + (int(noise >> 16 & 0xFF) - 128)), uint16_t(9000 - jitter),
             65535};
    }
    return area;
}

void BM_CopyFloor(benchmark::State& state)
{
    std::vector<pixeli> src(size_t(kSide) * kSide, pixeli{8000, 42000, 9000, 65535}), dst(src.size());
    for (auto _ : state)
        gCopy.time([&] { std::memcpy(static_cast<void*>(dst.data()), src.data(), src.size() * sizeof(pixeli)); });
    state.SetItemsProcessed(state.iterations());
}

void BM_JutInOneColour(benchmark::State& state)
{
    const fixcoef start = selectedRecord(int(state.range(0)));
    std::vector<pixeli> area(size_t(kSide) * kSide, pixeli{8200, 41000, 9100, 65535});
    // The summary gives the polyhedron model's figure; the tool classes are printed by the run.
    Best toolClass;
    Best& best = state.range(0) == 0 ? gOneColour : toolClass;
    for (auto _ : state) {
        fixcoef rec = start;
        best.time([&] { jut_in(area.data(), kSide, kSide, &rec); });
        benchmark::DoNotOptimize(rec.l_in[0]);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_JutInNoisyGreen(benchmark::State& state)
{
    const fixcoef start = selectedRecord(0);
    std::vector<pixeli> area = noisyGreen();
    for (auto _ : state) {
        fixcoef rec = start;
        gNoisy.time([&] { jut_in(area.data(), kSide, kSide, &rec); });
        benchmark::DoNotOptimize(rec.l_in[0]);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Summary(benchmark::State& state)
{
    for (auto _ : state) {
    }
    if (!hasDriverPass() || gOneColour.seconds == 0 || gNoisy.seconds == 0)
        return;
    printDriverPass();
    std::printf("One-colour 2000 x 2000 edit: %.1f ms (target under 1 s: %s), %.3f x the 1-worker driver pass\n",
                gOneColour.seconds * 1e3, benchtargets::verdict(gOneColour.seconds < 1.0), ofOneWorkerPass(gOneColour.seconds));
    benchtargets::printOverFloor("One-colour 2000 x 2000 edit over the copy (for the record)", gOneColour.seconds,
                                 gCopy.seconds, 0);
    std::printf("Noisy-green 2000 x 2000 edit: %.1f ms, %.3f x the 1-worker driver pass\n\n", gNoisy.seconds * 1e3,
                ofOneWorkerPass(gNoisy.seconds));
}

} // namespace

BENCHMARK(BM_CopyFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JutInOneColour)->Arg(0)->Arg(kZorvFlagRT)->Arg(kZorvFlagRTPlus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JutInNoisyGreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summary)->Iterations(1);
