#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <utility>

namespace parvel {

// The members of a JSON object in the order they are to be written
// (QJsonObject would sort them by name).
using JsonMembers = QList<std::pair<QString, QJsonValue>>;

// Compact JSON text of the members, in their order.
QByteArray orderedJsonText(const JsonMembers &members);
QJsonObject jsonObjectOf(const JsonMembers &members);

} // namespace parvel
