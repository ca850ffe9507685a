#include "QAVO_XML_objectLock.h"

#include <thread>

// Threads take slots in turn; two threads that share one only share a counter, which stays correct.
int QAVO_XML_objectLock::slotOfThisThread()
{
    static std::atomic<int> next{0};
    thread_local const int slot = next.fetch_add(1, std::memory_order_relaxed) % kReaderSlots;
    return slot;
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
