#include "data/local/store/damaged_database.h"

#include "core/util/errors.h"
#include "data/local/store/schema.h"
#include "data/local/store/sqlite_db.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <sqlite3.h>

namespace parvel::damaged_database {

namespace {

// "parvel.db" -> "parvel.damaged-20250101-120000.db", with "-2", "-3" … when
// that name is taken (by the file itself or its log).
QString keptName(const QString &file) {
  const QFileInfo info(file);
  const QString dir = info.absolutePath() + u'/';
  const QString base = info.completeBaseName();
  const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  for (int n = 1;; ++n) {
    const QString name = dir + base + QStringLiteral(".damaged-") + stamp +
                         (n > 1 ? u'-' + QString::number(n) : QString()) + suffix;
    if (!QFileInfo::exists(name) && !QFileInfo::exists(name + QStringLiteral("-wal")) &&
        !QFileInfo::exists(name + QStringLiteral("-shm")))
      return name;
  }
}

QString quoted(const QString &name) {
  QString q = name;
  q.replace(u'"', QStringLiteral("\"\""));
  return u'"' + q + u'"';
}

class Statement {
public:
  Statement(sqlite3 *db, const QString &sql) {
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt *get() const { return stmt_; }
  QString text(int i) const {
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt_, i)),
                             sqlite3_column_bytes(stmt_, i));
  }

private:
  sqlite3_stmt *stmt_ = nullptr;
};

QStringList tablesOf(sqlite3 *db) {
  QStringList out;
  Statement st(
      db, QStringLiteral("SELECT name FROM sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                         "ORDER BY name"));
  while (st && sqlite3_step(st.get()) == SQLITE_ROW)
    out.append(st.text(0));
  return out;
}

QSet<QString> columnsOf(sqlite3 *db, const QString &table) {
  QSet<QString> out;
  Statement st(db, QStringLiteral("SELECT name FROM pragma_table_info(?1)"));
  if (!st)
    return out;
  const QByteArray name = table.toUtf8();
  sqlite3_bind_text(st.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
  while (sqlite3_step(st.get()) == SQLITE_ROW)
    out.insert(st.text(0));
  return out;
}

bool refusedByTheDisk(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_FULL || primary == SQLITE_IOERR;
}

// The rows of one table, in the kept file's order, up to its first
// unreadable page. Throws SqlError when the fresh file cannot take them.
qint64 copyTable(sqlite3 *kept, sqlite3 *into, const QString &table) {
  Statement read(kept, QStringLiteral("SELECT * FROM ") + quoted(table));
  if (!read)
    return 0;
  const int n = sqlite3_column_count(read.get());
  const QSet<QString> known = columnsOf(into, table);
  QStringList columns;
  for (int i = 0; i < n; ++i) {
    const QString c = QString::fromUtf8(sqlite3_column_name(read.get(), i));
    if (!known.contains(c))
      return 0; // not the table this version writes
    columns.append(quoted(c));
  }
  if (columns.isEmpty())
    return 0;
  Statement write(into, QStringLiteral("INSERT OR IGNORE INTO %1(%2) VALUES(%3)")
                            .arg(quoted(table), columns.join(u','),
                                 QStringList(columns.size(), QStringLiteral("?")).join(u',')));
  if (!write)
    return 0;
  qint64 copied = 0;
  while (sqlite3_step(read.get()) == SQLITE_ROW) {
    sqlite3_reset(write.get());
    for (int i = 0; i < n; ++i)
      sqlite3_bind_value(write.get(), i + 1, sqlite3_column_value(read.get(), i));
    if (const int rc = sqlite3_step(write.get()); rc != SQLITE_DONE) {
      // The fresh file refused it for want of room: not a row to skip.
      if (refusedByTheDisk(rc))
        throw SqlError(QStringLiteral("SQLite error %1: %2 [copying %3]")
                           .arg(rc)
                           .arg(QString::fromUtf8(sqlite3_errmsg(into)), table),
                       rc, sqlite3_system_errno(into), QString::fromUtf8(sqlite3_db_filename(into, "main")));
      break;
    }
    copied += sqlite3_changes(into);
  }
  return copied;
}

} // namespace

namespace {

void moveAside(const QString &file, const QString &kept) {
  if (!QFile::rename(file, kept))
    throw AppError(QStringLiteral("The damaged database %1 could not be moved aside").arg(file));
  for (const QString &companion : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
    const QString from = file + companion;
    if (!QFileInfo::exists(from))
      continue;
    // The log belongs to the damaged file: beside a fresh one it would be
    // read as the fresh file's.
    if (!QFile::rename(from, kept + companion) && !QFile::remove(from))
      throw AppError(QStringLiteral("The log of the damaged database %1 could not be moved aside").arg(file));
  }
}

// The fresh library is made under the kept file's name and this ending, and
// moved in once it is whole.
const QString kFreshEnding = QStringLiteral(".fresh");

void removeWithCompanions(const QString &file) {
  for (const QString &companion :
       {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
    QFile::remove(file + companion);
}

} // namespace

QString setAside(const QString &file) {
  const QString kept = keptName(file);
  moveAside(file, kept);
  return kept;
}

qint64 recoverInto(const QString &kept, SqliteDb &into, int schemaVersion) {
  // A read of a file in write-ahead mode makes its log and shared-memory
  // files; those it made go again, so only the kept file stays beside it.
  QStringList madeHere;
  for (const QString &companion : {QStringLiteral("-wal"), QStringLiteral("-shm")})
    if (!QFileInfo::exists(kept + companion))
      madeHere.append(kept + companion);
  sqlite3 *src = nullptr;
  const QByteArray path = kept.toUtf8();
  qint64 copied = 0;
  if (sqlite3_open_v2(path.constData(), &src, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) ==
      SQLITE_OK) {
    // Read-only, and closing folds nothing in. A file shorter than its
    // header says is read as far as it goes.
    sqlite3_db_config(src, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_exec(src, "PRAGMA writable_schema=ON;", nullptr, nullptr, nullptr);
    Statement version(src, QStringLiteral("PRAGMA user_version"));
    const bool sameVersion = version && sqlite3_step(version.get()) == SQLITE_ROW &&
                             sqlite3_column_int(version.get(), 0) == schemaVersion;
    if (sameVersion) {
      try {
        SqlTransaction copying(into);
        for (const QString &table : tablesOf(into.handle())) {
          // Change keys and the folder index come back too, but the reader is
          // told of the records of their own.
          const qint64 n = copyTable(src, into.handle(), table);
          if (table != QLatin1String("dirty") && table != QLatin1String("scan_entries"))
            copied += n;
        }
        copying.commit();
      } catch (...) {
        sqlite3_close_v2(src);
        for (const QString &made : std::as_const(madeHere))
          QFile::remove(made);
        throw;
      }
    }
  }
  sqlite3_close_v2(src);
  for (const QString &made : std::as_const(madeHere))
    QFile::remove(made);
  return copied;
}

namespace {

// The fresh library for the damaged `file`, with what can be read of it,
// checked whole; closed when this returns.
void makeFresh(const QString &fresh, const QString &file, DamagedDatabase &out) {
  SqliteDb db = SqliteDb::open(fresh);
  // A rollback journal: once closed, the fresh library is this one file.
  db.exec("PRAGMA journal_mode=DELETE;");
  schema::migrate(db);
  out.recoveredRows = recoverInto(file, db, kSchemaVersion);
  db.execute("INSERT OR REPLACE INTO meta(key,value) VALUES(?,?)",
             {kRecoveredRowsKey, QString::number(out.recoveredRows)});
  QString verdict;
  {
    SqlStatement check = db.prepare("PRAGMA quick_check(1);");
    verdict = check.next() ? check.text(0) : QString();
  }
  if (verdict != QLatin1String("ok") || db.userVersion() != kSchemaVersion)
    throw AppError(QStringLiteral("The fresh library %1 did not check whole: %2").arg(fresh, verdict));
}

} // namespace

DamagedDatabase replaceDamaged(const QString &file) {
  DamagedDatabase out;
  out.keptAs = keptName(file);
  const QString fresh = out.keptAs + kFreshEnding;
  try {
    removeWithCompanions(fresh);
    makeFresh(fresh, file, out);
  } catch (...) {
    removeWithCompanions(fresh);
    throw;
  }
  // Only now the damaged file moves; a start ended between the two moves is
  // finished by the next one (finishReplace).
  try {
    moveAside(file, out.keptAs);
  } catch (...) {
    removeWithCompanions(fresh);
    throw;
  }
  if (!QFile::rename(fresh, file))
    throw AppError(QStringLiteral("The fresh library %1 could not be moved to %2").arg(fresh, file));
  return out;
}

std::optional<DamagedDatabase> finishReplace(const QString &file) {
  const QFileInfo info(file);
  const QString pattern = info.completeBaseName() + QStringLiteral(".damaged-*") +
                          (info.suffix().isEmpty() ? QString() : u'.' + info.suffix()) + kFreshEnding;
  const QDir dir = info.absoluteDir();
  std::optional<DamagedDatabase> out;
  for (const QString &name : dir.entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System)) {
    const QString fresh = dir.filePath(name);
    const QString kept = fresh.chopped(kFreshEnding.size());
    // Whole (no journal beside it) and the damaged file already aside: the
    // fresh one takes its place. Anything else is a making that was ended.
    if (!out && !QFileInfo::exists(file) && QFileInfo::exists(kept) &&
        !QFileInfo::exists(fresh + QStringLiteral("-journal")) && QFile::rename(fresh, file)) {
      out = DamagedDatabase{kept, 0};
      continue;
    }
    removeWithCompanions(fresh);
  }
  return out;
}

} // namespace parvel::damaged_database
