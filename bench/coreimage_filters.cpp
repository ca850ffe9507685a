// Filters on a 24-megapixel frame, each beside a plain copy of the same buffer measured in the same
// run (the memory-bandwidth floor), printed as a ratio. Targets, with all cores: Verdalume within 6x
// of the copy, OldTimeSepia within 3x; CIColorControls is shown for comparison.
#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "CIPlugIn.h"
#include "copy_floor.h"
#include "green_screen_photo.h"

#include <QDir>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdio>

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
    return 0;
}
