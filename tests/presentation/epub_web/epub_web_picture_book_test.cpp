// A comic whose picture pages carry fallbacks to descriptions, in the web
// layout: its pages show their pictures, and its contents overlay lists
// every entry (hidden ones too), each leading to its page.

#include "epub_web_fixture.h"

#include "support/picture_book.h"

using namespace parvel;
using namespace parvel::web_test;

namespace {

using WebPictureBook = WebViewFixture;

} // namespace

TEST_F(WebPictureBook, ItsPagesShowTheirPicturesAndTheContentsLeadToEachOfThem) {
  const fixture::PictureBook comic = fixture::comicWithFallbacks();
  const QString path = writeBook(comic.book, QStringLiteral("comic.epub"));
  EpubWebScreen *s = open(path, recordOf(path, QStringLiteral("창가의 고양이")));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->session().total(), comic.pictures.size());
  const QString picture = QStringLiteral("document.images.length == 1 && document.images[0].complete && "
                                         "document.images[0].naturalWidth == 360 && "
                                         "decodeURIComponent(document.images[0].src).endsWith('/%1')");
  ASSERT_TRUE(until(s, picture.arg(comic.pictures[0])));
  EXPECT_FALSE(js(s, "document.body.textContent").toString().contains(comic.descriptionWord));
  // The compositor has drawn the page's picture: its colour near its left
  // edge (the picture, 360 pixels wide, stands in the middle), below the
  // top bar and beside the light bars drawn across it.
  auto near = [&](QColor colour) {
    const QImage now = window.grab().toImage();
    const QColor at = now.pixelColor(now.width() / 2 - 165, now.height() / 3);
    return std::abs(at.red() - colour.red()) + std::abs(at.green() - colour.green()) +
               std::abs(at.blue() - colour.blue()) <
           40;
  };
  auto drawn = [&](QColor colour) { return test::waitUntil([&] { return near(colour); }, 30s); };
  EXPECT_TRUE(drawn(comic.colours[0]));
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
  shot(QStringLiteral("epub_web_comic_light.png"));
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, true));
  shot(QStringLiteral("epub_web_comic_dark.png"));

  // The contents overlay: every entry, the hidden ones and the one labelled
  // by a picture too.
  click(s, "__pv_fab");
  ASSERT_TRUE(until(s, "document.getElementById('__pv_bar').classList.contains('on')"));
  click(s, "__pv_toc_btn");
  ASSERT_TRUE(until(s, "document.getElementById('__pv_toc').classList.contains('on')"));
  const QStringList rows =
      js(s, "Array.prototype.map.call(document.querySelectorAll('#__pv_toc .i'), function (e) {"
            "return e.textContent; })")
          .toStringList();
  QStringList titles;
  for (const auto &entry : comic.contents)
    titles.append(entry.first);
  EXPECT_EQ(rows, titles);
  // The overlay is drawn over the page.
  EXPECT_TRUE(test::waitUntil([&] { return !near(comic.colours[0]); }, 30s));
  shot(QStringLiteral("epub_web_comic_contents_dark.png"));
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
  shot(QStringLiteral("epub_web_comic_contents_light.png"));

  // Each entry leads to its page's picture: the hidden one, the one linking
  // a page's description, the one on the PSD page.
  int injections = s->injections();
  for (int entry : {2, 3, 5}) {
    SCOPED_TRACE(entry);
    if (!js(s, "document.getElementById('__pv_toc').classList.contains('on')").toBool()) {
      if (!js(s, "document.getElementById('__pv_bar').classList.contains('on')").toBool()) {
        click(s, "__pv_fab");
        ASSERT_TRUE(until(s, "document.getElementById('__pv_bar').classList.contains('on')"));
      }
      click(s, "__pv_toc_btn");
      ASSERT_TRUE(until(s, "document.getElementById('__pv_toc').classList.contains('on')"));
    }
    const QVariantList row =
        js(s, QStringLiteral("(function(){var r=document.querySelectorAll('#__pv_toc .i')[%1]"
                             ".getBoundingClientRect();return [r.left+r.width/2, r.top+r.height/2];})()")
                  .arg(entry))
            .toList();
    ASSERT_EQ(row.size(), 2);
    clickAt(s, QPoint(int(row[0].toDouble()), int(row[1].toDouble())));
    const int page = comic.contents[entry].second;
    ASSERT_TRUE(
        test::waitUntil([&] { return s->session().spine() == page && s->injections() > injections; }, 60s));
    injections = s->injections();
    EXPECT_TRUE(until(s, picture.arg(comic.pictures[page])));
    EXPECT_TRUE(drawn(comic.colours[page]));
  }
  EXPECT_EQ(s->blockedRequests(), 0);
}
