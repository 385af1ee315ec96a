#include "application/explorer/explorer_listing.h"

#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "core/util/native_names.h"
#include "data/local/files/file_ops.h"
#include "data/local/files/tree_walk.h"

#include <QPromise>
#include <QScopeGuard>
#include <QtConcurrent>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace parvel::explorer {

namespace {

Instant mtimeOf(const struct stat &st) {
  return Instant::fromMicros(qint64(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000);
}

// Fills kind, size and time from a stat of the entry (following a link).
// False for what is neither a folder nor a file.
bool fill(Entry &e, int dirFd, const char *name, EntryType type) {
  struct stat st;
  const int flags = type == EntryType::Link ? 0 : AT_SYMLINK_NOFOLLOW;
  e.isLink = type == EntryType::Link;
  if (::fstatat(dirFd, name, &st, flags) != 0) {
    if (!e.isLink) { // gone meanwhile: listed by what the folder said
      e.isDir = type == EntryType::Dir;
      return true;
    }
    e.dangling = true; // a link to nothing
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    e.isDir = true;
    e.size = 0;
  } else if (S_ISREG(st.st_mode)) {
    e.size = st.st_size;
  } else {
    return false;
  }
  e.modified = mtimeOf(st);
  return true;
}

// The folder's path as the start of its children's paths.
QString childPrefix(const QString &folder) {
  return folder.endsWith(u'/') ? folder : folder + u'/';
}

} // namespace

namespace {

// One child as an entry: false for what the listing leaves out.
bool build(const QString &prefix, int dirFd, const DirChild &c, Entry &e) {
  e.name = fromNativePath(c.name); // every byte kept: the commands act on this name

  e.path = prefix + e.name;
  if (dirFd >= 0)
    return fill(e, dirFd, c.name.constData(), c.type);
  e.isDir = c.type == EntryType::Dir;
  e.isLink = c.type == EntryType::Link;
  return true;
}

// The first children are made entries as they are read, so the first rows
// go out at once; the rest, read first, are made entries in rounds split over
// the pool, since each costs a stat of some microseconds and a big folder
// has tens of thousands.
constexpr qsizetype kFirstRound = 512;
constexpr qsizetype kRound = 8192;
constexpr qsizetype kPiece = 512;

// Reads a folder's children as entries, in the order the file system gives
// them; visit returning false stops. Throws AppError when the folder cannot
// be listed.
void readEntries(const QString &folder, const std::function<bool(Entry &&)> &visit) {
  const QByteArray dir = nativePath(folder);
  const QString prefix = childPrefix(folder);
  const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto closeDir = qScopeGuard([dirFd] {
    if (dirFd >= 0)
      ::close(dirFd);
  });
  qsizetype first = 0;
  bool stopped = false;
  std::vector<DirChild> rest;
  const bool ok = forEachChild(dir, [&](const DirChild &c) {
    if (c.type == EntryType::Other)
      return true;
    if (first == kFirstRound) {
      rest.push_back(c);
      return true;
    }
    ++first;
    Entry e;
    if (build(prefix, dirFd, c, e) && !visit(std::move(e)))
      stopped = true;
    return !stopped;
  });
  if (!ok) {
    const int err = errno;
    appLogf(QStringLiteral("explorer: cannot list '%1': %2"), folder,
            QString::fromLocal8Bit(std::strerror(err)));
    throw AppError(QStringLiteral("%1 (%2)").arg(shownName(folder), fileops::failureReason(err)));
  }
  if (stopped)
    return;

  const qsizetype total = qsizetype(rest.size());
  std::vector<Entry> entries;
  std::vector<char> kept;
  for (qsizetype begin = 0; begin < total; begin += kRound) {
    const qsizetype end = std::min(total, begin + kRound);
    const qsizetype count = end - begin;
    entries.assign(size_t(count), Entry{});
    kept.assign(size_t(count), 0);
    const auto make = [&](qsizetype from, qsizetype to) {
      for (qsizetype i = from; i < to; ++i)
        kept[size_t(i - begin)] = build(prefix, dirFd, rest[size_t(i)], entries[size_t(i - begin)]);
    };
    if (count <= kPiece) {
      make(begin, end);
    } else {
      QList<qsizetype> pieces;
      for (qsizetype at = begin; at < end; at += kPiece)
        pieces.append(at);
      QtConcurrent::blockingMap(pieces, [&](const qsizetype &at) { make(at, std::min(end, at + kPiece)); });
    }
    for (qsizetype i = 0; i < count; ++i) {
      if (kept[size_t(i)] && !visit(std::move(entries[size_t(i)])))
        return;
    }
  }
}

} // namespace

QList<Entry> listEntriesSync(const QString &folder) {
  QList<Entry> out;
  readEntries(folder, [&out](Entry &&e) {
    out.append(std::move(e));
    return true;
  });
  return out;
}

void streamFolderSync(const QString &folder, const QString &sort, const QSet<QString> &filter,
                      const std::function<bool(ListingBatch)> &sink, int firstBatch) {
  QList<Entry> rows; // in delivered order
  bool firstSent = false;
  qsizetype firstCount = 0;
  bool stopped = false;
  try {
    readEntries(folder, [&](Entry &&e) {
      if (!listable(e, filter))
        return true;
      rows.append(std::move(e));
      if (firstSent || rows.size() < firstBatch)
        return true;
      // The first rows go out at once, arranged among themselves; they keep
      // that place as rows 0..n-1 of the delivery.
      const QList<int> order = arrangedOrder(rows, sort);
      QList<Entry> arranged;
      arranged.reserve(rows.size());
      for (int i : order)
        arranged.append(rows[i]);
      rows = arranged;
      firstSent = true;
      firstCount = rows.size();
      ListingBatch first;
      first.entries = std::move(arranged);
      stopped = !sink(std::move(first));
      return !stopped;
    });
  } catch (const std::exception &e) {
    ListingBatch failed;
    failed.last = true;
    failed.error = errorText(e);
    sink(std::move(failed));
    return;
  }
  if (stopped)
    return;
  ListingBatch last;
  last.last = true;
  last.order = arrangedOrder(rows, sort);
  rows.remove(0, firstCount);
  last.entries = std::move(rows);
  sink(std::move(last));
}

QFuture<ListingBatch> streamFolder(QString folder, QString sort, QSet<QString> filter) {
  return QtConcurrent::run([folder, sort, filter](QPromise<ListingBatch> &promise) {
    streamFolderSync(folder, sort, filter, [&promise](ListingBatch batch) {
      if (promise.isCanceled())
        return false;
      promise.addResult(std::move(batch));
      return !promise.isCanceled();
    });
  });
}

QList<Entry> listFolderSync(const QString &folder, const QString &sort, const QSet<QString> &filter) {
  return arrange(listEntriesSync(folder), sort, filter);
}

QFuture<QList<Entry>> listFolder(QString folder, QString sort, QSet<QString> filter) {
  return QtConcurrent::run([folder, sort, filter] { return listFolderSync(folder, sort, filter); });
}

Entry entryOf(const QString &path) {
  Entry e;
  e.path = path;
  e.name = nameOf(path);
  const QByteArray native = nativePath(path);
  struct stat lst;
  const bool present = ::lstat(native.constData(), &lst) == 0;
  e.isLink = present && S_ISLNK(lst.st_mode);
  struct stat st;
  if (::stat(native.constData(), &st) != 0) {
    e.dangling = e.isLink;
    return e;
  }
  e.isDir = S_ISDIR(st.st_mode);
  e.size = e.isDir ? 0 : qint64(st.st_size);
  e.modified = mtimeOf(st);
  return e;
}

SearchOutcome searchSync(const QString &folder, const QString &query, const QSet<QString> &filter) {
  const fileops::SearchResult found = fileops::searchSync(folder, query.toLower());
  QList<Entry> entries;
  entries.reserve(found.paths.size());
  for (const QString &p : found.paths)
    entries.append(entryOf(p));
  return {arrangeSearch(std::move(entries), filter), found.capped};
}

QFuture<SearchOutcome> search(QString folder, QString query, QSet<QString> filter) {
  return QtConcurrent::run([folder, query, filter] { return searchSync(folder, query, filter); });
}

} // namespace parvel::explorer
