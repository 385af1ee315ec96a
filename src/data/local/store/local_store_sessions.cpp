// LocalStore: reading sessions, statistics and OCR results.
#include "data/local/store/local_store.h"

#include "core/i18n/tr.h"
#include "data/local/store/local_store_rows.h"
#include "data/local/store/sqlite_db.h"

#include <QJsonValue>

#include <cmath>

namespace parvel {

namespace {

// Stands in for the device of stored sessions that have none when insertRemoteSession compares
// them.
QString legacyDevice() {
  return QString::fromLatin1(kLegacyDeviceName);
}

// A stored time printed in the form records are sent in; text that does not
// parse goes out as it is.
QString sentTime(const QString &stored) {
  if (auto t = Instant::parseIso(stored))
    return t->toIso();
  return stored;
}

// A value that is missing or is not a string gives an empty text and never an error, unlike the
// counts and times below.
QString optionalText(const QJsonObject &m, const char *key) {
  const QJsonValue v = m.value(QLatin1StringView(key));
  return v.isString() ? v.toString() : QString();
}

// Missing or null counts as 0, but any other type, such as the text "12", is refused.
qint64 optionalCount(const QJsonObject &m, const char *key) {
  const QJsonValue v = m.value(QLatin1StringView(key));
  if (v.isUndefined() || v.isNull())
    return 0;
  if (!v.isDouble())
    throw FormatError(
        QStringLiteral("\"%1\" of a reading session is not a number").arg(QLatin1StringView(key)));
  // Fractions are cut towards zero: 12.9 becomes 12 and -3.7 becomes -3. The limits keep the
  // number within what a double holds exactly, so the cast cannot overflow. The test is written as
  // a negation so that NaN, which fails every comparison, is refused too.
  const double d = std::trunc(v.toDouble());
  if (!(d > -9.0e15 && d < 9.0e15))
    throw FormatError(
        QStringLiteral("\"%1\" of a reading session is out of range").arg(QLatin1StringView(key)));
  return qint64(d);
}

// Throws FormatError when the field is absent, is not text or is not a time. What it returns
// therefore parses again, which insertRemoteSession relies on.
QString requiredTime(const QJsonObject &m, const char *key) {
  const QJsonValue v = m.value(QLatin1StringView(key));
  if (!v.isString())
    throw FormatError(QStringLiteral("A reading session has no \"%1\"").arg(QLatin1StringView(key)));
  return store_rows::normalisedTime(v.toString(), QString::fromLatin1(key));
}

} // namespace

// ---- sessions ----

qint64 LocalStore::addReadingSession(const QString &bookHash, Instant startedAt, Instant endedAt,
                                     qint64 seconds, qint64 chars) {
  // The session and its dirty mark are committed together, so a stored session cannot miss being
  // marked for sending.
  SqlTransaction tx(db());
  db().execute("INSERT INTO reading_sessions(book_hash,started_at,ended_at,seconds,chars,device) "
               "VALUES(?,?,?,?,?,?)",
               {bookHash, timeText(startedAt), timeText(endedAt), seconds, chars, thisDeviceName()});
  // Read directly after the insert, since another insert on this connection would change the
  // value.
  const qint64 id = db().lastInsertRowId();
  setDirty(QStringLiteral("session:") + QString::number(id));
  tx.commit();
  return id;
}

// Builds the record for the row id that addReadingSession put in the dirty key. The id itself is
// left out, as it has a meaning only in this database.
std::optional<QJsonObject> LocalStore::sessionByRowId(qint64 id) {
  SqlStatement st = db().prepare("SELECT * FROM reading_sessions WHERE id=?");
  st.bindAll({id});
  if (!st.next())
    return std::nullopt;
  QJsonObject m;
  // The field is present even for a row without a device, and is then empty.
  m.insert(QStringLiteral("device"), st.optText("device").value_or(QString()));
  m.insert(QStringLiteral("started_at"), sentTime(st.text("started_at")));
  m.insert(QStringLiteral("ended_at"), sentTime(st.text("ended_at")));
  m.insert(QStringLiteral("seconds"), st.integer("seconds"));
  m.insert(QStringLiteral("chars"), st.integer("chars"));
  m.insert(QStringLiteral("book_hash"), st.text("book_hash"));
  return m;
}

void LocalStore::insertRemoteSession(const QJsonObject &m) {
  // All fields are read before the database is touched, so a malformed record throws without
  // having stored anything.
  const QString device = optionalText(m, "device");
  const QString started = requiredTime(m, "started_at");
  const QString ended = requiredTime(m, "ended_at");
  const qint64 seconds = optionalCount(m, "seconds");
  const qint64 chars = optionalCount(m, "chars");
  const QString bookHash = optionalText(m, "book_hash");

  // A session is identified by its device and its start. Sessions stored before
  // devices were recorded were sent under the earlier version's name; pulled
  // ones without a device are this device's.
  // Every stored start is UTC, so candidates share the start's first 19 characters
  // (up to the second); they are then compared as instants to the millisecond.
  const qint64 startMs = Instant::parseIso(started)->millis();
  // For a start of 2024-05-01T10:20:30.500Z this is "2024-05-01T10:20:30".
  const QString second = started.left(19);
  {
    SqlStatement st =
        db().prepare("SELECT started_at FROM reading_sessions "
                     "WHERE COALESCE(NULLIF(device,''),?)=? AND started_at>=? AND started_at<?");
    // "~" sorts after digits, ".", "+" and "Z", so the range from second to second + "~" takes in
    // every start within that second, with or without a fraction. Comparing text this way keeps
    // the stored column free of functions.
    st.bindAll({legacyDevice(), device.isEmpty() ? thisDeviceName() : device, second, second + u'~'});
    while (st.next()) {
      // Two spellings of one moment, such as "30.5Z" and "30.500Z", differ as text but have the
      // same milliseconds. A stored start that does not parse cannot match and is passed over.
      const auto t = Instant::parseIso(st.text(0));
      if (t && t->millis() == startMs)
        return;
    }
  }
  // No dirty mark is set, because the session came from outside and need not be sent back.
  db().execute("INSERT INTO reading_sessions(book_hash,started_at,ended_at,seconds,chars,device) "
               "VALUES(?,?,?,?,?,?)",
               {bookHash, started, ended, seconds, chars, device});
}

// ---- statistics ----

std::optional<double> LocalStore::recentReadSpeed() {
  // Takes the ten latest sessions of at least a minute with characters read, so brief openings do
  // not distort the speed.
  SqlStatement st =
      db().prepare("SELECT seconds s, chars c FROM reading_sessions WHERE seconds >= 60 AND chars > 0 "
                   "ORDER BY started_at DESC LIMIT 10");
  qint64 seconds = 0;
  qint64 chars = 0;
  while (st.next()) {
    seconds += st.integer("s");
    chars += st.integer("c");
  }
  // Needs two minutes in all. Sessions of 60 s with 300 characters and 90 s with 450 give 750 /
  // 150 = 5 characters per second; the 90 s one alone gives none.
  if (seconds < 120 || chars <= 0)
    return std::nullopt;
  return double(chars) / double(seconds);
}

QList<BookStat> LocalStore::statsByBook() {
  QList<BookStat> out;
  // The LEFT JOIN keeps sessions whose book is gone, so their reading time still counts.
  SqlStatement st = db().prepare("SELECT rs.book_hash h, b.title t, SUM(rs.seconds) s, SUM(rs.chars) c "
                                 "FROM reading_sessions rs LEFT JOIN books b ON b.hash = rs.book_hash "
                                 "GROUP BY rs.book_hash ORDER BY s DESC LIMIT ?");
  st.bindAll({30});
  while (st.next()) {
    BookStat s;
    // With no title to show, the first 8 characters of the hash tell such entries apart.
    if (auto title = st.optText("t"))
      s.title = *title;
    else
      s.title = trf(QStringLiteral("(삭제된 책 {hash})"), {{QStringLiteral("hash"), st.text("h").left(8)}});
    s.seconds = st.integer("s");
    s.chars = st.integer("c");
    out.append(s);
  }
  return out;
}

// The format decides the period: "%Y-%m" groups by month. Times are stored in UTC and grouped in
// local time, so at UTC+9 a session begun at 23:30 UTC on 31 May counts for June. The newest
// period comes first as long as the format puts the larger units first.
QList<PeriodStat> LocalStore::statsBuckets(const QString &format, int limit) {
  QList<PeriodStat> out;
  SqlStatement st =
      db().prepare("SELECT strftime(?, started_at, 'localtime') k, SUM(seconds) s, SUM(chars) c "
                   "FROM reading_sessions GROUP BY k ORDER BY k DESC LIMIT ?");
  st.bindAll({format, limit});
  while (st.next()) {
    // A start that SQLite cannot read has no period; its group sorts last and is left out.
    if (st.isNull("k"))
      continue;
    out.append(PeriodStat{st.text("k"), st.integer("s"), st.integer("c")});
  }
  return out;
}

StatsTotal LocalStore::statsTotal() {
  // A sum over no rows is NULL, and COALESCE turns it into 0 for a store without sessions.
  SqlStatement st =
      db().prepare("SELECT COALESCE(SUM(seconds),0) s, COALESCE(SUM(chars),0) c FROM reading_sessions");
  if (!st.next())
    return {};
  // Filled by position, characters before seconds, which is the reverse of the SELECT.
  return StatsTotal{st.integer("c"), st.integer("s")};
}

// ---- OCR results ----

QHash<QString, QString> LocalStore::ocrCheckpoint(const QString &sourceHash) {
  QHash<QString, QString> out;
  SqlStatement st = db().prepare("SELECT page, text FROM ocr_results WHERE archive_hash=?");
  st.bindAll({sourceHash});
  while (st.next())
    out.insert(st.text(0), st.text(1));
  return out;
}

// Each page is written on its own, so what was finished before an interruption remains for
// ocrCheckpoint.
void LocalStore::putOcrResult(const QString &sourceHash, const QString &page, const QString &text) {
  db().execute("INSERT OR REPLACE INTO ocr_results(archive_hash,page,text) VALUES(?,?,?)",
               {sourceHash, page, text});
}

// Removes every page of this source and leaves other sources alone.
void LocalStore::clearOcrResults(const QString &sourceHash) {
  db().execute("DELETE FROM ocr_results WHERE archive_hash=?", {sourceHash});
}

} // namespace parvel
