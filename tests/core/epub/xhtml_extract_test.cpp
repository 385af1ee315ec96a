/*
 * Feeds small XHTML and SVG sources to the extractor and compares the text, picture places, anchor
 * offsets and style runs that come back. Many tests wrap a fragment in a whole document with
 * body(), while others pass it bare, so that nothing follows it. describe() flattens a result into
 * one string, which lets one comparison cover text and offsets together. Offsets count QChar
 * positions in the extracted text, not in the markup. Further tests drive the marker scan
 * directly, append to existing text and feed long broken input.
 */
#include "core/epub/xhtml_extract.h"
#include "core/util/errors.h"

#include "epub_printers.h"

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// The head carries a title and a style rule, so a full text comparison also proves that neither
// leaks out, and that the line breaks around the fragment vanish. The closing body and html tags
// matter for broken input: an unclosed construct in the fragment still meets a > later on, which
// it would not in a bare string.
QString body(const QString &inner) {
  return "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n<title>T</title>\n"
         "<style>p { color: red }</style>\n</head>\n<body>\n" +
         inner + "\n</body>\n</html>\n";
}

// Called without a length, fromUtf16 stops at the first zero unit, so a literal passed here can't
// hold a null character in its middle.
QString u16(const char16_t *s) {
  return QString::fromUtf16(s);
}

// The whole result on one line: the text, then the images, the ids (sorted)
// and the runs.
QString describe(const XhtmlDoc &d) {
  // Two letters with the first one bold read as "ab|run 0 1 b". A | inside the text is not
  // escaped, so the string is good for comparing but not for parsing back.
  QString s = d.text;
  // The free text goes in with the last arg call, here and below. A later call would search it for
  // place markers, and names such as cover%20a.jpg hold a percent sign followed by digits.
  for (const XhtmlImage &i : d.images)
    s += QStringLiteral("|img %1 %2").arg(i.offset).arg(i.src);
  QStringList ids;
  for (auto it = d.anchors.begin(); it != d.anchors.end(); ++it)
    ids.append(QStringLiteral("|id %1 %2").arg(it.value()).arg(it.key()));
  // Sorting makes the string independent of the container's iteration order. It compares whole
  // entries as text, not offsets as numbers, so "|id 10 ..." comes before "|id 2 ..." and the
  // expected strings must be written in that order.
  ids.sort();
  s += ids.join(QString());
  for (const XhtmlStyle &st : d.styles)
    s += QStringLiteral("|run %1 %2 %3").arg(st.start).arg(st.end).arg(st.tag);
  return s;
}

} // namespace

TEST(XhtmlExtract, LaysOutBlocksAndWhiteSpace) {
  // A blank paragraph between two others leaves one empty line (A, blank, B gives "A\n\nB"), while
  // block boundaries that merely meet, as in nested div and p, give a single break. Table cells
  // get no break: "a b" owes its space to the blank between the two cells in the source. Soft
  // hyphens vanish and non-breaking spaces are not collapsed.
  struct Case {
    const char *what;
    QString in, text;
  } cases[] = {
      {"two paragraphs", "<p>A</p><p>B</p>", "A\nB"},
      {"empty paragraph between", "<p>A</p><p>&nbsp;</p><p>B</p>", "A\n\nB"},
      {"empty block with breaks", "<p>A</p><DIV> <br/> </DIV><p>B</p>", "A\n\nB"},
      {"nested blocks give one break", "<div><p>A</p></div>\n\n<div><p>B</p></div>", "A\nB"},
      {"source line breaks and blanks", "<p>one\n   two\t\tthree  </p>", "one two three"},
      {"breaks", "<p>a<br/>b<br >c<BR/>d</p>", "a\nb\nc\nd"},
      {"a br with attributes breaks too", "<p>a<br class=\"x\"/>b<br clear='all'>c<hr class=\"rule\" />d</p>",
       "a\nb\nc\nd"},
      {"a longer name is another element", "<p>a<bra/>b<hrx>c</p>", "abc"},
      {"hr", "<p>a</p><hr/><p>b</p>", "a\nb"},
      {"table row on one line", "<table><tr><td>a</td> <td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
      {"inline elements keep their text", "<p><span>a</span><a href=\"x\">b</a><ruby>c<rt>d</rt></ruby></p>",
       "abcd"},
      {"non-breaking spaces survive as spaces", "<p>two&nbsp;&nbsp;words</p>", "two  words"},
      {"soft hyphen disappears", "<p>ab&shy;cd</p>", "abcd"},
      {"entities", "<p>&lt;a&gt; &amp; &#x41;&#66; &hellip;</p>", u16(u"<a> & AB \u2026")},
      {"leading and trailing white space dropped", "\n\n  <p>  x  </p>  \n", "x"},
      {"lists and headings", "<ul><li>one</li><li>two</li></ul><h1>H</h1><p>p</p>", "one\ntwo\nH\np"},
      {"comments, scripts and styles go",
       "<p>a<!-- <p>hidden</p> -->b</p><script>if (a<b) x();</script>"
       "<SCRIPT type=\"x\">y</SCRIPT ><p>c</p>",
       "ab\nc"},
      {"cdata content is text", "<p>a<![CDATA[b <i>&amp;</i>]]>c</p>", "ab <i>&amp;</i>c"},
      {"head goes, header stays", "<header>top</header><p>x</p>", "top\nx"},
      {"image-only page has no text", "<p><img src=\"a.png\"/></p>", ""},
      {"marker characters from the input are dropped", u16(u"<p>a\u00010\u0001b\u0002c\u0002d</p>"), "a0bcd"},
  };
  for (const Case &c : cases) {
    const XhtmlDoc doc = extractXhtml(body(c.in));
    EXPECT_EQ(doc.text, c.text) << c.what;
  }
  // Unclosed markup at the very end stays as text.
  EXPECT_EQ(extractXhtml(u"<p>a</p><!-- b").text, "a\n<!-- b");
  // Passed bare, the < has no > after it and stays as text. Inside body() the same fragment gives
  // only "a\nx", because the > of the closing body tag then ends what looks like a tag.
  EXPECT_EQ(extractXhtml(u"<p>a</p>x < y").text, "a\nx < y");
}

TEST(XhtmlExtract, WhiteSpaceAndReferencesAreReadWhereverTheyFallInALongRun) {
  // The same spans after 0 to 40 letters, so that they fall at every place
  // of the blocks a run of letters is read in.
  struct Case {
    const char *what;
    QString in, text;
  } cases[] = {
      {"one space", "a b", "a b"},
      {"two spaces", "a  b", "a b"},
      {"blanks and line breaks", "a \t\n b", "a b"},
      {"a carriage return", "a\r\nb", "a b"},
      {"a space at the end", "a ", "a"},
      {"a reference", "a&amp;b", "a&b"},
      {"spaces around a reference", "a &lt; b", "a < b"},
      {"a non-breaking space", u16(u"a\u00A0b"), "a b"},
      {"words and single spaces", "ab cd ef gh ij kl mn op qr st", "ab cd ef gh ij kl mn op qr st"},
      {"a space before a reference", "ab &#x41;", "ab A"},
  };
  for (int lead = 0; lead <= 40; ++lead) {
    // A letter outside Latin-1 needs all 16 bits of its QChar, so the run is not one that could be
    // handled as single bytes.
    const QString letters(lead, QChar(u'가'));
    for (const Case &c : cases) {
      // The first paragraph puts the letters before the span, the second after it, so the span is
      // met both at the end and at the start of a run.
      const XhtmlDoc doc = extractXhtml(body("<p>" + letters + c.in + "</p><p>" + c.in + letters + "</p>"));
      // The case "a " expects "a" on its own because a closing blank is dropped. With letters
      // after it the blank is an inner one and must come back: for lead 2 the second paragraph is
      // "a", a space and two letters. For lead 0 the trimmed() below takes it off again.
      const QString second =
          c.text.isEmpty() || c.in.endsWith(u' ') ? c.text + u' ' + letters : c.text + letters;
      EXPECT_EQ(doc.text, (letters + c.text).trimmed() + u'\n' + second.trimmed())
          << c.what << " after " << lead;
    }
  }
}

TEST(XhtmlExtract, PlacesImagesOnLinesOfTheirOwn) {
  {
    const XhtmlDoc doc = extractXhtml(body("<p>one<img src=\"a.png\" alt=\"\"/>two</p>"));
    // A picture gets an empty line, and its offset is where that line starts. "one" fills 0 to 2,
    // the break is at 3, so the picture is at 4 and "two" starts at 5.
    EXPECT_EQ(doc.text, "one\n\ntwo");
    EXPECT_EQ(doc.images, (QList<XhtmlImage>{{4, "a.png"}}));
  }
  {
    const XhtmlDoc doc = extractXhtml(body("<img src=\"../i/first.jpg\"/><p>x</p>"));
    EXPECT_EQ(doc.text, "\nx");
    EXPECT_EQ(doc.images, (QList<XhtmlImage>{{0, "../i/first.jpg"}}));
  }
  {
    const XhtmlDoc doc = extractXhtml(body("<p>x</p><img src=\"1.png\"/><img src=\"2.png\"/>"));
    // With nothing after the last picture, its offset equals the length of the text: "x\n\n" has
    // three characters and 2.png sits at 3. Code that uses an offset as an index must allow for
    // that.
    EXPECT_EQ(doc.text, "x\n\n");
    EXPECT_EQ(doc.images, (QList<XhtmlImage>{{2, "1.png"}, {3, "2.png"}}));
  }
  {
    // The img with an empty src adds neither a record nor a line, so d and e are one break apart.
    // Paths are kept as written, with %20 undecoded, but character references in them are
    // resolved, so a&amp;b.png becomes a&b.png.
    const XhtmlDoc doc = extractXhtml(
        body("<p>a<img src=\"data:image/png;base64,xx\"/>b</p>"
             "<svg><svg:image xlink:href=\"cover%20a.jpg\" width=\"1\"/></svg><p>c</p>"
             "<image href=\"plain.png\"/><p>d</p><img src=\"\"/><p>e</p><img src=\"a&amp;b.png\"/><p>f</p>"));
    // A picture carried in a data: URL is a picture like the others.
    EXPECT_EQ(doc.text, "a\n\nb\n\nc\n\nd\ne\n\nf");
    EXPECT_EQ(doc.images,
              (QList<XhtmlImage>{
                  {2, "data:image/png;base64,xx"}, {5, "cover%20a.jpg"}, {8, "plain.png"}, {13, "a&b.png"}}));
  }
}

TEST(XhtmlExtract, RecordsAnchorsAtTheirFirstVisibleCharacter) {
  // The blank before the inner span is dropped, so x1 and late share offset 12. When an id occurs
  // on two elements the first keeps it (s1 is 6, not 20); when one tag carries two id attributes,
  // the last one counts.
  const XhtmlDoc doc = extractXhtml(body("<p>intro</p>\n<h2 id=\"s1\">Title</h2>"
                                         "<p class=\"c\" xml:id=\"x1\"> <span id=\"late\">t</span>ext</p>"
                                         "<p ID=\"caps\">no</p><p id=\"s1\">again</p>"
                                         "<a id=\"first\" name=\"n\" id=\"last\"/>z<p id='q'>&amp;</p>"
                                         "<p id=\"end\"></p>"));
  EXPECT_EQ(doc.text, "intro\nTitle\ntext\nno\nagain\nz\n&");
  // The default of -1 tells a missing anchor from one at offset 0, which is a valid place.
  EXPECT_EQ(doc.anchors.value("s1", -1), 6);
  EXPECT_EQ(doc.anchors.value("x1", -1), 12);
  EXPECT_EQ(doc.anchors.value("late", -1), 12);
  EXPECT_EQ(doc.anchors.value("last", -1), 26);
  EXPECT_EQ(doc.anchors.value("q", -1), 28);
  EXPECT_FALSE(doc.anchors.contains("caps"));
  EXPECT_FALSE(doc.anchors.contains("first"));
  EXPECT_FALSE(doc.anchors.contains("end")); // nothing visible follows
  // The count catches extra entries that the lookups above don't ask for, such as one for
  // name="n".
  EXPECT_EQ(doc.anchors.size(), 5);
}

TEST(XhtmlExtract, RecordsStyleRunsInTheOrderTheyEnd) {
  {
    // The h2 is closed by an h3 end tag on purpose: a heading's run ends at the closing tag of
    // another level too. strong and em are recorded as b and i, and a run that is never closed
    // reaches the end of the text, here 14 to 18.
    const XhtmlDoc doc = extractXhtml(body("<h2 id=\"s\">Head</h3><p><i>x <b>y</b> z</i> <strong>S</strong>"
                                           "<em>E</em></p><p><b>open"));
    EXPECT_EQ(doc.text, "Head\nx y z SE\nopen");
    // Ranges are half open, so "Head" is 0 to 4. The inner b (7 to 8) comes before the i around it
    // (5 to 10) because it ends first; code that needs runs by start must sort them itself.
    EXPECT_EQ(doc.styles,
              (QList<XhtmlStyle>{
                  {0, 4, "h2"}, {7, 8, "b"}, {5, 10, "i"}, {11, 12, "b"}, {12, 13, "i"}, {14, 18, "b"}}));
  }
  {
    // Closing an inner run of another kind leaves the outer one open.
    const XhtmlDoc doc = extractXhtml(body("<h1><b>B</b>h</h1><p>t</p>"));
    EXPECT_EQ(doc.text, "Bh\nt");
    EXPECT_EQ(doc.styles, (QList<XhtmlStyle>{{0, 1, "b"}, {0, 2, "h1"}}));
  }
}

TEST(XhtmlExtract, KeepsPreformattedText) {
  {
    // Empty lines at both ends of the block and blanks at the end of a line go, while indentation
    // stays. The b and the id inside must leave no run and no anchor, which the two checks below
    // pin.
    const XhtmlDoc doc = extractXhtml(body("<p>a</p><pre class=\"c\">\n\n  line <b id=\"no\">one</b>   \r\n  "
                                           "  line&nbsp;two<br/>three\t\n\n</pre>"
                                           "<p>b</p>"));
    EXPECT_EQ(doc.text, "a\n  line one\n    line two\nthree\nb");
    EXPECT_TRUE(doc.styles.isEmpty());
    EXPECT_TRUE(doc.anchors.isEmpty());
  }
  {
    const XhtmlDoc doc = extractXhtml(body("<p>a</p><pre> <i> </i> </pre><p>b</p>"));
    // A preformatted block with nothing but blanks counts as an empty paragraph and leaves one
    // empty line.
    EXPECT_EQ(doc.text, "a\n\nb");
  }
  {
    // Preformatted blocks are blocks: they never share a line with their neighbours.
    const XhtmlDoc doc =
        extractXhtml(body("<pre>x</pre><pre>y &lt;z&gt;</pre><div>text<pre>p</pre>more</div>"));
    EXPECT_EQ(doc.text, "x\ny <z>\ntext\np\nmore");
  }
}

TEST(XhtmlExtract, ScanHandlesStrayMarkers) {
  // Calls the scan on hand-made markers. A number between two U+0001 marks is an index into this
  // list, so 0 yields "P", while 9 is out of range and x is no number, and both yield nothing.
  // Unpaired marks and a style end without a start must disappear without harming the text around
  // them.
  const QStringList pres = {"P"};
  struct Case {
    QString marked, text;
  } cases[] = {
      {u16(u"a\u0002lone"), "alone"},
      {u16(u"a\u00019\u0001b"), "ab"},
      {u16(u"a\u0001x\u0001b"), "ab"},
      {u16(u"a\u00010\u0001b"), "aPb"},
      {u16(u"\u0004b\u0004\u0004/b\u0004x"), "x"},
      {u16(u"\u0004/i\u0004x"), "x"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(scanXhtmlMarkers(c.marked, pres).text, c.text) << c.marked.toStdString();
}

TEST(XhtmlExtract, SurvivesPathologicalMarkup) {
  // Inputs that defeat naive shortest-match scans; the results show every
  // pass completed.
  const QString comments = QStringLiteral("<!--").repeated(20000) + "x";
  EXPECT_TRUE(extractXhtml(comments).text.endsWith(u'x'));
  // About 140000 characters of tag openings without a single >, so no tag is ever complete and the
  // trailing y has to survive as text.
  const QString opens = QStringLiteral("<p <b <script ").repeated(10000) + "y";
  EXPECT_TRUE(extractXhtml(opens).text.endsWith(u'y'));
  const QString empties = "<p>" + QStringLiteral("<br <p>").repeated(10000) + "</x>z";
  EXPECT_TRUE(extractXhtml(empties).text.endsWith(u'z'));
  // All the quotes lie before the only >, so the whole run is one tag and just the "w" after it is
  // text. It loads the search for id attributes rather than the search for tags.
  const QString ids = "<p" + QStringLiteral(" id=\"").repeated(20000) + ">w";
  EXPECT_EQ(extractXhtml(ids).text, "w");
}

// Markup of every kind, well formed or not, read to the text, images, ids
// and runs the reader has always shown for it. A name starting with "+" is
// a body inside a whole document.
TEST(XhtmlExtract, ReadsMarkupOfEveryKindAsItAlwaysHas) {
  // The rows with a stray < follow one rule: it hides all up to the next > that does not belong to
  // a tag already recognised, such as p or b. So "a < b", a paragraph end and a paragraph "c" give
  // only "a" inside body(), where the first such > is that of the closing body tag, yet "a < b\nc"
  // when bare. With a span after the stray, its > ends the gap and the words behind it show again.
  struct Case {
    const char *what;
    // Tags end at the first >, even one inside quotes, so a title of "a>b" leaves b"> in the text.
    // Attribute names match by their ending: data-id and data-src are read like id and src. A
    // self-closed b still opens a run. References to numbers that are no valid character, such as
    // &#xD800;, stay as written, as does &amp without its semicolon.
    const char *in;
    // A pair of carriage return and line feed is read as one blank, even when a comment stood
    // between the two, while a lone carriage return stays in the text. These strings pin such
    // details exactly, so a change in the extractor that alters one changes what readers see.
    const char16_t *expected;
  } cases[] = {
      {"+entities",
       R"(<p>&lt;a&gt; &amp; &#x41;&#66; &hellip; &AMP; &Amp; &#X41; &#0; &#1; &#xD800; &#x110000; &#9;t&#10;n&#13;r &#32;&#32;s &nbsp;&nbsp; &shy;&unknown; &amp &; &#; &#x; &#65 &#12345678901234567890;</p>)",
       u"<a> & AB \u2026 & & &#X41; &#0; &#1; &#xD800; &#x110000; t\nn\rr s    &unknown; &amp &; &#; &#x; "
       u"&#65 &#12345678901234567890;"},
      {"+entities glued",
       "<p>a&amp;b&lt;&gt;c&quot;d&apos;e&mdash;&ndash;&ldquo;&rdquo;&lsquo;&rsquo;&middot;&copy;&times;</p>",
       u"a&b<>c\"d'e\u2014\u2013\u201C\u201D\u2018\u2019\u00B7\u00A9\u00D7"},
      {"+cdata",
       "<p>a<![CDATA[b <i>&amp;</i> &nbsp; ]]>c</p><p><![CDATA[ ]]></p><p>x<![CDATA[\n  y  \n]]>z</p>",
       u"ab <i>&amp;</i> &nbsp; c\n\nx y z"},
      {"+cdata unclosed", "<p>a</p><p><![CDATA[ b <i>c</i></p><p>d</p>", u"a"},
      {"+comments",
       "<p>a<!-- <p>hidden</p> -->b</p><!----><p>c<!-- x -- y -->d</p><p><!-- only --></p><p>e</p>",
       u"ab\ncd\n\ne"},
      {"+comment unclosed", "<p>a</p><!-- b <p>c</p> <p>d", u"a"},
      {"comment unclosed at end", "<p>a</p><!-- b", u"a\n<!-- b"},
      {"+processing instructions", "<?page 1?><p>a<?pi x > y?>b</p><p><?pi?></p><p>c</p><?unclosed <p>d</p>",
       u"ab\n\nc"},
      {"doctype with entities",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE html [\n <!ENTITY co \"A &amp; <b>B</b>  C\">\n <!ENTITY tab "
       "\"x\ty\">\n <!ENTITY ext SYSTEM \"file:///x\">\n <!ENTITY co \"second\">\n <!ENTITY % p \"q\">\n "
       "<!-- ]> -->\n <!ENTITY q '>]'>\n]>\n<html><body><p>&co;|&tab;|&ext;|&q;|&co</p><pre>&co; "
       "&tab;</pre><p><img src=\"&co;.png\"/></p></body></html>",
       u"A & B C|x y||>]|&co\nA & B  C x y\n|img 33 A & B C.png"},
      {"doctype plain", "<!DOCTYPE html><html><body><p>a</p></body></html>", u"a"},
      {"doctype unclosed", "<!DOCTYPE html [ <!ENTITY a \"b\"> <p>x</p>", u"x"},
      {"+scripts and styles",
       "<p>a<script>if (a<b) x();</script>b</p><SCRIPT type=\"x\">y</SCRIPT "
       "><p>c</p><style>p{}</style><style/>d</style><p>e<script><!-- </script> --></script>f</p>",
       u"ab\nc\nef"},
      {"+script unclosed", "<p>a</p><script>x<p>b</p>", u"a\nx\nb"},
      {"head",
       "<html><HEAD><title>T</title><style>x</style></HEAD "
       "><body><header>top</header><p>x</p><head>y</head>z</body></html>",
       u"top\nx\nz"},
      {"head unclosed", "<html><head><title>T</title><body><p>x</p></body></html>", u"T\nx"},
      {"+nested inline",
       "<p><span><a "
       "href=\"x\"><b><i>a</i>b</b>c</a></span><em>d<strong>e</strong></em><ruby>f<rt>g</rt></ruby><sup>1</"
       "sup><small>s</small></p>",
       u"abcdefg1s|run 0 1 i|run 0 2 b|run 4 5 b|run 3 5 i"},
      {"+styles across blocks", "<p><b>one</p><p>two</b> three</p><p><i>four <b>five</i> six</b></p>",
       u"one\ntwo three\nfour five six|run 0 7 b|run 14 23 i|run 19 27 b"},
      {"+styles odd",
       "<p><b/>x</b><B>y</B><Strong class=\"s\">z</strong ><em>w</em "
       "><i>v</iX><bx>q</bx></b>r</p><p><b>unclosed",
       u"xyzwvqr\nunclosed|run 0 1 b|run 1 2 b|run 2 3 b|run 3 4 i|run 4 16 i|run 8 16 b"},
      {"+headings",
       "<h1>A</h1><h2 id=\"s\">B</h3><H4 class=\"x\">C</h4 ><h6>D</h6 x><h7>E</h7><h2></h2><h3> &nbsp; "
       "</h3><p>F</p>",
       u"A\nB\nC\nD\nE\n\nF|id 2 s|run 0 1 h1|run 2 3 h2|run 4 5 h4|run 6 12 h6"},
      {"+heading with style inside", "<h1><b>B</b>h</h1><h2><i>i</h2></i><p>t</p>",
       u"Bh\ni\nt|run 0 1 b|run 0 2 h1|run 3 4 h2|run 3 4 i"},
      {"+breaks",
       "<p>a<br/>b<br >c<BR/>d<br\nclass=\"x\"\n/>e<hr/>f<hr class='r' />g<bra/>h<hrx>i</br>j<br></p>",
       u"a\nb\nc\nd\ne\nf\nghij"},
      {"+self closing", "<p/><p>a</p><div/><span/>b<img/><p>c<a id=\"x\"/>d</p>", u"a\nb\ncd|id 5 x"},
      {"+empty blocks",
       "<p>A</p><p>&nbsp;</p><p>B</p><DIV> <br/> </DIV><p>C</p><p>&NBSP;</p><li> "
       "</li><blockquote>\n</blockquote><p>D</p><p>&#160;</p><p>E</p><div><p></p></div><p>F</p><p><br "
       "<br/></p><p>G</p>",
       u"A\n\nB\n\nC\n\nD\n \nE\n\nF\n\nG"},
      {"+empty blocks with things inside",
       "<p><img src=\"data:x\"/></p><p>a</p><p><img/></p><p>b</p><p><!-- c "
       "--></p><p>c</p><p><script>s</script></p><p>d</p><p "
       "id=\"gone\"></p><p>e</p><p><bra></p><p>f</p><p>\u00a0</p><p>g</p><p>\u3000</p><p>h</p>",
       u"\na\n\nb\n\nc\n\nd\n\ne\n\nf\n\ng\n\nh|img 0 data:x"},
      {"+empty block closings", "<p></P><p>a</p><p> </p ><p>b</p><p></pre><p>c</p><div></p></div><p>d</p>",
       u"a\n\nb\nc\nd"},
      {"+attributes with > inside quotes",
       "<p title=\"a>b\">text</p><p><img src=\"x.png\" alt=\"1 > 0\"/>c</p><p><a href=\"x\" "
       "title='y>z'>d</a></p>",
       u"b\">text\n\n0\"/>c\nz'>d|img 8 x.png"},
      // A "<" inside an id's quotes no longer hides the text after it.
      {"+attributes with < inside quotes", "<p id=\"x<y\">ids may hold a bracket</p><p>&lt;b&gt;</p>",
       u"ids may hold a bracket\n<b>|id 0 x<y"},
      {"+anchors",
       "<p>intro</p>\n<h2 id=\"s1\">Title</h2><p class=\"c\" xml:id=\"x1\"> <span "
       "id=\"late\">t</span>ext</p><p ID=\"caps\">no</p><p id=\"s1\">again</p><a id=\"first\" name=\"n\" "
       "id=\"last\"/>z<p id='q'>&amp;</p><p id=\"end\"></p>",
       u"intro\nTitle\ntext\nno\nagain\nz\n&|id 12 late|id 12 x1|id 26 last|id 28 q|id 6 s1|run 6 11 h2"},
      {"+anchors odd",
       "<p data-id=\"d\">a</p><p id = \"sp\">b</p><p id=unquoted>c</p><p id=\"a&amp;b\">d</p><p id=\"two  "
       "spaces\ttab\">e</p><p id=\"line\nbreak\">f</p><p id=\"\">g</p><p class=\"a id='inner'\">h</p><br "
       "id=\"br\"/>i<b id=\"bold\">j</b><img id=\"img\" src=\"i.png\"/>k",
       u"a\nb\nc\nd\ne\nf\ng\nh\nij\n\nk|img 19 i.png|id 0 d|id 10 line break|id 12 |id 14 inner|id 16 br|id "
       u"17 bold|id 2 sp|id 6 a&b|id 8 two spaces tab|run 17 18 b"},
      {"+anchors at the end", "<p>a</p><span id=\"tail\"></span>", u"a"},
      {"anchors on a page of pictures", "<div id=\"top\"><img src=\"a.png\"/></div><span id=\"also\"/>",
       u"|img 0 a.png|id 0 also|id 0 top"},
      {"+images",
       "<p>a<img src=\"data:image/png;base64,xx\"/>b</p><svg><svg:image xlink:href=\"cover%20a.jpg\" "
       "width=\"1\"/></svg><p>c</p><image href=\"plain.png\"/><p>d</p><img src=\"\"/><p>e</p><img "
       "src=\"a&amp;b.png\"/><p>f</p><IMG SRC='up.PNG'><p>g</p><img data-src=\"lazy.png\"/><p>h</p><img "
       "src=\"sp  a\tc\nd.png\"/><p>i</p>",
       u"a\n\nb\n\nc\n\nd\ne\n\nf\n\ng\n\nh\n\ni|img 2 data:image/png;base64,xx|img 5 cover%20a.jpg|img 8 "
       u"plain.png|img 13 a&b.png|img 16 up.PNG|img 19 lazy.png|img 22 sp a c d.png"},
      {"+images in a row",
       "<p>x</p><img src=\"1.png\"/><img src=\"2.png\"/><p>y</p><p><img src=\"3.png\"/></p><p><img "
       "src=\"4.png\"/>z</p>",
       u"x\n\n\ny\n\n\nz|img 2 1.png|img 3 2.png|img 6 3.png|img 7 4.png"},
      {"+image first", "<img src=\"../i/first.jpg\"/><p>x</p>", u"\nx|img 0 ../i/first.jpg"},
      {"+image only", "<p><img src=\"a.png\"/></p>", u"|img 0 a.png"},
      {"+preformatted",
       "<p>a</p><pre class=\"c\">\n\n  line <b id=\"no\">one</b>   \r\n    "
       "line&nbsp;two<br/>three\t\n\n</pre><p>b</p>",
       u"a\n  line one\n    line two\nthree\nb"},
      {"+preformatted blocks",
       "<pre>x</pre><pre>y &lt;z&gt;</pre><div>text<pre>p</pre>more</div><pre> <i> </i> </pre><p>q</p>",
       u"x\ny <z>\ntext\np\nmore\n\nq"},
      {"+preformatted specials",
       "<pre>a<!-- </pre> -->b<![CDATA[<c>]]>\rd<script>e</pre></script>f</pre><p>g</p><pre>h\r\ni\rj</pre>",
       u"ab<c>\ndf\ng\nh\ni\nj"},
      {"+preformatted unclosed", "<p>a</p><pre>b\n  c<p>d</p>", u"a\nb c\nd"},
      {"+preformatted odd names", "<pre/>x</pre><prex>y</prex><PRE>Z</PRE ><pre\nclass=\"q\">w</pre>",
       u"x\ny\nZ\nw"},
      {"+tables and lists",
       "<table><tr><td>a</td> "
       "<td>b</td></tr><tr><td>c</td></tr></table><ul><li>one</li><li>two</li></ul><dl><dt>t</dt><dd>d</dd></"
       "dl><figure><figcaption>f</figcaption></figure>",
       u"a b\nc\none\ntwo\nt\nd\nf"},
      {"+blocks",
       "<section><article><aside>a</aside><nav>n</nav><header>h</header><footer>f</footer><address>ad</"
       "address></article></section><Div>d</DiV><ol><li>o</li></ol>",
       u"a\nn\nh\nf\nad\nd\no"},
      {"+white space",
       "\n\n  <p>  x  </p>  \n<p>one\n   two\t\tthree  </p><p>a\r\nb\rc \r \n "
       "d</p><p>\u00a0lead\u00a0</p><p>t\u3000u</p>",
       u"x\none two three\na b\rc \r d\n lead \nt\u3000u"},
      {"non-ASCII",
       "<html><body><h2 id=\"c1\">제1장</h2><p>한국어 <b>굵게</b> 文字 😀 "
       "テキスト</p><p>é&#xE9;&#x1F600;</p></body></html>",
       u"\uC81C1\uC7A5\n\uD55C\uAD6D\uC5B4 \uAD75\uAC8C \u6587\u5B57 \U0001F600 "
       u"\u30C6\u30AD\u30B9\u30C8\n\u00E9\u00E9\U0001F600|id 0 c1|run 0 3 h2|run 8 10 b"},
      {"+marker characters", "<p>a\u00010\u0001b\u0002c\u0002d\u0003e\u0004f</p><img src=\"x\u0002y.png\"/>",
       u"a0bcdef\n|img 8 xy.png"},
      {"+lt in text", "<p>a</p>x < y", u"a\nx"},
      {"lt at end", "<p>a</p>x < y", u"a\nx < y"},
      {"+lt in text with tags after", "<p>a < b</p><p>c</p>", u"a"},
      {"+lt heart", "<p>a <3 b> c</p>", u"a c"},
      {"+empty tag", "<p>a<>b</p><p>c < > d</p>", u"a<>b\nc d"},
      {"+unknown tags", "<p>a<foo>b</foo>c<x:y z=\"1\">d</x:y><!foo>e<!ELEMENT x>f</p>", u"abcdef"},
      {"truncated tag", "<p>a</p><p>b<span class=\"x", u"a\nb<span class=\"x"},
      {"truncated entity", "<p>a &amp", u"a &amp"},
      {"truncated comment", "<p>a</p><!-", u"a\n<!-"},
      {"truncated cdata", "<p>a</p><![CDATA[ x", u"a\n<![CDATA[ x"},
      {"truncated pi", "<p>a</p><?x", u"a\n<?x"},
      {"only text", "just some text &amp; more", u"just some text & more"},
      {"empty", "", u""},
      {"overlap", "<p>a <b <i>b</i></p><x <h2>c</h2>", u"a b\n<x\nc|run 7 8 h2|run 2 8 b"},
      {"rules in one pass",
       "<h2 id=\"a\">T</h2 ><p>x <B>y</b > <em>z</EM></p><br/><hr /><br "
       "class=\"c\"/><table><tr><td>1</td></tr></table></h7><h1/><strong>s</strongx><i>i</i "
       "><bx>q</bx><figcaption>f</figcaption><>",
       u"T\nx y z\n1\nsiq\nf\n<>|id 0 a|run 0 1 h2|run 4 5 b|run 6 7 i|run 11 12 i|run 10 18 h1|run 10 18 b"},
      {"pre and image and empty div", "<p>one</p><pre>two <b>2</b></pre><img src=\"i.png\"/><div> </div>",
       u"one\ntwo 2\n|img 10 i.png"},
      {"unclosed heading", "<h3>unclosed < tag <b>bold", u"unclosed < tag bold|run 0 19 h3|run 15 19 b"},
      {"+bench chapter",
       "\n<h2 id=\"c7\">제7장</h2>\n<p>첫 문단의 글.</p>\n<p><b>굵은 문단.</b></p>\n<p>끝.</p>\n",
       u"\uC81C7\uC7A5\n\uCCAB \uBB38\uB2E8\uC758 \uAE00.\n\uAD75\uC740 \uBB38\uB2E8.\n\uB05D.|id 0 c7|run 0 "
       u"3 h2|run 13 19 b"},
      {"+bench document",
       "<h2 id=\"s0\">Section 0</h2>\n<p class=\"t\">words words <b>bold</b> and <i>italic</i> &amp; "
       "&#x2014; <span>span</span>&nbsp;text.</p>\n<p><img src=\"../Images/p0.jpg\" alt=\"\"/></p><!-- note "
       "-->\n",
       u"Section 0\nwords words bold and italic & \u2014 span text.\n|img 53 ../Images/p0.jpg|id 0 s0|run 0 "
       u"9 h2|run 22 26 b|run 31 37 i"},
      {"+carriage return before a comment", "<p>a\r<!-- c -->\nb</p><p>c\r<?pi?><!-- d -->\r\nd</p>",
       u"a b\nc\r d"},
      {"+carriage return before CDATA",
       "<p>a\r<![CDATA[\nb]]></p><p>c<![CDATA[d\r]]>\ne</p><p>f\r<![CDATA[]]>\ng</p>", u"a b\ncd e\nf g"},
      {"+carriage return before a script", "<p>a\r<script>x</script>\nb</p>", u"a b"},
      {"+a bracket around a comment", "<p>a<<!-- c -->>b</p><p>c<<?pi?><![CDATA[]]>>d</p>", u"a<>b\nc<>d"},
      {"+a script holding a head", "<p>a</p><script>x<head></script></head>y</script><p>b</p>", u"a\nb"},
      {"+a style holding a script", "<p>a</p><style>x<script></style></script>y</style><p>b</p>", u"a\nb"},
      {"+preformatted holding a head", "<pre>a<head></pre></head>b</pre><p>c</p>", u"ab\nc"},
      {"stray with no bracket after", "<p>a < b</p><p>c</p>", u"a < b\nc"},
      {"+strays in a row", "<p>a < b < c</p><span>d</span>e", u"a de"},
      {"+a stray ends at a bracket in the text", "<p>a < b</p> c > d</p>", u"a d"},
      {"+a stray before a named tag", "<p>x <y <b>z</b></p><a>w</a>", u"x w"},
      {"+a stray before a bracket pair", "<p>a < b</p><>c", u"a c"},
  };
  for (const Case &c : cases) {
    // A bare row ends where its input ends, so "truncated comment" keeps its <!- as text. A "+"
    // row has more markup behind it, and an unclosed comment there swallows the rest of the
    // fragment.
    const QString in = c.what[0] == '+' ? body(QString::fromUtf8(c.in)) : QString::fromUtf8(c.in);
    // Runs still open at the end are closed there, after those that ended earlier. In "overlap"
    // the text is "a b\n<x\nc", 8 characters long: the h2 around c gives 7 to 8 first, then the b
    // opened at 2 gives 2 to 8.
    EXPECT_EQ(describe(extractXhtml(in)), u16(c.expected)) << c.what;
  }
}

TEST(XhtmlExtract, RefusesHugeDocuments) {
  // One character past the limit. Blanks hold no markup, so the exception can only come from the
  // length.
  const QString huge(kMaxXhtmlChars + 1, u' ');
  EXPECT_THROW(extractXhtml(huge), FormatError);
}

TEST(XhtmlExtract, CommentsCdataInstructionsAndTheDoctypeAreReadAsAnXmlReaderReadsThem) {
  // The ]> inside the doctype's comment must not end the doctype, or "not text" would show up. An
  // entity's value is itself read for references, so &company; ends up with a plain & in it. The
  // external entity is never fetched: nothing stands in its place and the line reads "Secret:!".
  const QString doc = R"(<?xml version="1.0"?>
<!DOCTYPE html [
  <!ENTITY company "ACME &amp; Sons">
  <!ENTITY xxe SYSTEM "file:///etc/passwd">
  <!ENTITY % param "ignored">
  <!-- ]> <p>not text</p> -->
]>
<html><body>
<?page-break?>
<p>Made by &company;.</p>
<!-- <p>commented out</p> -->
<p>Secret:&xxe;!</p>
<p><![CDATA[a < b && <i>c</i> ]]></p>
<pre>x &company; y</pre>
<p>&lt;&gt;&amp;&quot;&apos; &#65;&#x42; &unknown;</p>
</body></html>)";
  const XhtmlDoc x = extractXhtml(doc);
  // An entity that was never declared stays as written, unlike the external one, which was
  // declared and yields nothing.
  EXPECT_EQ(x.text,
            u16(u"Made by ACME & Sons.\nSecret:!\na < b && <i>c</i>\nx ACME & Sons y\n<>&\"' AB &unknown;"));
  // The i tags inside the CDATA section are characters of the text, so they must not open a run.
  EXPECT_TRUE(x.styles.isEmpty());
}

TEST(XhtmlExtract, AnSvgDocumentGivesTheWordsOfItsTitleAndTextElements) {
  // Each title or text element becomes a line, with or without the svg: prefix, and the words of a
  // nested tspan join their parent's. Self-closed and blank elements add no empty line, and runs
  // of blanks shrink to one.
  const XhtmlDoc x = extractSvgText(uR"(<?xml version="1.0"?>
<!-- <text>comment</text> -->
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100000 100000">
  <title>The   Map</title>
  <rect width="10" height="10"/>
  <text x="1" y="2">North <tspan>Gate</tspan></text>
  <svg:text/>
  <svg:text>  </svg:text>
  <svg:text>South &amp; East</svg:text>
  <desc>not shown</desc>
</svg>)");
  EXPECT_EQ(x.text, "The Map\nNorth Gate\nSouth & East");
  EXPECT_TRUE(x.images.isEmpty());
  EXPECT_TRUE(extractSvgText(u"<svg><rect/></svg>").text.isEmpty());
}

TEST(XhtmlExtract, LaysOutAtTheEndOfAGivenTextAsOnItsOwn) {
  // Written after what the text holds already, with offsets counted from
  // there, a document reads exactly as it does alone; what stood before is
  // left as it was.
  const char *const docs[] = {
      "<h1 id=\"a\">Title</h1><p>one <b>two</b> <i>three</i></p><p><img src=\"x.png\"/></p><p>after</p>",
      "<div id=\"only\"><img src=\"p.jpg\"/><img src=\"q.jpg\"/></div>",
      "<p><b>open to the end <i>and more</p>",
      "<pre>  keep\n   these  </pre><p>x <br/> y</p><p>&nbsp;</p><p>z</p>",
      "<p>a < b and c</p><p>d</p>",
      "<!DOCTYPE html [<!ENTITY e \"expanded &amp; long\">]><html><body><p>&e;&e;&e;</p></body></html>",
      "<p>marker\x02 chars\x01 dropped\x04</p>",
      "<p>text then a picture</p><img src=\"end.png\"/>",
      "",
      "<p> </p><div></div>",
  };
  for (const char *doc : docs) {
    SCOPED_TRACE(doc);
    const QString in = body(QString::fromUtf8(doc));
    const XhtmlDoc alone = extractXhtml(in);
    // The second start text ends in two line breaks, so trimming or joining at the seam that
    // reached back into it would show.
    for (const QString &before : {QString(), QStringLiteral("earlier text\n\n")}) {
      QString out = before;
      const XhtmlDoc into = extractXhtmlInto(in, out);
      // The words go to out only; the returned record carries just the offsets, and its own text
      // stays empty.
      EXPECT_TRUE(into.text.isEmpty());
      EXPECT_EQ(out, before + alone.text);
      XhtmlDoc laid = into;
      // Cuts off what stood before, so the record looks like one from extractXhtml. With 14
      // characters in front, a picture at 4 must still be reported at 4, not at 18.
      laid.text = out.sliced(before.size());
      EXPECT_EQ(describe(laid), describe(alone));
    }
  }
}

TEST(XhtmlExtract, AnSvgDrawsSomethingWhenItHoldsAShapeATextOrAPicture) {
  // Element names are compared whole, with an optional svg: prefix, so "rectangle" is not a rect.
  // Words in title or desc draw nothing, a shape inside a comment doesn't count, and a shape
  // nested in a group does.
  struct Case {
    const char *svg;
    bool draws;
  } cases[] = {
      {"<svg><rect width=\"1\" height=\"1\"/></svg>", true},
      {"<svg:svg><svg:path d=\"M0 0L1 1\"/></svg:svg>", true},
      {"<svg><text>Words</text></svg>", true},
      {"<svg><g><image xlink:href=\"p.jpg\"/></g></svg>", true},
      {"<svg><use href=\"#a\"/></svg>", true},
      {"<svg><title>Only a title</title><desc>and words</desc></svg>", false},
      {"<svg><!-- <rect/> --><title>t</title></svg>", false},
      {"<svg><rectangle/></svg>", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(svgDrawsSomething(QString::fromUtf8(c.svg)), c.draws) << c.svg;
}
