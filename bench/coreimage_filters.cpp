// Filters on a 24-megapixel frame, each beside a plain copy of the same buffer measured in the same
// run (the memory-bandwidth floor), printed as a ratio. Targets, with all cores: Verdalume within 6x
// of the copy, OldTimeSepia within 3x; CIColorControls is shown for comparison.
#include "BandRunner.h"
#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "CIPlugIn.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

const QImage& greenScreenFrame()
{
    static const QImage frame = [] {
        QImage image(kWidth, kHeight, QImage::Format_RGBA8888_Premultiplied);
        image.fill(QColor(30, 200, 60));
        QPainter painter(&image);
        painter.fillRect(QRect(2000, 600, 2000, 800), QColor(45, 32, 28));
        painter.fillRect(QRect(2000, 1400, 2000, 900), QColor(225, 172, 140));
        painter.fillRect(QRect(1500, 2300, 3000, 1700), QColor(40, 60, 170));
        // Some gradient so no two rows are alike.
        for (int y = 0; y < kHeight; y += 97)
            painter.fillRect(QRect(0, y, kWidth, 3), QColor(20 + y % 40, 180 + y % 50, 50));
        return image;
    }();
    return frame;
}

QImage& destination()
{
    static QImage image = [] {
        QImage created(kWidth, kHeight, QImage::Format_RGBA8888_Premultiplied);
        created.fill(Qt::transparent); // touch every page once, outside any timing
        return created;
    }();
    return image;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The floor: one plain copy of the frame into the reused destination, best of five.
double copySeconds()
{
    const QImage& source = greenScreenFrame();
    QImage& target = destination();
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(target.bits(), source.constBits(), size_t(source.sizeInBytes()));
        benchmark::ClobberMemory();
        best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
    }
    return best;
}

std::map<std::string, std::pair<double, double>>& ratios() // name -> (ratio, target)
{
    static std::map<std::string, std::pair<double, double>> table;
    return table;
}

bool loadPlugIns()
{
    static const bool loaded = [] {
        const QString resources = QDir(QStringLiteral(QAVO_STAGE_RESOURCES)).absolutePath();
        CIPlugIn::loadPlugInsFromFolder(resources, CIPlugIn::standardPlugInNames());
        return CIFilter::isFilterAvailable(QStringLiteral("Verdalume"))
            && CIFilter::isFilterAvailable(QStringLiteral("OldTimeSepia"));
    }();
    return loaded;
}

void runFilter(benchmark::State& state, const char* name, double target)
{
    if (!loadPlugIns()) {
        state.SkipWithError("plug-ins not found in the staged resources folder");
        return;
    }
    auto filter = CIFilter::filterWithName(QString::fromLatin1(name));
    filter->setValue(QStringLiteral("inputImage"), QVariant::fromValue(CIImage::imageWithQImage(greenScreenFrame())));
    const CIImage output = filter->outputImage();
    QImage& target_ = destination();
    CIContext::renderInto(output, output.extent(), target_); // warm-up

    // These machines are shared: both sides take their best time, the one least disturbed by others.
    const double floor = copySeconds();
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        CIContext::renderInto(output, output.extent(), target_);
        benchmark::ClobberMemory();
        best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
    }
    const double ratio = best / std::min(floor, copySeconds());
    state.counters["copy_ms"] = floor * 1000;
    state.counters["best_ms"] = best * 1000;
    state.counters["x_copy"] = ratio;
    state.counters["threads"] = BandRunner::workerCount();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(greenScreenFrame().sizeInBytes()));
    ratios()[name] = {ratio, target};
}

void BM_CopyFloor(benchmark::State& state)
{
    const QImage& source = greenScreenFrame();
    QImage& target = destination();
    for (auto _ : state) {
        std::memcpy(target.bits(), source.constBits(), size_t(source.sizeInBytes()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(source.sizeInBytes()));
}

void BM_Verdalume(benchmark::State& state) { runFilter(state, "Verdalume", 6.0); }
void BM_OldTimeSepia(benchmark::State& state) { runFilter(state, "OldTimeSepia", 3.0); }
void BM_CIColorControls(benchmark::State& state) { runFilter(state, "CIColorControls", 0); }

} // namespace

BENCHMARK(BM_CopyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Verdalume)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OldTimeSepia)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CIColorControls)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n24-megapixel frame, %d worker threads; best time per frame over the best plain copy of the frame:\n",
                BandRunner::workerCount());
    for (const auto& [name, entry] : ratios()) {
        if (entry.second > 0)
            std::printf("  %-16s %5.2fx copy (target %.0fx): %s\n", name.c_str(), entry.first, entry.second,
                        entry.first <= entry.second ? "met" : "NOT met");
        else
            std::printf("  %-16s %5.2fx copy\n", name.c_str(), entry.first);
    }
    return 0;
}
