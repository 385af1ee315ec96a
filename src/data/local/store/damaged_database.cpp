#include "data/local/store/damaged_database.h"

#include "core/util/errors.h"
#include "data/local/store/sqlite_db.h"

#include <QDateTime>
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

// The rows of one table, in the kept file's order, up to its first
// unreadable page.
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
    if (sqlite3_step(write.get()) != SQLITE_DONE)
      break;
    copied += sqlite3_changes(into);
  }
  return copied;
}

} // namespace

QString setAside(const QString &file) {
  const QString kept = keptName(file);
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
  return kept;
}

qint64 recoverInto(const QString &kept, SqliteDb &into, int schemaVersion) noexcept {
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
    if (sameVersion && sqlite3_exec(into.handle(), "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK) {
      for (const QString &table : tablesOf(into.handle())) {
        // Change keys and the folder index come back too, but the reader is
        // told of the records of their own.
        const qint64 n = copyTable(src, into.handle(), table);
        if (table != QLatin1String("dirty") && table != QLatin1String("scan_entries"))
          copied += n;
      }
      if (sqlite3_exec(into.handle(), "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(into.handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
        copied = 0;
      }
    }
  }
  sqlite3_close_v2(src);
  for (const QString &made : std::as_const(madeHere))
    QFile::remove(made);
  return copied;
}

} // namespace parvel::damaged_database
