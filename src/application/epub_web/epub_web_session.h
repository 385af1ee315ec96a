#pragma once
// The EPUB web view's state without widgets: which spine document is shown,
// the scroll ratio the page reported, the ratio to restore, the menu state;
// what a message of the page script means once checked; the data record
// handed to the page script; and the position stored when the view closes.
// The page is the book's own content, so nothing it sends is trusted.

#include "domain/models/extracted_epub.h"
#include "domain/models/reading_progress.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace parvel {

enum class PageAct : quint8 { back, text, prev, next, go, toc, menu, scroll, link, tap };

// A page message that passed its checks.
struct PageMessage {
  PageAct act = PageAct::back;
  int index = 0;       // "goto": a spine index; "toc": an entry index; both in range
  double ratio = 0;    // "scroll": 0..1; "tap": the height fraction it was at, 0..1
  bool on = false;     // "menu"
  QString url;         // "link": the address the reader followed
  double across = 0.5; // "tap": the width fraction it was at, 0..1
  bool operator==(const PageMessage &) const = default;
};

// The message checked against the book: "act" one of the known names; "i" a
// finite number whose truncation indexes the list it names; "r" a finite
// number, clamped to 0..1; "on" a boolean; "u" ("link") a string; "y" ("tap") a
// finite number, clamped to 0..1, and "x" ("tap") one too or absent (the
// middle). Anything else gives none.
std::optional<PageMessage> readPageMessage(const QJsonValue &message, int total, int tocCount);

// The highest ratio stored for a document before the last: its end is not
// the end of the book.
inline constexpr double kRatioBeforeLastDocument = 0.9999;

// Where the text reader shows what the web view was left at: the start of
// the shown document's text plus the scroll ratio of its length; none when
// that document has no text (a picture page) or no position was stored.
std::optional<qint64> textOffsetOfWebPlace(const ExtractedEpub &epub,
                                           const std::optional<ReadingProgress> &place,
                                           const QHash<QString, qint64> &documentStarts, qint64 textLength);

class EpubWebSession {
public:
  // What the screen does after a message.
  struct Step {
    enum Kind : quint8 { nothing, close, closeForText, load } kind = nothing;
    int spine = 0;                   // load: the document
    std::optional<QString> fragment; // load: the anchor inside it
  };

  // The stored position restores the document (clamped to the book) and
  // the ratio (0..1), which is also the ratio until the page reports one.
  EpubWebSession(ExtractedEpub epub, const std::optional<ReadingProgress> &stored);

  const ExtractedEpub &epub() const { return epub_; }
  int spine() const { return spine_; }
  int total() const { return int(epub_.spineFiles.size()); }
  double ratio() const { return ratio_; }
  double restore() const { return restore_; }
  bool menu() const { return menu_; }

  Step apply(const PageMessage &message);
  // Shows a document (a contents entry, the slider, next or previous).
  Step goSpine(int index, std::optional<QString> fragment = std::nullopt);
  // Shows a document at its end (paging back over a document's start).
  Step goSpineEnd(int index);
  // A page finished loading: a spine document reached by a link inside the
  // book becomes the current one. Answers whether the current one changed.
  bool loaded(const QString &localFile);
  // The record for the page script of the document just loaded, as JSON
  // text; afterwards nothing is restored any more. A loaded anchor goes in
  // as "anchor", for the page script to place; a pre-paginated document
  // goes in with "fixed".
  QByteArray takeRecord(const QString &title, double fontSize, double viewWidth, const QString &anchor = {});

  // The position to store: the text reader's offset kept, this document and
  // its ratio (1.0 only at the end of the last document).
  ReadingProgress progressToStore(const QString &bookHash,
                                  const std::optional<ReadingProgress> &stored) const;

  // The spine index of a file of the book, or -1.
  int spineOf(const QString &localFile) const;

private:
  ExtractedEpub epub_;
  QHash<QString, int> byPath_, byLowerPath_;
  int spine_ = 0;
  double ratio_ = 0;
  double restore_ = 0;
  bool menu_ = false;
};

} // namespace parvel
