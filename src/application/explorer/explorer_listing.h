#pragma once
// The explorer's file-system reads, run as background jobs: one folder's
// entries (links listed as what they point to) and the name search under a
// folder (the capped walk of the file operations, which never enters a link).

#include "application/explorer/explorer_rules.h"

#include <QFuture>

namespace parvel::explorer {

// The direct children of a folder, unsorted; links followed for their kind,
// size and time, a dangling link as a file; other special files left out.
// Throws AppError when the folder cannot be listed.
QList<Entry> listEntriesSync(const QString &folder);
// listEntriesSync, arranged for the tab.
QList<Entry> listFolderSync(const QString &folder, const QString &sort, const QSet<QString> &filter);
QFuture<QList<Entry>> listFolder(QString folder, QString sort, QSet<QString> filter);

// One path as an entry, following a link; a missing target is a dangling file.
Entry entryOf(const QString &path);

struct SearchOutcome {
  QList<Entry> entries; // arranged for the tab
  bool capped = false;
};
SearchOutcome searchSync(const QString &folder, const QString &query, const QSet<QString> &filter);
QFuture<SearchOutcome> search(QString folder, QString query, QSet<QString> filter);

} // namespace parvel::explorer
