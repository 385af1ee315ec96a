#include "data/local/store/app_database.h"

#include "data/local/legacy/legacy_import.h"
#include "data/local/store/app_paths.h"
#include "data/local/store/schema.h"

#include <QDir>

namespace parvel {

std::unique_ptr<AppDatabase> AppDatabase::open() {
  return open(app_paths::supportDir());
}

std::unique_ptr<AppDatabase> AppDatabase::open(const QString &supportDir) {
  const QString supportPath = QDir::cleanPath(QDir(supportDir).absolutePath());
  if (!QDir().mkpath(supportPath))
    throw AppError(QStringLiteral("Cannot create the support folder %1").arg(supportPath));

  LegacyImport::moveSupportFolderIfNeeded(supportPath);

  const QString file = supportPath + u'/' + fileName();
  SqliteDb db = SqliteDb::open(file);
  // Checked before anything writes to the file: a newer build's database stays as it is.
  const int version = db.userVersion();
  if (version > kSchemaVersion)
    throw SchemaError(QStringLiteral("The database %1 has schema version %2, newer than this version of the "
                                     "application understands (%3). It was not changed.")
                          .arg(file)
                          .arg(version)
                          .arg(kSchemaVersion));

  db.exec("PRAGMA journal_mode=WAL;");
  // Commits on this (the GUI thread's) connection do not wait for the disk: a
  // WAL commit's fsync took 5-50 ms each time. The log stays consistent (a
  // power cut can lose the last commits, never corrupt the file); checkpoints
  // still sync, and LocalStore runs one in the background a second after
  // each burst of commits.
  db.exec("PRAGMA synchronous=NORMAL;");
  db.exec("PRAGMA foreign_keys=ON;");
  schema::migrate(db);

  std::unique_ptr<AppDatabase> app(new AppDatabase(std::move(db), supportPath));
  LegacyImport::importBoxesIfNeeded(*app);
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
