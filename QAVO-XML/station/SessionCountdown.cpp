/*
 * Counts a set duration down, or up, and shows the time as large coloured text in a small floating
 * window. A start turns duration and units into begin and end dates and begins a chain of timer
 * ticks. Each tick works out the time afresh from the clock, so late ticks add no error, and
 * pushes colour and text into the view, which fits its font only at the next paint. The panel
 * forwards calls to the controller and follows the application's state. Duration and units must be
 * set before the start, which reads them once.
 */
#include "SessionCountdown.h"

#include "MRVKLN_NSDateAdditions.h"
#include "MRVKLN_Timer.h"
#include "QAVO_Date.h"
#include "QAVO_WindowFrameAutosave.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

// ---- The model -------------------------------------------------------------------------------------

KVZCountdownController::KVZCountdownController(QObject* parent)
    : QObject(parent)
{
    m_view = new KVZCountdownView();
    m_view->resize(200, 200);
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_view->setDisplayString(QStringLiteral("0"));
}

KVZCountdownController::~KVZCountdownController()
{
    // A view nobody placed is ours.
    if (m_view && !m_view->parent())
        delete m_view.data();
}

void KVZCountdownController::setView(KVZCountdownView* view)
{
    m_view = view;
}

void KVZCountdownController::setStartValue(qint64 value)
{
    m_startValue = value;
    m_duration = double(value);
    m_running = false;
}

double KVZCountdownController::durationUnitsFactor() const
{
    switch (m_units) {
    case Minutes:
        return 60;
    case Hours:
        return 3600;
    default:
        return 1;
    }
}

void KVZCountdownController::startCountdown()
{
    if (!(m_duration > 0))
        return;
    const QDateTime now = QAVO_Date::now();
    m_dateBegin = now;
    // Kept for the whole count, so the colour limits do not move if duration or units change
    // meanwhile. 1.5 minutes gives 90 seconds and an end 90000 ms from now.
    m_totalSeconds = m_duration * durationUnitsFactor();
    m_dateEnd = now.addMSecs(qint64(m_totalSeconds * 1000.0));

    // A restart replaces the running updates: the older chain finds its generation outdated and ends.
    const quint64 generation = ++m_tickGeneration;
    ++m_liveTickChains;
    MRVKLN_Timer::performAtIntervalOnMainQueue(
        this,
        [generation](QObject* owner) -> double {
            auto* self = qobject_cast<KVZCountdownController*>(owner);
            if (!self)
                return 0;
            // After a first restart the generation is 2, so the chain that captured 1 answers 0
            // without touching the view, while the new chain goes on. After a reset the
            // generations still match, and updateCountdown() itself answers 0.
            const double next = generation == self->m_tickGeneration ? self->updateCountdown() : 0;
            if (next <= 0)
                --self->m_liveTickChains;
            return next;
        },
        m_tickInterval);
    m_running = true;
}

void KVZCountdownController::resetCountdown()
{
    m_running = false;
    m_dateBegin = QDateTime();
    // The invalid end date is what ends the chain at its next tick; the generation stays. A start
    // before that tick raises it, so the old chain still ends.
    m_dateEnd = QDateTime();
}

double KVZCountdownController::updateCountdown()
{
    if (!m_dateEnd.isValid())
        return 0;
    const QDateTime now = QAVO_Date::now();
    const double remaining = double(now.msecsTo(m_dateEnd)) / 1000.0;
    quint64 urgency = KVZCountdownView::Normal;
    // Critical comes first because its range lies inside the warning range. For a count of 200
    // seconds, yellow starts at 30 seconds left and red at 2. Past the end the remainder is
    // negative, which keeps the text red.
    if (remaining <= kCriticalShare * m_totalSeconds)
        urgency = KVZCountdownView::Critical;
    else if (remaining <= kWarningShare * m_totalSeconds)
        urgency = KVZCountdownView::Warning;
    // Counting up changes only the text; the urgency still follows the time left. In a 60-second
    // count, 20 seconds after the start, the text is made from 20 instead of 40.
    const double shown = m_countsUp && m_dateBegin.isValid() ? double(m_dateBegin.msecsTo(now)) / 1000.0 : remaining;
    if (m_view) {
        m_view->setUrgency(urgency);
        m_view->setDisplayString(MRVKLN_NSDateAdditions::clockTimeFromTimeInterval(shown));
    }
    return m_tickInterval;
}

// ---- The view --------------------------------------------------------------------------------------

KVZCountdownView::KVZCountdownView(QWidget* parent)
    : QWidget(parent)
{
    m_textFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_textFont.setBold(true);
    m_textFont.setPointSizeF(kInitialFontSize);
    m_textRect = QRectF(rect());
    setUrgency(Normal);
}

void KVZCountdownView::setDisplayString(const QString& text)
{
    const QString value = text.isNull() ? QString(QLatin1String("")) : text;
    if (value == m_displayString)
        return;
    m_displayString = value;
    needsLayout();
}

void KVZCountdownView::setUrgency(quint64 urgency)
{
    m_urgency = urgency;
    // A value outside the enum gives green. Colour does not change the text's size, so a repaint
    // is enough and the layout stays.
    m_textColor = urgency == Critical ? QColor(Qt::red) : urgency == Warning ? QColor(Qt::yellow) : QColor(Qt::green);
    update();
}

void KVZCountdownView::needsLayout()
{
    m_needsLayout = true;
    update();
}

void KVZCountdownView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    needsLayout();
}

void KVZCountdownView::updateLayer()
{
    // Cleared before the early return, so an empty text or a tiny view is not tried again on each
    // paint; the next new text or resize sets it again.
    m_needsLayout = false;
    const QRectF bounds(rect());
    if (bounds.width() < 1 || bounds.height() < 1 || m_displayString.isEmpty())
        return;
    // A text's size grows in proportion to its font size, so one measurement at a large size tells
    // the size that fits: no rounds of trying.
    QFont font = m_textFont;
    font.setPointSizeF(kMeasuringFontSize);
    const QFontMetricsF metrics(font);
    QSizeF preferred(metrics.horizontalAdvance(m_displayString), metrics.height());
    const QSizeF target(kWidthShare * bounds.width(), kHeightShare * bounds.height());
    // Only shrinks: a text that already fits at 1000 points stays at that size.
    if (preferred.width() > 0 && preferred.height() > 0
        && (preferred.width() > target.width() || preferred.height() > target.height())) {
        // The tighter side decides. A text measuring 2400 × 1200 in a 200 × 200 view has a target
        // of 180 × 220, so the scale is min(0.075, 0.183) and the result is 75 points in a 180 ×
        // 90 rectangle.
        const double scale = std::min(target.width() / preferred.width(), target.height() / preferred.height());
        font.setPointSizeF(std::max(kMeasuringFontSize * scale, 0.01));
        preferred *= scale;
    }
    m_textFont = font;
    m_textRect = QRectF(QPointF(), preferred);
    m_textRect.moveCenter(bounds.center());
}

void KVZCountdownView::paintEvent(QPaintEvent*)
{
    if (m_needsLayout)
        updateLayer();
    if (m_displayString.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(m_textFont);
    painter.setPen(m_textColor);
    // Like a text layer, the text is not clipped to the view.
    painter.drawText(m_textRect, Qt::AlignCenter | Qt::TextDontClip, m_displayString);
}

// ---- The floating window ----------------------------------------------------------------------------

const QString KVZCountdownPanel::kFrameAutosaveName = QStringLiteral("kvzCountdownWindow");

KVZCountdownPanel* KVZCountdownPanel::countdownPanel()
{
    return new KVZCountdownPanel(QRect(0, 0, 200, 200));
}

KVZCountdownPanel::KVZCountdownPanel(const QRect& contentRect, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(kFrameAutosaveName);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setMinimumSize(kMinimumEdge, kMinimumEdge);
    setGeometry(contentRect);

    m_controller = new KVZCountdownController(this);
    KVZCountdownView* view = m_controller->view();
    // The view now belongs to the panel, so the controller's destructor leaves it alone. Changing
    // the parent hides a widget, hence the show() below.
    view->setParent(this);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);   // the background moves the window
    view->setGeometry(rect());
    view->show();

    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &KVZCountdownPanel::applicationStateChanged);
    // Comes after setGeometry(), which would otherwise overwrite a frame kept from earlier.
    QAVO_WindowFrameAutosave::setFrameAutosaveName(this, kFrameAutosaveName);
}

KVZCountdownPanel::~KVZCountdownPanel()
{
    // Closing the window at the widget's own end can make the application inactive, after this
    // part of the object is gone.
    disconnect(qGuiApp, nullptr, this, nullptr);
}

qint64 KVZCountdownPanel::startValue() const { return m_controller->startValue(); }
void KVZCountdownPanel::setStartValue(qint64 value) { m_controller->setStartValue(value); }
bool KVZCountdownPanel::isRunning() const { return m_controller->isRunning(); }
bool KVZCountdownPanel::countsUp() const { return m_controller->countsUp(); }
void KVZCountdownPanel::setCountsUp(bool countsUp) { m_controller->setCountsUp(countsUp); }
quint64 KVZCountdownPanel::units() const { return m_controller->units(); }
void KVZCountdownPanel::setUnits(quint64 units) { m_controller->setUnits(units); }
double KVZCountdownPanel::duration() const { return m_controller->duration(); }
void KVZCountdownPanel::setDuration(double duration) { m_controller->setDuration(duration); }
double KVZCountdownPanel::tickInterval() const { return m_controller->tickInterval(); }
void KVZCountdownPanel::setTickInterval(double seconds) { m_controller->setTickInterval(seconds); }
void KVZCountdownPanel::startCountdown() { m_controller->startCountdown(); }
void KVZCountdownPanel::pauseCountdown() { m_controller->pauseCountdown(); }
void KVZCountdownPanel::resetCountdown() { m_controller->resetCountdown(); }

void KVZCountdownPanel::orderFront()
{
    m_wantsToShow = true;
    show();
    raise();
}

void KVZCountdownPanel::orderOut()
{
    m_wantsToShow = false;
    hide();
}

void KVZCountdownPanel::applicationStateChanged(Qt::ApplicationState state)
{
    // Hidden while another program is in front, back when the station is.
    if (state == Qt::ApplicationActive) {
        if (m_wantsToShow && !isVisible()) {
            show();
            raise();
        }
    } else if (isVisible()) {
        // hide() rather than orderOut() leaves m_wantsToShow set, so the panel returns with the
        // next activation.
        hide();
    }
}

void KVZCountdownPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath face;
    face.addRoundedRect(QRectF(rect()), 8, 8);
    // With the translucent attribute, what is not painted stays see-through: the corners outside
    // the 8-pixel rounding, and the face itself in part, at alpha 215 of 255.
    painter.fillPath(face, QColor(28, 28, 30, 215));
}

void KVZCountdownPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The constructor sets the geometry before it makes the controller, and the view is a QPointer
    // that can turn null.
    if (m_controller && m_controller->view())
        m_controller->view()->setGeometry(rect());
}

void KVZCountdownPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragging = true;
    // Measured from the frame, title bar included, because move() places the frame. A press at
    // (130, 90) on a frame at (100, 50) keeps (30, 40); a pointer at (150, 100) then moves the
    // frame to (120, 60).
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void KVZCountdownPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging)
        move(event->globalPosition().toPoint() - m_dragOffset);
}

void KVZCountdownPanel::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}
