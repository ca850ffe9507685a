#include "ColorSpace.h"

#include <gtest/gtest.h>

#include <QByteArray>

TEST(ColorSpace, SRGBIsAnRGBOutputSpace)
{
    const auto srgb = ColorSpace::sRGB();
    ASSERT_TRUE(srgb);
    EXPECT_EQ(srgb->model(), ColorSpace::RGB);
    EXPECT_EQ(srgb->componentCount(), 3);
    EXPECT_TRUE(srgb->supportsOutput());
    EXPECT_TRUE(srgb->isSRGB());
    EXPECT_FALSE(srgb->name().isEmpty());

    // Its own data reads back as an equal space (not marked as the built-in one).
    const auto again = ColorSpace::withICCData(srgb->iccData());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->model(), ColorSpace::RGB);
    EXPECT_EQ(again->name(), srgb->name());
    EXPECT_FALSE(again->isSRGB());

    // Converting sRGB pixels into sRGB changes nothing worth a byte.
    uchar pixels[8] = {255, 0, 0, 255, 10, 200, 30, 255};
    ASSERT_TRUE(again->convertFromSRGB(pixels, 2, 1, 8, false));
    EXPECT_NEAR(pixels[0], 255, 1);
    EXPECT_NEAR(pixels[1], 0, 1);
    EXPECT_NEAR(pixels[5], 200, 1);
    EXPECT_EQ(pixels[3], 255);   // the fourth sample is left alone
}

TEST(ColorSpace, RefusesWhatIsNoProfile)
{
    Error error;
    EXPECT_FALSE(ColorSpace::withICCData(QByteArray(), &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(ColorSpace::withICCData(QByteArray(4096, 'x')));
    // A header that claims more than the data holds.
    QByteArray truncated = ColorSpace::sRGB()->iccData().left(200);
    EXPECT_FALSE(ColorSpace::withICCData(truncated));
    EXPECT_FALSE(ColorSpace::withICCData(QByteArray(ColorSpace::kMaxProfileSize + 1, '\0')));
}
