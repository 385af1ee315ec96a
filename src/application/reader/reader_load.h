#pragma once

#include "core/text/text_open.h"
#include "core/util/instant.h"
#include "domain/models/book.h"
#include "domain/models/reader_text.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace parvel {

class LocalStore;
class SyncService;

// Opens a book's file for the reader (by its type); throws on failure.
using ReaderOpener = std::function<QCoro::Task<ReaderText>(Book book)>;

// Opens a book's file by its kind's loader in a background job: an EPUB as
// text with its images and style runs (saving a cover into the covers
// folder), a PDF as its extracted text, anything else as a text file decoded with the book's
// stored encoding when it is one of ours (a hand-picked encoding is never lost
// to a new detection), else with detection.
QCoro::Task<ReaderText> openBookForReader(Book book, std::optional<QString> coversDir);

struct ReaderLoadResult {
  Book book; // a new record when the file changed
  OpenedText text;
  bool changed = false;
  std::optional<QString> message; // the position carry-over message
  QList<EpubImageAnchor> images;
  QList<EpubStyleRange> styles;
  QHash<QString, qint64> documentStarts;
};

// The reader's load: waits briefly for a running full sync, opens the file
// when no text was handed in, and replaces the library record, its chapter
// list and its progress when the file's content changed.
QCoro::Task<ReaderLoadResult> loadReaderText(LocalStore &store, SyncService *sync, Book book,
                                             std::optional<ReaderText> preloaded, ReaderOpener opener,
                                             std::function<Instant()> clock = {});

} // namespace parvel
