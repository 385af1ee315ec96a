/*
 * Writes name and value pairs as one compact JSON object in list order, or gathers them into a
 * QJsonObject, where a repeated name keeps its last value.
 */
#include "core/util/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace parvel {

namespace {

// One value as JSON text, through the toolkit's own writer.
QByteArray valueText(const QJsonValue &value) {
  const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  // Dropping the array's two brackets leaves the bare value: [true] becomes true.
  return array.mid(1, array.size() - 2);
}

} // namespace

QByteArray orderedJsonText(const JsonMembers &members) {
  QByteArray out = "{";
  for (qsizetype i = 0; i < members.size(); ++i) {
    if (i > 0)
      out += ',';
    out += valueText(members[i].first);
    out += ':';
    out += valueText(members[i].second);
  }
  out += '}';
  return out;
}

QJsonObject jsonObjectOf(const JsonMembers &members) {
  QJsonObject o;
  for (const auto &[key, value] : members)
    o.insert(key, value);
  return o;
}

} // namespace parvel
