/*
 * Reads the XML and XHTML documents that describe an EPUB by scanning their text for tags instead
 * of building a tree. The functions that take a whole document first wrap it in XmlText, so that
 * comments and CDATA sections yield no false tags, and the views they then use live no longer than
 * that local. In the package document the manifest is gathered by id, and the book's layout is
 * read, before the spine's entries are resolved against both. Element text loses its tags first
 * and has its references decoded afterwards, while xmlAttr hands out attribute values undecoded.
 * Hrefs stay as written until resolveHref joins them to a folder.
 */
#include "core/epub/epub_package.h"

#include "core/epub/markup_scan.h"
#include "core/util/errors.h"
#include "core/util/text_util.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace parvel {

using namespace markup;

namespace {

// Calls fn(value) for every place in the tag where `name` is followed by
// "=" and a quoted value, in order; fn returns false to stop.
template <class Fn> void forEachAttr(QStringView tag, QStringView name, Fn fn) {
  // An empty name would match at every position and report any quoted value behind an "=".
  if (name.isEmpty())
    return;
  // One forward cursor for each kind of quote, so that a quote that never closes is not searched
  // for to the tag's end again and again.
  NextChar dq(tag, u'"'), sq(tag, u'\'');
  const QString lower = name.toString().toLower();
  for (qsizetype p = 0; p + name.size() <= tag.size(); ++p) {
    if (!matchAt(tag, p, lower))
      continue;
    qsizetype q = skipSpace(tag, p + name.size());
    if (q >= tag.size() || tag[q] != u'=')
      continue;
    q = skipSpace(tag, q + 1);
    if (q >= tag.size() || (tag[q] != u'"' && tag[q] != u'\''))
      continue;
    const qsizetype close = (tag[q] == u'"' ? dq : sq).from(q + 1);
    if (close < 0)
      continue;
    if (!fn(tag.sliced(q + 1, close - q - 1)))
      return;
    // The loop's ++p then steps past the closing quote, so the value just reported is not itself
    // scanned for the name.
    p = close;
  }
}

bool isXmlChar(quint64 cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

bool isHexDigit(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// The caller must have checked the digit with isHexDigit or an equal test. Setting bit 0x20 lowers
// a letter: 'F' (0x46) becomes 0x66, and 0x66 - 0x61 + 10 is 15.
int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u <= u'9')
    return u - u'0';
  return (u | 0x20) - u'a' + 10;
}

// A numeric reference's digits read as a code point, written to out; the
// number of units, or -1 when the digits are no number of that base or do
// not name a character XML allows.
int numericReference(QStringView digits, bool hex, char16_t out[2]) {
  quint64 value = 0;
  for (QChar c : digits) {
    if (!hex && !(c.unicode() >= u'0' && c.unicode() <= u'9'))
      return -1;
    // value is at most 0x10FFFF here, so the product fits 64 bits however many digits follow;
    // leading zeros do not count, and "0000065" gives 65.
    value = value * (hex ? 16 : 10) + quint64(hexValue(c));
    if (value > 0x10FFFF)
      return -1; // no character, and later digits only make it larger
  }
  // Zero, the surrogates 0xD800 to 0xDFFF, 0xFFFE and 0xFFFF fail here, so the 16-bit cast below
  // yields a complete character.
  if (!isXmlChar(value))
    return -1;
  if (value < 0x10000) {
    out[0] = char16_t(value);
    return 1;
  }
  // Above 0xFFFF a code point needs a surrogate pair: 0x1F600 becomes 0xD83D and 0xDE00.
  out[0] = QChar::highSurrogate(char32_t(value));
  out[1] = QChar::lowSurrogate(char32_t(value));
  return 2;
}

// Returns 1 with the character in out[0], 0 for a name that is replaced by nothing, or -1 for an
// unknown name. Letter case is ignored, so "&AMP;" reads like "&amp;".
int namedReference(QStringView name, char16_t out[2]) {
  struct Named {
    const char16_t *name;
    char16_t text; // 0: nothing
  };
  static constexpr Named kNamed[] = {
      {u"amp", u'&'},        {u"lt", u'<'},          {u"gt", u'>'},          {u"quot", u'"'},
      {u"apos", u'\''},      {u"nbsp", u'\u00A0'},   {u"hellip", u'\u2026'}, {u"mdash", u'\u2014'},
      {u"ndash", u'\u2013'}, {u"ldquo", u'\u201C'},  {u"rdquo", u'\u201D'},  {u"lsquo", u'\u2018'},
      {u"rsquo", u'\u2019'}, {u"middot", u'\u00B7'}, {u"copy", u'\u00A9'},   {u"times", u'\u00D7'},
      {u"shy", 0},
  };
  // The longest names in the table have 6 letters; adding a longer one needs this bound raised
  // too.
  if (name.size() > 6)
    return -1;
  for (const Named &n : kNamed) {
    if (equalsIgnoringAsciiCase(name, QStringView(n.name))) {
      out[0] = n.text;
      return n.text ? 1 : 0;
    }
  }
  return -1;
}

// The reference starting at s[amp] == '&': its last index (the ';') in
// semi, or -1 when the text there is no reference; the result is the number
// of units written to out, or -1 when the reference stays as written.
int referenceAt(QStringView s, qsizetype amp, qsizetype &semi, char16_t out[2]) {
  // Callers tell two failures apart by semi: "a & b" leaves it at -1, while "&foo;" sets it and
  // still returns -1, so the search can go on behind the ';'.
  semi = -1;
  const qsizetype q = amp + 1;
  if (q >= s.size())
    return -1;
  if (s[q] == u'#') {
    const qsizetype r = q + 1;
    if (r < s.size() && s[r] == u'x') {
      qsizetype e = r + 1;
      while (e < s.size() && isHexDigit(s[e]))
        ++e;
      if (e > r + 1 && e < s.size() && s[e] == u';') {
        semi = e;
        return numericReference(s.sliced(r + 1, e - r - 1), true, out);
      }
    }
    // Hex digits are accepted in a decimal reference so that "&#12A;" is recognised up to its ';';
    // numericReference then refuses the A and the text stays as written.
    qsizetype e = r;
    while (e < s.size() && isHexDigit(s[e]))
      ++e;
    if (e > r && e < s.size() && s[e] == u';') {
      semi = e;
      return numericReference(s.sliced(r, e - r), false, out);
    }
    return -1;
  }
  if (isWord(s[q])) {
    const qsizetype e = wordEnd(s, q);
    if (e < s.size() && s[e] == u';') {
      semi = e;
      return namedReference(s.sliced(q, e - q), out);
    }
  }
  return -1;
}

} // namespace

int characterReferenceAt(QStringView s, qsizetype amp, qsizetype &semi, char16_t out[2]) {
  return referenceAt(s, amp, semi, out);
}

std::optional<QString> xmlAttr(QStringView tag, QStringView name) {
  std::optional<QString> found;
  forEachAttr(tag, name, [&](QStringView value) {
    found = value.toString();
    // Stops at the first match, so a repeated attribute does not replace the value.
    return false;
  });
  return found;
}

void decodeEntitiesInPlace(QString &text) {
  qsizetype amp = text.indexOf(u'&');
  if (amp < 0)
    return;
  // A replacement is never longer than its reference, so the text is
  // rewritten over itself.
  QChar *d = text.data();
  // data() above detaches a shared string, so this view must be made after it; made before, it
  // would look at the old buffer.
  const QStringView s(text);
  qsizetype read = amp, write = amp;
  while (amp >= 0) {
    qsizetype semi;
    char16_t units[2];
    const int n = referenceAt(s, amp, semi, units);
    // The text up to keepTo stays: the '&' alone when no reference stands there, the whole
    // reference when it has no replacement, and otherwise only what precedes the '&'.
    const qsizetype keepTo = semi < 0 ? amp + 1 : (n < 0 ? semi + 1 : amp);
    // The ranges may overlap, hence memmove. write never passes read, so the text still to be
    // searched is untouched. For "x&lt;y" the '<' goes to index 1, read moves to 5, and the last
    // move puts 'y' at index 2, leaving 3 units.
    std::memmove(d + write, d + read, size_t(keepTo - read) * sizeof(QChar));
    write += keepTo - read;
    read = keepTo;
    // n may be 0: then nothing is written and the reference disappears.
    if (semi >= 0 && n >= 0) {
      for (int i = 0; i < n; ++i)
        d[write++] = QChar(units[i]);
      read = semi + 1;
    }
    // A reference is read once; the search goes on behind it.
    amp = text.indexOf(u'&', semi < 0 ? amp + 1 : semi + 1);
  }
  std::memmove(d + write, d + read, size_t(text.size() - read) * sizeof(QChar));
  write += text.size() - read;
  text.truncate(write);
}

void decodeEntitiesInPlace(QString &text, const QHash<QString, std::optional<QString>> &declared) {
  if (declared.isEmpty()) {
    decodeEntitiesInPlace(text);
    return;
  }
  qsizetype amp = text.indexOf(u'&');
  if (amp < 0)
    return;
  // Declared texts are not read again for references, so a document cannot
  // nest them; what they add together is bounded all the same.
  constexpr qsizetype kMaxGrowth = qsizetype(1) << 20;
  qsizetype grown = 0;
  QString out;
  out.reserve(text.size());
  const QStringView s(text);
  qsizetype copied = 0;
  while (amp >= 0) {
    qsizetype semi = -1;
    char16_t units[2];
    int n = -1;
    const std::optional<QString> *entity = nullptr;
    if (amp + 1 < s.size() && s[amp + 1] != u'#') {
      qsizetype e = amp + 1;
      // Names of up to 64 units are looked up, which bounds the look ahead behind a stray '&'; a
      // longer name is left to referenceAt.
      while (e < s.size() && e - amp <= 64 && s[e] != u';' && s[e] != u'&' && !isSpace(s[e]))
        ++e;
      if (e < s.size() && s[e] == u';' && e > amp + 1) {
        // The document's own declaration comes before the built-in names, so a declared "copy"
        // wins over the sign. This lookup minds letter case, the built-in one does not.
        const auto it = declared.constFind(s.sliced(amp + 1, e - amp - 1).toString());
        if (it != declared.constEnd()) {
          semi = e;
          entity = &*it;
        }
      }
    }
    if (!entity)
      n = referenceAt(s, amp, semi, units);
    // Meaningful only when semi was set; the test below checks that first.
    const qsizetype refLength = semi - amp + 1;
    // An internal entity adds its size less that of the reference: "&a;" standing for 10 units
    // adds 7. One that would pass the bound stays as written, but later, smaller ones may still be
    // replaced, and a text shorter than its reference lowers the total again.
    const bool replace =
        semi >= 0 && (entity ? (!*entity || grown + (*entity)->size() - refLength <= kMaxGrowth) : n >= 0);
    if (replace) {
      out.append(s.sliced(copied, amp - copied));
      if (entity) {
        if (*entity) {
          out.append(**entity);
          grown += (*entity)->size() - refLength;
        }
      } else {
        for (int i = 0; i < n; ++i)
          out.append(QChar(units[i]));
      }
      // Moves only after a replacement, so whatever stays as written is copied in one piece by a
      // later append.
      copied = semi + 1;
    }
    amp = text.indexOf(u'&', semi < 0 ? amp + 1 : semi + 1);
  }
  out.append(s.sliced(copied));
  text = std::move(out);
}

QString decodeEntities(QStringView s) {
  QString out = s.toString();
  decodeEntitiesInPlace(out);
  return out;
}

QString markupText(QStringView markup) {
  // Tags must go before references are decoded: the other way round "&lt;b&gt;" would become a tag
  // and vanish from the text.
  return text::trim(decodeEntities(stripTags(markup)));
}

// Every run of white space as one space (a label wrapped over lines).
QString collapseSpace(QStringView s) {
  QString out;
  out.reserve(s.size());
  bool blank = false;
  for (QChar c : s) {
    if (isSpace(c)) {
      blank = true;
      continue;
    }
    // A space is written only once another character follows, and not before the first, which
    // leaves none at either end: "  a \n b " gives "a b".
    if (blank && !out.isEmpty())
      out += u' ';
    blank = false;
    out += c;
  }
  return out;
}

namespace {

// Expects a view already cleaned by XmlText, so parseOpf can ask for several elements without
// cleaning the text again. Only the first opening tag of that name counts; when it holds no text
// the result is none, even if a later element has some.
std::optional<QString> dcTextIn(QStringView s, QStringView element) {
  const QString name = element.toString().toLower();
  auto openName = [&](qsizetype pos) {
    return matchAt(s, pos, u"dc:") ? plainNameEnd(s, pos + 3, name) : -1;
  };
  // No word boundary is tested here because closingTagEnd lets only white space and ">" follow the
  // name.
  auto closeName = [&](qsizetype pos) {
    return matchAt(s, pos, u"dc:") && matchAt(s, pos + 3, name) ? pos + 3 + name.size() : -1;
  };
  std::optional<QString> result;
  forEachTag(s, openName, [&](QStringView, qsizetype, qsizetype end) {
    if (auto close = findClosing(s, end, closeName)) {
      // A name wrapped over lines or padded inside reads as written once.
      const QString t = collapseSpace(markupText(s.sliced(end, close->first - end)));
      if (!t.isEmpty())
        result = t;
    }
    return false; // without a closing tag after the first, none comes later
  });
  return result;
}

} // namespace

std::optional<QString> dcText(QStringView opf, QStringView element) {
  const XmlText xml(opf);
  return dcTextIn(xml.view(), element);
}

std::optional<QString> containerOpfPath(QStringView text) {
  const XmlText clean(text);
  const QStringView xml = clean.view();
  std::optional<QString> path;
  // plainNameEnd asks for a word boundary, which keeps the enclosing "rootfiles" from matching.
  // The first rootfile decides, even when it has no full-path.
  forEachTag(
      xml, [&](qsizetype pos) { return plainNameEnd(xml, pos, u"rootfile"); },
      [&](QStringView tag, qsizetype, qsizetype) {
        path = xmlAttr(tag, u"full-path");
        return false;
      });
  return path;
}

namespace {

// A manifest entry, stored under its id. An empty type means that no media-type was given, and the
// kind is then told by the href's suffix. fallback is the id of another entry; none ends the
// chain.
struct ManifestItem {
  QString href, type; // type lower-cased
  std::optional<QString> fallback;
};

// The suffixes must be lower-case as well, since the comparison minds letter case.
bool endsWithAny(const QString &lower, std::initializer_list<QStringView> suffixes) {
  for (QStringView x : suffixes)
    if (lower.endsWith(x))
      return true;
  return false;
}

// A given type outweighs the suffix: "a.html" declared as image/png is no document.
bool isXhtmlItem(const ManifestItem &i) {
  return i.type.isEmpty() ? endsWithAny(i.href.toLower(), {u".xhtml", u".html", u".htm"})
                          : i.type.contains(u"html");
}

bool isSvgItem(const ManifestItem &i) {
  return i.type.isEmpty() ? i.href.toLower().endsWith(u".svg") : i.type == u"image/svg+xml";
}

// The pictures the reader draws itself; any other kind of picture (a PSD,
// a TIFF) is shown through its fallback.
bool isShownPictureItem(const ManifestItem &i) {
  if (i.type.isEmpty())
    return endsWithAny(i.href.toLower(), {u".jpg", u".jpeg", u".png", u".gif", u".webp"});
  for (QStringView t : {u"image/jpeg", u"image/jpg", u"image/png", u"image/gif", u"image/webp"})
    if (i.type == t)
      return true;
  return false;
}

// What a spine place shows: the first item of its fallback chain that the
// reader can show (an XHTML or SVG document, or a picture it draws); the
// chain goes on only past what it cannot show. The other items of the whole
// chain are the same place to a link that names them.
std::optional<EpubPackage::Page> pageOf(const QHash<QString, ManifestItem> &items, const QString &id) {
  QSet<QString> seen;
  std::optional<EpubPackage::Page> page;
  QStringList others;
  // Ends at an item without a fallback, at an id the manifest lacks, or at one already seen, so
  // two items that name each other do not loop forever.
  for (std::optional<QString> at = id; at && !seen.contains(*at);) {
    const auto it = items.constFind(*at);
    if (it == items.constEnd())
      break;
    seen.insert(*at);
    const bool fallback = *at != id;
    // Page is filled by position (href, picture, svg, fallback), so its field order matters here.
    // The walk goes on after a page is found, to collect the rest: for a PSD falling back to a PNG
    // and then to XHTML, the page is the PNG with fallback set, and the chain holds the PSD and
    // the XHTML.
    if (!page && isXhtmlItem(*it))
      page = EpubPackage::Page{it->href, false, false, fallback};
    else if (!page && isSvgItem(*it))
      page = EpubPackage::Page{it->href, true, true, fallback};
    else if (!page && isShownPictureItem(*it))
      page = EpubPackage::Page{it->href, true, false, fallback};
    else
      others.append(it->href);
    at = it->fallback;
  }
  if (page)
    page->chain = std::move(others);
  // None when nothing in the chain can be shown; parseOpf then leaves the spine place out.
  return page;
}

} // namespace

EpubPackage parseOpf(QStringView text) {
  const XmlText clean(text);
  const QStringView opf = clean.view();
  EpubPackage pkg;
  QHash<QString, ManifestItem> items;
  bool coverImageSeen = false;
  forEachTag(
      opf, [&](qsizetype pos) { return prefixedNameEnd(opf, pos, u"item"); },
      [&](QStringView tag, qsizetype, qsizetype) {
        const auto id = xmlAttr(tag, u"id");
        const auto href = xmlAttr(tag, u"href");
        // Without an id the spine cannot name the item, and without an href there is nothing to
        // show, so it is left out of the manifest list too.
        if (!id || !href)
          return true;
        const QString type = xmlAttr(tag, u"media-type").value_or(QString());
        // A repeated id replaces the earlier item here, while pkg.manifest keeps both hrefs.
        items.insert(*id, ManifestItem{*href, type.toLower(), xmlAttr(tag, u"fallback")});
        pkg.manifest.append(*href);
        if (!pkg.ncxHref && type.toLower().contains(u"dtbncx"))
          pkg.ncxHref = *href;
        const QString props = xmlAttr(tag, u"properties").value_or(QString()).toLower();
        // Words are separated by runs of white space of any kind.
        qsizetype i = 0;
        while (i < props.size()) {
          while (i < props.size() && isSpace(props[i]))
            ++i;
          qsizetype j = i;
          while (j < props.size() && !isSpace(props[j]))
            ++j;
          // White space at the end of the value leaves an empty word here, which equals neither
          // name.
          const QStringView word = QStringView(props).sliced(i, j - i);
          if (word == u"nav" && !pkg.navHref)
            pkg.navHref = *href;
          if (word == u"cover-image") {
            if (!pkg.coverHref)
              pkg.coverHref = *href;
            coverImageSeen = true;
          }
          i = j;
        }
        return true;
      });

  forEachTag(
      opf, [&](qsizetype pos) { return prefixedNameEnd(opf, pos, u"spine"); },
      [&](QStringView tag, qsizetype, qsizetype) {
        const auto direction = xmlAttr(tag, u"page-progression-direction");
        pkg.rightToLeft = direction && direction->trimmed().toLower() == u"rtl";
        return false;
      });

  forEachTag(
      opf, [&](qsizetype pos) { return prefixedNameEnd(opf, pos, u"meta"); },
      [&](QStringView tag, qsizetype, qsizetype end) {
        const auto property = xmlAttr(tag, u"property");
        // A self-closed meta has no text, and one with "refines" speaks of a single element and
        // not of the book, so the search goes on past both.
        if (!property || property->trimmed().toLower() != u"rendition:layout" || tag.endsWith(u"/>") ||
            xmlAttr(tag, u"refines"))
          return true;
        if (const auto close =
                findClosing(opf, end, [&](qsizetype p) { return prefixedNameEnd(opf, p, u"meta"); }))
          pkg.fixedLayout =
              collapseSpace(markupText(opf.sliced(end, close->first - end))).toLower() == u"pre-paginated";
        return false; // the first one says it
      });

  forEachTag(
      opf, [&](qsizetype pos) { return prefixedNameEnd(opf, pos, u"itemref"); },
      [&](QStringView tag, qsizetype, qsizetype) {
        const auto idref = xmlAttr(tag, u"idref");
        if (!idref)
          return true;
        if (std::optional<EpubPackage::Page> page = pageOf(items, *idref)) {
          // The book's layout is the default and must be known by now. The itemref's own
          // properties override it; if both overrides are present, the later one wins.
          page->fixedLayout = pkg.fixedLayout;
          const QStringList props =
              xmlAttr(tag, u"properties").value_or(QString()).toLower().simplified().split(u' ');
          for (const QString &p : props) {
            if (p == u"rendition:layout-pre-paginated")
              page->fixedLayout = true;
            else if (p == u"rendition:layout-reflowable")
              page->fixedLayout = false;
          }
          // Pictures, SVG documents among them, go into pages alone, so an index into spine is not
          // an index into pages.
          if (!page->picture)
            pkg.spine.append(page->href);
          pkg.pages.append(*page);
        }
        return true;
      });

  // Falls back to the EPUB 2 form, a meta named "cover", when no manifest item has the cover-image
  // property.
  if (!coverImageSeen) {
    forEachTag(
        opf, [&](qsizetype pos) { return plainNameEnd(opf, pos, u"meta"); },
        [&](QStringView tag, qsizetype, qsizetype) {
          const auto name = xmlAttr(tag, u"name");
          if (!name || name->toLower() != u"cover")
            return true;
          // The content is a manifest id and not a path. An id that is not listed leaves the cover
          // unset, and later metas are not tried.
          if (const auto content = xmlAttr(tag, u"content"); content && items.contains(*content))
            pkg.coverHref = items[*content].href;
          return false;
        });
  }

  pkg.title = dcTextIn(opf, u"title");
  pkg.creator = dcTextIn(opf, u"creator");
  return pkg;
}

// Pairs each label's text with the content tag right behind it:
// <text>One</text></navLabel><content src="c1.xhtml"/> gives the title "One" and the href
// "c1.xhtml". navPoint tags are not looked at, which is why nesting is lost.
QList<TocLink> parseNcxToc(QStringView text) {
  const XmlText clean(text);
  const QStringView s = clean.view();
  QList<TocLink> links;
  // Shared by tail and the main loop. A NextChar keeps its last find, so it answers correctly only
  // while the positions asked for do not go back; both users move forward.
  NextChar gt(s, u'>');
  auto closeText = [&](qsizetype pos) { return prefixedNameStartEnd(s, pos, u"text"); };
  auto closeNavLabel = [&](qsizetype pos) { return prefixedNameStartEnd(s, pos, u"navlabel"); };
  // What must follow a label's text: its closing tag, an optional closing
  // navLabel, and the content tag; returns the content tag's span.
  auto tail = [&](qsizetype c) -> std::optional<std::pair<qsizetype, qsizetype>> {
    qsizetype p = closingTagEnd(s, c, closeText);
    if (p < 0)
      return std::nullopt;
    p = skipSpace(s, p);
    // A missing closing navLabel leaves p where it is, and the content tag is then expected right
    // there.
    if (const qsizetype e = closingTagEnd(s, p, closeNavLabel); e >= 0)
      p = skipSpace(s, e);
    if (p >= s.size() || s[p] != u'<')
      return std::nullopt;
    const qsizetype nameEnd = prefixedNameEnd(s, p + 1, u"content");
    if (nameEnd < 0)
      return std::nullopt;
    const qsizetype close = gt.from(nameEnd);
    if (close < 0)
      return std::nullopt;
    return std::pair{p, close + 1};
  };

  qsizetype pos = 0;
  for (;;) {
    qsizetype lt = s.indexOf(u'<', pos);
    qsizetype nameEnd = -1;
    while (lt >= 0 && (nameEnd = prefixedNameStartEnd(s, lt + 1, u"text")) < 0)
      lt = s.indexOf(u'<', lt + 1);
    if (lt < 0)
      break;
    const qsizetype open = gt.from(nameEnd);
    if (open < 0)
      break;
    // A self-closed tag has no closing tag of its own; without this skip, findClosing would take
    // the next label's and run the two together.
    if (s[open - 1] == u'/') { // <text/>: nothing to label
      pos = open + 1;
      continue;
    }
    // A label ends at its own closing tag; the texts of docTitle and
    // docAuthor are followed by no content tag and are passed over.
    const auto close = findClosing(s, open + 1, closeText);
    if (!close)
      break; // no later label can be completed either
    const auto content = tail(close->first);
    if (!content) {
      // Resumes behind the closing tag only, so that a label starting right after it is still
      // found.
      pos = close->second;
      continue;
    }
    const QString title = collapseSpace(markupText(s.sliced(open + 1, close->first - open - 1)));
    const auto href = xmlAttr(s.sliced(content->first, content->second - content->first), u"src");
    // An entry without a title or a target is dropped, and the scan goes on behind its content
    // tag.
    if (!title.isEmpty() && href && !href->isEmpty())
      links.append({*href, title});
    pos = content->second;
  }
  return links;
}

namespace {

// The alt texts of the pictures in a label, one space between two.
QString pictureAltText(QStringView label) {
  QStringList alts;
  NextChar gt(label, u'>');
  for (qsizetype lt = label.indexOf(u'<'); lt >= 0; lt = label.indexOf(u'<', lt + 1)) {
    // img is the HTML element, without a prefix; image is the SVG one, which may carry a prefix
    // such as "svg:image".
    if (plainNameEnd(label, lt + 1, u"img") < 0 && prefixedNameEnd(label, lt + 1, u"image") < 0)
      continue;
    const qsizetype end = gt.from(lt + 1);
    if (end < 0)
      break;
    if (const auto alt = xmlAttr(label.sliced(lt, end + 1 - lt), u"alt"))
      if (const QString t = collapseSpace(text::trim(decodeEntities(*alt))); !t.isEmpty())
        alts.append(t);
    lt = end;
  }
  return alts.join(u' ');
}

} // namespace

QList<TocLink> parseNavToc(QStringView text) {
  const XmlText clean(text);
  const QStringView s = clean.view();
  // Stays the whole document unless a toc nav with a closing tag is found below.
  QStringView scope = s;
  forEachTag(
      s, [&](qsizetype pos) { return plainNameEnd(s, pos, u"nav"); },
      [&](QStringView tag, qsizetype, qsizetype end) {
        bool toc = false;
        forEachAttr(tag, u"epub:type", [&](QStringView value) {
          // The value may list several types, so the word is looked for at every place:
          // "bodymatter toc" passes.
          for (qsizetype i = 0; i + 3 <= value.size() && !toc; ++i)
            toc = matchAt(value, i, u"toc");
          return !toc;
        });
        if (!toc)
          return true;
        // The scope ends at the first closing nav tag after the opening one.
        if (auto close = findClosing(s, end, [&](qsizetype p) { return plainNameEnd(s, p, u"nav"); }))
          scope = s.sliced(end, close->first - end);
        return false;
      });

  QList<TocLink> links;
  auto closeA = [&](qsizetype p) { return matchAt(scope, p, u"a") ? p + 1 : -1; };
  // Made only after scope is settled, because its positions count from scope's start and not from
  // the document's.
  NextChar gt(scope, u'>');
  // Entries and lists marked hidden stay: they are kept out of the page the
  // navigation document shows, not out of the book's contents.
  qsizetype pos = 0;
  for (;;) {
    qsizetype lt = scope.indexOf(u'<', pos);
    while (lt >= 0 && plainNameEnd(scope, lt + 1, u"a") < 0)
      lt = scope.indexOf(u'<', lt + 1);
    if (lt < 0)
      break;
    // lt + 1 is the one-letter name, so the search for ">" starts right behind it.
    const qsizetype tagEnd = gt.from(lt + 2);
    if (tagEnd < 0)
      break;
    const auto close = findClosing(scope, tagEnd + 1, closeA);
    if (!close)
      break;
    const QStringView tag = scope.sliced(lt, tagEnd + 1 - lt);
    const auto href = xmlAttr(tag, u"href");
    const QStringView label = scope.sliced(tagEnd + 1, close->first - tagEnd - 1);
    QString title = collapseSpace(markupText(label));
    if (title.isEmpty())
      title = pictureAltText(label); // a label drawn as a picture
    if (href && !href->isEmpty() && !title.isEmpty())
      links.append({*href, title});
    pos = close->second;
  }
  return links;
}

QString percentDecode(QStringView text) {
  if (!text.contains(u'%'))
    return text.toString();
  QString out;
  out.reserve(text.size());
  // Collects neighbouring escapes, since one character may take several bytes: "%C3%A9" is 0xC3
  // 0xA9, a single "é", and neither byte decodes alone.
  QByteArray bytes;
  auto flushBytes = [&]() {
    if (bytes.isEmpty())
      return;
    // Stateless makes a sequence cut off at the end an error instead of being kept for a next
    // call; ConvertInitialBom keeps a leading byte order mark as a character.
    QStringDecoder dec(QStringDecoder::Utf8,
                       QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // Converting the result to a QString is what runs the decoder, so hasError means something
    // only after this line.
    const QString decoded = dec(bytes);
    if (dec.hasError())
      throw FormatError(QStringLiteral("Percent escapes are not UTF-8: %1").arg(text));
    out.append(decoded);
    bytes.clear();
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') {
      // Bytes gathered so far stand before this character and must be written first.
      flushBytes();
      out.append(text[i]);
      continue;
    }
    // hexValue does not check its input, so both digits are tested here; an escape cut short, such
    // as "%4" at the end, throws as well.
    if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
      throw FormatError(QStringLiteral("Illegal percent encoding: %1").arg(text));
    bytes.append(char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
    i += 2;
  }
  flushBytes();
  return out;
}

QString resolveHref(QStringView base, QStringView href) {
  // The fragment is cut off before decoding, so an escaped "%23" stays part of the file name.
  const qsizetype hash = href.indexOf(u'#');
  const QStringView raw = hash >= 0 ? href.left(hash) : href;
  // Decoded before it is split, so an escaped ".." is applied like a plain one. With base
  // "OEBPS/text", "../img/a%20b.png#x" gives "OEBPS/img/a b.png".
  const QString decoded = percentDecode(raw);
  // The base's segments are taken as they stand, neither percent-decoded nor searched for dots. An
  // href that is only a fragment therefore gives the base itself.
  QStringList path;
  // A path-absolute href starts at the container's root.
  if (!base.isEmpty() && !raw.startsWith(u'/'))
    for (QStringView seg : base.split(u'/'))
      path.append(seg.toString());
  for (QStringView seg : QStringView(decoded).split(u'/')) {
    // Skipping empty segments drops a leading "/" and doubled slashes.
    if (seg.isEmpty() || seg == u".")
      continue;
    if (seg == u"..") {
      if (!path.isEmpty())
        path.removeLast();
      continue;
    }
    path.append(seg.toString());
  }
  return path.join(u'/');
}

QSet<QString> encryptedUris(QStringView text) {
  const XmlText clean(text);
  const QStringView xml = clean.view();
  QSet<QString> uris;
  forEachTag(
      xml, [&](qsizetype pos) { return prefixedNameEnd(xml, pos, u"cipherreference"); },
      [&](QStringView tag, qsizetype, qsizetype) {
        const auto uri = xmlAttr(tag, u"uri");
        if (!uri || uri->isEmpty())
          return true;
        // A malformed escape in one entry throws FormatError out of this function, and the caller
        // gets no partial set.
        QString path = percentDecode(*uri);
        if (path.startsWith(u"./"))
          path.remove(0, 2);
        // Membership tests must use a lower-cased path, or they miss the entry.
        uris.insert(path.toLower());
        return true;
      });
  return uris;
}

} // namespace parvel
