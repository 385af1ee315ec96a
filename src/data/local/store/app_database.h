#pragma once

#include "data/local/store/sqlite_db.h"

#include <QString>

#include <memory>
#include <optional>

namespace parvel {

// Owns "parvel.db" in the support folder: finds and creates the folder, opens
// the file with the write-ahead log and foreign keys on, and brings the schema
// to the current version. LocalStore is its only user.
class AppDatabase {
public:
  // The support folder from app_paths::supportDir().
  static std::unique_ptr<AppDatabase> open();
  // Opens the database in the given support folder, creating the folder when
  // missing. Throws SchemaError for a database newer than this build (the file
  // is left as it was) or a failed upgrade (rolled back), SqlError or AppError
  // for anything else. A damaged file (SqlError::damagedFile) is closed
  // without folding its log into it.
  static std::unique_ptr<AppDatabase> open(const QString &supportPath);

  static QString fileName() { return QStringLiteral("parvel.db"); }

  SqliteDb &db() { return db_; }
  // Absolute, without a trailing separator.
  const QString &supportPath() const { return supportPath_; }

  // State values of the meta table.
  std::optional<QString> meta(const QString &key);
  void setMeta(const QString &key, const QString &value);
  // True once the one-time import of legacy data has run.
  bool alreadyMigrated();

private:
  static std::unique_ptr<AppDatabase> openAfter(SqliteDb &db, const QString &supportPath,
                                                const QString &file);
  AppDatabase(SqliteDb db, QString supportPath) : db_(std::move(db)), supportPath_(std::move(supportPath)) {}

  SqliteDb db_;
  QString supportPath_;
};

} // namespace parvel
