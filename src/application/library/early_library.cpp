#include "application/library/early_library.h"

#include "core/util/startup_trace.h"
#include "data/local/store/local_store.h"
#include "data/local/store/sqlite_db.h"

#include <QMutex>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent>

namespace parvel {

namespace {

struct Read {
  LibrarySort sort = LibrarySort::recent;
  qint64 stamp = 0;
  QFuture<LibraryFirstRows> first;
  QFuture<std::optional<QList<Book>>> all;
};

QMutex &lock() {
  static QMutex m;
  return m;
}

std::optional<Read> &held() {
  static std::optional<Read> r;
  return r;
}

// One worker of its own: the global pool's threads are the early book
// open's, which runs at the same time.
QThreadPool &worker() {
  static QThreadPool *pool = [] {
    auto *p = new QThreadPool;
    p->setMaxThreadCount(1);
    p->setExpiryTimeout(-1);
    return p;
  }();
  return *pool;
}

LibraryFirstRows readFirst(const QString &file, LibrarySort sort, int firstRows) {
  LibraryFirstRows out;
  try {
    startup_trace::mark("library: first rows asked");
    SqliteDb db = SqliteDb::open(file);
    LocalStore::LibraryKeys keys = LocalStore::librarySortKeysIn(db, sort == LibrarySort::title);
    QList<Book> order = sortLibrary(std::move(keys.books), sort);
    out.total = order.size();
    QStringList hashes;
    for (qsizetype i = 0; i < order.size() && i < firstRows; ++i)
      hashes << order[i].hash;
    // One query for those records and the continue card's.
    QHash<QString, Book> byHash;
    for (Book &b : LocalStore::booksIn(db, hashes + QStringList(keys.lastReadHash.value_or(QString()))))
      byHash.insert(b.hash, std::move(b));
    for (const QString &h : hashes)
      if (auto it = byHash.constFind(h); it != byHash.constEnd())
        out.books.append(*it);
    if (keys.lastReadHash)
      if (auto it = byHash.constFind(*keys.lastReadHash); it != byHash.constEnd())
        out.lastRead = *it;
    startup_trace::mark("library: first rows read");
  } catch (...) {
    out = {};
    out.total = -1; // unread: the tab reads the library itself
  }
  return out;
}

std::optional<QList<Book>> readAll(const QString &file, LibrarySort sort) {
  try {
    SqliteDb db = SqliteDb::open(file);
    return sortLibrary(LocalStore::allBooksWithLastReadIn(db), sort);
  } catch (...) {
    return std::nullopt; // unread: the provider reads the library itself
  }
}

} // namespace

void EarlyLibrary::start(const QString &databaseFile, LibrarySort sort, int firstRows, qint64 stamp) {
  Read r;
  r.sort = sort;
  r.stamp = stamp;
  r.first = QtConcurrent::run(&worker(), readFirst, databaseFile, sort, firstRows);
  // After the first rows, on the same worker.
  r.all = QtConcurrent::run(&worker(), readAll, databaseFile, sort);
  QMutexLocker l(&lock());
  held() = std::move(r);
}

QFuture<LibraryFirstRows> EarlyLibrary::firstRows() {
  QMutexLocker l(&lock());
  return held() ? held()->first : QFuture<LibraryFirstRows>();
}

QFuture<void> EarlyLibrary::allRead() {
  QMutexLocker l(&lock());
  if (!held())
    return QtFuture::makeReadyFuture();
  return QFuture<void>(held()->all);
}

bool EarlyLibrary::stillCurrent(qint64 stamp) {
  QMutexLocker l(&lock());
  return held() && held()->stamp == stamp;
}

std::optional<QList<Book>> EarlyLibrary::takeAll(LibrarySort sort, qint64 stamp) {
  std::optional<Read> r;
  {
    QMutexLocker l(&lock());
    if (!held())
      return std::nullopt;
    r = std::exchange(held(), std::nullopt);
  }
  if (r->sort != sort || r->stamp != stamp || !r->all.isFinished())
    return std::nullopt;
  return r->all.result();
}

} // namespace parvel
