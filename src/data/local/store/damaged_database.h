#pragma once

#include "domain/models/damaged_database.h"

#include <QString>

namespace parvel {

class SqliteDb;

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
