#pragma once
// Request bodies written member by member in the order the services document
// (QJsonObject would sort them), and the readers of their answers.

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <initializer_list>
#include <utility>

class QJsonObject;

namespace parvel::ocrjson {

// A JSON string literal.
QByteArray str(const QString &text);
// Standard base64 (padded) as a JSON string; base64 needs no escaping.
QByteArray base64(const QByteArray &bytes);
// An object of already written members, in the given order.
QByteArray obj(std::initializer_list<std::pair<const char *, QByteArray>> members);
QByteArray arr(std::initializer_list<QByteArray> items);

// The answer as an object; FormatError when it is not one.
QJsonObject object(const QByteArray &body);
// A member's text form: a string as it is, a number or bool as text, empty
// for anything else.
QString textOf(const QJsonValue &v);

} // namespace parvel::ocrjson
