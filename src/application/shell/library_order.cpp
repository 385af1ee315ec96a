/*
 * Puts the library's books in the chosen order and reads that choice from the settings. The books
 * travel as pairs with their last reading time: libraryPositions sorts plain indices over them,
 * then booksAt moves the books out in that order. The sortLibrary that takes a lookup builds the
 * pairs itself; the other one and firstOfLibrary expect them ready.
 */
#include "application/shell/library_order.h"

#include "application/settings/app_settings_store.h"
#include "core/i18n/tr.h"
#include "core/util/natural_order.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace parvel {

QString librarySortName(LibrarySort sort) {
  switch (sort) {
  case LibrarySort::title:
    return QStringLiteral("title");
  case LibrarySort::added:
    return QStringLiteral("added");
  case LibrarySort::recent:
    break;
  }
  return QStringLiteral("recent");
}

QString librarySortLabel(LibrarySort sort) {
  switch (sort) {
  case LibrarySort::title:
    return tr(QStringLiteral("제목순"));
  case LibrarySort::added:
    return tr(QStringLiteral("추가한 순"));
  case LibrarySort::recent:
    break;
  }
  return tr(QStringLiteral("최근 읽은 순"));
}

// Inverse of librarySortName; an unknown or missing name reads as recent, so a new sort needs its
// name in both functions.
LibrarySort librarySortFromName(const QString &name) {
  if (name == QLatin1String("title"))
    return LibrarySort::title;
  if (name == QLatin1String("added"))
    return LibrarySort::added;
  return LibrarySort::recent;
}

LibrarySort readLibrarySort(AppSettingsStore &settings) {
  const auto map = settings.getSettings(QStringLiteral("library"));
  if (!map)
    return LibrarySort::recent;
  return librarySortFromName(map->value(QStringLiteral("sort")).toString());
}

QList<Book> sortLibrary(QList<Book> books, LibrarySort sort, const ProgressLookup &progressOf) {
  QList<std::pair<Book, std::optional<Instant>>> read;
  read.reserve(books.size());
  for (Book &b : books) {
    std::optional<Instant> at;
    // Only the recent order uses reading progress, so the others skip a lookup per book. The hash
    // is read before the book is moved into its pair below.
    if (sort == LibrarySort::recent && progressOf)
      if (const auto p = progressOf(b.hash))
        at = p->updatedAt;
    read.append({std::move(b), at});
  }
  return sortLibrary(std::move(read), sort);
}

namespace {

// The positions of the books in library order, the first `count` of them
// (all for a negative count). The positions are sorted, not the records: a
// sort moves each element many times, and a book is large. Favourites first,
// then the order asked for; equal ones keep the store's order.
std::vector<qsizetype> libraryPositions(const QList<std::pair<Book, std::optional<Instant>>> &items,
                                        LibrarySort sort, qsizetype count) {
  std::vector<qsizetype> order(size_t(items.size()));
  for (qsizetype i = 0; i < items.size(); ++i)
    order[size_t(i)] = i;
  // An unread book counts as read at instant 0, behind those with a later reading time; two unread
  // books tie here and fall to updatedAt.
  const Instant never = Instant::fromMicros(0);
  const auto before = [&](qsizetype x, qsizetype y) {
    const Book &a = items[x].first, &b = items[y].first;
    if (a.favorite != b.favorite)
      return a.favorite;
    switch (sort) {
    case LibrarySort::recent: {
      const Instant ra = items[x].second.value_or(never), rb = items[y].second.value_or(never);
      if (ra != rb)
        return ra > rb;
      return a.updatedAt > b.updatedAt;
    }
    case LibrarySort::title:
      return naturalCompare(a.title, b.title) < 0;
    case LibrarySort::added:
      return a.createdAt.value_or(a.updatedAt) > b.createdAt.value_or(b.updatedAt);
    }
    return false;
  };
  if (count < 0 || count >= items.size()) {
    std::stable_sort(order.begin(), order.end(), before);
    return order;
  }
  // Ties broken by position: the stable sort's order, for only the first
  // ones (a few dozen of a library of 300,000).
  const auto beforeOrEarlier = [&](qsizetype x, qsizetype y) {
    // If neither comes before the other it is a tie: equal books at positions 4 and 7 keep 4
    // first. partial_sort is not stable, so without this the first books could differ from the
    // full order.
    if (before(x, y))
      return true;
    return !before(y, x) && x < y;
  };
  std::partial_sort(order.begin(), order.begin() + count, order.end(), beforeOrEarlier);
  order.resize(size_t(count));
  return order;
}

// Moves the books out, so the caller's list is spent afterwards; each position occurs once, so no
// book is taken twice.
QList<Book> booksAt(QList<std::pair<Book, std::optional<Instant>>> &books,
                    const std::vector<qsizetype> &order) {
  QList<Book> out;
  out.reserve(qsizetype(order.size()));
  for (const qsizetype i : order)
    out.append(std::move(books[i].first));
  return out;
}

} // namespace

QList<Book> sortLibrary(QList<std::pair<Book, std::optional<Instant>>> books, LibrarySort sort) {
  return booksAt(books, libraryPositions(books, sort, -1));
}

QList<Book> firstOfLibrary(QList<std::pair<Book, std::optional<Instant>>> books, LibrarySort sort,
                           qsizetype count) {
  // libraryPositions takes a negative count as the whole library, so it is raised to 0 here and
  // gives an empty list.
  return booksAt(books, libraryPositions(books, sort, std::max<qsizetype>(count, 0)));
}

} // namespace parvel
