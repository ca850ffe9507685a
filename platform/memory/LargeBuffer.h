#pragma once

#include "HugePages.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>

namespace LargeBuffer {

// An uninitialised byte array of `length` bytes, advised for huge pages as adviseHugePages does.
QByteArray uninitialized(qsizetype length);

// An image over a block that goes back to a process-wide pool when the image (and every copy of
// it) is gone, and serves the next image of that size: drawing makes and drops canvases, decoded
// pictures and layers of the same sizes again and again, and fresh pages cost more than the work
// done on them. Rows are exactly width × bytes-per-pixel apart (rounded up to 4 bytes); the
// contents are undefined. The pool keeps at most kPoolBytes of blocks nobody uses.
inline constexpr size_t kPoolBytes = size_t(768) << 20;
QImage reusableImage(int width, int height, QImage::Format format);
// How many bytes of unused blocks the pool holds now.
size_t pooledBytes();

} // namespace LargeBuffer
