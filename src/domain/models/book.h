#pragma once

#include "core/util/instant.h"
#include "domain/formats/book_formats.h"

#include <QString>

#include <optional>

namespace parvel {

// One library entry. Immutable: changes go through copyWith.
struct BookChanges {
  std::optional<QString> author;
  std::optional<qint64> charCount;
  std::optional<QString> localPath;
  std::optional<QString> readingDir;
  std::optional<QString> storagePath;
  std::optional<BookKind> type;
};

struct Book {
  QString hash;
  QString title;
  QString localPath;
  QString encoding;
  qint64 charCount = 0;
  std::optional<QString> storagePath;
  Instant updatedAt;
  BookKind type = BookKind::text;
  std::optional<Instant> createdAt;
  bool favorite = false;
  std::optional<QString> author;
  std::optional<QString> readingDir;

  bool isImageBook() const { return bookFormat(type).imageBook; }
  // A book that is a folder rather than a file.
  bool isFolderBook() const { return bookFormat(type).folder != FolderProbe::none; }
  bool isImageArchive() const { return bookFormat(type).loader == BookLoader::imageArchive; }
  bool isRtl() const { return readingDir == u"rtl"; }

  using Changes = BookChanges;
  // A given change replaces its field; a missing one keeps it (so nothing can be cleared here).
  Book copyWith(Instant updated, const Changes &c = {}) const {
    Book b = *this;
    b.updatedAt = updated;
    if (c.author)
      b.author = c.author;
    if (c.charCount)
      b.charCount = *c.charCount;
    if (c.localPath)
      b.localPath = *c.localPath;
    if (c.readingDir)
      b.readingDir = c.readingDir;
    if (c.storagePath)
      b.storagePath = c.storagePath;
    if (c.type)
      b.type = *c.type;
    return b;
  }
};

} // namespace parvel
