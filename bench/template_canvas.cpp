// The template canvas under the pointer: one marquee step and one hover step over an 1800 × 1200
// template of 20 turned layers, each beside a plain copy of an 1800 × 1200 RGBA frame measured in
// the same run, printed as a ratio. Target: each at most 0.05x of the copy (the marquee tests every
// layer's turned outline geometrically, never a bitmap per layer).
#include "QAVO_Template.h"
#include "QAVO_TemplateEditorView.h"

#include "copy_floor.h"

#include <QApplication>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kWidth = 1800;
constexpr int kHeight = 1200;
constexpr double kTarget = 0.05;

// The editor canvas with its hover step at hand.
class Canvas : public QAVO_TemplateEditorView
{
public:
    using QAVO_TemplateEditorView::handleHover;
};

struct Scene
{
    QAVO_TemplatePtr root = QAVO_Template::makeForCopy();
    Canvas canvas;

    Scene()
    {
        root->setLayerType(QAVO_Template::LayerTypeContainer);
        root->setFrame(QRectF(0, 0, kWidth, kHeight));
        QList<QAVO_TemplatePtr> layers;
        for (int i = 0; i < 20; ++i) {
            const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
            layer->setLayerType(QAVO_Template::LayerTypeGraphic);
            layer->setParent(root);
            layer->setFrame(QRectF(60 + (i % 5) * 340, 60 + (i / 5) * 280, 260, 180));
            layer->setRotation(0.1 + 0.07 * i);
            layers.append(layer);
        }
        root->setLayers(layers);
        // Half of them selected: their edges are looked for too.
        QList<QAVO_TemplatePtr> selected;
        for (int i = 0; i < 20; i += 2)
            selected.append(layers.at(i));
        root->selectLayers(selected, false);
        canvas.resize(kWidth / 2, kHeight / 2);
        canvas.setTemplate(root);
        QApplication::processEvents();
        QImage preview(kWidth, kHeight, QImage::Format_RGBA8888_Premultiplied);
        preview.fill(Qt::white);
        canvas.setImagePreview(preview);
        QApplication::processEvents();
    }
};

// Made on first use and ended before the application object is.
std::unique_ptr<Scene>& sceneSlot()
{
    static std::unique_ptr<Scene> made;
    return made;
}

Scene& scene()
{
    if (!sceneSlot())
        sceneSlot() = std::make_unique<Scene>();
    return *sceneSlot();
}

const QImage& frame()
{
    static const QImage source = [] {
        QImage image = copyfloor::touchedFrame(kWidth, kHeight);
        image.fill(QColor(120, 80, 40));
        return image;
    }();
    return source;
}

QImage& copyTarget()
{
    static QImage target = copyfloor::touchedFrame(kWidth, kHeight);
    return target;
}

void BM_MarqueeStep(benchmark::State& state)
{
    Scene& s = scene();
    // A marquee over the upper rows, its corner moving back and forth without changing what it meets.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(&s.canvas, &press);
    s.canvas.marqueeStepToPoint(QPointF(500, 200));
    QApplication::processEvents();
    bool there = false;
    copyfloor::measureAgainstCopy(state, "marquee step", kTarget, frame(), copyTarget(), [&] {
        there = !there;
        s.canvas.marqueeStepToPoint(there ? QPointF(500, 200) : QPointF(502, 203));
    });
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(500, 200), QPointF(500, 200), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(&s.canvas, &release);
    QApplication::processEvents();
}

void BM_HoverStep(benchmark::State& state)
{
    Scene& s = scene();
    // Over a selected turned layer near its edge, then over empty canvas, in turn.
    bool near = false;
    copyfloor::measureAgainstCopy(state, "hover step", kTarget, frame(), copyTarget(), [&] {
        near = !near;
        s.canvas.handleHover(near ? QPointF(45, 60) : QPointF(880, 590));
    });
}

void BM_FrameCopy(benchmark::State& state)
{
    copyfloor::runCopy(state, frame(), copyTarget());
}

BENCHMARK(BM_MarqueeStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoverStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sceneSlot().reset();
    std::printf("\n1800 x 1200 template of 20 turned layers; best time per step over the best plain copy of an 1800 x 1200 RGBA frame:\n");
    for (const auto& [name, entry] : copyfloor::ratios())
        benchtargets::printRatio(name.c_str(), entry.first, "copy", entry.second);
    return 0;
}
