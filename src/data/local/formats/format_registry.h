#pragma once
// The backend of each row of the format table.

#include "data/local/formats/format_backend.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace parvel {

// The backend that reads books of the kind (the row's loader).
const FormatBackend &formatBackend(BookKind kind);

// For tests: the backend of a row added to the format table, registered
// before anything opens a book of it.
void addFormatBackend(const FormatBackend &backend);

// A text book's file read again while the reader shows it: its first bytes
// for the encoding preview, its whole text in a chosen encoding; each a
// background job. The stand-ins are for tests of the callers; empty: the
// file is read.
struct TextRereads {
  std::function<OpenResult(QString path, std::optional<QString> forcedEncoding)> openWith;
  std::function<QByteArray(QString path)> readHeadWith;

  // Fails with the file system's error.
  QCoro::Task<QByteArray> readHead(QString path) const;
  // Fails as the text open does (an unknown encoding, a file too large).
  QCoro::Task<OpenedText> decode(QString path, QString encoding) const;
};

// The SHA-256 of the whole file as 64 lower-case hex digits, in a background
// job: the identity of a PDF, and of an EPUB without text.
QCoro::Task<QString> wholeFileHash(QString path);

} // namespace parvel
