// The store's write paths against a bare SQLite loop running the same
// statements in the same transactions, so each figure reads as a ratio.
// The database lives in $TMPDIR (set TMPDIR=/dev/shm to leave out the disk's fsync).
#include "data/local/store/local_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>

using namespace parvel;

namespace {

// Pads to 64 hex digits, so 255 becomes 62 zeros followed by "ff". Distinct non-negative numbers
// give distinct hashes.
QString hashFor(qint64 i) {
  return QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
}

// Members are destroyed in reverse order, so the store goes before the directory holding its
// database is removed. Each benchmark run builds its own and starts on a new directory.
struct Fixture {
  QTemporaryDir dir;
  LocalStore store;
  Fixture() { store.init(dir.path()); }
};

// The hash wraps at 10,000 while title, path and length follow i: book 10,003 reuses the hash of
// book 3 with a new title.
Book bookFor(qint64 i) {
  Book b;
  b.hash = hashFor(i % 10000);
  b.title = QStringLiteral("Book %1").arg(i);
  b.localPath = QStringLiteral("/home/user/books/book-%1.txt").arg(i);
  b.encoding = QStringLiteral("utf-8");
  b.charCount = 1000000 + i;
  b.updatedAt = Instant::now();
  return b;
}

// Only 100 hashes are in play, so from the 101st write on, each one hits a book already written: i
// = 250 gives book 50 at offset 250.
ReadingProgress progressFor(qint64 i) {
  ReadingProgress p;
  p.bookHash = hashFor(i % 100);
  p.charOffset = i;
  p.scrollRatio = 0.5;
  p.updatedAt = Instant::now();
  return p;
}

// The id is unique per i (42 ends in 000000000042), so rising i adds new highlights, spread over
// ten book hashes.
Highlight highlightFor(qint64 i) {
  Highlight h;
  h.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
  h.bookHash = hashFor(i % 10);
  h.startOff = i;
  h.endOff = i + 40;
  h.color = 1;
  h.preview = QStringLiteral("a highlighted passage of about forty chars");
  h.createdAt = Instant::now();
  h.updatedAt = h.createdAt;
  return h;
}

void BM_PutBook(benchmark::State &state) {
  Fixture f;
  qint64 i = 0;
  for (auto _ : state)
    f.store.putBook(bookFor(i++));
  state.SetItemsProcessed(state.iterations());
}
// The count equals the hash cycle in bookFor, so each hash is written once. A higher count would
// start mixing in repeated hashes.
BENCHMARK(BM_PutBook)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_PutProgress(benchmark::State &state) {
  Fixture f;
  qint64 i = 0;
  for (auto _ : state)
    f.store.putProgress(progressFor(i++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PutProgress)->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutProgress)->Iterations(100000)->Unit(benchmark::kMicrosecond);

void BM_PutHighlight(benchmark::State &state) {
  Fixture f;
  qint64 i = 0;
  for (auto _ : state)
    f.store.putHighlight(highlightFor(i++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PutHighlight)->Iterations(10000)->Unit(benchmark::kMicrosecond);

// Reads 10,000 pending keys and clears exactly those.
void BM_DirtyKeysAndClear(benchmark::State &state) {
  // One store serves all rounds, so from the second round on the fill writes ids that are already
  // there.
  Fixture f;
  for (auto _ : state) {
    // Only the read and the clear are timed; the 10,000 writes that set them up are not.
    state.PauseTiming();
    for (qint64 i = 0; i < 10000; ++i)
      f.store.putHighlight(highlightFor(i));
    state.ResumeTiming();
    const QList<DirtyKey> keys = f.store.dirtyKeys();
    f.store.clearDirty(keys);
    benchmark::DoNotOptimize(keys.size());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DirtyKeysAndClear)->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- the same work on the bare C API ----

struct Raw {
  QTemporaryDir dir;
  sqlite3 *db = nullptr;
  Raw() {
    // The store builds the schema; the loop then runs on its own connection.
    {
      LocalStore s;
      s.init(dir.path());
    }
    sqlite3_open((dir.path() + "/parvel.db").toUtf8().constData(), &db);
    // WAL mode is stored in the database file, but foreign key enforcement belongs to a connection
    // and has to be switched on for this one.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
  }
  // Runs before dir is destroyed, so the file is closed before its directory is removed.
  // Statements must be finalized by then, because sqlite3_close refuses to close while one
  // remains.
  ~Raw() { sqlite3_close(db); }
  // The caller owns the statement and must finalize it. The persistent flag tells SQLite that it
  // will be kept and reused many times.
  sqlite3_stmt *prepare(const char *sql) const {
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    return s;
  }
  void exec(const char *sql) const { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

// The length is in bytes, two per UTF-16 unit. SQLITE_TRANSIENT makes SQLite copy the text, which
// is needed because callers pass temporaries that die before the step.
void bindText(sqlite3_stmt *s, int i, const QString &t) {
  sqlite3_bind_text16(s, i, t.utf16(), int(t.size() * 2), SQLITE_TRANSIENT);
}

void BM_Bare_PutProgress(benchmark::State &state) {
  Raw r;
  sqlite3_stmt *ins =
      r.prepare("INSERT OR REPLACE INTO progress(book_hash,char_offset,page_index,scroll_ratio,"
                "page_name,device_name,updated_at) VALUES(?,?,?,?,?,?,?)");
  sqlite3_stmt *dirty = r.prepare("INSERT OR REPLACE INTO dirty(rowid,key) VALUES(?,?)");
  qint64 i = 0;
  for (auto _ : state) {
    const ReadingProgress p = progressFor(i++);
    // The explicit transaction puts the row and its dirty mark in one commit; without it each
    // statement would commit on its own.
    r.exec("BEGIN;");
    bindText(ins, 1, p.bookHash);
    sqlite3_bind_int64(ins, 2, p.charOffset);
    sqlite3_bind_null(ins, 3);
    sqlite3_bind_double(ins, 4, *p.scrollRatio);
    sqlite3_bind_null(ins, 5);
    bindText(ins, 6, p.deviceName);
    bindText(ins, 7, LocalStore::timeText(p.updatedAt));
    sqlite3_step(ins);
    // A stepped statement must be reset before it can be bound again. The old bindings survive the
    // reset, so each pass binds every parameter anew.
    sqlite3_reset(ins);
    // i has already moved on, so rowids start at 1. Keys repeat every 100 writes: rowid 101
    // carries the same key as rowid 1.
    sqlite3_bind_int64(dirty, 1, i);
    bindText(dirty, 2, QStringLiteral("progress:") + p.bookHash);
    sqlite3_step(dirty);
    sqlite3_reset(dirty);
    r.exec("COMMIT;");
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(dirty);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Bare_PutProgress)->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare_PutProgress)->Iterations(100000)->Unit(benchmark::kMicrosecond);

void BM_Bare_PutHighlight(benchmark::State &state) {
  Raw r;
  sqlite3_stmt *ins =
      r.prepare("INSERT OR REPLACE INTO highlights(id,book_hash,start_off,end_off,color,preview,"
                "memo,deleted,created_at,updated_at) VALUES(?,?,?,?,?,?,?,?,?,?)");
  sqlite3_stmt *dirty = r.prepare("INSERT OR REPLACE INTO dirty(rowid,key) VALUES(?,?)");
  qint64 i = 0;
  for (auto _ : state) {
    const Highlight h = highlightFor(i++);
    r.exec("BEGIN;");
    bindText(ins, 1, h.id);
    bindText(ins, 2, h.bookHash);
    sqlite3_bind_int64(ins, 3, h.startOff);
    sqlite3_bind_int64(ins, 4, h.endOff);
    sqlite3_bind_int64(ins, 5, h.color);
    bindText(ins, 6, h.preview);
    sqlite3_bind_null(ins, 7);
    sqlite3_bind_int64(ins, 8, 0);
    bindText(ins, 9, LocalStore::timeText(h.createdAt));
    bindText(ins, 10, LocalStore::timeText(h.updatedAt));
    sqlite3_step(ins);
    sqlite3_reset(ins);
    sqlite3_bind_int64(dirty, 1, i);
    bindText(dirty, 2, QStringLiteral("highlight:") + h.id);
    sqlite3_step(dirty);
    sqlite3_reset(dirty);
    r.exec("COMMIT;");
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(dirty);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Bare_PutHighlight)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_Bare_DirtyKeysAndClear(benchmark::State &state) {
  Raw r;
  sqlite3_stmt *ins = r.prepare("INSERT OR REPLACE INTO dirty(rowid,key) VALUES(?,?)");
  sqlite3_stmt *sel = r.prepare("SELECT rowid, key FROM dirty");
  // Matching on rowid as well as key means a key marked again under a newer rowid would stay
  // pending.
  sqlite3_stmt *del = r.prepare("DELETE FROM dirty WHERE key=? AND rowid=?");
  // Keeps counting across rounds, so the second round marks the same 10,000 keys under rowids
  // 10,001 to 20,000.
  qint64 seq = 0;
  for (auto _ : state) {
    state.PauseTiming();
    r.exec("BEGIN;");
    for (qint64 i = 0; i < 10000; ++i) {
      sqlite3_bind_int64(ins, 1, ++seq);
      bindText(ins, 2, QStringLiteral("highlight:") + highlightFor(i).id);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    r.exec("COMMIT;");
    state.ResumeTiming();
    QList<DirtyKey> keys;
    // SQLite's text buffer lasts only until the next step, so QString copies it. Bytes are halved
    // to get UTF-16 units: a 46-character key occupies 92 bytes.
    while (sqlite3_step(sel) == SQLITE_ROW)
      keys.append(DirtyKey{QString(reinterpret_cast<const QChar *>(sqlite3_column_text16(sel, 1)),
                                   sqlite3_column_bytes16(sel, 1) / 2),
                           sqlite3_column_int64(sel, 0)});
    sqlite3_reset(sel);
    // All 10,000 deletes share one commit, so the commit cost is spread over the whole batch.
    r.exec("BEGIN;");
    for (const DirtyKey &k : keys) {
      bindText(del, 1, k.key);
      sqlite3_bind_int64(del, 2, k.rowId);
      sqlite3_step(del);
      sqlite3_reset(del);
    }
    r.exec("COMMIT;");
    benchmark::DoNotOptimize(keys.size());
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(sel);
  sqlite3_finalize(del);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Bare_DirtyKeysAndClear)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

// Initialize takes the benchmark flags it recognises out of argc and argv, so it must come before
// the run.
int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
