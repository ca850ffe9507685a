#include "MRVKLN_NSImage.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace {

// 100 by 50, red square in the top-left corner, the rest blue.
QImage marked()
{
    QImage image(100, 50, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::blue);
    QPainter painter(&image);
    painter.fillRect(0, 0, 10, 10, Qt::red);
    return image;
}

} // namespace

TEST(MRVKLN_NSImage, TurnsClockwiseOnACanvasThatFits)
{
    const QImage turned = MRVKLN_NSImage::imageRotatedByDegrees(marked(), 90);
    ASSERT_EQ(turned.size(), QSize(50, 100));
    // The top-left corner of the picture ends at the top right.
    EXPECT_EQ(turned.pixelColor(45, 5), QColor(Qt::red));
    EXPECT_EQ(turned.pixelColor(5, 5), QColor(Qt::blue));

    const QImage tilted = MRVKLN_NSImage::imageRotatedByDegrees(marked(), 45);
    EXPECT_EQ(tilted.size(), QSize(106, 106));
    EXPECT_EQ(tilted.pixelColor(0, 0).alpha(), 0) << "corners outside the picture stay transparent";
    EXPECT_EQ(tilted.pixelColor(53, 53), QColor(Qt::blue));

    EXPECT_EQ(MRVKLN_NSImage::imageRotatedByDegrees(marked(), -90).pixelColor(5, 95), QColor(Qt::red));
}

TEST(MRVKLN_NSImage, DotIsInsetByATenth)
{
    const QImage dot = MRVKLN_NSImage::ellipseOfSize(QSizeF(16, 16), Qt::red);
    ASSERT_EQ(dot.size(), QSize(16, 16));
    EXPECT_EQ(dot.pixelColor(8, 8), QColor(Qt::red));
    // The oval spans 1.6 to 14.4 on both axes.
    EXPECT_EQ(dot.pixelColor(0, 8).alpha(), 0);
    EXPECT_EQ(dot.pixelColor(15, 8).alpha(), 0);
    EXPECT_EQ(dot.pixelColor(8, 0).alpha(), 0);
    EXPECT_GT(dot.pixelColor(2, 8).alpha(), 0);
    EXPECT_EQ(dot.pixelColor(1, 1).alpha(), 0);
}
