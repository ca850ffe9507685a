// The image object drawing a 24-megapixel JPEG into a 1844 x 2436 print page, as the renderer draws a
// photo layer: a new object for the file, its well on the page, fit, a crop of nine tenths, border,
// shadow and CIColorControls. Beside it a plain full libjpeg-turbo decode of the same file measured
// in the same run (target: the draw within 1.0x of that decode); and the decoder's 1/8 DCT-scaled
// read beside a bare libjpeg-turbo 1/8 read of the same bytes (target: within 1.1x).
#include "jpeg_photo.h"
#include "targets.h"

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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

const QSize kPage(1844, 2436);
using benchphoto::seconds;

// The shared camera-like photo with a skin-coloured block, saved once.
const QString& photoPath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("photo.jpg"));
        benchphoto::writePhoto(file, [](QPainter& painter) { painter.fillRect(QRect(2400, 1200, 1200, 1600), QColor(220, 170, 140)); });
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

double bareDecodeSeconds(int denominator)
{
    return benchphoto::bareDecodeSeconds(photoBytes(), denominator);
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
        benchtargets::printRatio(name.c_str(), entry.first, "the decode", entry.second);
    return 0;
}
