#pragma once
// The backend of each row of the format table.

#include "data/local/formats/format_backend.h"

#include <QCoroTask>
#include <QString>

namespace parvel {

// The backend that reads books of the kind (the row's loader).
const FormatBackend &formatBackend(BookKind kind);

// The SHA-256 of the whole file as 64 lower-case hex digits, in a background
// job: the identity of a PDF, and of an EPUB without text.
QCoro::Task<QString> wholeFileHash(QString path);

} // namespace parvel
