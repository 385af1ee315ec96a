/*
 * Maps a reading offset in an old text to one in a new text. It finds the old chapter holding the
 * offset, measures how far into it the reader was, and applies that fraction to the matching new
 * chapter. Without chapters on either side, or without a match, it scales the offset by the whole
 * length instead. Both chapter lists must be sorted by offset.
 */
#include "core/text/inherit_position.h"

#include "core/util/natural_order.h"

#include <algorithm>
#include <cmath>

namespace parvel {

namespace {

// Nearest integer, halves away from zero, kept inside 0..limit.
qint64 roundClamped(double v, qint64 limit) {
  if (!(v > 0)) // also NaN
    return 0;
  // Returning here keeps huge values away from llround and leaves clamp with a valid range.
  if (v >= double(limit))
    return std::max<qint64>(limit, 0);
  return std::clamp<qint64>(std::llround(v), 0, limit);
}

InheritResult proportional(qint64 newLength, qint64 oldLength, qint64 oldOffset) {
  const double ratio = oldLength < 1 ? 0.0 : double(oldOffset) / double(oldLength);
  return {roundClamped(ratio * double(newLength), newLength), std::nullopt, 0};
}

// End of chapter k: the next chapter's start, or the text length for the last one.
qint64 chapterEnd(const QList<ChapterEntry> &chapters, qsizetype k, qint64 length) {
  return k + 1 < chapters.size() ? chapters[k + 1].offset : length;
}

// Index of the last chapter starting at or before offset, -1 when none does.
qsizetype chapterAt(const QList<ChapterEntry> &chapters, qint64 offset) {
  // Chapters before lo start at or before offset, those from hi on start after it. With starts 0,
  // 100, 250 and offset 120, lo ends at 2 and the result is 1.
  qsizetype lo = 0, hi = chapters.size();
  while (lo < hi) {
    const qsizetype mid = lo + (hi - lo) / 2;
    if (chapters[mid].offset <= offset)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo - 1;
}

qsizetype matchChapter(const QList<ChapterEntry> &newChapters, const QString &oldTitle) {
  // The first chapter with an equal number wins; if none has it, the title is still tried.
  if (const std::optional<double> number = episodeStartNumber(oldTitle)) {
    for (qsizetype j = 0; j < newChapters.size(); ++j) {
      const std::optional<double> n = episodeStartNumber(newChapters[j].title);
      if (n && *n == *number)
        return j;
    }
  }
  for (qsizetype j = 0; j < newChapters.size(); ++j) {
    if (newChapters[j].title == oldTitle)
      return j;
  }
  return -1;
}

} // namespace

InheritResult inheritPosition(const QList<ChapterEntry> &newChapters, qint64 newLength,
                              const QList<ChapterEntry> &oldChapters, qint64 oldLength, qint64 oldOffset) {
  if (newChapters.isEmpty() || oldChapters.isEmpty())
    return proportional(newLength, oldLength, oldOffset);
  const qsizetype k = chapterAt(oldChapters, oldOffset);
  if (k < 0)
    return proportional(newLength, oldLength, oldOffset);

  // An empty chapter gives 0 and an offset past the end gives 1. Offset 150 in 100..300 is 0.25,
  // which in a new chapter 1000..1800 becomes 1200.
  const qint64 s = oldChapters[k].offset, e = chapterEnd(oldChapters, k, oldLength);
  const double frac = s < e ? std::clamp(double(oldOffset - s) / double(e - s), 0.0, 1.0) : 0.0;

  const qsizetype j = matchChapter(newChapters, oldChapters[k].title);
  if (j < 0)
    return proportional(newLength, oldLength, oldOffset);

  const qint64 ns = newChapters[j].offset, ne = chapterEnd(newChapters, j, newLength);
  const double target = double(ns) + double(ne - ns) * frac;
  return {roundClamped(target, newLength), newChapters[j].title, int(std::llround(frac * 100.0))};
}

} // namespace parvel
