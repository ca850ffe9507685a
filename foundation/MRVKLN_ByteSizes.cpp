/*
 * Converts binary size units to bytes by shifting, with an upper limit in place of overflow.
 */
#include "MRVKLN_ByteSizes.h"

#include <limits>

namespace {

quint64 shiftedSaturating(quint64 count, int shift)
{
    constexpr quint64 kMaximum = std::numeric_limits<quint64>::max();
    // For shift 40 the limit is 2^24: 16777215 still fits, and 16777216 would need a 65th bit.
    return count >= (quint64(1) << (64 - shift)) ? kMaximum : count << shift;
}

} // namespace

quint64 bytesFromKB(quint64 kilobytes) { return shiftedSaturating(kilobytes, 10); }
quint64 bytesFromMB(quint64 megabytes) { return shiftedSaturating(megabytes, 20); }
quint64 bytesFromGB(quint64 gigabytes) { return shiftedSaturating(gigabytes, 30); }
quint64 bytesFromTB(quint64 terabytes) { return shiftedSaturating(terabytes, 40); }
