/*
 * Computes the reader's labels and numbers from offsets, lengths and speeds, without keeping any
 * state. The remaining-time label combines the chapter end with formatted durations, and previews
 * are built on the clamped text between two offsets. Empty texts and unknown speeds are caught
 * before any division.
 */
#include "application/reader/reader_labels.h"

#include "core/i18n/tr.h"
#include "core/util/text_util.h"

#include <algorithm>
#include <cmath>

namespace parvel {

// Uses the start of the chapter's line when the line number is valid, else the mark's own offset.
// A start equal to offset is passed over, as that chapter has already begun: with starts 0, 500
// and 900, offset 500 gives 900.
qint64 chapterEndOffset(const TextIndex &index, qint64 offset) {
  for (const ChapterMark &m : index.chapters) {
    const qint64 start =
        m.line >= 0 && m.line < index.lineStarts.size() ? index.lineStarts[m.line] : m.offset;
    if (start > offset)
      return start;
  }
  return index.length;
}

QString formatRemaining(double seconds) {
  const double m = seconds / 60.0;
  if (m < 1.0)
    return parvel::tr(QStringLiteral("1분 미만"));
  if (m >= 60.0)
    return trf(QStringLiteral("{h}시간"), {{QStringLiteral("h"), QString::number(m / 60.0, 'f', 1)}});
  // Rounded to the nearest minute: 150 seconds are 2.5 minutes and show as 3.
  return trf(QStringLiteral("{m}분"), {{QStringLiteral("m"), QString::number(qint64(std::llround(m)))}});
}

std::optional<QString> remainingLabel(qint64 offset, qint64 length, qint64 chapterEnd,
                                      std::optional<double> charsPerSecond) {
  if (!charsPerSecond || *charsPerSecond <= 0.0 || length <= 0 || offset >= length)
    return std::nullopt;
  QStringList parts;
  // In the last chapter both times would be the same, so only the second is shown. At 10
  // characters per second, offset 1000, chapter end 4000 and length 10000 give 5 and 15 minutes.
  if (offset < chapterEnd && chapterEnd < length)
    parts << trf(QStringLiteral("이 챕터 {left}"),
                 {{QStringLiteral("left"), formatRemaining(double(chapterEnd - offset) / *charsPerSecond)}});
  parts << trf(QStringLiteral("완독까지 {left}"),
               {{QStringLiteral("left"), formatRemaining(double(length - offset) / *charsPerSecond)}});
  return parts.join(QStringLiteral(" · "));
}

QString locationLabel(const TextIndex &index, qint64 offset) {
  const QString pct = index.length > 0
                          ? QString::number(double(offset) / double(index.length) * 100.0, 'f', 1)
                          : QStringLiteral("0.0");
  const ChapterMark *chapter = nullptr;
  for (const ChapterMark &m : index.chapters) {
    // Stopping here relies on the chapters being in ascending order of offset.
    if (m.offset > offset)
      break;
    // Of the entries on one offset the first names the place.
    if (!chapter || m.offset != chapter->offset)
      chapter = &m;
  }
  if (!chapter)
    return pct + u'%';
  return pct + QStringLiteral("% · ") + chapter->title;
}

double readingFraction(qint64 offset, qint64 length, bool atBottom) {
  // Tested first because the offset can still be short of the length when the end is in view, and
  // the fraction would then stay below 1.
  if (atBottom)
    return 1.0;
  return length > 0 ? std::clamp(double(offset) / double(length), 0.0, 1.0) : 0.0;
}

QString percentLabel(double fraction) {
  return QString::number(fraction * 100.0, 'f', 1) + u'%';
}

double autoScrollPixelsPerSecond(double windowHeight, double charsPerPage, int charsPerMinute) {
  // A window of 800 pixels with 400 characters takes 2 pixels per character; at 600 characters per
  // minute that is 20 pixels per second.
  if (charsPerPage > 0.0)
    return windowHeight / charsPerPage * (double(charsPerMinute) / 60.0);
  return 60.0;
}

QString textBetween(const QString &text, qint64 start, qint64 end) {
  const qint64 n = text.size();
  const qint64 s = std::clamp<qint64>(start, 0, n);
  const qint64 e = std::clamp<qint64>(end, 0, n);
  // Reversed offsets, or a range wholly outside the text, give an empty string.
  return e > s ? text.mid(s, e - s) : QString();
}

QString previewOf(const QString &text, qint64 start, qint64 end, qint64 maxChars) {
  // The limit applies before trimming, so the preview can be shorter than maxChars even in a long
  // text.
  QString cut = textBetween(text, start, std::min(end, start + maxChars));
  cut.replace(u'\n', u' ');
  return text::trim(cut);
}

} // namespace parvel
