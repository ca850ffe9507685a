#pragma once

#include "ButtonGroup.h"

#include <QByteArray>
#include <QList>
#include <QUuid>

#include <optional>

class ButtonGridViewModel;
class QMimeData;

// What a dragged cell carries: its group and its slot index, never the button. It travels as one
// JSON object {"groupID": "<UUID>", "cellIndex": n} under "com.vantorel.qavo.buttoncell-drag".
struct ButtonCellDragPayload
{
    static const QString kMimeType;   // "com.vantorel.qavo.buttoncell-drag"
    static constexpr qsizetype kMaxBytes = 1024;   // a payload is far smaller

    QUuid groupID;
    int cellIndex = 0;

    QByteArray encoded() const;
    // The payload of the bytes; none unless both members are there with their types.
    static std::optional<ButtonCellDragPayload> decoded(const QByteArray& json);
    QMimeData* mimeData() const;
    // The payloads a drop carries (none for other types or undecodable data).
    static QList<ButtonCellDragPayload> fromMimeData(const QMimeData* data);

    // The drop of cells on a slot: the first payload's cell and the target slot exchange places.
    // Refused without payload or when its group is no longer in the model; accepted otherwise,
    // also when nothing changed.
    static bool drop(const QList<ButtonCellDragPayload>& payloads, const ButtonGroupPtr& target, int targetIndex,
                     ButtonGridViewModel* model);

    bool operator==(const ButtonCellDragPayload&) const = default;
};
