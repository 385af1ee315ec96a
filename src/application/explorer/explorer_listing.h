#pragma once
// The explorer's file-system reads, run as background jobs: one folder's
// entries (links listed as what they point to) and the name search under a
// folder (the capped walk of the file operations, which never enters a link).

#include "application/explorer/explorer_rules.h"

#include <QFuture>

#include <functional>

namespace parvel::explorer {

// The direct children of a folder, unsorted; links followed for their kind,
// size and time, a dangling link as a file; other special files left out.
// Throws AppError when the folder cannot be listed.
QList<Entry> listEntriesSync(const QString &folder);
// listEntriesSync, arranged for the tab.
QList<Entry> listFolderSync(const QString &folder, const QString &sort, const QSet<QString> &filter);
QFuture<QList<Entry>> listFolder(QString folder, QString sort, QSet<QString> filter);

// One delivery of a streamed listing. Rows are only ever appended: each batch
// adds `entries` after the rows delivered before. The first batch (as soon as
// `kFirstBatch` entries are read) is arranged in itself; the last one carries
// the arrangement of the whole folder as `order` (order[k] = the delivered
// row shown k-th), so a view resorts once and keeps its rows' identity.
struct ListingBatch {
  QList<Entry> entries;
  QList<int> order; // last batch only
  // The last batch's whole folder as shown (arranged[k] = delivered row
  // order[k]), made on the worker so the tab only swaps it in.
  QList<Entry> arranged;
  bool last = false;
  QString error; // set on a last batch when the folder cannot be listed
};
inline constexpr int kFirstBatch = 256;
// Streams the listable children of a folder to `sink`; sink returning false
// stops the listing. Never throws: a failure is a last batch with `error`.
void streamFolderSync(const QString &folder, const QString &sort, const QSet<QString> &filter,
                      const std::function<bool(ListingBatch)> &sink, int firstBatch = kFirstBatch);
// The same as a job: each batch is one result of the future; cancelling the
// future stops the walk.
QFuture<ListingBatch> streamFolder(QString folder, QString sort, QSet<QString> filter);

// One path as an entry, following a link; a missing target is a dangling file.
Entry entryOf(const QString &path);

struct SearchOutcome {
  QList<Entry> entries; // arranged for the tab
  bool capped = false;
};
SearchOutcome searchSync(const QString &folder, const QString &query, const QSet<QString> &filter);
QFuture<SearchOutcome> search(QString folder, QString query, QSet<QString> filter);

} // namespace parvel::explorer
