/*
 * Decides which local file a URL may load, so that a page reaches only files inside its book's
 * folder. fileFor checks the URL's form, maps it to a path and tries that, then a lookup that
 * ignores case; both ways end in inside, which judges the resolved path. isInlineData separately
 * recognises data and blob URLs.
 */
#include "application/epub_web/book_folder_policy.h"

#include <QDir>
#include <QFileInfo>

namespace parvel {

BookFolderPolicy::BookFolderPolicy(const QString &folder, const QStringList &files)
    : folder_(QDir::cleanPath(folder)), canonicalFolder_(QFileInfo(folder).canonicalFilePath()) {
  for (const QString &f : files)
    byLowerName_.insert(f.toLower(), f);
}

bool BookFolderPolicy::isInlineData(const QUrl &url) {
  const QString scheme = url.scheme().toLower();
  return scheme == u"data" || scheme == u"blob";
}

std::optional<QString> BookFolderPolicy::inside(const QString &path) const {
  const QString canonical = QFileInfo(path).canonicalFilePath();
  // The added slash keeps /books/a2 from passing as part of /books/a. Links are resolved before
  // the comparison, and a missing file gives an empty path.
  if (canonical.isEmpty() || !canonical.startsWith(canonicalFolder_ + u'/') || !QFileInfo(canonical).isFile())
    return std::nullopt;
  return canonical;
}

std::optional<QString> BookFolderPolicy::fileFor(const QUrl &url) const {
  if (canonicalFolder_.isEmpty() || !url.isValid() || url.scheme().toLower() != u"file" ||
      !url.host().isEmpty())
    return std::nullopt;
  const QString path = QDir::cleanPath(url.toLocalFile());
  // The folder as given or as the file system resolves it; either way the
  // file's own canonical path must lie inside.
  const QString &root = path.startsWith(canonicalFolder_ + u'/') ? canonicalFolder_ : folder_;
  if (!path.startsWith(root + u'/') || path.contains(QChar(0)))
    return std::nullopt;
  if (std::optional<QString> file = inside(path))
    return file;
  // For a URL ending in Text/C1.xhtml this finds a listed Text/c1.xhtml; the listed names must be
  // relative to the folder.
  const QString relative = path.mid(root.size() + 1).toLower();
  const auto it = byLowerName_.constFind(relative);
  if (it == byLowerName_.constEnd())
    return std::nullopt;
  return inside(canonicalFolder_ + u'/' + *it);
}

} // namespace parvel
