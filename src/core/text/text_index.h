#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace parvel {

struct ChapterMark {
  qint64 offset = 0; // start of the header's line
  qint64 line = 0;
  QString title;

  bool operator==(const ChapterMark &) const = default;
};

// Line starts and chapters of a normalised text; all offsets are UTF-16
// indexes. Immutable and cheap to copy.
//
// A line is the text between two line feeds, except that a line longer than
// kMaxLineUnits is cut into lines of at most that many units (after a space
// where one is near, never inside a surrogate pair): what is done per line
// (laying it out, its place in the reader) then costs the same in a text
// without a single line feed as in one with many.
struct TextIndex {
  // One entry per line, 0 first; a line feed at p adds p + 1, so a text that
  // ends with one has a last, empty line starting at `length`. Each cut of a
  // long line adds the start of the line it begins.
  QList<quint32> lineStarts{0};
  qint64 length = 0;
  QList<ChapterMark> chapters;
  // The lines that begin at such a cut, ascending: they go on from the line
  // before them with no line feed between.
  QList<quint32> cutLines;

  // The line holding an offset: 0 below 1, the last line at or past the end.
  qint64 lineForOffset(qint64 offset) const;
  // offset / length clamped to 0..1; 0 for an empty text.
  double progressOf(qint64 offset) const;
  // Where a line's text ends: at its line feed, where the next line goes on
  // after a cut, or at the end of the text for the last line; never before
  // its start.
  qint64 lineEnd(qint64 line) const;
  // The line begins at a cut: no line feed ends the line before it.
  bool beginsAtCut(qint64 line) const;

  bool operator==(const TextIndex &) const = default;
};

// Lines longer than this never reach the chapter detector.
inline constexpr qsizetype kMaxChapterLineLength = 80;
// The longest line of an index; a longer one is cut (see TextIndex).
inline constexpr qint64 kMaxLineUnits = 1024;
// How far before kMaxLineUnits a cut looks for a space.
inline constexpr qint64 kLineCutWindow = 256;

// Where the line after `from` begins when the line [from, end) is longer
// than kMaxLineUnits: within kLineCutWindow before from + kMaxLineUnits,
// after the last sentence end (a full stop, "!", "?" or a closing quote and
// a space, or "。", "！", "？"), else after the last white space, else there
// (one earlier when that would split a surrogate pair or a mark from its
// letter).
qint64 lineCutAfter(QStringView text, qint64 from);
// Appends the cuts of the line [from, end) to `index` (nothing for a line of
// at most kMaxLineUnits).
void appendLineCuts(QStringView text, qint64 from, qint64 end, TextIndex &index);
// Line starts are 32-bit: a longer text cannot be indexed.
inline constexpr qint64 kMaxIndexedLength = 0xFFFFFFFFll;

// Throws FormatError (translated) for a text too long to index.
void ensureIndexableLength(qint64 length);

// Throws FormatError when the text is longer than kMaxIndexedLength.
TextIndex buildTextIndex(QStringView text);

} // namespace parvel
