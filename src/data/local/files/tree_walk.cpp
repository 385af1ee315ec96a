#include "data/local/files/tree_walk.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace parvel {

namespace {

EntryType typeOf(mode_t m) {
  if (S_ISDIR(m))
    return EntryType::Dir;
  if (S_ISREG(m))
    return EntryType::File;
  if (S_ISLNK(m))
    return EntryType::Link;
  return EntryType::Other;
}

} // namespace

bool forEachChild(const QByteArray &nativeFolder, const std::function<bool(const DirChild &)> &visit) {
  DIR *d = ::opendir(nativeFolder.constData());
  if (!d)
    return false;
  errno = 0;
  while (dirent *e = ::readdir(d)) {
    const char *n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
      continue;
    EntryType t;
    switch (e->d_type) {
    case DT_DIR:
      t = EntryType::Dir;
      break;
    case DT_REG:
      t = EntryType::File;
      break;
    case DT_LNK:
      t = EntryType::Link;
      break;
    case DT_UNKNOWN: {
      struct stat st;
      t = ::fstatat(::dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) == 0 ? typeOf(st.st_mode) : EntryType::Other;
      break;
    }
    default:
      t = EntryType::Other;
    }
    if (!visit(DirChild{QByteArray(n), t})) {
      ::closedir(d);
      errno = 0;
      return true;
    }
    errno = 0;
  }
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
