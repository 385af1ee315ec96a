#pragma once

#include "domain/models/damaged_database.h"

#include <QString>

#include <optional>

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
// same), table by table, up to the first unreadable page of each, in one
// transaction. The kept file is opened read-only. Returns the number of the
// reader's records copied (change keys and the folder index are copied but
// not counted). Throws SqlError, with nothing copied, when `into` refuses the
// rows for want of room (a full or failing disk).
qint64 recoverInto(const QString &kept, SqliteDb &into, int schemaVersion);

// The state value of the fresh library that holds how many records were
// read into it from the damaged one.
inline constexpr const char *kRecoveredRowsKey = "damagedRecoveredRows";

// Puts a fresh library with what can be read of the damaged database `file`
// in its place, and keeps the damaged one as setAside does. The fresh file is
// made and checked beside it first (under the kept name and ".fresh"): until
// it is whole the damaged file does not move, so a failure (a full disk)
// throws with the folder as it was, and the next start tries again.
DamagedDatabase replaceDamaged(const QString &file);

// A start ended after the damaged `file` was moved aside and before the
// fresh one was moved in: the fresh one is moved in now, and the kept file
// returned (its records are counted in kRecoveredRowsKey). Fresh files whose
// making was ended are removed.
std::optional<DamagedDatabase> finishReplace(const QString &file);

} // namespace damaged_database
} // namespace parvel
