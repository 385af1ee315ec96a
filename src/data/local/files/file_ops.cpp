/*
 * Carries out the file work on local disk: search, size totals, listing, copy, move, rename,
 * delete, and packing or unpacking zip archives. The Sync functions do the work on the calling
 * thread, and the functions at the end run the same work as QtConcurrent jobs that hand back a
 * QFuture. New names are normally taken by claim or claimFree, which pass candidates to a callback
 * that creates the item exclusively, so finding a free name and owning it are one step. A move
 * tries a no-replace rename first and falls back to copy, then delete, when the file systems
 * differ. Packing claims an empty archive file, walks the sources while leaving that file out,
 * then writes. Failures leave as AppError, with the system's errno text where there is one.
 */
#include "data/local/files/file_ops.h"

#include "core/archive/zip_reader.h"
#include "core/util/errors.h"
#include "core/util/paths.h"

#include <QDir>
#include <QFile>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace parvel::fileops {

namespace {

// ---------- small helpers ----------

QByteArray fs(const QString &path) {
  return QFile::encodeName(path);
}
QString shown(const QByteArray &path) {
  return QFile::decodeName(path);
}

QString errText(int err) {
  return QString::fromLocal8Bit(std::strerror(err));
}

// Takes the error number by value, so that a caller can save errno before cleaning up; a close or
// closedir in between may overwrite it.
[[noreturn]] void fail(const QString &what, const QString &path, int err) {
  throw AppError(QStringLiteral("%1 '%2': %3").arg(what, path, errText(err)));
}
[[noreturn]] void fail(const QString &what, const QByteArray &path, int err) {
  fail(what, shown(path), err);
}

// Must run before nameOf and parentOf are relied on. Without a slash lastIndexOf gives -1, and
// left(-1) returns the whole string, so parentOf("a.txt") would be "a.txt" itself.
void requireSeparator(const QString &path) {
  if (!path.contains(u'/'))
    throw AppError(QStringLiteral("Not a valid path: '%1'").arg(path));
}

QString nameOf(const QString &path) {
  return path.mid(path.lastIndexOf(u'/') + 1);
}
// An item directly below the root has an empty parent: "/a" gives "", and adding the slash and the
// name again gives "/a".
QString parentOf(const QString &path) {
  return path.left(path.lastIndexOf(u'/'));
}
// The root already ends in a slash, so "/" and "a" become "/a", while "/d" and "a" become "/d/a".
QByteArray join(const QByteArray &dir, const QByteArray &name) {
  return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

// Describes a link itself, where statOf describes what the link points to. Choosing between the
// two decides whether an operation acts on the link or on its target.
bool lstatOf(const QByteArray &p, struct stat &st) {
  return ::lstat(p.constData(), &st) == 0;
}
bool statOf(const QByteArray &p, struct stat &st) {
  return ::stat(p.constData(), &st) == 0;
}
// A link whose target is gone still counts as existing, because its name is taken all the same.
bool lexists(const QByteArray &p) {
  struct stat st;
  return lstatOf(p, st);
}
bool isDirFollowing(const QByteArray &p) {
  struct stat st;
  return statOf(p, st) && S_ISDIR(st.st_mode);
}

// Whole seconds are widened to 64 bits before they are multiplied, and nanoseconds are cut down to
// microseconds: 2 s and 1500 ns give 2000001.
Instant mtimeOf(const struct stat &st) {
  return Instant::fromMicros(qint64(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000);
}

// Owns a descriptor and closes it on scope exit, exceptions included. Where the result of close
// matters, the code first swaps fd for -1 and closes the old value itself, so the destructor does
// not close it a second time.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

enum class Kind { Dir, File, Link, Other };

struct Child {
  QByteArray name;
  Kind kind;
};

Kind kindOf(mode_t m) {
  if (S_ISDIR(m))
    return Kind::Dir;
  if (S_ISREG(m))
    return Kind::File;
  if (S_ISLNK(m))
    return Kind::Link;
  return Kind::Other;
}

// The direct children of a folder, without following links, in the order the
// file system gives them; nullopt (with errno set) when it cannot be listed.
std::optional<std::vector<Child>> listChildren(const QByteArray &dir) {
  DIR *d = ::opendir(dir.constData());
  if (!d)
    return std::nullopt;
  std::vector<Child> out;
  // readdir returns null both at the end and on an error; errno, cleared beforehand, tells the two
  // apart after the loop.
  errno = 0;
  while (dirent *e = ::readdir(d)) {
    const char *n = e->d_name;
    // Drops exactly "." and "..", which would send a walk round in circles or upwards. Other names
    // with a leading dot, such as ".x" or "...", stay in.
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
      continue;
    Kind k;
    switch (e->d_type) {
    case DT_DIR:
      k = Kind::Dir;
      break;
    case DT_REG:
      k = Kind::File;
      break;
    case DT_LNK:
      k = Kind::Link;
      break;
    // Some file systems do not report the type with the name, so it is looked up here, again
    // without following a link.
    case DT_UNKNOWN: {
      struct stat st;
      k = ::fstatat(::dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kindOf(st.st_mode) : Kind::Other;
      break;
    }
    default:
      k = Kind::Other;
    }
    out.push_back({QByteArray(n), k});
  }
  // Saved before closedir, which may change errno, and put back below because callers build their
  // message from it.
  const int err = errno;
  ::closedir(d);
  if (err != 0) {
    errno = err;
    return std::nullopt;
  }
  return out;
}

// True when inner is outer itself or lies below it (both canonical).
bool sameOrBelow(const QString &inner, const QString &outer) {
  // The root needs its own case: appending a slash would give "//", which no canonical path starts
  // with.
  if (outer == QLatin1String("/"))
    return true;
  // The added slash keeps siblings apart: "/a/bc" is not below "/a/b", but "/a/b/c" is.
  return inner == outer || inner.startsWith(outer + u'/');
}

// Resolves links and dots to an absolute path; the result is empty when the path cannot be
// resolved. realpath allocates the buffer here, so it has to be freed.
QString canonical(const QByteArray &p) {
  char *r = ::realpath(p.constData(), nullptr);
  if (!r)
    return {};
  const QString s = QFile::decodeName(QByteArray(r));
  ::free(r);
  return s;
}

// Compares resolved paths, so a destination that reaches the source folder through a link is
// caught too. The same folder counts as being inside itself.
void refuseIntoItself(const QByteArray &sourceDir, const QString &destination) {
  const QString src = canonical(sourceDir);
  const QString dst = canonical(fs(destination));
  if (!src.isEmpty() && !dst.isEmpty() && sameOrBelow(dst, src))
    throw AppError(QStringLiteral("Cannot put the folder '%1' into itself.").arg(shown(sourceDir)));
}

// ---------- free names ----------

struct NameParts {
  QString parent, stem, ext;
};

// Splits a path so that the number lands before the extension: "/d/a.tar.gz" gives stem "a.tar"
// and ext ".gz", hence "a.tar (1).gz". A name whose only dot comes first, like ".profile", has no
// extension. If a folder is at that path its name stays whole, so "v1.2" becomes "v1.2 (1)".
NameParts splitForSuffix(const QString &path) {
  NameParts p{parentOf(path), nameOf(path), {}};
  if (!isDirFollowing(fs(path))) {
    const qsizetype d = p.stem.lastIndexOf(u'.');
    if (d >= 1) {
      p.ext = p.stem.mid(d);
      p.stem.truncate(d);
    }
  }
  return p;
}

// Tries the wanted path, then "stem (n)ext" for n = 1, 2, ... up to the bound.
// tryClaim takes a candidate and returns true when it now owns it, false when
// the name was taken; any other failure it throws.
template <class F> QString claimFree(const QString &wanted, F &&tryClaim) {
  requireSeparator(wanted);
  // The wanted name is tried before it is split, so the split sees whatever already occupies that
  // name.
  if (tryClaim(wanted))
    return wanted;
  const NameParts p = splitForSuffix(wanted);
  for (int n = 1; n <= kMaxNameSuffix; ++n) {
    const QString candidate = p.parent + u'/' + p.stem + QStringLiteral(" (%1)").arg(n) + p.ext;
    if (tryClaim(candidate))
      return candidate;
  }
  // Reached once the plain name and the kMaxNameSuffix numbered ones were all taken.
  throw AppError(QStringLiteral("No free name for '%1'.").arg(wanted));
}

// Either exactly the wanted path or, when exact is off, the first free one.
template <class F> QString claim(const QString &wanted, bool exact, F &&tryClaim) {
  if (!exact)
    return claimFree(wanted, std::forward<F>(tryClaim));
  requireSeparator(wanted);
  if (!tryClaim(wanted))
    throw AppError(QStringLiteral("'%1' already exists.").arg(wanted));
  return wanted;
}

// ---------- the system's no-replace rename ----------

int systemRenameNoReplace(const QByteArray &from, const QByteArray &to) {
  // Rename and existence check are one step in the kernel here. The function returns 0 or an errno
  // value instead of throwing, because moveInto and renameEntry treat a taken name differently
  // from other errors.
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
    return 0;
  const int err = errno;
  // These three codes can mean that the flag is not supported. Others, such as EEXIST or EXDEV,
  // are real answers and go straight back to the caller.
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
    return err;
  // The file system cannot refuse to replace by itself: claim the name with an
  // empty placeholder of the same kind, then rename over the placeholder.
  struct stat st;
  if (!lstatOf(from, st))
    return errno;
  // The placeholder must match the source's kind, since rename puts a folder only over an empty
  // folder and a non-folder only over a non-folder. Both ways of creating it fail with EEXIST when
  // the name is taken, so nothing existing is replaced.
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.constData(), 0700) != 0)
      return errno;
  } else {
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
      return errno;
    ::close(fd);
  }
  if (::rename(from.constData(), to.constData()) == 0)
    return 0;
  // Kept before the placeholder is removed, because that call may set errno again.
  const int renameErr = errno;
  if (S_ISDIR(st.st_mode))
    ::rmdir(to.constData());
  else
    ::unlink(to.constData());
  return renameErr;
}

// ---------- deletion ----------

void removeAt(int dirFd, const char *name, const QByteArray &path) {
  // Works relative to the open parent folder and looks at the entry itself, so a link is removed
  // and its target left alone. The path argument serves the error messages. An entry that has
  // already gone counts as deleted.
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      return;
    fail(QStringLiteral("Cannot delete"), path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    // With O_NOFOLLOW the open fails if the folder has been replaced by a link since the check
    // above, so the deletion does not wander into another tree.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      fail(QStringLiteral("Cannot open"), path, errno);
    // From here the directory stream owns the descriptor: closedir closes it too. Only when
    // fdopendir fails must it be closed by hand.
    DIR *d = ::fdopendir(fd);
    if (!d) {
      const int err = errno;
      ::close(fd);
      fail(QStringLiteral("Cannot open"), path, err);
    }
    // The names are collected first and deleted afterwards, as removing entries while readdir is
    // running leaves it open which of the rest it still reports.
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
      fail(QStringLiteral("Cannot list"), path, err);
    }
    // An error deeper down passes through each level, which closes its own stream before handing
    // the error on. What was deleted up to then stays deleted.
    try {
      for (const QByteArray &n : names)
        removeAt(::dirfd(d), n.constData(), join(path, n));
    } catch (...) {
      ::closedir(d);
      throw;
    }
    ::closedir(d);
    if (::unlinkat(dirFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
      fail(QStringLiteral("Cannot delete"), path, errno);
  } else if (::unlinkat(dirFd, name, 0) != 0 && errno != ENOENT) {
    fail(QStringLiteral("Cannot delete"), path, errno);
  }
}

void removeTree(const QByteArray &path) {
  const qsizetype slash = path.lastIndexOf('/');
  const QByteArray name = path.mid(slash + 1);
  // The name is empty when the path ends in a slash, which includes the root itself. Such paths
  // and the two dot names are refused before anything is opened.
  if (name.isEmpty() || name == "." || name == "..")
    throw AppError(QStringLiteral("Cannot delete '%1'.").arg(shown(path)));
  const QByteArray parent = slash == 0 ? QByteArray("/") : path.left(slash);
  Fd dir(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0)
    fail(QStringLiteral("Cannot open"), parent, errno);
  struct stat st;
  // Checked here because removeAt takes a missing entry as done. A missing top item is thus an
  // error, while one that vanishes during the walk is not.
  if (::fstatat(dir.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    fail(QStringLiteral("Cannot delete"), path, errno);
  removeAt(dir.fd, name.constData(), path);
}

// ---------- copying ----------

void copyData(int in, int out, const QByteArray &from) {
  // The buffer holds 1 << 18 bytes, that is 256 KiB.
  std::vector<char> buf(1 << 18);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail(QStringLiteral("Cannot read"), from, errno);
    if (n == 0)
      return;
    // write may accept less than it was given. If 100 of 250 bytes go out, done is 100 and the
    // next round writes the remaining 150.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR)
        continue;
      if (w < 0)
        throw AppError(QStringLiteral("Cannot write: %1").arg(errText(errno)));
      done += w;
    }
  }
}

// Creates to exclusively and copies the content, mode and times of from into
// it. Returns false when to already exists. A partial copy is removed again.
bool copyFileExclusive(const QByteArray &from, const QByteArray &to, bool followLink) {
  // followLink is set for the item the user named and off for files met inside a folder, where an
  // entry that has turned into a link makes the open fail.
  Fd in(::open(from.constData(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
  if (in.fd < 0)
    fail(QStringLiteral("Cannot open"), from, errno);
  struct stat st;
  if (::fstat(in.fd, &st) != 0)
    fail(QStringLiteral("Cannot read"), from, errno);
  // Opening a folder for reading succeeds, so it has to be turned away here before a target file
  // is created.
  if (S_ISDIR(st.st_mode))
    fail(QStringLiteral("Cannot copy"), from, EISDIR);
  // O_EXCL makes this open the claim on the name: an existing file is reported as false and left
  // untouched. Mode 0600 keeps the content private until the source's mode is applied at the end.
  Fd out(::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.fd < 0) {
    if (errno == EEXIST)
      return false;
    fail(QStringLiteral("Cannot create"), to, errno);
  }
  try {
    copyData(in.fd, out.fd, from);
    // The times are set after the data, because writing would change the modification time again.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.fd, times);
    ::fchmod(out.fd, st.st_mode & 07777);
    // close can be the first call to report a failed write, so its result decides whether the copy
    // stands. fd becomes -1 first, which stops the destructor from closing it again.
    if (::close(std::exchange(out.fd, -1)) != 0)
      throw AppError(QStringLiteral("Cannot write '%1': %2").arg(shown(to), errText(errno)));
  } catch (...) {
    ::unlink(to.constData());
    throw;
  }
  return true;
}

// Recreates a link with the same target text; false when to exists.
bool copyLinkExclusive(const QByteArray &from, const QByteArray &to) {
  QByteArray target(PATH_MAX, Qt::Uninitialized);
  // readlink adds no terminator and cuts silently at the buffer's size. A completely filled buffer
  // may therefore be a cut target and is refused.
  const ssize_t n = ::readlink(from.constData(), target.data(), size_t(target.size()));
  if (n < 0)
    fail(QStringLiteral("Cannot read the link"), from, errno);
  if (n >= target.size())
    fail(QStringLiteral("Cannot read the link"), from, ENAMETOOLONG);
  target.truncate(n);
  if (::symlink(target.constData(), to.constData()) != 0) {
    if (errno == EEXIST)
      return false;
    fail(QStringLiteral("Cannot create"), to, errno);
  }
  return true;
}

// Copies the children of from into the existing, empty folder to. Links are
// skipped, or recreated as links when keepLinks is set (a move must not lose
// them); other special files are skipped.
void copyDirContents(const QByteArray &from, const QByteArray &to, bool keepLinks) {
  const auto children = listChildren(from);
  if (!children)
    fail(QStringLiteral("Cannot list"), from, errno);
  for (const Child &c : *children) {
    const QByteArray src = join(from, c.name);
    const QByteArray dst = join(to, c.name);
    switch (c.kind) {
    case Kind::Dir: {
      struct stat st;
      if (!lstatOf(src, st))
        fail(QStringLiteral("Cannot read"), src, errno);
      // The folder starts as 0700 so that it can be filled even when the source's mode forbids
      // writing. Times and mode follow after the recursion, since adding children changes the
      // folder's modification time.
      if (::mkdir(dst.constData(), 0700) != 0)
        fail(QStringLiteral("Cannot create"), dst, errno);
      copyDirContents(src, dst, keepLinks);
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, dst.constData(), times, 0);
      ::chmod(dst.constData(), st.st_mode & 07777);
      break;
    }
    case Kind::File:
      // The target folder began empty, so a taken name means that something else created it or
      // that the file system treats two source names, such as "A" and "a", as one. Neither gets a
      // number here.
      if (!copyFileExclusive(src, dst, false))
        fail(QStringLiteral("Cannot create"), dst, EEXIST);
      break;
    case Kind::Link:
      if (keepLinks && !copyLinkExclusive(src, dst))
        fail(QStringLiteral("Cannot create"), dst, EEXIST);
      break;
    case Kind::Other:
      break;
    }
  }
}

// The copy behind both copy and the cross-device move. Claims a free name
// beside the wanted one and returns it.
QString copyInto(const QString &source, const QString &wanted, bool exact, bool keepLinks) {
  requireSeparator(source);
  const QByteArray src = fs(source);
  struct stat lst;
  if (!lstatOf(src, lst))
    fail(QStringLiteral("Cannot copy"), source, errno);
  const QString destination = parentOf(wanted);

  // For a move, a link given as the source is recreated as a link. A plain copy goes on below and
  // copies what the link points to.
  if (keepLinks && S_ISLNK(lst.st_mode))
    return claim(wanted, exact, [&](const QString &c) { return copyLinkExclusive(src, fs(c)); });

  struct stat st;
  if (!statOf(src, st))
    fail(QStringLiteral("Cannot copy"), source, errno);
  if (!S_ISDIR(st.st_mode))
    return claim(wanted, exact, [&](const QString &c) { return copyFileExclusive(src, fs(c), true); });

  // Has to come before the new folder is made. With the target inside the source, the copy would
  // meet its own output and keep descending into it.
  refuseIntoItself(src, destination);
  const QString target = claim(wanted, exact, [&](const QString &c) {
    if (::mkdir(fs(c).constData(), 0700) == 0)
      return true;
    if (errno == EEXIST)
      return false;
    fail(QStringLiteral("Cannot create"), c, errno);
  });
  copyDirContents(src, fs(target), keepLinks);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, fs(target).constData(), times, 0);
  ::chmod(fs(target).constData(), st.st_mode & 07777);
  return target;
}

// ---------- walks ----------

// Lower-cased last path component, as search and hiding compare it.
bool hiddenFromSearch(const QString &lowerName) {
  return lowerName.startsWith(u'$') || lowerName == QLatin1String("system volume information");
}

// ---------- compression ----------

struct ZipItem {
  QByteArray source; // file to read, or empty for a folder entry
  QString name;      // entry name, "/" separated; folders end in "/"
  // Supplies the entry's time and mode. For a file reached through a link it describes the link's
  // target.
  struct stat st;
};

// Device and inode number together identify a file whatever path leads to it. While valid is
// false, sameFile matches nothing.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool valid = false;
};

bool sameFile(const struct stat &st, const FileId &id) {
  return id.valid && st.st_dev == id.dev && st.st_ino == id.ino;
}

// Pre-order walk of a folder for the archive. Directory links are not
// followed; file links are stored with their target's content; the archive
// being written is left out.
void collectTree(const QByteArray &dir, const QString &prefix, const FileId &archive,
                 std::vector<ZipItem> &out) {
  const auto children = listChildren(dir);
  if (!children)
    fail(QStringLiteral("Cannot list"), dir, errno);
  for (const Child &c : *children) {
    const QByteArray path = join(dir, c.name);
    const QString name = prefix + QFile::decodeName(c.name);
    struct stat st;
    if (c.kind == Kind::Dir) {
      if (!lstatOf(path, st))
        fail(QStringLiteral("Cannot read"), path, errno);
      // The folder gets an entry of its own before its content, so empty subfolders are kept in
      // the archive.
      out.push_back({{}, name + u'/', st});
      collectTree(path, name + u'/', archive, out);
    } else if (c.kind == Kind::File || c.kind == Kind::Link) {
      // Following the link here drops broken links, links to folders and files that have vanished
      // since the listing, without failing the whole archive.
      if (!statOf(path, st) || !S_ISREG(st.st_mode) || sameFile(st, archive))
        continue;
      out.push_back({path, name, st});
    }
  }
}

QString zipErrorText(zip_error_t *e) {
  return QString::fromUtf8(zip_error_strerror(e));
}

// The archive stores numbers low byte first, so 0x0800 is written as 00 then 08, whatever the
// machine's own byte order.
void setU16(char *p, quint16 v) {
  p[0] = char(v & 0xff);
  p[1] = char(v >> 8);
}
quint16 getU16(const char *p) {
  // The uchar cast matters where char is signed: a byte of 0xff would otherwise widen to -1 and
  // fill the upper bits.
  return quint16(uchar(p[0]) | uchar(p[1]) << 8);
}
quint32 getU32(const char *p) {
  return quint32(getU16(p)) | quint32(getU16(p + 2)) << 16;
}
quint64 getU64(const char *p) {
  return quint64(getU32(p)) | quint64(getU32(p + 4)) << 32;
}

// The writer only flags names that are not plain ASCII; every name written
// here is UTF-8, so the flag (bit 11) is set on every local and central header.
void flagNamesUtf8(const QString &archivePath) {
  QFile f(archivePath);
  auto broken = [&]() -> AppError {
    return AppError(QStringLiteral("Cannot finish the archive '%1'.").arg(archivePath));
  };
  if (!f.open(QIODevice::ReadWrite))
    throw broken();
  const qint64 size = f.size();
  // The end record is looked for at one place, the last 22 bytes. That holds because the writer
  // adds no comment after it.
  if (size < 22 || !f.seek(size - 22))
    throw broken();
  const QByteArray eocd = f.read(22); // no archive comment is written
  if (eocd.size() != 22 || getU32(eocd.constData()) != 0x06054b50)
    throw broken();
  quint64 count = getU16(eocd.constData() + 10);
  quint64 cdSize = getU32(eocd.constData() + 12);
  quint64 cdOffset = getU32(eocd.constData() + 16);
  // A field filled with ones says that its real value did not fit and is in the 64-bit record. The
  // 20-byte locator for that record sits directly before the end record, hence 22 + 20 = 42 bytes
  // from the end.
  if (count == 0xffff || cdSize == 0xffffffff || cdOffset == 0xffffffff) {
    if (size < 42 || !f.seek(size - 42))
      throw broken();
    const QByteArray loc = f.read(20);
    if (loc.size() != 20 || getU32(loc.constData()) != 0x07064b50 ||
        !f.seek(qint64(getU64(loc.constData() + 8))))
      throw broken();
    const QByteArray rec = f.read(56);
    if (rec.size() != 56 || getU32(rec.constData()) != 0x06064b50)
      throw broken();
    count = getU64(rec.constData() + 32);
    cdSize = getU64(rec.constData() + 40);
    cdOffset = getU64(rec.constData() + 48);
  }
  // The offset is compared first so that the subtraction cannot wrap below zero. Together the
  // checks keep the directory inside the file before memory is taken for it.
  if (cdOffset > quint64(size) || cdSize > quint64(size) - cdOffset || !f.seek(qint64(cdOffset)))
    throw broken();
  QByteArray cd = f.read(qint64(cdSize));
  if (quint64(cd.size()) != cdSize)
    throw broken();
  qsizetype p = 0;
  for (quint64 i = 0; i < count; ++i) {
    if (p + 46 > cd.size() || getU32(cd.constData() + p) != 0x02014b50)
      throw broken();
    char *h = cd.data() + p;
    setU16(h + 8, getU16(h + 8) | 0x0800);
    const quint16 n = getU16(h + 28), x = getU16(h + 30), c = getU16(h + 32);
    // A header is 46 fixed bytes plus name, extra data and comment. A 9-byte name with nothing
    // else takes 55 bytes, and p moves on by that amount.
    if (p + 46 + n + x + c > cd.size())
      throw broken();
    quint64 local = getU32(h + 42);
    if (local == 0xffffffff) {
      // The 64-bit extra block lists just the values that overflowed, with the two sizes ahead of
      // the offset. If both sizes overflowed the offset starts 16 bytes in, if one did 8, if
      // neither 0.
      int skip = (getU32(h + 24) == 0xffffffff ? 8 : 0) + (getU32(h + 20) == 0xffffffff ? 8 : 0);
      const char *e = h + 46 + n;
      for (qsizetype q = 0; q + 4 <= x;) {
        const quint16 id = getU16(e + q), len = getU16(e + q + 2);
        if (id == 1 && skip + 8 <= len && q + 4 + len <= x) {
          local = getU64(e + q + 4 + skip);
          break;
        }
        q += 4 + len;
      }
    }
    char lh[30];
    if (!f.seek(qint64(local)) || f.read(lh, 30) != 30 || getU32(lh) != 0x04034b50)
      throw broken();
    setU16(lh + 6, getU16(lh + 6) | 0x0800);
    // Reading the header moved the file position, so it seeks back to the two flag bytes and
    // rewrites those alone.
    if (!f.seek(qint64(local) + 6) || f.write(lh + 6, 2) != 2)
      throw broken();
    p += 46 + n + x + c;
  }
  // The directory was changed in memory without changing its length, so it goes back over the same
  // bytes, once the local headers are done.
  if (!f.seek(qint64(cdOffset)) || f.write(cd) != cd.size() || !f.flush())
    throw broken();
}

// Writes the items into the archive file, which the caller has claimed (it
// exists, empty). The archive is complete when this returns.
void writeArchive(const QString &archivePath, const std::vector<ZipItem> &items) {
  if (items.empty()) {
    // The writer removes an archive without entries; write the empty directory ourselves.
    QFile f(archivePath);
    // 4 signature bytes and 18 zeros make the 22-byte end record, which by itself is a valid
    // archive without entries. There are no names to flag, so flagNamesUtf8 is not needed.
    const QByteArray empty = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(empty) != empty.size() || !f.flush())
      throw AppError(QStringLiteral("Cannot write '%1'.").arg(archivePath));
    return;
  }
  int code = 0;
  zip_t *za = zip_open(fs(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const QString text = zipErrorText(&e);
    zip_error_fini(&e);
    throw AppError(QStringLiteral("Cannot create '%1': %2").arg(archivePath, text));
  }
  // Copies the message before zip_discard, because the error belongs to the archive object being
  // freed. After this call za must not be used, so callers throw the returned error at once.
  auto abandon = [&](const QString &what) -> AppError {
    const AppError err(QStringLiteral("%1: %2").arg(what, zipErrorText(zip_get_error(za))));
    zip_discard(za);
    return err;
  };
  for (const ZipItem &it : items) {
    const QByteArray name = it.name.toUtf8();
    zip_int64_t idx;
    if (it.source.isEmpty()) {
      idx = zip_dir_add(za, name.constData(), ZIP_FL_ENC_UTF_8);
    } else {
      // This only describes the file to read; the content is read and compressed in zip_close, so
      // a read error can first show up there.
      zip_source_t *src = zip_source_file(za, it.source.constData(), 0, -1);
      if (!src)
        throw abandon(QStringLiteral("Cannot read '%1'").arg(shown(it.source)));
      idx = zip_file_add(za, name.constData(), src, ZIP_FL_ENC_UTF_8);
      // A successful add hands the source to the archive, which then frees it. After a failed add
      // it is still ours and must be freed before the error is thrown below.
      if (idx < 0) {
        zip_source_free(src);
      } else if (zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, 6) != 0) {
        throw abandon(QStringLiteral("Cannot add '%1'").arg(it.name));
      }
    }
    if (idx < 0)
      throw abandon(QStringLiteral("Cannot add '%1'").arg(it.name));
    // The Unix mode goes into the upper 16 bits: a regular file with 0644 has mode 0x81a4, stored
    // as 0x81a40000.
    if (zip_file_set_mtime(za, zip_uint64_t(idx), it.st.st_mtime, 0) != 0 ||
        zip_file_set_external_attributes(za, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t(it.st.st_mode) << 16) != 0)
      throw abandon(QStringLiteral("Cannot add '%1'").arg(it.name));
  }
  // A failed close leaves za allocated, so it still has to be discarded by abandon. The flags are
  // patched after a successful close, when the archive is complete on disk.
  if (zip_close(za) != 0)
    throw abandon(QStringLiteral("Cannot write '%1'").arg(archivePath));
  flagNamesUtf8(archivePath);
}

// Claims a free archive name by creating it empty; returns the path and the
// identity of the placeholder, so the walk can leave the archive out.
QString claimArchive(const QString &wanted, FileId &id) {
  return claimFree(wanted, [&](const QString &c) {
    const int fd = ::open(fs(c).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST)
        return false;
      fail(QStringLiteral("Cannot create"), c, errno);
    }
    struct stat st;
    // If this fails id stays invalid and the walk has no file to leave out; the claim on the name
    // holds regardless.
    if (::fstat(fd, &st) == 0)
      id = {st.st_dev, st.st_ino, true};
    ::close(fd);
    return true;
  });
}

// Adds one chosen item, following a link given as the item itself. An item that cannot be read is
// passed over. A folder lends its name as prefix but gets no entry of its own: "pics" holding
// a.jpg gives "pics/a.jpg", and an empty "pics" adds nothing.
void addPath(const QString &path, const FileId &archive, std::vector<ZipItem> &items) {
  const QByteArray p = fs(path);
  struct stat st;
  if (!statOf(p, st))
    return;
  const QString name = nameOf(path);
  if (S_ISDIR(st.st_mode)) {
    collectTree(p, name + u'/', archive, items);
  } else if (S_ISREG(st.st_mode) && !sameFile(st, archive)) {
    items.push_back({p, name, st});
  }
}

// Runs body on a QtConcurrent thread and puts its result, or whatever it threw, into the future.
// Storing the exception lets the code that reads the future receive the original AppError.
template <class R, class F> QFuture<R> runJob(F &&body) {
  return QtConcurrent::run([body = std::forward<F>(body)](QPromise<R> &promise) mutable {
    try {
      if constexpr (std::is_void_v<R>)
        body();
      else
        promise.addResult(body());
    } catch (...) {
      promise.setException(std::current_exception());
    }
  });
}

} // namespace

// ---------- public ----------

void checkEntryName(const QString &name) {
  // A slash or one of the dot names would point at a different folder than the one the caller
  // means.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(u'/') ||
      hasControlChars(name))
    throw AppError(QStringLiteral("'%1' is not a valid name.").arg(name));
}

namespace {

// A typed name for a new entry in parent: checked on its own and by safeJoin.
QString childPath(const QString &parent, const QString &name) {
  checkEntryName(name);
  if (!safeJoin(parent, name))
    throw AppError(QStringLiteral("'%1' is not a valid name.").arg(name));
  return parent + u'/' + name;
}

} // namespace

// Only looks and creates nothing, so the name is not reserved: another program can take it before
// the caller uses it.
QString uniquePath(const QString &path) {
  return claimFree(path, [](const QString &c) { return !lexists(fs(c)); });
}

// Depth-first walk with its own stack instead of recursion. Links are matched by name but not
// entered, and folders that cannot be listed are skipped. lowerQuery must already be in lower
// case, because just the file names are lowered here.
SearchResult searchSync(const QString &root, const QString &lowerQuery) {
  SearchResult r;
  std::vector<QByteArray> stack{fs(root)};
  qint64 examined = 0;
  while (!stack.empty() && !r.capped) {
    const QByteArray dir = std::move(stack.back());
    stack.pop_back();
    const auto children = listChildren(dir);
    if (!children)
      continue;
    for (const Child &c : *children) {
      // Checked before an entry is looked at, so capped means that at least one more entry was
      // there when a limit was reached. The break leaves the inner loop and capped then ends the
      // outer one.
      if (++examined > kSearchMaxExamined || r.paths.size() >= kSearchMaxResults) {
        r.capped = true;
        break;
      }
      const QString lower = QFile::decodeName(c.name).toLower();
      // A hidden folder is skipped before it reaches the stack, so nothing below it is searched
      // either.
      if (hiddenFromSearch(lower))
        continue;
      const QByteArray path = join(dir, c.name);
      if (c.kind == Kind::Dir)
        stack.push_back(path);
      if (lower.contains(lowerQuery))
        r.paths.append(shown(path));
    }
  }
  return r;
}

// Follows a link given as path, but not the links found inside a folder: those add neither bytes
// nor files, though they count towards kInfoMaxExamined. Subfolders that cannot be listed add
// nothing beyond themselves, so the totals can be low.
PathInfo pathInfoSync(const QString &path) {
  const QByteArray p = fs(path);
  struct stat st;
  if (!statOf(p, st))
    fail(QStringLiteral("Cannot read"), path, errno);
  PathInfo info;
  info.modified = mtimeOf(st);
  if (!S_ISDIR(st.st_mode)) {
    info.bytes = st.st_size;
    info.files = 1;
    return info;
  }
  info.isDir = true;
  std::vector<QByteArray> stack{p};
  qint64 examined = 0;
  while (!stack.empty() && !info.capped) {
    const QByteArray dir = std::move(stack.back());
    stack.pop_back();
    const auto children = listChildren(dir);
    if (!children)
      continue;
    for (const Child &c : *children) {
      if (++examined > kInfoMaxExamined) {
        info.capped = true;
        break;
      }
      const QByteArray child = join(dir, c.name);
      if (c.kind == Kind::Dir) {
        stack.push_back(child);
        // Counts the subfolders; the folder that was asked about is not included.
        ++info.dirs;
      } else if (c.kind == Kind::File) {
        ++info.files;
        struct stat cs;
        if (lstatOf(child, cs))
          info.bytes += cs.st_size;
      }
    }
  }
  return info;
}

void deletePathSync(const QString &path) {
  requireSeparator(path);
  removeTree(fs(path));
}

// Copying into the folder that already holds the source gives a numbered duplicate: "/d/a.txt"
// into "/d" becomes "/d/a (1).txt".
QString copyPathSync(const QString &source, const QString &destinationFolder) {
  return copyInto(source, destinationFolder + u'/' + nameOf(source), false, false);
}

namespace {

QString moveInto(const QString &source, const QString &wanted, bool exact, const FileSystemHooks &hooks) {
  requireSeparator(source);
  // A caller can supply its own rename through the hooks. It must follow the same contract: 0 for
  // success, otherwise an errno value.
  const auto renameNoReplace = hooks.renameNoReplace ? hooks.renameNoReplace : systemRenameNoReplace;
  const QByteArray src = fs(source);
  struct stat lst;
  if (!lstatOf(src, lst))
    fail(QStringLiteral("Cannot move"), source, errno);
  // Checked before the rename because the kernel answers this case with EINVAL, which
  // systemRenameNoReplace takes as a missing feature. A link to a folder is not tested, as only
  // the link moves.
  if (S_ISDIR(lst.st_mode))
    refuseIntoItself(src, parentOf(wanted));

  bool crossDevice = false;
  const QString moved = claim(wanted, exact, [&](const QString &c) {
    const int err = renameNoReplace(src, fs(c));
    if (err == 0)
      return true;
    // ENOTEMPTY also means that the name is taken, by a folder with content, so the next candidate
    // is tried.
    if (err == EEXIST || err == ENOTEMPTY)
      return false;
    if (err == EXDEV) {
      crossDevice = true;
      return true; // stop looking; the copy below takes its own name
    }
    fail(QStringLiteral("Cannot move"), source, err);
  });
  if (!crossDevice)
    return moved;

  // Across file systems: copy everything (links as links), and only once the
  // copy is complete remove the source.
  const QString copy = copyInto(source, wanted, exact, true);
  // Not reached when the copy throws, so a failed move across file systems keeps its source.
  removeTree(src);
  return copy;
}

} // namespace

QString movePathSync(const QString &source, const QString &destinationFolder, const FileSystemHooks &hooks) {
  return moveInto(source, destinationFolder + u'/' + nameOf(source), false, hooks);
}

// Uses exactly the given target. If that name is taken it throws instead of choosing a numbered
// one.
void moveToPathSync(const QString &source, const QString &target, const FileSystemHooks &hooks) {
  moveInto(source, target, true, hooks);
}

QString zipPathSync(const QString &path) {
  requireSeparator(path);
  struct stat st;
  if (!statOf(fs(path), st))
    fail(QStringLiteral("Cannot compress"), path, errno);
  QString name = nameOf(path);
  // A file loses its last extension and a folder keeps its full name: "a.b.txt" gives "a.b.zip",
  // the folder "v1.2" gives "v1.2.zip".
  if (name.contains(u'.') && !S_ISDIR(st.st_mode))
    name.truncate(name.lastIndexOf(u'.'));
  FileId id;
  // The name is claimed before the items are collected, because the walk needs the archive's
  // identity to leave it out.
  const QString archive = claimArchive(parentOf(path) + u'/' + name + QStringLiteral(".zip"), id);
  std::vector<ZipItem> items;
  addPath(path, id, items);
  writeArchive(archive, items);
  return archive;
}

QString zipManySync(const QStringList &paths, const QString &destinationFolder, const QString &baseName) {
  const QString wanted = childPath(destinationFolder, baseName + QStringLiteral(".zip"));
  // Two items of the same name would collide inside the archive.
  QStringList names;
  for (const QString &p : paths) {
    requireSeparator(p);
    // Missing items are passed over, so they cannot clash with another name. The check runs before
    // the archive is claimed, so a clash leaves no empty file behind.
    if (!lexists(fs(p)))
      continue;
    if (names.contains(nameOf(p)))
      throw AppError(QStringLiteral("Two of the items are named '%1'.").arg(nameOf(p)));
    names.append(nameOf(p));
  }
  FileId id;
  const QString archive = claimArchive(wanted, id);
  std::vector<ZipItem> items;
  for (const QString &p : paths)
    addPath(p, id, items);
  writeArchive(archive, items);
  return archive;
}

QString unzipSync(const QString &archive, quint64 maxTotalBytes) {
  requireSeparator(archive);
  // The index first: an archive that cannot be read leaves no empty folder behind.
  const ZipIndex index = ZipIndex::readSync(archive);
  // Holds pointers into index.entries, so index must stay alive and unchanged until the last entry
  // is unpacked.
  QList<const ZipEntryInfo *> wanted;
  quint64 total = 0;
  for (const ZipEntryInfo &e : index.entries) {
    // Folder entries are not needed, since parent folders are made for the files as they come.
    // Entries passed over here do not count towards the total.
    if (e.name.endsWith(u'/') || e.name.contains(QLatin1String("..")) || e.name.startsWith(u'/'))
      continue;
    // total never exceeds the limit, so the subtraction cannot wrap, whereas adding e.size first
    // could overflow. With a limit of 100 and 60 used, an entry of 50 is refused because 50 > 40.
    if (e.size > maxTotalBytes - total)
      throw AppError(
          QStringLiteral("'%1' would unpack to more than %2 bytes.").arg(archive).arg(maxTotalBytes));
    total += e.size;
    wanted.append(&e);
  }

  QString name = nameOf(archive);
  // "photos.zip" unpacks into "photos", or "photos (1)" if that is taken. An archive without an
  // extension, such as "data", occupies the wanted name itself and so gets "data (1)".
  if (const qsizetype d = name.lastIndexOf(u'.'); d >= 1)
    name.truncate(d);
  const QString folder = claimFree(parentOf(archive) + u'/' + name, [](const QString &c) {
    if (::mkdir(fs(c).constData(), 0777) == 0)
      return true;
    if (errno == EEXIST)
      return false;
    fail(QStringLiteral("Cannot create"), c, errno);
  });

  QFile in(archive);
  if (!in.open(QIODevice::ReadOnly))
    throw AppError(QStringLiteral("Cannot open '%1': %2").arg(archive, in.errorString()));
  for (const ZipEntryInfo *e : wanted) {
    // Also refuses control characters and any way out through a link.
    const std::optional<QString> target = safeJoin(folder, e->name);
    if (!target)
      continue;
    const QString dir = parentOf(*target);
    // mkpath reports no error code, so errno is used if it is set and EIO stands in otherwise.
    if (!QDir().mkpath(dir))
      fail(QStringLiteral("Cannot create"), dir, errno ? errno : EIO);
    const QByteArray out = fs(*target);
    // Truncating instead of insisting on a new file lets an archive that holds the same name twice
    // unpack; the later entry's content stays.
    Fd fd(::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.fd < 0)
      fail(QStringLiteral("Cannot create"), *target, errno);
    try {
      streamZipEntry(in, *e, [&](QByteArrayView chunk) {
        for (qsizetype done = 0; done < chunk.size();) {
          const ssize_t w = ::write(fd.fd, chunk.data() + done, size_t(chunk.size() - done));
          if (w < 0 && errno == EINTR)
            continue;
          if (w < 0)
            fail(QStringLiteral("Cannot write"), *target, errno);
          done += w;
        }
      });
      // Closed by hand inside the try block, so that a write error reported this late also removes
      // the file.
      if (::close(std::exchange(fd.fd, -1)) != 0)
        fail(QStringLiteral("Cannot write"), *target, errno);
    } catch (...) {
      ::unlink(out.constData()); // never leave an unchecked file behind
      throw;
    }
  }
  return folder;
}

QList<FolderEntry> listFolder(const QString &folder) {
  const QByteArray dir = fs(folder);
  const auto children = listChildren(dir);
  if (!children)
    fail(QStringLiteral("Cannot list"), folder, errno);
  QList<FolderEntry> out;
  for (const Child &c : *children) {
    // Links and special files are left out of the listing.
    if (c.kind != Kind::Dir && c.kind != Kind::File)
      continue;
    const QByteArray path = join(dir, c.name);
    // Starts with size -1 and no time, which remain if the entry can no longer be read. A folder
    // that can be read gets size 0.
    FolderEntry e{shown(path), QFile::decodeName(c.name), c.kind == Kind::Dir, -1, std::nullopt};
    struct stat st;
    if (lstatOf(path, st)) {
      e.size = e.isDir ? 0 : st.st_size;
      e.modified = mtimeOf(st);
    }
    out.append(e);
  }
  return out;
}

QString renameEntry(const QString &path, const QString &newName) {
  requireSeparator(path);
  checkEntryName(newName);
  const QString target = parentOf(path) + u'/' + newName;
  // Without this an unchanged name would be reported as taken by the item itself.
  if (target == path)
    return path;
  // childPath is called for its checks alone and its result is dropped. With a taken name it is
  // left out, and the rename below gives the clearer "already exists" message.
  if (!lexists(fs(target)))
    childPath(parentOf(path), newName);
  const int err = systemRenameNoReplace(fs(path), fs(target));
  if (err == EEXIST || err == ENOTEMPTY)
    throw AppError(QStringLiteral("An item named '%1' already exists.").arg(newName));
  if (err != 0)
    fail(QStringLiteral("Cannot rename"), path, err);
  return target;
}

// Returns the path really created, which can differ from the name asked for: if "New" exists the
// folder becomes "New (1)".
QString createFolder(const QString &parent, const QString &name) {
  return claimFree(childPath(parent, name), [](const QString &c) {
    if (::mkdir(fs(c).constData(), 0777) == 0)
      return true;
    if (errno == EEXIST)
      return false;
    fail(QStringLiteral("Cannot create"), c, errno);
  });
}

// This and the functions below take their arguments by value and the job captures copies, so the
// caller's strings need not outlive the call.
QFuture<SearchResult> searchPaths(QString folder, QString lowerQuery) {
  return runJob<SearchResult>([folder, lowerQuery] { return searchSync(folder, lowerQuery); });
}
QFuture<PathInfo> pathInfo(QString path) {
  return runJob<PathInfo>([path] { return pathInfoSync(path); });
}
QFuture<void> deletePath(QString path) {
  return runJob<void>([path] { deletePathSync(path); });
}
QFuture<QString> copyPath(QString source, QString destinationFolder) {
  return runJob<QString>([source, destinationFolder] { return copyPathSync(source, destinationFolder); });
}
QFuture<QString> movePath(QString source, QString destinationFolder) {
  return runJob<QString>([source, destinationFolder] { return movePathSync(source, destinationFolder); });
}
QFuture<QString> zipPath(QString path) {
  return runJob<QString>([path] { return zipPathSync(path); });
}
QFuture<QString> unzipPath(QString archive) {
  return runJob<QString>([archive] { return unzipSync(archive); });
}
QFuture<QString> zipManyPaths(QStringList paths, QString destinationFolder, QString baseName) {
  return runJob<QString>(
      [paths, destinationFolder, baseName] { return zipManySync(paths, destinationFolder, baseName); });
}

} // namespace parvel::fileops
