#pragma once
// What the library tabs read and change: books, favourites, series and
// library folders. Every change goes through the store, which records the
// change key of a synchronised record; whether the change asks for a push at
// once is decided here and nowhere else.

#include "application/shell/library_order.h"
#include "domain/models/book.h"
#include "domain/models/library_records.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace parvel {

class ProviderContainer;
class LocalStore;

// How an upload of a book's file ended.
struct BookUpload {
  enum class Outcome { done, tooLarge, failed };
  Outcome outcome = Outcome::done;
  QString error; // what failed, for Outcome::failed
};

class LibraryActions {
public:
  // The store and the sync service come from the container's providers.
  explicit LibraryActions(ProviderContainer &ref);

  // ---- Reads ----
  QList<SeriesInfo> series() const;
  std::optional<Book> lastRead() const;
  qint64 changeStamp() const;
  QList<LibraryRoot> roots() const;
  // The root with that id, none when it is gone.
  std::optional<LibraryRoot> root(qint64 id) const;
  QList<ScanEntry> children(qint64 rootId, const QString &parentRel) const;
  QHash<QString, FileBadge> badges(qint64 rootId, const QString &parentRel) const;
  QList<ScanHit> search(const QString &query) const;

  // ---- Books ----
  // Stored first, then the order provider: a refused write leaves the order.
  void setSort(LibrarySort sort);
  // The flag is not synchronised.
  void toggleFavorite(const Book &book);
  // The book's record with its new file (the file's identity was checked);
  // the change goes out with the next push.
  void relinkBook(const Book &book, const QString &path);
  // The book's record and this device's records of it; the file stays.
  void removeBook(const QString &hash);
  // One after another; stops at the first failure, which is thrown after
  // `removed` heard of each book removed before it.
  void removeBooks(const QStringList &hashes, const std::function<void(const QString &)> &removed = {});
  // Uploads the book's file; a failure is told, not thrown. Needs only the
  // container, which outlives the screen that asked.
  static QCoro::Task<BookUpload> upload(ProviderContainer &ref, Book book);

  // ---- Series ----
  // A series over the folder, titled by its name; it goes out with the next push.
  qint64 addSeries(const QString &folder);
  // Links the folder on this machine and pushes.
  void linkSeriesFolder(qint64 id, const QString &folder);
  // The series only; its units' books stay. It goes out with the next push.
  void removeSeries(qint64 id);

  // ---- Library folders (not synchronised) ----
  qint64 addRoot(const QString &path);
  void relocateRoot(qint64 id, const QString &path);
  void removeRoot(qint64 id);

private:
  enum class Push { now, withNext };
  LocalStore &store() const;
  // The one place a library change asks the sync service for a push.
  void changed(Push push) const;

  ProviderContainer &ref_;
};

} // namespace parvel
