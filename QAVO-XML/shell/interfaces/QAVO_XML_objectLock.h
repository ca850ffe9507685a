#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// The one lock behind the value tables of every XML document. Reads are by far the most common
// operation (the renderer reads every layer property on every render, often on several threads at
// once), so a reader touches only a counter of its own: readers never share a cache line with each
// other and scale with the threads. A writer raises its flag, waits for the readers inside to leave
// and holds off new ones; writes are short (one table entry), so everyone waits only briefly.
//
// Nothing may be called out of the lock's scope while it is held: no signals, no other locks, no
// value operations. The lock is not re-entrant: a read inside a read or a write would wait for itself
// as soon as a writer is waiting.
class QAVO_XML_objectLock
{
public:
    QAVO_XML_objectLock() = default;
    QAVO_XML_objectLock(const QAVO_XML_objectLock&) = delete;
    QAVO_XML_objectLock& operator=(const QAVO_XML_objectLock&) = delete;

    void lockForRead();
    void unlockForRead();
    void lockForWrite();
    void unlockForWrite();

    class ReadLocker
    {
    public:
        explicit ReadLocker(QAVO_XML_objectLock& lock) : m_lock(lock) { m_lock.lockForRead(); }
        ~ReadLocker() { m_lock.unlockForRead(); }
        ReadLocker(const ReadLocker&) = delete;
        ReadLocker& operator=(const ReadLocker&) = delete;

    private:
        QAVO_XML_objectLock& m_lock;
    };

    class WriteLocker
    {
    public:
        explicit WriteLocker(QAVO_XML_objectLock& lock) : m_lock(lock) { m_lock.lockForWrite(); }
        ~WriteLocker() { m_lock.unlockForWrite(); }
        WriteLocker(const WriteLocker&) = delete;
        WriteLocker& operator=(const WriteLocker&) = delete;

    private:
        QAVO_XML_objectLock& m_lock;
    };

private:
    static constexpr int kReaderSlots = 64;
    struct alignas(64) ReaderSlot
    {
        std::atomic<std::int64_t> readers{0};
    };

    static int slotOfThisThread();

    ReaderSlot m_readerSlots[kReaderSlots];
    alignas(64) std::atomic<bool> m_writing{false};
    std::mutex m_writers;
};
