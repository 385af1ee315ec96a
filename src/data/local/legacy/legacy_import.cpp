/*
 * Carries the data of an earlier installation into the current store in two steps.
 * moveSupportFolder brings over the files of the old support folder, the database last and
 * together with its companions. importBoxes reads the box files through LegacyBoxReader, collects
 * their records as LegacyRows with convertBox and writes them in one transaction. A box whose
 * content does not fit is left out as a whole, while one that cannot be opened or locked puts the
 * import off before a row is written. The box files are renamed only after the commit, once their
 * locks are released.
 */
#include "data/local/legacy/legacy_import.h"

#include "build_config.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "core/util/instant.h"
#include "data/local/files/file_ops.h"
#include "data/local/store/app_database.h"
#include "data/local/store/app_paths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cmath>

namespace parvel {

namespace {

const QString kDbName = QStringLiteral("parvel.db");

// True for a link as well, even one whose target is missing, so a name taken in that way is not
// mistaken for a free one.
bool lexists(const QString &path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// ---------- conversion of box records ----------

[[noreturn]] void wrongForm(const QString &box, const QString &what) {
  throw FormatError(QStringLiteral("The legacy box \"%1\": %2").arg(box, what));
}

// A field of a record; null when absent or none.
const LegacyBoxValue *field(const LegacyBoxValue &record, const char *key) {
  // Folding none into absent lets the callers use one fallback for both.
  const LegacyBoxValue *v = record.find(QString::fromLatin1(key));
  return v && !v->isNone() ? v : nullptr;
}

// A typed view of one record. It holds references only, so it must not outlive the box. A field of
// the wrong type throws FormatError, which makes importBoxes leave out the whole box; isTrue is
// the exception.
struct Record {
  const QString &box;
  const LegacyBoxValue &value;

  QString text(const char *key, const QString &fallback) const {
    const LegacyBoxValue *v = field(value, key);
    if (!v)
      return fallback;
    if (v->type() != LegacyBoxValue::Type::Text)
      wrongForm(box, QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return v->toText();
  }
  // Only presence and type are checked: an empty text passes.
  QString required(const char *key) const {
    if (!field(value, key))
      wrongForm(box, QStringLiteral("a record without \"%1\"").arg(QLatin1String(key)));
    return text(key, {});
  }
  std::optional<QString> optText(const char *key) const {
    if (!field(value, key))
      return std::nullopt;
    return text(key, {});
  }
  qint64 integer(const char *key) const {
    const LegacyBoxValue *v = field(value, key);
    if (!v)
      return 0;
    if (v->type() != LegacyBoxValue::Type::Int)
      wrongForm(box, QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key)));
    return v->toInt();
  }
  // Does not throw on a wrong type: whatever is not a Bool holding true counts as false.
  bool isTrue(const char *key) const {
    const LegacyBoxValue *v = field(value, key);
    return v && v->type() == LegacyBoxValue::Type::Bool && v->toBool();
  }
};

QJsonValue toJson(const QString &box, const LegacyBoxValue &v);

QJsonObject toJsonObject(const QString &box, const LegacyBoxValue &v) {
  if (v.type() != LegacyBoxValue::Type::Map)
    wrongForm(box, QStringLiteral("a settings value is not a map"));
  QJsonObject o;
  for (const auto &[k, x] : v.toMap()) {
    if (k.type() != LegacyBoxValue::Type::Text)
      wrongForm(box, QStringLiteral("a settings map has a key that is not a text"));
    o.insert(k.toText(), toJson(box, x));
  }
  return o;
}

QJsonValue number(const QString &box, double d) {
  // JSON has no form for NaN or infinity, and Qt would write them as null, losing the value
  // without notice.
  if (!std::isfinite(d))
    wrongForm(box, QStringLiteral("a settings number is not finite"));
  return d;
}

QJsonValue toJson(const QString &box, const LegacyBoxValue &v) {
  using T = LegacyBoxValue::Type;
  // Declared ahead of the switch because a case label cannot jump over an initialised variable in
  // the same scope.
  QJsonArray a;
  switch (v.type()) {
  case T::None:
    return QJsonValue::Null;
  case T::Int:
    return QJsonValue(v.toInt());
  case T::Double:
    return number(box, v.toDouble());
  case T::Bool:
    return v.toBool();
  case T::Text:
    return v.toText();
  case T::Bytes:
    // Goes through uchar so that a byte of 0xFF becomes 255 and not -1 where char is signed.
    for (char c : v.toBytes())
      a.append(int(uchar(c)));
    return a;
  case T::IntList:
    for (qint64 i : v.toIntList())
      a.append(QJsonValue(i));
    return a;
  case T::DoubleList:
    for (double d : v.toDoubleList())
      a.append(number(box, d));
    return a;
  case T::BoolList:
    for (bool b : v.toBoolList())
      a.append(b);
    return a;
  case T::TextList:
    for (const QString &s : v.toTextList())
      a.append(s);
    return a;
  case T::List:
    for (const LegacyBoxValue &x : v.toList())
      a.append(toJson(box, x));
    return a;
  case T::Map:
    return toJsonObject(box, v);
  // These types leave the switch and reach the throw below, so one such value anywhere in the
  // reader settings fails the whole settings box.
  case T::KeyList:
  case T::LocalDateTime:
  case T::BigInt:
  case T::DateTime:
    break;
  }
  wrongForm(box, QStringLiteral("a settings value has no JSON form"));
}

// ---------- files ----------

// Renames a box file out of the way (never replacing), logging a failure.
void setAside(const QString &file, const QString &suffix) {
  // A missing file is nothing to rename, and would otherwise be logged as a failure.
  if (!lexists(file))
    return;
  try {
    fileops::moveToPathSync(file, fileops::uniquePath(file + suffix));
  } catch (const std::exception &e) {
    appLogf(QStringLiteral("Legacy import: could not rename %1: %2"), file, errorText(e));
  }
}

// Folds the write-ahead log into the legacy database before it moves, so the
// file is complete on its own; the log and its index vanish when that works.
void checkpoint(const QString &dbPath) {
  sqlite3 *db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing database is an error here and is not created as an empty
  // file.
  if (sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
      SQLITE_OK) {
    // Another connection may hold a lock on the database; SQLite then retries for up to a second
    // before the checkpoint gives up.
    sqlite3_busy_timeout(db, 1000);
    if (sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr) != SQLITE_OK)
      appLogf(QStringLiteral("Legacy import: could not checkpoint %1: %2"), dbPath,
              QString::fromUtf8(sqlite3_errmsg(db)));
  }
  // Needed after a failed open too, since SQLite usually hands out a handle even then; closing
  // null does nothing.
  sqlite3_close(db);
}

} // namespace

const QStringList &LegacyImport::boxNames() {
  static const QStringList names{QStringLiteral("books"), QStringLiteral("progress"),
                                 QStringLiteral("bookmarks"), QStringLiteral("sync_meta"),
                                 QStringLiteral("settings")};
  return names;
}

QString LegacyImport::legacySupportDir() {
  // The override names the support folder itself. The other two sources name a base folder, to
  // which the organisation folder and "parvel" are added. An empty result means no legacy folder,
  // and moveSupportFolder then does nothing.
  const QString override = qEnvironmentVariable("PARVEL_LEGACY_DIR");
  if (!override.isEmpty())
    return QDir::cleanPath(QDir(override).absolutePath());
  QString base = qEnvironmentVariable("APPDATA");
  if (base.isEmpty())
    base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty())
    return {};
  return QDir::cleanPath(QDir(base).absolutePath() + u'/' + QLatin1String(build::kLegacyOrgDir) +
                         QStringLiteral("/parvel"));
}

void LegacyImport::moveSupportFolderIfNeeded(const QString &supportPath) {
  moveSupportFolder(legacySupportDir(), supportPath);
}

void LegacyImport::moveSupportFolder(const QString &legacyDir, const QString &supportPath) {
  // A database in the support folder, of whatever origin, ends the move before anything is
  // touched. An empty legacyDir has to stop here as well: the paths built from it would start at
  // the root, as in "/parvel.db".
  if (lexists(supportPath + u'/' + kDbName) || legacyDir.isEmpty())
    return;
  const QFileInfo legacy(legacyDir);
  if (!legacy.isDir() || !QFileInfo(legacyDir + u'/' + kDbName).isFile())
    return;
  // An unreadable folder would list as empty and pass for one with nothing to move, so it is
  // reported instead.
  if (!legacy.isReadable())
    throw AppError(QStringLiteral("Cannot read the folder %1").arg(legacyDir));

  const QStringList entries =
      QDir(legacyDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  QStringList database;
  for (const QString &name : entries) {
    // Matches by prefix, which takes in "parvel.db-wal" and "parvel.db-shm" along with the
    // database. They are only collected here; the other entries move one by one, and a failure
    // with one of them does not stop the rest.
    if (name.startsWith(kDbName)) {
      database.append(name);
      continue;
    }
    if (lexists(supportPath + u'/' + name))
      continue; // taken: stays behind
    try {
      fileops::moveToPathSync(legacyDir + u'/' + name, supportPath + u'/' + name);
    } catch (const std::exception &e) {
      appLogf(QStringLiteral("Legacy import: could not move %1: %2"), name, errorText(e));
    }
  }

  // The database and its companions (log, index, journal) move together or not
  // at all: a database without its log loses data, a log beside a new database
  // corrupts it. The database goes first, so an interrupted move never leaves a
  // log without its database in the support folder.
  checkpoint(legacyDir + u'/' + kDbName);
  // The names were listed before the checkpoint, which may have removed the log and its index.
  // Trying to move a vanished file would fail and send the database back.
  database.removeIf([&](const QString &n) { return !lexists(legacyDir + u'/' + n); });
  std::sort(database.begin(), database.end()); // "parvel.db" sorts first
  // Any companion already in the support folder (even one the legacy folder
  // lacks) would be taken for the moved database's own.
  const QStringList present =
      QDir(supportPath)
          .entryList({kDbName + u'*'}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  if (!present.isEmpty()) {
    appLogf(QStringLiteral("Legacy import: %1 in the support folder; the legacy database stays"),
            present.join(QStringLiteral(", ")));
    return;
  }
  QStringList moved;
  for (const QString &n : database) {
    try {
      fileops::moveToPathSync(legacyDir + u'/' + n, supportPath + u'/' + n);
      moved.append(n);
    } catch (const std::exception &e) {
      appLogf(QStringLiteral("Legacy import: could not move %1: %2; moving the database back"), n,
              errorText(e));
      // Goes back in reverse order, so the database leaves the support folder last. If "parvel.db"
      // and "parvel.db-shm" have moved and "parvel.db-wal" fails, the index returns first and then
      // the database. A file that cannot return is logged and the others are still tried.
      for (auto it = moved.crbegin(); it != moved.crend(); ++it) {
        try {
          fileops::moveToPathSync(supportPath + u'/' + *it, legacyDir + u'/' + *it);
        } catch (const std::exception &back) {
          appLogf(QStringLiteral("Legacy import: could not move %1 back: %2"), *it, errorText(back));
        }
      }
      return;
    }
  }
  QDir().rmdir(legacyDir); // only when empty
}

// Appends the records of one box to rows, choosing the form by the box name; an unknown name adds
// nothing. It may throw after some records have been appended, so the caller passes a copy. A
// missing time becomes now, which is the same for the whole import.
void LegacyImport::convertBox(const LegacyBox &box, const QString &now, LegacyRows &rows) {
  const QString &name = box.name();
  auto requireMap = [&](const LegacyBoxValue &v) {
    if (v.type() != LegacyBoxValue::Type::Map)
      wrongForm(name, QStringLiteral("a record is not a map"));
  };
  if (name == QLatin1String("books")) {
    for (const LegacyBoxValue *v : box.values()) {
      requireMap(*v);
      const Record r{name, *v};
      rows.books.append({r.required("hash"), r.text("title", {}), r.text("localPath", {}),
                         r.text("encoding", QStringLiteral("utf-8")), r.integer("charCount"),
                         r.optText("storagePath"), r.text("updatedAt", now)});
    }
  } else if (name == QLatin1String("progress")) {
    for (const LegacyBoxValue *v : box.values()) {
      requireMap(*v);
      const Record r{name, *v};
      rows.progress.append({r.required("bookHash"), r.integer("charOffset"), r.text("deviceName", {}),
                            r.text("updatedAt", now)});
    }
  } else if (name == QLatin1String("bookmarks")) {
    for (const LegacyBoxValue *v : box.values()) {
      requireMap(*v);
      const Record r{name, *v};
      rows.bookmarks.append({r.required("id"), r.required("bookHash"), r.integer("charOffset"),
                             r.text("preview", {}), r.optText("memo"), r.isTrue("deleted"),
                             r.text("createdAt", now), r.text("updatedAt", now)});
    }
  } else if (name == QLatin1String("sync_meta")) {
    for (const auto &[key, v] : box.entries()) {
      // Keys that are not texts are passed over here, unlike in a settings map, where they fail
      // the box.
      if (!key.isText())
        continue;
      const QString &k = key.textKey();
      // The prefix is six characters long, so "dirty:abc" is stored as "abc".
      if (k.startsWith(QLatin1String("dirty:"))) {
        rows.dirtyKeys.append(k.mid(6));
      } else if (k == QLatin1String("lastSyncedAt")) {
        if (v.type() != LegacyBoxValue::Type::Text)
          wrongForm(name, QStringLiteral("\"lastSyncedAt\" is not a text"));
        rows.lastSyncedAt = v.toText();
      }
    }
  } else if (name == QLatin1String("settings")) {
    if (const LegacyBoxValue *reader = box.get(QStringLiteral("reader")); reader && !reader->isNone())
      rows.readerSettings = toJsonObject(name, *reader);
    // A value of another type counts as false and does not fail the box.
    if (const LegacyBoxValue *local = box.get(QStringLiteral("localMode")))
      rows.localMode = local->type() == LegacyBoxValue::Type::Bool && local->toBool();
  }
}

void LegacyImport::importBoxesIfNeeded(AppDatabase &db) {
  importBoxes(db, app_paths::documentsDir());
}

void LegacyImport::importBoxes(AppDatabase &app, const QString &documentsDir) {
  if (app.alreadyMigrated())
    return;
  // Taken once, so that the records without a time and the marker all carry the same one.
  const QString now = Instant::now().toIso();
  const QString books = QStringLiteral("books");
  // A compacted copy alone is a complete box too: the reader restores it.
  if (!lexists(LegacyBoxFiles::boxFile(documentsDir, books)) &&
      !lexists(LegacyBoxFiles::compactedFile(documentsDir, books))) {
    // Without a books box in either form the other boxes are not looked at or renamed, and the
    // marker is set right away.
    app.setMeta(QLatin1String(kMarkerKey), now);
    return;
  }

  LegacyRows rows;
  QStringList failed;
  {
    // Lives to the end of this block, so every box opened stays locked until the rows are
    // committed, and the renaming below finds the locks released.
    LegacyBoxReader reader(documentsDir);
    for (const QString &name : boxNames()) {
      try {
        // Converting into a copy keeps a box all or nothing: if the fourth book is malformed, the
        // three before it go with the copy and rows stays as it was.
        LegacyRows boxRows = rows;
        convertBox(reader.open(name), now, boxRows);
        rows = std::move(boxRows);
      } catch (const FormatError &e) {
        appLogf(QStringLiteral("Legacy import: the box %1 could not be imported and is set aside: %2"), name,
                e.message());
        // The import goes on with the remaining boxes; the name is kept for the suffix chosen at
        // the end.
        failed.append(name);
      } catch (const std::exception &e) {
        // Locked or unreadable: nothing is lost by trying again at the next start.
        appLogf(QStringLiteral("Legacy import postponed: %1"), errorText(e));
        // Leaves before the marker is set and before any renaming, so boxes that already failed in
        // this run are also read again next time.
        return;
      }
    }

    SqliteDb &db = app.db();
    // An exception from here on leaves the function before the renaming, so the box files keep
    // their names.
    SqlTransaction tx(db);
    for (const auto &b : rows.books)
      db.execute(
          "INSERT OR REPLACE INTO books(hash,title,local_path,encoding,char_count,storage_path,updated_at) "
          "VALUES(?,?,?,?,?,?,?)",
          {b.hash, b.title, b.localPath, b.encoding, b.charCount, b.storagePath, b.updatedAt});
    for (const auto &p : rows.progress)
      db.execute(
          "INSERT OR REPLACE INTO progress(book_hash,char_offset,device_name,updated_at) VALUES(?,?,?,?)",
          {p.bookHash, p.charOffset, p.deviceName, p.updatedAt});
    for (const auto &m : rows.bookmarks)
      db.execute(
          "INSERT OR REPLACE INTO "
          "bookmarks(id,book_hash,char_offset,preview,memo,deleted,created_at,updated_at) "
          "VALUES(?,?,?,?,?,?,?,?)",
          {m.id, m.bookHash, m.charOffset, m.preview, m.memo, m.deleted ? 1 : 0, m.createdAt, m.updatedAt});
    // Unlike the replacing inserts above, a key that is already in the table is left as it is.
    for (const QString &k : rows.dirtyKeys)
      db.execute("INSERT OR IGNORE INTO dirty(key) VALUES(?)", {k});
    if (rows.lastSyncedAt)
      db.execute("INSERT OR REPLACE INTO meta(key,value) VALUES(?,?)", {"lastSyncedAt", *rows.lastSyncedAt});
    if (rows.readerSettings)
      db.execute(
          "INSERT OR REPLACE INTO settings(key,value) VALUES(?,?)",
          {"reader", QString::fromUtf8(QJsonDocument(*rows.readerSettings).toJson(QJsonDocument::Compact))});
    if (rows.localMode)
      app.setMeta(QStringLiteral("localMode"), QStringLiteral("true"));
    // Set before the commit, together with the rows: a marker without them would end the import
    // for good with the data missing.
    app.setMeta(QLatin1String(kMarkerKey), now);
    tx.commit();
  } // boxes closed, locks released

  // A box that was imported gets ".bak" and one that failed gets ".failed", as in
  // "books.hive.bak". Box files that were missing are renamed too, because opening them created
  // them empty.
  for (const QString &name : boxNames())
    setAside(
        LegacyBoxFiles::boxFile(documentsDir, name),
        QLatin1String(failed.contains(name) ? LegacyBoxFiles::kFailedSuffix : LegacyBoxFiles::kBackupSuffix));
}

} // namespace parvel
