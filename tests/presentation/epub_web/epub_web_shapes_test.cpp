// Books shaped like the public EPUB 3 samples open in the web view: fixed
// layout with picture and SVG pages, vertical Japanese, right-to-left
// Hebrew and Arabic, media overlays, obfuscated fonts.

#include "epub_web_fixture.h"

using namespace parvel;
using namespace parvel::web_test;

namespace {

using BookShapes = WebViewFixture;

// Makes one small book for each kind of layout in memory, then opens them one after another in a
// single test. The helpers produce the parts of a book (pictures, the package document, XHTML
// pages), and shapes() joins them into entries that carry the book, its number of documents and a
// script condition. The test writes each entry to a file, waits for its condition in the first
// document, checks that the bars were injected, moves on one document where there is one, and
// returns to the home screen before the next entry.
QByteArray imageBytes(const char *format, QColor colour) {
  QImage i(200, 300, QImage::Format_RGB32);
  i.fill(colour);
  QByteArray out;
  QBuffer b(&out);
  b.open(QIODevice::WriteOnly);
  i.save(&b, format);
  return out;
}

// Fills in all parts with one arg() call, so a percent sign followed by a digit inside a part is
// not taken for a placeholder. The spine attributes follow the element name directly and must
// therefore begin with a space, as in " page-progression-direction=\"rtl\"". The parts are
// inserted as they are, so they must already be well-formed XML.
QString package(const QString &metadata, const QString &manifest, const QString &spine,
                const QString &spineAttrs = QString()) {
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"id\">"
             "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title>%1"
             "</metadata><manifest>%2</manifest><spine%4>%3</spine></package>")
      .arg(metadata, manifest, spine, spineAttrs);
}

// Wraps the parts in an XHTML page. As in package(), the attributes for the root element need a
// leading space, and the head and body must be well-formed, because the result is parsed as XML.
QString doc(const QString &head, const QString &body, const QString &htmlAttrs = QString()) {
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
             "xmlns:epub=\"http://www.idpf.org/2007/ops\"%3><head><title>t</title>%1</head>"
             "<body>%2</body></html>")
      .arg(head, body, htmlAttrs);
}

// The names and conditions are string literals, so the plain pointers stay valid when entries are
// copied into the list.
struct Shape {
  const char *name;
  EpubBuilder book;
  // Counts the spine's itemrefs, not the manifest's items: the media overlay book lists three
  // items but has one document.
  int documents;
  const char *ready; // true in the first document once it shows what it should
};

// The conditions ask for what each shape can really show. Natural picture sizes prove that an
// image was decoded, and computed styles prove that the writing direction took effect. The audio
// and the font are only one byte repeated, so those two books ask for their text, and the font
// book also for its style sheet; neither expects sound or glyphs from them.
QList<Shape> shapes() {
  const QString item = QStringLiteral("<item id=\"%1\" href=\"%2\" media-type=\"%3\"%4/>");
  // Gives one manifest entry: it("a", "img/p1.jpg", "image/jpeg") becomes an item with that id,
  // address and type. The addresses are relative to the package, so each must match a file() path
  // with OEBPS/ before it. Extra attributes need a leading space.
  auto it = [&](const char *id, const char *href, const char *type, const char *extra = "") {
    return item.arg(QLatin1String(id), QLatin1String(href), QLatin1String(type), QLatin1String(extra));
  };
  QList<Shape> out;

  // A comic: JPEG and PNG pages straight in the spine, fixed layout.
  out.append({"fixed layout JPEG and PNG pages",
              EpubBuilder()
                  .packageXml(package(
                      "<meta property=\"rendition:layout\">pre-paginated</meta>",
                      it("a", "img/p1.jpg", "image/jpeg") + it("b", "img/p2.png", "image/png"),
                      "<itemref idref=\"a\"/><itemref idref=\"b\"/>", " page-progression-direction=\"rtl\""))
                  .file("OEBPS/img/p1.jpg", imageBytes("JPEG", Qt::darkRed))
                  .file("OEBPS/img/p2.png", imageBytes("PNG", Qt::darkGreen)),
              2, "document.images[0].naturalHeight == 300"});

  // SVG pages: one SVG file in the spine, one XHTML page wrapping an SVG
  // with a fixed viewport, as the sample comics do.
  const QString svg = QStringLiteral(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"300\" viewBox=\"0 0 200 300\">"
      "<rect width=\"200\" height=\"300\" fill=\"#246\"/></svg>");
  // The condition runs in the first document, the bare SVG file, and expects it in document.images
  // with the drawing's own width of 200. So an SVG in the spine has to be shown as a picture
  // within a page, while the second document carries the same drawing inline.
  out.append(
      {"SVG pages",
       EpubBuilder()
           .packageXml(package("<meta property=\"rendition:layout\">pre-paginated</meta>",
                               it("s", "page1.svg", "image/svg+xml") +
                                   it("x", "page2.xhtml", "application/xhtml+xml", " properties=\"svg\""),
                               "<itemref idref=\"s\"/><itemref idref=\"x\"/>"))
           .file("OEBPS/page1.svg", svg.toUtf8())
           .file("OEBPS/page2.xhtml",
                 doc("<meta name=\"viewport\" content=\"width=200, height=300\"/>", svg).toUtf8()),
       2, "document.images[0].naturalWidth == 200"});

  // Vertical Japanese, pages turning right to left.
  out.append(
      {"vertical Japanese",
       EpubBuilder()
           .packageXml(package("<dc:language>ja</dc:language>",
                               it("c", "c1.xhtml", "application/xhtml+xml") + it("v", "v.css", "text/css"),
                               "<itemref idref=\"c\"/>", " page-progression-direction=\"rtl\""))
           .file("OEBPS/v.css", "html{writing-mode:vertical-rl;-epub-writing-mode:vertical-rl}")
           .file("OEBPS/c1.xhtml",
                 doc("<link rel=\"stylesheet\" type=\"text/css\" href=\"v.css\"/>",
                     QStringLiteral(
                         "<p>吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。</p>"),
                     " xml:lang=\"ja\"")
                     .toUtf8()),
       1, "getComputedStyle(document.documentElement).writingMode == 'vertical-rl'"});

  // Right to left: Hebrew and Arabic documents.
  out.append(
      {"right-to-left Hebrew and Arabic",
       EpubBuilder()
           .packageXml(package(
               "<dc:language>he</dc:language>",
               it("h", "he.xhtml", "application/xhtml+xml") + it("a", "ar.xhtml", "application/xhtml+xml"),
               "<itemref idref=\"h\"/><itemref idref=\"a\"/>", " page-progression-direction=\"rtl\""))
           .file("OEBPS/he.xhtml", doc({}, QStringLiteral("<p>בראשית ברא אלהים את השמים ואת הארץ.</p>"),
                                       " xml:lang=\"he\" dir=\"rtl\"")
                                       .toUtf8())
           .file("OEBPS/ar.xhtml", doc({}, QStringLiteral("<p>في البدء خلق الله السماوات والأرض.</p>"),
                                       " xml:lang=\"ar\" dir=\"rtl\"")
                                       .toUtf8()),
       2, "getComputedStyle(document.body).direction == 'rtl'"});

  // Media overlays: a SMIL file and its audio beside each document.
  out.append(
      {"media overlays",
       EpubBuilder()
           .packageXml(package("<meta property=\"media:duration\">0:00:02.000</meta>",
                               it("c", "c1.xhtml", "application/xhtml+xml", " media-overlay=\"mo\"") +
                                   it("mo", "c1.smil", "application/smil+xml") +
                                   it("au", "audio/c1.mp3", "audio/mpeg"),
                               "<itemref idref=\"c\"/>"))
           .file("OEBPS/c1.xhtml",
                 doc({}, QStringLiteral("<p><span id=\"s1\">Read along.</span></p>")).toUtf8())
           .file("OEBPS/c1.smil",
                 "<smil xmlns=\"http://www.w3.org/ns/SMIL\" version=\"3.0\"><body><par id=\"p1\">"
                 "<text src=\"c1.xhtml#s1\"/><audio src=\"audio/c1.mp3\" clipBegin=\"0s\" clipEnd=\"2s\"/>"
                 "</par></body></smil>")
           .file("OEBPS/audio/c1.mp3", QByteArray(512, '\0')),
       1, "!!document.getElementById('s1')"});

  // Obfuscated fonts: listed in encryption.xml with the IDPF algorithm and
  // used by the style sheet.
  out.append(
      {"obfuscated fonts",
       EpubBuilder()
           .packageXml(package("<dc:identifier id=\"id\">urn:uuid:1234</dc:identifier>",
                               it("c", "c1.xhtml", "application/xhtml+xml") +
                                   it("f", "fonts/f.otf", "application/vnd.ms-opentype") +
                                   it("s", "style.css", "text/css"),
                               "<itemref idref=\"c\"/>"))
           .file("META-INF/encryption.xml",
                 "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
                 "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>"
                 "<enc:EncryptionMethod Algorithm=\"http://www.idpf.org/2008/embedding\"/>"
                 "<enc:CipherData><enc:CipherReference URI=\"OEBPS/fonts/f.otf\"/></enc:CipherData>"
                 "</enc:EncryptedData></encryption>")
           .file("OEBPS/fonts/f.otf", QByteArray(2048, '\x5a'))
           .file("OEBPS/style.css",
                 "@font-face{font-family:Ob;src:url(fonts/f.otf)}body{font-family:Ob,serif}")
           .file("OEBPS/c1.xhtml", doc("<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>",
                                       QStringLiteral("<p id=\"p\">Obfuscated font text.</p>"))
                                       .toUtf8()),
       1, "!!document.getElementById('p') && document.styleSheets.length >= 1"});
  return out;
}

} // namespace

TEST_F(BookShapes, EveryShapeOpensInTheWebView) {
  int n = 0;
  for (const Shape &shape : shapes()) {
    SCOPED_TRACE(shape.name);
    // The counter gives each book its own file, shape0.epub to shape5.epub, within the one test.
    const QString path = writeBook(shape.book, QStringLiteral("shape%1.epub").arg(n++));
    EpubWebScreen *s = open(path, recordOf(path));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->session().total(), shape.documents);
    EXPECT_TRUE(until(s, QString::fromLatin1(shape.ready)));
    // The menu button must exist on picture pages too, since without it there is no way to open
    // the bars and move on.
    EXPECT_TRUE(js(s, "!!document.getElementById('__pv_fab')").toBool());
    // A book of one document has nowhere to go, so the next button is tried only from two
    // documents up. The bars have to be open before it can be clicked.
    if (shape.documents > 1) {
      click(s, "__pv_fab");
      ASSERT_TRUE(until(s, "document.getElementById('__pv_bar').classList.contains('on')"));
      click(s, "__pv_next");
      // Waits for the second document's own injection as well as the index. A failure here is
      // recorded without leaving the test, so the screen is still closed below.
      EXPECT_TRUE(test::waitUntil([&] { return s->session().spine() == 1 && s->injections() >= 2; }, 60s));
    }
    // Read after the moves, so the count covers the first document and, where there is one, the
    // second with its pictures and style sheets.
    EXPECT_EQ(s->blockedRequests(), 0);
    s->pop();
    // The next shape opens from the home screen, so the loop goes on only when this one has left
    // the stack. If it has not, the assertion ends the test, because the following results would
    // mean nothing.
    ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
  }
}
