#pragma once

// The 24-megapixel green-screen photo the filter benches key: a backing with a dark, a skin-toned and
// a blue block in front of it and thin rows of varied green, so that no two rows are alike.
#include <QColor>
#include <QImage>
#include <QPainter>

namespace greenscreen {

inline constexpr int kWidth = 6000;
inline constexpr int kHeight = 4000;

inline const QImage& photo()
{
    static const QImage frame = [] {
        QImage image(kWidth, kHeight, QImage::Format_RGBA8888_Premultiplied);
        image.fill(QColor(30, 200, 60));
        QPainter painter(&image);
        painter.fillRect(QRect(2000, 600, 2000, 800), QColor(45, 32, 28));
        painter.fillRect(QRect(2000, 1400, 2000, 900), QColor(225, 172, 140));
        painter.fillRect(QRect(1500, 2300, 3000, 1700), QColor(40, 60, 170));
        for (int y = 0; y < kHeight; y += 97)
            painter.fillRect(QRect(0, y, kWidth, 3), QColor(20 + y % 40, 180 + y % 50, 50));
        return image;
    }();
    return frame;
}

} // namespace greenscreen
