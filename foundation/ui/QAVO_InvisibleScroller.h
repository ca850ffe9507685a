#pragma once

#include <QScrollBar>

// A scroll bar that takes no room and shows nothing. An owner installs it in a scroll area whose
// scrolling a QAVO_TouchScroller does, so that the scroll area still scrolls but only the touch
// scroller is seen.
class QAVO_InvisibleScroller : public QScrollBar
{
    Q_OBJECT
public:
    explicit QAVO_InvisibleScroller(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Stays hidden, whatever is asked.
    void setVisible(bool visible) override;
    QSize sizeHint() const override { return {0, 0}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
