// The template renderer making one print: a 1844 x 2436 template holding a 24-megapixel JPEG whose
// settings record asks for a crop, a rotation and CIColorControls, drawn with border and shadow,
// a text and a date stamp, encoded as a JPEG of quality 95. Figures, each against a floor measured
// in the same run:
//   - the render and encode within 1.5x of a plain libjpeg-turbo decode of the same photo plus a
//     quality-95 encode of an 1844 x 2436 picture;
//   - the process's peak memory growth during one render below a full-size float copy of the photo
//     (6000 x 4000 x 16 bytes);
//   - four renders at once on the template rendering pool at least 0.8x as many times faster than
//     four one after another as there are renders that can run side by side (min(4, cores)), and
//     at least 0.9x the speed-up of four plain threads making the same renders in the same run.
#include "BandRunner.h"
#include "DispatchGroup.h"
#include "NSURL_QAVOXMP.h"
#include "QAVO_Template.h"
#include "jpeg_photo.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include "targets.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using benchphoto::kHeight;
using benchphoto::kWidth;
using benchphoto::seconds;
const QSizeF kPage(1844, 2436);
constexpr int kRendersAtOnce = 4;

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

// A deterministic photo-like picture (gradients, detail and sensor-like noise, so the JPEG is about
// as large as a camera's) with its settings record, saved once.
const QString& photoPath()
{
    static const QString path = [] {
        const QString file = folder().filePath(QStringLiteral("Smith_0001.jpg"));
        benchphoto::writePhoto(file, [](QPainter& painter) { painter.fillRect(QRect(2400, 1200, 1200, 1600), QColor(220, 170, 140)); });
        NSURL_QAVOXMP::setQavoXMP(
            QUrl::fromLocalFile(file),
            QVariantMap{{QStringLiteral("crop"), QStringLiteral("{{0.05, 0.05}, {0.9, 0.9}}")},
                        {QStringLiteral("rotation"), 0.05},
                        {QStringLiteral("filters"),
                         QVariantMap{{QStringLiteral("CIColorControls"),
                                      QVariantMap{{QStringLiteral("inputSaturation"), 1.2},
                                                  {QStringLiteral("inputBrightness"), 0.03}}}}}});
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

QAVO_TemplatePtr layerIn(const QAVO_TemplatePtr& layout, quint32 type, const QString& key, const QRectF& frame)
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setLayerType(type);
    layout->addLayer(layer);
    layer->setKey(key);
    layer->setFrame(frame);
    return layer;
}

// The print template: a landscape photo well with border and shadow, a title and a date stamp.
QAVO_TemplatePtr printTemplate()
{
    const QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
    layout->setLayerType(QAVO_Template::LayerTypeContainer);
    layout->setFrame(QRectF(QPointF(0, 0), kPage));
    const QAVO_TemplatePtr photo = layerIn(layout, QAVO_Template::LayerTypeImage, QStringLiteral("image1"),
                                           QRectF(72, 300, 1700, 1133));
    photo->setGraphicPath(photoPath());
    photo->setAutorotate(false);
    photo->setHasBorder(true);
    photo->setBorderWidth(24);
    photo->setBorderColorCode(QStringLiteral("FFFFFF"));
    photo->setHasShadow(true);
    photo->setShadowOffsetX(12);
    photo->setShadowOffsetY(12);
    photo->setShadowBlur(16);
    const QAVO_TemplatePtr title = layerIn(layout, QAVO_Template::LayerTypeTextbox, QStringLiteral("title"),
                                           QRectF(72, 1600, 1700, 160));
    title->setStringValue(QStringLiteral("The Smith Family"));
    title->setFontName(QStringLiteral("Helvetica"));
    title->setFontSize(QStringLiteral("120"));
    const QAVO_TemplatePtr stamp = layerIn(layout, QAVO_Template::LayerTypeStamp, QStringLiteral("date"),
                                           QRectF(72, 1900, 1700, 100));
    stamp->setStampFormat(QStringLiteral("longDate"));
    stamp->setFontName(QStringLiteral("Helvetica"));
    stamp->setFontSize(QStringLiteral("72"));
    return layout;
}

QByteArray encode(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 95);
    return bytes;
}

// One print as the processor makes it: the template rendered, then encoded.
double renderOnce(const QAVO_TemplatePtr& layout)
{
    const auto start = std::chrono::steady_clock::now();
    const QImage picture = layout->createProductImage();
    const QByteArray jpeg = encode(picture);
    benchmark::DoNotOptimize(jpeg.constData());
    return seconds(std::chrono::steady_clock::now() - start);
}

// The floor: a bare libjpeg-turbo decode of the photo and a quality-95 encode of a page-sized
// picture through the same encoder as the render's.
double floorSeconds()
{
    static const QImage page = [] {
        QImage image(kPage.toSize(), QImage::Format_RGBA8888_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.drawImage(QRect(72, 300, 1700, 1133), QImage(photoPath()).scaled(1700, 1133));
        return image;
    }();
    const double decode = benchphoto::bareDecodeSeconds(photoBytes(), 1);
    const auto start = std::chrono::steady_clock::now();
    const QByteArray jpeg = encode(page);
    benchmark::DoNotOptimize(jpeg.constData());
    return decode + seconds(std::chrono::steady_clock::now() - start);
}

double bestFloor(int runs)
{
    return benchphoto::bestOf(runs, floorSeconds);
}

long statusKilobytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field)) + 1).trimmed().split(' ').value(0).toLong();
    return 0;
}

struct Figure
{
    double value = 0;
    double target = 0;
    bool atMost = true;   // the value must not exceed the target (else not fall below it)
    std::string unit;
};

std::map<std::string, Figure>& figures()
{
    static std::map<std::string, Figure> table;
    return table;
}

void BM_Floor(benchmark::State& state)
{
    for (auto _ : state)
        floorSeconds();
    state.SetItemsProcessed(state.iterations());
}

void BM_RenderAndEncode(benchmark::State& state)
{
    const QAVO_TemplatePtr layout = printTemplate();
    renderOnce(layout);   // warm-up: filters registered, fonts loaded, canvas pooled
    const double floor = bestFloor(3);
    double best = 1e9;
    for (auto _ : state)
        best = std::min(best, renderOnce(layout));
    const double ratio = best / std::min(floor, bestFloor(3));
    state.counters["floor_ms"] = floor * 1000;
    state.counters["best_ms"] = best * 1000;
    state.counters["x_floor"] = ratio;
    figures()["render + encode over decode + encode"] = {ratio, 1.5, true, "x"};
}

double g_fourSerial = 0, g_fourOnThePool = 0, g_fourOnPlainThreads = 0;

void BM_FourOnThePool(benchmark::State& state)
{
    QList<QAVO_TemplatePtr> layouts;
    for (int i = 0; i < kRendersAtOnce; ++i)
        layouts.append(printTemplate());
    renderOnce(layouts.first());
    double bestSerial = 1e9, bestParallel = 1e9, bestPlain = 1e9;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (const QAVO_TemplatePtr& layout : layouts)
            renderOnce(layout);
        bestSerial = std::min(bestSerial, seconds(std::chrono::steady_clock::now() - start));

        start = std::chrono::steady_clock::now();
        const DispatchGroup group;
        for (const QAVO_TemplatePtr& layout : layouts)
            group.async(QAVO_Template::nextRenderingQueue(), [layout] { renderOnce(layout); });
        group.wait();
        bestParallel = std::min(bestParallel, seconds(std::chrono::steady_clock::now() - start));

        bestPlain = std::min(bestPlain, benchtargets::plainThreadsSeconds(kRendersAtOnce, [&layouts](int index, int) {
            renderOnce(layouts.at(index));
        }));
    }
    const double speedUp = bestSerial / bestParallel;
    state.counters["serial_ms"] = bestSerial * 1000;
    state.counters["parallel_ms"] = bestParallel * 1000;
    state.counters["plain_threads_ms"] = bestPlain * 1000;
    state.counters["speed_up"] = speedUp;
    g_fourSerial = bestSerial, g_fourOnThePool = bestParallel, g_fourOnPlainThreads = bestPlain;
}

// Runs first, while the process's peak is still its own: the peak is reset, one render is made,
// and the growth of the peak over the memory held before is the render's.
void measurePeakMemory()
{
    const QAVO_TemplatePtr layout = printTemplate();
    photoBytes();
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    const long before = statusKilobytes("VmRSS:");
    renderOnce(layout);
    const long peak = statusKilobytes("VmHWM:");
    const double growthMB = reset ? double(peak - before) / 1024.0 : -1;
    const double floatCopyMB = double(kWidth) * kHeight * 16 / (1024.0 * 1024.0);
    figures()["peak memory growth of one render"] = {growthMB, floatCopyMB, true, " MiB"};
}

} // namespace

BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderAndEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
BENCHMARK(BM_FourOnThePool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);   // fonts and painting
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    measurePeakMemory();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n1844 x 2436 print of a 24-megapixel JPEG (%lld bytes), %d band workers, %d logical processors:\n",
                static_cast<long long>(photoBytes().size()), BandRunner::workerCount(), QThread::idealThreadCount());
    for (const auto& [name, figure] : figures()) {
        const bool met = figure.value >= 0 && (figure.atMost ? figure.value <= figure.target : figure.value >= figure.target);
        std::printf("  %-40s %8.2f%s (target %s %.2f%s): %s\n", name.c_str(), figure.value, figure.unit.c_str(),
                    figure.atMost ? "at most" : "at least", figure.target, figure.unit.c_str(), met ? "met" : "NOT met");
    }
    if (g_fourOnThePool > 0)
        benchtargets::printSpeedUp("four renders at once, over one after another", kRendersAtOnce, g_fourSerial,
                                   g_fourOnThePool, g_fourSerial, g_fourOnPlainThreads,
                                   0.8 * std::min(kRendersAtOnce, QThread::idealThreadCount()));
    return 0;
}
