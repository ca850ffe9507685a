/*
 * Decides which drags a slot takes and passes dropped cells to the callback. The enter handler
 * reads the payload once, and the move handler reuses its verdict through the highlight flag.
 * Leaving, dropping or ending editing clears that flag, so an editing session that stops in
 * mid-drag refuses further moves.
 */
#include "ButtonSlotDropTarget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

ButtonSlotDropTarget::ButtonSlotDropTarget(QWidget* parent)
    : QWidget(parent)
{
    setEditing(false);
}

void ButtonSlotDropTarget::setEditing(bool editing)
{
    m_isEditing = editing;
    setAttribute(Qt::WA_TransparentForMouseEvents, !editing);
    setAcceptDrops(editing);
    if (!editing)
        m_isDropTarget = false;
    update();
}

void ButtonSlotDropTarget::setDropTarget(bool target)
{
    if (target == m_isDropTarget)
        return;
    m_isDropTarget = target;
    update();
}

void ButtonSlotDropTarget::dragEnterEvent(QDragEnterEvent* event)
{
    // Only cells drop on slots; a group payload is not even looked at.
    if (m_isEditing && !ButtonCellDragPayload::fromMimeData(event->mimeData()).isEmpty()) {
        setDropTarget(true);
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void ButtonSlotDropTarget::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_isDropTarget)
        event->acceptProposedAction();
    else
        event->ignore();
}

void ButtonSlotDropTarget::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDropTarget(false);
    QWidget::dragLeaveEvent(event);
}

void ButtonSlotDropTarget::dropEvent(QDropEvent* event)
{
    if (performDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// The highlight goes first, whatever the outcome, because Qt sends no leave event after a drop.
// Without a callback the data is refused.
bool ButtonSlotDropTarget::performDrop(const QMimeData* data)
{
    setDropTarget(false);
    const QList<ButtonCellDragPayload> payloads = ButtonCellDragPayload::fromMimeData(data);
    return m_isEditing && m_onDrop && m_onDrop(payloads);
}
