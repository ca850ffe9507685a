// One slide of the workflow window's full-screen preview: a 24-megapixel JPEG put into a preview
// template of 1920 x 1080 (a photo well filling it, a text and a border), rendered with its keyed
// replacements, the photo effect applied and the watermark laid over it, as the slide show renders
// each slide off the main thread. Floor, measured in the same run: a bare libjpeg-turbo decode of
// the same JPEG at full size. Target: one slide within 3x the decode.
#include "EditorTemplateViewController.h"
#include "QAVO_ApplicationParts.h"
#include "QAVO_Template.h"
#include "jpeg_photo.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using benchphoto::seconds;

constexpr double kTarget = 3.0;
double g_floorSeconds = 0;
double g_slideSeconds = 0;

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

const QString& photoPath()
{
    static const QString path = [] {
        const QString file = folder().filePath(QStringLiteral("Guest_0001.jpg"));
        benchphoto::writePhoto(file, [](QPainter& painter) { painter.fillRect(QRect(2400, 1200, 1200, 1600), QColor(220, 170, 140)); });
        return file;
    }();
    return path;
}

// The preview template: a photo well over the whole 1920 x 1080 page, a caption and a border.
QAVO_TemplatePtr previewTemplate()
{
    static const QAVO_TemplatePtr made = [] {
        const QAVO_TemplatePtr page = QAVO_Template::containerWithFrame(QRectF(0, 0, 1920, 1080));
        page->setHasBackground(true);
        page->setBackgroundColorCode(QStringLiteral("202020"));
        const QAVO_TemplatePtr well = page->addLayerOfType(QAVO_Template::LayerTypeImage);
        well->setFrame(QRectF(60, 60, 1800, 960));
        well->setKey(QStringLiteral("image1"));
        well->setGravity(QStringLiteral("resizeAspectFill"));
        well->setHasBorder(true);
        well->setBorderWidth(8);
        well->setBorderColorCode(QStringLiteral("ffffff"));
        const QAVO_TemplatePtr caption = page->addLayerOfType(QAVO_Template::LayerTypeTextbox);
        caption->setFrame(QRectF(80, 960, 800, 60));
        caption->setStringValue(QStringLiteral("Preview"));
        caption->setFontSize(QStringLiteral("36"));
        page->deselectAllLayers();
        return page;
    }();
    return made;
}

void BM_DecodeFloor(benchmark::State& state)
{
    const QByteArray bytes = benchphoto::fileBytes(photoPath());
    for (auto _ : state)
        state.SetIterationTime(benchphoto::bareDecodeSeconds(bytes, 1));
    g_floorSeconds = benchphoto::bestOf(3, [&] { return benchphoto::bareDecodeSeconds(bytes, 1); });
    state.SetItemsProcessed(state.iterations());
}

void BM_Slide(benchmark::State& state)
{
    const QUrl photo = QUrl::fromLocalFile(photoPath());
    auto slide = [&] {
        const auto start = std::chrono::steady_clock::now();
        const QImage picture = EditorTemplateViewController::renderSlide(previewTemplate(), photo, true, QStringLiteral("tonal"), QUrl());
        benchmark::DoNotOptimize(picture.constBits());
        if (picture.size() != QSize(1920, 1080))
            state.SkipWithError("the slide has the wrong size");
        return seconds(std::chrono::steady_clock::now() - start);
    };
    for (auto _ : state)
        state.SetIterationTime(slide());
    g_slideSeconds = benchphoto::bestOf(3, slide);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DecodeFloor)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Slide)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);   // fonts, painting and the photo effects' filters
    QAVO_ApplicationParts::install();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_floorSeconds > 0 && g_slideSeconds > 0) {
        const double ratio = g_slideSeconds / g_floorSeconds;
        std::printf("\nFloor: decode of the 24-megapixel JPEG %.0f ms\n", g_floorSeconds * 1000);
        std::printf("One 1920 x 1080 slide of it through the preview template: %.0f ms, %.2fx the floor (target at most %.1fx): %s\n",
                    g_slideSeconds * 1000, ratio, kTarget, ratio <= kTarget ? "met" : "NOT met");
    }
    return 0;
}
