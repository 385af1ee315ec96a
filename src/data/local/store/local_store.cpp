// LocalStore: lifetime, folders, settings, state values and change keys.
#include "data/local/store/local_store.h"

#include "core/util/app_log.h"
#include "core/util/book_hash.h"
#include "core/util/startup_gate.h"
#include "core/util/startup_trace.h"
#include "data/local/store/app_database.h"
#include "data/local/store/app_paths.h"
#include "data/local/store/local_store_rows.h"
#include "data/local/store/schema.h"
#include "data/local/store/sqlite_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent>

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace parvel {

// ---- row helpers ----

namespace store_rows {

Instant time(const SqlStatement &st, std::string_view column) {
  const int i = st.column(column);
  const QString text = st.text(i);
  if (auto t = Instant::parseIso(text); t && !st.isNull(i))
    return *t;
  throw FormatError(QStringLiteral("Stored time \"%1\" in %2 is not ISO-8601")
                        .arg(text, QString::fromUtf8(column.data(), qsizetype(column.size()))));
}

std::optional<Instant> optTime(const SqlStatement &st, std::string_view column) {
  if (st.isNull(column))
    return std::nullopt;
  return time(st, column);
}

bool flag(const SqlStatement &st, std::string_view column) {
  const int i = st.column(column);
  return !st.isNull(i) && st.integer(i) != 0;
}

QString normalisedTime(const QString &text, QStringView field) {
  if (auto t = Instant::parseIso(text))
    return LocalStore::timeText(*t);
  throw FormatError(QStringLiteral("\"%1\" is not an ISO-8601 time: \"%2\"").arg(field, text.left(64)));
}

} // namespace store_rows

// ---- lifetime ----

// Commits on the store's connection do not wait for the disk (a WAL fsync
// stalled the GUI thread for 5-50 ms at every write). A passive checkpoint on
// a worker's connection, a moment after the last commit, syncs the log, so a
// power cut loses at most that moment's writes.
struct LocalStore::DurableSoon {
  static constexpr int kWithinMs = 1000;

  explicit DurableSoon(LocalStore &store) {
    timer.setSingleShot(true);
    timer.setInterval(kWithinMs);
    QObject::connect(&timer, &QTimer::timeout, [this, &store] {
      armed = false;
      store.checkpointInBackground();
    });
  }
  // Called by SQLite inside each commit: only arms the timer.
  static int onCommit(void *self) {
    auto *d = static_cast<DurableSoon *>(self);
    if (!d->armed.exchange(true))
      QMetaObject::invokeMethod(
          &d->timer, [d] { d->timer.start(); }, Qt::QueuedConnection);
    return 0;
  }

  QTimer timer;
  std::atomic<bool> armed{false};
};

// The rows each connection changed, told apart by table through SQLite's
// row hook; what the connection counts beyond them the hook never saw.
struct LocalStore::RowCounts {
  struct Hooked {
    qint64 order = 0; // books and progress: what the library order reads
    qint64 other = 0;
  };
  static void onRow(void *self, int, const char *, const char *table, sqlite3_int64) {
    auto *h = static_cast<Hooked *>(self);
    if (std::strcmp(table, "books") == 0 || std::strcmp(table, "progress") == 0)
      ++h->order;
    else
      ++h->other;
  }
  // A background connection's counts, once its write is over.
  void add(const Hooked &h, qint64 total) {
    backgroundOrder += h.order;
    backgroundUntold += total - h.order - h.other;
  }

  static qint64 nextConnection() {
    static std::atomic<qint64> n{0};
    return ++n;
  }

  const qint64 connection = nextConnection();
  Hooked gui;
  std::atomic<qint64> backgroundOrder{0};
  std::atomic<qint64> backgroundUntold{0};
};

LocalStore::LocalStore() = default;

LocalStore::~LocalStore() {
  if (!app_)
    return;
  sqlite3_commit_hook(app_->db().handle(), nullptr, nullptr);
  sqlite3_update_hook(app_->db().handle(), nullptr, nullptr);
  // Closing folds the log into the file: with the disk synced.
  if (syncHeld_)
    try {
      app_->db().exec("PRAGMA synchronous=NORMAL;");
    } catch (...) {
    }
}

QString LocalStore::timeText(Instant t) {
  // toIso adds the microseconds only when they are not zero; the store always
  // writes them so that every stored time has one width.
  QString s = t.toIso();
  const qsizetype z = s.size() - 1;
  const qsizetype dot = s.lastIndexOf(u'.');
  if (dot >= 0 && z - dot == 4)
    s.insert(z, QStringLiteral("000"));
  return s;
}

namespace {

// A pool of one thread, made on first use: its jobs run in the order given.
QThreadPool &oneWorker(std::unique_ptr<QThreadPool> &pool) {
  if (!pool) {
    pool = std::make_unique<QThreadPool>();
    pool->setMaxThreadCount(1);
  }
  return *pool;
}

} // namespace

void LocalStore::init() {
  init(QString());
}

namespace {

qint64 lastDirtyRow(SqliteDb &db) {
  SqlStatement st = db.prepare("SELECT COALESCE(MAX(rowid),0) FROM dirty");
  return st.next() ? st.integer(0) : 0;
}

// How many records the fresh library took from the damaged one; the state
// value is only the message between the making and this start.
qint64 takeRecoveredRows(AppDatabase &app) {
  const QString key = QString::fromLatin1(damaged_database::kRecoveredRowsKey);
  const qint64 rows = app.meta(key).value_or(QString()).toLongLong();
  try {
    app.db().execute("DELETE FROM meta WHERE key=?", {key});
  } catch (const SqlError &e) {
    appLogf(QStringLiteral("library database damaged: the count of recovered rows not cleared: %1"),
            errorText(e));
  }
  return rows;
}

} // namespace

void LocalStore::init(const QString &supportPath) {
  const QString folder = supportPath.isEmpty() ? app_paths::supportDir() : supportPath;
  const QString file = databaseFileIn(QDir::cleanPath(QDir(folder).absolutePath()));
  // A file in write-ahead mode gets these on its first read; ones this open
  // made for a damaged file are not the file's own.
  QStringList madeByTheOpen;
  for (const QString &companion : {QStringLiteral("-wal"), QStringLiteral("-shm")})
    if (!QFileInfo::exists(file + companion))
      madeByTheOpen.append(file + companion);
  // A start ended while a damaged library was being replaced is finished.
  std::optional<DamagedDatabase> damaged = damaged_database::finishReplace(file);
  if (damaged)
    appLogf(QStringLiteral("library database damaged: the fresh one made for %1 moved in"), damaged->keptAs);
  std::unique_ptr<AppDatabase> app;
  try {
    app = AppDatabase::open(folder);
    try {
      dirtySeq_ = lastDirtyRow(app->db());
    } catch (const SqlError &e) {
      if (e.damagedFile())
        app->db().leaveFileAsItIsOnClose();
      throw;
    }
  } catch (const SqlError &e) {
    if (!e.damagedFile())
      throw;
    app.reset();
    // The damaged file goes aside untouched, and a fresh library takes its
    // place with what can still be read of it.
    for (const QString &made : std::as_const(madeByTheOpen))
      if (QFileInfo(made).size() == 0 || made.endsWith(QLatin1String("-shm")))
        QFile::remove(made);
    damaged = damaged_database::replaceDamaged(file);
    QFile::remove(SqliteDb::damageMarkerOf(file));
    appLogf(QStringLiteral("library database damaged (%1): kept as %2, a fresh one begun"), errorText(e),
            damaged->keptAs);
    app = AppDatabase::open(folder);
    dirtySeq_ = lastDirtyRow(app->db());
  }
  if (damaged) {
    damaged->recoveredRows = takeRecoveredRows(*app);
    if (damaged->recoveredRows > 0)
      appLogf(QStringLiteral("library database damaged: %1 rows read into the fresh one"),
              damaged->recoveredRows);
    damaged_ = damaged;
  }
  if (app_) {
    sqlite3_commit_hook(app_->db().handle(), nullptr, nullptr);
    sqlite3_update_hook(app_->db().handle(), nullptr, nullptr);
  }
  app_ = std::move(app);
  durable_ = std::make_unique<DurableSoon>(*this);
  sqlite3_commit_hook(app_->db().handle(), &DurableSoon::onCommit, durable_.get());
  rows_ = std::make_unique<RowCounts>();
  sqlite3_update_hook(app_->db().handle(), &RowCounts::onRow, &rows_->gui);
  if (StartupGate::isOpen()) {
    repairLocalPaths(findPathRepairs(app_->db()));
  } else {
    // The first commit into a new log syncs the log's header, and a disk
    // busy with other work held the book handed in at launch for a third
    // of a second there, before the window was shown. Until the first
    // frame, commits here do not sync: a power cut then loses them, as it
    // loses the last moment's commits later (the log's checksums keep the
    // file whole), and the log is begun on a worker once the frame is shown.
    app_->db().exec("PRAGMA synchronous=OFF;");
    syncHeld_ = true;
    // Finding the books without a path reads every book's row (a large
    // library's first frame waited for it): a worker's own connection looks
    // them up while the window is built, and the repair is written once the
    // first frame is shown, before anything reads the library after it.
    pathRepairs_ = QtConcurrent::run(&oneWorker(checkpointer_), [file = databaseFile()] {
      try {
        SqliteDb db = SqliteDb::open(file);
        // It reads every book's row: damage there is noted for the next start.
        db.noteDamageBesideFile();
        return findPathRepairs(db);
      } catch (...) {
        return PathRepairs();
      }
    });
  }
  // Folding the log into the file and rewriting its header sync the disk
  // (several times on a new database): the first frame does not wait for it.
  StartupGate::whenOpen(&durable_->timer, [this] {
    const bool afterFirstFrame = std::exchange(syncHeld_, false);
    if (afterFirstFrame)
      try {
        app_->db().exec("PRAGMA synchronous=NORMAL;");
      } catch (...) {
      }
    if (pathRepairs_.isValid())
      repairLocalPaths(std::exchange(pathRepairs_, {}).result());
    if (afterFirstFrame) {
      // Off this thread: a busy disk's syncs would hold the frames after
      // the first (the reader's first page among them).
      checkpointInBackground(CheckpointMode::truncateAndBegin);
    } else {
      checkpoint();
      beginLog(app_->db());
    }
  });
}

// The first commit into an empty (or wholly copied) log writes the log's
// header and syncs it. One commit that rewrites a page as it is pays that
// sync now, so later commits on this connection only append.
void LocalStore::beginLog(SqliteDb &db) noexcept {
  try {
    db.exec("BEGIN IMMEDIATE;");
    try {
      const int v = db.userVersion();
      db.setUserVersion(v);
      db.exec("COMMIT;");
    } catch (...) {
      db.exec("ROLLBACK;");
    }
  } catch (...) {
  }
}

LocalStore::PathRepairs LocalStore::findPathRepairs(SqliteDb &db) noexcept {
  PathRepairs out;
  try {
    QStringList hashes;
    {
      SqlStatement st = db.prepare("SELECT hash FROM books WHERE local_path=''");
      while (st.next())
        hashes.append(st.text(0));
    }
    for (const QString &hash : std::as_const(hashes)) {
      if (auto path = mappedPathIn(db, hash))
        out.append({hash, *path});
    }
  } catch (...) {
    // The repair is a convenience; what was found is repaired.
  }
  return out;
}

void LocalStore::repairLocalPaths(const PathRepairs &repairs) noexcept {
  try {
    // A book given a path since the look-up keeps it.
    for (const auto &[hash, path] : repairs)
      db().execute("UPDATE books SET local_path=? WHERE hash=? AND local_path=''", {path, hash});
  } catch (...) {
    // The repair is a convenience; what was repaired stays.
  }
}

SqliteDb &LocalStore::db() {
  return app().db();
}

AppDatabase &LocalStore::app() {
  if (!app_)
    throw AppError(QStringLiteral("LocalStore used before init"));
  return *app_;
}

void LocalStore::checkpoint() noexcept {
  if (!app_)
    return;
  try {
    SqlStatement st = app_->db().prepare("PRAGMA wal_checkpoint(TRUNCATE);");
    st.run();
  } catch (...) {
  }
}

bool LocalStore::commitsSync() {
  SqlStatement st = db().prepare("PRAGMA synchronous;");
  return st.next() && st.integer(0) > 0;
}

LocalStore::OrderStamp LocalStore::libraryOrderStamp() {
  const qint64 total = qint64(sqlite3_total_changes64(db().handle()));
  const RowCounts &r = *rows_;
  return {r.connection, r.gui.order + r.backgroundOrder,
          total - r.gui.order - r.gui.other + r.backgroundUntold};
}

QString LocalStore::databaseFile() const {
  return databaseFileIn(supportPath());
}

QString LocalStore::databaseFileIn(const QString &supportPath) {
  return supportPath + u'/' + AppDatabase::fileName();
}

QFuture<void> LocalStore::checkpointInBackground(CheckpointMode mode) const {
  if (!app_)
    return QtFuture::makeReadyFuture();
  const QString file = databaseFile();
  lastCheckpoint_ = QtConcurrent::run(&oneWorker(checkpointer_), [file, mode] {
    try {
      SqliteDb db = SqliteDb::open(file);
      if (mode != CheckpointMode::passive) {
        db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
        if (mode == CheckpointMode::truncateAndBegin) {
          db.exec("PRAGMA synchronous=NORMAL;");
          beginLog(db);
        }
        return;
      }
      SqlStatement st = db.prepare("PRAGMA wal_checkpoint(PASSIVE);");
      // busy, frames in the log, frames copied
      if (!st.next() || st.integer(0) != 0 || st.integer(1) <= 0 || st.integer(1) != st.integer(2))
        return;
      st = SqlStatement();
      // The log was copied whole: the next commit starts it anew and syncs
      // its new header. Starting it here takes that sync off the GUI thread.
      db.exec("PRAGMA synchronous=NORMAL;");
      beginLog(db);
    } catch (...) {
    }
  });
  return lastCheckpoint_;
}

QFuture<void> LocalStore::writeInBackground(std::unique_ptr<QThreadPool> &pool,
                                            std::function<bool(SqliteDb &)> write) {
  const QString file = databaseFile();
  DurableSoon *durable = durable_.get();
  RowCounts *rows = rows_.get();
  return QtConcurrent::run(&oneWorker(pool), [file, write = std::move(write), durable, rows] {
    SqliteDb db = SqliteDb::open(file);
    db.exec("PRAGMA synchronous=NORMAL;");
    db.exec("PRAGMA foreign_keys=ON;");
    // The log is folded in soon after, as after this thread's own commits.
    sqlite3_commit_hook(db.handle(), &DurableSoon::onCommit, durable);
    // Counted once the write is over, committed or not: a list read
    // meanwhile is never taken for one read after it.
    RowCounts::Hooked hooked;
    sqlite3_update_hook(db.handle(), &RowCounts::onRow, &hooked);
    const auto count = qScopeGuard([&] {
      sqlite3_update_hook(db.handle(), nullptr, nullptr);
      if (rows)
        rows->add(hooked, qint64(sqlite3_total_changes64(db.handle())));
    });
    // Immediate: the write lock from the first read on, so that a write on
    // the GUI thread meanwhile waits its turn instead of failing this one.
    db.exec("BEGIN IMMEDIATE;");
    try {
      db.exec(write(db) ? "COMMIT;" : "ROLLBACK;");
    } catch (...) {
      try {
        db.exec("ROLLBACK;");
      } catch (...) {
      }
      sqlite3_commit_hook(db.handle(), nullptr, nullptr);
      throw;
    }
    sqlite3_commit_hook(db.handle(), nullptr, nullptr);
  });
}

QFuture<void> LocalStore::applyScanInBackground(qint64 rootId, QList<ScanEntry> entries) {
  return writeInBackground(scanWriter_, [rootId, entries = std::move(entries)](SqliteDb &db) {
    return writeScan(db, rootId, entries);
  });
}

// ---- folders ----

QString LocalStore::supportPath() const {
  if (!app_)
    throw AppError(QStringLiteral("LocalStore used before init"));
  return app_->supportPath();
}

QString LocalStore::cacheDir() const {
  return supportPath() + QStringLiteral("/cache");
}

QString LocalStore::coversDir() const {
  return coversDirIn(supportPath());
}

QString LocalStore::coversDirIn(const QString &supportPath) {
  return supportPath + QStringLiteral("/covers");
}

QString LocalStore::downloadsDir() const {
  return supportPath() + QStringLiteral("/downloads");
}

std::optional<QString> LocalStore::coverFile(const QString &hash) const {
  if (!isBookHash(hash))
    return std::nullopt;
  const QString path = coversDir() + u'/' + hash + QStringLiteral(".img");
  if (QFileInfo(path).isFile())
    return path;
  return std::nullopt;
}

// ---- settings and state values ----

std::optional<QJsonObject> LocalStore::readSettings(const QString &key) {
  SqlStatement st = db().prepare("SELECT value FROM settings WHERE key=?");
  st.bindAll({key});
  if (!st.next())
    return std::nullopt;
  const QByteArray json = st.text(0).toUtf8();
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject())
    throw FormatError(QStringLiteral("The stored settings \"%1\" are not a JSON object").arg(key));
  return doc.object();
}

void LocalStore::saveSettings(const QString &key, const QJsonObject &value) {
  const QString json = QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact));
  db().execute("INSERT OR REPLACE INTO settings(key,value) VALUES(?,?)", {key, json});
}

void LocalStore::saveSettings(const QString &key, const JsonMembers &members) {
  const QString json = QString::fromUtf8(orderedJsonText(members));
  db().execute("INSERT OR REPLACE INTO settings(key,value) VALUES(?,?)", {key, json});
}

std::optional<QString> LocalStore::settingsText(const QString &key) {
  SqlStatement st = db().prepare("SELECT value FROM settings WHERE key=?");
  st.bindAll({key});
  if (!st.next())
    return std::nullopt;
  return st.text(0);
}

std::optional<QString> LocalStore::meta(const QString &key) {
  return app().meta(key);
}

void LocalStore::setMeta(const QString &key, const QString &value) {
  app().setMeta(key, value);
}

bool LocalStore::localMode() {
  return meta(QStringLiteral("localMode")) == QStringLiteral("true");
}

void LocalStore::setLocalMode(bool on) {
  setMeta(QStringLiteral("localMode"), on ? QStringLiteral("true") : QStringLiteral("false"));
}

std::optional<Instant> LocalStore::lastSyncedAt() {
  const auto text = meta(QStringLiteral("lastSyncedAt"));
  if (!text)
    return std::nullopt;
  if (auto t = Instant::parseIso(*text))
    return t;
  throw FormatError(QStringLiteral("Stored time \"%1\" in lastSyncedAt is not ISO-8601").arg(*text));
}

void LocalStore::setLastSyncedAt(Instant t) {
  setMeta(QStringLiteral("lastSyncedAt"), timeText(t));
}

// ---- change keys ----

void LocalStore::setDirty(const QString &key) {
  // REPLACE with a fresh row id: a push that read the old row will not clear this one.
  SqlStatement st = db().prepare("INSERT OR REPLACE INTO dirty(rowid,key) VALUES(?,?)");
  st.bindAll({dirtySeq_ + 1, key});
  st.run();
  ++dirtySeq_;
}

QList<DirtyKey> LocalStore::dirtyKeys() {
  QList<DirtyKey> out;
  SqlStatement st = db().prepare("SELECT rowid, key FROM dirty");
  while (st.next())
    out.append(DirtyKey{st.text(1), st.integer(0)});
  return out;
}

void LocalStore::clearDirty(const QList<DirtyKey> &keys) {
  if (keys.isEmpty())
    return;
  SqlTransaction tx(db());
  {
    SqlStatement st = db().prepare("DELETE FROM dirty WHERE key=? AND rowid=?");
    for (const DirtyKey &k : keys) {
      st.bindAll({k.key, k.rowId});
      st.run();
    }
  }
  tx.commit();
}

} // namespace parvel
