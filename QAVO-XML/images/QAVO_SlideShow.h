#pragma once

#include "QAVO_FullScreenImageView.h"

#include <QElapsedTimer>
#include <QList>
#include <QVariantMap>

#include <memory>

// The full-screen view used as a slide show: every new picture comes in through the transition
// named by "prefSlideshowTransitionName". Frames are rendered at the view's size on worker threads
// over the transition's duration; the main thread only starts them and shows what is ready, and a
// frame that would come too late is never started.
class QAVO_SlideShow : public QAVO_FullScreenImageView
{
    Q_OBJECT

public:
    explicit QAVO_SlideShow(QWidget* parent = nullptr);
    ~QAVO_SlideShow() override;

    bool isSlideshow() const override { return true; }
    QString defaultsKeyBackgroundColor() const override;

    // What one change of picture plays: the filter (by name, with its inputs; empty for the plain
    // fade) and how long. A "random" name picks the next transition anew each time it is asked.
    struct TransitionAnimation {
        QString filterName;
        QVariantMap inputs;
        double duration = 2;
    };
    TransitionAnimation transitionAnimation();

    // Shows the new picture through the transition; the first picture, or one set while the view
    // is hidden, shows at once.
    void setImage(const QImage& image) override;

    bool isTransitioning() const { return bool(m_run); }
    // The last frame of the running transition that was shown (null when none is running).
    QImage transitionFrame() const { return m_frame; }

    // One frame of a transition between two frames of the same size, at time 0 to 1 (a worker's
    // job; also what the benchmark measures). Reuses `destination` when it has the frames' size.
    static QImage renderTransitionFrame(const TransitionAnimation& animation, const QImage& from, const QImage& to,
                                        double time, QImage destination = {});

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Run;
    // The picture as the view shows it, on its background, at the view's size in device pixels.
    QImage composedFrame(const QImage& picture) const;
    void tick();
    void requestFrame(double time);
    void frameRendered(const std::shared_ptr<Run>& run, const QImage& frame);
    void finishTransition();

    std::shared_ptr<Run> m_run;
    // Runs replaced while a worker may still compose one of their frames (held only by that worker).
    QList<std::weak_ptr<Run>> m_retired;
    void retireRun();   // cancels the current run and keeps it among the retired
    QImage m_frame;
    QTimer* m_ticker = nullptr;
};
