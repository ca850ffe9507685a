// The image object drawing a 24-megapixel JPEG into a 1844 x 2436 print page, as the renderer draws a
// photo layer: a new object for the file, its well on the page, fit, a crop of nine tenths, border,
// shadow and CIColorControls. Beside it a plain full libjpeg-turbo decode of the same file measured
// in the same run (target: the draw within 1.0x of that decode); and the decoder's 1/8 DCT-scaled
// read beside a bare libjpeg-turbo 1/8 read of the same bytes (target: within 1.1x).
#include "BandRunner.h"
#include "CIFilter.h"
#include "ImageSource.h"
#include "MRVKLN_Image.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
const QSize kPage(1844, 2436);

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// A deterministic photo-like picture: gradients, detail and sensor-like noise, so that the JPEG is
// about as large as a camera's (the decode's floor is mostly its entropy decoding), saved once.
const QString& photoPath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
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
        QPainter painter(&image);
        painter.fillRect(QRect(2400, 1200, 1200, 1600), QColor(220, 170, 140));
        painter.end();
        const QString file = dir.filePath(QStringLiteral("photo.jpg"));
        image.save(file, "JPEG", 90);
        return file;
    }();
    return path;
}

const QByteArray& photoBytes()
{
    static const QByteArray bytes = [] {
        QFile file(photoPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return bytes;
}

// A bare libjpeg-turbo decode of the bytes into a buffer made once, at 1/denominator.
double bareDecodeSeconds(int denominator)
{
    static std::map<int, std::vector<unsigned char>> buffers;
    const QByteArray& bytes = photoBytes();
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
    std::vector<unsigned char>& buffer = buffers[denominator];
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

double bestOf(int runs, double (*measure)(int), int argument)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, measure(argument));
    return best;
}

std::map<std::string, std::pair<double, double>>& ratios()   // name -> (ratio, target)
{
    static std::map<std::string, std::pair<double, double>> table;
    return table;
}

const MRVKLN_Image::Canvas& page()
{
    static const MRVKLN_Image::Canvas canvas = [] {
        MRVKLN_Image maker;
        return maker.drawingContextWithCanvasSize(QSizeF(kPage));
    }();
    return canvas;
}

// One draw as the renderer makes it: a new object for the photo file, the page's settings.
void drawOnce()
{
    const auto image = MRVKLN_Image::imageWithObject(photoPath());
    image->setDrawingContext(page());
    // A landscape well on the portrait page, of the crop's shape.
    image->setDestinationRect(QRectF(72, 670, 1700, 1133.333));
    image->setContentsGravity(MRVKLN_Image::kCAGravityResizeAspect);
    image->setCropRect(QRectF(0.05, 0.05, 0.9, 0.9));
    image->setIsNormalizedCropRect(true);
    image->setHasBorder(true);
    image->setBorderWidth(24);
    image->setHasShadow(true);
    image->setShadowOffset(QSizeF(12, -12));
    image->setShadowBlur(16);
    std::shared_ptr<CIFilter> colours = CIFilter::filterWithName(QStringLiteral("CIColorControls"));
    colours->setValue(QStringLiteral("inputSaturation"), 1.2);
    colours->setValue(QStringLiteral("inputBrightness"), 0.03);
    image->setImageFilters({colours});
    image->setApplyImageFilters(true);
    image->draw();
}

void BM_FullDecodeFloor(benchmark::State& state)
{
    for (auto _ : state)
        bareDecodeSeconds(1);
    state.SetItemsProcessed(state.iterations());
}

void BM_Draw(benchmark::State& state)
{
    drawOnce();   // warm-up: filters registered, page touched
    const double floor = bestOf(3, bareDecodeSeconds, 1);
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        drawOnce();
        best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
    }
    const double ratio = best / std::min(floor, bestOf(3, bareDecodeSeconds, 1));
    state.counters["decode_ms"] = floor * 1000;
    state.counters["best_ms"] = best * 1000;
    state.counters["x_decode"] = ratio;
    state.SetItemsProcessed(state.iterations());
    ratios()["draw into 1844 x 2436"] = {ratio, 1.0};
}

double sourceEighthSeconds(int)
{
    const auto start = std::chrono::steady_clock::now();
    const QImage image = ImageSource::openData(photoBytes()).decode({0, false, 8, ImageSource::PixelFormat::RGBA8});
    benchmark::DoNotOptimize(image.constBits());
    return seconds(std::chrono::steady_clock::now() - start);
}

void BM_EighthRead(benchmark::State& state)
{
    const double floor = bestOf(5, bareDecodeSeconds, 8);
    double best = 1e9;
    for (auto _ : state)
        best = std::min(best, sourceEighthSeconds(0));
    const double ratio = best / std::min(floor, bestOf(5, bareDecodeSeconds, 8));
    state.counters["bare_ms"] = floor * 1000;
    state.counters["best_ms"] = best * 1000;
    state.counters["x_bare"] = ratio;
    state.SetItemsProcessed(state.iterations());
    ratios()["1/8 read"] = {ratio, 1.1};
}

} // namespace

BENCHMARK(BM_FullDecodeFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Draw)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_EighthRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);   // fonts and painting
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n24-megapixel JPEG (%lld bytes), %d worker threads; best times over the best libjpeg-turbo decode of the same bytes:\n",
                static_cast<long long>(photoBytes().size()), BandRunner::workerCount());
    for (const auto& [name, entry] : ratios())
        std::printf("  %-22s %5.2fx (target %.1fx): %s\n", name.c_str(), entry.first, entry.second,
                    entry.first <= entry.second ? "met" : "NOT met");
    return 0;
}
