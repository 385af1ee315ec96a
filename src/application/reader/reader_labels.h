#pragma once
// The reader's small computed texts and numbers: remaining time, location of
// an annotation, the end of the current chapter, the automatic scroll speed.

#include "core/text/text_index.h"

#include <QString>

#include <optional>

namespace parvel {

// Start of the first chapter after offset; the text length when none follows.
qint64 chapterEndOffset(const TextIndex &index, qint64 offset);

// "1분 미만", "{m}분" or "{h}시간" (one decimal), translated.
QString formatRemaining(double seconds);

// "이 챕터 {left} · 완독까지 {left}" (the chapter part only inside a chapter
// that ends before the text does); none without a known speed, for an empty
// text or at its end.
std::optional<QString> remainingLabel(qint64 offset, qint64 length, qint64 chapterEnd,
                                      std::optional<double> charsPerSecond);

// The percentage of offset with one decimal, "%", and " · " with the title of
// the chapter holding it when there is one.
QString locationLabel(const TextIndex &index, qint64 offset);

// The reading fraction shown by the bottom bar: 1 at the end, else offset / length.
double readingFraction(qint64 offset, qint64 length, bool atBottom);
// That fraction as "12.3%".
QString percentLabel(double fraction);

// Pixels per second of automatic scrolling: a calibrated screen of characters
// read at the given characters per minute, else 60.
double autoScrollPixelsPerSecond(double windowHeight, double charsPerPage, int charsPerMinute);

// The text between two offsets, each first clamped into the text.
QString textBetween(const QString &text, qint64 start, qint64 end);
// At most maxChars from start (not beyond end), line feeds as spaces, trimmed.
QString previewOf(const QString &text, qint64 start, qint64 end, qint64 maxChars);

} // namespace parvel
