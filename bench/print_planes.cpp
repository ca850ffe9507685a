// A DNP 6 x 8 sheet from a 12-megapixel camera JPEG: the page image (decode, one Lanczos pass, crop),
// its raster and the three colour-plane bitmaps, beside a plain decode of the same file measured in
// the same run. Target: the whole sheet within 3x the plain decode; the ratio is printed at the end.

#include "MRVKLN_PrintPage_DNP.h"
#include "targets.h"

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace {

struct Photo
{
    Photo()
    {
        QImage image(4000, 3000, QImage::Format_RGB32);
        quint32 noise = 12345;
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int n = int(noise >> 27);
                line[x] = qRgb((x * 255 / 4000 + n) & 255, (y * 255 / 3000 + n) & 255, (128 + 2 * n) & 255);
            }
        }
        path = dir.filePath(QStringLiteral("photo.jpg"));
        image.save(path, "JPG", 92);
    }
    QTemporaryDir dir;
    QString path;
};

Photo& photo()
{
    static Photo instance;
    return instance;
}

double g_decode = 0, g_sheet = 0;

void BM_PlainDecode(benchmark::State& state)
{
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QImageReader reader(photo().path);
        benchmark::DoNotOptimize(reader.read());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    g_decode = best;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DNPSheetPlanes(benchmark::State& state)
{
    const auto page = MRVKLN_PrintPage_DNP::create();
    page->setMulticut(4);
    page->setInputImages({QUrl::fromLocalFile(photo().path)});
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(page->YMCDataPlanes());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    g_sheet = best;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DNPSheetPlanes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_decode > 0 && g_sheet > 0) {
        std::printf("\n6 x 8 sheet with its planes from a 12-megapixel JPEG:\n");
        benchtargets::printOverFloor("the sheet over a plain decode", g_sheet, g_decode, 3.0);
    }
    return 0;
}
