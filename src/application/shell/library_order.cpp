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
  switch (sort) {
  case LibrarySort::recent: {
    QHash<QString, Instant> lastRead;
    for (const Book &b : books) {
      const auto p = progressOf ? progressOf(b.hash) : std::nullopt;
      lastRead.insert(b.hash, p ? p->updatedAt : Instant::fromMicros(0));
    }
    std::stable_sort(books.begin(), books.end(), [&](const Book &a, const Book &b) {
      const Instant ra = lastRead.value(a.hash), rb = lastRead.value(b.hash);
      if (ra != rb)
        return ra > rb;
      return a.updatedAt > b.updatedAt;
    });
    break;
  }
  case LibrarySort::title:
    std::stable_sort(books.begin(), books.end(),
                     [](const Book &a, const Book &b) { return naturalCompare(a.title, b.title) < 0; });
    break;
  case LibrarySort::added:
    std::stable_sort(books.begin(), books.end(), [](const Book &a, const Book &b) {
      return a.createdAt.value_or(a.updatedAt) > b.createdAt.value_or(b.updatedAt);
    });
    break;
  }
  std::stable_partition(books.begin(), books.end(), [](const Book &b) { return b.favorite; });
  return books;
}

} // namespace parvel
