/*
 * Builds JSON request text from pieces that are already JSON, and reads answers back with Qt's
 * parser. str() and base64() make the leaves, and obj() and arr() join them without checking or
 * escaping, so raw text must pass through str() first.
 */
#include "data/ocr/ocr_json.h"

#include "core/i18n/tr.h"
#include "core/util/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace parvel::ocrjson {

QByteArray str(const QString &text) {
  // A QJsonDocument holds only an array or an object, so the text travels in a one-element array
  // whose brackets are then cut off: ["a"] becomes "a".
  const QByteArray wrapped = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return wrapped.mid(1, wrapped.size() - 2);
}

QByteArray base64(const QByteArray &bytes) {
  QByteArray out;
  // Four characters for each started group of three bytes, plus two quotes: 4 bytes reserve 6 / 3
  // * 4 + 2 = 10.
  out.reserve((bytes.size() + 2) / 3 * 4 + 2);
  out += '"';
  out += bytes.toBase64();
  out += '"';
  return out;
}

QByteArray obj(std::initializer_list<std::pair<const char *, QByteArray>> members) {
  qsizetype size = 2;
  for (const auto &[name, value] : members)
    size += qstrlen(name) + 4 + value.size();
  QByteArray out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto &[name, value] : members) {
    if (!std::exchange(first, false))
      out += ',';
    out += str(QString::fromLatin1(name));
    out += ':';
    out += value;
  }
  out += '}';
  return out;
}

QByteArray arr(std::initializer_list<QByteArray> items) {
  QByteArray out = "[";
  bool first = true;
  for (const QByteArray &item : items) {
    if (!std::exchange(first, false))
      out += ',';
    out += item;
  }
  out += ']';
  return out;
}

QJsonObject object(const QByteArray &body) {
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject())
    throw FormatError(tr(QStringLiteral("OCR 응답 형식이 올바르지 않습니다")));
  return doc.object();
}

QString textOf(const QJsonValue &v) {
  if (v.isString())
    return v.toString();
  if (v.isDouble()) {
    const double d = v.toDouble();
    // Whole numbers go through qint64 because the default double format keeps six digits: 1234567
    // would read 1.23457e+06.
    return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d);
  }
  if (v.isBool())
    return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  return {};
}

} // namespace parvel::ocrjson
