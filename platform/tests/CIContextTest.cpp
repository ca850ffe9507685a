#include "CIContext.h"
#include "CIImage.h"
#include "LargeBuffer.h"

#include <QColor>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

QImage solid(QColor color)
{
    QImage image(1000, 700, QImage::Format_RGBA8888_Premultiplied); // large enough for the pool
    image.fill(color);
    return image;
}

// The bitmap as it is (8-bit results take the bytes road), or through a kernel that keeps every
// pixel, so that the render goes through floats.
CIImage contextPicture(QColor color, bool throughFloats)
{
    const CIImage image = CIImage::imageWithQImage(solid(color));
    if (!throughFloats)
        return image;
    return CIImage::applyPointKernel(image, [](const float* in, float* out, int count) {
        std::copy(in, in + ptrdiff_t(count) * 4, out);
    });
}

struct Road
{
    QImage::Format format;
    bool throughFloats;
};

class CIContextResults : public testing::TestWithParam<Road> {};

// Results of photo size come from the pool of reused blocks: a result the caller still holds is
// never handed to another render, and one let go serves the next render of its size. On the bytes
// road and through floats, in every result format.
TEST_P(CIContextResults, ComeFromThePoolAndKeepTheCallersPixels)
{
    const auto [format, throughFloats] = GetParam();
    auto expected = [&](QColor color) { return solid(color).convertToFormat(format); };

    QImage red = CIContext::render(contextPicture(Qt::red, throughFloats), QRectF(0, 0, 1000, 700), format);
    ASSERT_EQ(red.format(), format);
    const uchar* redBlock = red.constBits();
    const QImage blue = CIContext::render(contextPicture(Qt::blue, throughFloats), QRectF(0, 0, 1000, 700), format);
    EXPECT_NE(blue.constBits(), redBlock);
    EXPECT_EQ(red, expected(Qt::red));
    EXPECT_EQ(blue, expected(Qt::blue));

    red = QImage();
    const QImage green = CIContext::render(contextPicture(Qt::green, throughFloats), QRectF(0, 0, 1000, 700), format);
    EXPECT_EQ(green.constBits(), redBlock);
    EXPECT_EQ(green, expected(Qt::green));
    EXPECT_EQ(blue, expected(Qt::blue));
}

INSTANTIATE_TEST_SUITE_P(Formats, CIContextResults,
                         testing::Values(Road{QImage::Format_RGBA8888_Premultiplied, false},
                                         Road{QImage::Format_RGBA8888_Premultiplied, true},
                                         Road{QImage::Format_RGBA64_Premultiplied, true},
                                         Road{QImage::Format_RGBA32FPx4_Premultiplied, true}));

// Renders on several threads at once (previews, thumbnails, the processor's renders) each get a
// block of their own, however the pool passes blocks between them.
TEST(CIContext, RendersOnSeveralThreadsAtOnceKeepTheirOwnResults)
{
    const QColor colors[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta};
    std::vector<int> failures(std::size(colors), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::size(colors); ++t)
        threads.emplace_back([&, t] {
            const QImage expected = solid(colors[t]);
            QImage previous;
            for (int i = 0; i < 12; ++i) {
                QImage result = CIContext::render(contextPicture(colors[t], i % 2 == 1), QRectF(0, 0, 1000, 700));
                if (result != expected || (!previous.isNull() && previous != expected))
                    ++failures[t];
                previous = std::move(result); // held while the next render runs
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < std::size(colors); ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_LE(LargeBuffer::pooledBytes(), LargeBuffer::kPoolBytes);
}

} // namespace
