#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

#include <optional>

// What both drag payloads read: the JSON object of a payload's bytes (none for more than a payload
// can be, or for what does not parse) and an identifier in its standard 36-character text.
namespace dragpayload {
std::optional<QJsonObject> objectOf(const QByteArray& json);
std::optional<QUuid> identifierOf(const QJsonValue& value);
} // namespace dragpayload
