#pragma once

// Plain C++, without Qt, so that the keyer's pixel code can ask for huge pages too.

#include <cstddef>

namespace LargeBuffer {

// Buffers of photo size cost more in first-touch page faults than in the work done on them; the
// kernel is asked to back the aligned part of a buffer of at least `threshold` bytes with huge pages.
void adviseHugePages(void* data, size_t bytes, size_t threshold = size_t(8) << 20);

} // namespace LargeBuffer
