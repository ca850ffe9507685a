#include "WindowPlacement.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// Windows that belong to another one: dialogs (sheets and alerts among them), panels and tool
// windows. Popups and tool tips are placed by whoever opens them and close on the next click.
bool belongsToAWindow(const QWidget* widget)
{
    if (!widget || !widget->isWindow())
        return false;
    if (qobject_cast<const QDialog*>(widget))
        return true;
    switch (widget->windowType()) {
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
        return true;
    default:
        return false;
    }
}

bool isModal(const QWidget* window)
{
    return window->windowModality() != Qt::NonModal;
}

QWidget* widgetOf(const QWindow* window)
{
    if (!window)
        return nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowHandle() == window)
            return widget;
    return nullptr;
}

// The window a window of its own belongs to, following owners up to a plain window.
QWidget* ownerOf(const QWidget* window)
{
    QWidget* owner = nullptr;
    if (QWidget* parent = window->parentWidget())
        owner = parent->window();
    else if (window->windowHandle())
        owner = widgetOf(window->windowHandle()->transientParent());
    for (int depth = 0; owner && owner != window && belongsToAWindow(owner) && depth < 8; ++depth) {
        QWidget* next = ownerOf(owner);
        if (!next || next == owner)
            break;
        owner = next;
    }
    return owner == window ? nullptr : owner;
}

// The window a window without a parent belongs to: the active one, else a shown main window, else
// any shown plain window.
QWidget* mainWindowFor(const QWidget* window)
{
    QWidget* active = QApplication::activeWindow();
    if (active && active != window) {
        if (!belongsToAWindow(active))
            return active;
        if (QWidget* owner = ownerOf(active); owner && owner != window)
            return owner;
    }
    QWidget* plain = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window || !top->isVisible() || belongsToAWindow(top) || top->windowType() != Qt::Window)
            continue;
        if (qobject_cast<QMainWindow*>(top))
            return top;
        if (!plain)
            plain = top;
    }
    return plain;
}

// The shown windows that belong to `owner`.
QList<QWidget*> windowsOwnedBy(const QWidget* owner)
{
    QList<QWidget*> owned;
    const auto consider = [&](QWidget* candidate) {
        if (candidate != owner && candidate->isVisible() && belongsToAWindow(candidate) && ownerOf(candidate) == owner
            && !owned.contains(candidate))
            owned.append(candidate);
    };
    for (QWidget* child : owner->findChildren<QWidget*>())
        if (child->isWindow())
            consider(child);
    for (QWidget* top : QApplication::topLevelWidgets())
        consider(top);
    return owned;
}

// Raised after the event that asked for it, when the window system has shown (or raised) the window.
void raiseLater(QWidget* window)
{
    QTimer::singleShot(0, window, [held = QPointer<QWidget>(window)] {
        if (held && held->isVisible())
            WindowPlacement::raiseAboveOwner(held);
    });
}

class DialogKeeper : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::WindowActivate && type != QEvent::WindowStateChange)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isWindow())
            return false;
        if (belongsToAWindow(widget)) {
            if (type != QEvent::Show)
                return false;
            // Before the window system maps it, so that it is shown as belonging to its window.
            if (widget->windowHandle() && !widget->windowHandle()->transientParent())
                WindowPlacement::setOwnerWindow(widget, ownerOf(widget) ? ownerOf(widget) : mainWindowFor(widget));
            raiseLater(widget);
            return false;
        }
        // A window that came forward, or changed its state, must not cover what belongs to it.
        for (QWidget* owned : windowsOwnedBy(widget))
            raiseLater(owned);
        return false;
    }
};

QPointer<DialogKeeper>& keeper()
{
    static QPointer<DialogKeeper> installed;
    return installed;
}

} // namespace

void WindowPlacement::keepDialogsAboveTheirWindows()
{
    if (keeper() || !qApp)
        return;
    keeper() = new DialogKeeper(qApp);
    qApp->installEventFilter(keeper());
}

bool WindowPlacement::isKeepingDialogsAboveTheirWindows()
{
    return !keeper().isNull();
}

void WindowPlacement::setOwnerWindow(QWidget* window, QWidget* owner)
{
    if (!window || !owner)
        return;
    QWidget* ownerWindow = owner->window();
    if (ownerWindow == window || !ownerWindow->windowHandle())
        return;
    if (!window->windowHandle())
        window->createWinId();
    if (QWindow* handle = window->windowHandle())
        handle->setTransientParent(ownerWindow->windowHandle());
}

void WindowPlacement::raiseAboveOwner(QWidget* window)
{
    if (!window || !window->isVisible())
        return;
    // Without a window system there is no stacking order to mend (and the platform says so each time).
    static const bool stacks = !QGuiApplication::platformName().startsWith(QLatin1String("offscreen"))
                               && !QGuiApplication::platformName().startsWith(QLatin1String("minimal"));
    if (stacks)
        window->raise();
    if (isModal(window))
        window->activateWindow();
}

QScreen* WindowPlacement::screenFor(const QPoint& point, const QWidget* near)
{
    if (QScreen* under = QGuiApplication::screenAt(point))
        return under;
    if (near && near->window() && near->window()->screen())
        return near->window()->screen();
    return QGuiApplication::primaryScreen();
}

QRect WindowPlacement::insideAvailableArea(const QRect& frame, const QScreen* screen)
{
    if (!screen)
        return frame;
    const QRect area = screen->availableGeometry();
    if (area.isEmpty())
        return frame;
    const QSize size = frame.size().boundedTo(area.size());
    const int x = std::clamp(frame.x(), area.left(), area.left() + area.width() - size.width());
    const int y = std::clamp(frame.y(), area.top(), area.top() + area.height() - size.height());
    return {QPoint(x, y), size};
}

QRect WindowPlacement::besideAnchor(const QRect& anchor, const QSize& size, Edge preferred, int gap, const QScreen* screen)
{
    const auto place = [&](Edge edge) -> QRect {
        switch (edge) {
        case Edge::Left:
            return {QPoint(anchor.left() - gap - size.width(), anchor.center().y() - size.height() / 2), size};
        case Edge::Right:
            return {QPoint(anchor.right() + 1 + gap, anchor.center().y() - size.height() / 2), size};
        case Edge::Above:
            return {QPoint(anchor.center().x() - size.width() / 2, anchor.top() - gap - size.height()), size};
        case Edge::Below:
        default:
            return {QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 1 + gap), size};
        }
    };
    const auto opposite = [](Edge edge) {
        switch (edge) {
        case Edge::Left: return Edge::Right;
        case Edge::Right: return Edge::Left;
        case Edge::Above: return Edge::Below;
        case Edge::Below:
        default: return Edge::Above;
        }
    };
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // Room along the axis the edge opens on.
    const auto fits = [&](const QRect& frame, Edge edge) {
        if (area.isEmpty())
            return true;
        switch (edge) {
        case Edge::Left: return frame.left() >= area.left();
        case Edge::Right: return frame.right() <= area.right();
        case Edge::Above: return frame.top() >= area.top();
        case Edge::Below:
        default: return frame.bottom() <= area.bottom();
        }
    };
    QRect frame = place(preferred);
    if (!fits(frame, preferred)) {
        const QRect other = place(opposite(preferred));
        if (fits(other, opposite(preferred)))
            frame = other;
    }
    return insideAvailableArea(frame, screen);
}
