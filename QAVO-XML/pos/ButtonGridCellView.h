#pragma once

#include "ButtonGroup.h"

#include <QPointer>
#include <QWidget>

class ButtonCellButtonView;
class ButtonGridViewModel;
class EmptySlotView;

// One slot of a group's row: the cell's button, or an empty slot. Both layers are always there; the
// one that does not apply is hidden. Its object name is its identity: the cell's identifier, or
// "empty-<group identifier>-<slot index>".
class ButtonGridCellView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinimumHeight = 28;

    ButtonGridCellView(const ButtonGroupPtr& group, int cellIndex, ButtonGridViewModel* model, QWidget* parent = nullptr);

    void setState(const ButtonCellPtr& cell, bool isEditing);
    int cellIndex() const { return m_cellIndex; }
    ButtonCellButtonView* filledLayer() const { return m_filled; }
    EmptySlotView* emptyLayer() const { return m_empty; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ButtonGroupPtr m_group;
    int m_cellIndex;
    QPointer<ButtonGridViewModel> m_model;
    ButtonCellButtonView* m_filled;
    EmptySlotView* m_empty;
};
