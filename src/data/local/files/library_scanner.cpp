#include "data/local/files/library_scanner.h"

#include "core/encoding/utf8.h"
#include "core/util/cpus.h"
#include "core/util/memory_hint.h"
#include "core/util/native_names.h"
#include "core/util/natural_order.h"
#include "core/util/paths.h"
#include "data/local/store/local_store.h"

#include <QCoroFuture>
#include <QFile>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvel {

namespace {

// A decoded directory entry name; none for "." and ".." and for names that do
// not survive the round trip through QString.
std::optional<QString> entryName(const char *raw) {
  if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
    return std::nullopt;
  const QByteArrayView bytes(raw, qsizetype(qstrlen(raw)));
  // File names are UTF-8 here. Valid UTF-8 comes back from QString byte for
  // byte, except a leading byte-order mark, which the decoding drops.
  if (bytes.startsWith("\xEF\xBB\xBF"))
    return std::nullopt;
  return utf8::decodeStrict(bytes);
}

bool startsWithByteOrderMark(const char *raw, qsizetype len) {
  return len >= 3 && QByteArrayView(raw, 3) == "\xEF\xBB\xBF";
}

// The names skippedInScan turns away, told from the raw bytes ("" never comes
// from a listing).
bool skippedInScanRaw(const char *raw, qsizetype len) {
  if (len == 0 || raw[0] == '.')
    return true;
  return QByteArrayView(raw, len) == "$RECYCLE.BIN" ||
         QByteArrayView(raw, len) == "System Volume Information";
}

// The kind of a file from an ASCII extension without decoding its whole
// name; none when the extension is not plain ASCII (the decoded name decides).
std::optional<EntryKind> kindByAsciiExtension(const char *raw, qsizetype len) {
  const char *dot = static_cast<const char *>(memrchr(raw, '.', size_t(len)));
  if (!dot)
    return EntryKind::Other;
  const qsizetype extLen = len - qsizetype(dot - raw) - 1;
  if (extLen == 0 || extLen > longestFileEnding())
    return std::nullopt; // decided on the decoded name, whose length may differ
  char16_t ext[kLongestEnding + 1];
  ext[0] = u'.';
  for (qsizetype i = 0; i < extLen; ++i) {
    const uchar c = uchar(dot[1 + i]);
    if (c >= 0x80)
      return std::nullopt;
    ext[1 + i] = c;
  }
  return kindForFileName(QStringView(ext, extLen + 1));
}

bool skippedInScan(QStringView name) {
  return name.isEmpty() || name.startsWith(u'.') || name == u"$RECYCLE.BIN" ||
         name == u"System Volume Information";
}

qint64 mtimeMs(const struct stat &st) {
  // tv_nsec is never negative, so this rounds towards minus infinity also
  // before 1970.
  return qint64(st.st_mtim.tv_sec) * 1000 + qint64(st.st_mtim.tv_nsec / 1000000);
}

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId &) const = default;
};

// An open directory stream, closed on scope exit.
class DirStream {
public:
  explicit DirStream(int fd) : dir_(fd >= 0 ? fdopendir(fd) : nullptr) {
    if (fd >= 0 && !dir_)
      ::close(fd);
  }
  ~DirStream() {
    if (dir_)
      closedir(dir_);
  }
  DirStream(const DirStream &) = delete;
  DirStream &operator=(const DirStream &) = delete;

  explicit operator bool() const { return dir_ != nullptr; }
  int fd() const { return dirfd(dir_); }
  dirent *next() { return readdir(dir_); }

private:
  DIR *dir_;
};

int openFolder(const QByteArray &path, bool followLast) {
  return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLast ? 0 : O_NOFOLLOW));
}

// d_type, or the type from lstat/stat when the file system does not fill it in.
unsigned char entryType(int dirFd, const dirent *e, Links links) {
  unsigned char type = e->d_type;
  if (type == DT_UNKNOWN || (type == DT_LNK && links == Links::Follow)) {
    struct stat st;
    if (fstatat(dirFd, e->d_name, &st, links == Links::Follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
      return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode))
      type = DT_DIR;
    else if (S_ISREG(st.st_mode))
      type = DT_REG;
    else if (S_ISLNK(st.st_mode))
      type = DT_LNK;
    else
      type = DT_UNKNOWN;
  }
  return type;
}

// One folder of the walk: its own entries, read and closed before any child is
// entered, so the walk holds one descriptor at a time whatever the depth.
struct Frame {
  // One kept entry, small until the walk ends: its path and name (the
  // path's tail) lie in one of the frame's string blocks.
  struct Found {
    qint64 size;
    qint64 mtimeMs;
    qint32 block;
    qint32 at; // where the path starts in the block
    qint32 pathUnits;
    qint32 nameUnits;
    EntryKind kind;
    bool isDir;
  };
  DirId id{};
  QString relPath; // the folder's, every entry's parentRel
  std::vector<QString> blocks;
  std::vector<Found> entries;
  std::vector<QByteArray> folderPaths; // native path of each folder entry, in order

  static QString share(const QString &block, qint32 at, qint32 units) {
    // Only read here: the block is never written once its entries are made.
    QString::DataPointer &d = const_cast<QString &>(block).data_ptr();
    d.d_ptr()->ref();
    return QString(QString::DataPointer(d.d_ptr(), d.data() + at, units));
  }
  QString pathOf(const Found &f) const { return share(blocks[size_t(f.block)], f.at, f.pathUnits); }
  QString nameOf(const Found &f) const {
    return share(blocks[size_t(f.block)], f.at + f.pathUnits - f.nameUnits, f.nameUnits);
  }
};

// What one thread of the walk reuses from folder to folder: the buffer the
// kernel writes a folder's entries into and the entries of one read that
// pass the checks on their raw names.
struct WalkScratch {
  // Room for several hundred entries: most folders come in one read.
  static constexpr size_t kDirBytes = 32 * 1024;
  struct Candidate {
    const char *raw;
    qsizetype len;
    bool isDir;
    std::optional<EntryKind> kind; // none: decided on the decoded name
    bool statted;                  // st below already read (the type was unknown)
    struct stat st;
  };
  std::unique_ptr<char[]> dirBytes = std::make_unique<char[]>(kDirBytes);
  std::vector<Candidate> candidates;
};

// The entries of one read of a folder into frame. Everything that can be told
// from a raw name is settled first; the kept names are then decoded into one
// string block per read, each path followed by a terminating zero and its
// name its tail, so a folder costs one allocation for all its paths.
void takeEntries(int dirFd, const char *bytes, ssize_t count, const QString &prefix,
                 const QByteArray &nativePrefix, WalkScratch &scratch, Frame &frame) {
  std::vector<WalkScratch::Candidate> &candidates = scratch.candidates;
  candidates.clear();
  qsizetype units = 0;
  for (ssize_t at = 0; at < count;) {
    const auto *e = reinterpret_cast<const struct dirent64 *>(bytes + at);
    at += e->d_reclen;
    const char *raw = e->d_name;
    const qsizetype rawLen = qsizetype(std::strlen(raw));
    // Valid UTF-8 comes back from QString byte for byte, except a leading
    // byte-order mark, which the decoding drops: such a name is left out.
    if (skippedInScanRaw(raw, rawLen) || startsWithByteOrderMark(raw, rawLen))
      continue;
    WalkScratch::Candidate c{raw, rawLen, false, std::nullopt, false, {}};
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      // The file system does not say: one lstat tells, and serves a file's
      // size and time as well.
      if (fstatat(dirFd, raw, &c.st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      type = S_ISDIR(c.st.st_mode) ? DT_DIR : S_ISREG(c.st.st_mode) ? DT_REG : DT_UNKNOWN;
      c.statted = true;
    }
    if (type == DT_DIR) {
      c.isDir = true;
      c.kind = EntryKind::Dir;
    } else if (type == DT_REG) {
      c.kind = kindByAsciiExtension(raw, rawLen);
      if (c.kind && *c.kind == EntryKind::Other)
        continue; // not even its metadata is read
    } else {
      continue; // links, pipes, sockets, devices
    }
    // A unit never takes less than one byte; one more for the zero.
    units += prefix.size() + rawLen + 1;
    candidates.push_back(c);
  }
  if (candidates.empty())
    return;

  QString &block = frame.blocks.emplace_back(units, Qt::Uninitialized);
  const auto blockIndex = qint32(frame.blocks.size() - 1);
  char16_t *data = reinterpret_cast<char16_t *>(block.data());
  frame.entries.reserve(frame.entries.size() + candidates.size());
  qsizetype used = 0;
  for (WalkScratch::Candidate &c : candidates) {
    char16_t *path = data + used;
    std::copy_n(prefix.utf16(), prefix.size(), path);
    qsizetype nameUnits = utf8::decodeStrictInto(QByteArrayView(c.raw, c.len), path + prefix.size());
    if (nameUnits < 0) {
      // Not UTF-8 (a name from a Korean Windows archive, say): kept byte for
      // byte as core/util/native_names.h carries it, never more units than bytes.
      const QString kept = fromNativePath(QByteArrayView(c.raw, c.len));
      std::copy_n(kept.utf16(), kept.size(), path + prefix.size());
      nameUnits = kept.size();
    }
    const QStringView name(path + prefix.size(), nameUnits);
    if (skippedInScan(name))
      continue;
    if (!c.kind) {
      c.kind = kindForFileName(name);
      if (*c.kind == EntryKind::Other)
        continue;
    }
    if (!c.isDir) {
      if (!c.statted && fstatat(dirFd, c.raw, &c.st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      if (!S_ISREG(c.st.st_mode))
        continue;
    }
    const qsizetype pathUnits = prefix.size() + nameUnits;
    path[pathUnits] = u'\0';
    Frame::Found &f = frame.entries.emplace_back();
    f.block = blockIndex;
    f.at = qint32(used);
    f.pathUnits = qint32(pathUnits);
    f.nameUnits = qint32(nameUnits);
    f.kind = *c.kind;
    f.isDir = c.isDir;
    used += pathUnits + 1;
    if (c.isDir) {
      f.size = 0;
      f.mtimeMs = 0;
      QByteArray &native = frame.folderPaths.emplace_back();
      native.reserve(nativePrefix.size() + c.len);
      native.append(nativePrefix).append(c.raw, c.len);
    } else {
      f.size = qint64(c.st.st_size);
      f.mtimeMs = mtimeMs(c.st);
    }
  }
}

template <typename IsAncestor>
std::optional<Frame> readFrame(const QByteArray &nativePath, const QString &relPath, bool isRoot,
                               const IsAncestor &isAncestor, WalkScratch &scratch) {
  const int fd = openFolder(nativePath, isRoot);
  if (fd < 0)
    return std::nullopt;
  const auto closeFd = qScopeGuard([fd] { ::close(fd); });
  struct stat self;
  if (fstat(fd, &self) != 0)
    return std::nullopt;
  Frame frame;
  frame.id = DirId{self.st_dev, self.st_ino};
  if (isAncestor(frame.id))
    return std::nullopt;
  frame.relPath = relPath;
  const QString prefix = relPath.isEmpty() ? QString() : relPath + u'/';
  const QByteArray nativePrefix = nativePath.endsWith('/') ? nativePath : nativePath + '/';
  for (;;) {
    // A read that fails ends the folder with what was read before it.
    const ssize_t n = getdents64(fd, scratch.dirBytes.get(), WalkScratch::kDirBytes);
    if (n <= 0)
      break;
    takeEntries(fd, scratch.dirBytes.get(), n, prefix, nativePrefix, scratch, frame);
  }
  return frame;
}

} // namespace

std::optional<QList<FolderListEntry>> listFolder(const QString &folder, Links links) {
  if (folder.isEmpty())
    return std::nullopt;
  DirStream dir(openFolder(QFile::encodeName(folder), true));
  if (!dir)
    return std::nullopt;
  QList<FolderListEntry> out;
  while (const dirent *e = dir.next()) {
    std::optional<QString> name = entryName(e->d_name);
    if (!name)
      continue;
    const unsigned char type = entryType(dir.fd(), e, links);
    out.append(FolderListEntry{std::move(*name), type == DT_DIR, type == DT_REG});
  }
  return out;
}

bool folderHasImage(const QString &folder, Links links) {
  const auto entries = listFolder(folder, links);
  if (!entries)
    return false;
  return std::any_of(entries->cbegin(), entries->cend(), [](const FolderListEntry &e) {
    return e.isFile && kindForFileName(e.name) == EntryKind::Image;
  });
}

namespace {

// A folder of the parallel walk: its frame once read (none when it could not
// be read or is its own ancestor), its parent for the ancestor check, and one
// slot per child folder.
struct Node {
  const Node *parent = nullptr;
  DirId id{};
  std::optional<Frame> frame;
  std::vector<std::unique_ptr<Node>> folders; // one per folder child, in order
};

bool isAncestor(const Node *node, const DirId &id) {
  for (; node; node = node->parent)
    if (node->id == id)
      return true;
  return false;
}

// Reads the folders below `root` on up to `threads` threads. Each folder is
// read by one thread into its own node; the order of the result is made
// afterwards, so it never depends on which thread was faster.
class ParallelWalk {
public:
  ParallelWalk(int threads, std::atomic<qint64> *found) : threads_(threads), found_(found) {}

  void run(Node &root) {
    queueChildren(root);
    work();
    // Every thread was started by a folder still being read, so all of them
    // are known once the walk is done.
    std::vector<std::thread> pool;
    {
      std::lock_guard lock(mutex_);
      pool.swap(pool_);
    }
    for (std::thread &t : pool)
      t.join();
    if (failure_)
      std::rethrow_exception(failure_);
  }

private:
  struct Task {
    Node *node;
    QByteArray path;
    QString relPath;
  };

  void queueChildren(Node &node) {
    if (!node.frame)
      return;
    Frame &f = *node.frame;
    std::vector<Task> tasks;
    tasks.reserve(f.folderPaths.size());
    size_t folder = 0;
    for (const Frame::Found &e : f.entries) {
      if (!e.isDir)
        continue;
      auto child = std::make_unique<Node>();
      child->parent = &node;
      tasks.push_back(Task{child.get(), std::move(f.folderPaths[folder++]), f.pathOf(e)});
      node.folders.push_back(std::move(child));
    }
    f.folderPaths = {};
    if (found_)
      found_->fetch_add(qint64(f.entries.size()), std::memory_order_relaxed);
    if (tasks.empty())
      return;
    {
      std::lock_guard lock(mutex_);
      if (failure_)
        return;
      for (Task &t : tasks)
        queue_.push_back(std::move(t));
      pending_ += qsizetype(tasks.size());
      // A thread more for each folder that neither a waiting thread nor
      // this one takes next: a small root starts none, a wide one all.
      for (qsizetype want = qsizetype(queue_.size()) - idle_ - 1;
           want > 0 && qsizetype(pool_.size()) < threads_ - 1 && !cannotStart_; --want) {
        try {
          pool_.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
          cannotStart_ = true; // fewer threads than wanted
        }
      }
    }
    if (tasks.size() == 1)
      wake_.notify_one();
    else
      wake_.notify_all();
  }

  void work() {
    std::unique_ptr<WalkScratch> scratch;
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        wake_.wait(lock, [&] { return !queue_.empty() || pending_ == 0; });
        --idle_;
        if (queue_.empty())
          return;
        // Last in, first out: the walk goes deep first and the queue stays short.
        task = std::move(queue_.back());
        queue_.pop_back();
      }
      Node &node = *task.node;
      try {
        if (!scratch)
          scratch = std::make_unique<WalkScratch>();
        node.frame = readFrame(
            task.path, task.relPath, false, [&](const DirId &id) { return isAncestor(node.parent, id); },
            *scratch);
        if (node.frame)
          node.id = node.frame->id;
        queueChildren(node);
      } catch (...) {
        // Out of memory: the walk stops and the caller gets the error.
        std::lock_guard lock(mutex_);
        if (!failure_)
          failure_ = std::current_exception();
        pending_ -= qsizetype(queue_.size());
        queue_.clear();
      }
      bool done;
      {
        std::lock_guard lock(mutex_);
        done = --pending_ == 0;
      }
      if (done)
        wake_.notify_all();
    }
  }

  const int threads_;
  std::atomic<qint64> *const found_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Task> queue_;
  qsizetype pending_ = 0; // folders queued or being read
  qsizetype idle_ = 0;    // threads waiting for a folder
  std::vector<std::thread> pool_;
  bool cannotStart_ = false;
  std::exception_ptr failure_;
};

qsizetype countEntries(const Node &node) {
  qsizetype n = node.frame ? qsizetype(node.frame->entries.size()) : 0;
  for (const auto &c : node.folders)
    n += countEntries(*c);
  return n;
}

// Each folder before its contents, each level in listing order.
void collect(Node &node, QList<ScanEntry> &out) {
  if (!node.frame)
    return;
  const Frame &frame = *node.frame;
  size_t folder = 0;
  for (const Frame::Found &f : frame.entries) {
    ScanEntry &e = out.emplaceBack();
    e.relPath = frame.pathOf(f);
    e.name = frame.nameOf(f);
    e.parentRel = frame.relPath;
    e.isDir = f.isDir;
    e.kind = f.kind;
    e.size = f.size;
    e.mtimeMs = f.mtimeMs;
    if (f.isDir)
      collect(*node.folders[folder++], out);
  }
  node.frame.reset();
}

constexpr int kMaxScanThreads = 8;

} // namespace

QList<ScanEntry> scanFolderSync(const QString &rootPath, std::atomic<qint64> *found) {
  QList<ScanEntry> out;
  if (rootPath.isEmpty())
    return out;
  Node root;
  {
    WalkScratch scratch;
    root.frame = readFrame(
        QFile::encodeName(rootPath), QString(), true, [](const DirId &) { return false; }, scratch);
  }
  if (!root.frame)
    return out;
  root.id = root.frame->id;
  ParallelWalk(std::min(usableCpus(), kMaxScanThreads), found).run(root);
  out.reserve(countEntries(root));
  // A large scan fills its list in huge pages: far fewer first-touch faults.
  adviseLargeBuffer(out.data(), size_t(out.capacity()) * sizeof(ScanEntry));
  collect(root, out);
  if (found)
    found->store(out.size(), std::memory_order_relaxed);
  return out;
}

QStringList scanSeriesUnitsSync(const QString &folder) {
  const auto entries = listFolder(folder, Links::Skip);
  if (!entries)
    return {};
  QStringList names;
  for (const FolderListEntry &e : *entries) {
    if (e.isFile) {
      if (entryOpens(kindForFileName(e.name)) == EntryOpens::asBook)
        names.append(e.name);
    } else if (e.isDir && folderHasImage(paths::join(folder, e.name), Links::Skip)) {
      names.append(e.name);
    }
  }
  // Stable: the episode order need not be transitive across names with and
  // without numbers, and a stable merge stays sound then.
  std::stable_sort(names.begin(), names.end(),
                   [](const QString &a, const QString &b) { return episodeCompare(a, b) < 0; });
  QStringList out;
  out.reserve(names.size());
  for (const QString &name : std::as_const(names))
    out.append(paths::join(folder, name));
  return out;
}

QCoro::Task<QStringList> scanSeriesUnits(QString folder) {
  co_return co_await QtConcurrent::run(&scanSeriesUnitsSync, folder);
}

QCoro::Task<qint64> FolderScanner::rescan(LibraryRoot root) {
  auto job = [path = root.path] { return scanFolderSync(path); };
  const QList<ScanEntry> entries = co_await QtConcurrent::run(job);
  store_.applyScan(root.id, entries);
  co_return qint64(entries.size());
}

} // namespace parvel
