/*
 * Turns fast keyboard input into barcode notifications. An event filter on the application sees
 * the key events and lets them all through: modifier keys go to modifierFlagsChanged(), other
 * presses to keyDown(). That method gathers text in m_buffer if collectsIn() accepts the window,
 * and schedules closeBurst(), which empties the buffer and posts the code if it passes the checks.
 * Nothing is watched until AppDelegate::barcodeKeyDownMonitor() has installed the filter.
 */
#include "QAVO_BarcodeMonitor.h"

#include "AppDelegate.h"
#include "AppDelegate_windows_p.h"
#include "ImageBrowserViewController.h"
#include "QAVO_WindowFrameAutosave.h"
#include "ViewControllerQV.h"

#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Extras_NSView.h"

#include "Defaults.h"
#include "NotificationCenter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QWidget>

const QString QAVO_BarcodeMonitor::kBarcodeDetectedNotification = QStringLiteral("QAVO_barcodeDetected");
const QString QAVO_BarcodeMonitor::kShowExpertFeaturesDidChange = QStringLiteral("ShowExpertFeaturesDidChange");
const QString QAVO_BarcodeMonitor::kLengthMinimumKey = QStringLiteral("prefQAVO_barcodeLengthMinimum");
const QString QAVO_BarcodeMonitor::kLengthMaximumKey = QStringLiteral("prefQAVO_barcodeLengthMaximum");

namespace {

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

bool endsScan(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The validity check separates a missing preference from a stored 0: the first gives the fallback,
// the second is returned as 0.
qint64 lengthLimit(const QString& key, qint64 fallback)
{
    const Defaults& defaults = Defaults::standard();
    return defaults.objectForKey(key).isValid() ? defaults.integerForKey(key) : fallback;
}

// The controller of a child window's content: the one set on the window, its central widget, the
// window itself or one of its direct children.
bool showsCustomerQueue(QWidget* window)
{
    // inherits() compares class names as text and also accepts subclasses. Renaming CustomerQueue
    // would make these checks fail without a compile error.
    if (QObject* controller = MRVKLN_Extras_NSView::viewController(window); controller && controller->inherits("CustomerQueue"))
        return true;
    if (window->inherits("CustomerQueue"))
        return true;
    if (auto* main = qobject_cast<QMainWindow*>(window); main && main->centralWidget() && main->centralWidget()->inherits("CustomerQueue"))
        return true;
    for (QObject* child : window->children())
        if (child->isWidgetType() && child->inherits("CustomerQueue"))
            return true;
    return false;
}

// Windows on screen that hang on the given window.
QList<QWidget*> childWindowsOf(QWidget* window)
{
    QList<QWidget*> children;
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
        // The parent may be a control deep inside the window, so its window() is compared. A
        // dialog opened from a button therefore counts as a child of the button's window.
        if (candidate != window && candidate->isVisible() && candidate->parentWidget()
            && candidate->parentWidget()->window() == window)
            children.append(candidate);
    }
    return children;
}

} // namespace

QAVO_BarcodeMonitor::QAVO_BarcodeMonitor(AppDelegate* delegate, QObject* parent)
    : QObject(parent)
    , m_delegate(delegate)
{
}

QAVO_BarcodeMonitor::~QAVO_BarcodeMonitor() = default;

bool QAVO_BarcodeMonitor::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    // Key events come to the window object first and then to the widget; only the widget's
    // delivery is looked at, and only its first receiver (the event then climbs to the parents).
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return false;
    // From a line edit to its panel to the window, the same event arrives three times and only the
    // first is handled. The address alone is not enough, since a later event may reuse it, so the
    // receiver must also be the parent of the last one.
    if (event == m_lastEvent && m_lastReceiver && m_lastReceiver->parentWidget() == widget) {
        m_lastReceiver = widget;
        return false;
    }
    m_lastEvent = event;
    m_lastReceiver = widget;

    auto* key = static_cast<QKeyEvent*>(event);
    if (isModifierKey(key->key())) {
        modifierFlagsChanged();
        return false;
    }
    // Releases of ordinary keys are left out, or each character would be handled twice.
    if (event->type() == QEvent::KeyPress)
        keyDown(widget->window(), key);
    return false;
}

void QAVO_BarcodeMonitor::modifierFlagsChanged()
{
    if (!m_delegate)
        return;
    if (ViewControllerQV* workflow = m_delegate->vcqv()) {
        ImageBrowserViewController* browser = workflow->imageBrowserViewController();
        if (browser && !browser->hideExpertFeatures())
            browser->setHideExpertFeatures(true);
    }
    // The notification goes out only on a real change, and after the setter, so that receivers
    // already find the new value.
    if (m_delegate->showExpertFeatures()) {
        m_delegate->setShowExpertFeatures(false);
        NotificationCenter::defaultCenter().post(kShowExpertFeaturesDidChange, QVariant(false));
    }
}

void QAVO_BarcodeMonitor::keyDown(QWidget* window, QKeyEvent* event)
{
    // Shift does not keep a key out of a scan; the other modifiers do.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return;
    if (!window || !collectsIn(window))
        return;
    // The key code is copied because the event does not outlive its delivery, while the block
    // below runs later.
    const int key = event->key();
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("barcodeMonitor"), DispatchQueue::main(), kBurstQuietSeconds,
                                               [self = QPointer<QAVO_BarcodeMonitor>(this), key] {
        if (self)
            self->closeBurst(key);
    });
    // The ending key restarts the wait but adds no text. "4006" and Return leave 4 characters,
    // just enough for the default minimum.
    if (!endsScan(key))
        m_buffer.append(event->text());
}

bool QAVO_BarcodeMonitor::collectsIn(QWidget* window) const
{
    if (window->isFullScreen())
        return true;
    const QString name = QAVO_WindowFrameAutosave::frameAutosaveName(window);
    if (name == QAVO_WindowFrameAutosave::kNewCustomerName)
        return true;
    if (name != QAVO_WindowFrameAutosave::kWorkflowName)
        return false;
    const QList<QWidget*> children = childWindowsOf(window);
    // A single visible child window is accepted only if it shows the customer queue; two or more
    // stop the collecting.
    return children.isEmpty() || (children.size() == 1 && showsCustomerQueue(children.first()));
}

void QAVO_BarcodeMonitor::closeBurst(int lastKey)
{
    const qint64 minimum = lengthLimit(kLengthMinimumKey, kDefaultLengthMinimum);
    const qint64 maximum = lengthLimit(kLengthMaximumKey, kDefaultLengthMaximum);
    const QString code = m_buffer;
    // Cleared before the checks, so that a rejected burst cannot become the start of the next
    // code. Both limits are inclusive: by default 3 characters are dropped, and 4 or 150 pass.
    m_buffer.clear();
    if (!endsScan(lastKey) || code.size() < minimum || code.size() > maximum)
        return;
    // Scanned codes can be secure codes: the log tells that one came, not what it was.
    Logger::error(QStringLiteral("captured possible barcode: (%1 characters)").arg(code.size()));
    NotificationCenter::defaultCenter().post(kBarcodeDetectedNotification, QVariant(code));
}

void AppDelegate::barcodeKeyDownMonitor()
{
    WindowsState& state = windows();
    // A second call must not replace the installed monitor, as that would lose a burst in
    // progress.
    if (state.eventMonitorKeyDown)
        return;
    // The monitor gets no QObject parent, so the unique_ptr is its only owner.
    state.eventMonitorKeyDown = std::make_unique<QAVO_BarcodeMonitor>(this);
    qApp->installEventFilter(state.eventMonitorKeyDown.get());
}
