#include "QAVO_XML_objectLock.h"

#include <thread>

namespace {

// Live threads hold slots of their own, given back when the thread ends, so two threads reading at
// once never share a counter while fewer than 64 threads read; beyond that slots are shared, which
// stays correct.
std::atomic<std::uint64_t> s_claimedSlots{0};
std::atomic<int> s_sharedSlots{0};

struct SlotClaim
{
    SlotClaim()
    {
        std::uint64_t claimed = s_claimedSlots.load(std::memory_order_relaxed);
        while (~claimed != 0) {
            const int free = __builtin_ctzll(~claimed);
            if (s_claimedSlots.compare_exchange_weak(claimed, claimed | (std::uint64_t(1) << free), std::memory_order_relaxed)) {
                slot = free;
                owned = true;
                return;
            }
        }
        slot = s_sharedSlots.fetch_add(1, std::memory_order_relaxed) & 63;
    }
    ~SlotClaim()
    {
        if (owned)
            s_claimedSlots.fetch_and(~(std::uint64_t(1) << slot), std::memory_order_relaxed);
    }
    int slot = 0;
    bool owned = false;
};

} // namespace

int QAVO_XML_objectLock::slotOfThisThread()
{
    static_assert(kReaderSlots == 64, "one bit of the claimed-slot word per slot");
    thread_local const SlotClaim claim;
    return claim.slot;
}

void QAVO_XML_objectLock::lockForRead()
{
    std::atomic<std::int64_t>& readers = m_readerSlots[slotOfThisThread()].readers;
    for (;;) {
        // Sequentially consistent on both sides: either the writer sees this reader, or this reader
        // sees the writer's flag.
        readers.fetch_add(1, std::memory_order_seq_cst);
        if (!m_writing.load(std::memory_order_seq_cst))
            return;
        readers.fetch_sub(1, std::memory_order_release);
        while (m_writing.load(std::memory_order_acquire))
            std::this_thread::yield();
    }
}

void QAVO_XML_objectLock::unlockForRead()
{
    m_readerSlots[slotOfThisThread()].readers.fetch_sub(1, std::memory_order_release);
}

void QAVO_XML_objectLock::lockForWrite()
{
    m_writers.lock();
    m_writing.store(true, std::memory_order_seq_cst);
    for (ReaderSlot& slot : m_readerSlots) {
        while (slot.readers.load(std::memory_order_seq_cst) != 0)
            std::this_thread::yield();
    }
}

void QAVO_XML_objectLock::unlockForWrite()
{
    m_writing.store(false, std::memory_order_release);
    m_writers.unlock();
}
