#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace parvel {

// Script classes of single UTF-16 code units, as the word finder sees them.
namespace wordclass {

constexpr bool isHangul(char16_t c) {
  return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}
constexpr bool isLatin(char16_t c) {
  return (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0xC0 && c <= 0x24F);
}
constexpr bool isHan(char16_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF);
}
constexpr bool isKana(char16_t c) {
  return c >= 0x3040 && c <= 0x30FF;
}

// Whether other continues a word whose base character is base.
constexpr bool sameClass(char16_t base, char16_t other) {
  if (isHangul(base))
    return isHangul(other);
  if (isLatin(base))
    return isLatin(other) || other == u'\'' || other == u'-';
  if (isHan(base) || isKana(base))
    return isHan(other) || isKana(other);
  return false;
}

} // namespace wordclass

constexpr bool isWordChar(char16_t c) {
  return wordclass::isHangul(c) || wordclass::isLatin(c) || wordclass::isHan(c) || wordclass::isKana(c);
}

struct WordRange {
  qint64 start = 0;
  qint64 end = 0; // exclusive

  friend bool operator==(const WordRange &, const WordRange &) = default;
};

// The word around offset; an offset just behind a word selects that word.
std::optional<WordRange> wordRangeAt(QStringView text, qint64 offset);

// Dictionary keys for the word at offset, best first: at most 12, each
// non-empty and unique; empty when no word lies there.
QStringList lookupCandidates(QStringView text, qint64 offset);

inline constexpr qsizetype kMaxLookupCandidates = 12;

} // namespace parvel
