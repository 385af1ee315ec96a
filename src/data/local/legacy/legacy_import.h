#pragma once

#include "data/local/legacy/legacy_box_reader.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvel {

class AppDatabase;

// What the earlier version's five box files hold, as rows for the database.
struct LegacyRows {
  struct BookRow {
    QString hash, title, localPath, encoding;
    qint64 charCount = 0;
    std::optional<QString> storagePath;
    QString updatedAt;
  };
  struct ProgressRow {
    QString bookHash;
    qint64 charOffset = 0;
    QString deviceName, updatedAt;
  };
  struct BookmarkRow {
    QString id, bookHash;
    qint64 charOffset = 0;
    QString preview;
    std::optional<QString> memo;
    bool deleted = false;
    QString createdAt, updatedAt;
  };

  QList<BookRow> books;
  QList<ProgressRow> progress;
  QList<BookmarkRow> bookmarks;
  QStringList dirtyKeys;
  std::optional<QString> lastSyncedAt;
  std::optional<QJsonObject> readerSettings;
  bool localMode = false;
};

// The one-time carry-over of an earlier version's data, run by AppDatabase::open.
struct LegacyImport {
  // The box names, in the order they are read.
  static const QStringList &boxNames();
  static constexpr const char *kMarkerKey = "legacyBoxesMigratedAt";

  // The earlier version's support folder: PARVEL_LEGACY_DIR when set (tests);
  // else APPDATA + "/" + the legacy organisation folder + "/parvel" when APPDATA
  // is set, as on Windows; else the same two folders below the per-user data
  // folder (~/.local/share on Linux).
  static QString legacySupportDir();

  // Before the database is opened: moves the legacy support folder's entries in
  // when the support folder has no database yet.
  static void moveSupportFolderIfNeeded(const QString &supportPath);
  static void moveSupportFolder(const QString &legacyDir, const QString &supportPath);

  // After the schema upgrade: imports the box files of the documents folder
  // once. A box that cannot be decoded or converted is logged, skipped and
  // renamed with the failed suffix; the others are imported and renamed with
  // the backup suffix, and the marker is written. When a box cannot be opened
  // at all (locked, unreadable) nothing is imported and the next start retries.
  static void importBoxesIfNeeded(AppDatabase &db);
  static void importBoxes(AppDatabase &db, const QString &documentsDir);

  // Converts one open box into rows (the name says which box it is). Throws
  // FormatError for a record of the wrong form.
  static void convertBox(const LegacyBox &box, const QString &now, LegacyRows &rows);
};

} // namespace parvel
