// The EPUB web view on a real web engine, offscreen: the injected bars, moving
// between documents, the contents overlay, the position kept, and the ways
// back to the text reader.

#include "epub_web_fixture.h"

#include "application/reader/reader_position.h"
#include "core/i18n/tr.h"
#include "presentation/epub_web/web_view_module.h"
#include "presentation/reader/reader_line_model.h"
#include "support/module_files.h"

#include <QFile>

#include <unistd.h>

using namespace parvel;
using namespace parvel::web_test;

namespace {

using EpubWebView = WebViewFixture;

// Builds small EPUB files, opens them in the web view and drives the injected bars through element
// ids, checking the page by script and the C++ side through the session and the store. Loading is
// asynchronous, so a step that changes the document waits for the injection count to grow before
// the new page is examined. Progress is read from the store only after the screen has been popped
// and the home screen is on top again. Mode and progress are kept by book hash, which is what lets
// a test plant a state before opening and look it up after closing.
EpubBuilder threeChapters(const QString &first = QStringLiteral("첫째 장 문단")) {
  return EpubBuilder()
      .title(QStringLiteral("세 장의 책"))
      .chapter("Text/c1.xhtml", EpubBuilder::xhtml(QStringLiteral("<h1>하나</h1>") + para(first, 80)))
      .chapter("Text/c2.xhtml",
               EpubBuilder::xhtml(QStringLiteral("<h1>둘</h1>") + para("둘째 장 문단", 80) +
                                  QStringLiteral("<h2 id=\"part2\">뒷부분</h2>") + para("뒷부분 문단", 40)))
      .chapter("Text/c3.xhtml", EpubBuilder::xhtml(QStringLiteral("<h1>셋</h1>") + para("셋째 장 문단", 80)))
      .nav("nav.xhtml", {{"Text/c1.xhtml", "하나"},
                         {"Text/c2.xhtml", "둘"},
                         {"Text/c2.xhtml#part2", "뒷부분"},
                         {"Text/c3.xhtml", "셋"}});
}

// Run in the page by js(). The tests compare only the end of the path, so they do not depend on
// what the engine puts before the book's own folders.
const QString kPath = QStringLiteral("location.pathname");

} // namespace

TEST_F(EpubWebView, FirstOpenShowsTheFirstDocumentWithItsBarsAndMovesBetweenDocuments) {
  const QString path = writeBook(threeChapters());
  EpubWebScreen *s = open(path, recordOf(path, QStringLiteral("세 장의 책")));
  ASSERT_NE(s, nullptr);
  // The session counts documents from 0 while the bar counts from 1, so spine 0 here goes with "1
  // / 3" below and spine 1 with "2 / 3" after the next button.
  EXPECT_EQ(s->session().spine(), 0);
  EXPECT_TRUE(js(s, kPath).toString().endsWith(QStringLiteral("/OEBPS/Text/c1.xhtml")));
  EXPECT_EQ(epubModeOf(store, s->book().hash), QStringLiteral("web"));
  // Bars are there but closed; the menu button shows.
  EXPECT_TRUE(
      js(s, "!!document.getElementById('__pv_top') && !!document.getElementById('__pv_bar')").toBool());
  EXPECT_FALSE(js(s, "document.getElementById('__pv_bar').classList.contains('on')").toBool());
  EXPECT_EQ(js(s, "document.getElementById('__pv_title').textContent").toString(),
            QStringLiteral("세 장의 책"));
  EXPECT_EQ(js(s, "document.getElementById('__pv_pos').textContent").toString(), QStringLiteral("1 / 3"));

  click(s, "__pv_fab");
  ASSERT_TRUE(until(s, "document.getElementById('__pv_bar').classList.contains('on')"));
  // The class changes inside the page, while menu() is what the session knows of it, so each side
  // needs its own wait.
  ASSERT_TRUE(test::waitUntil([&] { return s->session().menu(); }, 10s)); // reported
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
  shot(QStringLiteral("epub_web_bars_light.png"));
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, true));
  shot(QStringLiteral("epub_web_bars_dark.png"));
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));

  click(s, "__pv_next");
  // The first document accounts for one injection, so the next button brings the count to 2, the
  // previous button to 3 and the contents entry to 4. Going back to a document counts again.
  ASSERT_TRUE(waitInjections(s, 2));
  EXPECT_EQ(s->session().spine(), 1);
  EXPECT_TRUE(js(s, kPath).toString().endsWith(QStringLiteral("/c2.xhtml")));
  // The open menu stays open in the next document.
  EXPECT_TRUE(js(s, "document.getElementById('__pv_bar').classList.contains('on')").toBool());
  EXPECT_EQ(js(s, "document.getElementById('__pv_pos').textContent").toString(), QStringLiteral("2 / 3"));
  click(s, "__pv_prev");
  ASSERT_TRUE(waitInjections(s, 3));
  EXPECT_EQ(s->session().spine(), 0);

  // The contents overlay: its entry opens the document and the fragment.
  click(s, "__pv_toc_btn");
  ASSERT_TRUE(until(s, "document.getElementById('__pv_toc').classList.contains('on')"));
  // One row for each of the four nav entries; the one marked as a sub-entry matches the single
  // entry of threeChapters() that carries a fragment.
  EXPECT_EQ(js(s, "document.querySelectorAll('#__pv_toc .i').length").toInt(), 4);
  EXPECT_EQ(js(s, "document.querySelectorAll('#__pv_toc .i.sub').length").toInt(), 1);
  EXPECT_EQ(js(s, "document.querySelector('#__pv_toc .i.cur').textContent").toString(),
            QStringLiteral("하나"));
  shot(QStringLiteral("epub_web_contents_light.png"));
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, true));
  shot(QStringLiteral("epub_web_contents_dark.png"));
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
  // Index 2 is the third row, Text/c2.xhtml#part2. Its centre is measured in the page and then
  // clicked as a point, so the click goes to whatever is really drawn there and would miss if
  // something covered the row.
  const QVariantList row =
      js(s, "(function(){var r=document.querySelectorAll('#__pv_toc .i')[2].getBoundingClientRect();"
            "return [r.left+r.width/2, r.top+r.height/2];})()")
          .toList();
  ASSERT_EQ(row.size(), 2);
  clickAt(s, QPoint(int(row[0].toDouble()), int(row[1].toDouble())));
  // Both conditions are needed: the spine index says which document is meant, the count says that
  // its page has received the script.
  ASSERT_TRUE(test::waitUntil([&] { return s->session().spine() == 1 && s->injections() >= 4; }, 60s));
  EXPECT_EQ(js(s, "location.hash").toString(), QStringLiteral("#part2"));
  // The fragment stands after the first 80 paragraphs of the document, so reaching it must leave
  // the page scrolled. It is waited for because the scroll may follow the injection.
  EXPECT_TRUE(until(s, "window.scrollY > 0"));

  // Back closes the open menu first, then the screen.
  ASSERT_TRUE(until(s, "document.getElementById('__pv_bar').classList.contains('on')"));
  s->setFocus();
  nav->maybePop();
  ASSERT_TRUE(until(s, "!document.getElementById('__pv_bar').classList.contains('on')"));
  EXPECT_EQ(screen(), s);
  nav->maybePop();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
  const std::optional<ReadingProgress> p = store.progress(recordOf(path).hash);
  ASSERT_TRUE(p.has_value());
  // The place stored is the document reached through the contents, index 1. The character offset
  // belongs to the text reader, which never opened this book, so it stays 0.
  EXPECT_EQ(p->pageIndex, 1);
  EXPECT_EQ(p->charOffset, 0);
}

// The page script's texts come in the UI language; the bars and the contents
// in English, light and dark.
TEST_F(EpubWebView, TheInjectedTextsFollowTheUiLanguage) {
  const AppLang saved = appLang();
  // The language is switched before the book is opened, so the texts injected into its first
  // document are already the English ones.
  setAppLang(AppLang::en);
  const QString path = writeBook(threeChapters());
  EpubWebScreen *s = open(path, recordOf(path, QStringLiteral("Three chapters")));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(js(s, "document.getElementById('__pv_fab').textContent").toString(), QStringLiteral("☰ Menu"));
  click(s, "__pv_fab");
  ASSERT_TRUE(until(s, "document.getElementById('__pv_bar').classList.contains('on')"));
  EXPECT_EQ(js(s, "document.getElementById('__pv_text').textContent").toString(),
            QStringLiteral("Text mode"));
  EXPECT_EQ(js(s, "document.getElementById('__pv_toc_btn').textContent").toString(),
            QStringLiteral("☰ Contents"));
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
  shot(QStringLiteral("epub_web_bars_light_en.png"));
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, true));
  shot(QStringLiteral("epub_web_bars_dark_en.png"));
  click(s, "__pv_toc_btn");
  ASSERT_TRUE(until(s, "document.getElementById('__pv_toc').classList.contains('on')"));
  // The scheme is still dark from the last picture of the bars, so the contents are taken dark
  // first and light second.
  shot(QStringLiteral("epub_web_contents_dark_en.png"));
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
  shot(QStringLiteral("epub_web_contents_light_en.png"));
  setAppLang(saved);
}

// A stored position is planted first, and the book is then opened twice. The ratio must come back
// on both opens, but it must not be applied to another document reached from there.
TEST_F(EpubWebView, TheScrollRatioIsRestoredOnReopenOnly) {
  const QString path = writeBook(threeChapters());
  const Book book = recordOf(path);
  ReadingProgress start;
  start.bookHash = book.hash;
  // An arbitrary offset of the text reader. The web view has no use for it and must hand it back
  // unchanged when it stores its own place, which is checked after the first close.
  start.charOffset = 4321;
  start.pageIndex = 2;
  start.scrollRatio = 0.5;
  start.updatedAt = Instant::now();
  store.putProgress(start);

  EpubWebScreen *s = open(path, book);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->session().spine(), 2);
  // The span is the full scroll distance of the page: scrolling to it gives ratio 1.0 below. The
  // margin of 0.02 allows for scroll positions that do not fall exactly on the ratio.
  ASSERT_TRUE(until(s, "Math.abs(window.scrollY / window.__pvSpan() - 0.5) < 0.02"));
  // The page reports where it is; scroll on to three quarters.
  js(s, "window.__pvMoved(); window.scrollTo(0, window.__pvSpan() * 0.75)");
  // Closing stores what the session knows, so the report must have arrived before pop(); otherwise
  // the old 0.5 could be stored.
  ASSERT_TRUE(test::waitUntil([&] { return std::abs(s->session().ratio() - 0.75) < 0.02; }, 20s));
  s->pop();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
  std::optional<ReadingProgress> p = store.progress(book.hash);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->pageIndex, 2);
  EXPECT_NEAR(*p->scrollRatio, 0.75, 0.02);
  EXPECT_EQ(p->charOffset, 4321);

  // Reopened: the same place; closing before any report keeps it.
  s = open(path, book);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(until(s, "Math.abs(window.scrollY / window.__pvSpan() - 0.75) < 0.02"));
  // Another document starts at its top, and its end is not the book's end.
  click(s, "__pv_fab");
  ASSERT_TRUE(until(s, "document.getElementById('__pv_bar').classList.contains('on')"));
  click(s, "__pv_prev");
  ASSERT_TRUE(waitInjections(s, 2));
  // The ratio of 0.75 belonged to document 2. Carried over to document 1 it would leave the page
  // scrolled.
  EXPECT_EQ(js(s, "window.scrollY").toDouble(), 0.0);
  js(s, "window.__pvMoved(); window.scrollTo(0, window.__pvSpan())");
  ASSERT_TRUE(test::waitUntil([&] { return s->session().ratio() == 1.0; }, 20s));
  s->pop();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
  p = store.progress(book.hash);
  EXPECT_EQ(p->pageIndex, 1);
  // The session holds exactly 1.0, the end of document 1 of 0 to 2. Stored as it is, that would
  // read as the end of the book, so a document before the last is stored with this constant
  // instead.
  EXPECT_EQ(p->scrollRatio, kRatioBeforeLastDocument);
}

TEST_F(EpubWebView, TheTextViewAnswerSwitchesTheModeAndOpensTheReader) {
  const QString path = writeBook(threeChapters());
  // Opened once as text, then chosen in its own layout.
  test::wait(openPathAndRead(home, *container, path, {.waitReaderClosed = false}));
  ReaderScreen *r = readerOf(path);
  ASSERT_NE(r, nullptr);
  // The book is copied while the reader is still on the stack; popToRoot() takes the reader away,
  // and the old pointer is not used after it.
  const Book book = r->view()->book();
  nav->popToRoot();
  setEpubMode(store, book.hash, QStringLiteral("web"));

  // Here the option to return before the reader closes is not given, so the open is spawned and
  // the test watches for the screen instead of waiting for the call to end.
  spawn(openPathAndRead(home, *container, path));
  ASSERT_TRUE(test::waitUntil([&] { return screen() && screen()->injections() > 0; }, 60s));
  EpubWebScreen *s = screen();
  EXPECT_EQ(s->book().hash, book.hash);
  click(s, "__pv_fab");
  ASSERT_TRUE(until(s, "document.getElementById('__pv_top').classList.contains('on')"));
  click(s, "__pv_text");
  ASSERT_NE(readerOf(path), nullptr);
  EXPECT_EQ(readerOf(path)->view()->book().hash, book.hash);
  EXPECT_EQ(epubModeOf(store, book.hash), QStringLiteral("text"));
}

TEST_F(EpubWebView, TheReadersOriginalCommandOpensTheWebViewAboveIt) {
  const QString path = writeBook(threeChapters());
  test::wait(openPathAndRead(home, *container, path, {.waitReaderClosed = false}));
  ReaderScreen *r = readerOf(path);
  ASSERT_NE(r, nullptr);
  // The reader's command relies on this entry of the format table, which names the web view as the
  // original form of an EPUB.
  EXPECT_EQ(bookFormat(r->view()->book().type).original, BookOriginal::epubWeb);
  r->view()->runCommand(ReaderCommand::epubWeb);
  ASSERT_TRUE(test::waitUntil([&] { return screen() && screen()->injections() > 0; }, 60s));
  EXPECT_EQ(epubModeOf(store, r->view()->book().hash), QStringLiteral("web"));
  screen()->pop();
  // The same reader object must be on top again: the web view is pushed above it and does not
  // replace it.
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == r; }, 20s));
}

// The text-view answer brings the reader to where the web view was left (the
// same document, the same share of it), whether the web view was opened over
// the reader by its "원본" command or by the open of a book last read there.
TEST_F(EpubWebView, TheTextViewAnswerBringsTheReaderToTheWebViewsPlace) {
  for (const bool overTheReader : {true, false}) {
    SCOPED_TRACE(overTheReader ? "over the reader" : "by the open");
    // Both rounds share one store. A different first chapter and file name make the second book a
    // different one, so the mode and progress left by the first round cannot decide its result.
    const QString path = writeBook(
        threeChapters(overTheReader ? QStringLiteral("첫째 장 문단") : QStringLiteral("다른 첫째 장 문단")),
        overTheReader ? QStringLiteral("a.epub") : QStringLiteral("b.epub"));
    test::wait(openPathAndRead(home, *container, path, {.waitReaderClosed = false}));
    ReaderScreen *r = readerOf(path);
    ASSERT_NE(r, nullptr);
    const QString hash = r->view()->book().hash;
    const qint64 startOffset = r->view()->position()->offset();
    if (overTheReader) {
      r->view()->runCommand(ReaderCommand::epubWeb);
    } else {
      nav->popToRoot();
      setEpubMode(store, hash, QStringLiteral("web"));
      spawn(openPathAndRead(home, *container, path));
    }
    ASSERT_TRUE(test::waitUntil([&] { return screen() && screen()->injections() > 0; }, 60s));
    EpubWebScreen *s = screen();
    click(s, "__pv_fab");
    ASSERT_TRUE(until(s, "document.getElementById('__pv_top').classList.contains('on')"));
    click(s, "__pv_next");
    ASSERT_TRUE(waitInjections(s, 2));
    ASSERT_EQ(s->session().spine(), 1);
    js(s, "window.__pvMoved(); window.scrollTo(0, window.__pvSpan() * 0.5)");
    ASSERT_TRUE(test::waitUntil([&] { return std::abs(s->session().ratio() - 0.5) < 0.02; }, 20s));
    // The text button belongs to the bars of the new document, so their open state is waited for
    // again after the move.
    ASSERT_TRUE(until(s, "document.getElementById('__pv_top').classList.contains('on')"));
    click(s, "__pv_text");

    ReaderScreen *back = readerOf(path);
    ASSERT_NE(back, nullptr);
    if (overTheReader) {
      EXPECT_EQ(back, r); // the same reader, moved
    }
    const QString text = back->view()->model()->text();
    // The model's text holds the whole book, so the first paragraph of chapters two and three mark
    // the bounds of chapter two. A phrase that is not found gives -1 and fails the assertions
    // below.
    const qint64 second = text.indexOf(QStringLiteral("둘째 장 문단 0"));
    const qint64 third = text.indexOf(QStringLiteral("셋째 장 문단 0"));
    ASSERT_GT(second, 0);
    ASSERT_GT(third, second);
    // Accepts the middle half of the chapter, since half of the scroll distance is not exactly
    // half of the characters. With the second chapter at 1000 and the third at 5000, an offset
    // passes from 2001 to 3999.
    const auto inTheMiddleOfTheSecond = [&] {
      const qint64 at = back->view()->position()->offset();
      return at > second + (third - second) / 4 && at < second + (third - second) * 3 / 4;
    };
    EXPECT_TRUE(test::waitUntil(inTheMiddleOfTheSecond, 20s))
        << back->view()->position()->offset() << " start " << startOffset << " in " << second << ".."
        << third;
    EXPECT_EQ(epubModeOf(store, hash), QStringLiteral("text"));
    nav->popToRoot();
    ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
    // The reader's close stores the place it was moved to.
    const std::optional<ReadingProgress> p = store.progress(hash);
    ASSERT_TRUE(p.has_value());
    EXPECT_GT(p->charOffset, second + (third - second) / 4);
  }
}

// The spine points straight at a JPEG and a PNG, with no XHTML at all. There is no text to read or
// to hash, so an ordinary open must end in the web view, with the book known by the SHA-256 of its
// file.
TEST_F(EpubWebView, AnEpubWithoutTextOpensInTheWebViewUnderItsFileHash) {
  const QImage page = [] {
    QImage i(300, 420, QImage::Format_RGB32);
    i.fill(QColor(0x33, 0x66, 0x99));
    return i;
  }();
  QByteArray jpeg, png;
  {
    QBuffer b(&jpeg);
    b.open(QIODevice::WriteOnly);
    page.save(&b, "JPEG");
    QBuffer c(&png);
    c.open(QIODevice::WriteOnly);
    page.save(&c, "PNG");
  }
  const QString opf = QStringLiteral(
      "<package version=\"3.0\"><metadata><meta property=\"rendition:layout\">pre-paginated</meta></metadata>"
      "<manifest>"
      "<item id=\"p1\" href=\"images/p1.jpg\" media-type=\"image/jpeg\"/>"
      "<item id=\"p2\" href=\"images/p2.png\" media-type=\"image/png\"/>"
      "</manifest><spine page-progression-direction=\"rtl\"><itemref idref=\"p1\"/><itemref idref=\"p2\"/>"
      "</spine></package>");
  const QString path = writeBook(
      EpubBuilder().packageXml(opf).file("OEBPS/images/p1.jpg", jpeg).file("OEBPS/images/p2.png", png),
      QStringLiteral("만화 1권.epub"));
  spawn(openPathAndRead(home, *container, path));
  ASSERT_TRUE(test::waitUntil([&] { return screen() && screen()->injections() > 0; }, 60s));
  EpubWebScreen *s = screen();
  EXPECT_EQ(s->book().hash, fileSha256Hex(path));
  EXPECT_EQ(s->session().total(), 2);
  // The natural width is that of the picture made above, which shows that the JPEG was really
  // decoded and not just referred to.
  ASSERT_TRUE(until(s, "document.images.length == 1 && document.images[0].naturalWidth == 300"));
  const std::optional<Book> stored = store.book(fileSha256Hex(path));
  ASSERT_TRUE(stored.has_value());
  // The package has no title element, so the title is the file name without its extension.
  EXPECT_EQ(stored->title, QStringLiteral("만화 1권"));
  EXPECT_EQ(stored->charCount, 0);
  EXPECT_TRUE(store.bookChapters(stored->hash).isEmpty());
  EXPECT_EQ(s->blockedRequests(), 0);
}

TEST_F(EpubWebView, WithoutItsSandboxTheWebViewSaysSoAndTheApplicationGoesOn) {
  // Chromium refuses to run its sandbox as root. For another user the engine would start normally
  // and there would be no failure to observe.
  if (::geteuid() != 0)
    GTEST_SKIP() << "only root cannot run the sandbox here";
  const QString path = writeBook(threeChapters());
  const QByteArray kept = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
  qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  spawn(openEpubWebView(home, *container, path, recordOf(path)));
  const bool shown = test::waitUntil([&] { return screen() != nullptr; }, 30s);
  // The variable is put back before the assertion, because a failed ASSERT returns at once and
  // would leave later tests without it.
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", kept);
  ASSERT_TRUE(shown);
  EXPECT_EQ(screen()->webView(), nullptr);
  EXPECT_TRUE(saysItCannotBeShown());
  nav->maybePop();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
  EXPECT_FALSE(store.progress(recordOf(path).hash).has_value()); // nothing shown, nothing stored
}

// The engine lives in a module loaded on the first web view; a module that
// is missing or is no library leaves the web view with its error line, and
// the application goes on.
TEST_F(EpubWebView, WithoutItsEngineModuleTheWebViewSaysSoAndTheApplicationGoesOn) {
  const QString path = writeBook(threeChapters());
  for (const QString &module :
       test::unusableModuleFiles(dir.path(), QStringLiteral("libparvel_webview.so"))) {
    SCOPED_TRACE(module.toStdString());
    setWebViewModuleFile(module);
    spawn(openEpubWebView(home, *container, path, recordOf(path)));
    const bool shown = test::waitUntil([&] { return screen() != nullptr; }, 30s);
    // The real module is set again before the assertion, so that a failed round does not leave the
    // unusable file in place for later tests.
    setWebViewModuleFile(QStringLiteral(PARVEL_WEBVIEW_MODULE));
    ASSERT_TRUE(shown);
    EXPECT_EQ(screen()->webView(), nullptr);
    EXPECT_TRUE(saysItCannotBeShown());
    nav->maybePop();
    ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
    EXPECT_FALSE(store.progress(recordOf(path).hash).has_value());
  }
  // The real module again: the next web view works.
  EpubWebScreen *s = open(path, recordOf(path));
  // A failed load must not be remembered: after the unusable files, the same process can still
  // load the engine.
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->webView(), nullptr);
}
