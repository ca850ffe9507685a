#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

// Where the station's small windows go: every sheet, alert, panel and popover belongs to a window
// and stays above it, and nothing that opens beside a control leaves the screen.
//
// A window manager keeps a window above another only when it knows that it belongs to it (its
// transient parent); a dialog made without a parent, or shown before its window was raised,
// maximized or made full-screen, may end up behind that window, where nobody sees it and the
// window it blocks looks frozen. Main thread only.
class WindowPlacement
{
public:
    // Watches the whole application (once; later calls do nothing): every dialog, sheet, alert and
    // tool window that shows belongs to its parent's window, or, without a parent, to the active
    // main window, and is raised above it (and given the focus when it is modal) as it shows and
    // again whenever that window is shown, activated, maximized or made full-screen.
    static void keepDialogsAboveTheirWindows();
    static bool isKeepingDialogsAboveTheirWindows();

    // Makes `window` belong to `owner`'s window for the window manager, without changing who owns
    // it as an object. Nothing when either is missing.
    static void setOwnerWindow(QWidget* window, QWidget* owner);
    // Raises a shown window above the window it belongs to; a modal one gets the focus too.
    static void raiseAboveOwner(QWidget* window);

    // The screen whose available area a window placed at `point` must keep to: the screen under the
    // point, else the one of `near`'s window, else the primary screen.
    static QScreen* screenFor(const QPoint& point, const QWidget* near = nullptr);
    // `frame` moved (and, when larger than the area, shrunk) so that it lies inside the available
    // area of the screen (the screen without the desktop's panels).
    static QRect insideAvailableArea(const QRect& frame, const QScreen* screen);

    // The side of an anchor rectangle a window opens on.
    enum class Edge { Left, Right, Above, Below };
    // The place of a window of `size` beside `anchor` (global coordinates) on `preferred`, `gap`
    // pixels off it and centred on it: on the opposite side when the preferred one has no room on
    // the screen and the opposite one has, and in every case moved inside the available area.
    static QRect besideAnchor(const QRect& anchor, const QSize& size, Edge preferred, int gap, const QScreen* screen);
};
