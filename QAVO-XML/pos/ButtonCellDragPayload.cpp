/*
 * Turns a slot reference into JSON bytes and back, and carries out the drop. Decoding checks size,
 * JSON form, member types and number range in turn; a failure gives an empty optional, which
 * fromMimeData turns into an empty list and drop into a refusal. The group is looked up by its
 * identifier only at the drop, so the payload holds no pointer that could go stale.
 */
#include "ButtonCellDragPayload.h"

#include "ButtonGridViewModel.h"
#include "DragPayload_p.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

#include <cmath>

const QString ButtonCellDragPayload::kMimeType = QStringLiteral("com.vantorel.qavo.buttoncell-drag");

namespace dragpayload {

std::optional<QJsonObject> objectOf(const QByteArray& json)
{
    // Tested before parsing, so oversized data costs no parsing work.
    if (json.size() > ButtonCellDragPayload::kMaxBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QUuid> identifierOf(const QJsonValue& value)
{
    // 36 characters are 32 hex digits and 4 hyphens, the form encoded() writes; the form with
    // braces has 38 and is refused.
    if (!value.isString() || value.toString().size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(value.toString());
    // fromString returns a null UUID for text it cannot parse.
    return id.isNull() ? std::nullopt : std::optional(id);
}

} // namespace dragpayload

QByteArray ButtonCellDragPayload::encoded() const
{
    const QJsonObject object{{QStringLiteral("groupID"), groupID.toString(QUuid::WithoutBraces).toUpper()},
                             {QStringLiteral("cellIndex"), cellIndex}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ButtonCellDragPayload> ButtonCellDragPayload::decoded(const QByteArray& json)
{
    const std::optional<QJsonObject> object = dragpayload::objectOf(json);
    if (!object)
        return std::nullopt;
    const std::optional<QUuid> group = dragpayload::identifierOf(object->value(QStringLiteral("groupID")));
    const QJsonValue index = object->value(QStringLiteral("cellIndex"));
    if (!group || !index.isDouble())
        return std::nullopt;
    const double number = index.toDouble();
    // JSON numbers arrive as doubles: 3.0 passes and 3.5 does not. The range is checked before the
    // cast, because converting a double that does not fit into int is undefined.
    if (number != std::floor(number) || std::abs(number) > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return ButtonCellDragPayload{*group, int(number)};
}

QMimeData* ButtonCellDragPayload::mimeData() const
{
    auto* data = new QMimeData;
    data->setData(kMimeType, encoded());
    return data;
}

QList<ButtonCellDragPayload> ButtonCellDragPayload::fromMimeData(const QMimeData* data)
{
    if (!data || !data->hasFormat(kMimeType))
        return {};
    const std::optional<ButtonCellDragPayload> payload = decoded(data->data(kMimeType));
    return payload ? QList<ButtonCellDragPayload>{*payload} : QList<ButtonCellDragPayload>{};
}

bool ButtonCellDragPayload::drop(const QList<ButtonCellDragPayload>& payloads, const ButtonGroupPtr& target, int targetIndex,
                                 ButtonGridViewModel* model)
{
    if (payloads.isEmpty() || !model)
        return false;
    const ButtonCellDragPayload& payload = payloads.first();
    // The group may have been removed since the drag began, in which case the drop is refused.
    const ButtonGroupPtr source = model->groupWithID(payload.groupID);
    if (!source)
        return false;
    model->moveCell(source, payload.cellIndex, target, targetIndex);
    return true;
}
