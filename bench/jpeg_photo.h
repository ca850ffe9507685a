#pragma once

// What the photo benchmarks share: a deterministic 24-megapixel camera-like JPEG and a bare
// libjpeg-turbo decode of its bytes, the floor their figures are measured against.
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

namespace benchphoto {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

inline double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Gradients, detail and sensor-like noise, so the file is about as large as a camera's; `decorate`
// may draw on it before it is saved at quality 90.
inline bool writePhoto(const QString& path, const std::function<void(QPainter&)>& decorate = {})
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int(noise >> 27) - 16;
            const int detail = int(40 * std::sin(x * 0.05) * std::cos(y * 0.07)) + grain;
            line[x] = qRgb(std::clamp(x * 255 / kWidth + detail, 0, 255), std::clamp(y * 255 / kHeight - detail, 0, 255),
                           std::clamp(128 + detail + grain / 2, 0, 255));
        }
    }
    if (decorate) {
        QPainter painter(&image);
        decorate(painter);
    }
    return image.save(path, "JPEG", 90);
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A bare libjpeg-turbo decode of the bytes at 1/denominator into a buffer kept between calls.
inline double bareDecodeSeconds(const QByteArray& bytes, int denominator)
{
    static std::vector<unsigned char> buffer;
    const auto start = std::chrono::steady_clock::now();
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(denominator);
    jpeg_start_decompress(&cinfo);
    const size_t rowBytes = size_t(cinfo.output_width) * 3;
    buffer.resize(rowBytes * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row[1] = {buffer.data() + rowBytes * cinfo.output_scanline};
        jpeg_read_scanlines(&cinfo, row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(buffer.data());
    return seconds(std::chrono::steady_clock::now() - start);
}

// The best of `runs` timings of `measure`.
inline double bestOf(int runs, const std::function<double()>& measure)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, measure());
    return best;
}

} // namespace benchphoto
