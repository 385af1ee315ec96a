#pragma once

#include <QString>

namespace parvel {

class SqliteDb;

// What the start did with a library database that did not read as one.
struct DamagedDatabase {
  QString keptAs;           // the damaged file, renamed beside it and otherwise untouched
  qint64 recoveredRows = 0; // rows read from it into the fresh library
};

namespace damaged_database {

// Renames the database file, and its log and shared-memory files when there,
// beside it as "<base>.damaged-<local time>.db" (and that name with "-wal"
// and "-shm"), so a fresh file can take its place. Returns the new name of the
// database file. Throws AppError when the file cannot be moved aside; no log
// of it is ever left beside a fresh file.
QString setAside(const QString &file);

// Copies every row that SQLite can still read from the kept file into the
// fresh database `into` (same schema version only: the columns must be the
// same), table by table, up to the first unreadable page of each. The kept
// file is opened read-only. Returns the number of the reader's records copied
// (change keys and the folder index are copied but not counted); never
// throws.
qint64 recoverInto(const QString &kept, SqliteDb &into, int schemaVersion) noexcept;

} // namespace damaged_database
} // namespace parvel
