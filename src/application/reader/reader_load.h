#pragma once

#include "application/reader/line_segments.h"
#include "core/text/text_open.h"
#include "core/util/instant.h"
#include "domain/models/book.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace parvel {

class LocalStore;
class SyncService;

// An image of an EPUB read as text: the start of the empty line that shows it
// and its archive entry.
struct ReaderImageAnchor {
  qint64 offset = 0;
  QString entry;
  bool operator==(const ReaderImageAnchor &) const = default;
};

// A text as the reader shows it, with what an EPUB adds.
struct ReaderText {
  OpenedText text;
  QList<ReaderImageAnchor> images;
  QList<LineStyleRun> styles;
};

// Opens a book's file for the reader (by its type); throws on failure.
using ReaderOpener = std::function<QCoro::Task<ReaderText>(Book book)>;

// Opens a text file in a background job, decoded with the book's stored
// encoding when it is one of ours (a hand-picked encoding is never lost to a
// new detection), else with detection.
QCoro::Task<ReaderText> openTextBookFile(Book book);

struct ReaderLoadResult {
  Book book; // a new record when the file changed
  OpenedText text;
  bool changed = false;
  std::optional<QString> message; // the position carry-over message
  QList<ReaderImageAnchor> images;
  QList<LineStyleRun> styles;
};

// The reader's load: waits briefly for a running full sync, opens the file
// when no text was handed in, and replaces the library record, its chapter
// list and its progress when the file's content changed.
QCoro::Task<ReaderLoadResult> loadReaderText(LocalStore &store, SyncService *sync, Book book,
                                             std::optional<ReaderText> preloaded, ReaderOpener opener,
                                             std::function<Instant()> clock = {});

} // namespace parvel
