#include "MRVKLN_Image.h"

#include "ControlSnapshot.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Columns [from, from + width) of an image, for comparing the elements of a row.
QImage columns(const QImage& image, int from, int width)
{
    return image.copy(from, 0, width, image.height()).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool hasDrawnPixels(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 0)
                return true;
    return false;
}

struct RowCase
{
    int state;
    quint64 images;
    QSize size;
};

} // namespace

class MarkImagesRow : public testing::TestWithParam<RowCase> {};

TEST_P(MarkImagesRow, IsFourteenPointsABoxUpToFiveElements)
{
    const RowCase c = GetParam();
    const QImage icon = MRVKLN_Image::iconMarkImages(c.state, c.images);
    EXPECT_EQ(icon.deviceIndependentSize().toSize(), c.size);
}

INSTANTIATE_TEST_SUITE_P(States, MarkImagesRow,
                         testing::Values(RowCase{1, 0, {14, 16}}, RowCase{1, 3, {42, 16}}, RowCase{1, 4, {56, 16}},
                                         RowCase{1, 5, {72, 16}}, RowCase{1, 12, {72, 16}}, RowCase{0, 1, {14, 16}},
                                         RowCase{-1, 2, {28, 16}}, RowCase{-1, 12, {72, 16}}));

TEST(MarkImagesRow, DrawsTheStyleCheckBoxesInOrder)
{
    const QImage off = MRVKLN_Image::checkBoxImage(0);
    const QImage on = MRVKLN_Image::checkBoxImage(1);
    const QImage mixed = MRVKLN_Image::checkBoxImage(-1);
    ASSERT_EQ(on.size(), QSize(14, 16));
    EXPECT_TRUE(hasDrawnPixels(off));
    EXPECT_FALSE(columns(off, 0, 14) == columns(on, 0, 14));
    EXPECT_FALSE(columns(on, 0, 14) == columns(mixed, 0, 14));

    // A range of two: off, then on drawn 13 points further (each element's first column may
    // overlap the one before).
    const QImage range = MRVKLN_Image::iconMarkImages(-1, 2);
    EXPECT_TRUE(columns(range, 0, 13) == columns(off, 0, 13));
    EXPECT_TRUE(columns(range, 14, 13) == columns(on, 1, 13));

    // One image: one box in the state.
    EXPECT_TRUE(columns(MRVKLN_Image::iconMarkImages(1, 0), 0, 14) == columns(on, 0, 14));

    // From five images on: four boxes and the label, which is no box; nothing after it.
    const QImage many = MRVKLN_Image::iconMarkImages(1, 12);
    EXPECT_TRUE(columns(many, 0, 13) == columns(on, 0, 13));
    EXPECT_TRUE(columns(many, 40, 12) == columns(on, 1, 12));
    const QImage label = columns(many, 53, 13);
    EXPECT_TRUE(hasDrawnPixels(label));
    EXPECT_FALSE(label == columns(on, 1, 13));
    EXPECT_FALSE(hasDrawnPixels(columns(many, 67, 5)));

    // The range of many: off, on, "…", on, off.
    const QImage manyRange = MRVKLN_Image::iconMarkImages(-1, 12);
    EXPECT_TRUE(columns(manyRange, 0, 13) == columns(off, 0, 13));
    EXPECT_TRUE(columns(manyRange, 53, 13) == columns(off, 1, 13));
    EXPECT_FALSE(columns(manyRange, 26, 13) == columns(on, 0, 13));

    QImage sheet(72, 3 * 16, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.drawImage(0, 0, MRVKLN_Image::iconMarkImages(1, 12));
    painter.drawImage(0, 16, MRVKLN_Image::iconMarkImages(0, 3));
    painter.drawImage(0, 32, manyRange);
    painter.end();
    EXPECT_FALSE(saveControlSnapshot(sheet.scaled(sheet.size() * 4), QStringLiteral("MRVKLN_Image_markImages")).isEmpty());
}
