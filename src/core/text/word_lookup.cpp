/*
 * Finds the word at a text offset and derives dictionary keys from it. The range is found first,
 * and its first character then picks the strategy: trimmed endings for Latin and Hangul, short
 * runs around the offset for Han and kana. Keys pass through one collector that drops empties and
 * duplicates and stops at the cap.
 */
#include "core/text/word_lookup.h"

#include "core/util/text_util.h"

#include <algorithm>
#include <array>

namespace parvel {

std::optional<WordRange> wordRangeAt(QStringView text, qint64 offset) {
  const qsizetype n = text.size();
  if (n == 0)
    return std::nullopt;
  // An offset past the end falls on the last unit: 3 in "cat" becomes 2.
  qsizetype p = qsizetype(std::clamp<qint64>(offset, 0, n - 1));
  if (!isWordChar(text[p].unicode())) {
    if (p == 0 || !isWordChar(text[p - 1].unicode()))
      return std::nullopt;
    --p;
  }
  // Neighbours are compared with this base, not with each other, so "don't" stays whole from any
  // letter.
  const char16_t base = text[p].unicode();
  qsizetype start = p, end = p + 1;
  while (start > 0 && wordclass::sameClass(base, text[start - 1].unicode()))
    --start;
  while (end < n && wordclass::sameClass(base, text[end].unicode()))
    ++end;
  return WordRange{start, end};
}

namespace {

class Candidates {
public:
  bool full() const { return list_.size() >= kMaxLookupCandidates; }
  // Insertion order is the ranking, so callers add their best key first.
  void add(QStringView s) {
    if (full() || s.isEmpty())
      return;
    for (const QString &have : std::as_const(list_))
      if (have == s)
        return;
    list_.append(s.toString());
  }
  QStringList take() { return std::move(list_); }

private:
  QStringList list_;
};

} // namespace

QStringList lookupCandidates(QStringView text, qint64 offset) {
  const auto range = wordRangeAt(text, offset);
  if (!range)
    return {};
  const qsizetype start = range->start, end = range->end;
  const QStringView word = text.mid(start, end - start);
  const char16_t first = word[0].unicode();
  Candidates keys;

  if (!wordclass::isHan(first) && !wordclass::isKana(first)) {
    keys.add(word);
    if (wordclass::isLatin(first)) {
      const QString lower = text::lowerSimple(word);
      keys.add(lower);
      static constexpr std::array<QStringView, 4> kSuffixes{u"ing", u"ed", u"es", u"s"};
      // The length test leaves at least three units of stem: "dishes" adds "dish", then "dishe".
      for (const QStringView suffix : kSuffixes)
        if (word.size() > suffix.size() + 2 && lower.endsWith(suffix))
          keys.add(QStringView(lower).chopped(suffix.size()));
    } else if (wordclass::isHangul(first)) {
      // Particles follow the stem; drop one or two trailing syllables.
      if (word.size() >= 2)
        keys.add(word.chopped(1));
      if (word.size() >= 3)
        keys.add(word.chopped(2));
    }
    return keys.take();
  }

  // Han and kana have no spaces between words: offer the runs around the pressed character.
  const qsizetype p = qsizetype(std::clamp<qint64>(offset, start, end - 1));
  if (word.size() <= 4)
    keys.add(word);
  for (qsizetype n = 4; n >= 1; --n)
    if (p + n <= end)
      keys.add(text.mid(p, n));
  // Runs that start before the pressed character but still cover it: with p = 5 and n = 3 they
  // start at 4, then 3.
  for (qsizetype n = 4; n >= 2; --n)
    for (qsizetype i = p - 1; i >= p - n + 1; --i)
      if (i >= start && i + n <= end)
        keys.add(text.mid(i, n));
  return keys.take();
}

} // namespace parvel
