#include "QAVO_SlideShow.h"

#include "BandRunner.h"
#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "CIVector.h"
#include "DispatchQueue.h"

#include <QMutex>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cstdint>

namespace {

constexpr double kDefaultDuration = 2;
constexpr int kTickMilliseconds = 15;

bool isImageInput(const QString& key)
{
    return key == QLatin1String("inputImage") || key == QLatin1String("inputTargetImage");
}

// The plain fade, which is also the dissolve: each byte moves from the source's towards the
// target's by the time, in 8-bit fixed point (a weight of 0..256; p x (256 - w) + q x w + 128 stays
// within 16 bits, so the compiler blends 16 bytes or more per instruction). Bands of rows go to the
// worker pool, as the filters' renders do.
void fadeRow(const uchar* __restrict p, const uchar* __restrict q, uchar* __restrict o, int bytes, uint16_t weight)
{
    const uint16_t keep = uint16_t(256 - weight);
    for (int i = 0; i < bytes; ++i)
        o[i] = uchar(uint16_t(p[i] * keep + q[i] * weight + 128) >> 8);
}

QImage fadeFrame(const QImage& from, const QImage& to, double time, QImage destination)
{
    const QImage::Format format = QImage::Format_RGBA8888_Premultiplied;
    const QImage a = from.convertToFormat(format), b = to.convertToFormat(format);
    if (destination.size() != a.size() || destination.format() != format)
        destination = QImage(a.size(), format);
    destination.setDevicePixelRatio(from.devicePixelRatio());
    const auto weight = uint16_t(std::lround(std::clamp(time, 0.0, 1.0) * 256));
    const int bytes = a.width() * 4;
    // About 256 KB of each frame per band: enough work to be worth a hand-over, small enough that
    // every worker gets a share of a full-screen frame.
    const int rowsPerBand = std::clamp(int((256 * 1024) / (size_t(bytes) + 1)), 1, 256);
    const uchar* aBits = a.constBits();
    const uchar* bBits = b.constBits();
    uchar* oBits = destination.bits();
    const qsizetype aLine = a.bytesPerLine(), bLine = b.bytesPerLine(), oLine = destination.bytesPerLine();
    BandRunner::run(a.height(), rowsPerBand, [&](int first, int end) {
        for (int y = first; y < end; ++y)
            fadeRow(aBits + y * aLine, bBits + y * bLine, oBits + y * oLine, bytes, weight);
    });
    return destination;
}

// The picture fitted into a frame of that size (device pixels) on the background, proportions kept.
QImage composeFrame(const QImage& picture, const QSize& size, qreal ratio, const QColor& background)
{
    QImage frame(size, QImage::Format_RGBA8888_Premultiplied);
    frame.fill(background);
    if (!picture.isNull()) {
        const QSize fitted = picture.size().scaled(size, Qt::KeepAspectRatio);
        const QRect target(QPoint((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2), fitted);
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, picture);
    }
    frame.setDevicePixelRatio(ratio);
    return frame;
}

} // namespace

// One change of picture. The main thread owns the fields below `mutex`'s; workers (one job at a
// time) own the composed frames behind it.
struct QAVO_SlideShow::Run {
    TransitionAnimation animation;
    QImage oldPicture, newPicture, previousFrame;
    QSize size;
    qreal ratio = 1;
    QColor background;
    std::atomic<bool> cancelled{false};

    QMutex mutex;
    QImage from, to, spare;
    bool composed = false;

    // Main thread only.
    QElapsedTimer clock;
    bool frameInFlight = false;
    QPixmap oldScaled;
    QRect oldRect;
};

QAVO_SlideShow::QAVO_SlideShow(QWidget* parent)
    : QAVO_FullScreenImageView(kPrefSlideshowColorCodeBackgroundKey, parent), m_ticker(new QTimer(this))
{
    m_ticker->setTimerType(Qt::PreciseTimer);
    m_ticker->setInterval(kTickMilliseconds);
    connect(m_ticker, &QTimer::timeout, this, &QAVO_SlideShow::tick);
}

QAVO_SlideShow::~QAVO_SlideShow()
{
    // A frame being composed finishes before the view goes (it may be the application's last
    // moment); one not started yet sees the cancel under the lock and does nothing.
    m_retired.append(m_run);
    for (const std::weak_ptr<Run>& retired : std::as_const(m_retired)) {
        if (const std::shared_ptr<Run> run = retired.lock()) {
            run->cancelled = true;
            QMutexLocker wait(&run->mutex);
        }
    }
}

QString QAVO_SlideShow::defaultsKeyBackgroundColor() const
{
    return kPrefSlideshowColorCodeBackgroundKey;
}

QAVO_SlideShow::TransitionAnimation QAVO_SlideShow::transitionAnimation()
{
    TransitionAnimation animation;
    if (CIFilter* filter = contentsTransitionFilter()) {
        animation.filterName = filter->name();
        for (const QString& key : filter->inputKeys()) {
            const QVariant value = filter->value(key);
            if (!isImageInput(key) && value.isValid())
                animation.inputs.insert(key, value);
        }
        const double time = filter->value(QStringLiteral("inputTime")).toDouble();
        animation.duration = time != 0 ? time : kDefaultDuration;
    }
    // The next change of picture draws its own random transition.
    if (filterName().compare(QLatin1String("random"), Qt::CaseInsensitive) == 0)
        setFilterName(filterName());
    return animation;
}

void QAVO_SlideShow::setImage(const QImage& image)
{
    const QImage old = this->image();
    const QSize size = this->size() * devicePixelRatioF();
    if (!isVisible() || size.isEmpty() || old.isNull()) {
        if (m_run)
            finishTransition();
        QAVO_FullScreenImageView::setImage(image);
        return;
    }
    auto run = std::make_shared<Run>();
    run->animation = transitionAnimation();
    if (!(run->animation.duration > 0))
        run->animation.duration = kDefaultDuration;
    run->oldPicture = old;
    run->newPicture = image;
    run->previousFrame = m_run ? m_frame : QImage();
    run->size = size;
    run->ratio = devicePixelRatioF();
    run->background = backgroundColor();
    if (m_run) {
        // A picture set during a transition starts from whatever is on the screen now.
        run->oldScaled = m_run->oldScaled;
        run->oldRect = m_run->oldRect;
        retireRun();
    } else {
        run->oldScaled = scaledImage();
        run->oldRect = imageRect(old.size());
    }
    m_run = run;
    QAVO_FullScreenImageView::setImage(image);
    run->clock.start();
    m_ticker->start();
    requestFrame(0);
}

void QAVO_SlideShow::tick()
{
    if (!m_run) {
        m_ticker->stop();
        return;
    }
    const double time = double(m_run->clock.elapsed()) / 1000.0 / m_run->animation.duration;
    if (time >= 1)
        finishTransition();
    else if (!m_run->frameInFlight)
        requestFrame(time);
    // While a frame is in flight this moment's frame is skipped: never queue work behind it.
}

void QAVO_SlideShow::requestFrame(double time)
{
    const std::shared_ptr<Run> run = m_run;
    run->frameInFlight = true;
    DispatchQueue::global(DispatchQueue::kQOSUserInteractive).async([self = QPointer<QAVO_SlideShow>(this), run, time] {
        if (run->cancelled)
            return;
        QImage frame;
        {
            QMutexLocker lock(&run->mutex);
            if (run->cancelled)
                return;
            if (!run->composed) {
                run->from = run->previousFrame.size() == run->size
                    ? run->previousFrame
                    : composeFrame(run->oldPicture, run->size, run->ratio, run->background);
                run->to = composeFrame(run->newPicture, run->size, run->ratio, run->background);
                run->previousFrame = QImage();
                run->composed = true;
            }
            frame = renderTransitionFrame(run->animation, run->from, run->to, time, std::move(run->spare));
            run->spare = QImage();
        }
        frame.setDevicePixelRatio(run->ratio);
        DispatchQueue::main().async([self, run, frame] {
            if (self)
                self->frameRendered(run, frame);
        });
    });
}

void QAVO_SlideShow::frameRendered(const std::shared_ptr<Run>& run, const QImage& frame)
{
    // A frame of a transition that ended or was replaced, or one that came after the end, is dropped.
    if (run != m_run)
        return;
    run->frameInFlight = false;
    const double time = double(run->clock.elapsed()) / 1000.0 / run->animation.duration;
    if (time >= 1) {
        finishTransition();
        return;
    }
    QImage previous = std::exchange(m_frame, frame);
    if (!previous.isNull() && previous.size() == run->size) {
        QMutexLocker lock(&run->mutex);
        run->spare = std::move(previous);
    }
    update();
    requestFrame(time);
}

void QAVO_SlideShow::retireRun()
{
    m_run->cancelled = true;
    m_retired.removeIf([](const std::weak_ptr<Run>& retired) { return retired.expired(); });
    m_retired.append(m_run);
}

void QAVO_SlideShow::finishTransition()
{
    if (m_run)
        retireRun();
    m_run.reset();
    m_frame = QImage();
    m_ticker->stop();
    update();
}

QImage QAVO_SlideShow::renderTransitionFrame(const TransitionAnimation& animation, const QImage& from, const QImage& to,
                                             double time, QImage destination)
{
    if (from.isNull() || to.size() != from.size())
        return to;
    // The dissolve is the plain fade; it needs no filter graph.
    std::unique_ptr<CIFilter> filter;
    if (!animation.filterName.isEmpty() && animation.filterName != QLatin1String("CIDissolveTransition"))
        filter = CIFilter::filterWithName(animation.filterName);
    if (!filter)
        return fadeFrame(from, to, time, std::move(destination));
    for (auto it = animation.inputs.cbegin(); it != animation.inputs.cend(); ++it)
        filter->setValue(it.key(), it.value());
    filter->setValue(QStringLiteral("inputImage"), QVariant::fromValue(CIImage::imageWithQImage(from)));
    filter->setValue(QStringLiteral("inputTargetImage"), QVariant::fromValue(CIImage::imageWithQImage(to)));
    filter->setValue(QStringLiteral("inputTime"), std::clamp(time, 0.0, 1.0));
    // The transition covers the whole frame, as the layer it animates would.
    if (filter->inputKeys().contains(QLatin1String("inputExtent")))
        filter->setValue(QStringLiteral("inputExtent"), QVariant::fromValue(CIVector{0, 0, double(from.width()), double(from.height())}));
    const CIImage output = filter->outputImage();
    if (output.isNull())
        return fadeFrame(from, to, time, std::move(destination));
    if (destination.size() != from.size() || destination.format() != QImage::Format_RGBA8888_Premultiplied)
        destination = QImage(from.size(), QImage::Format_RGBA8888_Premultiplied);
    if (!CIContext::renderInto(output, QRectF(0, 0, from.width(), from.height()), destination))
        return fadeFrame(from, to, time, std::move(destination));
    return destination;
}

void QAVO_SlideShow::paintEvent(QPaintEvent* event)
{
    if (!m_run)
        return QAVO_FullScreenImageView::paintEvent(event);
    QPainter painter(this);
    if (!m_frame.isNull()) {
        painter.drawImage(rect(), m_frame);
        return;
    }
    // Until the first frame is ready the old picture stays.
    painter.fillRect(rect(), backgroundColor());
    if (!m_run->oldScaled.isNull())
        painter.drawPixmap(m_run->oldRect, m_run->oldScaled);
}
