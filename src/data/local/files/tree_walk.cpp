/*
 * Reads one folder at a time and builds the capped depth-first walk on that. forEachChild types
 * each child through entryTypeOf and hands it to a callback; listChildren collects these into a
 * vector, so walkTree has the folder closed again before it visits what was in it. A failed
 * listing is told through errno, which the walk ignores.
 */
#include "data/local/files/tree_walk.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace parvel {

EntryType entryTypeOf(int dirFd, const char *name, unsigned char dType) {
  switch (dType) {
  case DT_DIR:
    return EntryType::Dir;
  case DT_REG:
    return EntryType::File;
  case DT_LNK:
    return EntryType::Link;
  case DT_UNKNOWN:
    break;
  default:
    return EntryType::Other;
  }
  // Only DT_UNKNOWN gets here, so the extra system call is spent just where the listing gave no
  // type.
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return EntryType::Other;
  if (S_ISDIR(st.st_mode))
    return EntryType::Dir;
  if (S_ISREG(st.st_mode))
    return EntryType::File;
  if (S_ISLNK(st.st_mode))
    return EntryType::Link;
  return EntryType::Other;
}

bool forEachChild(const QByteArray &nativeFolder, const std::function<bool(const DirChild &)> &visit) {
  DIR *d = ::opendir(nativeFolder.constData());
  if (!d)
    return false;
  errno = 0;
  while (dirent *e = ::readdir(d)) {
    const char *n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
      continue;
    const EntryType t = entryTypeOf(::dirfd(d), n, e->d_type);
    if (!visit(DirChild{QByteArray(n), t})) {
      ::closedir(d);
      errno = 0;
      return true;
    }
    // readdir returns null both at the end and on an error, and only errno tells them apart, so
    // whatever visit left there is cleared before the next read.
    errno = 0;
  }
  // Saved first because closedir may overwrite it.
  const int err = errno;
  ::closedir(d);
  if (err != 0) {
    errno = err;
    return false;
  }
  return true;
}

std::optional<std::vector<DirChild>> listChildren(const QByteArray &nativeFolder) {
  std::vector<DirChild> out;
  if (!forEachChild(nativeFolder, [&out](const DirChild &c) {
        out.push_back(c);
        return true;
      }))
    return std::nullopt;
  return out;
}

QByteArray joinNative(const QByteArray &dir, const QByteArray &name) {
  return dir.endsWith('/') ? dir + name : dir + '/' + name;
}

bool walkTree(const QByteArray &nativeRoot, qint64 maxEntries,
              const std::function<WalkStep(const TreeEntry &)> &visit) {
  // Folders wait as paths, so at most one is open at a time whatever the depth.
  std::vector<QByteArray> pending{nativeRoot};
  qint64 visited = 0;
  while (!pending.empty()) {
    const QByteArray dir = std::move(pending.back());
    pending.pop_back();
    const auto children = listChildren(dir);
    if (!children)
      continue;
    for (const DirChild &c : *children) {
      // With maxEntries 2, a third entry makes visited 3 and ends the walk with true, unvisited; a
      // tree of exactly 2 returns false.
      if (++visited > maxEntries)
        return true;
      const QByteArray path = joinNative(dir, c.name);
      const WalkStep step = visit(TreeEntry{path, c.name, c.type});
      if (step == WalkStep::Stop)
        return false;
      if (step == WalkStep::Go && c.type == EntryType::Dir)
        pending.push_back(path);
    }
  }
  return false;
}

} // namespace parvel
