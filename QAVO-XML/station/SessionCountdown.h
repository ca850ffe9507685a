#pragma once

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

// The timing of a customer's sitting: a model that counts down (or up) and writes the clock text to a
// view that fills its bounds with it, turning yellow and then red as the end nears, and a small
// floating window that shows the view on its own. The three belong together and live in one file.
// Everything runs on the main thread. Time is read from QAVO_Date::now(), so tests can set the clock.

class KVZCountdownView;

// The model: the running count, its length and the updates every tickInterval seconds.
class KVZCountdownController : public QObject
{
    Q_OBJECT
public:
    // Units of `duration`.
    enum Units : quint64 { Seconds = 0, Minutes = 1, Hours = 2 };
    static constexpr double kDefaultTickInterval = 0.2;
    // Below these shares of the whole count left, the text turns yellow, then red.
    static constexpr double kWarningShare = 0.15;
    static constexpr double kCriticalShare = 0.01;

    // Makes the view (200 × 200, showing "0"); it is deleted with the controller unless a parent
    // took it.
    explicit KVZCountdownController(QObject* parent = nullptr);
    ~KVZCountdownController() override;

    bool isRunning() const { return m_running; }
    void setRunning(bool running) { m_running = running; }
    bool countsUp() const { return m_countsUp; }
    void setCountsUp(bool countsUp) { m_countsUp = countsUp; }
    KVZCountdownView* view() const { return m_view; }
    void setView(KVZCountdownView* view);
    qint64 startValue() const { return m_startValue; }
    // Also sets `duration` and stops the count.
    void setStartValue(qint64 value);
    quint64 units() const { return m_units; }
    void setUnits(quint64 units) { m_units = units; }
    double duration() const { return m_duration; }
    void setDuration(double duration) { m_duration = duration; }
    double tickInterval() const { return m_tickInterval; }
    void setTickInterval(double seconds) { m_tickInterval = seconds; }
    QDateTime dateBegin() const { return m_dateBegin; }
    void setDateBegin(const QDateTime& date) { m_dateBegin = date; }
    QDateTime dateEnd() const { return m_dateEnd; }
    void setDateEnd(const QDateTime& date) { m_dateEnd = date; }
    // Seconds per unit: 60 for minutes, 3600 for hours, 1 otherwise.
    double durationUnitsFactor() const;

    // A new count from now; nothing for a duration of 0 or less. A count already running is
    // replaced, its updates included.
    void startCountdown();
    // Stops counting as running; the display goes on updating.
    void pauseCountdown() { m_running = false; }
    // Forgets the count; the next update stops the updates and the view keeps its last text.
    void resetCountdown();
    // One display update: urgency and clock text into the view. Answers the seconds until the next
    // update, 0 when there is no end (the updates stop).
    double updateCountdown();
    // Update chains alive now: one while a count runs, none after it was reset.
    int liveTickChains() const { return m_liveTickChains; }

private:
    QPointer<KVZCountdownView> m_view;
    bool m_running = false;
    bool m_countsUp = false;
    qint64 m_startValue = 0;
    quint64 m_units = Seconds;
    double m_duration = 0;
    double m_tickInterval = kDefaultTickInterval;
    double m_totalSeconds = 0;
    QDateTime m_dateBegin;
    QDateTime m_dateEnd;
    quint64 m_tickGeneration = 0;
    int m_liveTickChains = 0;
};

// The clock text as large as its bounds allow, centred, in the urgency's colour.
class KVZCountdownView : public QWidget
{
    Q_OBJECT
public:
    enum Urgency : quint64 { Normal = 0, Warning = 1, Critical = 2 };
    static constexpr double kInitialFontSize = 500;
    // The text takes at most this share of the width and of the height (the line box is taller than
    // the digits, so more than the height).
    static constexpr double kWidthShare = 0.9;
    static constexpr double kHeightShare = 1.1;
    static constexpr double kMeasuringFontSize = 1000;

    explicit KVZCountdownView(QWidget* parent = nullptr);

    QString displayString() const { return m_displayString; }
    // The same text again (none counting as empty) changes nothing.
    void setDisplayString(const QString& text);
    quint64 urgency() const { return m_urgency; }
    void setUrgency(quint64 urgency);
    QColor textColor() const { return m_textColor; }

    // The text as it is drawn: its font and its rectangle, centred in the view.
    QFont textFont() const { return m_textFont; }
    QRectF textRect() const { return m_textRect; }
    // Fits the text to the bounds; nothing for bounds under 1 point or an empty text.
    void updateLayer();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void needsLayout();

    QString m_displayString;
    quint64 m_urgency = Normal;
    QColor m_textColor;
    QFont m_textFont;
    QRectF m_textRect;
    bool m_needsLayout = true;
};

// The floating window of the countdown: always on top, a dark translucent face, moved by its
// background, kept at the frame it had when last moved or resized, hidden while the station is not
// the active application. The count itself is the controller's; the panel forwards to it.
class KVZCountdownPanel : public QWidget
{
    Q_OBJECT
public:
    static const QString kFrameAutosaveName;   // "kvzCountdownWindow"
    static constexpr int kMinimumEdge = 80;

    // A new panel with a 200 × 200 content.
    static KVZCountdownPanel* countdownPanel();
    explicit KVZCountdownPanel(const QRect& contentRect, QWidget* parent = nullptr);
    ~KVZCountdownPanel() override;

    KVZCountdownController* controller() const { return m_controller; }

    qint64 startValue() const;
    void setStartValue(qint64 value);
    bool isRunning() const;
    bool countsUp() const;
    void setCountsUp(bool countsUp);
    quint64 units() const;
    void setUnits(quint64 units);
    double duration() const;
    void setDuration(double duration);
    double tickInterval() const;
    void setTickInterval(double seconds);
    void startCountdown();
    void pauseCountdown();
    void resetCountdown();

    // Shows the panel above the others without taking the keyboard; orderOut() hides it. Either
    // decides whether the panel comes back when the station is active again.
    void orderFront();
    void orderOut();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applicationStateChanged(Qt::ApplicationState state);

    KVZCountdownController* m_controller = nullptr;
    QPoint m_dragOffset;
    bool m_dragging = false;
    bool m_wantsToShow = false;
};
