// Permanent deletion, copy and move.
//
// Every copy is written under a temporary name in the destination folder
// (".parvel-part-…", a dot-file the explorer does not list) and renamed to
// its real name only when complete; the source of a move goes only after
// that, by a rename to a temporary name beside it and then removal. Each
// step is noted in the transfer journal first, so what a killed transfer
// left is recognised and cleared at the next start: nothing is ever
// half-present under a real name.
#include "data/local/files/file_ops_support.h"

#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/file_open.h"
#include "data/local/files/tree_walk.h"

#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <vector>

namespace parvel::fileops {

using namespace detail;

namespace {

// True when inner is outer itself or lies below it (both canonical).
bool sameOrBelow(const QString &inner, const QString &outer) {
  if (outer == QLatin1String("/"))
    return true;
  return inner == outer || inner.startsWith(outer + u'/');
}

QString canonical(const QByteArray &p) {
  char *r = ::realpath(p.constData(), nullptr);
  if (!r)
    return {};
  const QString s = fromFs(QByteArray(r));
  ::free(r);
  return s;
}

void refuseIntoItself(const QByteArray &sourceDir, const QString &destination) {
  const QString src = canonical(sourceDir);
  const QString dst = canonical(fs(destination));
  if (!src.isEmpty() && !dst.isEmpty() && sameOrBelow(dst, src))
    refuse(QStringLiteral("'{name}' 폴더를 그 안으로 넣을 수 없습니다"), fromFs(sourceDir));
}

// ---------- deletion ----------

void removeAt(int dirFd, const char *name, const QByteArray &path) {
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      return;
    fail(QStringLiteral("'{name}'을(를) 삭제할 수 없습니다"), path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      fail(QStringLiteral("'{name}'을(를) 열 수 없습니다"), path, errno);
    DIR *d = ::fdopendir(fd);
    if (!d) {
      const int err = errno;
      ::close(fd);
      fail(QStringLiteral("'{name}'을(를) 열 수 없습니다"), path, err);
    }
    std::vector<QByteArray> names;
    errno = 0;
    while (dirent *e = ::readdir(d)) {
      const char *n = e->d_name;
      if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))))
        names.emplace_back(n);
    }
    if (errno != 0) {
      const int err = errno;
      ::closedir(d);
      fail(QStringLiteral("'{name}' 폴더를 읽을 수 없습니다"), path, err);
    }
    try {
      for (const QByteArray &n : names)
        removeAt(::dirfd(d), n.constData(), joinNative(path, n));
    } catch (...) {
      ::closedir(d);
      throw;
    }
    ::closedir(d);
    if (::unlinkat(dirFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
      fail(QStringLiteral("'{name}'을(를) 삭제할 수 없습니다"), path, errno);
  } else if (::unlinkat(dirFd, name, 0) != 0 && errno != ENOENT) {
    fail(QStringLiteral("'{name}'을(를) 삭제할 수 없습니다"), path, errno);
  }
}

void removeTree(const QByteArray &path) {
  const qsizetype slash = path.lastIndexOf('/');
  const QByteArray name = path.mid(slash + 1);
  if (name.isEmpty() || name == "." || name == "..")
    refuse(QStringLiteral("'{name}'을(를) 삭제할 수 없습니다"), fromFs(path));
  const QByteArray parent = slash == 0 ? QByteArray("/") : path.left(slash);
  Fd dir(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0)
    fail(QStringLiteral("'{name}'을(를) 열 수 없습니다"), parent, errno);
  struct stat st;
  if (::fstatat(dir.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    fail(QStringLiteral("'{name}'을(를) 삭제할 수 없습니다"), path, errno);
  removeAt(dir.fd, name.constData(), path);
}

// ---------- the transfer journal ----------

const QByteArray kPartPrefix = QByteArrayLiteral(".parvel-part-");
const QByteArray kGonePrefix = QByteArrayLiteral(".parvel-gone-");

// One transfer in progress. Phase "copy": temp is being written (the source
// is untouched). Phase "place": the copy in temp is complete and goes to
// final; for a move, source goes after it, by way of trash.
struct Note {
  qint64 pid = 0;
  QByteArray phase, temp, final, source, trash;
};
using JournalNote = Note;

struct Journal {
  std::mutex lock;
  QByteArray path; // empty: nothing is noted
  std::map<quint64, Note> notes;
  std::vector<Note> leftovers; // read at start, of processes that are gone
  quint64 next = 1;
};

Journal &journal() {
  static Journal j;
  return j;
}

QByteArray encodeNote(const Note &n) {
  return QByteArray::number(n.pid) + '\t' + n.phase + '\t' + n.temp.toHex() + '\t' + n.final.toHex() + '\t' +
         n.source.toHex() + '\t' + n.trash.toHex() + '\n';
}

std::optional<Note> decodeNote(const QByteArray &line) {
  const QList<QByteArray> f = line.split('\t');
  if (f.size() != 6)
    return std::nullopt;
  Note n;
  bool ok = false;
  n.pid = f[0].toLongLong(&ok);
  if (!ok)
    return std::nullopt;
  n.phase = f[1];
  n.temp = QByteArray::fromHex(f[2]);
  n.final = QByteArray::fromHex(f[3]);
  n.source = QByteArray::fromHex(f[4]);
  n.trash = QByteArray::fromHex(f[5]);
  return n;
}

// Writes every note (and the leftovers not yet cleared) to the journal by a
// rename over it, so a kill leaves either the old or the new journal whole.
void writeJournalFile(Journal &j);
void writeJournalLocked(Journal &j) {
  if (j.path.isEmpty())
    return;
  try {
    writeJournalFile(j);
  } catch (const std::exception &e) {
    // The transfer goes on: its temporary name is still recognisable.
    appLogf(QStringLiteral("transfer journal not written: %1"), errorText(e));
  }
}
void writeJournalFile(Journal &j) {
  QByteArray text;
  for (const auto &[id, n] : j.notes)
    text += encodeNote(n);
  for (const Note &n : j.leftovers)
    text += encodeNote(n);
  const QByteArray temp = j.path + ".new";
  Fd out(::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.fd < 0)
    fail(QStringLiteral("'{name}'에 쓸 수 없습니다"), temp, errno);
  for (qsizetype done = 0; done < text.size();) {
    const ssize_t w = ::write(out.fd, text.constData() + done, size_t(text.size() - done));
    if (w < 0 && errno == EINTR)
      continue;
    if (w < 0)
      fail(QStringLiteral("'{name}'에 쓸 수 없습니다"), temp, errno);
    done += w;
  }
  ::fdatasync(out.fd);
  if (::rename(temp.constData(), j.path.constData()) != 0)
    fail(QStringLiteral("'{name}'에 쓸 수 없습니다"), j.path, errno);
}

// A transfer's place in the journal, dropped when it ends whichever way.
class Noted {
public:
  explicit Noted(Note note) {
    Journal &j = journal();
    const std::lock_guard guard(j.lock);
    id_ = j.next++;
    note.pid = ::getpid();
    j.notes[id_] = std::move(note);
    writeJournalLocked(j);
  }
  ~Noted() {
    Journal &j = journal();
    const std::lock_guard guard(j.lock);
    j.notes.erase(id_);
    writeJournalLocked(j);
  }
  Noted(const Noted &) = delete;
  Noted &operator=(const Noted &) = delete;
  template <class F> void update(F &&change) {
    Journal &j = journal();
    const std::lock_guard guard(j.lock);
    change(j.notes[id_]);
    writeJournalLocked(j);
  }

private:
  quint64 id_ = 0;
};

QByteArray randomTag() {
  return QByteArray::number(::getpid()) + '-' +
         QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

// A free temporary name in folder, not yet created.
QByteArray tempIn(const QByteArray &folder, const QByteArray &prefix) {
  return joinNative(folder, prefix + randomTag());
}

bool isOurTemp(const QByteArray &path) {
  const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
  return name.startsWith(kPartPrefix) || name.startsWith(kGonePrefix);
}

// ---------- copying ----------

void checkCancel(TransferControl *control) {
  if (control && control->cancelled.load())
    throw TransferCancelled(tr(QStringLiteral("취소했습니다")));
}

void copyData(int in, int out, const QByteArray &from, const QByteArray &to, TransferControl *control) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    checkCancel(control);
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail(QStringLiteral("'{name}'을(를) 읽을 수 없습니다"), from, errno);
    if (n == 0)
      return;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR)
        continue;
      if (w < 0)
        fail(QStringLiteral("'{name}'에 쓸 수 없습니다"), to, errno);
      done += w;
    }
    if (control)
      control->done.fetch_add(n);
  }
}

// Creates to exclusively and copies the content, mode and times of from into
// it. Returns false when to already exists. A partial copy is removed again.
bool copyFileExclusive(const QByteArray &from, const QByteArray &to, bool followLink,
                       TransferControl *control, bool durable) {
  // A FIFO or a device has no content to copy and would hold the job in its open.
  const ReadOpen opened =
      openRegularForReadingNative(from, followLink ? OpenLinks::follow : OpenLinks::refuse);
  if (opened.special)
    refuseWithReason(QStringLiteral("'{name}'을(를) 복사할 수 없습니다"), fromFs(from),
                     readOpenFailure(opened));
  Fd in(opened.fd);
  if (in.fd < 0)
    fail(QStringLiteral("'{name}'을(를) 열 수 없습니다"), from, opened.error);
  struct stat st;
  if (::fstat(in.fd, &st) != 0)
    fail(QStringLiteral("'{name}'을(를) 읽을 수 없습니다"), from, errno);
  Fd out(::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.fd < 0) {
    if (errno == EEXIST)
      return false;
    fail(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), to, errno);
  }
  try {
    copyData(in.fd, out.fd, from, to, control);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.fd, times);
    ::fchmod(out.fd, st.st_mode & 07777);
    // A move deletes its source next: the copy must be on the disk first.
    if (durable && ::fdatasync(out.fd) != 0)
      fail(QStringLiteral("'{name}'에 쓸 수 없습니다"), to, errno);
    if (::close(std::exchange(out.fd, -1)) != 0)
      fail(QStringLiteral("'{name}'에 쓸 수 없습니다"), to, errno);
  } catch (...) {
    ::unlink(to.constData());
    throw;
  }
  return true;
}

// Recreates a link with the same target text; false when to exists.
bool copyLinkExclusive(const QByteArray &from, const QByteArray &to) {
  QByteArray target(PATH_MAX, Qt::Uninitialized);
  const ssize_t n = ::readlink(from.constData(), target.data(), size_t(target.size()));
  if (n < 0)
    fail(QStringLiteral("'{name}'을(를) 읽을 수 없습니다"), from, errno);
  if (n >= target.size())
    fail(QStringLiteral("'{name}'을(를) 읽을 수 없습니다"), from, ENAMETOOLONG);
  target.truncate(n);
  if (::symlink(target.constData(), to.constData()) != 0) {
    if (errno == EEXIST)
      return false;
    fail(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), to, errno);
  }
  return true;
}

struct CopyRules {
  bool keepLinks = false; // a move must not lose links
  bool durable = false;   // a move deletes the source afterwards
  TransferControl *control = nullptr;
};

// Copies the children of from into the existing, empty folder to. Links are
// skipped, or recreated as links when keepLinks is set; other special files
// are skipped.
void copyDirContents(const QByteArray &from, const QByteArray &to, const CopyRules &rules) {
  const auto children = listChildren(from);
  if (!children)
    fail(QStringLiteral("'{name}' 폴더를 읽을 수 없습니다"), from, errno);
  for (const DirChild &c : *children) {
    checkCancel(rules.control);
    const QByteArray src = joinNative(from, c.name);
    const QByteArray dst = joinNative(to, c.name);
    switch (c.type) {
    case EntryType::Dir: {
      struct stat st;
      if (!lstatOf(src, st))
        fail(QStringLiteral("'{name}'을(를) 읽을 수 없습니다"), src, errno);
      if (::mkdir(dst.constData(), 0700) != 0)
        fail(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), dst, errno);
      copyDirContents(src, dst, rules);
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, dst.constData(), times, 0);
      ::chmod(dst.constData(), st.st_mode & 07777);
      break;
    }
    case EntryType::File:
      if (!copyFileExclusive(src, dst, false, rules.control, rules.durable))
        fail(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), dst, EEXIST);
      break;
    case EntryType::Link:
      if (rules.keepLinks && !copyLinkExclusive(src, dst))
        fail(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), dst, EEXIST);
      break;
    case EntryType::Other:
      break;
    }
  }
}

// The bytes of file content a copy of path writes (links followed at the
// top only, as the copy does).
qint64 bytesToCopy(const QByteArray &path, const struct stat &st) {
  if (!S_ISDIR(st.st_mode))
    return S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
  qint64 total = 0;
  walkTree(path, std::numeric_limits<qint64>::max(), [&](const TreeEntry &e) {
    struct stat cs;
    if (e.isFile() && lstatOf(e.nativePath, cs))
      total += cs.st_size;
    return WalkStep::Go;
  });
  return total;
}

// Copies source whole under a temporary name in the destination folder of
// wanted and renames it into place (wanted, else a free " (n)" name, or
// exactly wanted when exact is set). For a move, the source then goes by a
// rename to a temporary name beside it and its removal. Returns the new path.
QString transfer(const QString &source, const QString &wanted, bool exact, bool move,
                 TransferControl *control) {
  requireSeparator(source);
  requireSeparator(wanted);
  const QByteArray src = fs(source);
  struct stat lst;
  if (!lstatOf(src, lst))
    fail(move ? QStringLiteral("'{name}'을(를) 옮길 수 없습니다")
              : QStringLiteral("'{name}'을(를) 복사할 수 없습니다"),
         source, errno);
  const bool asLink = move && S_ISLNK(lst.st_mode);
  struct stat st = lst;
  if (!asLink && !statOf(src, st))
    fail(QStringLiteral("'{name}'을(를) 복사할 수 없습니다"), source, errno);
  const bool isDir = !asLink && S_ISDIR(st.st_mode);
  if (isDir)
    refuseIntoItself(src, parentOf(wanted));
  if (control) {
    control->total.store(asLink ? 0 : bytesToCopy(src, st));
    control->done.store(0);
  }

  const QByteArray folder = fs(parentOf(wanted));
  Note note;
  note.phase = "copy";
  Noted noted([&] {
    // The name is noted before anything is made under it.
    note.temp = tempIn(folder, kPartPrefix);
    return note;
  }());
  const QByteArray temp = note.temp;
  const CopyRules rules{move, move, control};
  try {
    bool made = false;
    if (asLink)
      made = copyLinkExclusive(src, temp);
    else if (!isDir)
      made = copyFileExclusive(src, temp, true, control, move);
    else if (::mkdir(temp.constData(), 0700) == 0)
      made = true;
    else if (errno != EEXIST)
      fail(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), fromFs(temp), errno);
    if (!made)
      fail(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), fromFs(temp), EEXIST);
    if (isDir) {
      copyDirContents(src, temp, rules);
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, temp.constData(), times, 0);
      ::chmod(temp.constData(), st.st_mode & 07777);
    }
    checkCancel(control);
  } catch (...) {
    if (lexists(temp))
      removeTree(temp);
    throw;
  }

  // Complete: into place, never replacing anything.
  noted.update([&](Note &n) {
    n.phase = "place";
    if (move)
      n.source = src;
  });
  QString placed;
  try {
    placed = claim(wanted, exact, [&](const QString &c) {
      // Noted first: a kill right after the rename leaves a note that says
      // where the copy went.
      noted.update([&](Note &n) { n.final = fs(c); });
      const int err = systemRenameNoReplace(temp, fs(c));
      if (err == 0)
        return true;
      if (err == EEXIST || err == ENOTEMPTY)
        return false;
      fail(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), c, err);
    });
  } catch (...) {
    if (lexists(temp))
      removeTree(temp);
    throw;
  }
  if (!move)
    return placed;

  // The source goes at once from its name, then from the disk.
  const QByteArray gone = tempIn(fs(parentOf(source)), kGonePrefix);
  noted.update([&](Note &n) {
    n.temp.clear();
    n.final = fs(placed);
    n.trash = gone;
  });
  if (::rename(src.constData(), gone.constData()) != 0)
    fail(QStringLiteral("'{name}'을(를) 삭제할 수 없습니다"), source, errno);
  removeTree(gone);
  return placed;
}

// ---------- moving ----------

QString moveInto(const QString &source, const QString &wanted, bool exact, const FileSystemHooks &hooks,
                 TransferControl *control) {
  requireSeparator(source);
  const auto renameNoReplace = hooks.renameNoReplace ? hooks.renameNoReplace : systemRenameNoReplace;
  const QByteArray src = fs(source);
  struct stat lst;
  if (!lstatOf(src, lst))
    fail(QStringLiteral("'{name}'을(를) 옮길 수 없습니다"), source, errno);
  if (S_ISDIR(lst.st_mode))
    refuseIntoItself(src, parentOf(wanted));

  bool crossDevice = false;
  const QString moved = claim(wanted, exact, [&](const QString &c) {
    const int err = renameNoReplace(src, fs(c));
    if (err == 0)
      return true;
    if (err == EEXIST || err == ENOTEMPTY)
      return false;
    if (err == EXDEV) {
      crossDevice = true;
      return true; // stop looking; the copy below takes its own name
    }
    fail(QStringLiteral("'{name}'을(를) 옮길 수 없습니다"), source, err);
  });
  if (!crossDevice)
    return moved;
  return transfer(source, wanted, exact, true, control);
}

// Finishes or undoes what one note of a killed transfer describes; `note`
// (re)writes the journal's copy of the note before a step that a kill could
// cut short.
void recoverNote(Note n, const std::function<void(const Note &)> &note) {
  if (n.phase == "copy") {
    if (isOurTemp(n.temp) && lexists(n.temp))
      removeTree(n.temp);
    return;
  }
  if (n.phase != "place")
    return;
  if (!n.temp.isEmpty()) {
    if (isOurTemp(n.temp) && lexists(n.temp)) {
      // Killed before the copy went into place: the source is whole, the
      // copy goes.
      removeTree(n.temp);
      return;
    }
    // Killed right after it went into place: a move goes on as it would have.
    if (n.source.isEmpty() || n.final.isEmpty() || !lexists(n.final) || !lexists(n.source))
      return;
    n.temp.clear();
    n.trash = tempIn(n.source.left(n.source.lastIndexOf('/')), kGonePrefix);
    note(n);
  }
  // The copy is in place: the move's source goes.
  if (!n.trash.isEmpty() && isOurTemp(n.trash)) {
    if (!n.source.isEmpty() && lexists(n.source) && !lexists(n.trash) && lexists(n.final))
      if (::rename(n.source.constData(), n.trash.constData()) != 0)
        return;
    if (lexists(n.trash))
      removeTree(n.trash);
  }
}

} // namespace

namespace detail {

struct WorkFolder::Journaled {
  explicit Journaled(JournalNote n) : noted(std::move(n)) {}
  Noted noted;
};

WorkFolder::WorkFolder(const QString &folder, const QString &shownAs, mode_t mode) {
  JournalNote n;
  n.phase = "copy";
  n.temp = tempIn(fs(folder), kPartPrefix); // noted before anything is made under it
  const QByteArray temp = n.temp;
  note_ = std::make_unique<Journaled>(std::move(n));
  if (::mkdir(temp.constData(), mode) != 0)
    fail(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), shownAs, errno);
  path_ = fromFs(temp);
}

WorkFolder::~WorkFolder() {
  if (path_.isEmpty())
    return;
  try {
    if (lexists(fs(path_)))
      removeTree(fs(path_));
  } catch (const std::exception &e) {
    appLogf(QStringLiteral("work folder not removed: %1"), errorText(e));
  }
}

QString WorkFolder::place(const QString &from, const QString &wanted) {
  return claimFree(wanted, [&](const QString &c) {
    const int err = systemRenameNoReplace(fs(from), fs(c));
    if (err == 0)
      return true;
    if (err == EEXIST || err == ENOTEMPTY)
      return false;
    fail(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), c, err);
  });
}

} // namespace detail

void setTransferJournal(const QString &path) {
  Journal &j = journal();
  const std::lock_guard guard(j.lock);
  j.path = fs(path);
  j.notes.clear();
  j.leftovers.clear();
  if (j.path.isEmpty())
    return;
  QFile f;
  const int fd = openRegularForReadingNative(j.path).fd;
  if (fd < 0)
    return;
  if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return;
  }
  const QByteArray text = f.read(1 << 24);
  for (const QByteArray &line : text.split('\n'))
    if (const std::optional<Note> n = decodeNote(line))
      j.leftovers.push_back(*n);
}

int recoverTransfers() {
  Journal &j = journal();
  std::vector<Note> work;
  {
    const std::lock_guard guard(j.lock);
    work = j.leftovers;
  }
  int handled = 0;
  for (const Note &n : work) {
    // A transfer of a process that still runs is its own business.
    if (n.pid > 0 && n.pid != ::getpid() && ::kill(pid_t(n.pid), 0) == 0)
      continue;
    Note current = n;
    const auto note = [&](const Note &changed) {
      const std::lock_guard guard(j.lock);
      for (Note &o : j.leftovers)
        if (o.pid == current.pid && o.temp == current.temp && o.trash == current.trash)
          o = changed;
      current = changed;
      writeJournalLocked(j);
    };
    try {
      recoverNote(n, note);
      appLogf(QStringLiteral("transfer left by a stopped run cleared: %1 %2"), QString::fromLatin1(n.phase),
              fromFs(n.temp.isEmpty() ? n.trash : n.temp));
    } catch (const std::exception &e) {
      appLogf(QStringLiteral("transfer left by a stopped run not cleared: %1"), errorText(e));
      continue;
    }
    ++handled;
    const std::lock_guard guard(j.lock);
    for (auto it = j.leftovers.begin(); it != j.leftovers.end(); ++it) {
      if (it->temp == current.temp && it->trash == current.trash && it->pid == current.pid) {
        j.leftovers.erase(it);
        break;
      }
    }
    writeJournalLocked(j);
  }
  return handled;
}

QFuture<int> recoverTransfersJob() {
  return runJob<int>([] { return recoverTransfers(); });
}

void deletePathSync(const QString &path) {
  requireSeparator(path);
  removeTree(fs(path));
}

QString copyPathSync(const QString &source, const QString &destinationFolder, TransferControl *control) {
  return transfer(source, destinationFolder + u'/' + nameOf(source), false, false, control);
}

QString movePathSync(const QString &source, const QString &destinationFolder, const FileSystemHooks &hooks,
                     TransferControl *control) {
  return moveInto(source, destinationFolder + u'/' + nameOf(source), false, hooks, control);
}

void moveToPathSync(const QString &source, const QString &target, const FileSystemHooks &hooks) {
  moveInto(source, target, true, hooks, nullptr);
}

QFuture<void> deletePath(QString path) {
  return runJob<void>([path] { deletePathSync(path); });
}
QFuture<QString> copyPath(QString source, QString destinationFolder,
                          std::shared_ptr<TransferControl> control) {
  return runJob<QString>([source, destinationFolder, control] {
    return copyPathSync(source, destinationFolder, control.get());
  });
}
QFuture<QString> movePath(QString source, QString destinationFolder,
                          std::shared_ptr<TransferControl> control) {
  return runJob<QString>([source, destinationFolder, control] {
    return movePathSync(source, destinationFolder, {}, control.get());
  });
}

} // namespace parvel::fileops
