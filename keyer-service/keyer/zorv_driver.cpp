#include "zorv_driver.h"

#include "ZorvThread.h"
#include "zorv_defocus.h"
#include "zorv_driver_p.h"
#include "zorv_entry.h"
#include "zorv_grain.h"
#include "zorv_lighting.h"
#include "zorv_shapes.h"
#include "zorv_spill.h"
#include "zorv_workers.h"

#include <cstring>
#include <memory>

using namespace zorv_detail;

namespace {

// The driver's working buffers, each given back to the allocate/free pair on every exit.
struct WorkingBuffers {
    pixeli* lighting = nullptr;
    pixeli* shapeMask = nullptr;
    pixeli* plate = nullptr;
    pixeli* grain = nullptr;

    ~WorkingBuffers()
    {
        zorvFree(plate);
        zorvFree(grain);
        zorvFree(shapeMask);
        zorvFree(lighting);
    }
};

bool keyWholeImage(pixeli* source, pixeli* plate, pixeli* grainSource, pixeli* plateBuffer, pixeli* mask,
                   pixeli* out, int w, int h, fixcoef* rec)
{
    const int total = w * h;
    const int workers = zorvantaRenderThreads();
    if (workers <= 1 || w < 10 || h < 10) {
        zorvproc(source, plate, grainSource, plateBuffer, mask, out, total, rec);
        return true;
    }
    return runZorvStage(workers, [&](int i, int n) {
        return new zorvproc_ZorvThread(i, n, total, source, plate, grainSource, plateBuffer, mask, out, rec);
    });
}

void keyWithinMargins(pixeli* source, pixeli* plate, pixeli* grainSource, pixeli* plateBuffer, pixeli* mask,
                      pixeli* out, int w, int h, fixcoef* rec, const int* margins)
{
    const MarginRect inside = marginRect(margins, w, h);
    const size_t total = size_t(w) * size_t(h);
    if (plate)
        std::memcpy(static_cast<void*>(out), plate, total * sizeof(pixeli));
    else
        std::memset(static_cast<void*>(out), 0, total * sizeof(pixeli));
    if (inside.isEmpty())
        return;
    for (int y = inside.y0; y <= inside.y1; ++y) {
        const size_t o = size_t(y) * size_t(w) + size_t(inside.x0);
        zorvproc(offsetOrNull(source, o), offsetOrNull(plate, o), offsetOrNull(grainSource, o),
                 offsetOrNull(plateBuffer, o), offsetOrNull(mask, o), out + o, inside.width(), rec);
    }
}

} // namespace

int doZorvProc(pixeli* fg, pixeli* out, pixeli* plate, pixeli* extMask, int w, int h, fixcoef* rec, int* margins)
{
    const int total = w * h;
    const size_t bytes = size_t(total) * sizeof(pixeli);
    WorkingBuffers buffers;
    FlagGuard flagGuard{rec, rec->flag};
    try {
        pixeli* source = fg;
        pixeli* grainSource = fg;
        const bool marginMode = usesMargins(margins, w, h);
        const bool lit = (rec->flag & kZorvFlagLighting) && rec->light_grid != 0 && total > 1;
        // The pre-pass writes its image where the stages after it read it: into out itself when the
        // keying reads each pixel before writing it there and nothing else reads out (the built-in
        // kernels, without margins, out none of the inputs), else into a buffer of its own. It runs
        // after the other buffers are had, so that wanting one leaves out unwritten; like a failed
        // keying band, a failed pre-pass may leave out written (the answer is -1 either way).
        const bool litInPlace = lit && !marginMode && out != fg && out != plate && out != extMask &&
                                !(rec->flag & (kZorvFlagRT | kZorvFlagRTPlus));
        // The pre-pass's stages and the keying after it share one set of workers.
        std::unique_ptr<ZorvWorkerPool> pool;
        if (lit && !ZorvWorkerPool::current() && zorvRowBandCount(w, h) > 1)
            pool = std::make_unique<ZorvWorkerPool>(zorvantaRenderThreads());
        auto adjustLighting = [&] {
            pixeli* lighting = out;
            if (!litInPlace) {
                buffers.lighting = zorvAllocate<pixeli>(size_t(total));
                if (!buffers.lighting)
                    return false;   // no working buffer: out is not written
                lighting = buffers.lighting;
            }
            if (doAdjustLighting(fg, lighting, w, h, rec->light_grid, rec->light_inner, rec, nullptr,
                                 (rec->flag & kZorvFlagCopyOnly) ? 1 : 0) != 1)
                return false;
            source = grainSource = lighting;
            return true;
        };

        if (rec->flag & kZorvFlagCopyOnly) {
            if (lit && !adjustLighting())
                return -1;
            for (int i = 0; i < total; ++i)
                out[i] = {source[i].r, source[i].g, source[i].b, 65535};
            return 1;
        }

        pixeli* mask = extMask;
        int shapeCount = 0;
        if ((rec->flag & kZorvFlagExtShapes) && rec->ext_shapes)
            while (rec->ext_shapes[shapeCount])
                ++shapeCount;
        // The flag without a shape to render keys as without it: a stored flag word must not blank the photo.
        if (shapeCount > 0) {
            buffers.shapeMask = zorvAllocate<pixeli>(size_t(total));
            if (!buffers.shapeMask)
                return -1;
            const bool startFromMask = extMask && (rec->flag & kZorvFlagExtMask);
            if (startFromMask)
                std::memcpy(static_cast<void*>(buffers.shapeMask), extMask, bytes);
            if (renderMaskShape(buffers.shapeMask, w, h, rec->ext_shapes, shapeCount, !startFromMask, nullptr) != 1)
                return -1;
            mask = buffers.shapeMask;
        }

        if (!(rec->flag & kZorvFlagNoPlate)) {
            buffers.plate = zorvAllocate<pixeli>(size_t(total));
            if (!buffers.plate)
                return -1;
            if (rec->flag & kZorvFlagFlatPlate) {
                const pixeli flat{rec->trans.r, rec->trans.g, rec->trans.b, 0};
                for (int i = 0; i < total; ++i)
                    buffers.plate[i] = flat;
            } else if (plate) {
                std::memcpy(static_cast<void*>(buffers.plate), plate, bytes);
                if (doDefocus(buffers.plate, w, h, 30) != 1)
                    return -1;
            } else {
                // No plate image: a black plate rather than whatever the buffer held.
                std::memset(static_cast<void*>(buffers.plate), 0, bytes);
            }
        }

        const bool grain = (rec->flag & kZorvFlagGrain) && w > 1 && h > 1;
        if (grain) {
            buffers.grain = zorvAllocate<pixeli>(size_t(total));
            if (!buffers.grain)
                return -1;
        }
        if (lit && !adjustLighting())
            return -1;

        if (!extMask)
            flagGuard.change(kZorvFlagExtMask);

        if (grain) {
            std::memcpy(static_cast<void*>(buffers.grain), source, bytes);
            remove_grain(buffers.grain, w, h, rec, margins);
            grainSource = buffers.grain;
        }

        bool keyed = true;
        if (marginMode)
            keyWithinMargins(source, plate, grainSource, buffers.plate, mask, out, w, h, rec, margins);
        else
            keyed = keyWholeImage(source, plate, grainSource, buffers.plate, mask, out, w, h, rec);
        if (!keyed)
            return -1;   // a band of out was not keyed

        flagGuard.restore();

        if (!(rec->flag & kZorvFlagNoPlate)) {
            for (int i = 0; i < total; ++i) {
                if (out[i].a == 0) {
                    out[i].r = buffers.plate[i].r;
                    out[i].g = buffers.plate[i].g;
                    out[i].b = buffers.plate[i].b;
                }
            }
        }

        if ((rec->flag & kZorvFlagSpill) && force_supression(out, total, rec) != 1)
            return -1;   // a band kept its spill
        return 1;
    } catch (...) {
        // A stage that failed on this thread ends the call; the flag word and buffers go back below.
        return -1;
    }
}

int doAdjustLighting(pixeli* src, pixeli* dst, int w, int h, int grid, int inner, fixcoef* rec, pixeli* gridOut,
                      int mode)
{
    if (grid == 0)
        return 1;
    int count = grid + 1;
    if (count > kLightingGridMax)
        count = kLightingGridMax - 1;
    if (count < 2)
        return 1;   // a negative grid from a stored record would index before the grid

    std::unique_ptr<LightingGrid> G(new (std::nothrow) LightingGrid());
    if (!G)
        return -1;
    G->width = w;
    G->height = h;
    G->src = src;
    G->dst = dst;
    G->rec = rec;
    G->inner = inner;
    G->firstRow = 0;
    G->lastRow = h - 1;
    G->nx = G->ny = count;
    G->cellW = float(w - 1) / float(count - 1);
    G->cellH = float(h - 1) / float(count - 1);
    // A one-pixel-wide or -high image has cells of size 0.
    G->invCellW = G->cellW != 0 ? 1 / G->cellW : 0;
    G->invCellH = G->cellH != 0 ? 1 / G->cellH : 0;

    // The pre-pass runs its stages one after another on the same workers.
    std::unique_ptr<ZorvWorkerPool> pool;
    if (!ZorvWorkerPool::current() && zorvRowBandCount(w, h) > 1)
        pool = std::make_unique<ZorvWorkerPool>(zorvRowBandCount(w, h));

    // The grid phase reads src only; dst is the copy of src when it finds no backing (or fails),
    // and the apply phase writes every pixel of dst otherwise.
    const int sampled = lightingGridPhase(G.get());
    if (sampled != 1) {
        if (dst && dst != src)
            std::memcpy(static_cast<void*>(dst), src, size_t(w) * size_t(h) * sizeof(pixeli));
        return sampled == 0 ? 1 : -1;
    }
    if (!dst) {
        if (gridOut)
            for (int i = 0; i < G->nx; ++i)
                for (int j = 0; j < G->ny; ++j)
                    gridOut[i * G->ny + j] = G->cell[i][j].colour;
        return 1;
    }
    if (zorvantaRenderThreads() <= 1 || w < 10 || h < 10)
        lightingApplyPhase(G.get(), mode);
    else if (!lightingApplyPhaseThreaded(G.get(), mode))
        return -1;
    return 1;
}

int renderMaskShape(pixeli* mask, int w, int h, ZorvantaShapeImpl** shapes, int count, bool clear, int* bbox)
{
    if (clear)
        std::memset(static_cast<void*>(mask), 0, size_t(w) * size_t(h) * sizeof(pixeli));
    if (count < 1)
        return 1;
    ShapeRenderBatch* batch = render_begin(double(w), double(h));
    for (int i = 0; i < count; ++i)
        render_addShape(batch, shapes[i]);
    const int rendered = render_RGBA16(batch, mask, w, h, w * 8);
    if (bbox)
        getBoundingBox(batch, bbox);
    render_finish(batch);
    return rendered;
}
