#include "application/shell/library_order.h"

#include "application/settings/app_settings_store.h"
#include "core/i18n/tr.h"
#include "core/util/natural_order.h"

#include <QHash>

#include <algorithm>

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
  using Listed = std::pair<Book, std::optional<Instant>>;
  switch (sort) {
  case LibrarySort::recent: {
    const Instant never = Instant::fromMicros(0);
    std::stable_sort(books.begin(), books.end(), [&](const Listed &a, const Listed &b) {
      const Instant ra = a.second.value_or(never), rb = b.second.value_or(never);
      if (ra != rb)
        return ra > rb;
      return a.first.updatedAt > b.first.updatedAt;
    });
    break;
  }
  case LibrarySort::title:
    std::stable_sort(books.begin(), books.end(), [](const Listed &a, const Listed &b) {
      return naturalCompare(a.first.title, b.first.title) < 0;
    });
    break;
  case LibrarySort::added:
    std::stable_sort(books.begin(), books.end(), [](const Listed &a, const Listed &b) {
      return a.first.createdAt.value_or(a.first.updatedAt) > b.first.createdAt.value_or(b.first.updatedAt);
    });
    break;
  }
  std::stable_partition(books.begin(), books.end(), [](const Listed &b) { return b.first.favorite; });
  QList<Book> out;
  out.reserve(books.size());
  for (Listed &b : books)
    out.append(std::move(b.first));
  return out;
}

} // namespace parvel
