#include "ButtonGroupDragPayload.h"

#include "DragPayload_p.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

#include <optional>

const QString ButtonGroupDragPayload::kMimeType = QStringLiteral("com.vantorel.qavo.buttongroup-drag");

QByteArray ButtonGroupDragPayload::encoded() const
{
    const QJsonObject object{{QStringLiteral("groupID"), groupID.toString(QUuid::WithoutBraces).toUpper()}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ButtonGroupDragPayload> ButtonGroupDragPayload::decoded(const QByteArray& json)
{
    const std::optional<QJsonObject> object = dragpayload::objectOf(json);
    if (!object)
        return std::nullopt;
    const std::optional<QUuid> group = dragpayload::identifierOf(object->value(QStringLiteral("groupID")));
    return group ? std::optional(ButtonGroupDragPayload{*group}) : std::nullopt;
}

QMimeData* ButtonGroupDragPayload::mimeData() const
{
    auto* data = new QMimeData;
    data->setData(kMimeType, encoded());
    return data;
}

QList<ButtonGroupDragPayload> ButtonGroupDragPayload::fromMimeData(const QMimeData* data)
{
    if (!data || !data->hasFormat(kMimeType))
        return {};
    const std::optional<ButtonGroupDragPayload> payload = decoded(data->data(kMimeType));
    return payload ? QList<ButtonGroupDragPayload>{*payload} : QList<ButtonGroupDragPayload>{};
}
