/*
 * Compares paths by their text alone: the file system is not asked, and "." or ".." segments are
 * not resolved. Both containment tests rest on restBelow, whose null view means "not below".
 */
#include "core/util/path_policy.h"

#include "core/util/paths.h"

namespace parvel::path_policy {

namespace {

// The part of `path` after `folder` and one "/", or a null view when `path`
// does not lie below `folder`.
QStringView restBelow(QStringView folder, QStringView path) {
  folder = withoutTrailingSlash(folder);
  if (folder.isEmpty())
    return {};
  const bool rootFolder = folder == u"/";
  // For "/a" the prefix is 3, so "/a/b" leaves "b"; the root already ends in its separator and
  // needs only 1.
  const qsizetype prefix = rootFolder ? 1 : folder.size() + 1;
  if (path.size() <= prefix || !pathsEqual(path.first(folder.size()), folder))
    return {};
  // Without this test "/ab/c" would count as lying below "/a".
  if (!rootFolder && path[folder.size()] != u'/')
    return {};
  return path.sliced(prefix);
}

} // namespace

QString pathKey(QStringView path) {
  static_assert(kPathsCaseSensitive, "a case-folding platform needs a folding key here");
  return path.toString();
}

bool pathsEqual(QStringView a, QStringView b) {
  return paths::same(a, b);
}

QStringView withoutTrailingSlash(QStringView path) {
  if (path.size() > 1 && path.endsWith(u'/'))
    path.chop(1);
  return path;
}

bool isInside(QStringView folder, QStringView path) {
  return !restBelow(folder, path).isNull();
}

bool isDirectlyInside(QStringView folder, QStringView path) {
  const QStringView rest = restBelow(folder, path);
  return !rest.isNull() && !rest.contains(u'/');
}

} // namespace parvel::path_policy
