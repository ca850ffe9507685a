// Filters on a 24-megapixel frame, each beside a plain copy of the same buffer measured in the same
// run (the memory-bandwidth floor), printed as a ratio. Targets, with all cores: Verdalume within 6x
// of the copy, OldTimeSepia within 3x; CIColorControls is shown for comparison. Each filter's speed-up
// on the band workers over one thread is printed beside plain threads rendering a share of the rows
// each in the same run (target: at least 0.9x their speed-up).
#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "CIPlugIn.h"
#include "copy_floor.h"
#include "green_screen_photo.h"
#include "targets.h"

#include <QDir>
#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace {

using greenscreen::kHeight;
using greenscreen::kWidth;

const QImage& greenScreenFrame()
{
    return greenscreen::photo();
}

QImage& destination()
{
    static QImage image = copyfloor::touchedFrame(kWidth, kHeight);
    return image;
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

struct Parallel
{
    double one = 0, ours = 0, plain = 0;
};

std::map<std::string, Parallel>& parallelFigures()
{
    static std::map<std::string, Parallel> table;
    return table;
}

// Rows per call of the thread-alone render: a band of the context's own size, so that each call is a
// single band and runs on the calling thread.
constexpr int kRowsPerCall = 2;

// Renders the output's rows [first, end) (top row 0) into the same rows of the frame at `bits`.
void renderRows(const CIImage& output, uchar* bits, qsizetype bytesPerLine, int first, int end)
{
    const QRectF extent = output.extent();
    for (int row = first; row < end; row += kRowsPerCall) {
        const int last = std::min(end, row + kRowsPerCall);
        QImage rows(bits + qsizetype(row) * bytesPerLine, int(extent.width()), last - row, bytesPerLine,
                    QImage::Format_RGBA8888_Premultiplied);
        CIContext::renderInto(output, QRectF(extent.x(), extent.y() + extent.height() - last, extent.width(), last - row), rows);
    }
}

// The render on one thread, and on one plain thread per band worker, each a share of the rows.
Parallel alongsidePlainThreads(const CIImage& output, QImage& frame, double ours)
{
    uchar* bits = frame.bits();
    const qsizetype bytesPerLine = frame.bytesPerLine();
    const int rows = frame.height();
    Parallel figure;
    figure.ours = ours;
    figure.one = benchtargets::bestOf(3, [&] {
        return benchtargets::plainThreadsSeconds(1, [&](int, int) { renderRows(output, bits, bytesPerLine, 0, rows); });
    });
    figure.plain = benchtargets::bestOf(5, [&] {
        return benchtargets::plainThreadsSeconds(BandRunner::workerCount(), [&](int index, int count) {
            const auto [first, end] = benchtargets::share(rows, index, count);
            renderRows(output, bits, bytesPerLine, first, end);
        });
    });
    return figure;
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

    copyfloor::measureAgainstCopy(state, name, target, greenScreenFrame(), target_,
                                  [&] { CIContext::renderInto(output, output.extent(), target_); });
    parallelFigures()[name] = alongsidePlainThreads(output, target_, state.counters["best_ms"] / 1000);
    state.SetBytesProcessed(state.iterations() * int64_t(greenScreenFrame().sizeInBytes()));
}

void BM_CopyFloor(benchmark::State& state)
{
    copyfloor::runCopy(state, greenScreenFrame(), destination());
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
    copyfloor::printRatios("24-megapixel frame", 16);
    std::printf("Speed-up on the band workers over one thread, beside plain threads in this run:\n");
    for (const auto& [name, figure] : parallelFigures())
        benchtargets::printSpeedUp(name.c_str(), BandRunner::workerCount(), figure.one, figure.ours, figure.one,
                                   figure.plain, 0);
    return 0;
}
