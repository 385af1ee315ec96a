/*
 * Wraps SQLite's C interface in owning C++ types that report failures as SqlError. SqliteDb owns
 * the connection and a pool of idle compiled statements keyed by their SQL text; prepare lends one
 * out as a SqlStatement, whose destructor hands it back. A statement is bound first, then stepped
 * with next(), and its columns are read while next() has returned true. It keeps a plain pointer
 * to its SqliteDb, which must therefore outlive it. SqlTransaction rolls back when it ends without
 * a commit, and errors that mean a corrupt file can also leave a marker beside the database.
 */
#include "data/local/store/sqlite_db.h"

#include "core/util/native_names.h"

#include <QFile>

#include <sqlite3.h>

#include <cstring>
#include <limits>

namespace parvel {

namespace {

// Takes the connection's own message when there is one, else SQLite's general text for the code.
// The connection's message describes its latest call, so this must run before any further call on
// it.
QString describe(sqlite3 *db, int rc, const QByteArray &sql) {
  QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
  QString out = QStringLiteral("SQLite error %1: %2").arg(rc).arg(msg);
  // Long statements are cut to their first 200 bytes.
  if (!sql.isEmpty())
    out += QStringLiteral(" [%1]").arg(QString::fromUtf8(sql.left(200)));
  return out;
}

// The failure of a call on `db`, with what the connection knows of its cause.
SqlError failureOn(sqlite3 *db, QString message, int rc) {
  if (!db)
    return SqlError(std::move(message), rc);
  // The name is empty for an in-memory or temporary database; the error then carries an empty
  // path.
  const char *file = sqlite3_db_filename(db, "main");
  return SqlError(std::move(message), rc, sqlite3_system_errno(db),
                  file && *file ? QString::fromUtf8(file) : QString());
}

} // namespace

// ---- SqlStatement ----

SqlStatement::SqlStatement(SqliteDb *db, sqlite3_stmt *stmt, QByteArray sql)
    : db_(db), stmt_(stmt), sql_(std::move(sql)) {}

// The source gives up both pointers, so its destructor finds nothing to release and the handle is
// not given back twice.
SqlStatement::SqlStatement(SqlStatement &&o) noexcept
    : db_(o.db_), stmt_(o.stmt_), sql_(std::move(o.sql_)), names_(std::move(o.names_)) {
  o.db_ = nullptr;
  o.stmt_ = nullptr;
}

SqlStatement &SqlStatement::operator=(SqlStatement &&o) noexcept {
  if (this != &o) {
    // The statement held so far goes back to its pool before its pointers are overwritten, or it
    // would leak.
    release();
    db_ = o.db_;
    stmt_ = o.stmt_;
    sql_ = std::move(o.sql_);
    names_ = std::move(o.names_);
    o.db_ = nullptr;
    o.stmt_ = nullptr;
  }
  return *this;
}

SqlStatement::~SqlStatement() {
  release();
}

void SqlStatement::release() noexcept {
  if (!stmt_)
    return;
  // The reset ends a run that was left halfway, which could otherwise keep a read lock. Clearing
  // the bindings frees their copies and keeps old values from the next user of the pooled
  // statement.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (db_)
    db_->giveBack(sql_, stmt_);
  else
    sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  db_ = nullptr;
}

// Ends in a throw on every path. The damage marker is set first, then the error is built from the
// connection's message.
void SqlStatement::fail(int rc) const {
  if (db_)
    db_->failed(rc);
  sqlite3 *db = stmt_ ? sqlite3_db_handle(stmt_) : nullptr;
  throw failureOn(db, describe(db, rc, sql_), rc);
}

SqlStatement &SqlStatement::bindAll(std::initializer_list<SqlValue> values) {
  // SQLite refuses to bind on a statement that is still running. After the clear, a parameter with
  // no value in the list is NULL rather than a leftover.
  reset();
  sqlite3_clear_bindings(stmt_);
  // SQLite numbers parameters from 1, while the column getters count from 0.
  int i = 1;
  for (const SqlValue &v : values)
    bind(i++, v);
  return *this;
}

SqlStatement &SqlStatement::bind(int index, const SqlValue &value) {
  int rc = SQLITE_OK;
  switch (value.kind()) {
  case SqlValue::Kind::Null:
    rc = sqlite3_bind_null(stmt_, index);
    break;
  case SqlValue::Kind::Integer:
    rc = sqlite3_bind_int64(stmt_, index, value.integer());
    break;
  case SqlValue::Kind::Real:
    rc = sqlite3_bind_double(stmt_, index, value.real());
    break;
  case SqlValue::Kind::Text: {
    const QString &t = value.text();
    if (holdsForeignBytes(t)) {
      // SQLite would turn those bytes into U+FFFD: they are kept as a blob
      // of the exact bytes, which text() reads back as the same text.
      const QByteArray b = nativePath(t);
      // SQLITE_TRANSIENT makes SQLite copy the bytes, as b is gone after this block. A blob never
      // equals a text in SQL, so a lookup of such a value works because its parameter takes this
      // same branch.
      rc = sqlite3_bind_blob64(stmt_, index, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
      break;
    }
    // UTF-16 in host order, copied by SQLite; never a null pointer (that would bind NULL).
    static const char16_t empty = 0;
    const void *data = t.isEmpty() ? static_cast<const void *>(&empty) : static_cast<const void *>(t.utf16());
    // The length is in bytes: "abc" has 3 UTF-16 units and is bound with 6.
    rc = sqlite3_bind_text64(stmt_, index, static_cast<const char *>(data), sqlite3_uint64(t.size()) * 2,
                             SQLITE_TRANSIENT, SQLITE_UTF16);
    break;
  }
  case SqlValue::Kind::Blob: {
    static const char emptyBlob = 0;
    const QByteArray &b = value.blob();
    // A null pointer would bind NULL, so an empty blob points at a real byte with length 0.
    rc = sqlite3_bind_blob64(stmt_, index, b.isEmpty() ? &emptyBlob : b.constData(), sqlite3_uint64(b.size()),
                             SQLITE_TRANSIENT);
    break;
  }
  }
  if (rc != SQLITE_OK)
    fail(rc);
  return *this;
}

// True means that a row is ready to read, false that the run is complete. Calling again after
// false starts the statement over with the same bindings.
bool SqlStatement::next() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW)
    return true;
  if (rc == SQLITE_DONE)
    return false;
  // Leave the statement reusable; the error text is read before the reset.
  sqlite3 *db = sqlite3_db_handle(stmt_);
  // Built before the reset and before failed(), while the connection still describes this step.
  SqlError error = failureOn(db, describe(db, rc, sql_), rc);
  sqlite3_reset(stmt_);
  if (db_)
    db_->failed(rc);
  throw error;
}

void SqlStatement::run() {
  while (next()) {
  }
}

// Bindings survive; only the run and the cached names are dropped. SQLite may recompile a
// statement after a schema change, and the columns of a SELECT * can then differ.
void SqlStatement::reset() {
  sqlite3_reset(stmt_);
  names_.clear();
}

int SqlStatement::columnCount() const {
  return sqlite3_column_count(stmt_);
}

// Finds a column by its exact, case-sensitive name, caching the names on first use. When a join
// yields the same name twice, the first one wins; an unknown name throws instead of reading as
// NULL.
int SqlStatement::column(std::string_view name) const {
  const int n = sqlite3_column_count(stmt_);
  if (names_.size() != n) {
    names_.clear();
    names_.reserve(n);
    for (int i = 0; i < n; ++i)
      names_.append(QByteArray(sqlite3_column_name(stmt_, i)));
  }
  for (int i = 0; i < n; ++i) {
    const QByteArray &c = names_[i];
    // Sizes are compared first so that memcmp stays within both buffers; the view need not end in
    // a null byte.
    if (size_t(c.size()) == name.size() && std::memcmp(c.constData(), name.data(), name.size()) == 0)
      return i;
  }
  throw SqlError(QStringLiteral("No column \"%1\" in [%2]")
                     .arg(QString::fromUtf8(name.data(), qsizetype(name.size())), QString::fromUtf8(sql_)),
                 SQLITE_ERROR);
}

// Ask this before reading the value: after a getter has converted it, SQLite no longer defines the
// column's type.
bool SqlStatement::isNull(int i) const {
  return sqlite3_column_type(stmt_, i) == SQLITE_NULL;
}

qint64 SqlStatement::integer(int i) const {
  // A real stored in an integer column is truncated toward zero.
  if (sqlite3_column_type(stmt_, i) == SQLITE_FLOAT) {
    const double d = sqlite3_column_double(stmt_, i);
    // Only NaN differs from itself.
    if (!(d == d))
      return 0;
    // Casting a double outside the range of qint64 is undefined, so values near the limit (about
    // 9.22e18) are clamped early: 9.21e18 already gives the maximum. Below that, -2.7 becomes -2.
    if (d >= 9.2e18)
      return std::numeric_limits<qint64>::max();
    if (d <= -9.2e18)
      return std::numeric_limits<qint64>::min();
    return qint64(d);
  }
  // NULL reads as 0 here; optInteger tells the two apart.
  return sqlite3_column_int64(stmt_, i);
}

double SqlStatement::real(int i) const {
  return sqlite3_column_double(stmt_, i);
}

QString SqlStatement::text(int i) const {
  if (sqlite3_column_type(stmt_, i) == SQLITE_BLOB) {
    const void *b = sqlite3_column_blob(stmt_, i);
    return fromNativePath(QByteArrayView(static_cast<const char *>(b), sqlite3_column_bytes(stmt_, i)));
  }
  // The UTF-8 the file holds, decoded by Qt: SQLite's own conversion to
  // UTF-16 took most of the time of reading a library of 30,000 books.
  const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, i));
  // SQL NULL becomes a null QString, distinct from the empty one below.
  if (!p)
    return QString();
  // Asked after sqlite3_column_text, since that call may convert the value and the count must fit
  // the converted form.
  const int bytes = sqlite3_column_bytes(stmt_, i);
  if (bytes == 0)
    return QString(reinterpret_cast<const QChar *>(u""), 0); // empty, not null, as before
  return QString::fromUtf8(p, bytes);
}

std::optional<qint64> SqlStatement::optInteger(std::string_view name) const {
  const int i = column(name);
  if (isNull(i))
    return std::nullopt;
  return integer(i);
}

std::optional<double> SqlStatement::optReal(std::string_view name) const {
  const int i = column(name);
  if (isNull(i))
    return std::nullopt;
  return real(i);
}

// An empty text is still a value; only SQL NULL gives nullopt.
std::optional<QString> SqlStatement::optText(std::string_view name) const {
  const int i = column(name);
  if (isNull(i))
    return std::nullopt;
  return text(i);
}

// ---- SqliteDb ----

bool SqlError::damagedFile() const {
  // Extended codes keep the primary code in their low byte: 267 (SQLITE_CORRUPT_VTAB) & 0xff is
  // 11, SQLITE_CORRUPT.
  const int primary = code_ & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Sorts codes by what the user could do about them; constraint failures, interrupts and the like
// end up as other.
SqlError::Cause SqlError::cause() const {
  switch (code_ & 0xff) {
  case SQLITE_FULL:
    return Cause::diskFull;
  case SQLITE_READONLY:
  case SQLITE_PERM:
  case SQLITE_CANTOPEN:
    return Cause::readOnly;
  case SQLITE_IOERR:
    return Cause::diskIo;
  case SQLITE_BUSY:
  case SQLITE_LOCKED:
    return Cause::busy;
  case SQLITE_CORRUPT:
  case SQLITE_NOTADB:
    return Cause::damaged;
  default:
    return Cause::other;
  }
}

// Closing the last connection normally copies the write-ahead log into the database. This turns
// that off, so it must be called before close().
void SqliteDb::leaveFileAsItIsOnClose() noexcept {
  if (db_)
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

SqliteDb SqliteDb::open(const QString &path) {
  SqliteDb out;
  const QByteArray p = path.toUtf8();
  // NOMUTEX drops SQLite's lock on the connection, so two threads must not use it at once. A
  // missing file is created.
  const int rc = sqlite3_open_v2(p.constData(), &out.db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const QString msg = describe(out.db_, rc, QByteArray());
    const int systemErrno = out.db_ ? sqlite3_system_errno(out.db_) : 0;
    // SQLite usually hands out a handle even when opening fails; the message and errno are read
    // from it first, then it is closed.
    out.close();
    throw SqlError(QStringLiteral("Cannot open %1: %2").arg(path, msg), rc, systemErrno, path);
  }
  sqlite3_extended_result_codes(out.db_, 1);
  // Another process (a second launch starting up) may hold a lock for a moment.
  sqlite3_busy_timeout(out.db_, 5000);
  return out;
}

// Statements on loan still point at the source object. It must stay alive until they end, when
// giveBack finds it without a connection and finalizes them.
SqliteDb::SqliteDb(SqliteDb &&o) noexcept
    : db_(o.db_), idle_(std::move(o.idle_)), noteDamage_(o.noteDamage_) {
  o.db_ = nullptr;
}

SqliteDb &SqliteDb::operator=(SqliteDb &&o) noexcept {
  if (this != &o) {
    close();
    db_ = o.db_;
    idle_ = std::move(o.idle_);
    noteDamage_ = o.noteDamage_;
    o.db_ = nullptr;
  }
  return *this;
}

SqliteDb::~SqliteDb() {
  close();
}

// May be called from another thread while a statement runs, provided the connection is not closed
// meanwhile. The interrupted step then fails and next() throws.
void SqliteDb::interrupt() const noexcept {
  if (db_)
    sqlite3_interrupt(db_);
}

void SqliteDb::close() noexcept {
  for (sqlite3_stmt *s : std::as_const(idle_))
    sqlite3_finalize(s);
  idle_.clear();
  if (db_) {
    // Unlike sqlite3_close, the v2 call accepts statements still on loan and frees the connection
    // after the last is finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

// Runs each statement in the text in turn, discarding rows, and stops at the first that fails.
void SqliteDb::exec(const char *sql) {
  char *err = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    QString msg = QStringLiteral("SQLite error %1: %2 [%3]")
                      .arg(rc)
                      .arg(QString::fromUtf8(err ? err : sqlite3_errstr(rc)),
                           QString::fromUtf8(QByteArray(sql).left(200)));
    sqlite3_free(err);
    // The message was copied out of err before it was freed.
    SqlError error = failureOn(db_, std::move(msg), rc);
    failed(rc);
    throw error;
  }
}

void SqliteDb::failed(int rc) const noexcept {
  const int primary = rc & 0xff;
  if (!noteDamage_ || !db_ || (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB))
    return;
  // Damage met in pages the start did not read: the next start checks the
  // whole file and moves it aside when it is damaged.
  const char *name = sqlite3_db_filename(db_, "main");
  if (!name || !*name)
    return;
  QFile marker(damageMarkerOf(QString::fromUtf8(name)));
  // An existing marker is left alone, and failing to create one is ignored: the caller is already
  // getting the original error.
  if (!marker.exists() && marker.open(QIODevice::WriteOnly))
    marker.close();
}

qint64 SqliteDb::execute(std::string_view sql, std::initializer_list<SqlValue> params) {
  SqlStatement st = prepare(sql);
  st.bindAll(params);
  st.run();
  // The count is that of the latest INSERT, UPDATE or DELETE; other statements leave the earlier
  // count in place.
  return changes();
}

SqlStatement SqliteDb::prepare(std::string_view sql) {
  QByteArray key(sql.data(), qsizetype(sql.size()));
  auto it = idle_.find(key);
  if (it != idle_.end()) {
    sqlite3_stmt *s = it.value();
    // Taken out of the pool while on loan, so a nested prepare of the same text compiles its own
    // copy instead of disturbing this run.
    idle_.erase(it);
    return SqlStatement(this, s, std::move(key));
  }
  sqlite3_stmt *s = nullptr;
  const char *tail = nullptr;
  // Compiles only the first statement in the text; exec is the one for several.
  const int rc =
      sqlite3_prepare_v3(db_, key.constData(), int(key.size()), SQLITE_PREPARE_PERSISTENT, &s, &tail);
  if (rc != SQLITE_OK) {
    SqlError error = failureOn(db_, describe(db_, rc, key), rc);
    sqlite3_finalize(s);
    failed(rc);
    throw error;
  }
  // Blank text or a lone comment compiles without error but yields no statement.
  if (!s)
    throw SqlError(QStringLiteral("Empty statement [%1]").arg(QString::fromUtf8(key)), SQLITE_MISUSE);
  return SqlStatement(this, s, std::move(key));
}

void SqliteDb::giveBack(const QByteArray &sql, sqlite3_stmt *stmt) noexcept {
  // One idle copy per text is enough; a second (nested use) is dropped.
  if (!db_ || idle_.contains(sql)) {
    sqlite3_finalize(stmt);
    return;
  }
  // The pool keeps one entry per distinct text until close(), so values belong in parameters, not
  // in the SQL.
  idle_.insert(sql, stmt);
}

qint64 SqliteDb::lastInsertRowId() const {
  return sqlite3_last_insert_rowid(db_);
}

qint64 SqliteDb::changes() const {
  return sqlite3_changes64(db_);
}

// Autocommit is off from BEGIN or an outer SAVEPOINT until the transaction ends.
bool SqliteDb::inTransaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

int SqliteDb::userVersion() {
  SqlStatement st = prepare("PRAGMA user_version;");
  return st.next() ? int(st.integer(0)) : 0;
}

void SqliteDb::setUserVersion(int version) {
  // PRAGMA takes no parameters; the number is formatted from an int.
  const QByteArray sql = "PRAGMA user_version = " + QByteArray::number(version) + ";";
  exec(sql.constData());
}

QString SqliteDb::lastMessage() const {
  return db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString();
}

// ---- SqlTransaction ----

SqlTransaction::SqlTransaction(SqliteDb &db) : db_(db), nested_(db.inTransaction()) {
  // Immediate: the write lock is waited for here, in the busy wait. A
  // deferred one that read first fails at its first write when a worker's
  // connection committed meanwhile (its snapshot is stale), with no wait.
  db_.exec(nested_ ? "SAVEPOINT parvel_tx;" : "BEGIN IMMEDIATE;");
}

SqlTransaction::~SqlTransaction() {
  rollback();
}

void SqlTransaction::commit() {
  if (!open_)
    throw SqlError(QStringLiteral("Transaction already ended"), SQLITE_MISUSE);
  // If this throws, open_ stays true and the destructor still rolls back. A nested release only
  // merges its changes into the outer transaction, which can still undo them.
  db_.exec(nested_ ? "RELEASE parvel_tx;" : "COMMIT;");
  open_ = false;
}

void SqlTransaction::rollback() noexcept {
  if (!open_)
    return;
  // Cleared first, so the destructor does not repeat a rollback.
  open_ = false;
  try {
    // ROLLBACK TO undoes the changes but keeps the savepoint, hence the RELEASE. Nested levels
    // share one name and SQLite picks the newest, so inner transactions must end before outer
    // ones. The outermost case checks inTransaction() because some errors make SQLite roll back by
    // itself.
    if (nested_)
      db_.exec("ROLLBACK TO parvel_tx; RELEASE parvel_tx;");
    else if (db_.inTransaction())
      db_.exec("ROLLBACK;");
  } catch (...) {
    // The failure that led here is what the caller reports.
  }
}

} // namespace parvel
