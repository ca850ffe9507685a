/*
 * Checks that the byte-size converters multiply by a power of 1024 and return the largest quint64
 * where the product would wrap.
 */
#include "MRVKLN_ByteSizes.h"

#include <gtest/gtest.h>

#include <limits>

TEST(MRVKLN_ByteSizes, ScaleByPowersOf1024AndSaturateAtTheTop)
{
    constexpr quint64 kMaximum = std::numeric_limits<quint64>::max();
    struct Case { quint64 (*convert)(quint64); int shift; };
    const Case cases[] = {{&bytesFromKB, 10}, {&bytesFromMB, 20}, {&bytesFromGB, 30}, {&bytesFromTB, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        // The first input whose product needs a 65th bit. For KB it is 2^54: 2^54 - 1 still fits
        // after the shift by 10, while 2^54 would become 2^64.
        const quint64 limit = quint64(1) << (64 - c.shift);
        EXPECT_EQ(c.convert(0), 0u);
        EXPECT_EQ(c.convert(1), quint64(1) << c.shift);
        EXPECT_EQ(c.convert(3), quint64(3) << c.shift);
        EXPECT_EQ(c.convert(limit - 1), (limit - 1) << c.shift);
        EXPECT_EQ(c.convert(limit), kMaximum);
        EXPECT_EQ(c.convert(kMaximum), kMaximum);
    }
    EXPECT_EQ(bytesFromTB((quint64(1) << 24) - 1), ((quint64(1) << 24) - 1) * (quint64(1) << 40));
    EXPECT_EQ(bytesFromTB(quint64(1) << 24), kMaximum);
}
