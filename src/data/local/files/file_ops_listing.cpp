// Listing, name search, and the size and count of a path.
#include "data/local/files/file_ops_support.h"

#include "data/local/files/tree_walk.h"

namespace parvel::fileops {

using namespace detail;

namespace {

// Hidden names are neither matched nor entered: on this platform the
// dot-files, as in the listing.
bool hiddenFromSearch(const QString &lowerName) {
  return lowerName.startsWith(u'.');
}

} // namespace

// Expects lowerQuery already in lower case, since only the entry names are lowered here; an empty
// query matches each name that is not hidden.
SearchResult searchSync(const QString &root, const QString &lowerQuery) {
  SearchResult r;
  const bool cut = walkTree(root, kSearchMaxExamined, [&](const TreeEntry &e) {
    // Tested before matching, so capped means the walk offered another entry after the 300th
    // result, whether or not it would match. Exactly 300 results with nothing after them do not
    // set it here.
    if (r.paths.size() >= kSearchMaxResults) {
      r.capped = true;
      return WalkStep::Stop;
    }
    const QString lower = e.name().toLower();
    // Comes before the match, so ".notes" is not found by "notes", and a folder like ".git" is
    // skipped with its contents.
    if (hiddenFromSearch(lower))
      return WalkStep::Prune;
    if (lower.contains(lowerQuery))
      r.paths.append(e.path());
    return WalkStep::Go;
  });
  r.capped = r.capped || cut;
  return r;
}

PathInfo pathInfoSync(const QString &path) {
  const QByteArray p = fs(path);
  struct stat st;
  // Follows links: a link to a folder is measured as that folder, and a dangling link fails here.
  if (!statOf(p, st))
    fail(QStringLiteral("'{name}'을(를) 읽을 수 없습니다"), path, errno);
  PathInfo info;
  info.modified = mtimeOf(st);
  if (!S_ISDIR(st.st_mode)) {
    info.bytes = st.st_size;
    info.files = 1;
    return info;
  }
  info.isDir = true;
  info.capped = walkTree(p, kInfoMaxExamined, [&](const TreeEntry &e) {
    if (e.isDir()) {
      ++info.dirs;
    } else if (e.isFile()) {
      ++info.files;
      struct stat cs;
      // A file that can no longer be read still counts in files but adds no bytes.
      if (lstatOf(e.nativePath, cs))
        info.bytes += cs.st_size;
    }
    return WalkStep::Go;
  });
  return info;
}

QList<FolderEntry> listFolder(const QString &folder) {
  const QByteArray dir = fs(folder);
  const auto children = listChildren(dir);
  if (!children)
    fail(QStringLiteral("'{name}' 폴더를 읽을 수 없습니다"), folder, errno);
  QList<FolderEntry> out;
  for (const DirChild &c : *children) {
    if (c.type != EntryType::Dir && c.type != EntryType::File)
      continue;
    const QByteArray path = joinNative(dir, c.name);
    FolderEntry e{fromFs(path), fromFs(c.name), c.type == EntryType::Dir, -1, std::nullopt};
    struct stat st;
    // On failure the entry stays listed, with size -1 and no modified time, even for a folder.
    if (lstatOf(path, st)) {
      e.size = e.isDir ? 0 : st.st_size;
      e.modified = mtimeOf(st);
    }
    out.append(e);
  }
  return out;
}

QFuture<SearchResult> searchPaths(QString folder, QString lowerQuery) {
  // Captures copies, because the job can outlive the caller's strings.
  return runJob<SearchResult>([folder, lowerQuery] { return searchSync(folder, lowerQuery); });
}
QFuture<PathInfo> pathInfo(QString path) {
  return runJob<PathInfo>([path] { return pathInfoSync(path); });
}

} // namespace parvel::fileops
