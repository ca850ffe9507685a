#pragma once

#include "ButtonSlotDropTarget.h"

// An empty slot of the button grid: nothing while selling; while editing a dashed outline that
// takes dropped cells.
class EmptySlotView : public ButtonSlotDropTarget
{
    Q_OBJECT
public:
    static constexpr int kMinimumHeight = 28;
    explicit EmptySlotView(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {0, kMinimumHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
