#include "core/epub/xhtml_extract.h"
#include "core/util/errors.h"

#include "epub_printers.h"

#include <gtest/gtest.h>

using namespace parvel;

namespace {

QString body(const QString &inner) {
  return "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n<title>T</title>\n"
         "<style>p { color: red }</style>\n</head>\n<body>\n" +
         inner + "\n</body>\n</html>\n";
}

QString u16(const char16_t *s) {
  return QString::fromUtf16(s);
}

} // namespace

TEST(XhtmlExtract, LaysOutBlocksAndWhiteSpace) {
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
  EXPECT_EQ(extractXhtml(u"<p>a</p>x < y").text, "a\nx < y");
}

TEST(XhtmlExtract, PlacesImagesOnLinesOfTheirOwn) {
  {
    const XhtmlDoc doc = extractXhtml(body("<p>one<img src=\"a.png\" alt=\"\"/>two</p>"));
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
    EXPECT_EQ(doc.text, "x\n\n");
    EXPECT_EQ(doc.images, (QList<XhtmlImage>{{2, "1.png"}, {3, "2.png"}}));
  }
  {
    const XhtmlDoc doc = extractXhtml(
        body("<p>a<img src=\"data:image/png;base64,xx\"/>b</p>"
             "<svg><svg:image xlink:href=\"cover%20a.jpg\" width=\"1\"/></svg><p>c</p>"
             "<image href=\"plain.png\"/><p>d</p><img src=\"\"/><p>e</p><img src=\"a&amp;b.png\"/><p>f</p>"));
    EXPECT_EQ(doc.text, "a\nb\n\nc\n\nd\ne\n\nf");
    EXPECT_EQ(doc.images, (QList<XhtmlImage>{{4, "cover%20a.jpg"}, {7, "plain.png"}, {12, "a&b.png"}}));
  }
}

TEST(XhtmlExtract, RecordsAnchorsAtTheirFirstVisibleCharacter) {
  const XhtmlDoc doc = extractXhtml(body("<p>intro</p>\n<h2 id=\"s1\">Title</h2>"
                                         "<p class=\"c\" xml:id=\"x1\"> <span id=\"late\">t</span>ext</p>"
                                         "<p ID=\"caps\">no</p><p id=\"s1\">again</p>"
                                         "<a id=\"first\" name=\"n\" id=\"last\"/>z<p id='q'>&amp;</p>"
                                         "<p id=\"end\"></p>"));
  EXPECT_EQ(doc.text, "intro\nTitle\ntext\nno\nagain\nz\n&");
  EXPECT_EQ(doc.anchors.value("s1", -1), 6);
  EXPECT_EQ(doc.anchors.value("x1", -1), 12);
  EXPECT_EQ(doc.anchors.value("late", -1), 12);
  EXPECT_EQ(doc.anchors.value("last", -1), 26);
  EXPECT_EQ(doc.anchors.value("q", -1), 28);
  EXPECT_FALSE(doc.anchors.contains("caps"));
  EXPECT_FALSE(doc.anchors.contains("first"));
  EXPECT_FALSE(doc.anchors.contains("end")); // nothing visible follows
  EXPECT_EQ(doc.anchors.size(), 5);
}

TEST(XhtmlExtract, RecordsStyleRunsInTheOrderTheyEnd) {
  {
    const XhtmlDoc doc = extractXhtml(body("<h2 id=\"s\">Head</h3><p><i>x <b>y</b> z</i> <strong>S</strong>"
                                           "<em>E</em></p><p><b>open"));
    EXPECT_EQ(doc.text, "Head\nx y z SE\nopen");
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
    const XhtmlDoc doc = extractXhtml(body("<p>a</p><pre class=\"c\">\n\n  line <b id=\"no\">one</b>   \r\n  "
                                           "  line&nbsp;two<br/>three\t\n\n</pre>"
                                           "<p>b</p>"));
    EXPECT_EQ(doc.text, "a\n  line one\n    line two\nthree\nb");
    EXPECT_TRUE(doc.styles.isEmpty());
    EXPECT_TRUE(doc.anchors.isEmpty());
  }
  {
    const XhtmlDoc doc = extractXhtml(body("<p>a</p><pre> <i> </i> </pre><p>b</p>"));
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
  const QString opens = QStringLiteral("<p <b <script ").repeated(10000) + "y";
  EXPECT_TRUE(extractXhtml(opens).text.endsWith(u'y'));
  const QString empties = "<p>" + QStringLiteral("<br <p>").repeated(10000) + "</x>z";
  EXPECT_TRUE(extractXhtml(empties).text.endsWith(u'z'));
  const QString ids = "<p" + QStringLiteral(" id=\"").repeated(20000) + ">w";
  EXPECT_EQ(extractXhtml(ids).text, "w");
}

TEST(XhtmlExtract, OnePassAndRuleByRuleAgree) {
  const QString docs[] = {
      body("<h2 id=\"a\">T</h2 ><p>x <B>y</b > <em>z</EM></p><br/><hr /><br "
           "class=\"c\"/><table><tr><td>1</td></tr>"
           "</table></h7><h1/><strong>s</strongx><i>i</i ><bx>q</bx><figcaption>f</figcaption><>"),
      body("<p>a <b <i>b</i></p><x <h2>c</h2>"), // tags that overlap
      body("<p id=\"x<y\">ids may hold a bracket</p><p>&lt;b&gt;</p>"),
      body("<p>one</p><pre>two <b>2</b></pre><img src=\"i.png\"/><div> </div>"),
      "<h3>unclosed < tag <b>bold",
  };
  for (const QString &doc : docs) {
    QStringList preOne, preEach;
    EXPECT_EQ(detail::markXhtml(doc, preOne, true), detail::markXhtml(doc, preEach, false))
        << doc.toStdString();
    EXPECT_EQ(preOne, preEach);
  }
}

TEST(XhtmlExtract, RefusesHugeDocuments) {
  const QString huge(kMaxXhtmlChars + 1, u' ');
  EXPECT_THROW(extractXhtml(huge), FormatError);
}

TEST(XhtmlExtract, CommentsCdataInstructionsAndTheDoctypeAreReadAsAnXmlReaderReadsThem) {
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
  EXPECT_EQ(x.text,
            u16(u"Made by ACME & Sons.\nSecret:!\na < b && <i>c</i>\nx ACME & Sons y\n<>&\"' AB &unknown;"));
  EXPECT_TRUE(x.styles.isEmpty());
}

TEST(XhtmlExtract, AnSvgDocumentGivesTheWordsOfItsTitleAndTextElements) {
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
