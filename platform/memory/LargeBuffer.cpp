/*
 * Asks for huge pages behind large buffers and recycles the memory of large images. reusableImage
 * takes a block from a shared pool or allocates one, and the image's cleanup function puts it back
 * when the last user lets go. One mutex guards the pool's list and byte count, which must change
 * together.
 */
#include "LargeBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <sys/mman.h>

namespace LargeBuffer {

void adviseHugePages(void* data, size_t bytes, size_t threshold)
{
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    if (!data || bytes < threshold)
        return;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    // Rounds the start up and the end down to 2 MiB, so neighbouring memory is not touched: 8 MiB
    // starting at 3 MiB gives the range from 4 to 10 MiB.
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

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kSmallest = size_t(1) << 20;   // smaller images are cheap to make afresh

struct Block
{
    void* data;
    size_t bytes;
};

struct Pool
{
    std::mutex mutex;
    std::deque<Block> free;   // oldest first
    size_t freeBytes = 0;
};

// Made once and never destroyed: images may go back to it while the process exits.
Pool& pool()
{
    static Pool* made = new Pool;
    return *made;
}

Block take(size_t bytes)
{
    {
        Pool& p = pool();
        std::lock_guard lock(p.mutex);
        // Newest first, as its pages are the likeliest to be still in memory and cache.
        for (auto it = p.free.rbegin(); it != p.free.rend(); ++it) {
            if (it->bytes == bytes) {
                const Block block = *it;
                p.free.erase(std::next(it).base());
                p.freeBytes -= block.bytes;
                return block;
            }
        }
    }
    void* data = std::aligned_alloc(kHugePage, bytes);
    // The threshold is 0 because a block may be as small as 2 MiB, below the default.
    if (data)
        adviseHugePages(data, bytes, 0);
    return {data, bytes};
}

void giveBack(void* info)
{
    auto* block = static_cast<Block*>(info);
    Pool& p = pool();
    std::deque<Block> dropped;
    {
        std::lock_guard lock(p.mutex);
        p.free.push_back(*block);
        p.freeBytes += block->bytes;
        // The block just returned is dropped too if it alone exceeds the limit.
        while (p.freeBytes > kPoolBytes && !p.free.empty()) {
            dropped.push_back(p.free.front());
            p.freeBytes -= p.free.front().bytes;
            p.free.pop_front();
        }
    }
    // Freed after the lock is released, so other threads do not wait for it.
    for (const Block& old : dropped)
        std::free(old.data);
    delete block;
}

} // namespace

// The pixels are not cleared and may hold an earlier image, so the caller must write them all.
QImage reusableImage(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0 || format == QImage::Format_Invalid)
        return {};
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Rows are padded to four bytes: 1001 pixels of 24 bits take 3003 bytes, padded to 3004.
    const qsizetype rowBytes = (qsizetype(width) * depth / 8 + 3) & ~qsizetype(3);
    const size_t bytes = size_t(rowBytes) * size_t(height);
    if (bytes < kSmallest)
        return QImage(width, height, format);
    // Whole huge pages, so that blocks of nearby sizes are one size to the pool.
    const Block block = take((bytes + kHugePage - 1) & ~(kHugePage - 1));
    if (!block.data)
        return {};
    return QImage(static_cast<uchar*>(block.data), width, height, rowBytes, format, giveBack, new Block(block));
}

size_t pooledBytes()
{
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    return p.freeBytes;
}

} // namespace LargeBuffer
