// One 1920 x 1080 frame of each slide-show transition, as the slide show renders it on a worker,
// beside a plain copy of that frame measured in the same run, printed as a ratio. Targets: every
// transition within 6x of the copy, the dissolve within 2x. The slide show renders up to 60 frames
// over 2 seconds and shows what is ready, so a slower transition shows fewer frames, never a stall.
#include "CIVector.h"
#include "copy_floor.h"
#include "QAVO_SlideShow.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A composed frame as the slide show makes it: a picture on its background, some shapes so that
// no two rows are alike.
QImage composedFrame(QColor sky, QColor ground)
{
    QImage image(kWidth, kHeight, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.fillRect(QRect(240, 0, 1440, 720), sky);
    painter.fillRect(QRect(240, 720, 1440, 360), ground);
    painter.setBrush(QColor(250, 240, 200));
    painter.drawEllipse(QPoint(1300, 260), 120, 120);
    for (int y = 0; y < kHeight; y += 53)
        painter.fillRect(QRect(240, y, 1440, 2), QColor(20 + y % 40, 100 + y % 90, 60));
    return image;
}

const QImage& fromFrame()
{
    static const QImage frame = composedFrame(QColor(90, 150, 220), QColor(60, 140, 60));
    return frame;
}

const QImage& toFrame()
{
    static const QImage frame = composedFrame(QColor(240, 140, 60), QColor(90, 60, 40));
    return frame;
}

QImage& destination()
{
    static QImage image = copyfloor::touchedFrame(kWidth, kHeight);
    return image;
}

// The animation the slide show plays for a transition name, centred on the frame as on a
// 1920 x 1080 screen.
QAVO_SlideShow::TransitionAnimation animationFor(const char* name)
{
    QAVO_SlideShow show;
    show.setFilterName(QLatin1String(name));
    QAVO_SlideShow::TransitionAnimation animation = show.transitionAnimation();
    if (animation.inputs.contains(QStringLiteral("inputCenter")))
        animation.inputs.insert(QStringLiteral("inputCenter"), QVariant::fromValue(CIVector{kWidth / 2.0, kHeight / 2.0}));
    return animation;
}

void runTransition(benchmark::State& state, const char* name, double target)
{
    const QAVO_SlideShow::TransitionAnimation animation = animationFor(name);
    if (animation.filterName.isEmpty() && std::strcmp(name, "fade") != 0) {
        state.SkipWithError("no such transition");
        return;
    }
    // The warm-up makes the frame buffer that every timed frame then reuses, as the slide show does.
    QImage frame = QAVO_SlideShow::renderTransitionFrame(animation, fromFrame(), toFrame(), 0.45);
    copyfloor::measureAgainstCopy(state, name, target, fromFrame(), destination(), [&] {
        frame = QAVO_SlideShow::renderTransitionFrame(animation, fromFrame(), toFrame(), 0.45, std::move(frame));
    });
}

void BM_CopyFloor(benchmark::State& state)
{
    copyfloor::runCopy(state, fromFrame(), destination());
}

void BM_Ripple(benchmark::State& state) { runTransition(state, "ripple", 6); }
void BM_Swipe(benchmark::State& state) { runTransition(state, "swipe", 6); }
void BM_Dissolve(benchmark::State& state) { runTransition(state, "dissolve", 2); }
void BM_Mod(benchmark::State& state) { runTransition(state, "mod", 6); }
void BM_PageCurl(benchmark::State& state) { runTransition(state, "pagecurl", 6); }
void BM_Copier(benchmark::State& state) { runTransition(state, "copier", 6); }
void BM_Flash(benchmark::State& state) { runTransition(state, "flash", 6); }
void BM_AccordionFold(benchmark::State& state) { runTransition(state, "accordian", 6); }
// The plain fade of a name without a transition, for comparison.
void BM_PlainFade(benchmark::State& state) { runTransition(state, "fade", 0); }

} // namespace

BENCHMARK(BM_CopyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ripple)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Swipe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Dissolve)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Mod)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PageCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Copier)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Flash)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AccordionFold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PlainFade)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv)
{
    // The slide show is a widget; the benchmark needs no display for it. Its transition name is
    // bound to the user defaults both ways, so they live in a folder of the run's own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QTemporaryDir configHome;
    if (!configHome.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    copyfloor::printRatios("1920 x 1080 frame", 10);
    return 0;
}
