#include "application/library/early_library.h"

#include "core/util/file_open.h"
#include "core/util/startup_gate.h"
#include "core/util/startup_trace.h"
#include "data/local/store/local_store.h"
#include "data/local/store/sqlite_db.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <cerrno>
#include <ctime>
#include <sys/stat.h>

namespace parvel {

namespace {

struct Read {
  QString file;
  LibrarySort sort = LibrarySort::recent;
  qint64 stamp = 0;
  QFuture<LibraryFirstRows> first;
  QFuture<std::optional<QList<Book>>> all; // not started until asked or the gate opens
  // Started over a store: what its library order was read from then.
  const LocalStore *store = nullptr;
  std::optional<LocalStore::OrderStamp> orderStamp;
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

// The first rows' order: their hashes, the book count and the continue
// card's book.
struct FirstOrder {
  qsizetype total = 0;
  QStringList hashes;
  std::optional<QString> lastRead;
};

FirstOrder readFirstOrder(SqliteDb &db, LibrarySort sort, int firstRows) {
  LocalStore::LibraryKeys keys = LocalStore::librarySortKeysIn(db, sort == LibrarySort::title);
  FirstOrder out;
  out.total = keys.books.size();
  for (const Book &b : firstOfLibrary(std::move(keys.books), sort, firstRows))
    out.hashes << b.hash;
  out.lastRead = keys.lastReadHash;
  return out;
}

// The list this run sorted last, its first rows: more than a screenful asks.
constexpr qsizetype kListedRows = 256;

struct Listed {
  const LocalStore *store = nullptr;
  LibrarySort sort = LibrarySort::recent;
  LocalStore::OrderStamp stamp;
  FirstOrder order;
};

std::optional<Listed> &listed() {
  static std::optional<Listed> l;
  return l;
}

// The records of that order, in one query. A book gone since its key was
// read is left out; with `wholeOrNone`, none is given then.
std::optional<LibraryFirstRows> recordsOf(SqliteDb &db, const FirstOrder &order, bool wholeOrNone) {
  QHash<QString, Book> byHash;
  for (Book &b : LocalStore::booksIn(db, order.hashes + QStringList(order.lastRead.value_or(QString()))))
    byHash.insert(b.hash, std::move(b));
  LibraryFirstRows out;
  out.total = order.total;
  for (const QString &h : order.hashes) {
    const auto it = byHash.constFind(h);
    if (it != byHash.constEnd())
      out.books.append(*it);
    else if (wholeOrNone)
      return std::nullopt;
  }
  if (order.lastRead) {
    const auto it = byHash.constFind(*order.lastRead);
    if (it != byHash.constEnd())
      out.lastRead = *it;
    else if (wholeOrNone)
      return std::nullopt;
  }
  return out;
}

// What tells one state of a file from another: a write changes its times
// (ctime cannot be set back), a replacement its inode.
struct FileIdentity {
  qint64 device = 0;
  qint64 inode = 0;
  qint64 size = 0;
  qint64 modifiedNs = 0;
  qint64 changedNs = 0;

  bool operator==(const FileIdentity &) const = default;
};

qint64 nanos(const timespec &t) {
  return qint64(t.tv_sec) * 1'000'000'000 + qint64(t.tv_nsec);
}

// The database file's identity while its log holds no write: then the file
// alone is the library. None when the log holds writes or in any doubt.
std::optional<FileIdentity> libraryIdentity(const QString &file) {
  struct stat st = {};
  if (::stat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  const FileIdentity id{qint64(st.st_dev), qint64(st.st_ino), qint64(st.st_size), nanos(st.st_mtim),
                        nanos(st.st_ctim)};
  struct stat log = {};
  if (::stat(QFile::encodeName(file + QStringLiteral("-wal")).constData(), &log) == 0) {
    if (log.st_size != 0)
      return std::nullopt;
  } else if (errno != ENOENT) {
    return std::nullopt;
  }
  return id;
}

// A write within the file system's clock tick of the last one can leave the
// file's times as they were: the identity kept is taken once that tick (a
// few milliseconds) has passed, so any later write shows.
std::optional<FileIdentity> settledLibraryIdentity(const QString &file) {
  constexpr qint64 kTickNs = 50'000'000;
  for (int tries = 0; tries < 4; ++tries) {
    const std::optional<FileIdentity> id = libraryIdentity(file);
    if (!id)
      return std::nullopt;
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 wait = std::max(id->modifiedNs, id->changedNs) + kTickNs - nanos(now);
    if (wait <= 0)
      return id;
    QThread::usleep(quint64(std::min(wait, kTickNs) / 1000 + 1));
  }
  return std::nullopt;
}

const QByteArray kKeptMagic = QByteArrayLiteral("parvel library first rows");
constexpr quint32 kKeptVersion = 1;
constexpr qint64 kKeptMaxBytes = 1 << 20;

QString cleanFile(const QString &file) {
  return QDir::cleanPath(QFileInfo(file).absoluteFilePath());
}

struct KeptOrder {
  QString databaseFile;
  FileIdentity identity;
  QString sort;
  qint32 firstRows = 0;
  FirstOrder order;
};

QByteArray encode(const KeptOrder &k) {
  QByteArray payload;
  {
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << kKeptMagic << kKeptVersion << k.databaseFile << k.identity.device << k.identity.inode
        << k.identity.size << k.identity.modifiedNs << k.identity.changedNs << k.sort << k.firstRows
        << qint64(k.order.total) << k.order.hashes << k.order.lastRead.has_value()
        << k.order.lastRead.value_or(QString());
  }
  return payload + QCryptographicHash::hash(payload, QCryptographicHash::Sha256);
}

// None for a file that is not whole, not this version or not consistent.
std::optional<KeptOrder> decode(const QByteArray &bytes) {
  constexpr qsizetype kSum = 32;
  if (bytes.size() <= kSum)
    return std::nullopt;
  const QByteArray payload = bytes.left(bytes.size() - kSum);
  if (QCryptographicHash::hash(payload, QCryptographicHash::Sha256) != bytes.right(kSum))
    return std::nullopt;
  QDataStream in(payload);
  in.setVersion(QDataStream::Qt_6_4);
  QByteArray magic;
  quint32 version = 0;
  in >> magic >> version;
  if (magic != kKeptMagic || version != kKeptVersion)
    return std::nullopt;
  KeptOrder k;
  qint64 total = -1;
  bool hasLast = false;
  QString last;
  in >> k.databaseFile >> k.identity.device >> k.identity.inode >> k.identity.size >> k.identity.modifiedNs >>
      k.identity.changedNs >> k.sort >> k.firstRows >> total >> k.order.hashes >> hasLast >> last;
  if (in.status() != QDataStream::Ok || !in.atEnd() || total < 0 || k.firstRows < 0 ||
      k.order.hashes.size() != std::min<qint64>(total, k.firstRows) ||
      QSet<QString>(k.order.hashes.cbegin(), k.order.hashes.cend()).size() != k.order.hashes.size())
    return std::nullopt;
  k.order.total = qsizetype(total);
  if (hasLast)
    k.order.lastRead = last;
  return k;
}

// The first rows in the order the last exit kept, when it was kept from this
// very file in this order and length and the file is still exactly as it
// was then (before and after the records are read); else none.
std::optional<LibraryFirstRows> readKeptFirst(SqliteDb &db, const QString &file, const QString &keptFile,
                                              LibrarySort sort, int firstRows) {
  // Anything but a regular file (a FIFO would hold the worker in its open) is
  // no kept order: the exit's keeping replaces it.
  QFile f;
  if (!openRegularFile(f, keptFile) || f.size() > kKeptMaxBytes)
    return std::nullopt;
  const std::optional<KeptOrder> kept = decode(f.read(kKeptMaxBytes + 1));
  if (!kept || kept->databaseFile != cleanFile(file) || kept->sort != librarySortName(sort) ||
      kept->firstRows != firstRows)
    return std::nullopt;
  if (libraryIdentity(file) != kept->identity)
    return std::nullopt;
  db.exec("BEGIN;");
  std::optional<LibraryFirstRows> rows;
  try {
    rows = recordsOf(db, kept->order, true);
  } catch (...) {
    db.exec("ROLLBACK;");
    throw;
  }
  db.exec("COMMIT;");
  if (!rows || libraryIdentity(file) != kept->identity)
    return std::nullopt;
  rows->fromKeptOrder = true;
  return rows;
}

LibraryFirstRows readFirst(const QString &file, const QString &keptFile, LibrarySort sort, int firstRows) {
  LibraryFirstRows out;
  try {
    startup_trace::mark("library: first rows asked");
    SqliteDb db = SqliteDb::open(file);
    std::optional<LibraryFirstRows> rows;
    if (!keptFile.isEmpty()) {
      try {
        rows = readKeptFirst(db, file, keptFile, sort, firstRows);
      } catch (...) {
        rows.reset(); // read as without it
      }
    }
    if (!rows)
      rows = recordsOf(db, readFirstOrder(db, sort, firstRows), false);
    out = std::move(*rows);
    startup_trace::mark(out.fromKeptOrder ? "library: first rows read (kept order)"
                                          : "library: first rows read");
  } catch (...) {
    out = {};
    out.total = -1; // unread: the tab reads the library itself
  }
  return out;
}

// With `listedOrder`, the order this run holds, still the library's; else
// read from the file, which must not change meanwhile.
bool keepFirst(const QString &file, LibrarySort sort, int firstRows, const QString &keptFile,
               const std::optional<FirstOrder> &listedOrder = std::nullopt) {
  // An older one goes first: a keeping that fails leaves none.
  QFile::remove(keptFile);
  try {
    const std::optional<FileIdentity> before = settledLibraryIdentity(file);
    if (!before)
      return false;
    KeptOrder kept;
    if (listedOrder) {
      kept.order = *listedOrder;
    } else {
      {
        SqliteDb db = SqliteDb::open(file);
        db.exec("BEGIN;");
        kept.order = readFirstOrder(db, sort, firstRows);
        db.exec("COMMIT;");
      }
      if (libraryIdentity(file) != before)
        return false;
    }
    kept.databaseFile = cleanFile(file);
    kept.identity = *before;
    kept.sort = librarySortName(sort);
    kept.firstRows = firstRows;
    if (!QDir().mkpath(QFileInfo(keptFile).absolutePath()))
      return false;
    QSaveFile out(keptFile);
    if (!out.open(QIODevice::WriteOnly))
      return false;
    const QByteArray bytes = encode(kept);
    if (out.write(bytes) != bytes.size())
      return false;
    return out.commit();
  } catch (...) {
    return false;
  }
}

// The whole list's read in progress, its connection (under the lock), and
// whether the process has stopped wanting it.
struct WholeRead {
  const SqliteDb *db = nullptr;
  bool stopped = false;
};

WholeRead &wholeRead() {
  static WholeRead w;
  return w;
}

std::optional<QList<Book>> readAll(const QString &file, LibrarySort sort) {
  try {
    SqliteDb db = SqliteDb::open(file);
    {
      QMutexLocker l(&lock());
      if (wholeRead().stopped)
        return std::nullopt;
      wholeRead().db = &db;
    }
    const auto done = qScopeGuard([] {
      QMutexLocker l(&lock());
      wholeRead().db = nullptr;
    });
    QList<Book> all = sortLibrary(LocalStore::allBooksWithLastReadIn(db), sort);
    startup_trace::mark("library: whole list read");
    return all;
  } catch (...) {
    return std::nullopt; // unread: the provider reads the library itself
  }
}

// The whole list's read, behind the first rows on the same worker; once.
void startAllRead(Read &r) {
  if (!r.all.isValid())
    r.all = QtConcurrent::run(&worker(), readAll, r.file, r.sort);
}

} // namespace

void EarlyLibrary::start(const QString &databaseFile, LibrarySort sort, int firstRows, qint64 stamp,
                         const QString &keptOrderFile) {
  {
    QMutexLocker l(&lock());
    wholeRead().stopped = false;
  }
  Read r;
  r.file = databaseFile;
  r.sort = sort;
  r.stamp = stamp;
  r.first = QtConcurrent::run(&worker(), readFirst, databaseFile, keptOrderFile, sort, firstRows);
  {
    QMutexLocker l(&lock());
    held() = std::move(r);
  }
  // The whole list once the first frame is out (its rows are the first
  // rows): read beside the window's making and first paint, it took the
  // CPU and memory they wait for. Asked for earlier, it starts then.
  auto startAll = [] {
    QMutexLocker l(&lock());
    if (held())
      startAllRead(*held());
  };
  if (QCoreApplication *app = QCoreApplication::instance())
    StartupGate::whenOpen(app, startAll);
  else
    startAll();
}

void EarlyLibrary::start(LocalStore &store, LibrarySort sort, int firstRows, const QString &keptOrderFile) {
  const LocalStore::OrderStamp now = store.libraryOrderStamp();
  start(store.databaseFile(), sort, firstRows, store.changeStamp(), keptOrderFile);
  QMutexLocker l(&lock());
  held()->store = &store;
  held()->orderStamp = now;
}

QFuture<bool> EarlyLibrary::keepFirstRowsOrder(const QString &databaseFile, LibrarySort sort, int firstRows,
                                               const QString &keptOrderFile) {
  return QtConcurrent::run(&worker(), [databaseFile, sort, firstRows, keptOrderFile] {
    return keepFirst(databaseFile, sort, firstRows, keptOrderFile);
  });
}

void EarlyLibrary::noteListed(LocalStore &store, LibrarySort sort, const QList<Book> &books) {
  Listed l;
  l.store = &store;
  l.sort = sort;
  try {
    // The last-read book is looked up at exit: the stamp covers it too.
    l.stamp = store.libraryOrderStamp();
  } catch (...) {
    QMutexLocker lk(&lock());
    listed().reset(); // not known: the exit reads the keys
    return;
  }
  l.order.total = books.size();
  for (qsizetype i = 0; i < books.size() && i < kListedRows; ++i)
    l.order.hashes << books[i].hash;
  QMutexLocker lk(&lock());
  listed() = std::move(l);
}

QFuture<bool> EarlyLibrary::keepFirstRowsOrder(LocalStore &store, LibrarySort sort, int firstRows,
                                               const QString &keptOrderFile) {
  const QString file = store.databaseFile();
  std::optional<FirstOrder> order;
  try {
    const LocalStore::OrderStamp now = store.libraryOrderStamp();
    QMutexLocker lk(&lock());
    const std::optional<Listed> &l = listed();
    if (l && l->store == &store && l->sort == sort && l->stamp == now && firstRows >= 0 &&
        (firstRows <= l->order.hashes.size() || l->order.hashes.size() == l->order.total)) {
      order = l->order;
      order->hashes = order->hashes.mid(0, firstRows);
      if (const std::optional<Book> last = store.lastReadBook())
        order->lastRead = last->hash;
    }
    // No list sorted yet (a quit soon after the start): the first rows the
    // start read, while the store has changed nothing of their order since.
    const std::optional<Read> &r = held();
    if (!order && r && r->store == &store && r->orderStamp == now && r->sort == sort && firstRows >= 0 &&
        r->first.isFinished()) {
      const LibraryFirstRows rows = r->first.result();
      if (rows.total >= 0 && rows.books.size() == std::min<qsizetype>(rows.total, firstRows)) {
        order.emplace();
        order->total = rows.total;
        for (const Book &b : rows.books)
          order->hashes << b.hash;
        if (rows.lastRead)
          order->lastRead = rows.lastRead->hash;
      }
    }
  } catch (...) {
    order.reset();
  }
  if (!order)
    return keepFirstRowsOrder(file, sort, firstRows, keptOrderFile);
  // Nothing to read: written here, not behind the worker's reads of the start.
  return QtFuture::makeReadyFuture(keepFirst(file, sort, firstRows, keptOrderFile, order));
}

void EarlyLibrary::stopReading() {
  QMutexLocker l(&lock());
  wholeRead().stopped = true;
  if (wholeRead().db)
    wholeRead().db->interrupt();
}

QString EarlyLibrary::keptOrderFileIn(const QString &cacheDir) {
  return cacheDir + QStringLiteral("/library-first-rows");
}

QFuture<LibraryFirstRows> EarlyLibrary::firstRows() {
  QMutexLocker l(&lock());
  return held() ? held()->first : QFuture<LibraryFirstRows>();
}

QFuture<void> EarlyLibrary::allRead() {
  QMutexLocker l(&lock());
  if (!held())
    return QtFuture::makeReadyFuture();
  startAllRead(*held());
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
  if (r->sort != sort || r->stamp != stamp || !r->all.isValid() || !r->all.isFinished())
    return std::nullopt;
  return r->all.result();
}

} // namespace parvel
