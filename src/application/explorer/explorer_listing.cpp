#include "application/explorer/explorer_listing.h"

#include "core/encoding/utf8.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "core/util/native_names.h"
#include "data/local/files/file_ops.h"
#include "data/local/files/tree_walk.h"

#include <QPromise>
#include <QtConcurrent>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>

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

// The first children are made entries as they are read, so the first rows
// go out at once; the rest, read first, are made entries in pieces over the
// pool, since each costs a stat of some microseconds and a big folder has
// tens of thousands.
constexpr qsizetype kFirstRound = 512;
constexpr qsizetype kPiece = 512;

// The name and the path of a child in one allocation, the name the path's
// tail: a valid UTF-8 name is decoded straight behind the prefix; any other
// keeps every byte as fromNativePath carries it.
void nameAndPath(const QString &prefix, QByteArrayView raw, Entry &e) {
  if (!raw.startsWith("\xEF\xBB\xBF")) {
    // A unit never takes less than one byte.
    QString out(prefix.size() + raw.size(), Qt::Uninitialized);
    char16_t *data = reinterpret_cast<char16_t *>(out.data());
    std::copy_n(prefix.utf16(), prefix.size(), data);
    const qsizetype units = utf8::decodeStrictInto(raw, data + prefix.size());
    if (units >= 0) {
      out.resize(prefix.size() + units);
      QString::DataPointer &d = out.data_ptr();
      d.d_ptr()->ref();
      e.name = QString(QString::DataPointer(d.d_ptr(), d.data() + prefix.size(), units));
      e.path = std::move(out);
      return;
    }
  }
  e.name = fromNativePath(raw); // every byte kept: the commands act on this name
  e.path = prefix + e.name;
}

// A child of the folder by its raw name, kept until it is made an entry.
struct RawChild {
  qsizetype at; // in the listing's name buffer, zero-terminated
  EntryType type;
};

// One child as an entry, its kind, size and time read (a link followed)
// unless `stat` is false: then only a link is read, whose kind the listing
// needs at once. False for what the listing leaves out.
bool build(const QString &prefix, int dirFd, const char *name, EntryType type, Entry &e, bool stat = true) {
  nameAndPath(prefix, QByteArrayView(name, qsizetype(std::strlen(name))), e);
  if (stat || type == EntryType::Link)
    return fill(e, dirFd, name, type);
  e.isDir = type == EntryType::Dir;
  return true;
}

// A folder being listed: its descriptor and the children not yet made entries.
struct FolderRead {
  int fd = -1;
  QString prefix;
  std::vector<char> names;
  std::vector<RawChild> rest;

  FolderRead() = default;
  FolderRead(const FolderRead &) = delete;
  FolderRead &operator=(const FolderRead &) = delete;
  ~FolderRead() {
    if (fd >= 0)
      ::close(fd);
  }
  const char *nameOf(const RawChild &c) const { return names.data() + c.at; }
};

[[noreturn]] void cannotList(const QString &folder, int err) {
  appLogf(QStringLiteral("explorer: cannot list '%1': %2"), folder,
          QString::fromLocal8Bit(std::strerror(err)));
  throw AppError(QStringLiteral("%1 (%2)").arg(shownName(folder), fileops::failureReason(err)));
}

// Reads the folder's children through one descriptor and one buffer: the
// first kFirstRound are made entries and handed to visit as they are read,
// the rest are kept raw in `read`. False when visit stopped. Throws AppError
// when the folder cannot be listed.
bool readFolder(const QString &folder, FolderRead &read, const std::function<bool(Entry &&)> &visit) {
  read.prefix = childPrefix(folder);
  read.fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (read.fd < 0)
    cannotList(folder, errno);
  constexpr size_t kBytes = 32 * 1024;
  const std::unique_ptr<char[]> buf = std::make_unique<char[]>(kBytes);
  qsizetype first = 0;
  for (;;) {
    const ssize_t n = getdents64(read.fd, buf.get(), kBytes);
    if (n < 0)
      cannotList(folder, errno);
    if (n == 0)
      return true;
    for (ssize_t at = 0; at < n;) {
      const auto *d = reinterpret_cast<const struct dirent64 *>(buf.get() + at);
      at += d->d_reclen;
      const char *name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
        continue;
      const EntryType type = entryTypeOf(read.fd, name, d->d_type);
      if (type == EntryType::Other)
        continue;
      if (first < kFirstRound) {
        ++first;
        Entry e;
        if (build(read.prefix, read.fd, name, type, e) && !visit(std::move(e)))
          return false;
        continue;
      }
      const size_t len = std::strlen(name);
      read.rest.push_back(RawChild{qsizetype(read.names.size()), type});
      read.names.insert(read.names.end(), name, name + len + 1);
    }
  }
}

// Runs work(from, to) over [0, count) in pieces on the pool, the calling
// thread taking part.
void inPieces(qsizetype count, const std::function<void(qsizetype, qsizetype)> &work) {
  if (count <= kPiece) {
    work(0, count);
    return;
  }
  QList<qsizetype> pieces;
  for (qsizetype at = 0; at < count; at += kPiece)
    pieces.append(at);
  QtConcurrent::blockingMap(pieces, [&](const qsizetype &at) { work(at, std::min(count, at + kPiece)); });
}

// Makes the kept children [begin, begin + n) of `read` entries on the pool, as
// build does: entries and kept are given n places, kept[i] false for what the
// listing leaves out.
void buildRest(const FolderRead &read, qsizetype begin, qsizetype n, std::vector<Entry> &entries,
               std::vector<char> &kept, bool stat) {
  entries.assign(size_t(n), Entry{});
  kept.assign(size_t(n), 0);
  inPieces(n, [&](qsizetype from, qsizetype to) {
    for (qsizetype i = from; i < to; ++i) {
      const RawChild &c = read.rest[size_t(begin + i)];
      kept[size_t(i)] = build(read.prefix, read.fd, read.nameOf(c), c.type, entries[size_t(i)], stat);
    }
  });
}

// Reads a folder's children as entries, in the order the file system gives
// them; visit returning false stops. Throws AppError when the folder cannot
// be listed.
void readEntries(const QString &folder, const std::function<bool(Entry &&)> &visit) {
  FolderRead read;
  if (!readFolder(folder, read, visit))
    return;
  const qsizetype count = qsizetype(read.rest.size());
  std::vector<Entry> entries;
  std::vector<char> kept;
  buildRest(read, 0, count, entries, kept, true);
  for (qsizetype i = 0; i < count; ++i) {
    if (kept[size_t(i)] && !visit(std::move(entries[size_t(i)])))
      return;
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

namespace {

// The rest of a folder whose first rows are out, ordered by name or type:
// those need no size or time, so the sizes and times are read on the pool
// while the rows are ordered. Gives the rows after the first `firstCount`
// and the order of all of them, as a listing that read everything first
// would.
QList<int> orderWhileFilling(FolderRead &read, const QString &sort, const QSet<QString> &filter,
                             QList<Entry> &rows, qsizetype firstCount) {
  const qsizetype count = qsizetype(read.rest.size());
  std::vector<Entry> entries;
  std::vector<char> kept;
  buildRest(read, 0, count, entries, kept, false);
  std::vector<qsizetype> rowOf(size_t(count), -1);
  for (qsizetype i = 0; i < count; ++i) {
    if (kept[size_t(i)] && listable(entries[size_t(i)], filter)) {
      rowOf[size_t(i)] = rows.size();
      rows.append(entries[size_t(i)]); // the strings shared; the copy is ordered while the original is filled
    }
  }
  // The order is made on a thread of its own beside the stats, which take
  // the pool (no pool thread may be free to make it while this one waits).
  QList<int> order;
  std::exception_ptr orderFailed;
  const auto makeOrder = [&] {
    try {
      order = arrangedOrder(rows, sort);
    } catch (...) {
      orderFailed = std::current_exception();
    }
  };
  std::optional<std::thread> ordering;
  try {
    ordering.emplace(makeOrder);
  } catch (const std::system_error &) {
    // no thread to spare: the order after the stats
  }
  std::vector<char> filled(size_t(count), 1);
  inPieces(count, [&](qsizetype from, qsizetype to) {
    for (qsizetype i = from; i < to; ++i) {
      const RawChild &c = read.rest[size_t(i)];
      if (kept[size_t(i)] && c.type != EntryType::Link)
        filled[size_t(i)] = fill(entries[size_t(i)], read.fd, read.nameOf(c), c.type);
    }
  });
  if (ordering)
    ordering->join();
  else
    makeOrder();
  if (orderFailed)
    std::rethrow_exception(orderFailed);

  // What the stat found is what the folder said, but for a child replaced
  // meanwhile: then the rows are made and ordered again from what was read.
  bool asSaid = true;
  for (qsizetype i = 0; i < count && asSaid; ++i) {
    const RawChild &c = read.rest[size_t(i)];
    if (kept[size_t(i)] && c.type != EntryType::Link)
      asSaid = filled[size_t(i)] && entries[size_t(i)].isDir == (c.type == EntryType::Dir);
  }
  if (asSaid) {
    for (qsizetype i = 0; i < count; ++i)
      if (rowOf[size_t(i)] >= 0)
        rows[rowOf[size_t(i)]] = std::move(entries[size_t(i)]);
    return order;
  }
  rows.resize(firstCount);
  for (qsizetype i = 0; i < count; ++i)
    if (kept[size_t(i)] && filled[size_t(i)] && listable(entries[size_t(i)], filter))
      rows.append(std::move(entries[size_t(i)]));
  return arrangedOrder(rows, sort);
}

} // namespace

void streamFolderSync(const QString &folder, const QString &sort, const QSet<QString> &filter,
                      const std::function<bool(ListingBatch)> &sink, int firstBatch) {
  QList<Entry> rows; // in delivered order
  bool firstSent = false;
  qsizetype firstCount = 0;
  const auto take = [&](Entry &&e) {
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
    return sink(std::move(first));
  };
  ListingBatch last;
  last.last = true;
  try {
    FolderRead read;
    if (!readFolder(folder, read, take))
      return; // stopped
    if (firstSent && sort != u"size" && sort != u"date") {
      last.order = orderWhileFilling(read, sort, filter, rows, firstCount);
    } else {
      // In rounds, so first rows that only come from the rest go out before
      // every stat of a big folder is read.
      constexpr qsizetype kRound = 8192;
      const qsizetype count = qsizetype(read.rest.size());
      std::vector<Entry> entries;
      std::vector<char> kept;
      for (qsizetype begin = 0; begin < count; begin += kRound) {
        const qsizetype n = std::min(kRound, count - begin);
        buildRest(read, begin, n, entries, kept, true);
        for (qsizetype i = 0; i < n; ++i)
          if (kept[size_t(i)] && !take(std::move(entries[size_t(i)])))
            return; // stopped
      }
      last.order = arrangedOrder(rows, sort);
    }
  } catch (const std::exception &e) {
    ListingBatch failed;
    failed.last = true;
    failed.error = errorText(e);
    sink(std::move(failed));
    return;
  }
  last.arranged.reserve(last.order.size());
  for (int i : last.order)
    last.arranged.append(rows[i]);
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
