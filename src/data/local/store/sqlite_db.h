#pragma once

#include "core/util/errors.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <concepts>
#include <initializer_list>
#include <optional>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace parvel {

// A failing SQLite call: the library's message, its result code and the
// statement; where known, the system's error number and the database file.
class SqlError : public AppError {
public:
  SqlError(QString message, int code, int systemErrno = 0, QString file = {})
      : AppError(std::move(message)), code_(code), systemErrno_(systemErrno), file_(std::move(file)) {}
  int code() const { return code_; }
  // The errno of the failing system call, 0 when none is known.
  int systemErrno() const { return systemErrno_; }
  // The database file the failing connection had open; empty when unknown.
  const QString &file() const { return file_; }
  // The file itself is damaged (its pages do not read as a database), as
  // opposed to a failing statement, a lock or a full disk.
  bool damagedFile() const;
  // Why a write was refused, for the words that tell the reader.
  enum class Cause { diskFull, readOnly, diskIo, busy, damaged, other };
  Cause cause() const;

private:
  int code_;
  int systemErrno_;
  QString file_;
};

// One value bound to a "?" parameter. Texts are always bound as text (a null
// QString becomes the empty text); only std::nullopt / nullptr bind NULL.
// A text that carries bytes that are not UTF-8 (a file name, see
// core/util/native_names.h) is stored as a blob of those bytes, so it
// compares equal only to itself; text() reads a blob back the same way.
class SqlValue {
public:
  enum class Kind { Null, Integer, Real, Text, Blob };

  SqlValue() = default;
  SqlValue(std::nullptr_t) {}
  template <std::integral T> SqlValue(T v) : kind_(Kind::Integer) {
    if constexpr (std::same_as<T, bool>)
      i_ = v ? 1 : 0;
    else
      i_ = qint64(v);
  }
  template <std::floating_point T> SqlValue(T v) : kind_(Kind::Real), d_(double(v)) {}
  SqlValue(const QString &s) : kind_(Kind::Text), s_(s) {}
  SqlValue(QStringView s) : kind_(Kind::Text), s_(s.toString()) {}
  SqlValue(const char *utf8) : kind_(Kind::Text), s_(QString::fromUtf8(utf8)) {}
  SqlValue(QLatin1StringView s) : kind_(Kind::Text), s_(QString(s)) {}
  // Bytes are bound as a blob.
  SqlValue(const QByteArray &b) : kind_(Kind::Blob), b_(b) {}
  template <class T> SqlValue(const std::optional<T> &o) {
    if (o)
      *this = SqlValue(*o);
  }

  Kind kind() const { return kind_; }
  qint64 integer() const { return i_; }
  double real() const { return d_; }
  const QString &text() const { return s_; }
  const QByteArray &blob() const { return b_; }

private:
  Kind kind_ = Kind::Null;
  qint64 i_ = 0;
  double d_ = 0;
  QString s_;
  QByteArray b_;
};

class SqliteDb;

// A prepared statement, handed out by SqliteDb::prepare. On destruction it is
// reset and given back to the connection's cache, so preparing the same SQL
// again costs nothing. Move-only; must not outlive its connection.
class SqlStatement {
public:
  SqlStatement() = default;
  SqlStatement(SqlStatement &&o) noexcept;
  SqlStatement &operator=(SqlStatement &&o) noexcept;
  SqlStatement(const SqlStatement &) = delete;
  SqlStatement &operator=(const SqlStatement &) = delete;
  ~SqlStatement();

  // Resets the statement and binds the values to parameters 1..n.
  SqlStatement &bindAll(std::initializer_list<SqlValue> values);
  // Binds one value to a 1-based parameter.
  SqlStatement &bind(int index, const SqlValue &value);

  // Steps once: true when a row is available.
  bool next();
  // Steps to the end, ignoring rows.
  void run();
  void reset();

  // Columns of the current row, by 0-based index or by name (as the query names
  // it: column name or alias). An unknown name throws SqlError.
  int columnCount() const;
  int column(std::string_view name) const;
  bool isNull(int i) const;
  qint64 integer(int i) const;
  double real(int i) const;
  QString text(int i) const;
  bool isNull(std::string_view name) const { return isNull(column(name)); }
  qint64 integer(std::string_view name) const { return integer(column(name)); }
  double real(std::string_view name) const { return real(column(name)); }
  QString text(std::string_view name) const { return text(column(name)); }
  std::optional<qint64> optInteger(std::string_view name) const;
  std::optional<double> optReal(std::string_view name) const;
  std::optional<QString> optText(std::string_view name) const;

private:
  friend class SqliteDb;
  SqlStatement(SqliteDb *db, sqlite3_stmt *stmt, QByteArray sql);
  [[noreturn]] void fail(int rc) const;
  void release() noexcept;

  SqliteDb *db_ = nullptr;
  sqlite3_stmt *stmt_ = nullptr;
  QByteArray sql_;
  mutable QList<QByteArray> names_; // column names of the current execution
};

// One open SQLite connection (RAII). Every failure throws SqlError. Release
// every SqlStatement before the connection is moved or destroyed.
class SqliteDb {
public:
  // Opens (creating it when missing) the database file for reading and writing.
  static SqliteDb open(const QString &path);

  SqliteDb() = default;
  SqliteDb(SqliteDb &&o) noexcept;
  SqliteDb &operator=(SqliteDb &&o) noexcept;
  SqliteDb(const SqliteDb &) = delete;
  SqliteDb &operator=(const SqliteDb &) = delete;
  ~SqliteDb();

  bool isOpen() const { return db_ != nullptr; }
  sqlite3 *handle() const { return db_; }
  // Ends the statement running on this connection (from any thread, while
  // the connection is open): its step throws.
  void interrupt() const noexcept;

  // Runs fixed SQL without parameters (it may hold several statements). Never
  // pass text that came from outside here.
  void exec(const char *sql);
  // Runs one statement with bound parameters; returns the number of changed rows.
  qint64 execute(std::string_view sql, std::initializer_list<SqlValue> params = {});
  // A prepared statement (from the cache when one is free), parameters unbound.
  SqlStatement prepare(std::string_view sql);

  qint64 lastInsertRowId() const;
  qint64 changes() const;
  bool inTransaction() const;

  int userVersion();
  void setUserVersion(int version);

  // The message of the connection's last failure.
  QString lastMessage() const;

  // Closing leaves the file and its log as they are (no checkpoint of the log
  // into the file), for a file that is to be kept as it was found.
  void leaveFileAsItIsOnClose() noexcept;
  // A statement of this connection that finds the file damaged leaves the
  // marker file "<file>.damaged" beside it (see damageMarkerOf).
  void noteDamageBesideFile() { noteDamage_ = true; }
  static QString damageMarkerOf(const QString &file) { return file + QStringLiteral(".damaged"); }

private:
  friend class SqlStatement;
  void giveBack(const QByteArray &sql, sqlite3_stmt *stmt) noexcept;
  void close() noexcept;

  void failed(int rc) const noexcept;

  sqlite3 *db_ = nullptr;
  QHash<QByteArray, sqlite3_stmt *> idle_;
  bool noteDamage_ = false;
};

// A transaction that rolls back unless committed. Nested inside another
// transaction it becomes a savepoint, so operations can be combined. It holds
// the database's write lock from its start (waiting for it as the busy
// timeout allows), so a worker's commit meanwhile cannot fail its writes.
class SqlTransaction {
public:
  explicit SqlTransaction(SqliteDb &db);
  SqlTransaction(const SqlTransaction &) = delete;
  SqlTransaction &operator=(const SqlTransaction &) = delete;
  ~SqlTransaction();

  void commit();
  // Rolls back now; errors are swallowed (the statements already failed).
  void rollback() noexcept;

private:
  SqliteDb &db_;
  bool nested_;
  bool open_ = true;
};

} // namespace parvel
