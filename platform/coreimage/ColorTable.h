#pragma once

#include "CIImage.h"

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A colour chain sampled on a lattice of unpremultiplied colour and read by tetrahedral
// interpolation, for opaque 8-bit pixels bound for an 8-bit result: one table read in place of
// every stage of the chain. The table is built on first use by every thread that needs it at that
// moment, each taking slices, and then checked against the chain itself inside every cell; a chain
// that the lattice cannot follow within kBound (a curve steep near black, say) is refused and runs
// exactly.
class ColorTable
{
public:
    static constexpr int kPoints = 33; // lattice points per channel
    // Largest difference allowed at the checked points, in premultiplied components: a quarter of
    // a byte's step, so that an 8-bit result rounds to the exact chain's byte or its neighbour.
    static constexpr float kBound = 0.25f / 255.0f;

    // Maps planes of unpremultiplied colour in place, as the chain stores them: colour held to
    // [0, 1], alpha what the chain leaves (before it premultiplies).
    using Chain = std::function<void(const CIImage::ColorPlanes&)>;

    explicit ColorTable(Chain chain);

    // The table of the chain that `key` names, shared with every other image of the same chain:
    // the last kKept tables asked for are kept, the one asked for longest ago dropped first. A key
    // says exactly what the chain does (each stage's function and the bytes of every value it
    // uses); keys are compared whole. `chain` makes a new table when none has the key.
    static constexpr int kKept = 4;
    static std::shared_ptr<const ColorTable> shared(const QByteArray& key, Chain chain);
    // How many tables this process has built and checked.
    static int builtCount();

    // Builds and checks the table unless done already; answers whether it may be used.
    bool ready() const;
    // The worst difference found by the check in the cells the table serves, and how many cells
    // it does not serve (after ready()).
    float worstDifference() const { return m_worst; }
    int exactCellCount() const { return m_exactCount; }

    // Premultiplied opaque RGBA bytes to premultiplied floats through the table. False, with `out`
    // partly written, at the first pixel that is not opaque: the caller maps the run another way.
    // (The check rides on the one read of each pixel's bytes.)
    bool mapOpaque(const uchar* in, float* out, int pixels) const;

    // The chain itself, on colours given as red, green and blue in [0, 1] (alpha 1): premultiplied
    // RGBA floats out. What the table is checked against.
    void exact(const float* rgb, float* out, int count) const;

private:
    // Parts of a phase are taken by whichever thread asks; each thread then waits for the rest.
    struct Phase
    {
        std::atomic<int> next{0};
        std::atomic<int> done{0};
    };
    void share(Phase& phase, int parts, const std::function<void(int)>& part) const;
    void fillSlice(int red) const;
    void bendSlice(int red) const;
    void checkSlice(int red) const;
    void interpolate(int r, int g, int b, float fr, float fg, float fb, float* out) const;
    const float* exactBlock(int cell) const;

    // The chain's results at every byte colour of a refused cell, made once the cell has had as
    // many pixels as it holds colours: a cell that covers a large area (a clipped backdrop) then
    // costs one lookup a pixel, a cell with a few pixels never more than running them.
    struct ExactBlock
    {
        std::atomic<int> hits{0};
        std::atomic<int> state{0}; // 0 none, 1 being made, 2 made
        std::unique_ptr<float[]> values;
    };

    Chain m_chain;
    mutable std::once_flag m_allocated;
    mutable std::vector<float> m_entries; // kPoints^3 RGBA entries, red slowest
    mutable std::vector<float> m_bends; // per lattice point
    mutable std::vector<float> m_sliceWorst;
    mutable std::vector<uchar> m_exactCells; // 1 where the table was refused: those pixels run exactly
    mutable std::vector<int> m_blockOf; // per cell: its exact block, -1 where the table serves
    mutable std::unique_ptr<ExactBlock[]> m_blocks;
    mutable std::atomic<int> m_blocksMade{0};
    mutable Phase m_fill;
    mutable Phase m_bend;
    mutable Phase m_check;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_finished;
    mutable std::atomic<bool> m_ready{false};
    mutable bool m_usable = false; // written before m_ready
    mutable float m_worst = 0;
    mutable int m_exactCount = 0;
};
