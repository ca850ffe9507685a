#pragma once

// The keyer's allocate/free pair made to fail, for the stages that must then write nothing.

#include "ZorvThread.h"

#include <cstdlib>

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
