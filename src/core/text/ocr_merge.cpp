#include "core/text/ocr_merge.h"

#include "core/util/text_util.h"

namespace parvel {

namespace {

// Both tests read only the ends of a line, so they are scanners rather than
// expressions: a merge runs over whole extracted books.

// ^[「『"'‘“(\[\-—•·○◦※◆■]|^\d+[.)]\s — an opening quotation mark or bracket,
// a dash, a bullet, or a number with "." or ")" and white space.
bool isFreshStart(QStringView line) {
  if (line.isEmpty())
    return false;
  switch (line[0].unicode()) {
    // clang-format off
  case u'「': case u'『': case u'"': case u'\'': case u'‘': case u'“': case u'(': case u'[':
  case u'-': case u'—': case u'•': case u'·': case u'○': case u'◦': case u'※': case u'◆': case u'■':
    // clang-format on
    return true;
  default:
    break;
  }
  qsizetype i = 0;
  while (i < line.size() && line[i] >= u'0' && line[i] <= u'9')
    ++i;
  return i > 0 && i + 1 < line.size() && (line[i] == u'.' || line[i] == u')') &&
         text::isEcmaSpace(line[i + 1].unicode());
}

constexpr bool isClosingMark(char16_t c) {
  switch (c) {
    // clang-format off
  case u'」': case u'』': case u'"': case u'\'': case u'’': case u'”': case u')': case u']':
    // clang-format on
    return true;
  default:
    return false;
  }
}

// [.!?…。！？:：][」』"'’”)\]]*$ — a full stop, !, ?, …, a colon (or their
// full-width forms) followed only by closing marks. The two sets are
// disjoint, so the last character that is no closing mark decides.
bool endsSentence(QStringView line) {
  qsizetype e = line.size();
  while (e > 0 && isClosingMark(line[e - 1].unicode()))
    --e;
  if (e == 0)
    return false;
  switch (line[e - 1].unicode()) {
    // clang-format off
  case u'.': case u'!': case u'?': case u'…': case u'。': case u'！': case u'？': case u':': case u'：':
    // clang-format on
    return true;
  default:
    return false;
  }
}

QStringView trimEnd(QStringView s) {
  qsizetype e = s.size();
  while (e > 0 && text::isTrimSpace(s[e - 1].unicode()))
    --e;
  return s.first(e);
}

} // namespace

QString mergeOcrLineBreaks(QStringView text) {
  // The pending line is the tail of `out` not yet followed by a line feed, so
  // a join appends in place. Only its last source line decides whether it
  // ends a sentence: the joining space is no closing mark.
  QString out;
  out.reserve(text.size());
  bool pending = false;
  qsizetype lastLineStart = 0;
  qsizetype blanks = 0;
  for (const QStringView raw : text.tokenize(u'\n')) {
    const QStringView line = trimEnd(raw);
    if (line.isEmpty()) {
      if (pending)
        out.append(u'\n');
      pending = false;
      ++blanks;
      continue;
    }
    if (blanks > 0) {
      out.append(u'\n');
      blanks = 0;
    }
    if (pending)
      out.append(endsSentence(QStringView(out).sliced(lastLineStart)) || isFreshStart(line) ? u'\n' : u' ');
    lastLineStart = out.size();
    out.append(line);
    pending = true;
  }
  if (pending)
    out.append(u'\n');
  out.truncate(trimEnd(out).size());
  return out;
}

} // namespace parvel
