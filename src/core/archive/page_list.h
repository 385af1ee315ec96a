#pragma once

#include "core/archive/zip_reader.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace parvel {

// True when the text from the name's last "." on, lower-cased, is one of the
// picture endings of the format table (a page of a book of pages).
bool isImageName(QStringView name);

// The image pages of an archive in page order: grouped by folder, top level
// first, folders and file names in natural name order. Folder entries,
// hidden files and the top-level "__MACOSX" folder are left out.
QList<ZipEntryInfo> buildPageList(const QList<ZipEntryInfo> &entries);

// The image pages among a folder's files ("/"-separated paths relative to the
// folder, in listing order), ordered like an archive's; anything below a
// hidden folder is left out.
QStringList buildFolderPageList(const QStringList &relativePaths);

// What one page entry may be, packed and unpacked: the decoder's allocation
// limit for one picture, which no page file over it could be decoded within.
inline constexpr quint64 kPageEntryCap = quint64(256) << 20;

// The bytes of one page of that archive. An entry whose stored or declared
// size is over the cap is refused (ZipEntryTooLarge) before anything of it is
// read; inflating never goes past the declared size.
QByteArray extractPageEntry(const QString &archivePath, const ZipEntryInfo &entry);

// A book's identity over all entries of its archive: unaffected by the order
// of the directory and by the archive's own name.
QString archiveContentHash(const QList<ZipEntryInfo> &entries);

struct FolderPage {
  QString relativePath; // "/" separators
  qint64 size = 0;      // bytes
};

// A book's identity over the pages of an image folder.
QString folderContentHash(const QList<FolderPage> &pages);

} // namespace parvel
