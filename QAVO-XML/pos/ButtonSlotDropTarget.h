#pragma once

#include "ButtonCellDragPayload.h"

#include <QWidget>

#include <functional>

// The editing layer of a grid slot: it takes part in hit testing only while editing, accepts
// dropped cells (highlighting itself while one hovers) and hands them to its drop callback. The
// filled and the empty slot build on it.
class ButtonSlotDropTarget : public QWidget
{
    Q_OBJECT
public:
    using OnDrop = std::function<bool(const QList<ButtonCellDragPayload>& payloads)>;
    static constexpr qreal kCornerRadius = 4;

    explicit ButtonSlotDropTarget(QWidget* parent = nullptr);

    bool isEditing() const { return m_isEditing; }
    void setEditing(bool editing);
    bool isDropTarget() const { return m_isDropTarget; }
    void setOnDrop(OnDrop onDrop) { m_onDrop = std::move(onDrop); }
    // What a drop of the data does here: true when it was taken.
    bool performDrop(const QMimeData* data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setDropTarget(bool target);

    bool m_isEditing = false;
    bool m_isDropTarget = false;
    OnDrop m_onDrop;
};
