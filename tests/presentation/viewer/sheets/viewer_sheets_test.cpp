// The image viewer's sheets on a shown window: page bookmarks (rows, count,
// the current page's row, tap, swipe delete, the empty state), the folder
// contents and the thumbnail grid (opening offset, the current frame, retries
// then the broken mark, cancelling cells that leave the view, the sweep).

#include "application/async/spawn.h"
#include "application/viewer/page_thumbnails.h"
#include "core/i18n/tr.h"
#include "data/local/formats/images/folder_image_source.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/elided_label.h"
#include "presentation/viewer/page_bookmark_sheet.h"
#include "presentation/viewer/thumbnail_grid_sheet.h"
#include "support/page_fixtures.h"
#include "support/screen_harness.h"
#include "support/screenshot.h"

#include <QCoroFuture>
#include <QLabel>
#include <QListView>
#include <QPromise>
#include <QScrollBar>
#include <QToolButton>

#include <memory>
#include <set>

namespace parvel {
namespace {

using namespace std::chrono_literals;
using test::PanelHarness;

// Pictures land in a folder beside the test executable, and mkpath succeeds when that folder
// already exists, so each shot can call this anew.
QString artifacts() {
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  QDir().mkpath(out);
  return out;
}

// A folder's pages, some held back until released (a slow disk), for the
// cells that must still be waiting when they leave the view.
class GatedSource : public ImagePageSource {
public:
  // Starting the promise at once leaves its future pending, so a held read suspends on it until
  // finish().
  explicit GatedSource(OpenedImageFolder folder) : inner_(std::move(folder)) { gate_->start(); }
  // The flag is cleared before the gate opens: a read woken by release() must already see that the
  // source is ending and throw, not go on to inner_.
  ~GatedSource() override {
    *alive_ = false;
    release();
  }
  int count() const override { return inner_.count(); }
  QCoro::Task<QByteArray> page(int i) override {
    // Counted before the gate, so a read that is still held back counts as asked.
    ++asked_[i];
    // The gate is checked only on entry; a read that starts after release() goes straight to the
    // folder.
    if (held_) {
      // The coroutine keeps its own share of the flag, because after the wait the GatedSource may
      // be destroyed and its members can no longer be touched.
      const std::shared_ptr<bool> alive = alive_;
      QFuture<void> open = gate_->future();
      co_await open;
      if (!*alive) // released by the source's end: nothing left to read
        throw std::runtime_error("source gone");
    }
    QCoro::Task<QByteArray> reading = inner_.page(i);
    co_return co_await std::move(reading);
  }
  QString nameOf(int i) const override { return inner_.nameOf(i); }
  void preloadAround(int) override {}
  void dispose() override { inner_.dispose(); }

  // Must come before the reads it should hold back. The gate opens once per source: finish()
  // cannot be undone, so a hold() after release() would wait on a finished future.
  void hold() { held_ = true; }
  void release() {
    // Makes a second call harmless, such as the destructor's after a test has already released the
    // gate.
    if (!held_)
      return;
    // Cleared before finish(), so that a read started by a woken coroutine does not find the gate
    // closed.
    held_ = false;
    gate_->finish();
  }
  // Zero for a page that was never asked for.
  int asked(int i) const { return asked_.value(i); }

private:
  FolderImageSource inner_;
  std::shared_ptr<QPromise<void>> gate_ = std::make_shared<QPromise<void>>();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool held_ = false;
  QHash<int, int> asked_;
};

class ViewerSheets : public PanelHarness {
protected:
  void SetUp() override {
    PanelHarness::SetUp();
    // The texts the tests compare with are Korean. Language and colours are global, so TearDown
    // sets both back for the tests that follow.
    setAppLang(AppLang::ko);
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
  }
  void TearDown() override {
    // A test that stopped early may leave a sheet open. Finishing it with an empty answer lets the
    // coroutine awaiting it end while the members it uses still exist.
    for (SheetOverlay *s : window.findChildren<SheetOverlay *>())
      s->finish(std::any());
    test::drainQueue(); // the pushes and sheets answered by the tear-down resume while the fixture lives
    // PageThumbnails was given a raw pointer to the source, so it goes first.
    thumbs.reset();
    // Null in a test that never calls makeBook, such as the folder contents one.
    if (source)
      source->dispose();
    source.reset();
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
    setAppLang(AppLang::ko);
    PanelHarness::TearDown();
  }

  // A folder of `pages` pictures under "v1/" and "v2/"; the pages listed in
  // `broken` hold bytes no decoder reads.
  void makeBook(int pages, std::set<int> broken = {}) {
    const QString folder = dir.filePath(QStringLiteral("book"));
    // The first half goes to v1 and the rest to v2: with 12 pages, page 5 is v1/0005.jpg and page
    // 6 is v2/0006.jpg. The zero padding makes the order of the names the order of the pages.
    for (int i = 0; i < pages; ++i) {
      const QString name =
          QStringLiteral("%1/%2.jpg").arg(i < pages / 2 ? u"v1" : u"v2").arg(i, 4, 10, QChar(u'0'));
      // A broken page keeps its .jpg name, so it still counts as a page and fails only when it is
      // decoded. Good pages are 70 by 100, the 0.7 shape the grid's cells have.
      const QByteArray bytes =
          broken.count(i) ? QByteArray("not a picture at all") : test::imageBytes("JPG", 70, 100, i);
      // An ASSERT here leaves only makeBook; the test itself runs on with whatever source and
      // thumbs hold at that point.
      ASSERT_TRUE(test::writeBytes(folder + u'/' + name, bytes));
    }
    source = std::make_unique<GatedSource>(FolderImageLoader::openSync(folder));
    ASSERT_EQ(source->count(), pages);
    // The book's hash is the one pageMark() writes into its bookmarks; the two must change
    // together.
    thumbs = std::make_unique<PageThumbnails>(QStringLiteral("a").repeated(64), source.get(),
                                              dir.filePath(QStringLiteral("support")));
  }

  static Bookmark pageMark(int page, QString preview, std::optional<QString> memo = std::nullopt) {
    Bookmark b;
    b.id = QStringLiteral("id-%1").arg(page);
    b.bookHash = QStringLiteral("a").repeated(64);
    // Counted from zero, while the sheet shows it from one: page 1 reads "2쪽".
    b.pageIndex = page;
    b.preview = std::move(preview);
    b.memo = std::move(memo);
    b.createdAt = b.updatedAt = Instant::now();
    return b;
  }

  // Opens the bookmark sheet; its answer lands in `answer`.
  PageBookmarkSheet *openBookmarks(QList<Bookmark> marks, int current, bool rtl = false) {
    // Each opening gets a new box, so a late answer from an earlier sheet lands in its own box and
    // cannot pass for this one's.
    answer = std::make_shared<std::optional<std::optional<int>>>();
    auto out = answer;
    // Takes the place of the real delete: it only notes the id, in the order the sheet asks.
    auto deleting = [this](Bookmark b) -> QCoro::Task<> {
      deleted << b.id;
      co_return;
    };
    // Captures nothing on purpose. The sheet outlives this function and the lambda object with it,
    // while by-value parameters live in the coroutine's frame; captures would be gone when the
    // answer arrives.
    auto showing = [](auto task, auto out) -> QCoro::Task<> { out->emplace(co_await std::move(task)); };
    spawn(showing(
        showPageBookmarkSheet(&window, *providers, std::move(marks), *thumbs, current, rtl, deleting), out));
    PageBookmarkSheet *sheet = nullptr;
    // The sheet may appear only after the event loop has run. On a timeout the result is null,
    // which is why callers assert it first.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return (sheet = window.findChild<PageBookmarkSheet *>()) != nullptr; }));
    return sheet;
  }

  ThumbnailGridSheet *openGrid(int current, bool rtl = false) {
    answer = std::make_shared<std::optional<std::optional<int>>>();
    auto out = answer;
    auto showing = [](auto task, auto out) -> QCoro::Task<> { out->emplace(co_await std::move(task)); };
    spawn(showing(showThumbnailGridSheet(&window, *providers, *thumbs, source->count(), current, rtl), out));
    ThumbnailGridSheet *sheet = nullptr;
    // Waits for the first requests as well, since tests read requestedPages() as soon as this
    // returns.
    EXPECT_TRUE(QTest::qWaitFor([&] {
      sheet = window.findChild<ThumbnailGridSheet *>();
      return sheet && !sheet->requestedPages().isEmpty();
    }));
    return sheet;
  }

  // False both before any sheet was opened and while one is still open.
  bool answered() const { return answer && answer->has_value(); }
  void shoot(const QString &name) {
    EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
    parvel::test::savedShot(&window, artifacts() + u'/' + name + QStringLiteral(".png"));
  }

  // Drags a row's content sideways by dx and lets go.
  // A finger's path is fixed on the screen while the row's content follows it.
  static void drag(SwipeRow *row, int dx) {
    // The row stays put while its content slides, so the path is fixed in global coordinates from
    // the row and mapped into the content anew at each step. Multiplying before dividing makes the
    // eighth move land exactly on dx: for 300 the moves go 37, 75 and so on to 300.
    QWidget *c = row->content();
    const QPoint from = row->mapToGlobal(QPoint(row->width() / 2, row->height() / 2));
    QTest::mousePress(c, Qt::LeftButton, {}, c->mapFromGlobal(from));
    for (int step = 1; step <= 8; ++step)
      QTest::mouseMove(c, c->mapFromGlobal(from + QPoint(dx * step / 8, 0)));
    QTest::mouseRelease(c, Qt::LeftButton, {}, c->mapFromGlobal(from + QPoint(dx, 0)));
  }

  // Declared before thumbs, so that it is destroyed after it.
  std::unique_ptr<GatedSource> source;
  std::unique_ptr<PageThumbnails> thumbs;
  // Three states: the outer optional is empty while the sheet is open, then holds either no page
  // (closed) or the chosen page. Hence **answer, which goes through the pointer and the outer
  // optional to the inner one.
  std::shared_ptr<std::optional<std::optional<int>>> answer;
  // Ids of the bookmarks the sheet asked to delete, oldest first.
  QStringList deleted;
};

TEST_F(ViewerSheets, BookmarkRowsShowPageMemoOrNameThumbAndTheCurrentRow) {
  makeBook(12);
  // A text bookmark of the same book (no page index) is no row of this sheet.
  Bookmark textMark = pageMark(0, QStringLiteral("본문 책갈피"));
  // With its page index reset, this mark must be left out of both the rows and the count: four
  // marks go in, three rows come out.
  textMark.id = QStringLiteral("text");
  textMark.pageIndex.reset();
  textMark.charOffset = 500;
  PageBookmarkSheet *sheet =
      openBookmarks({pageMark(1, "v1/0001.jpg"), pageMark(6, "v2/0006.jpg", QStringLiteral("좋아하는 장면")),
                     textMark, pageMark(9, "")},
                    6);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->countLabel()->text(), QStringLiteral("3개"));
  EXPECT_FALSE(sheet->emptyText()->isVisible());
  ASSERT_EQ(sheet->rows().size(), 3);

  // The subtitle is the memo if there is one, else the preview; page 9 has neither, so its row
  // must have no subtitle label at all.
  struct Row {
    const char *title;
    const char *subtitle; // nullptr: none
    bool selected;
  } const expected[] = {
      {"2쪽", "v1/0001.jpg", false}, {"7쪽", "좋아하는 장면", true}, {"10쪽", nullptr, false}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    SwipeRow *row = sheet->rows()[i];
    EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("bookmarkTitle"))->text(),
              QString::fromUtf8(expected[i].title));
    auto *sub = row->findChild<ElidedLabel *>(QStringLiteral("bookmarkSubtitle"));
    if (expected[i].subtitle)
      EXPECT_TRUE(sub && sub->fullText() == QString::fromUtf8(expected[i].subtitle));
    else
      EXPECT_EQ(sub, nullptr);
    EXPECT_EQ(row->selected(), expected[i].selected);
  }
  // Each row's thumbnail arrives from the cache.
  const QList<PageThumb *> shown = sheet->findChildren<PageThumb *>();
  ASSERT_EQ(shown.size(), 3);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return std::all_of(shown.begin(), shown.end(), [](auto *t) { return t->loaded(); }); }, 20000));
  EXPECT_EQ(shown[1]->index(), 6);

  // A tap closes the sheet with the row's page.
  QTest::mouseClick(sheet->rows()[2]->content(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered(); }));
  EXPECT_EQ(**answer, std::optional<int>(9));
  // The tap goes to the same content widget that takes swipes, so it must not count as one.
  EXPECT_TRUE(deleted.isEmpty());
}

TEST_F(ViewerSheets, SwipeTowardTheStartEdgeDeletesDownToTheEmptyState) {
  makeBook(4);
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "rtl" : "ltr");
    // The left-to-right pass ends with two ids in the list, which would upset the counts of the
    // next.
    deleted.clear();
    PageBookmarkSheet *sheet = openBookmarks({pageMark(0, "a"), pageMark(2, "b")}, 0, rtl);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
    // The start edge is on the left in left-to-right and on the right in right-to-left. In a row
    // 400 wide read left to right, the drags below are +300 (wrong way), -80 (too short) and -300
    // (deletes).
    const int toStart = rtl ? 1 : -1;
    SwipeRow *first = sheet->rows()[0];
    const int width = first->width();
    // Keeps the fractions of the width real distances; in a row not yet laid out they would shrink
    // to almost nothing.
    ASSERT_GT(width, 100);

    // Toward the end edge, or not far enough: the row stays and springs back.
    drag(first, -toStart * width * 3 / 4);
    drag(first, toStart * width / 5);
    EXPECT_EQ(sheet->rows().size(), 2);
    EXPECT_EQ(first->offset(), 0);
    EXPECT_TRUE(deleted.isEmpty());

    drag(first, toStart * width * 3 / 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return deleted.size() == 1; }));
    EXPECT_EQ(deleted, QStringList({"id-0"}));
    EXPECT_EQ(sheet->countLabel()->text(), QStringLiteral("1개"));
    EXPECT_EQ(sheet->items().size(), 1);

    // Rows are fetched again because the one behind `first` has been deleted; the row now on top
    // is page 2's.
    drag(sheet->rows()[0], toStart * width * 3 / 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return deleted.size() == 2; }));
    EXPECT_EQ(sheet->countLabel()->text(), QStringLiteral("0개"));
    EXPECT_TRUE(sheet->emptyText()->isVisible());
    EXPECT_EQ(sheet->emptyText()->text(),
              QStringLiteral("아직 책갈피가 없습니다. 상단의 책갈피 버튼으로 지금 쪽을 담아 두세요."));

    // The close button answers none.
    sheet->closeButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered(); }));
    EXPECT_EQ(**answer, std::nullopt);
  }
}

TEST_F(ViewerSheets, FolderContentsHighlightTheEntryHoldingThePageAndTapGoesToItsStart) {
  // The start pages split the book into 0 to 3, 4 to 10, and 11 onward, so current page 9 belongs
  // to the second entry, whose start is 4.
  const QList<DirChapter> chapters = {{"1권", 0}, {"2권", 4}, {"3권 — 아주 긴 이름의 마지막 권", 11}};
  answer = std::make_shared<std::optional<std::optional<int>>>();
  auto out = answer;
  auto showing = [](auto task, auto out) -> QCoro::Task<> { out->emplace(co_await std::move(task)); };
  spawn(showing(showFolderContentsSheet(&window, *providers, chapters, 9), out));
  FolderContentsSheet *sheet = nullptr;
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return (sheet = window.findChild<FolderContentsSheet *>()) != nullptr; }));
  EXPECT_EQ(sheet->selectedPage(), 4);
  ASSERT_EQ(sheet->rows().size(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(sheet->rows()[i]->property("selected").toBool(), i == 1) << i;
  EXPECT_EQ(sheet->rows()[2]->findChild<QLabel *>(QStringLiteral("contentsPage"))->text(),
            QStringLiteral("12쪽"));
  shoot(QStringLiteral("viewer_folder_contents"));
  QTest::mouseClick(sheet->rows()[2], Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered(); }));
  EXPECT_EQ(**answer, std::optional<int>(11));
}

TEST_F(ViewerSheets, GridOpensNearTheCurrentPageWithItFramedAndTapReturnsAPage) {
  makeBook(120);
  // The opening offset: (current / 3) rows of 200 px.
  for (const auto &[current, offset] : {std::pair{30, 2000}, std::pair{2, 0}, std::pair{5, 200}}) {
    SCOPED_TRACE(current);
    ThumbnailGridSheet *sheet = openGrid(current);
    ASSERT_NE(sheet, nullptr);
    // Whole-number division: 30 / 3 gives 10 rows and 2000 px, 5 / 3 gives 1 row and 200 px, 2 / 3
    // gives 0.
    EXPECT_EQ(sheet->grid()->verticalScrollBar()->value(), offset);
    EXPECT_EQ(sheet->counter()->text(), QStringLiteral("%1 / 120쪽").arg(current + 1));
    // Each pass ends by waiting for the sweep to stop, so a running sweep here belongs to this
    // pass's sheet.
    EXPECT_TRUE(thumbs->isSweeping());
    const QList<int> near = sheet->requestedPages();
    // The middle of the requested pages is the likeliest to be well inside the view, where it can
    // be clicked.
    const int middle = near.value(near.size() / 2);
    // Steps off the current page, so that the answer proves the tap and not merely the page the
    // sheet was opened with.
    const int tapped = middle == current ? middle + 1 : middle;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sheet->cellState(tapped) == ThumbnailGridSheet::CellState::shown; }, 20000));

    // The opening offset comes from a fixed formula and not from the cell's own rectangle, so the
    // frame is checked only when the current page was really requested.
    if (near.contains(current)) {
      // `current` is a structured binding; the init-capture gives the lambda an ordinary copy to
      // hold.
      ASSERT_TRUE(QTest::qWaitFor(
          [&, current = current] {
            return sheet->cellState(current) == ThumbnailGridSheet::CellState::shown;
          },
          20000));
      // The current cell's frame is the thick primary one; a neighbour's is not.
      EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
      const QImage shot = sheet->grid()->viewport()->grab().toImage();
      const QColor primary = currentColorScheme().primary;
      // Samples one pixel inside the left edge and a third of the way down, clear of the corners.
      // It uses view coordinates as image pixels, so it relies on a device pixel ratio of 1.
      auto edge = [&](int page) {
        const QRect r = sheet->grid()->visualRect(sheet->grid()->model()->index(page, 0));
        return QColor(shot.pixel(r.left() + 1, r.top() + r.height() / 3));
      };
      EXPECT_EQ(edge(current).rgb(), primary.rgb());
      EXPECT_NE(edge(current + 1).rgb(), primary.rgb());
    }
    // Cells at most 160 px wide, 0.7 as wide as high.
    const QRect cell = sheet->grid()->visualRect(sheet->grid()->model()->index(tapped, 0));
    EXPECT_LE(cell.width(), 160);
    // The tolerance allows for whole pixels: 160 wide calls for 228.6 high, and 160 / 228 is
    // 0.702.
    EXPECT_NEAR(double(cell.width()) / cell.height(), 0.7, 0.02);

    QTest::mouseClick(sheet->grid()->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered(); }));
    EXPECT_EQ(**answer, std::optional<int>(tapped));
    // Closing stops the sweep.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !thumbs->isSweeping(); }));
  }
}

TEST_F(ViewerSheets, APageWithoutThumbnailRetriesThreeTimesThenShowsBroken) {
  makeBook(40, {5});
  ThumbnailGridSheet *sheet = openGrid(4);
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return sheet->cellState(5) == ThumbnailGridSheet::CellState::broken; }, 20000));
  // tries() counts the retries alone, without the first request.
  EXPECT_EQ(sheet->tries(5), ThumbnailGridSheet::kRetries);
  // The first request plus the retries is a lower bound, as the page may also be read for other
  // reasons.
  EXPECT_GE(source->asked(5), 1 + ThumbnailGridSheet::kRetries);
  // One failing page must not keep its neighbours from loading.
  for (const int other : {4, 6})
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return sheet->cellState(other) == ThumbnailGridSheet::CellState::shown; }, 20000))
        << other;
  sheet->closeButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered(); }));
  EXPECT_EQ(**answer, std::nullopt);
}

TEST_F(ViewerSheets, CellsLeavingTheViewCancelAndAskAgainWhenBack) {
  makeBook(120);
  source->hold(); // every page read waits: the cells stay waiting
  ThumbnailGridSheet *sheet = openGrid(60);
  ASSERT_NE(sheet, nullptr);
  QScrollBar *bar = sheet->grid()->verticalScrollBar();
  const int opening = bar->value();
  EXPECT_EQ(opening, 4000);
  const int page = sheet->requestedPages().value(sheet->requestedPages().size() / 2);
  // Far enough down that scrolling to the top surely takes this page out of view.
  EXPECT_GT(page, 40);
  EXPECT_EQ(sheet->cellState(page), ThumbnailGridSheet::CellState::waiting);
  // Page 0 is not requested yet, so finding it in the list later proves that the scroll asked for
  // it.
  EXPECT_FALSE(sheet->requestedPages().contains(0));

  bar->setValue(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->requestedPages().contains(0); }));
  EXPECT_FALSE(sheet->requestedPages().contains(page));
  EXPECT_GT(sheet->cancelCount(), 0);

  bar->setValue(opening);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->requestedPages().contains(page); }));
  EXPECT_EQ(sheet->tries(page), 0); // a fresh cell
  // Lets the held reads go on; the cell must reach its picture although its first request was
  // cancelled.
  source->release();
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return sheet->cellState(page) == ThumbnailGridSheet::CellState::shown; }, 20000));
}

TEST_F(ViewerSheets, RightToLeftGridFillsRowsFromTheRight) {
  makeBook(12);
  ThumbnailGridSheet *sheet = openGrid(0, true);
  ASSERT_NE(sheet, nullptr);
  const QRect first = sheet->grid()->visualRect(sheet->grid()->model()->index(0, 0));
  const QRect second = sheet->grid()->visualRect(sheet->grid()->model()->index(1, 0));
  EXPECT_GT(first.left(), second.left());
  // Reversed order alone is not enough: the first cell must also lie against the right side,
  // ending in the last quarter of the viewport.
  EXPECT_GT(first.right(), sheet->grid()->viewport()->width() * 3 / 4);
}

TEST_F(ViewerSheets, ScreenshotsLightAndDark) {
  // Page 8 is broken and close to page 7, where the grid opens, so the broken mark can appear in
  // the picture.
  makeBook(60, {8});
  for (const AppLang lang : {AppLang::ko, AppLang::en})
    for (const bool dark : {false, true}) {
      // Two languages times two brightnesses give four suffixes, which keep the runs from
      // overwriting each other's three pictures.
      const QString suffix = QStringLiteral("_%1_%2").arg(appLangCode(lang), dark ? u"dark" : u"light");
      SCOPED_TRACE(suffix.toStdString());
      // Language and colours are set before any sheet is built, so each sheet is created with
      // them.
      setAppLang(lang);
      applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));

      PageBookmarkSheet *marks = openBookmarks({pageMark(1, "v1/0001.jpg"),
                                                pageMark(6, "v1/0006.jpg", QStringLiteral("좋아하는 장면")),
                                                pageMark(40, "v2/0040.jpg")},
                                               6);
      ASSERT_NE(marks, nullptr);
      const QList<PageThumb *> shown = marks->findChildren<PageThumb *>();
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return std::all_of(shown.begin(), shown.end(), [](auto *t) { return t->loaded(); }); },
          20000));
      shoot(QStringLiteral("viewer_bookmark_sheet") + suffix);
      // Closed and answered before the next opening, because openBookmarks() finds its sheet by
      // type alone and replaces `answer`.
      marks->closeButton()->click();
      ASSERT_TRUE(QTest::qWaitFor([&] { return answered(); }));

      PageBookmarkSheet *none = openBookmarks({}, 0);
      ASSERT_NE(none, nullptr);
      shoot(QStringLiteral("viewer_bookmark_sheet_empty") + suffix);
      none->closeButton()->click();
      ASSERT_TRUE(QTest::qWaitFor([&] { return answered(); }));

      ThumbnailGridSheet *grid = openGrid(7);
      ASSERT_NE(grid, nullptr);
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            // Asks only that no cell is still waiting: the broken page never becomes shown, so
            // waiting for that state would time out. The list is read again on each poll because
            // it can change meanwhile.
            for (int page : grid->requestedPages())
              if (grid->cellState(page) == ThumbnailGridSheet::CellState::waiting)
                return false;
            return true;
          },
          30000));
      shoot(QStringLiteral("viewer_thumbnail_grid") + suffix);
      grid->closeButton()->click();
      ASSERT_TRUE(QTest::qWaitFor([&] { return answered(); }));
      EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
    }
}

} // namespace
} // namespace parvel
