#pragma once
// Small pieces for scanning markup by hand. Element and attribute names match
// ASCII letters without case and nothing else, and "word" is [A-Za-z0-9_],
// as in the expressions these scanners replace; every search moves forward
// only, so each scan is linear in the text.

#include "core/util/text_util.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

namespace parvel::markup {

inline bool isWord(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

inline bool isAsciiLetter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

inline bool isSpace(QChar c) {
  return text::isEcmaSpace(c.unicode());
}

inline char16_t asciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

// Whether `word` (ASCII, given in lower case) stands at pos, ignoring ASCII case.
inline bool matchAt(QStringView s, qsizetype pos, QStringView word) {
  if (pos < 0 || s.size() - pos < word.size())
    return false;
  for (qsizetype i = 0; i < word.size(); ++i)
    if (asciiLower(s[pos + i].unicode()) != word[i].unicode())
      return false;
  return true;
}

inline bool equalsIgnoringAsciiCase(QStringView a, QStringView lowerWord) {
  return a.size() == lowerWord.size() && matchAt(a, 0, lowerWord);
}

inline qsizetype wordEnd(QStringView s, qsizetype pos) {
  while (pos < s.size() && isWord(s[pos]))
    ++pos;
  return pos;
}

inline qsizetype skipSpace(QStringView s, qsizetype pos) {
  while (pos < s.size() && isSpace(s[pos]))
    ++pos;
  return pos;
}

// The next position of one character at or after `from`, remembered so that
// queries with growing `from` cost linear time in total.
class NextChar {
public:
  NextChar(QStringView s, QChar c) : s_(s), c_(c) {}
  qsizetype from(qsizetype pos) {
    if (known_ == kNone)
      return -1;
    if (known_ >= pos)
      return known_;
    known_ = s_.indexOf(c_, pos);
    if (known_ < 0)
      known_ = kNone;
    return known_ == kNone ? -1 : known_;
  }

private:
  static constexpr qsizetype kNone = -2;
  QStringView s_;
  QChar c_;
  qsizetype known_ = -1;
};

// After "<" (or "</") at pos: the end of an element name equal to `name`,
// optionally behind a namespace prefix ("opf:item"), that ends at a word
// boundary; -1 when the name is something else.
inline qsizetype prefixedNameEnd(QStringView s, qsizetype pos, QStringView name) {
  const qsizetype first = wordEnd(s, pos);
  if (first > pos && first < s.size() && s[first] == u':') {
    const qsizetype second = wordEnd(s, first + 1);
    if (second - (first + 1) == name.size() && matchAt(s, first + 1, name))
      return second;
  }
  if (first - pos == name.size() && matchAt(s, pos, name))
    return first;
  return -1;
}

// The same without the word boundary: the name may continue ("<textx").
inline qsizetype prefixedNameStartEnd(QStringView s, qsizetype pos, QStringView name) {
  const qsizetype first = wordEnd(s, pos);
  if (first > pos && first < s.size() && s[first] == u':' && matchAt(s, first + 1, name))
    return first + 1 + name.size();
  if (matchAt(s, pos, name))
    return pos + name.size();
  return -1;
}

// After "<" at pos: the end of a plain element name equal to `name` at a word
// boundary, or -1.
inline qsizetype plainNameEnd(QStringView s, qsizetype pos, QStringView name) {
  const qsizetype end = wordEnd(s, pos);
  return end - pos == name.size() && matchAt(s, pos, name) ? end : -1;
}

// A closing tag "</" name \s* ">" at pos, name matched by `nameEndAt` (called
// with the position after "</"); returns the end of the tag or -1.
template <class NameEnd> qsizetype closingTagEnd(QStringView s, qsizetype pos, NameEnd nameEndAt) {
  if (pos + 1 >= s.size() || s[pos] != u'<' || s[pos + 1] != u'/')
    return -1;
  const qsizetype nameEnd = nameEndAt(pos + 2);
  if (nameEnd < 0)
    return -1;
  const qsizetype gt = skipSpace(s, nameEnd);
  return gt < s.size() && s[gt] == u'>' ? gt + 1 : -1;
}

// Calls fn(tag, start, end) for every tag "<" name ... ">" in order, where
// nameEndAt(pos after "<") says whether the name matches. Stops when fn
// returns false or when no ">" is left (no later tag could close either).
template <class NameEnd, class Fn> void forEachTag(QStringView s, NameEnd nameEndAt, Fn fn) {
  NextChar gt(s, u'>');
  qsizetype pos = 0;
  for (;;) {
    const qsizetype lt = s.indexOf(u'<', pos);
    if (lt < 0)
      return;
    const qsizetype nameEnd = nameEndAt(lt + 1);
    if (nameEnd < 0) {
      pos = lt + 1;
      continue;
    }
    const qsizetype close = gt.from(nameEnd);
    if (close < 0)
      return;
    if (!fn(s.sliced(lt, close + 1 - lt), lt, close + 1))
      return;
    pos = close + 1;
  }
}

// "<" [^>]+ ">" removed.
inline QString stripTags(QStringView s) {
  QString out;
  out.reserve(s.size());
  NextChar gt(s, u'>');
  qsizetype pos = 0;
  for (;;) {
    const qsizetype lt = s.indexOf(u'<', pos);
    if (lt < 0)
      break;
    if (lt + 1 < s.size() && s[lt + 1] != u'>') {
      const qsizetype close = gt.from(lt + 1);
      if (close < 0)
        break;
      out.append(s.sliced(pos, lt - pos));
      pos = close + 1;
    } else {
      out.append(s.sliced(pos, lt + 1 - pos));
      pos = lt + 1;
    }
  }
  out.append(s.sliced(pos));
  return out;
}

// The first closing tag "</" name \s* ">" at or after `from`: its start and end.
template <class NameEnd>
std::optional<std::pair<qsizetype, qsizetype>> findClosing(QStringView s, qsizetype from, NameEnd nameEndAt) {
  for (qsizetype c = s.indexOf(u"</", from); c >= 0; c = s.indexOf(u"</", c + 2)) {
    const qsizetype end = closingTagEnd(s, c, nameEndAt);
    if (end >= 0)
      return std::pair{c, end};
  }
  return std::nullopt;
}

} // namespace parvel::markup
