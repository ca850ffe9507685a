#pragma once

#include "DispatchGroup.h"

#include <QList>
#include <QMutex>

class QAVO_Output;

// Keeps the output runs of the processor within the memory the machine has: every run asks for
// what one rendering of its output's size needs and waits, first come first served, until that fits
// beside the runs already admitted. A run larger than the whole budget is admitted alone, so no run
// waits for ever. Waiting counts as blocked work for the dispatch pool (a group wait), so the pool
// starts other workers meanwhile. Rendering keeps a processor busy, so at most `maxRuns` runs go at
// once: more would only hold more photos in memory without finishing sooner.
class QAVO_OutputRunGate
{
public:
    // The process's gate: three quarters of the memory available when it is first used, and one
    // run per logical processor.
    static QAVO_OutputRunGate& shared();
    // `maxRuns` 0 admits any number of runs that fit.
    explicit QAVO_OutputRunGate(quint64 budget, int maxRuns = 0);

    void acquire(quint64 bytes);
    void release(quint64 bytes);
    quint64 budget() const;
    quint64 inUse() const;
    int running() const;

    // "MemAvailable" of /proc/meminfo, or 0 when it cannot be read.
    static quint64 availableMemory();
    // What one run of the output needs: its pixel size (else the largest frame of its templates,
    // else a 24-megapixel photo) as RGBA bitmaps for the canvas, the filtered copy and the
    // encoder's buffer, and room for the photos drawn into it.
    static quint64 bytesForRun(const QAVO_Output& output);

    // Admits the run while it lives.
    class Pass
    {
    public:
        Pass(QAVO_OutputRunGate& gate, quint64 bytes) : m_gate(gate), m_bytes(bytes) { m_gate.acquire(m_bytes); }
        ~Pass() { m_gate.release(m_bytes); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        QAVO_OutputRunGate& m_gate;
        quint64 m_bytes;
    };

private:
    struct Waiter
    {
        quint64 bytes;
        DispatchGroup admitted;
    };
    bool fits(quint64 bytes) const;

    mutable QMutex m_mutex;
    quint64 m_budget;
    quint64 m_inUse = 0;
    int m_maxRuns = 0;
    int m_running = 0;
    QList<Waiter> m_waiting;
};
