#pragma once

#include <QString>

namespace parvel {

class AppDatabase;

// The one-time carry-over of an earlier version's data. Not written yet: both
// steps do nothing, and AppDatabase::open already calls them where they belong.
struct LegacyImport {
  // Before the database is opened: moves the legacy support folder's files in
  // when the support folder has no database yet.
  static void moveSupportFolderIfNeeded(const QString &supportPath);
  // After the schema upgrade: imports the legacy box files once.
  static void importBoxesIfNeeded(AppDatabase &db);
};

} // namespace parvel
