// The keyer's stages over worker bands: a band that does not complete fails its stage, which says
// so to its caller, whichever band it is and whatever the stage does around it.
#include "zorv_workers.h"

#include "KeyerTestRecords.h"
#include "ZorvThread.h"
#include "zorv_composite.h"
#include "zorv_correction.h"
#include "zorv_driver.h"
#include "zorv_entry.h"
#include "zorv_hybrid.h"
#include "zorv_lighting.h"
#include "zorv_spill.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <vector>

namespace {

constexpr int kWorkerBandsServiceFlags = kZorvFlagNoPlate | kZorvFlagFloatKernels;

// The worker bands of one call counted as they start; the one numbered sFailAt runs out of memory.
std::atomic<int> sBandsStarted{0};
// At -1 no band fails, since the numbers start at 0. Both values are atomic because bands start on
// several threads at once.
std::atomic<int> sFailAt{-1};

void failOneBand(const ZorvThread&)
{
    // fetch_add returns the count before adding, so each band gets its own number and at most one
    // of them throws. The numbers follow the order of starting, not the position in the picture.
    if (sBandsStarted.fetch_add(1) == sFailAt.load())
        throw std::bad_alloc();
}

class WorkerBands : public testing::Test {
protected:
    // The thread count and the fault hook are set through free functions and would outlast the
    // fixture, so TearDown has to undo both or later tests would run with them.
    void SetUp() override
    {
        setZorvantaRenderThreads(4);
        setZorvWorkerFault(&failOneBand);
    }
    void TearDown() override
    {
        setZorvWorkerFault(nullptr);
        setZorvantaRenderThreads(1);
    }

    // Runs call with each of its worker bands failing in turn: every such run must answer -1. The
    // run with no band failing answers 1, and the call must have used workers at all.
    static void eachBandFailingInTurn(const char* name, const std::function<int()>& call)
    {
        sFailAt = -1;
        sBandsStarted = 0;
        // An ASSERT leaves only this helper, so a stage that fails here does not keep the next
        // ones from being tried.
        ASSERT_EQ(call(), 1) << name;
        // Copied before the loop because every further call resets the counter. A stage that
        // starts four bands is called five times in all, once undisturbed and then with bands 0 to
        // 3 failing.
        const int bands = sBandsStarted;
        EXPECT_GT(bands, 1) << name << " ran on no workers";
        for (int failAt = 0; failAt < bands; ++failAt) {
            sFailAt = failAt;
            sBandsStarted = 0;
            EXPECT_EQ(call(), -1) << name << ": band " << failAt << " of " << bands << " failed unreported";
        }
        sFailAt = -1;
    }
};

fixcoef correctingRecord()
{
    // Hue, saturation and green gamma are set for foreground and background alike, so one record
    // serves both fg_colcor and bg_colcor.
    fixcoef rec = greenScreenRecord(kWorkerBandsServiceFlags);
    rec.huefg = rec.huebg = 0.4f;
    rec.satfg = rec.satbg = 1.3f;
    rec.grngamfg = rec.grngambg = 1.8f;
    return rec;
}

} // namespace

TEST_F(WorkerBands, AFailedBandFailsEveryStage)
{
    const int w = 64, h = 48;
    const std::vector<pixeli> photo = greenScreen(w, h);
    std::vector<pixeli> fg = photo, out(photo.size()), plate(photo.size(), pixeli{1000, 2000, 3000, 65535});
    std::vector<pixeli> mask(photo.size());
    std::vector<pixelf> fgF(photo.size()), outF(photo.size());
    // The values keep their 0 to 65535 scale, matching the 65535.0f passed to the float stages.
    for (size_t i = 0; i < photo.size(); ++i)
        fgF[i] = {float(photo[i].r), float(photo[i].g), float(photo[i].b), float(photo[i].a)};

    fixcoef corrected = correctingRecord();
    fixcoef spill = greenScreenRecord(kWorkerBandsServiceFlags | kZorvFlagSpill);
    // Begun once and finished only after the last stage, because two stages use this record and
    // each of them is called many times.
    zorvcoef_begin(&spill);
    fixcoef lit = greenScreenRecord(kWorkerBandsServiceFlags);
    // Body and edge share centre and inner distance; the edge record reaches further out, 26000
    // against 14000, so its transition is softer.
    fixcoef body = sphereRecord(8000, 42000, 9000, 6000, 10000, 14000, kWorkerBandsServiceFlags);
    fixcoef edge = sphereRecord(8000, 42000, 9000, 6000, 14000, 26000, kWorkerBandsServiceFlags);
    const float backing[3] = {8000, 42000, 9000};
    // A finished key made while no band is set to fail, used as input by the stages that work on
    // an already keyed picture.
    std::vector<pixeli> keyed(photo.size());
    {
        fixcoef rec = greenScreenRecord(kWorkerBandsServiceFlags);
        zorvcoef_begin(&rec);
        ASSERT_EQ(doZorvProc(fg.data(), keyed.data(), nullptr, nullptr, w, h, &rec, nullptr), 1);
        zorvcoef_finish(&rec);
    }

    // The calls capture by reference, so the buffers and records above must outlive this table.
    // force_supression and zorvcomposite overwrite their input, so their entries copy keyed into
    // out first; otherwise each repeat would start from the previous result.
    const struct {
        const char* name;
        std::function<int()> call;
    } stages[] = {
        {"fg_colcor", [&] { return fg_colcor(out.data(), fg.data(), int(fg.size()), &corrected); }},
        {"bg_colcor", [&] { return bg_colcor(out.data(), fg.data(), int(fg.size()), &corrected); }},
        {"force_supression", [&] { out = keyed; return force_supression(out.data(), int(out.size()), &spill); }},
        {"doZorvProc with spill", [&] { return doZorvProc(fg.data(), out.data(), nullptr, nullptr, w, h, &spill, nullptr); }},
        {"doComposite", [&] { return doComposite(keyed.data(), plate.data(), out.data(), mask.data(), w, h); }},
        {"zorvcomposite", [&] { out = keyed; return zorvcomposite(out.data(), plate.data(), int(out.size())); }},
        {"doHybridZorvProc",
         [&] { return doHybridZorvProc(fg.data(), out.data(), nullptr, nullptr, w, h, 0.1f, &edge, &body, nullptr, 2); }},
        {"doHybridZorvProc_Float",
         [&] {
             return doHybridZorvProc_Float(fgF.data(), outF.data(), nullptr, nullptr, w, h, 65535.0f, 0.1f, &edge, &body,
                                           nullptr, 2);
         }},
        {"generateAdjustLightingSimulatedFG",
         [&] { return generateAdjustLightingSimulatedFG(fg.data(), out.data(), w, h, &lit, nullptr); }},
        {"generateAdjustLightingSimulatedBG_Float",
         [&] { return generateAdjustLightingSimulatedBG_Float(fgF.data(), outF.data(), w, h, &lit, nullptr, 65535.0f); }},
        {"generateDiffKeyBasedAdjustLightingSimulatedFG",
         [&] { return generateDiffKeyBasedAdjustLightingSimulatedFG(fg.data(), plate.data(), out.data(), w, h, backing); }},
    };
    for (const auto& stage : stages)
        eachBandFailingInTurn(stage.name, stage.call);
    zorvcoef_finish(&spill);
}
