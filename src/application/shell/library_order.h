#pragma once

#include "domain/models/book.h"
#include "domain/models/reading_progress.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace parvel {

class AppSettingsStore;

// The order of the library list; stored by value name.
enum class LibrarySort { recent, title, added };

QString librarySortName(LibrarySort sort);  // "recent", "title", "added"
QString librarySortLabel(LibrarySort sort); // translated
// recent for anything that is not one of the three names.
LibrarySort librarySortFromName(const QString &name);
// Settings map "library", key "sort"; recent when the map or key is missing.
LibrarySort readLibrarySort(AppSettingsStore &settings);

using ProgressLookup = std::function<std::optional<ReadingProgress>(const QString &bookHash)>;

// Favourites first, then the others, each group in the chosen order. Progress
// is looked up once per book.
QList<Book> sortLibrary(QList<Book> books, LibrarySort sort, const ProgressLookup &progressOf);
// The same over books read with their last-read times (none: never read),
// as the store gives them in one query.
QList<Book> sortLibrary(QList<std::pair<Book, std::optional<Instant>>> books, LibrarySort sort);
// The first `count` books of that order, the same ones in the same order,
// without sorting the rest.
QList<Book> firstOfLibrary(QList<std::pair<Book, std::optional<Instant>>> books, LibrarySort sort,
                           qsizetype count);

} // namespace parvel
