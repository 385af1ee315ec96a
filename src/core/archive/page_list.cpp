/*
 * Picks and orders the pages of an image book, from an archive's entries or a folder's paths, and
 * computes the book's identity hash. Both list builders filter names and then share orderPages();
 * both hashes turn each item into a line and share hashOfLines(). Only extractPageEntry() reads
 * file contents.
 */
#include "core/archive/page_list.h"

#include "core/i18n/tr.h"

#include "core/util/natural_order.h"
#include "core/util/sha256.h"
#include "domain/formats/book_formats.h"

#include <algorithm>

namespace parvel {

namespace {

struct Split {
  QStringView folder;
  QStringView file;
};

// "a/b/01.jpg" gives "a/b" and "01.jpg"; a name without a slash gets an empty folder. Both views
// point into name, which must outlive them.
Split splitName(QStringView name) {
  const qsizetype slash = name.lastIndexOf(u'/');
  if (slash < 0)
    return {QStringView(), name};
  return {name.left(slash), name.mid(slash + 1)};
}

// nameOf must return a view of text the element itself holds, not of a temporary. Names that
// compare equal keep their incoming order.
template <class T, class NameOf> QList<T> orderPages(QList<T> pages, NameOf nameOf) {
  std::stable_sort(pages.begin(), pages.end(), [&](const T &x, const T &y) {
    const Split a = splitName(nameOf(x)), b = splitName(nameOf(y));
    if (const int c = naturalCompare(a.folder, b.folder))
      return c < 0;
    return naturalCompare(a.file, b.file) < 0;
  });
  return pages;
}

QString sha256Hex(const QByteArray &bytes) {
  return Sha256::hexOf(bytes);
}

// Sorting first makes the hash independent of the listing order.
QString hashOfLines(QStringList lines) {
  std::sort(lines.begin(), lines.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
  return sha256Hex(lines.join(u'\n').toUtf8());
}

} // namespace

bool isImageName(QStringView name) {
  return isPageFileName(name);
}

QList<ZipEntryInfo> buildPageList(const QList<ZipEntryInfo> &entries) {
  QList<ZipEntryInfo> pages;
  for (const ZipEntryInfo &e : entries) {
    if (e.name.endsWith(u'/') || !isImageName(e.name))
      continue;
    const Split s = splitName(e.name);
    if (s.file.startsWith(u'.'))
      continue;
    if (s.folder == u"__MACOSX" || s.folder.startsWith(u"__MACOSX/"))
      continue;
    pages.append(e);
  }
  return orderPages(std::move(pages), [](const ZipEntryInfo &e) { return QStringView(e.name); });
}

QStringList buildFolderPageList(const QStringList &relativePaths) {
  QStringList pages;
  for (const QString &path : relativePaths) {
    if (!isImageName(path))
      continue;
    const Split s = splitName(path);
    if (s.file.startsWith(u'.'))
      continue;
    bool hidden = false;
    // One dotted part at any depth is enough: "a/.b/c/1.jpg" is left out.
    for (QStringView part : s.folder.split(u'/'))
      hidden = hidden || part.startsWith(u'.');
    if (!hidden)
      pages.append(path);
  }
  return orderPages(std::move(pages), [](const QString &p) { return QStringView(p); });
}

QByteArray extractPageEntry(const QString &archivePath, const ZipEntryInfo &entry) {
  // Either size over the cap refuses the entry before the archive is opened.
  if (entry.size > kPageEntryCap || entry.compressedSize > kPageEntryCap)
    throw ZipEntryTooLarge(
        trf(QStringLiteral("페이지가 너무 큽니다: {name}"), {{QStringLiteral("name"), entry.name}}));
  return extractZipEntry(archivePath, entry, kPageEntryCap);
}

QString archiveContentHash(const QList<ZipEntryInfo> &entries) {
  QStringList lines;
  lines.reserve(entries.size());
  for (const ZipEntryInfo &e : entries) {
    if (e.name.endsWith(u'/'))
      continue;
    // The checksum and size come from the directory, so no entry is unpacked. Changing this line's
    // format would change the identity of every archive.
    lines.append(e.name + QChar(0) + QString::number(e.crc32) + QChar(0) + QString::number(e.size));
  }
  return hashOfLines(std::move(lines));
}

QString folderContentHash(const QList<FolderPage> &pages) {
  QStringList lines;
  lines.reserve(pages.size());
  for (const FolderPage &p : pages)
    lines.append(p.relativePath + u' ' + QString::number(p.size));
  return hashOfLines(std::move(lines));
}

} // namespace parvel
