#pragma once

#include "core/util/errors.h"

namespace parvel {

class SqliteDb;

// The schema version that this build reads and writes (the database's user version).
inline constexpr int kSchemaVersion = 18;

// The database cannot be used: its schema is newer than this build, or the
// upgrade failed (then it was rolled back and the file keeps its old version).
class SchemaError : public AppError {
public:
  using AppError::AppError;
};

namespace schema {

// Brings an open connection from its user version to kSchemaVersion in one
// transaction (a new, empty file gets the current schema at once, not step by
// step). A version at or above kSchemaVersion runs no statement. On a
// failing step everything is rolled back and SchemaError names the step.
void migrate(SqliteDb &db);

// Whether the file holds no table, index or anything else yet: a new one.
bool isEmpty(SqliteDb &db);

} // namespace schema
} // namespace parvel
