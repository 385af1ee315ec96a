#pragma once

// Helpers shared by the store's source files: how times and flags are read
// back from a row. Not for use outside the store.

#include "core/util/errors.h"
#include "core/util/instant.h"
#include "data/local/store/sqlite_db.h"

#include <optional>
#include <string_view>

namespace parvel::store_rows {

// A stored time; throws FormatError when it is missing or does not parse.
Instant time(const SqlStatement &st, std::string_view column);
// None when NULL; throws FormatError when it does not parse.
std::optional<Instant> optTime(const SqlStatement &st, std::string_view column);
// Non-zero is true; NULL is false.
bool flag(const SqlStatement &st, std::string_view column);

// A time that came from outside (a pulled record) in the store's one form;
// throws FormatError naming the field when it is not ISO-8601.
QString normalisedTime(const QString &text, QStringView field);

} // namespace parvel::store_rows
