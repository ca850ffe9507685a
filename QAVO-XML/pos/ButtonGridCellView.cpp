#include "ButtonGridCellView.h"

#include "ButtonCellButtonView.h"
#include "ButtonGridViewModel.h"
#include "EmptySlotView.h"
#include "NilableButtonWrapper.h"

#include <algorithm>

ButtonGridCellView::ButtonGridCellView(const ButtonGroupPtr& group, int cellIndex, ButtonGridViewModel* model, QWidget* parent)
    : QWidget(parent)
    , m_group(group)
    , m_cellIndex(cellIndex)
    , m_model(model)
    , m_filled(new ButtonCellButtonView(this))
    , m_empty(new EmptySlotView(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    std::weak_ptr<ButtonGroup> weakGroup = group;
    const ButtonSlotDropTarget::OnDrop onDrop = [this, weakGroup](const QList<ButtonCellDragPayload>& payloads) {
        return ButtonCellDragPayload::drop(payloads, weakGroup.lock(), m_cellIndex, m_model);
    };
    m_filled->setOnDrop(onDrop);
    m_empty->setOnDrop(onDrop);
}

void ButtonGridCellView::setState(const ButtonCellPtr& cell, bool isEditing)
{
    setObjectName(cell ? cell->id().toString(QUuid::WithoutBraces)
                       : QStringLiteral("empty-%1-%2").arg(m_group->id().toString(QUuid::WithoutBraces)).arg(m_cellIndex));
    m_filled->setState(cell, m_group->id(), m_cellIndex, isEditing);
    m_empty->setEditing(isEditing);
    m_filled->setVisible(cell != nullptr);
    m_empty->setVisible(cell == nullptr);
    updateGeometry();
}

QSize ButtonGridCellView::sizeHint() const
{
    const int height = m_filled->isVisibleTo(this) ? m_filled->sizeHint().height() : kMinimumHeight;
    return {0, std::max(kMinimumHeight, height)};
}

void ButtonGridCellView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_filled->setGeometry(rect());
    m_empty->setGeometry(rect());
}
