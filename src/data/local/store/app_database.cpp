#include "data/local/store/app_database.h"

#include "core/util/startup_trace.h"
#include "data/local/legacy/legacy_import.h"
#include "data/local/store/app_paths.h"
#include "data/local/store/schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace parvel {

std::unique_ptr<AppDatabase> AppDatabase::open() {
  return open(app_paths::supportDir());
}

namespace {

// The folders of `path` that do not exist yet, the deepest last.
QStringList missingFolders(const QString &path) {
  QStringList out;
  for (QString folder = path; !folder.isEmpty() && !QFileInfo::exists(folder);) {
    out.prepend(folder);
    const QString up = QFileInfo(folder).absolutePath();
    if (up == folder)
      break;
    folder = up;
  }
  return out;
}

// What a failed open made goes again, so a start on a full disk leaves the
// folder as it found it and the next one begins afresh: a new file, the
// companions it made (a log only while empty: one with writes in it is never
// this open's), and the folders made for it (when empty).
void removeWhatTheOpenMade(const QString &newFile, const QStringList &madeCompanions,
                           const QStringList &madeFolders) {
  if (!newFile.isEmpty())
    QFile::remove(newFile);
  for (const QString &made : madeCompanions)
    if (!newFile.isEmpty() || made.endsWith(QLatin1String("-shm")) || QFileInfo(made).size() == 0)
      QFile::remove(made);
  for (auto it = madeFolders.crbegin(); it != madeFolders.crend(); ++it)
    QDir().rmdir(*it);
}

} // namespace

std::unique_ptr<AppDatabase> AppDatabase::open(const QString &supportDir) {
  const QString supportPath = QDir::cleanPath(QDir(supportDir).absolutePath());
  const QStringList madeFolders = missingFolders(supportPath);
  if (!QDir().mkpath(supportPath)) {
    removeWhatTheOpenMade(QString(), {}, madeFolders);
    throw AppError(QStringLiteral("Cannot create the support folder %1").arg(supportPath));
  }

  const QString file = supportPath + u'/' + fileName();
  QString newFile;
  QStringList madeCompanions;
  try {
    LegacyImport::moveSupportFolderIfNeeded(supportPath);
    startup_trace::mark("store: support folder");
    if (!QFileInfo::exists(file))
      newFile = file;
    for (const QString &companion :
         {QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
      if (!QFileInfo::exists(file + companion))
        madeCompanions.append(file + companion);
    SqliteDb db = SqliteDb::open(file);
    try {
      return openAfter(db, supportPath, file);
    } catch (const SqlError &e) {
      // A damaged file is kept as it was found: closing must not fold its log in.
      if (e.damagedFile())
        db.leaveFileAsItIsOnClose();
      throw;
    }
  } catch (...) {
    removeWhatTheOpenMade(newFile, madeCompanions, madeFolders);
    throw;
  }
}

std::unique_ptr<AppDatabase> AppDatabase::openAfter(SqliteDb &db, const QString &supportPath,
                                                    const QString &file) {
  // Checked before anything writes to the file: a newer build's database stays as it is.
  const int version = db.userVersion();
  if (version > kSchemaVersion)
    throw SchemaError(QStringLiteral("The database %1 has schema version %2, newer than this version of the "
                                     "application understands (%3). It was not changed.")
                          .arg(file)
                          .arg(version)
                          .arg(kSchemaVersion));

  // Damage met in the last run (in pages a start does not read) is looked
  // for in the whole file now; a sound file loses its marker.
  const QString marker = SqliteDb::damageMarkerOf(file);
  if (QFileInfo::exists(marker)) {
    QString verdict;
    {
      SqlStatement check = db.prepare("PRAGMA quick_check(1);");
      verdict = check.next() ? check.text(0) : QStringLiteral("no answer");
    }
    if (verdict != QLatin1String("ok"))
      throw SqlError(QStringLiteral("SQLite error 11: database disk image is malformed [quick check: %1]")
                         .arg(verdict.left(200)),
                     SQLITE_CORRUPT);
    QFile::remove(marker);
  }
  db.noteDamageBesideFile();

  startup_trace::mark("store: opened");
  // A new, empty file holds nothing of the user's: it turns to the log and
  // gets its schema without syncing the disk (six syncs, tens of
  // milliseconds where the disk is busy). A power cut before the first
  // checkpoint (right after the first frame) leaves no file, an empty one or
  // one whose log SQLite ignores, and the next start creates it again.
  const bool isNew = version == 0 && schema::isEmpty(db);
  if (isNew)
    db.exec("PRAGMA synchronous=OFF;");
  db.exec("PRAGMA journal_mode=WAL;");
  db.exec("PRAGMA foreign_keys=ON;");
  startup_trace::mark("store: wal");
  // Everything the user stores (an older file's upgrade included): commits
  // on this (the GUI thread's) connection do not wait for the disk (a WAL
  // commit's fsync took 5-50 ms each time). The log stays consistent (a
  // power cut can lose the last commits, never corrupt the file);
  // checkpoints still sync, and LocalStore runs one in the background a
  // second after each burst of commits.
  const auto userDataSetting = [&db] { db.exec("PRAGMA synchronous=NORMAL;"); };
  if (!isNew)
    userDataSetting();
  schema::migrate(db);
  if (isNew)
    userDataSetting();
  startup_trace::mark("store: schema");

  std::unique_ptr<AppDatabase> app(new AppDatabase(std::move(db), supportPath));
  try {
    LegacyImport::importBoxesIfNeeded(*app);
  } catch (const SqlError &e) {
    if (e.damagedFile())
      app->db().leaveFileAsItIsOnClose();
    throw;
  }
  startup_trace::mark("store: legacy import");
  return app;
}

std::optional<QString> AppDatabase::meta(const QString &key) {
  SqlStatement st = db_.prepare("SELECT value FROM meta WHERE key=?");
  st.bindAll({key});
  if (!st.next())
    return std::nullopt;
  return st.text(0);
}

void AppDatabase::setMeta(const QString &key, const QString &value) {
  db_.execute("INSERT OR REPLACE INTO meta(key,value) VALUES(?,?)", {key, value});
}

bool AppDatabase::alreadyMigrated() {
  return meta(QStringLiteral("legacyBoxesMigratedAt")).has_value();
}

} // namespace parvel
