// The driver's shape stage on the 24-megapixel frame: the mask cleared and four shapes, each covering
// about a quarter of the frame with blurRadius 0.02 (12 pixels of blur), rasterised into it, beside
// the driver's keying pass of the same frame in the same run. Target: at most 1 x the one-worker pass.

#include "ZorvantaShapeImpl.h"
#include "keyer_frame.h"

#include <array>

namespace {

using namespace keyerbench;

Best gStage, gShapesOnly;

const bool kDriverPass = registerDriverPass();

// One smooth, one sharp and two mixed outlines, one in each quarter of the frame, in the four modes.
std::array<ZorvantaShapeImpl*, 4> makeShapes()
{
    std::array<ZorvantaShapeImpl*, 4> shapes{};
    for (int q = 0; q < 4; ++q) {
        ZorvantaShapeImpl* s = allocateShape();
        const float x0 = (q % 2) * 0.5f, y0 = (q / 2) * 0.5f;
        const bool corners[4][8] = {{false, false, false, false, false, false, false, false},
                                    {true, true, true, true, true, true, true, true},
                                    {true, false, true, false, true, false, true, false},
                                    {false, true, true, false, false, true, true, false}};
        // Eight points around the quarter, close to its edges.
        const float px[8] = {0.02f, 0.25f, 0.48f, 0.49f, 0.48f, 0.25f, 0.02f, 0.01f};
        const float py[8] = {0.02f, 0.01f, 0.02f, 0.25f, 0.48f, 0.49f, 0.48f, 0.25f};
        for (int i = 0; i < 8; ++i)
            addPoint(s, -1, corners[q][i], x0 + px[i], y0 + py[i]);
        setAlpha(s, 1.0f);
        setBlurRadius(s, 0.02f);
        setCompMode(s, q);
        shapes[size_t(q)] = s;
    }
    return shapes;
}

void BM_ShapeStage(benchmark::State& state)
{
    Frame& f = frame();
    std::array<ZorvantaShapeImpl*, 4> shapes = makeShapes();
    const bool clear = state.range(0) != 0;
    Best& best = clear ? gStage : gShapesOnly;
    for (auto _ : state)
        best.time([&] { renderMaskShape(f.out.data(), kWidth, kHeight, shapes.data(), 4, clear, nullptr); });
    for (ZorvantaShapeImpl* s : shapes)
        freeShape(s);
    state.SetItemsProcessed(state.iterations());
    state.counters["best_ns_per_px"] = best.nsPerPixel();
}

void BM_Summary(benchmark::State& state)
{
    for (auto _ : state) {
    }
    if (!hasDriverPass() || gStage.seconds == 0)
        return;
    printDriverPass();
    printRatio("Four shapes into the 24 MP mask, clearing included", gStage.seconds, 1.0);
    printRatio("Four shapes into the 24 MP mask, rasterising only", gShapesOnly.seconds, 1.0);
    std::printf("\n");
}

} // namespace

BENCHMARK(BM_ShapeStage)->Arg(1)->Arg(0)->ArgName("clear")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Summary)->Iterations(1);
