#pragma once
// The explorer's file-system reads, run as background jobs: one folder's
// entries (links listed as what they point to) and the name search under a
// folder (the capped walk of the file operations, which never enters a link).

#include "application/explorer/explorer_rules.h"

#include <QFuture>

#include <atomic>
#include <functional>
#include <memory>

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
  // A last batch whose rows outside the view still lack their sizes and
  // times (StatsLater): a `filled` batch follows with them.
  bool statsLater = false;
  // After such a last batch: `arranged` again, every size and time read. It
  // is in the last batch's order but when a child changed kind meanwhile
  // (`reordered`): then it is the folder arranged anew.
  bool filled = false;
  bool reordered = false;
};

// Asks a listing by name or type to hand the whole folder over as soon as it
// is ordered, with sizes and times read only for the rows in view (the first
// ones and those from `firstShownRow` on, the view's top row as it scrolls);
// the rest follow in a `filled` batch. Ordering by name or type needs no
// stat, and a stat is most of a big folder's listing.
struct StatsLater {
  std::atomic<int> firstShownRow{0};
};
// The rows read before the hand-over at each of those places: a tall window's screenful.
inline constexpr int kRowsInView = 128;
inline constexpr int kFirstBatch = 256;
// Streams the listable children of a folder to `sink`; sink returning false
// (or `stopped`, asked while stats are read later) stops the listing. Never
// throws: a failure is a last batch with `error`.
void streamFolderSync(const QString &folder, const QString &sort, const QSet<QString> &filter,
                      const std::function<bool(ListingBatch)> &sink, int firstBatch = kFirstBatch,
                      const StatsLater *later = nullptr, const std::function<bool()> &stopped = {});
// The same as a job: each batch is one result of the future; cancelling the
// future stops the walk.
QFuture<ListingBatch> streamFolder(QString folder, QString sort, QSet<QString> filter,
                                   std::shared_ptr<const StatsLater> later = {});

// One path as an entry, following a link; a missing target is a dangling file.
Entry entryOf(const QString &path);

struct SearchOutcome {
  QList<Entry> entries; // arranged for the tab
  bool capped = false;
};
SearchOutcome searchSync(const QString &folder, const QString &query, const QSet<QString> &filter);
QFuture<SearchOutcome> search(QString folder, QString query, QSet<QString> filter);

} // namespace parvel::explorer
