/*
 * Translates between the app's library records and the JSON objects exchanged in sync. The writing
 * functions copy fields without checking them, sending absent optionals as null and booleans as 0
 * or 1. The reading functions go through the small typed helpers, which treat a missing member and
 * null alike, fall back to defaults for secondary fields and throw FormatError for a required or
 * wrongly typed one. A record is therefore returned whole or not at all. Key names must stay the
 * same in both directions.
 */
#include "data/sync/remote_records.h"

#include "core/util/errors.h"

#include <QJsonValue>

#include <cmath>

namespace parvel::remote {

namespace {

// An absent value is sent as an explicit null, so the key is present in the record either way.
QJsonValue orNull(const std::optional<QString> &v) {
  return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}
QJsonValue orNull(const std::optional<qint64> &v) {
  return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}
QJsonValue orNull(const std::optional<double> &v) {
  return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}
// The counterpart of isSet, which accepts the number 1 and not a JSON true; sending a boolean here
// would read back as unset.
int flag(bool b) {
  return b ? 1 : 0;
}

// Builds messages such as: bookmark: "memo" is not text. Since it never returns, callers can use
// the value after their check without another branch. The received value is left out of the
// message.
[[noreturn]] void bad(const char *record, const char *key, const char *what) {
  throw FormatError(
      QStringLiteral("%1: \"%2\" %3").arg(QLatin1String(record), QLatin1String(key), QLatin1String(what)));
}

bool absent(const QJsonValue &v) {
  return v.isUndefined() || v.isNull();
}

// Null fails just like a missing member, while an empty string is accepted.
QString requiredText(const QJsonObject &m, const char *record, const char *key) {
  const QJsonValue v = m.value(QLatin1String(key));
  if (!v.isString())
    bad(record, key, "missing or not text");
  return v.toString();
}

// The fallback stands in only for a missing or null member. With "utf-8" as fallback, null gives
// "utf-8", an empty string stays empty and the number 5 throws.
QString text(const QJsonObject &m, const char *record, const char *key, const QString &fallback) {
  const QJsonValue v = m.value(QLatin1String(key));
  if (absent(v))
    return fallback;
  if (!v.isString())
    bad(record, key, "is not text");
  return v.toString();
}

// An empty string is a present value here, distinct from nullopt.
std::optional<QString> optionalText(const QJsonObject &m, const char *record, const char *key) {
  const QJsonValue v = m.value(QLatin1String(key));
  if (absent(v))
    return std::nullopt;
  if (!v.isString())
    bad(record, key, "is not text");
  return v.toString();
}

std::optional<double> optionalReal(const QJsonObject &m, const char *record, const char *key) {
  const QJsonValue v = m.value(QLatin1String(key));
  if (absent(v))
    return std::nullopt;
  if (!v.isDouble() || !std::isfinite(v.toDouble()))
    bad(record, key, "is not a number");
  return v.toDouble();
}

// Received numbers, integer or real, are truncated where an integer is wanted.
std::optional<qint64> optionalInt(const QJsonObject &m, const char *record, const char *key) {
  const auto d = optionalReal(m, record, key);
  if (!d)
    return std::nullopt;
  // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2. The limit lies just below 2^53
  // (about 9.007e15), so each accepted integer is exact as a double and the cast to qint64 cannot
  // overflow.
  const double t = std::trunc(*d);
  if (std::fabs(t) > 9.0e15)
    bad(record, key, "is out of range");
  return qint64(t);
}

// Zero replaces only a missing or null member; text or an out-of-range number still throws.
qint64 intOr0(const QJsonObject &m, const char *record, const char *key) {
  return optionalInt(m, record, key).value_or(0);
}

// Set only when the member is exactly the integer 1 (true is not 1).
bool isSet(const QJsonObject &m, const char *key) {
  // A missing member or one of another type counts as unset and does not throw, unlike in the
  // other helpers.
  const QJsonValue v = m.value(QLatin1String(key));
  return v.isDouble() && v.toDouble() == 1.0;
}

// Fails in two ways with different messages: the member is missing or not text, or its text cannot
// be parsed as a time.
Instant requiredTime(const QJsonObject &m, const char *record, const char *key) {
  const auto t = Instant::parseIso(requiredText(m, record, key));
  if (!t)
    bad(record, key, "is not an ISO-8601 time");
  return *t;
}

} // namespace

// Tells the other side whether a file is stored, not where: has_file is 1 when storagePath has a
// value, and the path itself is not sent. The deleted flag is fixed at 0, so this record describes
// only a book that exists.
QJsonObject bookRecord(const Book &b) {
  return QJsonObject{
      {QStringLiteral("book_hash"), b.hash},
      {QStringLiteral("title"), b.title},
      {QStringLiteral("book_type"), storedKindText(b.type)},
      {QStringLiteral("char_count"), b.charCount},
      {QStringLiteral("encoding"), b.encoding},
      {QStringLiteral("has_file"), flag(b.storagePath.has_value())},
      {QStringLiteral("reading_dir"), orNull(b.readingDir)},
      {QStringLiteral("deleted"), 0},
      {QStringLiteral("updated_at"), b.updatedAt.toIso()},
  };
}

// The pageName of the progress is not part of the record; readProgress accordingly leaves it
// empty.
QJsonObject progressRecord(const ReadingProgress &p) {
  return QJsonObject{
      {QStringLiteral("book_hash"), p.bookHash},
      {QStringLiteral("char_offset"), p.charOffset},
      {QStringLiteral("page_index"), orNull(p.pageIndex)},
      {QStringLiteral("scroll_ratio"), orNull(p.scrollRatio)},
      {QStringLiteral("device_name"), p.deviceName},
      {QStringLiteral("updated_at"), p.updatedAt.toIso()},
  };
}

// A deletion travels as a full record with deleted set to 1, not as a missing record. The same
// holds for highlights and series.
QJsonObject bookmarkRecord(const Bookmark &b) {
  return QJsonObject{
      {QStringLiteral("id"), b.id},
      {QStringLiteral("book_hash"), b.bookHash},
      {QStringLiteral("char_offset"), b.charOffset},
      {QStringLiteral("page_index"), orNull(b.pageIndex)},
      {QStringLiteral("preview"), b.preview},
      {QStringLiteral("memo"), orNull(b.memo)},
      {QStringLiteral("deleted"), flag(b.deleted)},
      {QStringLiteral("created_at"), b.createdAt.toIso()},
      {QStringLiteral("updated_at"), b.updatedAt.toIso()},
  };
}

QJsonObject highlightRecord(const Highlight &h) {
  return QJsonObject{
      {QStringLiteral("id"), h.id},
      {QStringLiteral("book_hash"), h.bookHash},
      {QStringLiteral("start_off"), h.startOff},
      {QStringLiteral("end_off"), h.endOff},
      {QStringLiteral("color"), h.color},
      {QStringLiteral("preview"), h.preview},
      {QStringLiteral("memo"), orNull(h.memo)},
      {QStringLiteral("deleted"), flag(h.deleted)},
      {QStringLiteral("created_at"), h.createdAt.toIso()},
      {QStringLiteral("updated_at"), h.updatedAt.toIso()},
  };
}

// The uuid is what travels as "id", and readSeries puts it back into uuid.
QJsonObject seriesRecord(const SeriesRecord &s) {
  return QJsonObject{
      {QStringLiteral("id"), s.uuid},
      {QStringLiteral("title"), s.title},
      {QStringLiteral("unit_count"), s.unitCount},
      {QStringLiteral("last_unit_index"), s.lastUnitIndex},
      {QStringLiteral("last_unit_name"), orNull(s.lastUnitName)},
      {QStringLiteral("last_unit_hash"), orNull(s.lastUnitHash)},
      {QStringLiteral("deleted"), flag(s.deleted)},
      {QStringLiteral("updated_at"), s.updatedAt.toIso()},
  };
}

// Copies only the six listed keys, so other members of the stored session are not sent. A listed
// key that is missing stays missing, because inserting an undefined value into a QJsonObject adds
// nothing. The device is the exception: when missing, not text or empty, it becomes deviceName.
QJsonObject sessionRecord(const QJsonObject &stored, const QString &deviceName) {
  QJsonObject m;
  for (const char *key : {"device", "started_at", "ended_at", "seconds", "chars", "book_hash"})
    m.insert(QLatin1String(key), stored.value(QLatin1String(key)));
  const QJsonValue device = stored.value(QLatin1String("device"));
  if (!device.isString() || device.toString().isEmpty())
    m.insert(QStringLiteral("device"), deviceName);
  return m;
}

// Only the hash and the update time are required. A record holding just those two gives an empty
// title, the kind stored as "text", zero characters, "utf-8", no file and no reading direction.
PulledBook readBook(const QJsonObject &m) {
  PulledBook b;
  b.hash = requiredText(m, "book", "book_hash");
  b.title = text(m, "book", "title", QString());
  b.type = bookKindFromStored(text(m, "book", "book_type", QStringLiteral("text")));
  b.charCount = intOr0(m, "book", "char_count");
  b.encoding = text(m, "book", "encoding", QStringLiteral("utf-8"));
  b.hasFile = isSet(m, "has_file");
  b.readingDir = optionalText(m, "book", "reading_dir");
  b.updatedAt = requiredTime(m, "book", "updated_at");
  return b;
}

ReadingProgress readProgress(const QJsonObject &m) {
  ReadingProgress p;
  p.bookHash = requiredText(m, "progress", "book_hash");
  p.charOffset = intOr0(m, "progress", "char_offset");
  // Page index and scroll ratio stay empty when absent, so "not known" remains distinct from
  // position 0; the character offset has no such state and becomes 0.
  p.pageIndex = optionalInt(m, "progress", "page_index");
  p.scrollRatio = optionalReal(m, "progress", "scroll_ratio");
  p.pageName.reset();
  p.deviceName = text(m, "progress", "device_name", QString());
  p.updatedAt = requiredTime(m, "progress", "updated_at");
  return p;
}

// Besides both identifiers, the creation and update times are required, even for a record marked
// as deleted.
Bookmark readBookmark(const QJsonObject &m) {
  Bookmark b;
  b.id = requiredText(m, "bookmark", "id");
  b.bookHash = requiredText(m, "bookmark", "book_hash");
  b.charOffset = intOr0(m, "bookmark", "char_offset");
  b.pageIndex = optionalInt(m, "bookmark", "page_index");
  b.preview = text(m, "bookmark", "preview", QString());
  b.memo = optionalText(m, "bookmark", "memo");
  b.deleted = isSet(m, "deleted");
  b.createdAt = requiredTime(m, "bookmark", "created_at");
  b.updatedAt = requiredTime(m, "bookmark", "updated_at");
  return b;
}

// Highlight::fromRemote does the reading, so the helpers above and their rules do not govern this
// record; a change to them does not reach it by itself.
Highlight readHighlight(const QJsonObject &m) {
  return Highlight::fromRemote(m);
}

SeriesRecord readSeries(const QJsonObject &m) {
  SeriesRecord s;
  s.uuid = requiredText(m, "series", "id");
  s.title = text(m, "series", "title", QString());
  s.unitCount = intOr0(m, "series", "unit_count");
  // Falls back to 0, so an absent index cannot be told from the first unit by this field alone;
  // the optional name and hash keep their absence.
  s.lastUnitIndex = intOr0(m, "series", "last_unit_index");
  s.lastUnitName = optionalText(m, "series", "last_unit_name");
  s.lastUnitHash = optionalText(m, "series", "last_unit_hash");
  s.deleted = isSet(m, "deleted");
  s.updatedAt = requiredTime(m, "series", "updated_at");
  return s;
}

} // namespace parvel::remote
