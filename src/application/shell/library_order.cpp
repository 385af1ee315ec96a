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
    if (sort == LibrarySort::recent && progressOf)
      if (const auto p = progressOf(b.hash))
        at = p->updatedAt;
    read.append({std::move(b), at});
  }
  return sortLibrary(std::move(read), sort);
}

QList<Book> sortLibrary(QList<std::pair<Book, std::optional<Instant>>> books, LibrarySort sort) {
  // The positions are sorted, not the records: a stable sort moves each
  // element many times, and a book is large. Favourites first, then the
  // order asked for; equal ones keep the store's order.
  std::vector<qsizetype> order(size_t(books.size()));
  for (qsizetype i = 0; i < books.size(); ++i)
    order[size_t(i)] = i;
  const Instant never = Instant::fromMicros(0);
  const auto &items = std::as_const(books);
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
  std::stable_sort(order.begin(), order.end(), before);
  QList<Book> out;
  out.reserve(books.size());
  for (const qsizetype i : order)
    out.append(std::move(books[i].first));
  return out;
}

} // namespace parvel
