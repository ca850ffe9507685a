#pragma once

#include "HugePages.h"

#include <QByteArray>

#include <cstddef>

namespace LargeBuffer {

// An uninitialised byte array of `length` bytes, advised for huge pages as adviseHugePages does.
QByteArray uninitialized(qsizetype length);

} // namespace LargeBuffer
