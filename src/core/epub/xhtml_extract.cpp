#include "core/epub/xhtml_extract.h"

#include "core/epub/epub_package.h"
#include "core/epub/markup_scan.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "core/util/memory_hint.h"

#include <algorithm>
#include <limits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace parvel {

using namespace markup;

namespace {

// Letters and most punctuation: what a run of visible text is made of.
constexpr bool plainUnit(char16_t c) {
  return c > u'&' ? c != 0xA0 : c != u' ' && c != u'\t' && c != u'\n' && c != u'\r' && c != u'&';
}

// Where a run of plain units, and of single spaces each before a plain unit,
// going on at `from` ends before `end`: at the first unit that is neither
// (a space before `end` is never followed by a plain unit).
qsizetype plainRunEnd(const char16_t *d, qsizetype from, qsizetype end) {
  qsizetype e = from;
#ifdef __SSE2__
  // Eight units at a time, each seen with the one after it: up to end - 1.
  const __m128i space = _mm_set1_epi16(0x20), tab = _mm_set1_epi16(0x09), lf = _mm_set1_epi16(0x0A),
                cr = _mm_set1_epi16(0x0D), amp = _mm_set1_epi16(0x26), nbsp = _mm_set1_epi16(0xA0);
  const auto notPlain = [&](__m128i v) {
    return _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, space), _mm_cmpeq_epi16(v, tab)),
                                     _mm_or_si128(_mm_cmpeq_epi16(v, lf), _mm_cmpeq_epi16(v, cr))),
                        _mm_or_si128(_mm_cmpeq_epi16(v, amp), _mm_cmpeq_epi16(v, nbsp)));
  };
  while (e + 9 <= end) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + e));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + e + 1));
    // Not plain, unless a space before a plain unit.
    const __m128i spaceBeforePlain = _mm_andnot_si128(notPlain(next), _mm_cmpeq_epi16(v, space));
    const int ends = _mm_movemask_epi8(_mm_andnot_si128(spaceBeforePlain, notPlain(v)));
    if (ends != 0)
      return e + qsizetype(__builtin_ctz(unsigned(ends)) / 2);
    e += 8;
  }
#endif
  while (e < end) {
    if (plainUnit(d[e]))
      ++e;
    else if (d[e] == u' ' && e + 1 < end && plainUnit(d[e + 1]))
      e += 2;
    else
      break;
  }
  return e;
}

constexpr char16_t kPara = 0;
constexpr char16_t kPre = 1;
constexpr char16_t kImage = 2;
constexpr char16_t kAnchor = 3;
constexpr char16_t kStyle = 4;

bool isMarker(char16_t c) {
  return c <= kStyle;
}

bool isBlank(QChar c) {
  return c == u' ' || c == u'\t';
}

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
// Whether any of them is there; blocks without an early exit, so the
// compiler may test many characters at a time.
bool hasMarkerChars(QStringView s) {
  const char16_t *d = s.utf16();
  const qsizetype n = s.size();
  qsizetype i = 0;
  for (; i + 64 <= n; i += 64) {
    bool any = false;
    for (qsizetype k = 0; k < 64; ++k)
      any |= d[i + k] <= kStyle;
    if (any)
      return true;
  }
  for (; i < n; ++i)
    if (d[i] <= kStyle)
      return true;
  return false;
}

void dropMarkerChars(QString &s) {
  if (hasMarkerChars(s))
    filterInPlace(s, [](QChar c) { return !isMarker(c.unicode()); });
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

// The end of an empty element's tag "<" name ... ">" at lt (attributes
// allowed), or -1. The tag ends at its first ">"; the scan gives up at the
// next "<".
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

qsizetype lineBreakEnd(QStringView v, qsizetype lt) {
  const qsizetype br = emptyTagEnd(v, lt, u"br");
  return br >= 0 ? br : emptyTagEnd(v, lt, u"hr");
}

bool isHeadingName(QStringView run) {
  return run.size() == 2 && asciiLower(run[0].unicode()) == u'h' && run[1] >= u'1' && run[1] <= u'6';
}

bool isAnyOf(QStringView run, std::initializer_list<QStringView> names) {
  for (QStringView n : names)
    if (equalsIgnoringAsciiCase(run, n))
      return true;
  return false;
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

// Blocks that stand as an empty line when they hold nothing but white space,
// "&nbsp;" and line breaks.
bool isEmptiableName(QStringView run) {
  return isHeadingName(run) || isAnyOf(run, {u"p", u"div", u"li", u"blockquote"});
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

qsizetype headingCloseEnd(QStringView v, qsizetype lt) {
  return closingTagEnd(v, lt, [&](qsizetype p) {
    return matchAt(v, p, u"h") && p + 1 < v.size() && v[p + 1] >= u'1' && v[p + 1] <= u'6' ? p + 2 : -1;
  });
}

QStringView runAt(QStringView v, qsizetype p) {
  return v.sliced(p, wordEnd(v, p) - p);
}

// The value of the last attribute named exactly "id" (after a non-word
// character, so "xml:id" counts) in the tag from its "<" to before its ">".
std::optional<QStringView> idOf(QStringView tag) {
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
    const qsizetype end = tag.indexOf(tag[q], q + 1);
    if (end < 0)
      continue;
    id = tag.sliced(q + 1, end - q - 1);
    p = end;
  }
  return id;
}

// Where the text goes: the layout of lines, the empty lines of empty blocks,
// images on lines of their own, and the places of ids and styled runs. Line
// feeds and spaces are held back until visible text follows.
class Layout {
public:
  // While set, nothing is laid out.
  bool muted = false;

  explicit Layout(qsizetype capacity) : out_(doc_.text) {
    doc_.text.reserve(capacity);
    adviseLargeBuffer(doc_.text.data(), size_t(doc_.text.capacity() * qsizetype(sizeof(QChar))));
  }
  // Lays out at the end of `out`, offsets counted from where it ends now; the
  // result's own text stays empty.
  explicit Layout(QString &out) : out_(out), base_(out.size()) {}
  Layout(const Layout &) = delete;
  Layout &operator=(const Layout &) = delete;

  void lineFeed() {
    if (muted)
      return;
    ++pendingLf_;
    pendingSpace_ = false;
  }
  void space() {
    if (!muted)
      pendingSpace_ = true;
  }
  void emptyBlock() {
    if (!muted)
      pendingPara_ = true;
  }
  void image(QString src) {
    if (!muted)
      pendingImages_.append(std::move(src));
  }
  void anchor(QString id) {
    if (!muted)
      pendingIds_.append(std::move(id));
  }
  void openStyle(QString tag) {
    if (!muted)
      pendingOpens_.append(std::move(tag));
  }

  // Visible characters, with at most single spaces between them.
  void text(QStringView run) {
    if (muted)
      return;
    flush();
    out_.append(run);
    started_ = true;
  }
  void text(QChar c) {
    if (muted)
      return;
    flush();
    out_.append(c);
    started_ = true;
  }

  void preformatted(QStringView text) {
    if (muted)
      return;
    flush();
    out_.append(text);
    started_ = true;
  }

  void closeStyle(QStringView name) {
    if (muted)
      return;
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      const bool hit = name == u"h" ? it->tag.startsWith(u'h') : it->tag == name;
      if (!hit)
        continue;
      const Run run = *it;
      open_.erase(std::next(it).base());
      if (run.start < at())
        doc_.styles.append({run.start, at(), run.tag});
      return;
    }
  }

  XhtmlDoc finish() {
    if (started_) {
      for (const QString &src : std::as_const(pendingImages_)) {
        out_.append(u'\n');
        doc_.images.append({at(), src});
      }
    } else {
      // A page of pictures only keeps them, and its ids, at its start.
      for (const QString &src : std::as_const(pendingImages_))
        doc_.images.append({0, src});
      for (const QString &id : std::as_const(pendingIds_))
        if (!doc_.anchors.contains(id))
          doc_.anchors.insert(id, 0);
    }
    for (const Run &run : open_)
      if (run.start < at())
        doc_.styles.append({run.start, at(), run.tag});
    return std::move(doc_);
  }

private:
  struct Run {
    QString tag;
    qint64 start;
  };

  void flush() {
    if (started_) {
      if (pendingLf_ > 0) {
        out_.append(u'\n');
        for (const QString &src : std::as_const(pendingImages_)) {
          doc_.images.append({at(), src});
          out_.append(u'\n');
        }
        if (pendingPara_ && pendingLf_ >= 2 && pendingImages_.isEmpty())
          out_.append(u'\n');
      } else if (pendingSpace_) {
        out_.append(u' ');
      }
    } else {
      for (const QString &src : std::as_const(pendingImages_)) {
        doc_.images.append({at(), src});
        out_.append(u'\n');
      }
      if (!pendingImages_.isEmpty())
        started_ = true;
    }
    pendingLf_ = 0;
    pendingSpace_ = false;
    pendingPara_ = false;
    if (!pendingImages_.isEmpty())
      pendingImages_.clear();
    if (!pendingIds_.isEmpty()) {
      for (const QString &id : std::as_const(pendingIds_))
        if (!doc_.anchors.contains(id))
          doc_.anchors.insert(id, at());
      pendingIds_.clear();
    }
    if (!pendingOpens_.isEmpty()) {
      for (const QString &tag : std::as_const(pendingOpens_))
        open_.push_back({tag, at()});
      pendingOpens_.clear();
    }
  }

  // Where the next character goes, counted from the start of this document.
  qint64 at() const { return out_.size() - base_; }

  XhtmlDoc doc_;
  QString &out_;
  const qsizetype base_ = 0;
  bool started_ = false;
  int pendingLf_ = 0;
  bool pendingSpace_ = false;
  bool pendingPara_ = false;
  QStringList pendingImages_, pendingIds_, pendingOpens_;
  std::vector<Run> open_;
};

const QString kBold = QStringLiteral("b");
const QString kItalic = QStringLiteral("i");

// The constructs that hold no elements: comments, CDATA sections,
// processing instructions and the document type declaration.
enum Special { kComment, kCdata, kInstruction, kDoctype, kNoSpecial };

Special specialAt(QStringView s, qsizetype lt) {
  if (lt + 1 >= s.size() || (s[lt + 1] != u'!' && s[lt + 1] != u'?'))
    return kNoSpecial;
  if (s.sliced(lt).startsWith(u"<!--"))
    return kComment;
  if (s.sliced(lt).startsWith(u"<![CDATA["))
    return kCdata;
  if (s[lt + 1] == u'?')
    return kInstruction;
  return matchAt(s, lt, u"<!doctype") ? kDoctype : kNoSpecial;
}

// One pass over an XHTML document, from its first character to the laid-out
// text. Markup is read as by a line of rules, each over the whole text in
// turn: comments, instructions and the document type go and CDATA is text;
// head, script and style elements go; preformatted blocks keep their lines;
// images stand on lines of their own; blocks holding only white space are
// empty lines; ids mark the next visible character; headings, bold and
// italic are runs; breaks and blocks end lines; other tags go; references
// are decoded and blanks collapse. A tag ends at its first ">", as every one
// of those rules read it.
class XhtmlReader {
public:
  explicit XhtmlReader(QStringView s) : s_(s), layout_(s.size()) {}
  XhtmlReader(QStringView s, QString &out) : s_(s), layout_(out) {}

  XhtmlDoc read() {
    const qsizetype n = s_.size();
    qsizetype pos = 0;
    for (;;) {
      while (pos < n) {
        const qsizetype lt = s_.indexOf(u'<', pos);
        const qsizetype end = lt < 0 ? n : lt;
        if (end > pos)
          text(pos, end, true, end);
        if (lt < 0)
          break;
        pos = markup(lt);
      }
      if (strayAt_ < 0)
        break;
      // No ">" was left for the stray "<": it and the rest are read again,
      // with it as text. Nothing was laid out meanwhile.
      pos = strayAt_ + 1;
      noGtFrom_ = strayAt_;
      strayAt_ = -1;
      layout_.muted = false;
      gt_ = -1;
      layout_.text(QChar(u'<'));
    }
    return layout_.finish();
  }

private:
  // Visible text between pos and end, which the text at `after` follows;
  // references are decoded when asked.
  void text(qsizetype pos, qsizetype end, bool references, qsizetype after) {
    if (strayAt_ >= 0) {
      // A CDATA section's ">" was written as a reference.
      const qsizetype gt = references ? s_.first(end).indexOf(u'>', pos) : -1;
      if (gt < 0)
        return;
      unmute();
      pos = gt + 1;
    }
    const QChar *d = s_.data();
    while (pos < end) {
      const char16_t c = d[pos].unicode();
      if (plainUnit(c)) {
        const qsizetype e = plainRunEnd(reinterpret_cast<const char16_t *>(d), pos + 1, end);
        layout_.text(QStringView(d + pos, e - pos));
        pos = e;
      } else if (c == u' ' || c == u'\t' || c == u'\n') {
        layout_.space();
        ++pos;
      } else if (c == u'\r') {
        if (pos + 1 < end ? d[pos + 1] == u'\n' : charAfterRemoved(after) == u'\n')
          layout_.space();
        else
          layout_.text(QChar(c));
        ++pos;
      } else if (c == 0xA0) {
        layout_.text(QChar(u' '));
        ++pos;
      } else if (references) {
        pos = reference(pos, end);
      } else {
        layout_.text(QChar(c));
        ++pos;
      }
    }
  }

  // The first character at or after `at` once comments, instructions, the
  // document type and removed elements are gone, as source line breaks were
  // read: a carriage return before them pairs with a line feed after them.
  char16_t charAfterRemoved(qsizetype at) {
    while (at < s_.size() && s_[at] == u'<') {
      const Special kind = specialAt(s_, at);
      const qsizetype end = kind != kNoSpecial ? specialEnd(at, kind, false) : removedElementEnd(at);
      if (end < 0)
        break;
      if (kind == kCdata && end - 3 > at + 9)
        return s_[at + 9].unicode();
      at = end;
    }
    return at < s_.size() ? s_[at].unicode() : 0;
  }

  // A character the text of a reference stands for.
  void decoded(QChar c) {
    if (c == u' ' || c == u'\t')
      layout_.space();
    else if (c == u'\n')
      layout_.lineFeed();
    else if (c == QChar(0xA0))
      layout_.text(QChar(u' '));
    else
      layout_.text(c);
  }

  // The reference at s[amp] == '&', decoded as the whole text's references
  // were; the position after what it took.
  qsizetype reference(qsizetype amp, qsizetype end) {
    const QStringView s = s_.first(end);
    if (!entities_.isEmpty() && amp + 1 < s.size() && s[amp + 1] != u'#') {
      qsizetype e = amp + 1;
      while (e < s.size() && e - amp <= 64 && s[e] != u';' && s[e] != u'&' && !isSpace(s[e]))
        ++e;
      if (e < s.size() && s[e] == u';' && e > amp + 1) {
        const auto it = entities_.constFind(s.sliced(amp + 1, e - amp - 1).toString());
        if (it != entities_.constEnd()) {
          const qsizetype refLength = e - amp + 1;
          if (!*it)
            return e + 1;
          if (grown_ + (*it)->size() - refLength <= kMaxGrowth) {
            grown_ += (*it)->size() - refLength;
            for (QChar c : **it)
              decoded(c);
            return e + 1;
          }
          layout_.text(QChar(u'&'));
          return amp + 1;
        }
      }
    }
    qsizetype semi = -1;
    char16_t units[2];
    const int count = characterReferenceAt(s, amp, semi, units);
    if (semi < 0 || count < 0) {
      layout_.text(QChar(u'&'));
      return amp + 1;
    }
    if (count == 2)
      layout_.text(QStringView(units, 2));
    else if (count == 1)
      decoded(QChar(units[0]));
    return semi + 1;
  }

  // An attribute's value as the text around it is read: source line breaks
  // joined, references decoded, blanks collapsed.
  QString attributeText(QString value) const {
    decodeEntitiesInPlace(value, entities_);
    collapseBlanks(value);
    return value;
  }

  static QString rawValue(QStringView value) {
    QString v = value.toString();
    joinSourceLines(v);
    return v;
  }

  // The end of the special construct at lt, or -1 when it is never closed;
  // a kind left open once never closes later either. Searches that look
  // ahead (for a closing tag) may learn it first.
  qsizetype specialEnd(qsizetype lt, Special kind, bool withEntities) {
    if (lt >= openFrom_[kind])
      return -1;
    qsizetype subsetStart = -1, subsetEnd = -1;
    const qsizetype end = xmlSpecialEnd(s_, lt, &subsetStart, &subsetEnd);
    if (end < 0) {
      openFrom_[kind] = lt;
      return -1;
    }
    if (withEntities && kind == kDoctype && subsetStart >= 0)
      collect(s_.sliced(subsetStart, std::max<qsizetype>(0, subsetEnd - subsetStart)));
    return end;
  }

  void collect(QStringView subset) {
    EntityTable found;
    collectEntities(subset, found);
    for (auto it = found.begin(); it != found.end(); ++it) {
      if (entities_.contains(it.key()))
        continue;
      if (*it) {
        **it = stripTags(**it);
        decodeEntitiesInPlace(**it);
      }
      entities_.insert(it.key(), *it);
    }
  }

  // The first closing tag "</" name \s* ">" from `from` that neither a
  // special construct nor one of the first `elementsGone` removed kinds of
  // element (head, script, style: those that went before) holds.
  std::optional<std::pair<qsizetype, qsizetype>> closing(qsizetype from, QStringView name, int elementsGone) {
    for (qsizetype lt = s_.indexOf(u'<', from); lt >= 0;) {
      const qsizetype end =
          closingTagEnd(s_, lt, [&](qsizetype p) { return matchAt(s_, p, name) ? p + name.size() : -1; });
      if (end >= 0)
        return std::pair{lt, end};
      qsizetype next = lt + 1;
      const Special kind = specialAt(s_, lt);
      if (kind != kNoSpecial) {
        const qsizetype e = specialEnd(lt, kind, false);
        if (e >= 0)
          next = e;
      } else if (elementsGone > 0) {
        const qsizetype e = removedElementEnd(lt, elementsGone);
        if (e >= 0)
          next = e;
      }
      lt = s_.indexOf(u'<', next);
    }
    return std::nullopt;
  }

  // A head, script or style element at lt (of the first `kinds` of them)
  // goes whole, to the first closing tag after the name; -1 when none is
  // there or no such closing tag is left.
  qsizetype removedElementEnd(qsizetype lt, int kinds = 3) {
    static constexpr const char16_t *kNames[] = {u"head", u"script", u"style"};
    for (int k = 0; k < kinds; ++k) {
      const QStringView name(kNames[k]);
      if (plainNameEnd(s_, lt + 1, name) < 0)
        continue;
      const qsizetype from = lt + 1 + name.size();
      if (from >= noClosingFrom_[k])
        return -1;
      const auto close = closing(from, name, k);
      if (!close) {
        noClosingFrom_[k] = from;
        return -1;
      }
      return close->second;
    }
    return -1;
  }

  // A preformatted block's content as its own text: breaks as line breaks,
  // no tags, references decoded, lines kept.
  QString preformattedText(QStringView content) {
    QString t = content.toString();
    if (std::optional<QString> clean = withoutXmlSpecials(t))
      t = std::move(*clean);
    // Elements that went before the block was read.
    for (const char16_t *name : {u"head", u"script", u"style"}) {
      QString kept;
      const QStringView v(t);
      qsizetype copied = 0;
      for (qsizetype lt = v.indexOf(u'<'); lt >= 0;) {
        if (plainNameEnd(v, lt + 1, QStringView(name)) < 0) {
          lt = v.indexOf(u'<', lt + 1);
          continue;
        }
        const auto close = findClosing(v, lt + 1 + QStringView(name).size(), [&](qsizetype p) {
          return matchAt(v, p, QStringView(name)) ? p + QStringView(name).size() : -1;
        });
        if (!close)
          break;
        kept.append(v.sliced(copied, lt - copied));
        copied = close->second;
        lt = v.indexOf(u'<', copied);
      }
      if (copied > 0) {
        kept.append(v.sliced(copied));
        t = std::move(kept);
      }
    }
    {
      QString broken;
      const QStringView v(t);
      qsizetype copied = 0;
      for (qsizetype lt = v.indexOf(u'<'); lt >= 0;) {
        const qsizetype end = brTagEnd(v, lt);
        if (end < 0) {
          lt = v.indexOf(u'<', lt + 1);
          continue;
        }
        broken.append(v.sliced(copied, lt - copied));
        broken.append(u'\n');
        copied = end;
        lt = v.indexOf(u'<', end);
      }
      if (copied > 0) {
        broken.append(v.sliced(copied));
        t = std::move(broken);
      }
    }
    t = stripTags(t);
    decodeEntitiesInPlace(t, entities_);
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
    out = out.sliced(first, last - first);
    out.replace(QChar(0xA0), QChar(u' '));
    return out;
  }

  // The usable picture an image tag names, if any: a reference into the
  // book, or a picture carried in a data: URL.
  static std::optional<QString> imageRef(QStringView tag) {
    auto ref = xmlAttr(tag, u"src");
    if (!ref)
      ref = xmlAttr(tag, u"xlink:href");
    if (!ref)
      ref = xmlAttr(tag, u"href");
    if (!ref)
      return std::nullopt;
    QString v = rawValue(*ref);
    if (v.isEmpty())
      return std::nullopt;
    return v;
  }

  bool isImageName(qsizetype p) const {
    return plainNameEnd(s_, p, u"img") >= 0 || prefixedNameEnd(s_, p, u"image") >= 0;
  }

  qsizetype nextGt(qsizetype from) {
    if (gt_ == kNone)
      return -1;
    if (gt_ < from) {
      gt_ = s_.indexOf(u'>', from);
      if (gt_ < 0)
        gt_ = kNone;
    }
    return gt_ == kNone ? -1 : gt_;
  }

  // The end of the block whose body starts at q when it holds nothing but
  // white space, "&nbsp;", line breaks and what goes unseen, -1 otherwise.
  qsizetype emptyBlockEnd(qsizetype q, QStringView lowerName) {
    const qsizetype n = s_.size();
    while (q < n) {
      const QChar c = s_[q];
      if (isSpace(c)) {
        ++q;
      } else if (c == u'&') {
        if (!matchAt(s_, q, u"&nbsp;"))
          break;
        q += 6;
      } else if (c == u'<') {
        if (matchAt(s_, q, u"<br")) {
          const qsizetype gt = s_.indexOf(u'>', q + 3);
          if (gt < 0)
            break;
          q = gt + 1;
          continue;
        }
        const Special kind = specialAt(s_, q);
        if (kind != kNoSpecial) {
          const qsizetype end = specialEnd(q, kind, true);
          if (end < 0)
            break;
          if (kind == kCdata) {
            const QStringView content = s_.sliced(q + 9, end - 3 - q - 9);
            if (!std::all_of(content.begin(), content.end(), [](QChar ch) { return isSpace(ch); }))
              break;
          }
          q = end;
          continue;
        }
        const qsizetype removed = removedElementEnd(q);
        if (removed >= 0) {
          q = removed;
          continue;
        }
        if (isImageName(q + 1)) {
          const qsizetype gt = s_.indexOf(u'>', q + 1);
          if (gt < 0 || imageRef(s_.sliced(q, gt + 1 - q)))
            break;
          q = gt + 1;
          continue;
        }
        break;
      } else {
        break;
      }
    }
    return closingTagEnd(s_, q,
                         [&](qsizetype p) { return matchAt(s_, p, lowerName) ? p + lowerName.size() : -1; });
  }

  // The markup at s[lt] == '<'; the position after what it took.
  qsizetype markup(qsizetype lt) {
    const Special kind = specialAt(s_, lt);
    if (kind != kNoSpecial) {
      const qsizetype end = specialEnd(lt, kind, true);
      if (end >= 0) {
        if (kind == kCdata)
          text(lt + 9, end - 3, false, end);
        return end;
      }
    }
    if (lt + 1 < s_.size() && s_[lt + 1] == u'<') {
      // "<", what goes unseen, then ">": the two read as "<>".
      qsizetype at = lt + 1;
      while (at < s_.size() && s_[at] == u'<') {
        const Special inner = specialAt(s_, at);
        const qsizetype e = inner == kNoSpecial ? removedElementEnd(at) : specialEnd(at, inner, false);
        if (e < 0 || (inner == kCdata && e - 3 > at + 9))
          break;
        at = e;
      }
      if (at > lt + 1 && at < s_.size() && s_[at] == u'>') {
        if (strayAt_ >= 0) {
          unmute();
          return at + 1;
        }
        layout_.text(QChar(u'<'));
        return lt + 1;
      }
    }
    const qsizetype gt = nextGt(lt + 1);
    if (gt == lt + 1 && strayAt_ >= 0) { // the stray "<" takes this ">"
      unmute();
      return gt + 1;
    }
    if (gt < 0 || gt == lt + 1) { // no tag, or "<>"
      layout_.text(QChar(u'<'));
      return lt + 1;
    }
    const qsizetype end = gt + 1;
    const bool closingTag = s_[lt + 1] == u'/';
    const QStringView run = runAt(s_, closingTag ? lt + 2 : lt + 1);
    if (!closingTag) {
      // "head", "script" or "style"
      const qsizetype removed = run.size() >= 4 && run.size() <= 6 ? removedElementEnd(lt) : -1;
      if (removed >= 0)
        return removed;
      if (gt + 1 < noPreClosingFrom_ && equalsIgnoringAsciiCase(run, u"pre")) {
        if (const auto close = closing(gt + 1, u"pre", 3)) {
          layout_.lineFeed();
          layout_.preformatted(preformattedText(s_.sliced(gt + 1, close->first - gt - 1)));
          layout_.lineFeed();
          return close->second;
        }
        noPreClosingFrom_ = gt + 1;
      }
      if (isImageName(lt + 1)) {
        layout_.lineFeed();
        if (std::optional<QString> ref = imageRef(s_.sliced(lt, end - lt))) {
          layout_.image(attributeText(std::move(*ref)));
          layout_.lineFeed();
        }
        return end;
      }
      if (isEmptiableName(run)) {
        char16_t lower[16]; // the longest of these names is "blockquote"
        for (qsizetype i = 0; i < run.size(); ++i)
          lower[i] = asciiLower(run[i].unicode());
        const qsizetype blockEnd = emptyBlockEnd(end, QStringView(lower, run.size()));
        if (blockEnd >= 0) {
          layout_.lineFeed();
          layout_.emptyBlock();
          layout_.lineFeed();
          return blockEnd;
        }
      }
    }
    if (!closingTag && isHeadingName(run)) {
      layout_.lineFeed();
      layout_.openStyle(QStringLiteral("h") + run[1]);
    } else if (closingTag && headingCloseEnd(s_, lt) == end) {
      layout_.closeStyle(u"h");
      layout_.lineFeed();
    } else if (!closingTag && isAnyOf(run, {u"strong", u"b"})) {
      layout_.openStyle(kBold);
    } else if (closingTag && closingOf(s_, lt, {u"strong", u"b"}) == end) {
      layout_.closeStyle(kBold);
    } else if (!closingTag && isAnyOf(run, {u"em", u"i"})) {
      layout_.openStyle(kItalic);
    } else if (closingTag && closingOf(s_, lt, {u"em", u"i"}) == end) {
      layout_.closeStyle(kItalic);
    } else if (lineBreakEnd(s_, lt) == end || (!run.isEmpty() && isBlockName(run))) {
      layout_.lineFeed();
    } else {
      // A tag no rule takes goes, from its "<" to its ">". One that holds
      // another "<" before its ">" lets the rules take the tags there
      // first, and then goes to the first ">" none of them took.
      const qsizetype nextLt = s_.indexOf(u'<', lt + 1);
      if (nextLt >= 0 && nextLt < gt) {
        if (strayAt_ < 0) {
          if (lt >= noGtFrom_) {
            layout_.text(QChar(u'<'));
            return lt + 1;
          }
          strayAt_ = lt;
          layout_.muted = true;
        }
        return lt + 1;
      }
      if (strayAt_ >= 0)
        unmute();
    }
    if (isAsciiLetter(s_[lt + 1]))
      if (const std::optional<QStringView> id = idOf(s_.sliced(lt, gt - lt)))
        layout_.anchor(attributeText(rawValue(*id)));
    return end;
  }

  void unmute() {
    strayAt_ = -1;
    layout_.muted = false;
  }

  static constexpr qsizetype kNone = -2;
  static constexpr qsizetype kEnd = std::numeric_limits<qsizetype>::max();
  // What the declared entities may add to the text together.
  static constexpr qsizetype kMaxGrowth = qsizetype(1) << 20;

  QStringView s_;
  Layout layout_;
  EntityTable entities_;
  qsizetype grown_ = 0;
  qsizetype gt_ = -1;
  // Where a kind of special construct, or of removed element, is first
  // known to be left open: none at or after it closes either.
  qsizetype openFrom_[4] = {kEnd, kEnd, kEnd, kEnd};
  qsizetype noClosingFrom_[3] = {kEnd, kEnd, kEnd};
  qsizetype noPreClosingFrom_ = kEnd;
  // The "<" whose tag goes to a ">" not yet found, while the text is muted;
  // from noGtFrom_ on, no such ">" is left.
  qsizetype strayAt_ = -1;
  qsizetype noGtFrom_ = kEnd;
};

} // namespace

XhtmlDoc scanXhtmlMarkers(QStringView s, const QStringList &pres) {
  Layout layout(s.size());
  const qsizetype n = s.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = s[i].unicode();
    if (c == kPara) {
      layout.emptyBlock();
    } else if (c <= kStyle) {
      const qsizetype close = s.indexOf(QChar(c), i + 1);
      if (close < 0)
        continue; // a lone marker is dropped
      const QStringView payload = s.sliced(i + 1, close - i - 1);
      i = close;
      if (c == kPre) {
        bool ok = false;
        const qsizetype k = payload.toLongLong(&ok);
        layout.preformatted(ok && k >= 0 && k < pres.size() ? QStringView(pres[k]) : QStringView());
      } else if (c == kImage) {
        layout.image(payload.toString());
      } else if (c == kAnchor) {
        layout.anchor(payload.toString());
      } else if (payload.startsWith(u'/')) {
        layout.closeStyle(payload.sliced(1));
      } else {
        layout.openStyle(payload.toString());
      }
    } else if (c == u'\n') {
      layout.lineFeed();
    } else if (c == u' ') {
      layout.space();
    } else {
      layout.text(QChar(c));
    }
  }
  XhtmlDoc doc = layout.finish();
  doc.text.replace(QChar(0xA0), QChar(u' '));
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

bool svgDrawsSomething(QStringView svg) {
  const XmlText clean(svg);
  const QStringView v = clean.view();
  static constexpr const char16_t *kDrawing[] = {u"path",     u"rect",    u"circle", u"ellipse", u"line",
                                                 u"polyline", u"polygon", u"text",   u"image",   u"use"};
  for (qsizetype lt = v.indexOf(u'<'); lt >= 0; lt = v.indexOf(u'<', lt + 1))
    for (const char16_t *name : kDrawing)
      if (prefixedNameEnd(v, lt + 1, QStringView(name)) >= 0)
        return true;
  return false;
}

XhtmlDoc extractXhtml(QStringView xhtml) {
  if (xhtml.size() > kMaxXhtmlChars)
    throw FormatError(tr(QStringLiteral("epub 본문을 추출하지 못했습니다")));
  if (hasMarkerChars(xhtml)) {
    QString clean = xhtml.toString();
    dropMarkerChars(clean);
    return XhtmlReader(clean).read();
  }
  return XhtmlReader(xhtml).read();
}

XhtmlDoc extractXhtmlInto(QStringView xhtml, QString &out) {
  if (xhtml.size() > kMaxXhtmlChars)
    throw FormatError(tr(QStringLiteral("epub 본문을 추출하지 못했습니다")));
  if (hasMarkerChars(xhtml)) {
    QString clean = xhtml.toString();
    dropMarkerChars(clean);
    return XhtmlReader(clean, out).read();
  }
  return XhtmlReader(xhtml, out).read();
}

XhtmlDoc extractXhtml(QString &&xhtml) {
  return extractXhtml(QStringView(xhtml));
}

} // namespace parvel
