// Pages the web view shows whole, drawn by the real engine: a pre-paginated
// book's pages scaled into the window and centred, a page at a time; covers
// made of one picture or one drawing fitted into the window.

#include "epub_web_fixture.h"

#include <unistd.h>

using namespace parvel;
using namespace parvel::web_test;

namespace {

// The page's colour and the colour of the mark in its bottom right corner.
const QColor kPage(0xcc, 0x00, 0x33);
const QColor kCorner(0x00, 0x66, 0xcc);

bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
}

QString package(const QString &metadata, const QString &manifest, const QString &spine) {
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"id\">"
             "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title>"
             "<dc:identifier id=\"id\">urn:uuid:5</dc:identifier>%1</metadata><manifest>%2</manifest>"
             "<spine>%3</spine></package>")
      .arg(metadata, manifest, spine);
}

QString item(const QString &id, const QString &href, const QString &type = "application/xhtml+xml",
             const QString &extra = {}) {
  return QStringLiteral("<item id=\"%1\" href=\"%2\" media-type=\"%3\"%4/>").arg(id, href, type, extra);
}

QString xhtml(const QString &head, const QString &body, const QString &bodyAttrs = {}) {
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
             "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>t</title>%1</head>"
             "<body%3>%2</body></html>")
      .arg(head, body, bodyAttrs);
}

// A hand-made fixed-layout page of 600 by 800: its own colour over the
// whole page, a mark in its bottom right corner, its number as text.
QString fixedPage(int n, bool viewport) {
  return xhtml(
      (viewport ? QStringLiteral("<meta name=\"viewport\" content=\"width=600, height=800\"/>") : QString()) +
          QStringLiteral("<style>body{margin:0;width:600px;height:800px;position:relative;"
                         "background:%1;overflow:hidden}"
                         "p{position:absolute;left:40px;top:40px;margin:0;font:40px sans-serif;color:#fff}"
                         "#corner{position:absolute;right:0;bottom:0;width:60px;height:60px;background:%2}"
                         "</style>")
              .arg(kPage.name(), kCorner.name()),
      QStringLiteral("<p>Page %1</p><div id=\"corner\"></div>").arg(n));
}

EpubBuilder fixedBook(bool prePaginated, bool viewport) {
  QString manifest, spine;
  EpubBuilder b;
  for (int i = 1; i <= 3; ++i) {
    manifest += item(QStringLiteral("p%1").arg(i), QStringLiteral("p%1.xhtml").arg(i));
    spine += QStringLiteral("<itemref idref=\"p%1\"/>").arg(i);
    b.file(QStringLiteral("OEBPS/p%1.xhtml").arg(i), fixedPage(i, viewport).toUtf8());
  }
  b.packageXml(package(
      prePaginated ? QStringLiteral("<meta property=\"rendition:layout\">pre-paginated</meta>") : QString(),
      manifest, spine));
  return b;
}

// A picture of 600 by 800 in the page's colour, the mark in its corner.
QByteArray coverPng() {
  QImage i(600, 800, QImage::Format_RGB32);
  i.fill(kPage);
  for (int y = 740; y < 800; ++y)
    for (int x = 540; x < 600; ++x)
      i.setPixelColor(x, y, kCorner);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  i.save(&buffer, "PNG");
  return out;
}

// A drawing of the same page, or of one of another size.
QByteArray coverSvg(const QString &rootAttrs, QSize size = {600, 800}) {
  return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" %1><rect width=\"%4\" height=\"%5\" "
                        "fill=\"%2\"/><rect x=\"%6\" y=\"%7\" width=\"60\" height=\"60\" fill=\"%3\"/></svg>")
      .arg(rootAttrs, kPage.name(), kCorner.name())
      .arg(size.width())
      .arg(size.height())
      .arg(size.width() - 60)
      .arg(size.height() - 60)
      .toUtf8();
}

// A book whose first document is the cover, then one chapter of text.
EpubBuilder coverBook(const QString &coverDocument) {
  return EpubBuilder()
      .packageXml(package(
          {}, item("cover", "cover.xhtml") + item("c1", "c1.xhtml") + item("img", "cover.png", "image/png"),
          "<itemref idref=\"cover\"/><itemref idref=\"c1\"/>"))
      .file("OEBPS/cover.xhtml", coverDocument.toUtf8())
      .file("OEBPS/cover.png", coverPng())
      .file("OEBPS/c1.xhtml", xhtml({}, para("The first chapter's text.", 60)).toUtf8());
}

class WholePages : public WebViewFixture {
protected:
  void SetUp() override {
    WebViewFixture::SetUp();
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
      GTEST_SKIP() << "the web engine's sandbox does not run as root: run this test as a normal user";
  }

  // Where the page's colour and its corner mark are drawn in the web view,
  // once the compositor has drawn the page so (two equal pictures in turn).
  struct Drawn {
    QRect page, corner;
    QSize view;
  };
  Drawn drawn(EpubWebScreen *s) {
    QWidget *view = s->webView()->widget();
    const QRect area(view->mapTo(&window, QPoint(0, 0)), view->size());
    auto extents = [](const QImage &image, QColor colour) {
      int left = image.width(), right = -1, top = image.height(), bottom = -1;
      for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
          if (!near(QColor(line[x]), colour))
            continue;
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
      return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
    };
    const QImage image = window.grab().toImage().copy(area).convertToFormat(QImage::Format_RGB32);
    return {extents(image, kPage), extents(image, kCorner), area.size()};
  }

  // The page stands whole in the view at the size that fits it, with its
  // sides' proportions (3 by 4), centred; its corner mark is in sight.
  // A picture of pixels is not enlarged past them (grows false).
  void expectWholeAndCentred(EpubWebScreen *s, const char *where, QSizeF page = {600, 800},
                             bool grows = true) {
    SCOPED_TRACE(where);
    Drawn d;
    const auto fits = [&] {
      d = drawn(s);
      const QSize v = d.view;
      const double f = std::min({v.width() / page.width(), v.height() / page.height(), grows ? 1e9 : 1.0});
      const QSizeF want(page.width() * f, page.height() * f);
      const QPointF at((v.width() - want.width()) / 2, (v.height() - want.height()) / 2);
      return !d.page.isEmpty() && std::abs(d.page.width() - want.width()) <= 3 &&
             std::abs(d.page.height() - want.height()) <= 3 && std::abs(d.page.left() - at.x()) <= 2 &&
             std::abs(d.page.top() - at.y()) <= 2 && !d.corner.isEmpty() &&
             std::abs(d.corner.right() - d.page.right()) <= 2 &&
             std::abs(d.corner.bottom() - d.page.bottom()) <= 2;
    };
    EXPECT_TRUE(test::waitUntil(fits, 30s))
        << "view " << d.view.width() << "x" << d.view.height() << ", page at " << d.page.x() << ","
        << d.page.y() << " " << d.page.width() << "x" << d.page.height() << ", corner at " << d.corner.x()
        << "," << d.corner.y() << " " << d.corner.width() << "x" << d.corner.height();
  }

  void resizeWindow(QSize size) {
    window.resize(size);
    ASSERT_TRUE(test::waitUntil([&] { return window.size() == size; }, 10s));
  }

  void shots(const QString &name) {
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
    shot(name + QStringLiteral("_light.png"));
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, true));
    shot(name + QStringLiteral("_dark.png"));
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
  }
};

} // namespace

// Every page of a pre-paginated book (said by its package, or by its pages'
// viewports) is scaled whole into the window and centred, refits when the
// window changes, turns a page at a time and is the place kept.
TEST_F(WholePages, APrePaginatedBooksPagesAreShownWholeAPageAtATime) {
  struct Case {
    const char *name;
    bool prePaginated, viewport;
  } cases[] = {
      {"pre-paginated with viewports", true, true},
      {"viewports only", false, true},
      {"pre-paginated only", true, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    resizeWindow({1280, 900});
    const QString path =
        writeBook(fixedBook(c.prePaginated, c.viewport), QStringLiteral("fixed%1.epub").arg(n++));
    const Book book = recordOf(path);
    EpubWebScreen *s = open(path, book);
    ASSERT_NE(s, nullptr);
    expectWholeAndCentred(s, "1280x900");
    if (n == 1)
      shots(QStringLiteral("epub_web_fixed_1280x900"));
    resizeWindow({1000, 600});
    expectWholeAndCentred(s, "resized to 1000x600");
    if (n == 1)
      shots(QStringLiteral("epub_web_fixed_1000x600"));

    // A page turns as one page: the next key shows the next page whole.
    QTest::keyClick(window.windowHandle(), Qt::Key_PageDown);
    ASSERT_TRUE(test::waitUntil([&] { return s->session().spine() == 1 && s->injections() >= 2; }, 30s))
        << s->session().spine();
    EXPECT_TRUE(until(s, "document.querySelector('p').textContent == 'Page 2'"));
    expectWholeAndCentred(s, "the second page");
    QTest::keyClick(window.windowHandle(), Qt::Key_PageUp);
    ASSERT_TRUE(test::waitUntil([&] { return s->session().spine() == 0 && s->injections() >= 3; }, 30s));
    expectWholeAndCentred(s, "back on the first page");
    QTest::keyClick(window.windowHandle(), Qt::Key_PageDown);
    ASSERT_TRUE(test::waitUntil([&] { return s->session().spine() == 1 && s->injections() >= 4; }, 30s));

    // The place is the page: it is stored and shown whole again on reopening.
    s->pop();
    ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
    const std::optional<ReadingProgress> p = store.progress(book.hash);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->pageIndex, 1);
    s = open(path, book);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->session().spine(), 1);
    EXPECT_TRUE(until(s, "document.querySelector('p').textContent == 'Page 2'"));
    expectWholeAndCentred(s, "reopened");
    s->pop();
    ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
  }
}

// A document that is one picture or one drawing, as covers are made, fits
// the window whole (a picture of pixels is not enlarged past them) and turns
// as one page; the text after it flows as before.
TEST_F(WholePages, ACoverOfOnePictureOrDrawingFitsTheWindowWhole) {
  const QString xlink = QStringLiteral("xmlns:xlink=\"http://www.w3.org/1999/xlink\"");
  const QByteArray wide = coverSvg(QStringLiteral("width=\"1600\" height=\"1000\""), {1600, 1000});
  struct Case {
    const char *name;
    QString document;
    QSizeF size = {600, 800};
    bool grows = true;
  } cases[] = {
      {"calibre's title page",
       xhtml(
           QStringLiteral(
               "<meta name=\"calibre:cover\" content=\"true\"/><style type=\"text/css\">"
               "@page{padding:0pt;margin:0pt}body{text-align:center;padding:0pt;margin:0pt}</style>"),
           QStringLiteral("<div><svg xmlns=\"http://www.w3.org/2000/svg\" %1 version=\"1.1\" width=\"100%\" "
                          "height=\"100%\" viewBox=\"0 0 600 800\" preserveAspectRatio=\"none\"><image "
                          "width=\"600\" height=\"800\" xlink:href=\"cover.png\"/></svg></div>")
               .arg(xlink))},
      {"a drawing around the cover picture",
       xhtml({}, QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" %1 viewBox=\"0 0 600 800\"><image "
                                "width=\"100%\" height=\"100%\" xlink:href=\"cover.png\"/></svg>")
                     .arg(xlink))},
      {"the cover picture alone",
       xhtml(QStringLiteral("<style>.cover{text-align:center;margin:1em}</style>"),
             QStringLiteral("<div class=\"cover\"><p><img src=\"cover.png\" alt=\"Cover\"/></p></div>")),
       {600, 800},
       false},
      {"a drawing without a viewBox",
       xhtml({}, QString::fromUtf8(coverSvg(QStringLiteral("width=\"600\" height=\"800\""))))},
      {"a wide drawing carried in a data: address",
       xhtml({}, QStringLiteral("<p><img alt=\"\" src=\"data:image/svg+xml;base64,%1\"/></p>")
                     .arg(QString::fromLatin1(wide.toBase64()))),
       {1600, 1000},
       false},
  };
  const QSize sizes[] = {{1280, 900}, {1000, 600}};
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    resizeWindow(sizes[0]);
    const QString path = writeBook(coverBook(c.document), QStringLiteral("cover%1.epub").arg(n++));
    EpubWebScreen *s = open(path, recordOf(path));
    ASSERT_NE(s, nullptr);
    for (const QSize &size : sizes) {
      resizeWindow(size);
      expectWholeAndCentred(s, size.width() == 1280 ? "1280x900" : "1000x600", c.size, c.grows);
      if (n == 1)
        shots(QStringLiteral("epub_web_cover_%1x%2").arg(size.width()).arg(size.height()));
    }
    QTest::keyClick(window.windowHandle(), Qt::Key_PageDown);
    ASSERT_TRUE(test::waitUntil([&] { return s->session().spine() == 1 && s->injections() >= 2; }, 30s));
    EXPECT_TRUE(until(s, "document.scrollingElement.scrollHeight > 2 * window.innerHeight"));
    EXPECT_TRUE(until(s, "(function(){var r=document.querySelector('p').getBoundingClientRect();"
                         "return r.left > 0 && r.right < window.innerWidth;})()"));
    s->pop();
    ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
  }
}

// The navigation document shown as a page leaves out what it marks hidden,
// also where the book's own style sheet sets how its lists are laid out.
TEST_F(WholePages, ANavigationDocumentShownAsAPageKeepsItsHiddenEntriesHidden) {
  const QString contents =
      QStringLiteral("<nav epub:type=\"toc\" id=\"toc\"><h1>Contents</h1><ol>"
                     "<li><a href=\"c1.xhtml\">Chapter One</a></li>"
                     "<li hidden=\"\"><a href=\"c1.xhtml#s\">Hidden Section</a></li>"
                     "<li><a href=\"c1.xhtml#t\">Chapter Two</a><ol hidden=\"hidden\"><li><a "
                     "href=\"c1.xhtml#u\">Hidden Part</a>"
                     "</li></ol></li></ol></nav>"
                     "<nav epub:type=\"landmarks\" hidden=\"hidden\"><h2>Hidden Guide</h2><ol><li>"
                     "<a epub:type=\"bodymatter\" href=\"c1.xhtml\">Hidden Start</a></li></ol></nav>"
                     "<nav epub:type=\"page-list\" hidden=\"\"><ol><li><a href=\"c1.xhtml\">Hidden Page "
                     "1</a></li></ol></nav>");
  struct Case {
    const char *name;
    QString style;
  } cases[] = {
      {"no style of its own", QString()},
      {"a style sheet laying out every list and entry",
       QStringLiteral("nav,ol,h1,h2{display:block}li{display:list-item;list-style:none}"
                      "nav[epub|type]{display:block}")},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString head =
        c.style.isEmpty()
            ? QString()
            : QStringLiteral("<style>@namespace epub \"http://www.idpf.org/2007/ops\";%1</style>")
                  .arg(c.style);
    const EpubBuilder book =
        EpubBuilder()
            .packageXml(package({},
                                item("nav", "nav.xhtml", "application/xhtml+xml", " properties=\"nav\"") +
                                    item("c1", "c1.xhtml"),
                                "<itemref idref=\"nav\"/><itemref idref=\"c1\"/>"))
            .file("OEBPS/nav.xhtml", xhtml(head, contents).toUtf8())
            .file("OEBPS/c1.xhtml", xhtml({}, para("Text", 5)).toUtf8());
    const QString path = writeBook(book, QStringLiteral("nav%1.epub").arg(n++));
    EpubWebScreen *s = open(path, recordOf(path));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(until(s, "document.body.innerText.indexOf('Chapter Two') >= 0"));
    EXPECT_EQ(js(s, "document.body.innerText.indexOf('Hidden')").toInt(), -1)
        << js(s, "document.body.innerText").toString().toStdString();
    EXPECT_EQ(js(s, "Array.prototype.filter.call(document.querySelectorAll('[hidden]'),"
                    "function (e) { return e.getClientRects().length > 0; }).length")
                  .toInt(),
              0);
    if (n == 2)
      shots(QStringLiteral("epub_web_nav_page"));
    s->pop();
    ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
  }
}
