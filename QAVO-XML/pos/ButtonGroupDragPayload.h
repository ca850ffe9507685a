#pragma once

#include <QByteArray>
#include <QList>
#include <QUuid>

#include <optional>

class QMimeData;

// What a dragged group carries: its identifier, as {"groupID": "<UUID>"} under
// "com.vantorel.qavo.buttongroup-drag".
struct ButtonGroupDragPayload
{
    static const QString kMimeType;   // "com.vantorel.qavo.buttongroup-drag"

    QUuid groupID;

    QByteArray encoded() const;
    static std::optional<ButtonGroupDragPayload> decoded(const QByteArray& json);
    QMimeData* mimeData() const;
    static QList<ButtonGroupDragPayload> fromMimeData(const QMimeData* data);

    bool operator==(const ButtonGroupDragPayload&) const = default;
};
