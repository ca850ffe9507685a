// Property reads of one template: the renderer reads every property of every layer on every render,
// often on several threads at once (previews, thumbnails, outputs), and all value tables share one
// lock. Measured from one thread and from two reading the same template at once; the figure is the
// ratio of reads per second, two threads over one. Target: at least 1.6. The machine is shared, so
// the same ratio of a floor that shares nothing between its threads (arithmetic on private values)
// is measured in the same run and printed beside it, and so is the ratio counted in each thread's
// own processor time (what two threads reach when each has a core to itself; scheduling on a busy
// machine does not enter it). Each figure is the best of its repetitions. Added target: the reads'
// ratio at least 0.9x the floor's in the same run.
#include "QAVO_Template.h"
#include "targets.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

namespace {

// Text as a file's reader makes it (on the heap, not a literal).
QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A layout as the template files hold them: photo wells, texts, stamps and graphics with their
// frames, borders, shadows and fonts.
QAVO_TemplatePtr makeTemplate()
{
    const QAVO_TemplatePtr layout = QAVO_Template::make();
    layout->setDocumentURL(QUrl::fromLocalFile(QStringLiteral("/srv/Shared/Templates/Wedding.xml")));
    QList<QAVO_TemplatePtr> layers;
    const quint32 types[] = {QAVO_Template::LayerTypeImage, QAVO_Template::LayerTypeTextbox, QAVO_Template::LayerTypeStamp,
                             QAVO_Template::LayerTypeGraphic};
    for (int i = 0; i < 24; ++i) {
        const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
        layer->setLayerType(types[i % 4]);
        layer->setKey(QStringLiteral("image%1").arg(i + 1));
        layer->setFrame(QRectF(10 * i, 20 * i, 600, 400));
        layer->setZLevelString(QString::number(100 * (i + 1)));
        layer->setBorderColorCode(text("#FFFFFF"));
        layer->setBorderWidth(6);
        layer->setHasBorder(true);
        layer->setShadowColorCode(text("#000000"));
        layer->setShadowBlur(4);
        layer->setGravity(text("resizeAspect"));
        layer->setFontName(text("Helvetica"));
        layer->setFontSize(text("36"));
        layer->setTextAlignment(2);
        layer->setStringValue(text("Anna & Ben"));
        layer->setParent(layout);
        layers.append(layer);
    }
    layout->setLayers(layers);
    return layout;
}

const QAVO_TemplatePtr& sharedTemplate()
{
    static const QAVO_TemplatePtr layout = makeTemplate();
    return layout;
}

constexpr int kReadsPerLayer = 13;

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Items per second of this thread's own processor time, averaged over the threads.
void countPerThreadSecond(benchmark::State& state, double items, double started)
{
    const double seconds = threadSeconds() - started;
    if (seconds > 0)
        state.counters["per_thread_second"] = benchmark::Counter(items / seconds, benchmark::Counter::kAvgThreads);
}

void BM_TemplatePropertyReads(benchmark::State& state)
{
    const QAVO_TemplatePtr& layout = sharedTemplate();
    const QList<QAVO_TemplatePtr> layers = layout->layers();
    const double started = threadSeconds();
    for (auto _ : state) {
        for (const QAVO_TemplatePtr& layer : layers) {
            benchmark::DoNotOptimize(layer->frame());
            benchmark::DoNotOptimize(layer->layerType());
            benchmark::DoNotOptimize(layer->borderWidth());
            benchmark::DoNotOptimize(layer->hasBorder());
            benchmark::DoNotOptimize(layer->hasShadow());
            benchmark::DoNotOptimize(layer->shadowBlur());
            benchmark::DoNotOptimize(layer->shadowColorCode());
            benchmark::DoNotOptimize(layer->gravity());
            benchmark::DoNotOptimize(layer->fontSize());
            benchmark::DoNotOptimize(layer->textAlignment());
            benchmark::DoNotOptimize(layer->excludeFromPrintToFile());
            benchmark::DoNotOptimize(layer->performChromaKey());
            benchmark::DoNotOptimize(layer->key());
        }
    }
    state.SetItemsProcessed(state.iterations() * layers.size() * kReadsPerLayer);
    countPerThreadSecond(state, double(state.iterations()) * layers.size() * kReadsPerLayer, started);
}
BENCHMARK(BM_TemplatePropertyReads)->Threads(1)->Threads(2)->UseRealTime()->MinTime(0.5)->Repetitions(5);

// The floor: work of about the same length per item that touches nothing another thread touches.
void BM_PrivateArithmetic(benchmark::State& state)
{
    double value = 1 + state.thread_index();
    const double started = threadSeconds();
    for (auto _ : state) {
        for (int i = 0; i < 24 * kReadsPerLayer; ++i) {
            value = value * 1.0000001 + 0.5;
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(state.iterations() * 24 * kReadsPerLayer);
    countPerThreadSecond(state, double(state.iterations()) * 24 * kReadsPerLayer, started);
}
BENCHMARK(BM_PrivateArithmetic)->Threads(1)->Threads(2)->UseRealTime()->MinTime(0.5)->Repetitions(5);

// Keeps the best items per second of each benchmark and thread count.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto found = run.counters.find("items_per_second");
            const auto own = run.counters.find("per_thread_second");
            if (found == run.counters.end() || own == run.counters.end() || run.run_type != Run::RT_Iteration)
                continue;
            const std::string family = run.run_name.function_name;
            double& best = perSecond[family][run.threads];
            best = std::max(best, double(found->second.value));
            double& bestOwn = perThreadSecond[family][run.threads];
            bestOwn = std::max(bestOwn, double(own->second.value));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double ratio(const std::string& family)
    {
        const double one = perSecond[family][1], two = perSecond[family][2];
        return one > 0 ? two / one : 0;
    }
    // Two threads, each at its per-thread rate, over one thread at its rate.
    double ownTimeRatio(const std::string& family)
    {
        const double one = perThreadSecond[family][1], two = perThreadSecond[family][2];
        return one > 0 ? 2 * two / one : 0;
    }
    std::map<std::string, std::map<int64_t, double>> perSecond;
    std::map<std::string, std::map<int64_t, double>> perThreadSecond;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    sharedTemplate();   // made before the timing starts
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double reads = reporter.ratio("BM_TemplatePropertyReads");
    const double floor = reporter.ratio("BM_PrivateArithmetic");
    std::printf("\nProperty reads of one template, best of 5: %.0f per second on one thread, %.0f on two\n",
                reporter.perSecond["BM_TemplatePropertyReads"][1], reporter.perSecond["BM_TemplatePropertyReads"][2]);
    std::printf("  two threads over one: %.2f (target 1.6): %s\n", reads, reads >= 1.6 ? "met" : "NOT met");
    std::printf("  the same on plain threads with nothing shared, in this run: %.2f\n", floor);
    benchtargets::printRatio("  reads' two over one, of the plain threads'", floor > 0 ? reads / floor : 0, "",
                             benchtargets::kOfPlainThreads, true);
    const double readsOwn = reporter.ownTimeRatio("BM_TemplatePropertyReads");
    const double floorOwn = reporter.ownTimeRatio("BM_PrivateArithmetic");
    std::printf("  in each thread's own processor time: reads %.2f (target 1.6): %s; the floor %.2f\n", readsOwn,
                readsOwn >= 1.6 ? "met" : "NOT met", floorOwn);
    return 0;
}
