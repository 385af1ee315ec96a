#pragma once
// Small pieces for scanning markup by hand. Element and attribute names match
// ASCII letters without case and nothing else, and "word" is [A-Za-z0-9_],
// as in the expressions these scanners replace; every search moves forward
// only, so each scan is linear in the text.

#include "core/util/text_util.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <algorithm>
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

// The general entities a document declares in its internal subset: an
// internal one's replacement text, none for an external one (never fetched).
using EntityTable = QHash<QString, std::optional<QString>>;

// The end of the quoted literal opening at s[pos], or the text's end.
inline qsizetype quotedEnd(QStringView s, qsizetype pos) {
  const qsizetype close = s.indexOf(s[pos], pos + 1);
  return close < 0 ? s.size() : close + 1;
}

// The end of a construct that holds no elements, starting at s[lt] == '<':
// a comment, a CDATA section, a processing instruction or a document type
// declaration with its internal subset (which may hold ">" and "]" in its
// literals and comments). -1 when none starts there or it is never closed
// (then it is read as text, as before).
inline qsizetype xmlSpecialEnd(QStringView s, qsizetype lt, qsizetype *subsetStart = nullptr,
                               qsizetype *subsetEnd = nullptr) {
  auto through = [&](qsizetype from, QStringView close) -> qsizetype {
    const qsizetype at = s.indexOf(close, from);
    return at < 0 ? -1 : at + close.size();
  };
  if (s.sliced(lt).startsWith(u"<!--"))
    return through(lt + 4, u"-->");
  if (s.sliced(lt).startsWith(u"<![CDATA["))
    return through(lt + 9, u"]]>");
  if (s.sliced(lt).startsWith(u"<?"))
    return through(lt + 2, u"?>");
  if (!matchAt(s, lt, u"<!doctype"))
    return -1;
  qsizetype p = lt + 9;
  while (p < s.size()) {
    const QChar c = s[p];
    if (c == u'>')
      return p + 1;
    if (c == u'"' || c == u'\'') {
      p = quotedEnd(s, p);
    } else if (c == u'[') {
      if (subsetStart)
        *subsetStart = p + 1;
      ++p;
      while (p < s.size() && s[p] != u']') {
        if (s[p] == u'"' || s[p] == u'\'')
          p = quotedEnd(s, p);
        else if (s[p] == u'<' && s.sliced(p).startsWith(u"<!--"))
          p = through(p + 4, u"-->");
        else if (s[p] == u'<' && s.sliced(p).startsWith(u"<?"))
          p = through(p + 2, u"?>");
        else
          ++p;
        if (p < 0)
          return -1;
      }
      if (subsetEnd)
        *subsetEnd = p;
      ++p;
    } else {
      ++p;
    }
  }
  return -1;
}

// The general entities declared in an internal subset. Parameter entities
// and anything malformed are passed over.
inline void collectEntities(QStringView subset, EntityTable &table) {
  qsizetype p = subset.indexOf(u"<!ENTITY");
  while (p >= 0) {
    qsizetype q = skipSpace(subset, p + 8);
    qsizetype next = q;
    if (q < subset.size() && subset[q] != u'%') {
      const qsizetype nameStart = q;
      while (q < subset.size() && !isSpace(subset[q]) && subset[q] != u'>' && subset[q] != u'"' &&
             subset[q] != u'\'')
        ++q;
      const QString name = subset.sliced(nameStart, q - nameStart).toString();
      q = skipSpace(subset, q);
      next = q;
      if (!name.isEmpty() && q < subset.size()) {
        if (subset[q] == u'"' || subset[q] == u'\'') {
          next = quotedEnd(subset, q);
          QString value = subset.sliced(q + 1, std::max<qsizetype>(0, next - q - 2)).toString();
          for (QChar &c : value)
            if (c == u'\n' || c == u'\r' || c == u'\t')
              c = u' ';
          if (!table.contains(name)) // the first declaration binds
            table.insert(name, value);
        } else if (matchAt(subset, q, u"system") || matchAt(subset, q, u"public")) {
          if (!table.contains(name))
            table.insert(name, std::nullopt);
        }
      }
    }
    p = subset.indexOf(u"<!ENTITY", std::max(next, p + 1));
  }
}

// The text with its comments, processing instructions and document type
// declaration removed and every CDATA section's content escaped as text, so
// that no scan finds markup inside them; none when it holds none of them.
// The internal subset's general entities go to `entities` when given.
inline std::optional<QString> withoutXmlSpecials(QStringView s, EntityTable *entities = nullptr) {
  // The next "<!" or "<?": one pass over the tags' "<", not two searches
  // to the end of a document that has no more of either.
  auto nextSpecial = [&](qsizetype from) {
    for (qsizetype lt = s.indexOf(u'<', from); lt >= 0 && lt + 1 < s.size(); lt = s.indexOf(u'<', lt + 1))
      if (s[lt + 1] == u'!' || s[lt + 1] == u'?')
        return lt;
    return qsizetype(-1);
  };
  qsizetype lt = nextSpecial(0);
  if (lt < 0)
    return std::nullopt;
  QString out;
  bool touched = false;
  qsizetype copied = 0;
  // Once one kind is left open, no later one of that kind closes either:
  // they are passed over without another search to the end.
  bool open[4] = {};
  while (lt >= 0) {
    const int kind = s.sliced(lt).startsWith(u"<!--")        ? 0
                     : s.sliced(lt).startsWith(u"<![CDATA[") ? 1
                     : s[lt + 1] == u'?'                     ? 2
                                                             : 3;
    qsizetype subsetStart = -1, subsetEnd = -1;
    const qsizetype end = open[kind] ? -1 : xmlSpecialEnd(s, lt, &subsetStart, &subsetEnd);
    if (end < 0) {
      if (kind != 3 || matchAt(s, lt, u"<!doctype"))
        open[kind] = true;
      lt = nextSpecial(lt + 1);
      continue;
    }
    if (!touched) {
      out.reserve(s.size());
      touched = true;
    }
    out.append(s.sliced(copied, lt - copied));
    if (s.sliced(lt).startsWith(u"<![CDATA[")) {
      const qsizetype contentEnd = end - 3;
      for (QChar c : s.sliced(lt + 9, std::max<qsizetype>(0, contentEnd - lt - 9))) {
        if (c == u'&')
          out.append(u"&amp;");
        else if (c == u'<')
          out.append(u"&lt;");
        else if (c == u'>')
          out.append(u"&gt;");
        else
          out.append(c);
      }
    } else if (entities && subsetStart >= 0) {
      collectEntities(s.sliced(subsetStart, std::max<qsizetype>(0, subsetEnd - subsetStart)), *entities);
    }
    copied = end;
    lt = end < s.size() ? nextSpecial(end) : -1;
  }
  if (!touched)
    return std::nullopt;
  out.append(s.sliced(copied));
  return out;
}

// A view of the text as the scans should see it, keeping the cleaned copy.
class XmlText {
public:
  explicit XmlText(QStringView s) : clean_(withoutXmlSpecials(s)), view_(clean_ ? QStringView(*clean_) : s) {}
  QStringView view() const { return view_; }

private:
  std::optional<QString> clean_;
  QStringView view_;
};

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
