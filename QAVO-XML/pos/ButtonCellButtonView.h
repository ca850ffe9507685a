#pragma once

#include "ButtonCell.h"
#include "ButtonSlotDropTarget.h"

#include <QPoint>
#include <QUuid>
#include <QWidget>

class NilSafeButtonLayer;

// A filled slot of the button grid: the cell's push button and, over it, a clear layer that works
// only while editing. A tap on that layer clicks the button (so an editor's package chooser still
// opens), a drag carries the cell to another slot, and dropped cells land here. Outside editing
// every click reaches the button itself.
class ButtonCellButtonView : public QWidget
{
    Q_OBJECT
public:
    explicit ButtonCellButtonView(QWidget* parent = nullptr);

    void setState(const ButtonCellPtr& cell, const QUuid& groupID, int cellIndex, bool isEditing);
    void setOnDrop(ButtonSlotDropTarget::OnDrop onDrop);
    ButtonCellPtr cell() const { return m_cell; }
    NilSafeButtonLayer* buttonLayer() const { return m_layer; }
    QWidget* editingLayer() const;

    // The picture a drag of the cell shows: the button's title ("Button" without one).
    QPixmap dragImage() const;
    ButtonCellDragPayload dragPayload() const { return {m_groupID, m_cellIndex}; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Overlay;
    NilSafeButtonLayer* m_layer = nullptr;
    Overlay* m_overlay = nullptr;
    ButtonCellPtr m_cell;
    QUuid m_groupID;
    int m_cellIndex = 0;
};
