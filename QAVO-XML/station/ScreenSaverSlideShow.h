#pragma once

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QUrl>

#include <optional>

class QAVO_SlideShow;
class QTimer;

// The station's screen saver: the pictures of one folder, one after another through the slide
// show's transitions, over every screen, until the next key press, click, touch, wheel turn or move
// of the pointer. That input only wakes the station; it reaches no window. Pictures are listed and
// decoded on worker queues, at the screen's size; a file that gives no picture is skipped. Main
// thread only.
class ScreenSaverSlideShow : public QObject
{
    Q_OBJECT

public:
    // How long each picture stays, its transition included.
    static constexpr double kSecondsPerPicture = 8;
    // The listing looks at this many entries of the folder at most and keeps this many pictures.
    static constexpr qsizetype kMaximumEntries = 10000;
    static constexpr qsizetype kMaximumPictures = 1000;
    // A pointer move shorter than this (in pixels, from where the first move event found it) is no
    // input: a window that appears under the pointer gets such moves from the window system.
    static constexpr int kPointerSlack = 4;

    explicit ScreenSaverSlideShow(const QUrl& folder, QObject* parent = nullptr);
    ~ScreenSaverSlideShow() override;

    QUrl folder() const { return m_folder; }
    // Shows the slide show over every screen and starts listing the folder.
    void start();
    // Leaves full screen and lets the view go; finished() follows. Nothing when not running.
    void stop();
    bool isRunning() const { return m_running; }
    // The full-screen view while running.
    QAVO_SlideShow* view() const;
    // The pictures shown in turn, once the listing is back.
    QList<QUrl> pictures() const { return m_pictures; }
    bool isListed() const { return m_listed; }

    // The image files directly in the folder (hidden files skipped), by name; bounded as above.
    static QList<QUrl> picturesInFolder(const QUrl& folder, qsizetype maximumEntries = kMaximumEntries,
                                        qsizetype maximumPictures = kMaximumPictures);

Q_SIGNALS:
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void listed(const QList<QUrl>& pictures);
    void showNext();
    void showDecoded(quint64 generation, const QUrl& url, const QImage& picture);
    bool isWakingInput(const QEvent* event);

    QUrl m_folder;
    QPointer<QAVO_SlideShow> m_view;
    QTimer* m_advance = nullptr;
    QList<QUrl> m_pictures;
    qsizetype m_next = 0;
    qsizetype m_failuresInARow = 0;
    quint64 m_generation = 0;   // a decode of an earlier picture or run is not shown
    std::optional<QPointF> m_pointerAtStart;
    bool m_running = false;
    bool m_listed = false;
    bool m_wakingInput = false;
};
