#include "LargeBuffer.h"

#include <gtest/gtest.h>

namespace {

TEST(LargeBuffer, ImagesOfOneSizeReuseTheBlockOfTheLastOneGone)
{
    const uchar* first = nullptr;
    {
        QImage image = LargeBuffer::reusableImage(1000, 700, QImage::Format_RGBA8888_Premultiplied);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.bytesPerLine(), 4000);
        image.fill(Qt::red);
        first = image.constBits();
    }
    const size_t pooled = LargeBuffer::pooledBytes();
    EXPECT_GE(pooled, size_t(1000) * 700 * 4);
    QImage again = LargeBuffer::reusableImage(1000, 700, QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(again.constBits(), first);
    EXPECT_LT(LargeBuffer::pooledBytes(), pooled);
    // A copy keeps the block until it goes too.
    QImage copy = again;
    again = QImage();
    EXPECT_EQ(copy.constBits(), first);

    // Small images are made as usual; an 8-bit mask rounds its rows up to whole words.
    EXPECT_EQ(LargeBuffer::reusableImage(10, 10, QImage::Format_Alpha8).bytesPerLine(), 12);
    EXPECT_TRUE(LargeBuffer::reusableImage(0, 10, QImage::Format_Alpha8).isNull());
}

TEST(LargeBuffer, ThePoolKeepsABoundedAmount)
{
    {
        std::vector<QImage> images;
        for (int i = 0; i < 12; ++i)   // 12 x 96 MB given back at once
            images.push_back(LargeBuffer::reusableImage(6000, 4000, QImage::Format_RGBA8888_Premultiplied));
    }
    EXPECT_LE(LargeBuffer::pooledBytes(), LargeBuffer::kPoolBytes);
}

} // namespace
