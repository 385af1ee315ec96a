// Permanent deletion, copy and move.
#include "data/local/files/file_ops_support.h"

#include "data/local/files/tree_walk.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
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
  const QString s = QFile::decodeName(QByteArray(r));
  ::free(r);
  return s;
}

void refuseIntoItself(const QByteArray &sourceDir, const QString &destination) {
  const QString src = canonical(sourceDir);
  const QString dst = canonical(fs(destination));
  if (!src.isEmpty() && !dst.isEmpty() && sameOrBelow(dst, src))
    throw AppError(QStringLiteral("Cannot put the folder '%1' into itself.").arg(shown(sourceDir)));
}

// ---------- deletion ----------

void removeAt(int dirFd, const char *name, const QByteArray &path) {
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      return;
    fail(QStringLiteral("Cannot delete"), path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      fail(QStringLiteral("Cannot open"), path, errno);
    DIR *d = ::fdopendir(fd);
    if (!d) {
      const int err = errno;
      ::close(fd);
      fail(QStringLiteral("Cannot open"), path, err);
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
      fail(QStringLiteral("Cannot list"), path, err);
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
      fail(QStringLiteral("Cannot delete"), path, errno);
  } else if (::unlinkat(dirFd, name, 0) != 0 && errno != ENOENT) {
    fail(QStringLiteral("Cannot delete"), path, errno);
  }
}

void removeTree(const QByteArray &path) {
  const qsizetype slash = path.lastIndexOf('/');
  const QByteArray name = path.mid(slash + 1);
  if (name.isEmpty() || name == "." || name == "..")
    throw AppError(QStringLiteral("Cannot delete '%1'.").arg(shown(path)));
  const QByteArray parent = slash == 0 ? QByteArray("/") : path.left(slash);
  Fd dir(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0)
    fail(QStringLiteral("Cannot open"), parent, errno);
  struct stat st;
  if (::fstatat(dir.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    fail(QStringLiteral("Cannot delete"), path, errno);
  removeAt(dir.fd, name.constData(), path);
}

// ---------- copying ----------

void copyData(int in, int out, const QByteArray &from) {
  std::vector<char> buf(1 << 18);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail(QStringLiteral("Cannot read"), from, errno);
    if (n == 0)
      return;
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
  Fd in(::open(from.constData(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
  if (in.fd < 0)
    fail(QStringLiteral("Cannot open"), from, errno);
  struct stat st;
  if (::fstat(in.fd, &st) != 0)
    fail(QStringLiteral("Cannot read"), from, errno);
  if (S_ISDIR(st.st_mode))
    fail(QStringLiteral("Cannot copy"), from, EISDIR);
  Fd out(::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.fd < 0) {
    if (errno == EEXIST)
      return false;
    fail(QStringLiteral("Cannot create"), to, errno);
  }
  try {
    copyData(in.fd, out.fd, from);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.fd, times);
    ::fchmod(out.fd, st.st_mode & 07777);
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
  for (const DirChild &c : *children) {
    const QByteArray src = joinNative(from, c.name);
    const QByteArray dst = joinNative(to, c.name);
    switch (c.type) {
    case EntryType::Dir: {
      struct stat st;
      if (!lstatOf(src, st))
        fail(QStringLiteral("Cannot read"), src, errno);
      if (::mkdir(dst.constData(), 0700) != 0)
        fail(QStringLiteral("Cannot create"), dst, errno);
      copyDirContents(src, dst, keepLinks);
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, dst.constData(), times, 0);
      ::chmod(dst.constData(), st.st_mode & 07777);
      break;
    }
    case EntryType::File:
      if (!copyFileExclusive(src, dst, false))
        fail(QStringLiteral("Cannot create"), dst, EEXIST);
      break;
    case EntryType::Link:
      if (keepLinks && !copyLinkExclusive(src, dst))
        fail(QStringLiteral("Cannot create"), dst, EEXIST);
      break;
    case EntryType::Other:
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

  if (keepLinks && S_ISLNK(lst.st_mode))
    return claim(wanted, exact, [&](const QString &c) { return copyLinkExclusive(src, fs(c)); });

  struct stat st;
  if (!statOf(src, st))
    fail(QStringLiteral("Cannot copy"), source, errno);
  if (!S_ISDIR(st.st_mode))
    return claim(wanted, exact, [&](const QString &c) { return copyFileExclusive(src, fs(c), true); });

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

// ---------- moving ----------

QString moveInto(const QString &source, const QString &wanted, bool exact, const FileSystemHooks &hooks) {
  requireSeparator(source);
  const auto renameNoReplace = hooks.renameNoReplace ? hooks.renameNoReplace : systemRenameNoReplace;
  const QByteArray src = fs(source);
  struct stat lst;
  if (!lstatOf(src, lst))
    fail(QStringLiteral("Cannot move"), source, errno);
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
    fail(QStringLiteral("Cannot move"), source, err);
  });
  if (!crossDevice)
    return moved;

  // Across file systems: copy everything (links as links), and only once the
  // copy is complete remove the source.
  const QString copy = copyInto(source, wanted, exact, true);
  removeTree(src);
  return copy;
}

} // namespace

void deletePathSync(const QString &path) {
  requireSeparator(path);
  removeTree(fs(path));
}

QString copyPathSync(const QString &source, const QString &destinationFolder) {
  return copyInto(source, destinationFolder + u'/' + nameOf(source), false, false);
}

QString movePathSync(const QString &source, const QString &destinationFolder, const FileSystemHooks &hooks) {
  return moveInto(source, destinationFolder + u'/' + nameOf(source), false, hooks);
}

void moveToPathSync(const QString &source, const QString &target, const FileSystemHooks &hooks) {
  moveInto(source, target, true, hooks);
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

} // namespace parvel::fileops
