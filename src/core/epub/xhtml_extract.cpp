#include "core/epub/xhtml_extract.h"

#include "core/epub/epub_package.h"
#include "core/epub/markup_scan.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "core/util/memory_hint.h"

#include <vector>

namespace parvel {

using namespace markup;

namespace {

constexpr char16_t kPara = 0;
constexpr char16_t kPre = 1;
constexpr char16_t kImage = 2;
constexpr char16_t kAnchor = 3;
constexpr char16_t kStyle = 4;

bool isMarker(char16_t c) {
  return c <= kStyle;
}

QString marker(char16_t kind, QStringView payload) {
  QString m;
  m.reserve(payload.size() + 2);
  m.append(QChar(kind));
  m.append(payload);
  m.append(QChar(kind));
  return m;
}

bool isBlank(QChar c) {
  return c == u' ' || c == u'\t';
}

// Builds the result of a replace-all pass into a recycled buffer: untouched
// text is copied in runs; an input without matches is left alone.
class Rewriter {
public:
  Rewriter(const QString &src, QString &out) : src_(src), out_(out) {}
  void replace(qsizetype start, qsizetype end, QStringView with) {
    if (!touched_) {
      out_.truncate(0);
      out_.reserve(src_.size() + src_.size() / 8 + 64);
      adviseLargeBuffer(out_.data(), size_t(out_.capacity() * qsizetype(sizeof(QChar))));
      touched_ = true;
    }
    out_.append(QStringView(src_).sliced(copied_, start - copied_));
    out_.append(with);
    copied_ = end;
  }
  // True when the result is in the output buffer.
  bool finish() {
    if (touched_)
      out_.append(QStringView(src_).sliced(copied_));
    return touched_;
  }

private:
  const QString &src_;
  QString &out_;
  qsizetype copied_ = 0;
  bool touched_ = false;
};

// The document between passes, and the buffer the next pass writes into.
struct Passes {
  QString text, spare;
  // pass(text, out) -> whether it wrote a new text into out.
  template <class Pass> void run(Pass pass) {
    if (pass(std::as_const(text), spare))
      text.swap(spare);
  }
};

// Keeps the characters for which keep() holds, in place.
template <class Keep> void filterInPlace(QString &s, Keep keep) {
  qsizetype w = 0;
  QChar *d = s.data();
  for (qsizetype r = 0; r < s.size(); ++r) {
    QChar c = d[r];
    if (keep(c))
      d[w++] = c;
  }
  s.truncate(w);
}

// Text from outside holds no markers of its own: XML allows none of these
// characters, and letting them through would let a document forge images,
// ids or preformatted blocks.
void dropMarkerChars(QString &s) {
  if (std::any_of(s.cbegin(), s.cend(), [](QChar c) { return isMarker(c.unicode()); }))
    filterInPlace(s, [](QChar c) { return !isMarker(c.unicode()); });
}

// Replaces every tag "<" name ... ">" whose name nameEndAt accepts.
template <class NameEnd, class Make>
bool replaceTags(const QString &s, QString &out, NameEnd nameEndAt, Make make) {
  Rewriter w(s, out);
  const QStringView v(s);
  forEachTag(v, nameEndAt, [&](QStringView tag, qsizetype start, qsizetype end) {
    w.replace(start, end, make(tag));
    return true;
  });
  return w.finish();
}

// Replaces every short match that starts at a "<"; matchEnd gives its end or -1.
template <class MatchEnd>
bool replaceAtLt(const QString &s, QString &out, MatchEnd matchEnd, QStringView with) {
  Rewriter w(s, out);
  const QStringView v(s);
  for (qsizetype lt = v.indexOf(u'<'); lt >= 0;) {
    const qsizetype end = matchEnd(lt);
    if (end < 0) {
      lt = v.indexOf(u'<', lt + 1);
      continue;
    }
    w.replace(lt, end, with);
    lt = v.indexOf(u'<', end);
  }
  return w.finish();
}

// Comments, processing instructions and the document type declaration go;
// CDATA sections become text; the internal subset's entities are kept.
bool removeXmlSpecials(const QString &s, QString &out, EntityTable &entities) {
  std::optional<QString> clean = withoutXmlSpecials(s, &entities);
  if (!clean)
    return false;
  out = std::move(*clean);
  for (std::optional<QString> &value : entities)
    if (value) {
      *value = stripTags(*value);
      decodeEntitiesInPlace(*value);
    }
  return true;
}

// Whole elements "<name" ... "</name>", shortest first; the closing tag may
// follow right after the name.
bool removeElements(const QString &s, QString &out, QStringView name) {
  Rewriter w(s, out);
  const QStringView v(s);
  auto closeName = [&](qsizetype p) { return matchAt(v, p, name) ? p + name.size() : -1; };
  for (qsizetype pos = 0;;) {
    qsizetype lt = v.indexOf(u'<', pos);
    while (lt >= 0 && plainNameEnd(v, lt + 1, name) < 0)
      lt = v.indexOf(u'<', lt + 1);
    if (lt < 0)
      break;
    const auto close = findClosing(v, lt + 1 + name.size(), closeName);
    if (!close)
      break;
    w.replace(lt, close->second, {});
    pos = close->second;
  }
  return w.finish();
}

// The end of an empty element's tag "<" name ... ">" at lt (attributes
// allowed), or -1. Like every rule here the tag ends at its first ">"; the
// scan gives up at the next "<", so all scans together stay linear.
qsizetype emptyTagEnd(QStringView s, qsizetype lt, QStringView name) {
  if (!matchAt(s, lt + 1, name))
    return -1;
  qsizetype q = lt + 1 + name.size();
  if (q < s.size() && isWord(s[q]))
    return -1; // "<bra>" is another element
  for (; q < s.size(); ++q) {
    if (s[q] == u'<')
      return -1;
    if (s[q] == u'>')
      return q + 1;
  }
  return -1;
}

qsizetype brTagEnd(QStringView s, qsizetype lt) {
  return emptyTagEnd(s, lt, u"br");
}

QString preformattedText(QStringView content, const EntityTable &entities) {
  QString t = content.toString(), broken;
  if (replaceAtLt(
          t, broken, [&](qsizetype lt) { return brTagEnd(content, lt); }, u"\n"))
    t.swap(broken);
  t = stripTags(t);
  decodeEntitiesInPlace(t, entities);
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(u'\r', u'\n');
  // Blanks before a line break go.
  QString out;
  out.reserve(t.size());
  for (qsizetype i = 0; i < t.size();) {
    if (isBlank(t[i])) {
      qsizetype j = i;
      while (j < t.size() && isBlank(t[j]))
        ++j;
      if (j >= t.size() || t[j] != u'\n')
        out.append(QStringView(t).sliced(i, j - i));
      i = j;
      continue;
    }
    out.append(t[i++]);
  }
  qsizetype first = 0;
  while (first < out.size() && out[first] == u'\n')
    ++first;
  qsizetype last = out.size();
  while (last > first && text::isTrimSpace(out[last - 1].unicode()))
    --last;
  return out.sliced(first, last - first);
}

bool takePreformatted(const QString &s, QString &out, QStringList &pres, const EntityTable &entities) {
  Rewriter w(s, out);
  const QStringView v(s);
  NextChar gt(v, u'>');
  auto closeName = [&](qsizetype p) { return matchAt(v, p, u"pre") ? p + 3 : -1; };
  for (qsizetype pos = 0;;) {
    qsizetype lt = v.indexOf(u'<', pos);
    while (lt >= 0 && plainNameEnd(v, lt + 1, u"pre") < 0)
      lt = v.indexOf(u'<', lt + 1);
    if (lt < 0)
      break;
    const qsizetype open = gt.from(lt + 4);
    if (open < 0)
      break;
    const auto close = findClosing(v, open + 1, closeName);
    if (!close)
      break;
    pres.append(preformattedText(v.sliced(open + 1, close->first - open - 1), entities));
    // The line breaks around the marker are added after source line breaks
    // have become spaces, so that the block keeps lines of its own.
    w.replace(lt, close->second, marker(kPre, QString::number(pres.size() - 1)));
    pos = close->second;
  }
  return w.finish();
}

bool breakAroundPreformatted(const QString &s, QString &out) {
  qsizetype open = s.indexOf(QChar(kPre));
  if (open < 0)
    return false;
  out.truncate(0);
  out.reserve(s.size() + 64);
  qsizetype copied = 0;
  for (; open >= 0; open = s.indexOf(QChar(kPre), open + 1)) {
    const qsizetype close = s.indexOf(QChar(kPre), open + 1);
    out.append(QStringView(s).sliced(copied, open - copied));
    out.append(u'\n');
    out.append(QStringView(s).sliced(open, close + 1 - open));
    out.append(u'\n');
    copied = close + 1;
    open = close;
  }
  out.append(QStringView(s).sliced(copied));
  return true;
}

// Source line breaks with the blanks around them become one space. Never
// lengthens the text, so it works in place.
void joinSourceLines(QString &s) {
  qsizetype i = s.indexOf(u'\n');
  if (i < 0)
    return;
  // Everything before the blanks in front of the first line break stays.
  if (i > 0 && s[i - 1] == u'\r')
    --i;
  while (i > 0 && isBlank(s[i - 1]))
    --i;
  QChar *d = s.data();
  const qsizetype n = s.size();
  qsizetype w = i;
  while (i < n) {
    qsizetype j = i;
    while (j < n && isBlank(d[j]))
      ++j;
    qsizetype k = -1;
    if (j < n && d[j] == u'\n')
      k = j + 1;
    else if (j + 1 < n && d[j] == u'\r' && d[j + 1] == u'\n')
      k = j + 2;
    if (k < 0) {
      if (j == i)
        ++j;
      while (i < j)
        d[w++] = d[i++];
      continue;
    }
    while (k < n && isBlank(d[k]))
      ++k;
    d[w++] = QChar(u' ');
    i = k;
  }
  s.truncate(w);
}

bool markImages(const QString &s, QString &out) {
  const QStringView v(s);
  auto nameEnd = [&](qsizetype p) {
    const qsizetype img = plainNameEnd(v, p, u"img");
    return img >= 0 ? img : prefixedNameEnd(v, p, u"image");
  };
  return replaceTags(s, out, nameEnd, [](QStringView tag) -> QString {
    auto ref = xmlAttr(tag, u"src");
    if (!ref)
      ref = xmlAttr(tag, u"xlink:href");
    if (!ref)
      ref = xmlAttr(tag, u"href");
    if (ref && !ref->isEmpty() && !ref->startsWith(u"data:"))
      return u'\n' + marker(kImage, *ref) + u'\n';
    return QStringLiteral("\n");
  });
}

bool isHeadingName(QStringView run) {
  return run.size() == 2 && asciiLower(run[0].unicode()) == u'h' && run[1] >= u'1' && run[1] <= u'6';
}

// Blocks holding nothing but white space, "&nbsp;" and br tags become the
// empty-block marker.
bool markEmptyBlocks(const QString &s, QString &out) {
  Rewriter w(s, out);
  const QStringView v(s);
  NextChar gt(v, u'>'), brGt(v, u'>');
  // The body after an opening tag is scanned item by item; a later opening
  // tag whose body starts inside the last scanned one ends where it ended.
  qsizetype chainStart = -1, chainEnd = -1;
  auto bodyEnd = [&](qsizetype q) {
    if (q >= chainStart && q <= chainEnd && chainStart >= 0)
      return chainEnd;
    chainStart = q;
    for (;;) {
      if (q < v.size() && isSpace(v[q])) {
        ++q;
      } else if (matchAt(v, q, u"&nbsp;")) {
        q += 6;
      } else if (matchAt(v, q, u"<br")) {
        const qsizetype close = brGt.from(q + 3);
        if (close < 0)
          break;
        q = close + 1;
      } else {
        break;
      }
    }
    chainEnd = q;
    return q;
  };
  for (qsizetype lt = v.indexOf(u'<'); lt >= 0;) {
    const qsizetype e = wordEnd(v, lt + 1);
    const QStringView name = v.sliced(lt + 1, e - lt - 1);
    const bool block = equalsIgnoringAsciiCase(name, u"p") || equalsIgnoringAsciiCase(name, u"div") ||
                       isHeadingName(name) || equalsIgnoringAsciiCase(name, u"li") ||
                       equalsIgnoringAsciiCase(name, u"blockquote");
    if (!block) {
      lt = v.indexOf(u'<', lt + 1);
      continue;
    }
    const qsizetype open = gt.from(e);
    if (open < 0)
      break;
    const qsizetype body = bodyEnd(open + 1);
    const QString lowerName = name.toString().toLower();
    const qsizetype end =
        closingTagEnd(v, body, [&](qsizetype p) { return matchAt(v, p, lowerName) ? p + name.size() : -1; });
    if (end < 0) {
      lt = v.indexOf(u'<', lt + 1);
      continue;
    }
    w.replace(lt, end, QStringView(u"\n\0\n", 3));
    lt = v.indexOf(u'<', end);
  }
  return w.finish();
}

// An opening tag with an attribute named exactly "id" (after a non-word
// character, so "xml:id" counts) keeps its place and is followed by the
// anchor marker; of several, the last counts.
bool markAnchors(const QString &s, QString &out) {
  Rewriter w(s, out);
  const QStringView v(s);
  NextChar gt(v, u'>'), dq(v, u'"'), sq(v, u'\'');
  for (qsizetype lt = v.indexOf(u'<'); lt >= 0;) {
    if (lt + 1 >= v.size() || !isAsciiLetter(v[lt + 1])) {
      lt = v.indexOf(u'<', lt + 1);
      continue;
    }
    const qsizetype close = gt.from(lt + 2);
    if (close < 0)
      break;
    const QStringView tag = v.sliced(lt, close - lt);
    std::optional<QStringView> id;
    for (qsizetype p = tag.indexOf(u"id", 3); p >= 0; p = tag.indexOf(u"id", p + 1)) {
      if (isWord(tag[p - 1]))
        continue;
      qsizetype q = skipSpace(tag, p + 2);
      if (q >= tag.size() || tag[q] != u'=')
        continue;
      q = skipSpace(tag, q + 1);
      if (q >= tag.size() || (tag[q] != u'"' && tag[q] != u'\''))
        continue;
      const qsizetype end = (tag[q] == u'"' ? dq : sq).from(lt + q + 1) - lt;
      if (end < 0 || lt + end >= close)
        continue;
      id = tag.sliced(q + 1, end - q - 1);
      p = end;
    }
    if (id)
      w.replace(close + 1, close + 1, marker(kAnchor, *id));
    lt = v.indexOf(u'<', close + 1);
  }
  return w.finish();
}

// "</" followed by one of the names and optional white space, then ">".
qsizetype closingOf(QStringView v, qsizetype lt, std::initializer_list<QStringView> names) {
  return closingTagEnd(v, lt, [&](qsizetype p) {
    for (QStringView n : names)
      if (matchAt(v, p, n))
        return p + n.size();
    return qsizetype(-1);
  });
}

bool isBlockName(QStringView run) {
  static constexpr const char16_t *kBlocks[] = {
      u"p",          u"div",     u"li",      u"ul",    u"ol",     u"table",      u"tr",
      u"blockquote", u"section", u"article", u"aside", u"figure", u"figcaption", u"header",
      u"footer",     u"nav",     u"dt",      u"dd",    u"dl",     u"pre",        u"address"};
  if (isHeadingName(run))
    return true;
  for (const char16_t *b : kBlocks)
    if (equalsIgnoringAsciiCase(run, QStringView(b)))
      return true;
  return false;
}

const QString kHeadingClose = marker(kStyle, u"/h") + u'\n';
const QString kBoldOpen = marker(kStyle, u"b");
const QString kBoldClose = marker(kStyle, u"/b");
const QString kItalicOpen = marker(kStyle, u"i");
const QString kItalicClose = marker(kStyle, u"/i");

QString headingOpen(QChar level) {
  return u'\n' + marker(kStyle, QString(u'h') + level);
}

qsizetype headingCloseEnd(QStringView v, qsizetype lt) {
  return closingTagEnd(v, lt, [&](qsizetype p) {
    return matchAt(v, p, u"h") && p + 1 < v.size() && v[p + 1] >= u'1' && v[p + 1] <= u'6' ? p + 2 : -1;
  });
}

qsizetype lineBreakEnd(QStringView v, qsizetype lt) {
  const qsizetype br = emptyTagEnd(v, lt, u"br");
  return br >= 0 ? br : emptyTagEnd(v, lt, u"hr");
}

QStringView runAt(QStringView v, qsizetype p) {
  return v.sliced(p, wordEnd(v, p) - p);
}

bool isAnyOf(QStringView run, std::initializer_list<QStringView> names) {
  for (QStringView n : names)
    if (equalsIgnoringAsciiCase(run, n))
      return true;
  return false;
}

// True when no tag holds a "<" before its ">": every rule below then sees
// each tag as the same text from its "<" to the first ">", whatever the
// rules before it replaced, so they can all be applied in one pass.
bool tagsAreDisjoint(QStringView v) {
  for (qsizetype lt = v.indexOf(u'<'); lt >= 0;) {
    const qsizetype gt = v.indexOf(u'>', lt + 1);
    if (gt < 0)
      return true;
    const qsizetype next = v.indexOf(u'<', lt + 1);
    if (next >= 0 && next < gt)
      return false;
    lt = next;
  }
  return true;
}

// The tag rules (headings, bold, italic, breaks, blocks, then every other
// tag) in one pass, each tag taking the first rule that matches it.
bool rewriteTagsAtOnce(const QString &s, QString &out) {
  Rewriter w(s, out);
  const QStringView v(s);
  for (qsizetype lt = v.indexOf(u'<'); lt >= 0;) {
    const qsizetype gt = v.indexOf(u'>', lt + 1);
    if (gt < 0)
      break;
    if (gt == lt + 1) { // "<>" is no tag
      lt = v.indexOf(u'<', lt + 1);
      continue;
    }
    const qsizetype end = gt + 1;
    const bool closing = v[lt + 1] == u'/';
    const QStringView run = runAt(v, closing ? lt + 2 : lt + 1);
    QString with;
    if (!closing && isHeadingName(run))
      with = headingOpen(run[1]);
    else if (closing && headingCloseEnd(v, lt) == end)
      with = kHeadingClose;
    else if (!closing && isAnyOf(run, {u"strong", u"b"}))
      with = kBoldOpen;
    else if (closing && closingOf(v, lt, {u"strong", u"b"}) == end)
      with = kBoldClose;
    else if (!closing && isAnyOf(run, {u"em", u"i"}))
      with = kItalicOpen;
    else if (closing && closingOf(v, lt, {u"em", u"i"}) == end)
      with = kItalicClose;
    else if (lineBreakEnd(v, lt) == end || (!run.isEmpty() && isBlockName(run)))
      with = QStringLiteral("\n");
    w.replace(lt, end, with);
    lt = v.indexOf(u'<', end);
  }
  return w.finish();
}

// The same rules one after another over the whole text, for markup whose
// tags overlap.
void rewriteTagsInTurn(Passes &p) {
  p.run([](const QString &s, QString &out) {
    const QStringView v(s);
    return replaceTags(
        s, out, [&](qsizetype q) { return isHeadingName(runAt(v, q)) ? q + 2 : -1; },
        [](QStringView tag) { return headingOpen(tag[2]); });
  });
  p.run([](const QString &s, QString &out) {
    const QStringView v(s);
    return replaceAtLt(
        s, out, [&](qsizetype lt) { return headingCloseEnd(v, lt); }, kHeadingClose);
  });
  p.run([](const QString &s, QString &out) {
    const QStringView v(s);
    return replaceTags(
        s, out,
        [&](qsizetype q) {
          return isAnyOf(runAt(v, q), {u"strong", u"b"}) ? wordEnd(v, q) : -1;
        },
        [](QStringView) { return kBoldOpen; });
  });
  p.run([](const QString &s, QString &out) {
    const QStringView v(s);
    return replaceAtLt(
        s, out,
        [&](qsizetype lt) {
          return closingOf(v, lt, {u"strong", u"b"});
        },
        kBoldClose);
  });
  p.run([](const QString &s, QString &out) {
    const QStringView v(s);
    return replaceTags(
        s, out,
        [&](qsizetype q) {
          return isAnyOf(runAt(v, q), {u"em", u"i"}) ? wordEnd(v, q) : -1;
        },
        [](QStringView) { return kItalicOpen; });
  });
  p.run([](const QString &s, QString &out) {
    const QStringView v(s);
    return replaceAtLt(
        s, out,
        [&](qsizetype lt) {
          return closingOf(v, lt, {u"em", u"i"});
        },
        kItalicClose);
  });
  p.run([](const QString &s, QString &out) {
    const QStringView v(s);
    return replaceAtLt(
        s, out, [&](qsizetype lt) { return lineBreakEnd(v, lt); }, u"\n");
  });
  p.run([](const QString &s, QString &out) {
    const QStringView v(s);
    auto blockName = [&](qsizetype q) {
      const qsizetype start = q < v.size() && v[q] == u'/' ? q + 1 : q;
      const qsizetype e = wordEnd(v, start);
      return e > start && isBlockName(v.sliced(start, e - start)) ? e : qsizetype(-1);
    };
    return replaceTags(s, out, blockName, [](QStringView) { return QStringLiteral("\n"); });
  });
  p.run([](const QString &s, QString &out) {
    QString stripped = stripTags(s);
    if (stripped.size() == s.size())
      return false;
    out.swap(stripped);
    return true;
  });
}

// Runs of blanks become one space, in place.
void collapseBlanks(QString &s) {
  bool inRun = false;
  filterInPlace(s, [&](QChar &c) {
    if (!isBlank(c)) {
      inRun = false;
      return true;
    }
    const bool first = !inRun;
    inRun = true;
    c = QChar(u' ');
    return first;
  });
}

} // namespace

namespace detail {

namespace {

// The passes run in the document's own buffer, so a caller that hands it
// over keeps no second copy alive.
QString markOwned(QString &&input, QStringList &pres, bool fuseTagRules) {
  Passes p;
  p.text = std::move(input);
  p.text.detach();
  adviseLargeBuffer(p.text.data(), size_t(p.text.size() * qsizetype(sizeof(QChar))));
  dropMarkerChars(p.text);
  EntityTable entities;
  p.run([&](const QString &s, QString &out) { return removeXmlSpecials(s, out, entities); });
  p.run([](const QString &s, QString &out) { return removeElements(s, out, u"head"); });
  p.run([](const QString &s, QString &out) { return removeElements(s, out, u"script"); });
  p.run([](const QString &s, QString &out) { return removeElements(s, out, u"style"); });
  p.run([&](const QString &s, QString &out) { return takePreformatted(s, out, pres, entities); });
  joinSourceLines(p.text);
  p.run(breakAroundPreformatted);
  p.run(markImages);
  p.run(markEmptyBlocks);
  p.run(markAnchors);
  if (fuseTagRules && tagsAreDisjoint(p.text))
    p.run(rewriteTagsAtOnce);
  else
    rewriteTagsInTurn(p);
  decodeEntitiesInPlace(p.text, entities);
  collapseBlanks(p.text);
  return std::move(p.text);
}

} // namespace

QString markXhtml(QStringView input, QStringList &pres, bool fuseTagRules) {
  return markOwned(input.toString(), pres, fuseTagRules);
}

} // namespace detail

namespace {

// Neither a marker nor a line feed or space, which the scan holds back.
bool isPlain(char16_t c) {
  return c > kStyle && c != u'\n' && c != u' ';
}

} // namespace

XhtmlDoc scanXhtmlMarkers(QStringView s, const QStringList &pres) {
  XhtmlDoc doc;
  QString &out = doc.text;
  out.reserve(s.size());
  adviseLargeBuffer(out.data(), size_t(out.capacity() * qsizetype(sizeof(QChar))));
  struct Run {
    QString tag;
    qint64 start;
  };
  bool started = false;
  int pendingLf = 0;
  bool pendingSpace = false;
  bool pendingPara = false;
  QStringList pendingImages, pendingIds, pendingOpens;
  std::vector<Run> open;

  auto flush = [&]() {
    if (started) {
      if (pendingLf > 0) {
        out.append(u'\n');
        for (const QString &src : std::as_const(pendingImages)) {
          doc.images.append({out.size(), src});
          out.append(u'\n');
        }
        if (pendingPara && pendingLf >= 2 && pendingImages.isEmpty())
          out.append(u'\n');
      } else if (pendingSpace) {
        out.append(u' ');
      }
    } else {
      for (const QString &src : std::as_const(pendingImages)) {
        doc.images.append({out.size(), src});
        out.append(u'\n');
      }
      if (!pendingImages.isEmpty())
        started = true;
    }
    pendingLf = 0;
    pendingSpace = false;
    pendingPara = false;
    pendingImages.clear();
    for (const QString &id : std::as_const(pendingIds))
      if (!doc.anchors.contains(id))
        doc.anchors.insert(id, out.size());
    pendingIds.clear();
    for (const QString &tag : std::as_const(pendingOpens))
      open.push_back({tag, out.size()});
    pendingOpens.clear();
  };

  auto closeStyle = [&](QStringView name) {
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      const bool hit = name == u"h" ? it->tag.startsWith(u'h') : it->tag == name;
      if (!hit)
        continue;
      const Run run = *it;
      open.erase(std::next(it).base());
      if (run.start < out.size())
        doc.styles.append({run.start, out.size(), run.tag});
      return;
    }
  };

  const qsizetype n = s.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = s[i].unicode();
    if (c == kPara) {
      pendingPara = true;
    } else if (c <= kStyle) {
      const qsizetype close = s.indexOf(QChar(c), i + 1);
      if (close < 0)
        continue; // a lone marker is dropped
      const QStringView payload = s.sliced(i + 1, close - i - 1);
      i = close;
      if (c == kPre) {
        flush();
        bool ok = false;
        const qsizetype k = payload.toLongLong(&ok);
        if (ok && k >= 0 && k < pres.size())
          out.append(pres[k]);
        started = true;
      } else if (c == kImage) {
        pendingImages.append(payload.toString());
      } else if (c == kAnchor) {
        pendingIds.append(payload.toString());
      } else if (payload.startsWith(u'/')) {
        closeStyle(payload.sliced(1));
      } else {
        pendingOpens.append(payload.toString());
      }
    } else if (c == u'\n') {
      ++pendingLf;
      pendingSpace = false;
    } else if (c == u' ') {
      pendingSpace = true;
    } else {
      flush();
      // The rest of a run of characters, single spaces between them
      // included, goes out at once: each of them would flush nothing but
      // the space before it.
      qsizetype end = i + 1;
      while (end < n) {
        if (isPlain(s[end].unicode()))
          ++end;
        else if (s[end] == u' ' && end + 1 < n && isPlain(s[end + 1].unicode()))
          end += 2;
        else
          break;
      }
      out.append(s.sliced(i, end - i));
      started = true;
      i = end - 1;
    }
  }

  if (started) {
    for (const QString &src : std::as_const(pendingImages)) {
      out.append(u'\n');
      doc.images.append({out.size(), src});
    }
  } else {
    // A page of pictures only keeps them, and its ids, at its start.
    for (const QString &src : std::as_const(pendingImages))
      doc.images.append({0, src});
    for (const QString &id : std::as_const(pendingIds))
      if (!doc.anchors.contains(id))
        doc.anchors.insert(id, 0);
  }
  for (const Run &run : open)
    if (run.start < out.size())
      doc.styles.append({run.start, out.size(), run.tag});
  out.replace(QChar(0xA0), QChar(u' '));
  return doc;
}

XhtmlDoc extractSvgText(QStringView svg) {
  if (svg.size() > kMaxXhtmlChars)
    throw FormatError(tr(QStringLiteral("epub 본문을 추출하지 못했습니다")));
  const XmlText clean(svg);
  const QStringView v = clean.view();
  QStringList lines;
  NextChar gt(v, u'>');
  for (qsizetype lt = v.indexOf(u'<'); lt >= 0;) {
    QStringView name;
    for (QStringView n : {QStringView(u"title"), QStringView(u"text")})
      if (prefixedNameEnd(v, lt + 1, n) >= 0)
        name = n;
    if (name.isEmpty()) {
      lt = v.indexOf(u'<', lt + 1);
      continue;
    }
    const qsizetype open = gt.from(lt + 1);
    if (open < 0)
      break;
    if (v[open - 1] == u'/') { // an empty element
      lt = v.indexOf(u'<', open + 1);
      continue;
    }
    const auto close = findClosing(v, open + 1, [&](qsizetype p) { return prefixedNameEnd(v, p, name); });
    if (!close)
      break;
    const QString line = collapseSpace(markupText(v.sliced(open + 1, close->first - open - 1)));
    if (!line.isEmpty())
      lines.append(line);
    lt = v.indexOf(u'<', close->second);
  }
  XhtmlDoc doc;
  doc.text = lines.join(u'\n');
  dropMarkerChars(doc.text);
  doc.text.replace(QChar(0xA0), QChar(u' '));
  return doc;
}

XhtmlDoc extractXhtml(QStringView xhtml) {
  if (xhtml.size() > kMaxXhtmlChars)
    throw FormatError(tr(QStringLiteral("epub 본문을 추출하지 못했습니다")));
  return extractXhtml(xhtml.toString());
}

XhtmlDoc extractXhtml(QString &&xhtml) {
  if (xhtml.size() > kMaxXhtmlChars)
    throw FormatError(tr(QStringLiteral("epub 본문을 추출하지 못했습니다")));
  QStringList pres;
  const QString marked = detail::markOwned(std::move(xhtml), pres, true);
  return scanXhtmlMarkers(marked, pres);
}

} // namespace parvel
