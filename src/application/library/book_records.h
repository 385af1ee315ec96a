#pragma once
// What an open leaves in the store, apart from the screens: the chapter list,
// the file mapping, the carry-over from a vanished sibling and the series
// pointer; and what a path on disk is opened as.

#include "core/text/text_index.h"
#include "domain/formats/book_formats.h"
#include "domain/models/book.h"
#include "domain/models/chapter_entry.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvel {

class LocalStore;

// The chapter list stored for a text: its detected chapters as (offset,
// title), the first kMaxBookChapters of them.
ChapterList chapterListOf(const TextIndex &index);

// What a path opens as: a folder by its probe (none: a folder that is no
// book, for the explorer), a file by its ending (a path that does not exist
// is no folder and opens by its ending too).
std::optional<BookKind> bookKindOfPath(const QString &path);

// The identity the file or folder at the path would have as a book, read off
// the GUI thread (none: it cannot be read as a book); a relinked file must
// have its book's.
QCoro::Task<std::optional<QString>> bookIdentityOfPath(QString path);

// Whether an image file lies anywhere below the folder among the first 3,000
// entries examined (depth first, links not followed).
bool folderContainsImage(const QString &folder);
inline constexpr int kImageProbeEntries = 3000;

// Records where the file lies below its library root (nothing without a root
// id or for a negative one); a failure costs only the mapping.
void putFileMapping(LocalStore &store, const QString &path, const QString &hash, std::optional<qint64> rootId,
                    const std::optional<QString> &relPath);

// Moves the reading position of a deleted file of the same folder (a replaced
// version with a shared episode number) to the newly stored record, with its
// favourite flag, and removes the old record. The snack-bar message, or none
// when nothing was carried.
std::optional<QString> inheritFromVanishedSibling(LocalStore &store, const Book &book,
                                                  const ChapterList &chapters);

// Moves the page position of an older record of the same kind at exactly the
// same path (the archive or folder was re-indexed under a new identity) to
// the newly stored record: by page name, else by page index within the new
// count; a finished mark only on the last page. The older record goes, its
// favourite flag moves. The snack-bar message, or none when no position was
// carried.
std::optional<QString> inheritImageProgress(LocalStore &store, const Book &book,
                                            const QStringList &pageNames);

// A record of a kind that is found by its path (the row says so; a PDF's),
// kept under another identity, at exactly this path; none for other kinds.
std::optional<Book> bookKeptAtPath(LocalStore &store, BookKind kind, const QString &path);

// The name a downloaded book file gets from its title: the characters no
// file name may hold replaced by "_", control characters dropped, kept
// short; "book" when nothing but dots or nothing at all is left.
QString downloadBaseName(const QString &title);
// The first free path in `folder`: name + ending, then name + " (n)" + ending.
QString freeDownloadPath(const QString &folder, const QString &name, const QString &ending);

// Points the linked series whose folder directly holds the path at it; the
// series' unit count and index follow when a background scan of its folder
// completes.
void updateSeriesPointer(LocalStore &store, const QString &path, const QString &hash);

} // namespace parvel
