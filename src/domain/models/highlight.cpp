/*
 * Turns a server record into a Highlight, checking each member's JSON kind on the way. Members
 * without a usable default (the ids and both times) throw FormatError when absent or of the wrong
 * kind, so no partly read highlight gets out.
 */
#include "domain/models/highlight.h"

#include "core/util/errors.h"

#include <QJsonValue>

#include <cmath>

namespace parvel {

namespace {

QString requiredText(const QJsonObject &m, const char *key) {
  const QJsonValue v = m.value(QLatin1String(key));
  if (!v.isString())
    throw FormatError(QStringLiteral("highlight: \"%1\" missing or not text").arg(QLatin1String(key)));
  return v.toString();
}

// Absent and null both read as 0, while a value of another kind throws rather than passing for 0.
qint64 optionalInt(const QJsonObject &m, const char *key) {
  const QJsonValue v = m.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull())
    return 0;
  if (!v.isDouble())
    throw FormatError(QStringLiteral("highlight: \"%1\" is not a number").arg(QLatin1String(key)));
  // Fractions are cut towards zero: 2.9 gives 2, -2.9 gives -2.
  const double d = std::trunc(v.toDouble());
  // Tested before the cast, which is undefined for NaN or a value beyond qint64.
  if (!std::isfinite(d) || std::fabs(d) > 9.0e15)
    throw FormatError(QStringLiteral("highlight: \"%1\" out of range").arg(QLatin1String(key)));
  return qint64(d);
}

Instant requiredTime(const QJsonObject &m, const char *key) {
  const auto t = Instant::parseIso(requiredText(m, key));
  if (!t)
    throw FormatError(QStringLiteral("highlight: \"%1\" is not an ISO-8601 time").arg(QLatin1String(key)));
  return *t;
}

} // namespace

Highlight Highlight::fromRemote(const QJsonObject &m) {
  Highlight h;
  h.id = requiredText(m, "id");
  h.bookHash = requiredText(m, "book_hash");
  h.startOff = optionalInt(m, "start_off");
  h.endOff = optionalInt(m, "end_off");
  h.color = int(optionalInt(m, "color"));
  const QJsonValue preview = m.value(QLatin1String("preview"));
  h.preview = preview.isString() ? preview.toString() : QString();
  const QJsonValue memo = m.value(QLatin1String("memo"));
  // Null or absent leaves the memo unset, distinct from an empty text.
  if (memo.isString())
    h.memo = memo.toString();
  const QJsonValue deleted = m.value(QLatin1String("deleted"));
  // Only the number 1 counts as deleted; a JSON true does not.
  h.deleted = deleted.isDouble() && deleted.toDouble() == 1.0;
  h.createdAt = requiredTime(m, "created_at");
  h.updatedAt = requiredTime(m, "updated_at");
  return h;
}

} // namespace parvel
