#pragma once

#include <QRect>
#include <QWidget>

class QScreen;

// The window of print-page panels: frameless, yet it takes the keyboard, and it may lie partly or
// wholly off the screen (panels slide in from above and out below).
class MRVKLN_PrintPageWindow : public QWidget
{
    Q_OBJECT
public:
    explicit MRVKLN_PrintPageWindow(QWidget* parent = nullptr);

    bool canBecomeKeyWindow() const { return true; }
    // The frame as it is: never pulled back onto the screen.
    QRect constrainFrameRect(const QRect& frame, QScreen* screen) const { return frame; }
};
