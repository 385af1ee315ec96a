// Reading in the web view as a reader does: the place along the way the
// document scrolls, the reader's page keys and taps across documents, the
// heading of a contents jump in sight, Korean kept whole, the reading
// sessions and the progress the library shows.

#include "epub_web_fixture.h"

#include "application/library/library_list_model.h"
#include "application/reader/page_estimator.h"
#include "application/reader/reader_position.h"
#include "data/local/store/sqlite_db.h"
#include "presentation/library_screen/books_tab.h"
#include "presentation/reader/reader_line_model.h"

#include <QJsonObject>

#include <unistd.h>

using namespace parvel;
using namespace parvel::web_test;

namespace {

class WebReading : public WebViewFixture {
protected:
  void SetUp() override {
    WebViewFixture::SetUp();
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
      GTEST_SKIP() << "the web engine's sandbox does not run as root: run this test as a normal user";
  }

  // A key as the window gets it.
  void key(EpubWebScreen *, Qt::Key k) { QTest::keyClick(window.windowHandle(), k); }

  // A trusted click at the middle of the n-th element the selector finds.
  void clickOn(EpubWebScreen *s, const QString &selector, int n = 0) {
    const QVariantList r =
        js(s,
           QStringLiteral("(function(){var e=document.querySelectorAll(\"%1\")[%2];if(!e)return [];"
                          "var b=e.getBoundingClientRect();return [b.left+b.width/2,b.top+b.height/2];})()")
               .arg(selector)
               .arg(n))
            .toList();
    ASSERT_EQ(r.size(), 2) << selector.toStdString();
    clickAt(s, QPoint(int(r[0].toDouble()), int(r[1].toDouble())));
  }

  // Opened once as text (so the library knows its text), then in its own
  // layout as the library opens a book last read there.
  EpubWebScreen *openStraightIntoTheWebView(const QString &path, Book *book) {
    test::wait(openPathAndRead(home, *container, path, {.waitReaderClosed = false}));
    ReaderScreen *r = readerOf(path);
    if (!r)
      return nullptr;
    *book = r->view()->book();
    text_ = r->view()->model()->text();
    // Closed once it has counted its pages, as a reader leaves it.
    test::waitUntil([&] { return r->view()->position()->pageInfo().has_value(); }, 20s);
    nav->popToRoot();
    setEpubMode(store, book->hash, QStringLiteral("web"));
    spawn(openPathAndRead(home, *container, path));
    test::waitUntil([&] { return screen() && screen()->injections() > 0; }, 60s);
    return screen() && screen()->injections() > 0 ? screen() : nullptr;
  }

  // The reading sessions stored for a book, oldest first.
  QList<QJsonObject> sessionsOf(const QString &hash) {
    QList<QJsonObject> out;
    for (qint64 id = 1; id < 100; ++id)
      if (const std::optional<QJsonObject> row = store.sessionByRowId(id))
        if (row->value(QStringLiteral("book_hash")).toString() == hash)
          out.append(*row);
    return out;
  }

  QString text_;
};

EpubBuilder longBook(const QString &style = {}) {
  const QString css = style.isEmpty() ? QString() : QStringLiteral("<style>%1</style>").arg(style);
  return EpubBuilder()
      .title(QStringLiteral("긴 책"))
      .chapter("Text/c1.xhtml",
               EpubBuilder::xhtml(css + QStringLiteral("<h1>하나</h1>") + para("첫째 장 문단", 120)))
      .chapter("Text/c2.xhtml",
               EpubBuilder::xhtml(css + QStringLiteral("<h1>둘</h1>") + para("둘째 장 문단", 80) +
                                  QStringLiteral("<h2 id=\"part2\">뒷부분</h2>") + para("뒷부분 문단", 60)))
      .chapter("Text/c3.xhtml",
               EpubBuilder::xhtml(css + QStringLiteral("<h1>셋</h1>") + para("셋째 장 문단", 80)))
      .nav("nav.xhtml", {{"Text/c1.xhtml", "하나"},
                         {"Text/c2.xhtml", "둘"},
                         {"Text/c2.xhtml#part2", "뒷부분"},
                         {"Text/c3.xhtml", "셋"}});
}

} // namespace

// The ratio runs along the block direction: down for horizontal text (the
// stored value exactly as before), right to left for vertical-rl; a reopen
// comes back to the same place.
TEST_F(WebReading, ThePlaceIsKeptAlongTheWayTheDocumentScrolls) {
  struct Case {
    const char *name;
    QString style;
    QString offset; // the page's own offset along its block direction
  };
  const Case cases[] = {
      {"horizontal", QString(),
       QStringLiteral("window.scrollY / (document.scrollingElement.scrollHeight - "
                      "window.innerHeight)")},
      {"vertical-rl", QStringLiteral("html{writing-mode:vertical-rl}"),
       QStringLiteral("-window.scrollX / (document.scrollingElement.scrollWidth - window.innerWidth)")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = writeBook(longBook(c.style), QString::fromLatin1(c.name) + ".epub");
    const Book book = recordOf(path);
    EpubWebScreen *s = open(path, book);
    ASSERT_NE(s, nullptr);
    key(s, Qt::Key_PageDown);
    key(s, Qt::Key_PageDown);
    ASSERT_TRUE(until(s, c.offset + QStringLiteral(" > 0.05")));
    double shown = 0;
    ASSERT_TRUE(test::waitUntil(
        [&] {
          shown = js(s, c.offset).toDouble();
          return shown > 0 && s->session().ratio() == shown;
        },
        20s))
        << s->session().ratio() << " shown " << shown;
    s->pop();
    ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
    const std::optional<ReadingProgress> p = store.progress(book.hash);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->pageIndex, 0);
    EXPECT_EQ(p->scrollRatio, shown);

    s = open(path, book);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(until(s, QStringLiteral("Math.abs(%1 - %2) < 0.01").arg(c.offset).arg(shown)))
        << js(s, c.offset).toDouble();
    s->pop();
    ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
  }
}

// The reader's page commands: Page Down, Space and taps in the bottom band
// go on, over a document's end to the next one's start; Page Up at a
// document's start goes back to the previous one's end.
TEST_F(WebReading, ThePageKeysAndTapsGoOnAcrossDocuments) {
  const QString path = writeBook(longBook());
  EpubWebScreen *s = open(path, recordOf(path));
  ASSERT_NE(s, nullptr);
  key(s, Qt::Key_Space);
  ASSERT_TRUE(until(s, "window.scrollY > 0"));
  // A tap in the bottom band turns a page, one in the top band turns back.
  const double before = js(s, "window.scrollY").toDouble();
  clickAt(s, QPoint(s->width() / 2, s->height() * 9 / 10));
  ASSERT_TRUE(until(s, QStringLiteral("window.scrollY > %1").arg(before + 10)));
  clickAt(s, QPoint(s->width() / 2, s->height() / 10));
  ASSERT_TRUE(until(s, QStringLiteral("Math.abs(window.scrollY - %1) < 2").arg(before)));
  // On to the end of the first document, and over it.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        if (s->session().spine() == 1)
          return true;
        key(s, Qt::Key_PageDown);
        return false;
      },
      60s));
  ASSERT_TRUE(waitInjections(s, 2));
  EXPECT_TRUE(js(s, "location.pathname").toString().endsWith(QStringLiteral("/c2.xhtml")));
  EXPECT_EQ(js(s, "window.scrollY").toDouble(), 0.0);
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
  shot(QStringLiteral("epub_web_page_keys_light.png"));
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, true));
  shot(QStringLiteral("epub_web_page_keys_dark.png"));
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
  // Back over its start: the first document, at its end.
  key(s, Qt::Key_PageUp);
  ASSERT_TRUE(test::waitUntil([&] { return s->session().spine() == 0 && s->injections() >= 3; }, 60s));
  EXPECT_TRUE(until(s, "window.__pvRatio() > 0.99"));
  EXPECT_TRUE(js(s, "location.pathname").toString().endsWith(QStringLiteral("/c1.xhtml")));
}

// A book whose spine progresses right to left mirrors the page commands:
// Left and the left side go on, Right and the right side go back, and the
// bar's buttons swap sides; a book without it keeps them as they were.
TEST_F(WebReading, PagesThatProgressRightToLeftMirrorThePageCommands) {
  struct Case {
    const char *name;
    QString progression;
    Qt::Key nextKey, prevKey;
    QString leftButton;   // the bar's button on the left
    QStringList leftTap;  // the page commands a tap on the left side gives, then the top band's
    QStringList rightTap; // the same for the right side
  };
  const Case cases[] = {
      {"none", QString(), Qt::Key_Right, Qt::Key_Left, QStringLiteral("__pv_prev"), {"-"}, {"-"}},
      {"ltr", QStringLiteral("ltr"), Qt::Key_Right, Qt::Key_Left, QStringLiteral("__pv_prev"), {"-"}, {"-"}},
      {"rtl",
       QStringLiteral("rtl"),
       Qt::Key_Left,
       Qt::Key_Right,
       QStringLiteral("__pv_next"),
       {"+", "-"},
       {"-", "-"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EpubBuilder b = longBook();
    if (!c.progression.isEmpty())
      b.pageProgression(c.progression);
    const QString path = writeBook(b, QString::fromLatin1(c.name) + ".epub");
    EpubWebScreen *s = open(path, recordOf(path));
    ASSERT_NE(s, nullptr);

    // The page commands the host sends are logged; a tap in the top band
    // (always a page back) comes last, so when it shows, the side tap
    // before it has been carried out too.
    const auto sideTap = [&](double across) {
      js(s, "window.__testSteps = []; window.__testPage = window.__testPage || window.__pvPage;"
            "window.__pvPage = function (f) { window.__testSteps.push(f > 0 ? '+' : '-');"
            "return window.__testPage(f); }; true");
      clickAt(s, QPoint(int(s->width() * across), s->height() / 2));
      clickAt(s, QPoint(s->width() / 2, s->height() / 10));
      EXPECT_TRUE(until(s, "window.__testSteps[window.__testSteps.length - 1] === '-'"));
      return js(s, "window.__testSteps").toStringList();
    };
    key(s, Qt::Key_PageDown);
    ASSERT_TRUE(until(s, "window.scrollY > 0"));
    EXPECT_EQ(sideTap(0.1), c.leftTap);
    EXPECT_EQ(sideTap(0.9), c.rightTap);

    key(s, c.nextKey);
    ASSERT_TRUE(test::waitUntil([&] { return s->session().spine() == 1 && s->injections() >= 2; }, 60s));
    key(s, c.prevKey);
    ASSERT_TRUE(test::waitUntil([&] { return s->session().spine() == 0 && s->injections() >= 3; }, 60s));
    key(s, c.nextKey);
    ASSERT_TRUE(test::waitUntil([&] { return s->session().spine() == 1 && s->injections() >= 4; }, 60s));

    click(s, "__pv_fab");
    ASSERT_TRUE(until(s, "document.getElementById('__pv_bar').classList.contains('on')"));
    const QString left =
        js(s, "(function(){var p=document.getElementById('__pv_prev'),"
              "n=document.getElementById('__pv_next');"
              "return p.getBoundingClientRect().left < n.getBoundingClientRect().left ? p.id : n.id;})()")
            .toString();
    EXPECT_EQ(left, c.leftButton);
    // It points left, also as drawn: in a right-to-left run the glyph would be mirrored.
    EXPECT_EQ(js(s, QStringLiteral("document.getElementById('%1').textContent").arg(left)).toString(),
              QStringLiteral("\u2039"));
    for (const char *id : {"__pv_prev", "__pv_next"})
      EXPECT_EQ(js(s, QStringLiteral("getComputedStyle(document.getElementById('%1')).direction")
                          .arg(QString::fromLatin1(id)))
                    .toString(),
                QStringLiteral("ltr"))
          << id;
    EXPECT_EQ(js(s, "document.getElementById('__pv_pos').textContent").toString(), QStringLiteral("2 / 3"));
    const QString name = QStringLiteral("epub_web_progression_%1").arg(QString::fromLatin1(c.name));
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
    shot(name + QStringLiteral("_light.png"));
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, true));
    shot(name + QStringLiteral("_dark.png"));
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
    // The bar's left button: back for a book read left to right, on for one
    // read right to left.
    click(s, left);
    const int expected = left == u"__pv_next" ? 2 : 0;
    EXPECT_TRUE(
        test::waitUntil([&] { return s->session().spine() == expected && s->injections() >= 5; }, 60s))
        << s->session().spine();
    s->pop();
    ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
  }
}

// A contents jump with the bars open shows its heading below the top bar:
// a chapter's start (with or without an anchor on its heading) as well as an
// anchor in the middle of a document.
TEST_F(WebReading, AContentsJumpShowsItsHeadingBelowTheTopBar) {
  const QString path =
      writeBook(EpubBuilder()
                    .title(QStringLiteral("긴 책"))
                    .chapter("Text/c1.xhtml",
                             EpubBuilder::xhtml(QStringLiteral("<h1>하나</h1>") + para("첫째 장 문단", 120)))
                    .chapter("Text/c2.xhtml",
                             EpubBuilder::xhtml(QStringLiteral("<h1>둘</h1>") + para("둘째 장 문단", 80) +
                                                QStringLiteral("<h2 id=\"part2\">뒷부분</h2>") +
                                                para("뒷부분 문단", 60)))
                    .chapter("Text/c3.xhtml", EpubBuilder::xhtml(QStringLiteral("<h1 id=\"c3\">제3장</h1>") +
                                                                 para("셋째 장 문단", 80)))
                    .nav("nav.xhtml", {{"Text/c1.xhtml", "하나"},
                                       {"Text/c2.xhtml", "둘"},
                                       {"Text/c2.xhtml#part2", "뒷부분"},
                                       {"Text/c3.xhtml#c3", "제3장"}}));
  EpubWebScreen *s = open(path, recordOf(path));
  ASSERT_NE(s, nullptr);
  click(s, "__pv_fab");
  ASSERT_TRUE(until(s, "document.getElementById('__pv_top').classList.contains('on')"));
  struct Case {
    const char *name;
    int row;   // of the contents list
    int spine; // the document it shows
    const char *heading;
  };
  const Case cases[] = {
      {"start", 1, 1, "h1"},
      {"anchor_at_start", 3, 2, "#c3"},
      {"anchor_inside", 2, 1, "#part2"},
  };
  int injections = s->injections();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    click(s, "__pv_toc_btn");
    ASSERT_TRUE(until(s, "document.getElementById('__pv_toc').classList.contains('on')"));
    clickOn(s, QStringLiteral("#__pv_toc .i"), c.row);
    ASSERT_TRUE(test::waitUntil(
        [&] { return s->session().spine() == c.spine && s->injections() > injections; }, 60s));
    injections = s->injections();
    ASSERT_TRUE(until(s, "document.getElementById('__pv_top').classList.contains('on')"));
    const QString headingTop = QStringLiteral("document.querySelector('%1').getBoundingClientRect().top")
                                   .arg(QLatin1String(c.heading));
    const QString barBottom =
        QStringLiteral("document.getElementById('__pv_top').getBoundingClientRect().bottom");
    EXPECT_TRUE(
        until(s, headingTop + " >= " + barBottom + " - 1 && " + headingTop + " < window.innerHeight / 3"))
        << js(s, headingTop).toDouble() << " bar " << js(s, barBottom).toDouble();
    // Each picture is taken once the compositor shows the open bar over the
    // new document.
    const auto barShown = [&] {
      return QTest::qWaitFor(
          [&] {
            const QImage g = window.grab().toImage();
            return !g.isNull() && qGray(g.pixel(4, 4)) < 90;
          },
          10000);
    };
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
    EXPECT_TRUE(barShown());
    shot(QStringLiteral("epub_web_contents_jump_%1_light.png").arg(QLatin1String(c.name)));
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, true));
    EXPECT_TRUE(barShown());
    shot(QStringLiteral("epub_web_contents_jump_%1_dark.png").arg(QLatin1String(c.name)));
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
  }

  // Closing the menu gives the room back: the text stays where it was in the
  // middle of a document, and opening it again does not move it either.
  const QString partTop = QStringLiteral("document.getElementById('part2').getBoundingClientRect().top");
  const double shown = js(s, partTop).toDouble();
  js(s, QStringLiteral("__pvToggle(false)"));
  ASSERT_TRUE(until(s, "!document.getElementById('__pv_top').classList.contains('on')"));
  EXPECT_NEAR(js(s, partTop).toDouble(), shown, 1.0);
  js(s, QStringLiteral("__pvToggle(true)"));
  ASSERT_TRUE(until(s, "document.getElementById('__pv_top').classList.contains('on')"));
  EXPECT_NEAR(js(s, partTop).toDouble(), shown, 1.0);
}

// Korean keeps its words whole unless the book's own rules say otherwise.
TEST_F(WebReading, KoreanIsNotBrokenInsideWords) {
  struct Case {
    const char *name;
    QString body;
    const char *wordBreak;
  };
  const QString korean =
      para(QStringLiteral("그는 오래된 도서관의 서가 사이를 천천히 걸으며 책등을 읽었다"), 6);
  const Case cases[] = {
      {"korean", korean, "keep-all"},
      {"korean, the book's own rule", QStringLiteral("<style>p{word-break:break-all}</style>") + korean,
       "break-all"},
      {"japanese", QStringLiteral("<p lang=\"ja\">彼は古い図書館の書架の間をゆっくり歩いた</p>"), "normal"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = writeBook(EpubBuilder().chapter("c1.xhtml", EpubBuilder::xhtml(c.body)),
                                   QStringLiteral("%1.epub").arg(qHash(QString::fromLatin1(c.name))));
    EpubWebScreen *s = open(path, recordOf(path));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(js(s, "getComputedStyle(document.querySelector('p')).wordBreak").toString(),
              QString::fromLatin1(c.wordBreak));
    if (QByteArray(c.name) == "korean") {
      window.resize(420, 700);
      QCoreApplication::processEvents();
      shot(QStringLiteral("epub_web_korean_words.png"));
      window.resize(1024, 768);
    }
    s->pop();
    ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
  }
}

// Opened straight into the web view, reading there is counted under the
// same rules as in the text reader: a pause of five minutes splits it.
TEST_F(WebReading, ReadingHereIsCountedAsSessions) {
  Book book;
  EpubWebScreen *s = openStraightIntoTheWebView(writeBook(longBook()), &book);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(sessionsOf(book.hash).isEmpty());
  qint64 shift = 0;
  s->setClock([&shift] { return Instant::now().addMillis(shift); });
  shift += 40'000;
  s->pageStep(1);
  shift += 400'000; // a pause that splits the session
  s->pageStep(1);
  ASSERT_TRUE(test::waitUntil([&] { return sessionsOf(book.hash).size() == 1; }, 20s));
  shift += 35'000;
  s->pageStep(1);
  s->pop();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
  const QList<QJsonObject> rows = sessionsOf(book.hash);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_GE(rows[0].value(QStringLiteral("seconds")).toInteger(), 40);
  EXPECT_LT(rows[0].value(QStringLiteral("seconds")).toInteger(), 45);
  EXPECT_GE(rows[1].value(QStringLiteral("seconds")).toInteger(), 35);
  EXPECT_LT(rows[1].value(QStringLiteral("seconds")).toInteger(), 40);
  EXPECT_EQ(rows[0].value(QStringLiteral("chars")).toInteger(), 0);
}

// A session the disk refuses is kept and written with the next write, as the
// text reader's and the viewer's are; reading goes on meanwhile.
TEST_F(WebReading, ASessionTheDiskRefusesIsKeptForTheNextWrite) {
  Book book;
  EpubWebScreen *s = openStraightIntoTheWebView(writeBook(longBook()), &book);
  ASSERT_NE(s, nullptr);
  const QString db = store.supportPath() + QStringLiteral("/parvel.db");
  SqliteDb::open(db).exec("CREATE TRIGGER refuse_sessions BEFORE INSERT ON reading_sessions BEGIN "
                          "SELECT RAISE(ABORT, 'refused'); END;");
  qint64 shift = 0;
  s->setClock([&shift] { return Instant::now().addMillis(shift); });
  shift += 40'000;
  s->pageStep(1);
  shift += 400'000; // a pause that splits the session: its write is refused
  EXPECT_NO_THROW(s->pageStep(1));
  EXPECT_EQ(store.keptWrites(), 1);
  EXPECT_TRUE(sessionsOf(book.hash).isEmpty());
  SqliteDb::open(db).exec("DROP TRIGGER refuse_sessions;");
  shift += 35'000;
  s->pageStep(1);
  s->pop();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
  EXPECT_EQ(sessionsOf(book.hash).size(), 2);
  EXPECT_EQ(store.keptWrites(), 0);
}

// What the web view stores reaches the progress the library shows.
TEST_F(WebReading, TheLibraryShowsTheProgressMadeInTheWebView) {
  Book book;
  EpubWebScreen *s = openStraightIntoTheWebView(writeBook(longBook()), &book);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(store.bookProgressPct(book), 0.0);
  click(s, "__pv_fab");
  ASSERT_TRUE(until(s, "document.getElementById('__pv_bar').classList.contains('on')"));
  click(s, "__pv_next");
  ASSERT_TRUE(test::waitUntil([&] { return s->session().spine() == 1 && s->injections() >= 2; }, 60s));
  s->pop();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 20s));
  const qint64 second = text_.indexOf(QStringLiteral("둘째 장 문단 0"));
  const qint64 first = text_.indexOf(QStringLiteral("첫째 장 문단 119"));
  ASSERT_GT(first, 0);
  ASSERT_GT(second, first);
  std::optional<ReadingProgress> p;
  EXPECT_TRUE(test::waitUntil(
      [&] {
        p = store.progress(book.hash);
        return p && p->charOffset > 0;
      },
      20s));
  ASSERT_TRUE(p.has_value());
  EXPECT_GT(p->charOffset, first);
  EXPECT_LE(p->charOffset, second);
  const std::optional<Book> stored = store.book(book.hash);
  ASSERT_TRUE(stored.has_value());
  EXPECT_NEAR(store.bookProgressPct(*stored), 100.0 * double(p->charOffset) / double(stored->charCount),
              1e-9);
  EXPECT_GT(store.bookProgressPct(*stored), 20.0);

  // The page beside the percentage is that same place, in the pages the
  // text reader counted, on the row as in the store.
  const std::optional<PageCacheEntry> pages = store.pageCache(book.hash);
  ASSERT_TRUE(pages.has_value());
  ASSERT_GE(pages->total, 4);
  EXPECT_EQ(pages->page, pageAtOffset(p->charOffset, text_.size(), pages->total, false));
  EXPECT_GT(pages->page, 1);
  LibraryListModel *m = home->booksTabView()->model();
  const QString row = QString::number(store.bookProgressPct(*stored), 'f', 1) +
                      QStringLiteral("% (%1/%2쪽) · ").arg(pages->page).arg(pages->total);
  EXPECT_TRUE(test::waitUntil(
      [&] {
        const int at = m->rowOfBook(book.hash);
        return at >= 0 && m->data(m->index(at), LibraryListModel::SubtitleRole).toString().startsWith(row);
      },
      20s))
      << row.toStdString();
}

// Over the text reader, the time is the web view's alone: the reader's
// session ends when it is covered and a new one opens when it is in front.
TEST_F(WebReading, TheReaderUnderneathCountsNoneOfTheTimeHere) {
  const QString path = writeBook(longBook());
  test::wait(openPathAndRead(home, *container, path, {.waitReaderClosed = false}));
  ReaderScreen *r = readerOf(path);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(r->view()->position()->session().isOpen());
  r->view()->runCommand(ReaderCommand::epubWeb);
  ASSERT_TRUE(test::waitUntil([&] { return screen() && screen()->injections() > 0; }, 60s));
  EXPECT_FALSE(r->view()->position()->session().isOpen());
  EXPECT_TRUE(screen()->readingSession().isOpen());
  screen()->pop();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == r; }, 20s));
  EXPECT_TRUE(r->view()->position()->session().isOpen());
}
