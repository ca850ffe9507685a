#pragma once

// The keyer's allocate/free pair made to fail, for the stages that must then write nothing.

#include "ZorvThread.h"

#include <atomic>
#include <cstdlib>
#include <functional>

class FailingAllocations {
public:
    FailingAllocations() : m_saved(*gZorvCB)
    {
        const zorv_memory_funcs failing{[](size_t) -> void* { return nullptr; }, &std::free};
        zorvanta_memory_funcs_callback(&failing);
    }
    ~FailingAllocations() { zorvanta_memory_funcs_callback(&m_saved); }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

private:
    zorv_memory_funcs m_saved;
};

// The pair failing only its failAt-th request (counted from 0), and counting the buffers obtained and
// not yet given back. Workers may allocate, so the counts are atomic.
class OneFailedAllocation {
public:
    explicit OneFailedAllocation(int failAt) : m_saved(*gZorvCB)
    {
        s_requests = 0;
        s_live = 0;
        s_failAt = failAt;
        const zorv_memory_funcs counted{&allocate, &release};
        zorvanta_memory_funcs_callback(&counted);
    }
    ~OneFailedAllocation() { zorvanta_memory_funcs_callback(&m_saved); }
    OneFailedAllocation(const OneFailedAllocation&) = delete;
    OneFailedAllocation& operator=(const OneFailedAllocation&) = delete;

    // Whether the call made the failing request.
    static bool failed() { return s_requests > s_failAt; }
    static int live() { return s_live; }

    // Runs call with each of its allocations failing in turn (and once with none failing), giving
    // check the answer of each run; stops after the first run that made no failing request.
    static void eachInTurn(const std::function<int()>& call, const std::function<void(int failAt, int result)>& check)
    {
        for (int failAt = 0; failAt < 1000; ++failAt) {
            OneFailedAllocation one(failAt);
            const int result = call();
            check(failAt, result);
            if (!failed())
                return;
        }
    }

private:
    static void* allocate(size_t bytes)
    {
        if (s_requests++ == s_failAt)
            return nullptr;
        void* p = std::malloc(bytes);
        if (p)
            ++s_live;
        return p;
    }
    static void release(void* p)
    {
        if (p)
            --s_live;
        std::free(p);
    }

    static inline std::atomic<int> s_requests{0}, s_live{0}, s_failAt{-1};
    zorv_memory_funcs m_saved;
};
