#include "LargeBuffer.h"

#include <cstdint>
#include <sys/mman.h>

namespace LargeBuffer {

void adviseHugePages(void* data, size_t bytes, size_t threshold)
{
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    if (!data || bytes < threshold)
        return;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (begin + bytes) & ~(kHugePage - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

QByteArray uninitialized(qsizetype length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    adviseHugePages(bytes.data(), size_t(length));
    return bytes;
}

} // namespace LargeBuffer
