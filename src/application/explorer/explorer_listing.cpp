#include "application/explorer/explorer_listing.h"

#include "core/encoding/utf8.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "core/util/native_names.h"
#include "data/local/files/file_ops.h"
#include "data/local/files/tree_walk.h"

#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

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
// the rest are handed to `rest` when given, else kept raw in `read`. False
// when visit stopped. Throws AppError when the folder cannot be listed.
bool readFolder(const QString &folder, FolderRead &read, const std::function<bool(Entry &&)> &visit,
                const std::function<void(const char *, EntryType)> &rest = {}) {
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
      if (rest) {
        rest(name, type);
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

// The children a streamed listing reads after its first round, made entries
// while the folder is still being read: every kPiece of them are one piece,
// whose names helpers on the pool decode as soon as it is full and whose
// kinds, sizes and times they then read (each a stat of some microseconds).
// Whoever waits for a piece takes part, so the work ends even when no pool
// thread is free.
class PiecedRest {
public:
  struct Piece {
    std::vector<char> names; // zero-terminated, one after the other
    std::vector<RawChild> children;
    std::vector<Entry> entries; // names decoded; links already read
    std::vector<char> kept;     // 0 for what the listing leaves out
    // Of the stat, kept apart from the entries, which may be copied meanwhile:
    // kind, size and time, and whether it found a folder or a file.
    std::vector<Entry> stats;
    std::vector<char> filled;
    bool decoded = false, statted = false;
    // Per child: 2 once its stats and filled are read, which then stay (a
    // listing that reads the rest later takes those).
    std::unique_ptr<std::atomic<char>[]> statState;

    const char *nameOf(const RawChild &c) const { return names.data() + c.at; }
    // The entry with what its stat found.
    Entry &complete(size_t i) {
      completeEntry(entries[i], i);
      return entries[i];
    }
    // Gives e (child i's entry, wherever it went) what the stat found.
    void completeEntry(Entry &e, size_t i) const {
      if (children[i].type != EntryType::Link) {
        e.isDir = stats[i].isDir;
        e.size = stats[i].size;
        e.modified = stats[i].modified;
      }
    }
  };

  // Helpers leave one core to the reading thread and one to the GUI thread,
  // which paints the first rows meanwhile (with every core busy they came
  // up to 60 ms later on four cores).
  // With `statsAside` they and the waiting thread only decode: the stats are
  // read by a thread of the lowest priority, on a core nothing else wants,
  // until stopStats (StatsLater reads the rest).
  PiecedRest(const FolderRead &read, bool statsAside)
      : read_(read), maxHelpers_(std::max(1, QThread::idealThreadCount() - 2)), statsAside_(statsAside) {}
  PiecedRest(const PiecedRest &) = delete;
  PiecedRest &operator=(const PiecedRest &) = delete;
  // Stops the helpers and waits until none runs (they use the folder's descriptor).
  ~PiecedRest() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
      cv_.notify_all();
    }
    if (statter_.joinable())
      statter_.join();
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return helpers_ == 0; });
  }

  // The reading thread only.
  void add(const char *name, EntryType type) {
    const size_t len = std::strlen(name);
    open_.children.push_back(RawChild{qsizetype(open_.names.size()), type});
    open_.names.insert(open_.names.end(), name, name + len + 1);
    if (qsizetype(open_.children.size()) == kPiece)
      push();
  }
  void finish() {
    if (!open_.children.empty())
      push();
    std::lock_guard lock(m_);
    finished_ = true;
  }
  qsizetype count() const { return qsizetype(pieces_.size()); } // after finish

  // Every piece's names decoded; its stats may still be read.
  void waitDecoded() {
    waitFor([this] { return decoded_ == qsizetype(pieces_.size()); }, Take::decode);
  }
  // No more stats read by piece: the children whose statState is not 2 are
  // left to the caller (StatsLater). Waits for no stat under way: the thread
  // reading it may be the lowest priority's, waiting for a core.
  void stopStats() {
    statsStopping_ = true;
    std::lock_guard lock(m_);
    statsStopped_ = true;
    cv_.notify_all();
  }
  // Piece k whole, its stats read.
  Piece &waitPiece(qsizetype k) {
    waitFor([this, k] { return pieces_[size_t(k)].statted; });
    return pieces_[size_t(k)];
  }
  void waitAll() {
    waitFor([this] { return statted_ == qsizetype(pieces_.size()); });
  }
  Piece &piece(qsizetype k) { return pieces_[size_t(k)]; } // after waitAll

private:
  enum class Take { any, decode, stats };

  void push() {
    open_.statState = std::make_unique<std::atomic<char>[]>(open_.children.size());
    if (statsAside_ && pieces_.empty() && QThread::idealThreadCount() > 1) {
      try {
        statter_ = std::thread([this] {
          ::setpriority(PRIO_PROCESS, pid_t(::gettid()), 19); // its own thread only
          std::unique_lock lock(m_);
          while (!stop_ && !statsStopped_ && !failed_)
            if (!runOne(lock, Take::stats))
              cv_.wait(lock);
        });
      } catch (const std::system_error &) { // no thread: StatsLater reads them all
      }
    }
    std::lock_guard lock(m_);
    pieces_.push_back(std::move(open_));
    open_ = Piece{};
    toDecode_.push_back(qsizetype(pieces_.size()) - 1);
    if (helpers_ < maxHelpers_) {
      ++helpers_;
      if (!QThreadPool::globalInstance()->tryStart([this] { help(); }))
        --helpers_; // none free: the waiting thread does the work
    }
    cv_.notify_all();
  }

  void help() {
    std::unique_lock lock(m_);
    while (runOne(lock, statsAside_ ? Take::decode : Take::any)) {
    }
    --helpers_;
    cv_.notify_all();
  }

  // Waits until ready() (under the lock), running queued work meanwhile.
  template <typename Ready> void waitFor(Ready ready, Take take = Take::any) {
    std::unique_lock lock(m_);
    for (;;) {
      if (failed_)
        std::rethrow_exception(failed_);
      if (finished_ && ready())
        return;
      if (!runOne(lock, take))
        cv_.wait(lock);
    }
  }

  // Runs one queued step of those `take` allows, decoding first (the order
  // waits on names); false when none is queued. Called and returns with the
  // lock held.
  bool runOne(std::unique_lock<std::mutex> &lock, Take take) {
    if (stop_ || failed_)
      return false;
    const bool decode = take != Take::stats && !toDecode_.empty();
    if (!decode && (take == Take::decode || statsStopped_))
      return false;
    std::deque<qsizetype> &queue = decode ? toDecode_ : toStat_;
    if (queue.empty())
      return false;
    const qsizetype k = queue.front();
    queue.pop_front();
    Piece &p = pieces_[size_t(k)];
    lock.unlock();
    std::exception_ptr failed;
    try {
      decode ? decodeNames(p) : readStats(p);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    if (failed) {
      failed_ = failed;
    } else if (decode) {
      p.decoded = true;
      ++decoded_;
      toStat_.push_back(k);
    } else if (!statsStopping_.load(std::memory_order_relaxed)) {
      p.statted = true;
      ++statted_;
    }
    cv_.notify_all();
    return true;
  }

  void decodeNames(Piece &p) const {
    const size_t n = p.children.size();
    p.entries.assign(n, Entry{});
    p.kept.assign(n, 0);
    for (size_t i = 0; i < n; ++i)
      p.kept[i] =
          build(read_.prefix, read_.fd, p.nameOf(p.children[i]), p.children[i].type, p.entries[i], false);
  }
  // Ends early, the piece not statted, when stopStats is called meanwhile.
  void readStats(Piece &p) const {
    const size_t n = p.children.size();
    p.stats.assign(n, Entry{});
    p.filled.assign(n, 1);
    for (size_t i = 0; i < n; ++i) {
      if (statsStopping_.load(std::memory_order_relaxed))
        return;
      const RawChild &c = p.children[i];
      if (p.kept[i] && c.type != EntryType::Link)
        p.filled[i] = fill(p.stats[i], read_.fd, p.nameOf(c), c.type);
      p.statState[i].store(2, std::memory_order_release);
    }
  }

  const FolderRead &read_;
  const int maxHelpers_;
  const bool statsAside_;
  std::thread statter_; // with statsAside_
  Piece open_;          // being filled by the reading thread
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Piece> pieces_; // grows at the end only: elements stay in place
  std::deque<qsizetype> toDecode_, toStat_;
  qsizetype decoded_ = 0, statted_ = 0;
  int helpers_ = 0;
  bool finished_ = false, stop_ = false, statsStopped_ = false;
  std::atomic<bool> statsStopping_{false}; // read without the lock, by readStats
  std::exception_ptr failed_;
};

// The rest of a folder whose first rows are out, ordered by name or type,
// which need no size or time: once every name is decoded the rows after the
// first `firstCount` are moved in from the pieces and the whole folder is
// ordered and arranged, while stats may still be read.
struct Named {
  std::vector<std::vector<qsizetype>> rowOf; // piece k's child i is row rowOf[k][i], -1 for none
  QList<int> order;
  QList<int> shownAt; // shownAt[row] = its place in the arranged folder
};

Named orderNames(PiecedRest &rest, const QString &sort, const QSet<QString> &filter, QList<Entry> &rows,
                 QList<Entry> &arranged) {
  rest.waitDecoded();
  Named n;
  // The stats go apart, so the decoded entries move into the rows at once.
  n.rowOf.resize(size_t(rest.count()));
  for (qsizetype k = 0; k < rest.count(); ++k) {
    PiecedRest::Piece &p = rest.piece(k);
    n.rowOf[size_t(k)].assign(p.entries.size(), -1);
    for (size_t i = 0; i < p.entries.size(); ++i) {
      if (p.kept[i] && listable(p.entries[i], filter)) {
        n.rowOf[size_t(k)][i] = rows.size();
        rows.append(std::move(p.entries[i])); // the kind the folder said
      }
    }
  }
  n.order = arrangedOrder(rows, sort);
  // Copied in delivered order, which is the order of the strings in
  // memory: read in order, each row written to its place.
  n.shownAt.resize(rows.size());
  for (int k = 0; k < int(n.order.size()); ++k)
    n.shownAt[n.order[k]] = k;
  arranged.resize(n.order.size());
  for (qsizetype r = 0; r < rows.size(); ++r)
    arranged[n.shownAt[r]] = rows[r]; // the strings shared; sizes and times below
  return n;
}

// Whether every stat read found what the folder said: a folder or a file as
// its entry said, not gone to a special file.
bool readAsSaid(PiecedRest &rest) {
  for (qsizetype k = 0; k < rest.count(); ++k) {
    const PiecedRest::Piece &p = rest.piece(k);
    for (size_t i = 0; i < p.children.size(); ++i)
      if (p.kept[i] && p.children[i].type != EntryType::Link &&
          !(p.filled[i] && p.stats[i].isDir == (p.children[i].type == EntryType::Dir)))
        return false;
  }
  return true;
}

// Every stat read: gives the rows and the arranged folder what they found.
// A child replaced meanwhile makes the rows and their order anew from what
// was read (then the order returned differs from named.order).
QList<int> completeRows(PiecedRest &rest, const QString &sort, const QSet<QString> &filter,
                        QList<Entry> &rows, qsizetype firstCount, QList<Entry> &arranged,
                        const Named &named) {
  if (readAsSaid(rest)) {
    for (qsizetype k = 0; k < rest.count(); ++k) {
      const PiecedRest::Piece &p = rest.piece(k);
      for (size_t i = 0; i < p.children.size(); ++i) {
        if (const qsizetype r = named.rowOf[size_t(k)][i]; r >= 0) {
          p.completeEntry(rows[r], i);
          p.completeEntry(arranged[named.shownAt[r]], i);
        }
      }
    }
    return named.order;
  }
  const QList<Entry> moved = std::exchange(rows, rows.first(firstCount));
  for (qsizetype k = 0; k < rest.count(); ++k) {
    PiecedRest::Piece &p = rest.piece(k);
    for (size_t i = 0; i < p.children.size(); ++i) {
      if (!p.kept[i] || !p.filled[i])
        continue;
      const qsizetype r = named.rowOf[size_t(k)][i];
      Entry e = r >= 0 ? moved[r] : std::move(p.entries[i]);
      p.completeEntry(e, i);
      if (listable(e, filter))
        rows.append(std::move(e));
    }
  }
  const QList<int> order = arrangedOrder(rows, sort);
  arranged.clear();
  for (int i : order)
    arranged.append(rows[i]);
  return order;
}

// The stats of a folder ordered without them (StatsLater), by arranged place.
// Only the thread that made it writes the arranged folder; helpers at the
// lowest priority read stats into places' slots, and whatever a helper has
// not finished when that thread is done otherwise it reads itself, so a
// helper waiting for a core never holds the listing up.
class LaterStats {
public:
  // The stats the pieces read while the folder was read go in at once.
  LaterStats(const FolderRead &read, PiecedRest &rest, const Named &named, QList<Entry> &arranged)
      : read_(read), rest_(rest), out_(arranged.data()), places_(arranged.size()),
        at_(size_t(places_), {-1, 0}), state_(std::make_unique<std::atomic<char>[]>(size_t(places_))),
        bad_(size_t(places_), 0), gone_(size_t(places_), 0) {
    inReadOrder_.reserve(size_t(places_));
    for (qsizetype k = 0; k < rest.count(); ++k) {
      const PiecedRest::Piece &p = rest.piece(k);
      for (size_t i = 0; i < p.children.size(); ++i) {
        const qsizetype r = named.rowOf[size_t(k)][i];
        if (r < 0 || p.children[i].type == EntryType::Link)
          continue;
        const qsizetype place = named.shownAt[r];
        at_[size_t(place)] = {qint32(k), qint32(i)};
        if (p.statState[i].load(std::memory_order_acquire) == 2) {
          apply(place, p.stats[i], p.filled[i]);
          state_[size_t(place)] = kMine;
        } else {
          inReadOrder_.push_back(place);
        }
      }
    }
  }

  // The arranged folder written from now on: a copy of the one written so far.
  void writeTo(QList<Entry> &arranged) { out_ = arranged.data(); }
  // The arranging thread: the places [from, to) not read yet.
  void read(qsizetype from, qsizetype to) {
    for (qsizetype place = std::max<qsizetype>(0, from); place < std::min(to, places_); ++place)
      readMine(place);
  }
  // The arranging thread: every place, `helpers` threads helping, steps of
  // children in the folder's order (a tenth cheaper than in the arranged
  // order); the rows at `top` first. False when `stopped` said so.
  bool readAll(qsizetype top, int helpers, const std::function<bool()> &stopped) {
    if (helpers > 0 && steps() > 2)
      slots_ = std::make_unique<Slot[]>(size_t(places_));
    for (int h = 0; h < helpers && steps() > 2; ++h) {
      try {
        helpers_.emplace_back([this] {
          ::setpriority(PRIO_PROCESS, pid_t(::gettid()), 19); // its own thread only
          for (qsizetype s; (s = next_.fetch_add(1)) < steps();)
            for (qsizetype j = s * kStep; j < std::min((s + 1) * kStep, readCount()); ++j)
              if (!help(inReadOrder_[size_t(j)]))
                return;
        });
      } catch (const std::system_error &) { // no thread: the others read them
        break;
      }
    }
    read(top, top + kRowsInView);
    for (qsizetype s; (s = next_.fetch_add(1)) < steps();) {
      if (stopped && stopped()) {
        stop_ = true;
        return false;
      }
      for (qsizetype j = s * kStep; j < std::min((s + 1) * kStep, readCount()); ++j)
        readMine(inReadOrder_[size_t(j)]);
    }
    stop_ = true;
    // What the helpers read goes in; what they are still reading is read here.
    for (const qsizetype place : inReadOrder_)
      readMine(place);
    return true;
  }
  // Whether the places [from, to) read so far found what the folder said.
  bool asSaid(qsizetype from, qsizetype to) const {
    for (qsizetype place = std::max<qsizetype>(0, from); place < std::min(to, places_); ++place)
      if (bad_[size_t(place)])
        return false;
    return true;
  }
  bool asSaid() const { return asSaid(0, places_); }
  // A place whose child became a special file meanwhile.
  bool gone(qsizetype place) const { return gone_[size_t(place)]; }
  // Joins the helpers (they stop at their next child).
  ~LaterStats() {
    stop_ = true;
    for (std::thread &h : helpers_)
      h.join();
  }

private:
  static constexpr qsizetype kStep = 256;
  // A place's state: not taken, a helper reading it, its slot read, gone in.
  static constexpr char kFree = 0, kHelping = 1, kInSlot = 2, kMine = 3;
  // What a helper's stat found.
  struct Slot {
    qint64 size;
    qint64 micros;
    bool isDir, hasTime, found;
  };

  qsizetype readCount() const { return qsizetype(inReadOrder_.size()); }
  qsizetype steps() const { return (readCount() + kStep - 1) / kStep; }
  bool stat(qsizetype place, Entry &st) const {
    const auto [k, i] = at_[size_t(place)];
    const PiecedRest::Piece &p = rest_.piece(k);
    const RawChild &c = p.children[size_t(i)];
    return fill(st, read_.fd, p.nameOf(c), c.type);
  }
  // The arranging thread only.
  void apply(qsizetype place, const Entry &st, bool found) {
    Entry &e = out_[place];
    if (!found || st.isDir != e.isDir)
      bad_[size_t(place)] = 1;
    gone_[size_t(place)] = !found;
    e.isDir = st.isDir;
    e.size = st.size;
    e.modified = st.modified;
  }
  void readMine(qsizetype place) {
    if (at_[size_t(place)].first < 0)
      return;
    std::atomic<char> &state = state_[size_t(place)];
    for (char was = state.load(std::memory_order_acquire);;) {
      if (was == kMine)
        return;
      if (was == kInSlot) {
        state.store(kMine, std::memory_order_relaxed);
        const Slot &slot = slots_[size_t(place)];
        Entry st;
        st.isDir = slot.isDir;
        st.size = slot.size;
        if (slot.hasTime)
          st.modified = Instant::fromMicros(slot.micros);
        apply(place, st, slot.found);
        return;
      }
      // Free, or a helper on it: taken from it, which drops what it reads.
      if (state.compare_exchange_weak(was, kMine, std::memory_order_acq_rel))
        break;
    }
    Entry st;
    const bool found = stat(place, st);
    apply(place, st, found);
  }
  // A helper: false once told to stop.
  bool help(qsizetype place) {
    if (stop_.load(std::memory_order_relaxed))
      return false;
    std::atomic<char> &state = state_[size_t(place)];
    char was = kFree;
    if (!state.compare_exchange_strong(was, kHelping, std::memory_order_acq_rel))
      return true;
    Entry st;
    const bool found = stat(place, st);
    slots_[size_t(place)] = {st.size, st.modified ? st.modified->micros() : 0, st.isDir,
                             st.modified.has_value(), found};
    was = kHelping;
    state.compare_exchange_strong(was, kInSlot, std::memory_order_acq_rel); // else taken meanwhile
    return true;
  }

  const FolderRead &read_;
  PiecedRest &rest_;
  Entry *out_; // the arranged folder's entries, unshared
  const qsizetype places_;
  std::vector<std::pair<qint32, qint32>> at_; // the piece and child a place needs a stat of, if any
  std::unique_ptr<std::atomic<char>[]> state_;
  std::unique_ptr<Slot[]> slots_; // while helpers read
  std::vector<char> bad_, gone_;
  std::vector<qsizetype> inReadOrder_; // the places needing a stat, in the folder's order
  std::atomic<qsizetype> next_{0};     // the next step to take
  std::atomic<bool> stop_{false};
  std::vector<std::thread> helpers_;
};

// The folder made anew from what the stats found, when a child was replaced
// meanwhile: the first rows as they were delivered, then the rest in
// delivered order, those gone to special files left out, each with the kind
// its stat found (all taken from their arranged places); gives their order.
QList<int> rearrange(qsizetype firstCount, const Named &named, const LaterStats &stats,
                     const QList<Entry> &arranged, const QString &sort, const QSet<QString> &filter,
                     QList<Entry> &newRows, QList<Entry> &newArranged) {
  newRows.clear();
  for (qsizetype r = 0; r < named.shownAt.size(); ++r) {
    const qsizetype place = named.shownAt[r];
    if (r < firstCount || (!stats.gone(place) && listable(arranged[place], filter)))
      newRows.append(arranged[place]);
  }
  const QList<int> order = arrangedOrder(newRows, sort);
  newArranged.clear();
  newArranged.reserve(order.size());
  for (int i : order)
    newArranged.append(newRows[i]);
  return order;
}

} // namespace

void streamFolderSync(const QString &folder, const QString &sort, const QSet<QString> &filter,
                      const std::function<bool(ListingBatch)> &sink, int firstBatch, const StatsLater *later,
                      const std::function<bool()> &stopped) {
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
  const bool byName = sort != u"size" && sort != u"date";
  ListingBatch last;
  last.last = true;
  try {
    FolderRead read;
    PiecedRest rest(read, later && byName); // gone before the folder's descriptor is closed
    if (!readFolder(folder, read, take, [&rest](const char *name, EntryType type) { rest.add(name, type); }))
      return; // stopped
    rest.finish();
    if (firstSent && byName && later) {
      const Named named = orderNames(rest, sort, filter, rows, last.arranged);
      rest.stopStats(); // what the pieces read meanwhile is kept
      LaterStats stats(read, rest, named, last.arranged);
      // The rows a view shows first, and those at its top if it kept a scroll.
      const qsizetype top = later->firstShownRow.load(std::memory_order_relaxed);
      stats.read(0, kRowsInView);
      stats.read(top, top + kRowsInView);
      const int helpers = QThread::idealThreadCount() > 1 ? std::max(1, QThread::idealThreadCount() - 2) : 0;
      if (!stats.asSaid(0, kRowsInView) || !stats.asSaid(top, top + kRowsInView)) {
        // A child changed kind already: every stat now, the folder made anew.
        stats.readAll(top, helpers, {});
        QList<Entry> newRows;
        const QList<Entry> arranged = std::exchange(last.arranged, {});
        last.order = rearrange(firstCount, named, stats, arranged, sort, filter, newRows, last.arranged);
        rows = std::move(newRows);
      } else {
        last.order = named.order;
        last.statsLater = true;
        rows.remove(0, firstCount);
        last.entries = std::move(rows);
        QList<Entry> arranged = last.arranged; // shared with the batch until it is copied below
        if (!sink(std::move(last)))
          return;          // stopped
        arranged.detach(); // the rest of the stats go to this thread's copy
        stats.writeTo(arranged);
        if (!stats.readAll(later->firstShownRow.load(std::memory_order_relaxed), helpers, stopped))
          return; // stopped
        ListingBatch filled;
        filled.filled = true;
        if (stats.asSaid()) {
          filled.arranged = std::move(arranged);
        } else { // a child changed kind meanwhile
          QList<Entry> newRows;
          rearrange(firstCount, named, stats, arranged, sort, filter, newRows, filled.arranged);
          filled.reordered = true;
        }
        sink(std::move(filled));
        return;
      }
    } else if (firstSent && byName) {
      const Named named = orderNames(rest, sort, filter, rows, last.arranged);
      rest.waitAll();
      last.order = completeRows(rest, sort, filter, rows, firstCount, last.arranged, named);
    } else {
      // Piece by piece, so first rows that only come from the rest go out
      // before every stat of a big folder is read.
      for (qsizetype k = 0; k < rest.count(); ++k) {
        PiecedRest::Piece &p = rest.waitPiece(k);
        for (size_t i = 0; i < p.children.size(); ++i)
          if (p.kept[i] && p.filled[i] && !take(std::move(p.complete(i))))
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
  if (last.arranged.isEmpty()) {
    last.arranged.reserve(last.order.size());
    for (int i : last.order)
      last.arranged.append(rows[i]);
  }
  rows.remove(0, firstCount);
  last.entries = std::move(rows);
  sink(std::move(last));
}

QFuture<ListingBatch> streamFolder(QString folder, QString sort, QSet<QString> filter,
                                   std::shared_ptr<const StatsLater> later) {
  return QtConcurrent::run([folder, sort, filter, later](QPromise<ListingBatch> &promise) {
    streamFolderSync(
        folder, sort, filter,
        [&promise](ListingBatch batch) {
          if (promise.isCanceled())
            return false;
          promise.addResult(std::move(batch));
          return !promise.isCanceled();
        },
        kFirstBatch, later.get(), [&promise] { return promise.isCanceled(); });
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
