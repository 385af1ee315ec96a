#pragma once
// What the EPUB web view may load: files of this book's unpacked folder and
// nothing else (no other local file, no host). A name that differs from an
// unpacked file only in letter case is answered with that file, since
// books are written on systems that do not tell the cases apart. Immutable,
// so the web engine's network thread may ask it.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace parvel {

class BookFolderPolicy {
public:
  // folder: the book's unpacked folder; files: its files relative to it.
  BookFolderPolicy(const QString &folder, const QStringList &files);

  const QString &folder() const { return canonicalFolder_; }
  // The file of the folder the URL names (the real one when only the letter
  // case differs), or none: not a file URL, a host, outside the folder (also
  // through a link), or no such file.
  std::optional<QString> fileFor(const QUrl &url) const;
  // Sub-resources a page may use besides the folder's files: data the page
  // carries itself ("data:", "blob:").
  static bool isInlineData(const QUrl &url);

private:
  std::optional<QString> inside(const QString &path) const;

  QString folder_, canonicalFolder_;
  QHash<QString, QString> byLowerName_; // lower-cased relative name -> relative name
};

} // namespace parvel
