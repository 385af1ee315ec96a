/*
 * Joins the thumbnail paths as plain strings and deletes one book's folder; dirFor takes the key
 * unchecked, and only deleteFor touches the disk.
 */
#include "data/local/thumbs/thumbnail_cache_paths.h"

#include "core/util/book_hash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace parvel::thumbs {

QString rootDir(const QString &supportPath) {
  return supportPath + QStringLiteral("/thumbs");
}

QString dirFor(const QString &supportPath, const QString &key) {
  return rootDir(supportPath) + u'/' + key;
}

bool deleteFor(const QString &supportPath, const QString &key) {
  if (!isBookHash(key))
    return false;
  const QString dir = dirFor(supportPath, key);
  const QFileInfo info(dir);
  // Asked before isDir(), which follows a link and would be true for one to a folder.
  if (info.isSymLink()) {
    // Only the link goes; what it points to is not ours.
    QFile::remove(dir);
    return true;
  }
  if (info.isDir())
    QDir(dir).removeRecursively();
  return true;
}

} // namespace parvel::thumbs
