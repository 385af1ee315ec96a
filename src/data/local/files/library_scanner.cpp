#include "data/local/files/library_scanner.h"

#include "core/encoding/utf8.h"
#include "core/util/cpus.h"
#include "core/util/natural_order.h"
#include "core/util/paths.h"
#include "data/local/store/local_store.h"

#include <QCoroFuture>
#include <QFile>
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

// `prefix` and the decoded name in one allocation, the name sharing the
// path's tail (a scan keeps both for every entry); false for a name that is
// not strict UTF-8.
bool pathAndName(const QString &prefix, QByteArrayView raw, QString &path, QString &name) {
  // A unit never takes less than one byte.
  QString out(prefix.size() + raw.size(), Qt::Uninitialized);
  char16_t *data = reinterpret_cast<char16_t *>(out.data());
  std::copy_n(prefix.utf16(), prefix.size(), data);
  const qsizetype units = utf8::decodeStrictInto(raw, data + prefix.size());
  if (units < 0)
    return false;
  out.resize(prefix.size() + units);
  QString::DataPointer &d = out.data_ptr();
  if (d.d_ptr()) {
    d.d_ptr()->ref();
    name = QString(QString::DataPointer(d.d_ptr(), d.data() + prefix.size(), units));
  } else {
    name = out.sliced(prefix.size());
  }
  path = std::move(out);
  return true;
}

QByteArray childPath(const QByteArray &folder, const char *name) {
  QByteArray out = folder;
  if (!out.endsWith('/'))
    out += '/';
  out += name;
  return out;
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
  if (extLen == 0 || extLen > 8)
    return std::nullopt; // decided on the decoded name, whose length may differ
  char16_t ext[10];
  ext[0] = u'.';
  for (qsizetype i = 0; i < extLen; ++i) {
    const uchar c = uchar(dot[1 + i]);
    if (c >= 0x80)
      return std::nullopt;
    ext[1 + i] = c;
  }
  return kindForFileName(QStringView(ext, extLen + 1));
}

bool skippedInScan(const QString &name) {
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
  QByteArray nativePath;
  DirId id{};
  struct Child {
    ScanEntry entry;
    QByteArray nativeName; // folders only
  };
  std::vector<Child> children;
  size_t next = 0;
};

template <typename IsAncestor>
std::optional<Frame> readFrame(const QByteArray &nativePath, const QString &relPath, bool isRoot,
                               const IsAncestor &isAncestor) {
  DirStream dir(openFolder(nativePath, isRoot));
  if (!dir)
    return std::nullopt;
  struct stat self;
  if (fstat(dir.fd(), &self) != 0)
    return std::nullopt;
  Frame frame;
  frame.nativePath = nativePath;
  frame.id = DirId{self.st_dev, self.st_ino};
  if (isAncestor(frame.id))
    return std::nullopt;

  const QString prefix = relPath.isEmpty() ? QString() : relPath + u'/';
  // Most folders of a library hold a few dozen entries; a larger one grows.
  frame.children.reserve(24);
  while (const dirent *e = dir.next()) {
    // Everything that can be told from the raw name is settled before a
    // string is made of it, and each string made is kept.
    const char *raw = e->d_name;
    const qsizetype rawLen = qsizetype(std::strlen(raw));
    // Valid UTF-8 comes back from QString byte for byte, except a leading
    // byte-order mark, which the decoding drops: such a name is left out.
    if (skippedInScanRaw(raw, rawLen) || startsWithByteOrderMark(raw, rawLen))
      continue;
    const unsigned char type = entryType(dir.fd(), e, Links::Skip);
    if (type != DT_DIR && type != DT_REG)
      continue; // links, pipes, sockets, devices
    std::optional<EntryKind> kind =
        type == DT_DIR ? std::optional(EntryKind::Dir) : kindByAsciiExtension(raw, rawLen);
    if (kind && *kind == EntryKind::Other)
      continue; // not even its metadata is read
    Frame::Child &child = frame.children.emplace_back();
    ScanEntry &entry = child.entry;
    bool keep = pathAndName(prefix, QByteArrayView(raw, rawLen), entry.relPath, entry.name) &&
                !skippedInScan(entry.name);
    if (keep && !kind) {
      kind = kindForFileName(entry.name);
      keep = *kind != EntryKind::Other;
    }
    if (keep && type == DT_REG) {
      struct stat st;
      keep = fstatat(dir.fd(), raw, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
      if (keep) {
        entry.size = qint64(st.st_size);
        entry.mtimeMs = mtimeMs(st);
      }
    }
    if (!keep) {
      frame.children.pop_back();
      continue;
    }
    entry.kind = *kind;
    if (type == DT_DIR) {
      entry.isDir = true;
      child.nativeName = QByteArray(raw, rawLen);
    }
    entry.parentRel = relPath;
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
    std::vector<std::thread> pool;
    for (int t = 1; t < threads_; ++t) {
      try {
        pool.emplace_back([this] { work(); });
      } catch (const std::system_error &) {
        break; // fewer threads than wanted
      }
    }
    work();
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
    for (Frame::Child &c : f.children) {
      if (!c.entry.isDir)
        continue;
      auto child = std::make_unique<Node>();
      child->parent = &node;
      tasks.push_back(Task{child.get(), childPath(f.nativePath, c.nativeName.constData()), c.entry.relPath});
      node.folders.push_back(std::move(child));
    }
    if (found_)
      found_->fetch_add(qint64(f.children.size()), std::memory_order_relaxed);
    if (tasks.empty())
      return;
    {
      std::lock_guard lock(mutex_);
      if (failure_)
        return;
      for (Task &t : tasks)
        queue_.push_back(std::move(t));
      pending_ += qsizetype(tasks.size());
    }
    if (tasks.size() == 1)
      wake_.notify_one();
    else
      wake_.notify_all();
  }

  void work() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty() || pending_ == 0; });
        if (queue_.empty())
          return;
        // Last in, first out: the walk goes deep first and the queue stays short.
        task = std::move(queue_.back());
        queue_.pop_back();
      }
      Node &node = *task.node;
      try {
        node.frame = readFrame(task.path, task.relPath, false,
                               [&](const DirId &id) { return isAncestor(node.parent, id); });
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
  std::exception_ptr failure_;
};

qsizetype countEntries(const Node &node) {
  qsizetype n = node.frame ? qsizetype(node.frame->children.size()) : 0;
  for (const auto &c : node.folders)
    n += countEntries(*c);
  return n;
}

// Each folder before its contents, each level in listing order.
void collect(Node &node, QList<ScanEntry> &out) {
  if (!node.frame)
    return;
  size_t folder = 0;
  for (Frame::Child &c : node.frame->children) {
    const bool isDir = c.entry.isDir;
    out.append(std::move(c.entry));
    if (isDir)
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
  root.frame = readFrame(QFile::encodeName(rootPath), QString(), true, [](const DirId &) { return false; });
  if (!root.frame)
    return out;
  root.id = root.frame->id;
  ParallelWalk(std::min(usableCpus(), kMaxScanThreads), found).run(root);
  out.reserve(countEntries(root));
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
      const EntryKind kind = kindForFileName(e.name);
      if (kind == EntryKind::Txt || kind == EntryKind::Epub || kind == EntryKind::Archive)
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
