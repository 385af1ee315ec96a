/*
 * Runs the package parsers on markup held in string literals, with no archive involved. The
 * functions follow the order in which a book is read: the container names the package, the package
 * gives metadata, spine and pages, the navigation documents give links, and resolveHref turns an
 * href into a path inside the container. Markup that is absent or incomplete gives nullopt or an
 * empty list, whereas a broken percent escape throws FormatError. Many inputs are bare fragments,
 * because the parsers do not require the enclosing elements. The tests share no state and can run
 * in any order.
 */
#include "core/epub/epub_package.h"
#include "core/util/errors.h"

#include "epub_printers.h"

#include <gtest/gtest.h>

using namespace parvel;

namespace {
// An absent value, which the tables keep apart from a present but empty string: in the attribute
// test href="" gives "", while an unquoted href gives none().
std::optional<QString> none() {
  return std::nullopt;
}
} // namespace

TEST(EpubContainer, FindsThePackagePath) {
  // The first rootfile tag decides alone. When it lacks full-path the answer is empty, even if a
  // later rootfile has one. The tag must be closed by ">", and "rootfiles" does not pass for
  // "rootfile".
  struct Case {
    QString xml;
    std::optional<QString> path;
  } cases[] = {
      {"<container><rootfiles><rootfile FULL-PATH='OPS/package.opf' "
       "media-type=\"x\"/></rootfiles></container>",
       "OPS/package.opf"},
      {"<rootfile full-path = \"a.opf\"/><rootfile full-path=\"b.opf\"/>", "a.opf"},
      {"<ROOTFILE\n  media-type=\"x\"\n  full-path=\"c d.opf\">", "c d.opf"},
      {"<rootfiles full-path=\"no.opf\"></rootfiles>", none()},
      {"<rootfile media-type=\"x\"/><rootfile full-path=\"late.opf\"/>", none()},
      {"<rootfile full-path=\"unclosed.opf\"", none()},
      {"", none()},
  };
  for (const Case &c : cases)
    EXPECT_EQ(containerOpfPath(c.xml), c.path) << c.xml.toStdString();
}

TEST(EpubPackage, ReadsManifestSpineAndMetadata) {
  // Each odd entry stands for one rule. Item c2 has no media type, only an .htm name; nohref can
  // never be reached; c3 is declared twice; the nav word sits among extra spaces in properties.
  // The spine refers to a picture, a style sheet, an unknown id, an item without href and nothing
  // at all, and names c1 twice.
  const QString opf = R"(<?xml version="1.0"?>
<opf:package xmlns:opf="http://www.idpf.org/2007/opf">
  <opf:metadata>
    <dc:title id="t1">The &amp; Sign</dc:title>
    <DC:Creator opf:role="aut">  Kim &#xAE40;  </DC:Creator>
    <meta name="cover" content="img1"/>
  </opf:metadata>
  <opf:manifest>
    <opf:item id="c1" href="text/ch1.xhtml" media-type="application/xhtml+xml"/>
    <opf:item href='text/ch2.htm' id='c2'/>
    <opf:item id="svg" href="p.svg" media-type="image/svg+xml"/>
    <opf:item id="img1" href="img/c.jpg" media-type="image/jpeg"/>
    <opf:item id="css" href="s.css" media-type="text/css"/>
    <opf:item id="toc" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <opf:item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties=" scripted  nav "/>
    <opf:item id="nohref" media-type="application/xhtml+xml"/>
    <opf:item id="c3" href="old.xhtml" media-type="application/xhtml+xml"/>
    <opf:item id="c3" href="new.xhtml" media-type="application/xhtml+xml"/>
  </opf:manifest>
  <opf:spine toc="toc">
    <opf:itemref idref="c1"/>
    <opf:itemref idref="svg"/>
    <opf:itemref idref="c2" linear="no"/>
    <opf:itemref idref="css"/>
    <opf:itemref idref="missing"/>
    <opf:itemref idref="nohref"/>
    <opf:itemref/>
    <opf:itemref idref="c3"/>
    <opf:itemref idref="c1"/>
  </opf:spine>
</opf:package>)";
  const EpubPackage pkg = parseOpf(opf);
  EXPECT_EQ(pkg.title, "The & Sign");
  // The numeric reference is decoded and the outer spaces are trimmed.
  EXPECT_EQ(pkg.creator, QString::fromUtf8("Kim 김"));
  // For the repeated id c3 the later declaration wins, giving new.xhtml. A repeated itemref is
  // kept, so ch1 appears at both ends, and linear="no" does not remove ch2. The SVG is absent
  // because pictures are listed in pages and not in spine.
  EXPECT_EQ(pkg.spine, QStringList({"text/ch1.xhtml", "text/ch2.htm", "new.xhtml", "text/ch1.xhtml"}));
  EXPECT_EQ(pkg.ncxHref, "toc.ncx");
  EXPECT_EQ(pkg.navHref, "nav.xhtml");
  EXPECT_EQ(pkg.coverHref, "img/c.jpg");
}

TEST(EpubPackage, CoverComesFromPropertiesThenFromTheFirstCoverMeta) {
  // An item with the cover-image property wins even when the meta comes first. Otherwise the first
  // meta named cover is final: if its content is missing or matches no id, later cover metas are
  // not tried. Property words are compared whole, so "cover-images" does not count.
  struct Case {
    const char *what;
    QString opf;
    std::optional<QString> cover;
  } cases[] = {
      {"properties win over meta",
       R"(<meta name="cover" content="a"/><item id="a" href="a.jpg"/><item id="b" href="b.png" properties="cover-image svg"/>)",
       "b.png"},
      {"meta names an id", R"(<item id="img1" href="i/1.jpg"/><meta content="img1" NAME="Cover"/>)",
       "i/1.jpg"},
      {"only the first cover meta counts",
       R"(<item id="x" href="x.jpg"/><meta name="cover" content="nope"/><meta name="cover" content="x"/>)",
       none()},
      {"meta without content",
       R"(<item id="x" href="x.jpg"/><meta name="cover"/><meta name="cover" content="x"/>)", none()},
      {"other metas are passed over",
       R"(<item id="x" href="x.jpg"/><meta name="gen" content="x"/><meta name="cover" content="x"/>)",
       "x.jpg"},
      {"neither", R"(<item id="x" href="x.jpg"/>)", none()},
      {"cover-image word only as a whole word", R"(<item id="x" href="x.jpg" properties="cover-images"/>)",
       none()},
  };
  // These fragments have no package or manifest element around them, and the items and metas are
  // still found.
  for (const Case &c : cases)
    EXPECT_EQ(parseOpf(c.opf).coverHref, c.cover) << c.what;
}

TEST(EpubPackage, DublinCoreTextNeedsContent) {
  // Inner tags go before references are decoded; in the other order the "&lt;title&gt;" of the
  // second row would turn into a tag and vanish from "Bold <title>". Trimming also covers the
  // ideographic space, the byte order mark and the no-break space. A blank or unclosed element
  // gives no value, and the first of two titles is taken.
  struct Case {
    QString opf;
    std::optional<QString> title;
  } cases[] = {
      {"<dc:title> </dc:title>", none()},
      {"<dc:title><b>Bold</b> &lt;title&gt;</dc:title >", "Bold <title>"},
      {"<dc:titles>x</dc:titles><dc:title>y</dc:title>", "y"},
      {"<dc:title>first</dc:title><dc:title>second</dc:title>", "first"},
      {"<dc:title>unclosed", none()},
      {"<title>plain</title>", none()},
      {"<dc:title>\u3000\uFEFFwide\u00A0</dc:title>", "wide"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(dcText(c.opf, u"title"), c.title) << c.opf.toStdString();
}

// Only the spine's own page-progression-direction "rtl" turns pages leftwards.
TEST(EpubPackage, ReadsTheSpinesPageProgressionDirection) {
  // Each row is a whole opening tag, so the attribute's case and the spaces around its value can
  // vary as well as the value itself.
  struct Case {
    QString spine;
    bool rightToLeft;
  } cases[] = {
      {"<spine toc=\"ncx\">", false},
      {"<spine page-progression-direction=\"ltr\">", false},
      {"<spine page-progression-direction=\"default\">", false},
      {"<spine toc=\"ncx\" page-progression-direction=\"rtl\">", true},
      {"<opf:spine PAGE-PROGRESSION-DIRECTION=' RTL '>", true},
      {"<spinex page-progression-direction=\"rtl\">", false},
  };
  for (const Case &c : cases) {
    const QString opf = "<package><manifest><item id=\"c1\" href=\"one.xhtml\" "
                        "media-type=\"application/xhtml+xml\"/></manifest>" +
                        c.spine + "<itemref idref=\"c1\"/></spine></package>";
    const EpubPackage pkg = parseOpf(opf);
    EXPECT_EQ(pkg.rightToLeft, c.rightToLeft) << c.spine.toStdString();
    // Checked for the "spinex" row too: its direction is ignored, yet the itemref after it is
    // still read.
    EXPECT_EQ(pkg.spine, QStringList{"one.xhtml"}) << c.spine.toStdString();
  }
}

// A pre-paginated book lays its pages out at sizes of their own; a spine
// item may say otherwise for itself.
TEST(EpubPackage, ReadsWhichPagesArePrePaginated) {
  // The book's value comes only from a meta with a property attribute and no refines; the name and
  // content form does not set it. An itemref's own property then overrides the book in either
  // direction, for that page alone. Properties may be separated by a tab as well as by spaces.
  struct Case {
    QString metadata;
    QString itemProperties; // of the second itemref
    bool book;
    QList<bool> pages;
  } cases[] = {
      {"", "", false, {false, false}},
      {"<meta property=\"rendition:layout\">pre-paginated</meta>", "", true, {true, true}},
      {"<opf:meta property='rendition:layout'>\n  Pre-Paginated </opf:meta>", "", true, {true, true}},
      {"<meta property=\"rendition:layout\">reflowable</meta>", "", false, {false, false}},
      {"<meta property=\"rendition:layout\" refines=\"#c1\">pre-paginated</meta>", "", false, {false, false}},
      {"<meta property=\"rendition:layout\">pre-paginated</meta>",
       "rendition:layout-reflowable",
       true,
       {true, false}},
      {"", "page-spread-left\trendition:layout-pre-paginated", false, {false, true}},
      {"<meta name=\"rendition:layout\" content=\"pre-paginated\"/>", "", false, {false, false}},
  };
  for (const Case &c : cases) {
    // The first itemref has no properties and so always shows the book's value. The second is a
    // picture, which makes the check cover pages that never enter spine.
    const QString opf = "<package><metadata>" + c.metadata +
                        "</metadata><manifest>"
                        "<item id=\"c1\" href=\"one.xhtml\" media-type=\"application/xhtml+xml\"/>"
                        "<item id=\"p2\" href=\"two.png\" media-type=\"image/png\"/></manifest><spine>"
                        "<itemref idref=\"c1\"/><itemref idref=\"p2\" properties=\"" +
                        c.itemProperties + "\"/></spine></package>";
    const EpubPackage pkg = parseOpf(opf);
    EXPECT_EQ(pkg.fixedLayout, c.book) << opf.toStdString();
    QList<bool> pages;
    for (const EpubPackage::Page &p : pkg.pages)
      pages.append(p.fixedLayout);
    // Comparing whole lists also checks that there are two pages, in spine order.
    EXPECT_EQ(pages, c.pages) << opf.toStdString();
  }
}

TEST(EpubToc, ReadsNcxLabelsAsAFlatList) {
  // A nested navPoint becomes an ordinary entry right after its parent. An entry needs both a
  // label with visible text and a non-empty src, so the points titled "No src" and "Empty src" and
  // the one with a blank label are dropped.
  const QString ncx = R"(<ncx><navMap>
  <navPoint id="a"><navLabel><text>One <span>part</span></text></navLabel><content src="ch1.xhtml#p1"/>
    <navPoint id="a1"><navLabel>
      <text>Inner</text>
    </navLabel>
    <content src="ch1.xhtml#p2"/></navPoint>
  </navPoint>
  <navPoint><navLabel><text>No src</text></navLabel><content href="x"/></navPoint>
  <navPoint><navLabel><text> </text></navLabel><content src="empty-title.xhtml"/></navPoint>
  <navPoint><navLabel><text>Empty src</text></navLabel><content src=""/></navPoint>
  <ncx:navPoint><ncx:navLabel><ncx:text>Prefixed &amp; more</ncx:text></ncx:navLabel><ncx:content src='ch2.xhtml'/></ncx:navPoint>
  <navPoint><navLabel><TEXT>Caps</TEXT><content src="ch3.xhtml"/></navLabel></navPoint>
</navMap></ncx>)";
  // Hrefs are returned as written, fragment included; resolving them is left to resolveHref.
  EXPECT_EQ(parseNcxToc(ncx), (QList<TocLink>{{"ch1.xhtml#p1", "One part"},
                                              {"ch1.xhtml#p2", "Inner"},
                                              {"ch2.xhtml", "Prefixed & more"},
                                              {"ch3.xhtml", "Caps"}}));
  // A label with no content element after it has nothing to link to.
  EXPECT_TRUE(parseNcxToc(u"<text>dangling</text>").isEmpty());
  EXPECT_TRUE(parseNcxToc(u"").isEmpty());
}

// The title and author are text elements with no content of their own. If either were carried
// forward to the next content element, c1.xhtml would be labelled "My Book" or "Some Author"
// instead of "Chapter 1".
TEST(EpubToc, ANcxLabelEndsAtItsOwnClosingTextTag) {
  // The usual head of an NCX: the book's title and author come before the map.
  const QString ncx = R"(<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">
  <head><meta name="dtb:uid" content="x"/></head>
  <docTitle><text>My Book</text></docTitle>
  <docAuthor>
    <text>Some Author</text>
  </docAuthor>
  <navMap>
    <navPoint id="n1" playOrder="1"><navLabel><text>Chapter 1</text></navLabel><content src="c1.xhtml"/></navPoint>
    <navPoint id="n2" playOrder="2"><navLabel>
      <text>
        Chapter   2:
        the	long road
      </text>
    </navLabel><content src="c2.xhtml"/></navPoint>
    <navPoint id="n3"><navLabel><text/></navLabel><content src="c3.xhtml"/></navPoint>
    <navPoint id="n4"><navLabel><text>Four</text></navLabel><content src="c4.xhtml"/></navPoint>
  </navMap>
</ncx>)";
  // The self-closed text of n3 is an empty label, so c3.xhtml is left out. Reading on to the next
  // closing tag would instead take in n4's "Four". Line breaks, tabs and repeated spaces inside
  // n2's label each shrink to one space.
  EXPECT_EQ(parseNcxToc(ncx),
            (QList<TocLink>{
                {"c1.xhtml", "Chapter 1"}, {"c2.xhtml", "Chapter 2: the long road"}, {"c4.xhtml", "Four"}}));
}

// With a toc nav present, only the links inside it count: the landmarks and the link after the nav
// are ignored. Inside it, a link is skipped when it has no href or when neither words nor a
// picture's alt text label it, as with ch2.xhtml.
TEST(EpubToc, ReadsTheTocNavOrEveryLink) {
  const QString doc = R"(<html><body>
<nav epub:type="landmarks"><ol><li><a href="cover.xhtml">Cover</a></li></ol></nav>
<nav id="toc" epub:type = 'toc'>
  <h1>Contents</h1>
  <ol>
    <li><a href="ch1.xhtml">Chapter <em>1</em></a>
      <ol><li><a href="ch1.xhtml#s2">Section</a></li></ol></li>
    <li><a href="ch2.xhtml"><img src="pic.png"/></a></li>
    <li><A HREF="ch3.xhtml">Three</A></li>
    <li><a>No href</a></li>
  </ol>
</nav>
<a href="outside.xhtml">Outside</a>
</body></html>)";
  EXPECT_EQ(
      parseNavToc(doc),
      (QList<TocLink>{{"ch1.xhtml", "Chapter 1"}, {"ch1.xhtml#s2", "Section"}, {"ch3.xhtml", "Three"}}));

  const QString noToc =
      R"(<nav epub:type="page-list"><a href="p1.xhtml">1</a></nav><p><a href="x.xhtml">X</a></p>)";
  // Without a toc nav every link in the document is taken, including those in navs of other types.
  EXPECT_EQ(parseNavToc(noToc), (QList<TocLink>{{"p1.xhtml", "1"}, {"x.xhtml", "X"}}));
  // A toc nav that never closes leaves the whole document in scope.
  const QString unclosed = R"(<a href="a.xhtml">A</a><nav epub:type="toc"><a href="b.xhtml">B</a>)";
  EXPECT_EQ(parseNavToc(unclosed).size(), 2);
  // The type is matched without regard to case, and the link to "d" shows that the scope ends at
  // the closing tag.
  EXPECT_EQ(parseNavToc(u"<nav epub:type=\"TOC\"><a href=\"c.xhtml\">C</a></nav><a href=\"d\">D</a>"),
            (QList<TocLink>{{"c.xhtml", "C"}}));
}

TEST(EpubHref, ResolvesAgainstTheBaseFolder) {
  // The fragment is cut first, then "." and empty segments are dropped and ".." removes one
  // folder, stopping at the root. "OEBPS/text" with "../images/a%20b.jpg#x" thus gives
  // "OEBPS/images/a b.jpg". Only a literal leading slash makes an href absolute: "%2FOEBPS/x.html"
  // stays relative to the base and becomes "OEBPS/OEBPS/x.html". A plus sign is an ordinary
  // character, not a space, and a lone fragment gives the base itself.
  struct Case {
    const char *base, *href, *out;
  } cases[] = {
      {"OEBPS/text", "../images/a%20b.jpg#x", "OEBPS/images/a b.jpg"},
      {"", "ch1.xhtml", "ch1.xhtml"},
      {"OEBPS", "../../x.html", "x.html"},
      // Path-absolute hrefs start at the container's root and never leave it.
      {"OEBPS", "/OEBPS/x.html", "OEBPS/x.html"},
      {"OEBPS/Text", "/OEBPS/images/a.png#f", "OEBPS/images/a.png"},
      {"OEBPS", "/../../x.html", "x.html"},
      {"OEBPS", "%2FOEBPS/x.html", "OEBPS/OEBPS/x.html"},
      {"OEBPS", "./a/./b//c.xhtml", "OEBPS/a/b/c.xhtml"},
      {"OEBPS", "a+b.xhtml", "OEBPS/a+b.xhtml"},
      {"OEBPS", "%ED%95%9C%EA%B8%80.xhtml", "OEBPS/\xED\x95\x9C\xEA\xB8\x80.xhtml"},
      {"OEBPS", "\xED\x95\x9C.xhtml", "OEBPS/\xED\x95\x9C.xhtml"},
      {"OEBPS", "#only-fragment", "OEBPS"},
      {"A/B", "..", "A"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(resolveHref(QString::fromUtf8(c.base), QString::fromUtf8(c.href)), QString::fromUtf8(c.out))
        << c.base << " + " << c.href;
  // Three kinds of failure: an escape cut short, digits that are not hexadecimal, and bytes that
  // are not valid UTF-8. "%ED%95" is two bytes of a three-byte character.
  for (const char *bad : {"a%2", "a%zz.xhtml", "%", "%FF.xhtml", "%ED%95.xhtml"})
    EXPECT_THROW(resolveHref(u"OEBPS", QString::fromLatin1(bad)), FormatError) << bad;
  // A broken escape in the fragment does no harm, since the fragment is removed before decoding.
  EXPECT_EQ(resolveHref(u"OEBPS", u"ok.xhtml#%zz"), "OEBPS/ok.xhtml");
}

TEST(EpubEncryption, ListsLowerCasedDecodedPaths) {
  const QString xml = R"(<encryption xmlns:enc="http://www.w3.org/2001/04/xmlenc#">
<enc:EncryptedData><enc:CipherData><enc:CipherReference URI="./OEBPS/Text/Chapter%201.XHTML"/></enc:CipherData></enc:EncryptedData>
<EncryptedData><CipherData><cipherreference uri='OEBPS/Fonts/A.otf'/></CipherData></EncryptedData>
<enc:CipherReference URI=""/>
<enc:CipherReference Type="x"/>
</encryption>)";
  // Both paths are lower-cased, and the first also loses its leading "./" and has "%20" decoded.
  // References with an empty or missing URI add nothing.
  EXPECT_EQ(encryptedUris(xml), QSet<QString>({"oebps/text/chapter 1.xhtml", "oebps/fonts/a.otf"}));
  EXPECT_TRUE(encryptedUris(u"").isEmpty());
  // A malformed escape fails the whole call instead of dropping that one reference.
  EXPECT_THROW(encryptedUris(u"<CipherReference URI=\"a%G0\"/>"), FormatError);
}

TEST(EpubMarkup, ReadsAttributes) {
  // Only quoted values are read, and a value may contain the other kind of quote. A prefixed name
  // such as xlink:href answers to its local name. The value comes back raw, with "&amp;" and "%20"
  // untouched, so decoding is up to the caller.
  struct Case {
    const char *tag, *name;
    std::optional<QString> value;
  } cases[] = {
      {R"(<a href="x.html">)", "href", "x.html"},
      {R"(<a HREF = 'y "q".html'>)", "href", R"(y "q".html)"},
      {R"(<image xlink:href="z.png"/>)", "href", "z.png"},
      {R"(<a href=x.html>)", "href", none()},
      {R"(<a href="unclosed>)", "href", none()},
      {R"(<a data-x="1" href="">)", "href", ""},
      {R"(<a href="&amp;%20">)", "href", "&amp;%20"},
      {R"(<a title='href="no"' href="yes">)", "href", "no"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(xmlAttr(QString::fromUtf8(c.tag), QString::fromUtf8(c.name)), c.value) << c.tag;
}

TEST(EpubMarkup, DecodesCharacterReferences) {
  // Decoding is a single pass, so "&amp;lt;" becomes "&lt;" and not "<". Entity names ignore case,
  // but the hexadecimal marker must be a lower-case x, which leaves "&#X41;" as it is. A soft
  // hyphen disappears altogether. Anything unknown or malformed is copied through, as is a number
  // too large to be a character, so no text is lost.
  struct Case {
    QString in, out;
  } cases[] = {
      {"&#65;&#x42;", "AB"},
      {"&#1a; &foo; &#X41;", "&#1a; &foo; &#X41;"},
      {"&NBSP;&Amp;", QString::fromUtf16(u"\u00A0&")},
      {"&amp;lt;", "&lt;"},
      {"a&shy;b", "ab"},
      {"&hellip;&mdash;&ndash;&ldquo;&rdquo;&lsquo;&rsquo;&middot;&copy;&times;&quot;&apos;&gt;",
       QString::fromUtf16(u"\u2026\u2014\u2013\u201C\u201D\u2018\u2019\u00B7\u00A9\u00D7\"'>")},
      {"&#x1F600;", QString::fromUtf16(u"\U0001F600")},
      {"&#0065;&#x0041;", "AA"},
      {"no refs & here", "no refs & here"},
      {"&&amp;;", "&&;"},
      {"&#;&#x;&;", "&#;&#x;&;"},
      // References to characters XML does not allow stay as written.
      {"&#0;&#1;&#x2;&#xD800;&#xFFFE;&#x110000;", "&#0;&#1;&#x2;&#xD800;&#xFFFE;&#x110000;"},
      {"&#99999999999999999999999999;", "&#99999999999999999999999999;"},
      {"&#9;&#x85;", QString::fromUtf16(u"\t\u0085")},
  };
  for (const Case &c : cases)
    EXPECT_EQ(decodeEntities(c.in), c.out) << c.in.toStdString();
}

TEST(EpubPackage, CommentsCdataInstructionsAndTheDoctypeHoldNoMarkup) {
  // Both the entity's quoted value and the comment contain "]>". Ending the doctype at either one
  // would let the rootfile or the item after it show up as real markup.
  const QString doctype = R"(<!DOCTYPE package [
  <!ENTITY fake "<itemref idref='c9'/> ]> <rootfile full-path='no.opf'/>">
  <!-- ]> <item id="c8" href="dtd.xhtml" media-type="application/xhtml+xml"/> -->
]>)";
  // Item c9 really exists in the manifest, so an itemref to it that leaks out of the instruction,
  // the comment, the CDATA section or the doctype would put nine.xhtml into the spine.
  const QString opf = doctype + R"(
<?pi <itemref idref="c9"/> ?>
<package><metadata><dc:title>Real<!-- not this --> title</dc:title>
  <!-- <dc:creator>Hidden</dc:creator> --><dc:creator><![CDATA[A <b> & B]]></dc:creator></metadata>
<manifest>
  <item id="c1" href="one.xhtml" media-type="application/xhtml+xml"/>
  <!-- <item id="c2" href="two.xhtml" media-type="application/xhtml+xml"/> -->
  <![CDATA[ <item id="c3" href="three.xhtml" media-type="application/xhtml+xml"/> ]]>
  <item id="c9" href="nine.xhtml" media-type="application/xhtml+xml"/>
</manifest>
<spine><itemref idref="c1"/><!-- <itemref idref="c9"/> --><![CDATA[<itemref idref="c9"/>]]></spine>
</package>)";
  const EpubPackage pkg = parseOpf(opf);
  EXPECT_EQ(pkg.spine, QStringList({"one.xhtml"}));
  // The manifest list includes items that the spine does not use. Items c2 and c3 are missing
  // because one is commented out and the other is CDATA text.
  EXPECT_EQ(pkg.manifest, QStringList({"one.xhtml", "nine.xhtml"}));
  EXPECT_EQ(pkg.title, "Real title");
  // Within an element CDATA is literal text: "<b>" is not stripped as a tag and the bare "&"
  // stays.
  EXPECT_EQ(pkg.creator, "A <b> & B");

  struct Case {
    const char *what;
    QString doc;
    QList<TocLink> links;
  } tocs[] = {
      {"nav",
       doctype + R"(<nav epub:type="toc"><ol><!-- <li><a href="x.xhtml">Gone</a></li> -->
        <li><a href="a.xhtml">A<?pi x?></a></li><li><a href="b.xhtml"><![CDATA[B & <c>]]></a></li></ol></nav>)",
       {{"a.xhtml", "A"}, {"b.xhtml", "B & <c>"}}},
      {"ncx",
       doctype +
           R"(<navMap><!-- <navPoint><navLabel><text>Gone</text></navLabel><content src="x"/></navPoint> -->
        <navPoint><navLabel><text>One</text></navLabel><content src="one.xhtml"/></navPoint></navMap>)",
       {{"one.xhtml", "One"}}},
  };
  // The std::string operand makes this compare characters; two const char pointers would compare
  // addresses.
  for (const Case &c : tocs)
    EXPECT_EQ(c.what == std::string("nav") ? parseNavToc(c.doc) : parseNcxToc(c.doc), c.links) << c.what;

  EXPECT_EQ(containerOpfPath(u"<!-- <rootfile full-path='old.opf'/> --><rootfile full-path='new.opf'/>"),
            "new.opf");
  EXPECT_EQ(containerOpfPath(doctype), std::nullopt);
  EXPECT_EQ(encryptedUris(u"<!-- <CipherReference URI='a.xhtml'/> --><CipherReference URI='b.xhtml'/>"),
            QSet<QString>({"b.xhtml"}));
}

TEST(EpubPackage, SpinePlacesShowWhatTheReaderCanShowAndFollowFallbacksOnlyPastTheRest) {
  // The json item reaches page.xhtml in two steps, through xml. The loopA and self items have
  // fallbacks that never reach anything showable, so following them has to stop at an id already
  // visited.
  const QString manifest = R"(<manifest>
  <item id="json" href="data.json" media-type="application/json" fallback="xml"/>
  <item id="xml" href="data.xml" media-type="application/xml" fallback="html"/>
  <item id="html" href="page.xhtml" media-type="application/xhtml+xml"/>
  <item id="loopA" href="a.bin" media-type="application/x-a" fallback="loopB"/>
  <item id="loopB" href="b.bin" media-type="application/x-b" fallback="loopA"/>
  <item id="self" href="s.bin" media-type="application/x-s" fallback="self"/>
  <item id="jpg" href="p1.jpg" media-type="image/jpeg"/>
  <item id="png" href="p2.png" media-type="image/png" fallback="html"/>
  <item id="svg" href="p3.svg" media-type="image/svg+xml" fallback="html"/>
  <item id="gif" href="p4.gif" media-type="image/gif" fallback="html"/>
  <item id="webp" href="p5.webp" media-type="image/webp" fallback="html"/>
  <item id="bare" href="p6.JPEG" fallback="html"/>
  <item id="psd" href="p7.psd" media-type="image/vnd.adobe.photoshop" fallback="png"/>
  <item id="lonePsd" href="p8.psd" media-type="image/vnd.adobe.photoshop"/>
  <item id="tiff" href="p9.tif" media-type="image/tiff" fallback="json"/>
  <item id="toPic" href="x.json" media-type="application/json" fallback="jpg"/>
  <item id="css" href="s.css" media-type="text/css"/>
</manifest>)";
  using Page = EpubPackage::Page;
  // After href, the first flag marks a picture, the second is true only in the SVG row, and the
  // third is true when a fallback replaced the item named by the itemref. The list holds the other
  // hrefs of the chain, in order: psd is passed over for png, whose own fallback is html, which
  // gives p7.psd and then page.xhtml.
  struct Case {
    const char *idref;
    std::optional<Page> page;
  } cases[] = {
      {"json", Page{"page.xhtml", false, false, true, {"data.json", "data.xml"}}},
      {"xml", Page{"page.xhtml", false, false, true, {"data.xml"}}},
      {"html", Page{"page.xhtml", false, false, false, {}}},
      {"loopA", std::nullopt},
      {"self", std::nullopt},
      {"jpg", Page{"p1.jpg", true, false, false, {}}},
      // A picture the reader draws is shown as itself; its fallback is the
      // same place to a link that names it.
      {"png", Page{"p2.png", true, false, false, {"page.xhtml"}}},
      {"svg", Page{"p3.svg", true, true, false, {"page.xhtml"}}},
      {"gif", Page{"p4.gif", true, false, false, {"page.xhtml"}}},
      {"webp", Page{"p5.webp", true, false, false, {"page.xhtml"}}},
      {"bare", Page{"p6.JPEG", true, false, false, {"page.xhtml"}}},
      // Kinds it cannot show go on to their fallbacks.
      {"psd", Page{"p2.png", true, false, true, {"p7.psd", "page.xhtml"}}},
      {"lonePsd", std::nullopt},
      {"tiff", Page{"page.xhtml", false, false, true, {"p9.tif", "data.json", "data.xml"}}},
      {"toPic", Page{"p1.jpg", true, false, true, {"x.json"}}},
      {"css", std::nullopt},
  };
  for (const Case &c : cases) {
    const EpubPackage pkg = parseOpf(
        manifest + QStringLiteral("<spine><itemref idref=\"%1\"/></spine>").arg(QLatin1String(c.idref)));
    // No page at all is the expected result for a chain that ends or loops without anything
    // showable.
    EXPECT_EQ(pkg.pages.isEmpty() ? std::nullopt : std::optional<Page>(pkg.pages.first()), c.page) << c.idref;
    // A place filled by a picture counts as a page but leaves spine empty.
    EXPECT_EQ(pkg.spine, c.page && !c.page->picture ? QStringList{c.page->href} : QStringList()) << c.idref;
  }
}

TEST(EpubPackage, NamesAndLabelsReadWithTheirWhiteSpaceCollapsed) {
  // Line breaks and tabs count as white space here, and the ends are trimmed as well.
  const EpubPackage pkg = parseOpf(u"<dc:title>\n  The   Long\tTitle\n</dc:title>"
                                   u"<dc:creator>Dave    Cramer</dc:creator>");
  EXPECT_EQ(pkg.title, "The Long Title");
  EXPECT_EQ(pkg.creator, "Dave Cramer");
  EXPECT_EQ(parseNavToc(u"<nav epub:type=\"toc\"><a href=\"c.xhtml\">Chapter\n     One</a></nav>"),
            (QList<TocLink>{{"c.xhtml", "Chapter One"}}));
}

// Hidden lists and entries are kept out of the navigation page, not out of
// the book's contents.
TEST(EpubToc, NavEntriesHiddenThemselvesOrByAListAroundThemStayInTheContents) {
  // The attribute appears on a list item, on a link and on a nested list, with and without a value
  // and in upper case. The e.xhtml row only has the word in other attributes.
  const QString nav = R"(<nav epub:type="toc"><ol>
  <li><a href="a.xhtml">A</a></li>
  <li hidden=""><a href="b.xhtml">B</a><ol><li><a href="b1.xhtml">B1</a></li></ol></li>
  <li><a href="c.xhtml" hidden="hidden">C</a></li>
  <li><a href="d.xhtml">D</a>
    <OL HIDDEN><li><a href="d1.xhtml">D1</a></li></OL></li>
  <li class="hidden" data-hidden="1"><a href="e.xhtml" title="hidden">E</a></li>
  <li><a href="f.xhtml" hidden>F</a></li>
</ol></nav>)";
  // All eight links are expected, in document order, with nested entries directly after their
  // parents.
  EXPECT_EQ(parseNavToc(nav), (QList<TocLink>{{"a.xhtml", "A"},
                                              {"b.xhtml", "B"},
                                              {"b1.xhtml", "B1"},
                                              {"c.xhtml", "C"},
                                              {"d.xhtml", "D"},
                                              {"d1.xhtml", "D1"},
                                              {"e.xhtml", "E"},
                                              {"f.xhtml", "F"}}));
}

TEST(EpubToc, AnEntryLabelledByAPictureTakesItsAltText) {
  // Alt text is used only when the link has no words of its own. Several alts are trimmed and
  // joined by a space, giving "Two More", and references in them are decoded. A picture with a
  // missing or empty alt leaves the link without a label, so the entry is dropped.
  const QString nav = R"(<nav epub:type="toc"><ol>
  <li><a href="a.xhtml"><img src="t1.png" alt="Part &amp; One"/></a></li>
  <li><a href="b.xhtml"><svg:image xlink:href="t2.png" alt=" Two "/><img src="t3.png" alt="More"/></a></li>
  <li><a href="c.xhtml"><img src="t4.png" alt="ignored"/> Words win</a></li>
  <li><a href="d.xhtml"><img src="t5.png"/></a></li>
  <li><a href="e.xhtml"><img src="t6.png" alt=""/></a></li>
</ol></nav>)";
  EXPECT_EQ(parseNavToc(nav),
            (QList<TocLink>{{"a.xhtml", "Part & One"}, {"b.xhtml", "Two More"}, {"c.xhtml", "Words win"}}));
}
