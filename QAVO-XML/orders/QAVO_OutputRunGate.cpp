/*
 * Admits output runs against a shared budget of bytes and a limit on concurrent runs. acquire()
 * either books a run at once or queues it with a wait group of its own and blocks on that group;
 * release() gives the booking back and admits from the head of the queue. The bookings, the count
 * and the queue are touched under one mutex, while blocking and waking happen outside it. A
 * release has to hand back the number of bytes its acquire booked, which the nested guard class of
 * the header does by keeping the number.
 */
#include "QAVO_OutputRunGate.h"

#include "Logger.h"
#include "MRVKLN_SystemInfo.h"
#include "QAVO_Output.h"
#include "QAVO_Template.h"

#include <QFile>

#include <algorithm>

namespace {

// A photo of a camera of our time, for an output that knows no size of its own.
constexpr quint64 kDefaultRunPixels = 6000ull * 4000ull;
// Bytes per pixel of the bitmaps one run holds at once: canvas, filtered copy, encoder rows and the
// photos drawn in, each RGBA.
constexpr quint64 kRunBytesPerPixel = 4 * 4;
// A budget for a machine whose memory cannot be read.
constexpr quint64 kFallbackBudget = 2ull * 1024 * 1024 * 1024;
constexpr qint64 kMaxMeminfoBytes = 64 * 1024;

} // namespace

QAVO_OutputRunGate& QAVO_OutputRunGate::shared()
{
    // Built once, on first use, and never deleted, so a run still going while the process shuts
    // down does not meet a destroyed gate.
    static QAVO_OutputRunGate* gate = [] {
        const quint64 available = availableMemory();
        // Dividing before multiplying keeps the product from overflowing: 8192 MB available gives
        // a budget of 6144 MB.
        const quint64 budget = available > 0 ? available / 4 * 3 : kFallbackBudget;
        Logger::debug(QStringLiteral("Output runs share %1 MB of memory").arg(budget / (1024 * 1024)));
        return new QAVO_OutputRunGate(budget, int(std::max<qint64>(1, MRVKLN_SystemInfo().cpuCountLogical())));
    }();
    return *gate;
}

QAVO_OutputRunGate::QAVO_OutputRunGate(quint64 budget, int maxRuns)
    : m_budget(std::max<quint64>(budget, 1))
    , m_maxRuns(std::max(0, maxRuns))
{
}

bool QAVO_OutputRunGate::fits(quint64 bytes) const
{
    // Called with the mutex held, as it reads both counters.
    if (m_maxRuns > 0 && m_running >= m_maxRuns)
        return false;
    // With nothing in use a run passes whatever its size; otherwise one larger than the budget
    // would block the queue for good.
    return m_inUse == 0 || (m_inUse + bytes <= m_budget);
}

void QAVO_OutputRunGate::acquire(quint64 bytes)
{
    DispatchGroup admitted;
    {
        QMutexLocker lock(&m_mutex);
        // A newcomer that would fit still queues behind earlier waiters, otherwise small runs
        // could keep overtaking a large one.
        if (m_waiting.isEmpty() && fits(bytes)) {
            m_inUse += bytes;
            ++m_running;
            return;
        }
        // Entered before the entry becomes visible in the queue, so the leave() of a release
        // cannot come before its enter().
        admitted.enter();
        m_waiting.append({bytes, admitted});
    }
    admitted.wait();
}

void QAVO_OutputRunGate::release(quint64 bytes)
{
    QList<DispatchGroup> admitted;
    {
        QMutexLocker lock(&m_mutex);
        m_inUse -= std::min(bytes, m_inUse);
        m_running = std::max(0, m_running - 1);
        // Stops at the first waiter that does not fit, even if a smaller one stands behind it. The
        // booking is made here on the waiter's behalf, so acquire() has nothing left to count when
        // it wakes.
        while (!m_waiting.isEmpty() && fits(m_waiting.first().bytes)) {
            const Waiter next = m_waiting.takeFirst();
            m_inUse += next.bytes;
            ++m_running;
            admitted.append(next.admitted);
        }
    }
    // Woken after the mutex is free, so the admitted threads do not run straight into it.
    for (const DispatchGroup& group : admitted)
        group.leave();
}

quint64 QAVO_OutputRunGate::budget() const
{
    QMutexLocker lock(&m_mutex);
    return m_budget;
}

quint64 QAVO_OutputRunGate::inUse() const
{
    QMutexLocker lock(&m_mutex);
    return m_inUse;
}

int QAVO_OutputRunGate::running() const
{
    QMutexLocker lock(&m_mutex);
    return m_running;
}

quint64 QAVO_OutputRunGate::availableMemory()
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.read(kMaxMeminfoBytes);
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        // 13 is the length of "MemAvailable:". From "MemAvailable:  8000000 kB" the first part
        // left is 8000000, in units of 1024 bytes.
        const QList<QByteArray> parts = line.mid(13).simplified().split(' ');
        bool ok = false;
        const quint64 kilobytes = parts.value(0).toULongLong(&ok);
        return ok ? kilobytes * 1024 : 0;
    }
    return 0;
}

quint64 QAVO_OutputRunGate::bytesForRun(const QAVO_Output& output)
{
    // Each side is cut to whole pixels before multiplying, so a side below 1 makes the product 0
    // and leads to the template frames.
    quint64 pixels = quint64(std::max(0.0, output.width())) * quint64(std::max(0.0, output.height()));
    if (pixels == 0) {
        const QAVO_Output::Templates all = output.templates();
        for (const std::shared_ptr<QAVO_Template>& templ : all) {
            if (!templ)
                continue;
            const QSizeF size = templ->frame().size();
            if (size.width() > 0 && size.height() > 0 && size.width() < 1e6 && size.height() < 1e6)
                pixels = std::max(pixels, quint64(size.width()) * quint64(size.height()));
        }
    }
    if (pixels == 0)
        pixels = kDefaultRunPixels;
    // The default of 24,000,000 pixels comes to 384,000,000 bytes.
    return pixels * kRunBytesPerPixel;
}
