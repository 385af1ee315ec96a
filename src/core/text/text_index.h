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
struct TextIndex {
  // One entry per line, 0 first; a line feed at p adds p + 1, so a text that
  // ends with one has a last, empty line starting at `length`.
  QList<quint32> lineStarts{0};
  qint64 length = 0;
  QList<ChapterMark> chapters;

  // The line holding an offset: 0 below 1, the last line at or past the end.
  qint64 lineForOffset(qint64 offset) const;
  // offset / length clamped to 0..1; 0 for an empty text.
  double progressOf(qint64 offset) const;

  bool operator==(const TextIndex &) const = default;
};

// Lines longer than this never reach the chapter detector.
inline constexpr qsizetype kMaxChapterLineLength = 80;
// Line starts are 32-bit: a longer text cannot be indexed.
inline constexpr qint64 kMaxIndexedLength = 0xFFFFFFFFll;

// Throws FormatError (translated) for a text too long to index.
void ensureIndexableLength(qint64 length);

// Throws FormatError when the text is longer than kMaxIndexedLength.
TextIndex buildTextIndex(QStringView text);

} // namespace parvel
