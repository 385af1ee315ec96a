#include "core/text/ocr_merge.h"

#include "core/util/text_util.h"

#include <QRegularExpression>

namespace parvel {

namespace {

// A line that opens a paragraph of its own: an opening quotation mark or
// bracket, a dash, a bullet, or a number with "." or ")" and white space.
const QRegularExpression &freshStart() {
  thread_local const QRegularExpression re(QStringLiteral("\\A[「『\"'‘“(\\[\\-—•·○◦※◆■]|\\A[0-9]+[.)]") +
                                           QString::fromUtf16(text::kSpaceClass));
  return re;
}

// A line that ends a sentence, possibly followed by closing marks.
const QRegularExpression &sentenceEnd() {
  thread_local const QRegularExpression re(QStringLiteral("[.!?…。！？:：][」』\"'’”)\\]]*\\z"));
  return re;
}

QStringView trimEnd(QStringView s) {
  qsizetype e = s.size();
  while (e > 0 && text::isTrimSpace(s[e - 1].unicode()))
    --e;
  return s.first(e);
}

} // namespace

QString mergeOcrLineBreaks(QStringView text) {
  const QRegularExpression &fresh = freshStart();
  const QRegularExpression &ends = sentenceEnd();
  // The pending line is the tail of `out` that is not yet followed by a line
  // feed, so joining appends in place. Only its last source line can end a
  // sentence: the joining space stops any match from reaching further back.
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
    if (pending) {
      const bool breakHere =
          ends.match(QStringView(out).sliced(lastLineStart)).hasMatch() || fresh.match(line).hasMatch();
      out.append(breakHere ? u'\n' : u' ');
    }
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
