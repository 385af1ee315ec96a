#pragma once

#include <QString>
#include <QStringView>

namespace parvel {

// How paths are compared. The file system here tells names apart by case, so
// paths compare exactly: two series folders, a folder unit or a manual-order
// key that differ only in case are different places. Every comparison of
// stored or given paths goes through these helpers, and SQL that matches a
// stored path with "=" relies on kPathsCaseSensitive.
namespace path_policy {

inline constexpr bool kPathsCaseSensitive = true;

// The form in which a path is compared and used as a key.
QString pathKey(QStringView path);
bool pathsEqual(QStringView a, QStringView b);
// True when `path` lies below `folder` (at any depth). A trailing "/" of the
// folder is allowed.
bool isInside(QStringView folder, QStringView path);
// True when `path` lies directly in `folder`, not in one of its sub-folders.
bool isDirectlyInside(QStringView folder, QStringView path);
// The path with one trailing "/" removed, unless it is "/" itself.
QStringView withoutTrailingSlash(QStringView path);

} // namespace path_policy

} // namespace parvel
