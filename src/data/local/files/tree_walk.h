#pragma once

// Listing a folder without following links, and the one capped depth-first
// walk built on it (search, size and count, probes for images below a folder).

#include "core/util/native_names.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace parvel {

enum class EntryType { Dir, File, Link, Other };

// The kind a folder listing gives for a child (a dirent's d_type), asking the
// file system (without following a link) when the listing does not say.
EntryType entryTypeOf(int dirFd, const char *name, unsigned char dType);

// One direct child of a folder, by its name in the file system's encoding.
struct DirChild {
  QByteArray name;
  EntryType type;
};

// The direct children of a folder, without "." and "..", without following
// links, in the order the file system gives them; nullopt (with errno set) when
// the folder cannot be listed.
std::optional<std::vector<DirChild>> listChildren(const QByteArray &nativeFolder);
// The same children handed over one at a time as they are read; visit
// returning false ends the listing early (still true). False (with errno set)
// when the folder cannot be listed or reading it failed.
bool forEachChild(const QByteArray &nativeFolder, const std::function<bool(const DirChild &)> &visit);

// "dir/name" in the file system's encoding.
QByteArray joinNative(const QByteArray &dir, const QByteArray &name);

// An entry met by walkTree.
struct TreeEntry {
  const QByteArray &nativePath;
  const QByteArray &nativeName;
  EntryType type;

  QString path() const { return fromNativePath(nativePath); }
  QString name() const { return fromNativePath(nativeName); }
  bool isDir() const { return type == EntryType::Dir; }
  bool isFile() const { return type == EntryType::File; }
};

// What the walk does after an entry: go on (and below it, for a folder), go
// on without entering this folder, or end.
enum class WalkStep { Go, Prune, Stop };

// Visits everything below root (not root itself): a folder's children in
// listing order, then the folders met, last met first. Links are reported
// but never followed or entered; folders that cannot be listed are passed
// over. At most maxEntries entries are visited; returns true when that cap
// ended the walk.
bool walkTree(const QByteArray &nativeRoot, qint64 maxEntries,
              const std::function<WalkStep(const TreeEntry &)> &visit);
inline bool walkTree(const QString &root, qint64 maxEntries,
                     const std::function<WalkStep(const TreeEntry &)> &visit) {
  return walkTree(nativePath(root), maxEntries, visit);
}

} // namespace parvel
