#include "core/text/text_index.h"

#include "core/i18n/tr.h"
#include "core/text/chapter_detector.h"
#include "core/util/errors.h"

#include <algorithm>

namespace parvel {

qint64 TextIndex::lineForOffset(qint64 offset) const {
  if (offset < 1 || lineStarts.isEmpty())
    return 0;
  if (offset >= length)
    return lineStarts.size() - 1;
  // Last line whose start is at most the offset.
  const auto it = std::upper_bound(lineStarts.cbegin(), lineStarts.cend(), quint64(offset),
                                   [](quint64 v, quint32 start) { return v < start; });
  return qint64(it - lineStarts.cbegin()) - 1;
}

double TextIndex::progressOf(qint64 offset) const {
  if (length <= 0)
    return 0.0;
  return std::clamp(double(offset) / double(length), 0.0, 1.0);
}

void ensureIndexableLength(qint64 length) {
  if (length > kMaxIndexedLength)
    throw FormatError(tr(QStringLiteral("텍스트가 너무 길어 열 수 없습니다")));
}

TextIndex buildTextIndex(QStringView text) {
  ensureIndexableLength(text.size());
  TextIndex index;
  index.length = text.size();
  const char16_t *p = text.utf16();
  const qsizetype n = text.size();

  index.lineStarts.reserve(std::count(p, p + n, u'\n') + 1);
  qsizetype start = 0;
  while (true) {
    const qsizetype lf = text.indexOf(u'\n', start);
    const qsizetype end = lf < 0 ? n : lf;
    const qsizetype len = end - start;
    if (len >= 1 && len <= kMaxChapterLineLength) {
      if (auto h = matchChapterHeader(text.sliced(start, len)))
        index.chapters.append({start, index.lineStarts.size() - 1, std::move(h->title)});
    }
    if (lf < 0)
      break;
    start = lf + 1;
    index.lineStarts.append(quint32(start));
  }
  return index;
}

} // namespace parvel
