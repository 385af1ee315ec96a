/*
 * Runs ImageViewerState against a real LocalStore in a temporary directory, with a page source
 * that has names but no image data. Moves come in through goTo, the wheel or reported strip
 * positions, and reach the store after a debounce or at close. Reading time follows a clock that
 * the tests advance by hand, while the debounce runs on real time and has to be waited for. Much
 * of what is checked is read back from the store, sometimes over a second database connection.
 */
#include "application/viewer/image_viewer_state.h"

#include "core/util/app_log.h"
#include "data/local/formats/images/image_page_source.h"
#include "data/local/store/local_store.h"
#include "data/local/store/sqlite_db.h"
#include "support/log_tail.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// Pages by name only: the state never reads their bytes.
class NamedPages : public ImagePageSource {
public:
  explicit NamedPages(QStringList names) : names_(std::move(names)) {}
  int count() const override { return int(names_.size()); }
  QCoro::Task<QByteArray> page(int) override { co_return QByteArray(); }
  QString nameOf(int i) const override { return names_.value(i); }
  // Records the calls in order, so that a test can tell whether a move asked for neighbouring
  // pages.
  void preloadAround(int i) override { preloads.append(i); }
  void dispose() override { disposed = true; }
  QList<int> preloads;
  bool disposed = false;

private:
  QStringList names_;
};

// Numbers count from 1 and have three digits, so index 4 is p005.jpg.
QStringList pageNames(int n) {
  QStringList out;
  for (int i = 0; i < n; ++i)
    out << QStringLiteral("p%1.jpg").arg(i + 1, 3, 10, QChar(u'0'));
  return out;
}

using test::LogTail;

class ImageViewerStateTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.filePath(QStringLiteral("support")));
    book.hash = QString(64, u'a');
    book.title = QStringLiteral("만화");
    book.type = BookKind::imageArchive;
    book.encoding = QStringLiteral("zip");
    book.charCount = 100;
    book.updatedAt = Instant::fromMillis(1000);
    store.putBook(book);
    now = Instant::fromMillis(1'700'000'000'000);
  }
  // Takes the book as it stands at the call, so a test changes its fields before opening. The new
  // page source stays in pagesSource for inspection. The clock reads the fixture's now through a
  // captured pointer, so advancing it also reaches a state that is already open, and the state
  // must not outlive the fixture.
  std::unique_ptr<ImageViewerState> open(int pages = 100) {
    pagesSource = std::make_shared<NamedPages>(pageNames(pages));
    return std::make_unique<ImageViewerState>(PlaceServices{&store, {}}, book, pagesSource,
                                              [this] { return now; });
  }
  void advance(qint64 seconds) { now = Instant::fromMicros(now.micros() + seconds * 1'000'000); }
  // A second connection to the same file, for what the store itself never writes.
  SqliteDb raw() { return SqliteDb::open(store.supportPath() + QStringLiteral("/parvel.db")); }
  qint64 sessionCount() {
    SqliteDb db = raw();
    SqlStatement st = db.prepare("SELECT COUNT(*) FROM reading_sessions");
    // -1 cannot be mistaken for a real count if the query gives no row.
    return st.next() ? st.integer(0) : -1;
  }
  QList<qint64> sessionSeconds() {
    QList<qint64> out;
    SqliteDb db = raw();
    SqlStatement st = db.prepare("SELECT seconds FROM reading_sessions ORDER BY id");
    while (st.next())
      out << st.integer(0);
    return out;
  }

  QTemporaryDir dir;
  LocalStore store;
  Book book;
  Instant now;
  std::shared_ptr<NamedPages> pagesSource;
};

} // namespace

// A position beyond the book is pulled back into range on reading: page 250 of 100 becomes 99 and
// ratio 1.7 becomes 1.0. In paged mode the share counts the current page as read, so page 0 is
// already 1/100.
TEST_F(ImageViewerStateTest, OpensAtTheStoredPageClampedWithoutWritingAnything) {
  {
    // The block destroys the state before the store is looked at, so a write made on closing would
    // show up too.
    auto s = open();
    EXPECT_EQ(s->page(), 0);
    EXPECT_EQ(s->ratio(), 0.0);
    EXPECT_DOUBLE_EQ(s->frac(), 1.0 / 100);
    EXPECT_EQ(s->mode(), ImageViewMode::paged);
  }
  EXPECT_FALSE(store.progress(book.hash)) << "opening and closing without a move writes no progress";
  ReadingProgress p;
  p.bookHash = book.hash;
  p.pageIndex = 250;
  p.scrollRatio = 1.7;
  p.charOffset = 42;
  p.updatedAt = Instant::fromMillis(5000);
  store.putProgress(p);
  auto s = open();
  EXPECT_EQ(s->page(), 99);
  EXPECT_EQ(s->ratio(), 1.0);
  EXPECT_EQ(pagesSource->preloads, QList<int>{99});
}

TEST_F(ImageViewerStateTest, TheModeComesFromImgmodeAndAnUnreadableValueReadsAsPaged) {
  struct Case {
    const char *what;
    std::optional<QString> raw; // the stored text; none: no row
    ImageViewMode mode;
  };
  const QString other = QString(64, u'b');
  const Case cases[] = {
      {"no setting", std::nullopt, ImageViewMode::paged},
      {"another book only", QStringLiteral("{\"%1\":\"webtoon\"}").arg(other), ImageViewMode::paged},
      {"webtoon", QStringLiteral("{\"%1\":\"webtoon\"}").arg(book.hash), ImageViewMode::webtoon},
      {"paged", QStringLiteral("{\"%1\":\"paged\"}").arg(book.hash), ImageViewMode::paged},
      {"not JSON", QStringLiteral("{oops"), ImageViewMode::paged},
      {"an array", QStringLiteral("[1,2]"), ImageViewMode::paged},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Writes the text directly, since the malformed cases are not objects that saveSettings
      // could store. The block ends the connection's scope before the viewer opens.
      SqliteDb db = raw();
      db.execute("DELETE FROM settings WHERE key='imgmode'");
      if (c.raw)
        db.execute("INSERT INTO settings(key,value) VALUES('imgmode',?)", {*c.raw});
    }
    auto s = open();
    EXPECT_EQ(s->mode(), c.mode);
  }
  // A switch over an unreadable value writes a fresh object.
  auto s = open();
  s->toggleMode();
  EXPECT_EQ(store.readSettings(QStringLiteral("imgmode"))->value(book.hash).toString(), u"webtoon");
}

// All books share one settings object, so a switch must read it, change one key and write the rest
// back.
TEST_F(ImageViewerStateTest, AModeSwitchStoresTheBooksEntryAndKeepsTheOthers) {
  const QString other = QString(64, u'c');
  store.saveSettings(QStringLiteral("imgmode"), QJsonObject{{other, QStringLiteral("webtoon")}});
  auto s = open();
  s->goTo(11);
  // The spy is attached after goTo, so the one signal counted comes from the switch: the new view
  // has to be told to show page 11 from its top.
  QSignalSpy jumps(s.get(), &ImageViewerState::jumpRequested);
  s->toggleMode();
  EXPECT_EQ(s->mode(), ImageViewMode::webtoon);
  EXPECT_TRUE(s->restored());
  ASSERT_EQ(jumps.size(), 1);
  EXPECT_EQ(jumps[0][0].toInt(), 11);
  EXPECT_EQ(jumps[0][1].toDouble(), 0.0);
  // In the strip the share is page plus ratio over the count, (11 + 0) / 100, without the full
  // current page that paged mode adds.
  EXPECT_DOUBLE_EQ(s->frac(), 11.0 / 100);
  const QJsonObject modes = *store.readSettings(QStringLiteral("imgmode"));
  EXPECT_EQ(modes.value(book.hash).toString(), u"webtoon");
  EXPECT_EQ(modes.value(other).toString(), u"webtoon");
  // Destroying the state means that the next one can know the mode only from the store.
  s.reset();
  EXPECT_EQ(open()->mode(), ImageViewMode::webtoon);
  open()->toggleMode();
  EXPECT_EQ(store.readSettings(QStringLiteral("imgmode"))->value(book.hash).toString(), u"paged");
}

TEST_F(ImageViewerStateTest, MovesSaveAfterTheDebounceWithTheLastPageFinished) {
  ReadingProgress p;
  p.bookHash = book.hash;
  p.charOffset = 777; // a text position stays as it is
  p.updatedAt = Instant::fromMillis(5000);
  store.putProgress(p);
  // Empties the list of changed keys, so the single key found later is the viewer's own write and
  // not this setup.
  store.clearDirty(store.dirtyKeys());
  auto s = open(10);
  s->goTo(4);
  EXPECT_TRUE(s->saveTimer().isActive());
  EXPECT_EQ(s->saveTimer().interval(), 500);
  EXPECT_FALSE(store.progress(book.hash)->pageIndex) << "nothing before the debounce ends";
  // qWaitFor keeps the event loop running, without which the timer could not fire. The 5 s is an
  // upper limit, not a fixed delay.
  ASSERT_TRUE(QTest::qWaitFor([&] { return store.progress(book.hash)->pageIndex == 4; }, 5000));
  std::optional<ReadingProgress> saved = store.progress(book.hash);
  EXPECT_EQ(saved->charOffset, 777);
  // In paged mode the ratio stays empty except on the last page, where 1.0 marks the book as
  // finished. Going back from page 9 to page 8 must clear it again.
  EXPECT_FALSE(saved->scrollRatio);
  EXPECT_EQ(saved->pageName, QStringLiteral("p005.jpg"));
  EXPECT_EQ(saved->deviceName, thisDeviceName());
  EXPECT_EQ(saved->updatedAt, now);
  EXPECT_EQ(store.dirtyKeys().size(), 1);

  s->goTo(9); // the last page
  ASSERT_TRUE(QTest::qWaitFor([&] { return store.progress(book.hash)->pageIndex == 9; }, 5000));
  EXPECT_EQ(store.progress(book.hash)->scrollRatio, 1.0);
  s->goTo(8);
  s->close();
  EXPECT_EQ(store.progress(book.hash)->pageIndex, 8) << "closing saves at once";
  EXPECT_FALSE(store.progress(book.hash)->scrollRatio);
}

TEST_F(ImageViewerStateTest, TheSamePageAndRatioDoNothing) {
  auto s = open();
  // Rules out the absence of a user move as the reason why nothing happens below.
  s->markUserMoved();
  // Opening has already preloaded around the first page, so that record is dropped before the
  // check.
  pagesSource->preloads.clear();
  s->setPage(0, 0.0);
  EXPECT_FALSE(s->saveTimer().isActive());
  EXPECT_TRUE(pagesSource->preloads.isEmpty());
  EXPECT_EQ(s->session().seconds(), 0);
}

// A gap below 300 s counts as reading: 10 + 299 + 1 = 310. A gap of 300 s ends the session at the
// move before it and starts a new one at the move after it, and pieces under 30 s are dropped. In
// the third case the first 29 s are lost, and 29 + 1 = 30 after the split is just kept.
TEST_F(ImageViewerStateTest, SessionsSplitAfterFiveIdleMinutesAndKeepThirtySeconds) {
  struct Case {
    const char *what;
    QList<qint64> gaps; // seconds before each move; then the close 1 s later
    QList<qint64> stored;
  };
  const Case cases[] = {
      {"299 s adds up", {10, 299}, {310}},
      {"300 s splits at the earlier move", {40, 300}, {40}},
      {"a short piece before a split is dropped", {29, 300, 29}, {30}},
      {"29 s is not kept", {28}, {}},
      {"30 s is kept", {29}, {30}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Clears the sessions of the case before, because all cases share one store.
      SqliteDb db = raw();
      db.execute("DELETE FROM reading_sessions");
    }
    auto s = open();
    int page = 0;
    for (qint64 gap : c.gaps) {
      advance(gap);
      s->goTo(++page);
    }
    advance(1);
    s->close();
    EXPECT_EQ(sessionSeconds(), c.stored);
  }
}

// The stay is one gap from opening to closing, so the same limits apply: 29 s is too short and 300
// s counts as idle. Closing is done by the destructor here, and without a move it stores no
// position.
TEST_F(ImageViewerStateTest, AStayWithoutMovesIsASessionFromThirtyToTwoHundredNinetyNineSeconds) {
  for (const auto &[stay, kept] : {std::pair{29, false}, {30, true}, {299, true}, {300, false}}) {
    SCOPED_TRACE(stay);
    {
      SqliteDb db = raw();
      db.execute("DELETE FROM reading_sessions");
    }
    auto s = open();
    advance(stay);
    s.reset();
    EXPECT_EQ(sessionCount(), kept ? 1 : 0);
    EXPECT_FALSE(store.progress(book.hash));
  }
}

// Wheel steps add up until they reach 60 either way. 20 + 20 = 40 stays, and 20 more turns the
// page. Later 50 - 30 leaves 20, and -80 brings that to -60, which turns back. Opposite steps
// cancel out, so small movements to and fro do not turn a page.
TEST_F(ImageViewerStateTest, TheWheelGathersSixtyPerPageInEitherDirection) {
  auto s = open(5);
  s->wheelPaged(20);
  s->wheelPaged(20);
  EXPECT_EQ(s->page(), 0);
  s->wheelPaged(20);
  EXPECT_EQ(s->page(), 1);
  s->wheelPaged(50);
  s->wheelPaged(-30);
  EXPECT_EQ(s->page(), 1);
  EXPECT_EQ(s->wheelAccum(), 20);
  s->wheelPaged(-80); // -60 after the 20 left
  EXPECT_EQ(s->page(), 0);
  s->wheelPaged(-60);
  EXPECT_EQ(s->page(), 0) << "clamped on the first page";
  s->toggleReadingDir();
  s->wheelPaged(60);
  EXPECT_EQ(s->page(), 1) << "wheel down is the next page also right to left";
}

// Each report gives a page index with its top and bottom edges, where 0 is the top of the view and
// 1 its bottom. Page 5 from -0.25 to 0.75 is 1 high with 0.25 of it above the top, so the ratio is
// 0.25. That report is out of page order on purpose: the current page must not depend on the order
// of the list.
TEST_F(ImageViewerStateTest, TheWebtoonPositionIsTheFirstVisiblePageAndItsShareAboveTheTop) {
  auto s = open(10);
  s->toggleMode();
  // Reports that come before a user move do not change the position, so this has to come first.
  s->markUserMoved();
  // A page whose bottom is exactly at the top is not current.
  s->positionsChanged({{2, -1.0, 0.0}, {3, 0.0, 0.8}, {4, 0.8, 1.6}});
  EXPECT_EQ(s->page(), 3);
  EXPECT_EQ(s->ratio(), 0.0);
  s->positionsChanged({{5, -0.25, 0.75}, {4, -1.25, -0.25}, {6, 0.75, 1.75}});
  EXPECT_EQ(s->page(), 5);
  EXPECT_DOUBLE_EQ(s->ratio(), 0.25);
  EXPECT_DOUBLE_EQ(s->frac(), 5.25 / 10);
  EXPECT_FALSE(s->atEnd());
  // The end is reached when the last page's bottom is at the bottom of the view, with a small
  // tolerance for rounding: 1.0004 still counts, 1.001 does not.
  s->positionsChanged({{8, -1.0, 0.0004}, {9, 0.0004, 1.0004}});
  EXPECT_TRUE(s->atEnd());
  s->positionsChanged({{8, -1.0, 0.001}, {9, 0.001, 1.001}});
  EXPECT_FALSE(s->atEnd());
}

// The saved ratio is a share of the page's height, which is unknown until the first layout report,
// so the jump has to wait for it. A ratio as small as 0.01 is not worth a jump and gives none.
TEST_F(ImageViewerStateTest, TheSavedWebtoonRatioIsRestoredOnceAtTheFirstReport) {
  for (const auto &[saved, jumps] : {std::pair{0.5, 1}, {0.01, 0}}) {
    SCOPED_TRACE(saved);
    ReadingProgress p;
    p.bookHash = book.hash;
    p.pageIndex = 3;
    p.scrollRatio = saved;
    p.updatedAt = Instant::fromMillis(5000);
    store.putProgress(p);
    store.saveSettings(QStringLiteral("imgmode"), QJsonObject{{book.hash, QStringLiteral("webtoon")}});
    auto s = open(10);
    QSignalSpy spy(s.get(), &ImageViewerState::jumpRequested);
    s->positionsChanged({{3, 0.0, 0.8}, {4, 0.8, 1.6}});
    ASSERT_EQ(spy.size(), jumps);
    if (jumps) {
      EXPECT_EQ(spy[0][0].toInt(), 3);
      EXPECT_DOUBLE_EQ(spy[0][1].toDouble(), -0.4); // half of the page's 0.8 above the top
    }
    // Stands for the report that follows the jump. It must neither ask for another jump nor count
    // as a move to be saved.
    s->positionsChanged({{3, -0.4, 0.4}});
    EXPECT_EQ(spy.size(), jumps) << "one attempt only";
    EXPECT_EQ(s->page(), 3) << "reports before a move change nothing";
    EXPECT_EQ(s->ratio(), saved);
    EXPECT_FALSE(s->saveTimer().isActive());
  }
}

// Three steps of 120 gather 360 without closing, and the fourth brings 480, which passes the
// threshold and clears the pull. For the last unit the pull is cleared in the same way, but no
// request to close is sent.
TEST_F(ImageViewerStateTest, PullingPastTheEndOpensTheNextUnitOnlyWhenThereIsOne) {
  // A folder of units, so the store knows the neighbours.
  const QString folder = dir.filePath(QStringLiteral("series"));
  QDir().mkpath(folder);
  for (const char *name : {"vol1.cbz", "vol2.cbz"}) {
    QFile f(folder + u'/' + QString::fromLatin1(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Two bytes are enough, because the pages come from the named source and the file only has to
    // be listed as a neighbour.
    f.write("PK");
  }
  store.addSeries(QStringLiteral("시리즈"), folder);
  struct Case {
    const char *what;
    QString path;
    bool opens;
  };
  for (const Case &c : {Case{"with a next unit", folder + QStringLiteral("/vol1.cbz"), true},
                        Case{"the last unit", folder + QStringLiteral("/vol2.cbz"), false}}) {
    SCOPED_TRACE(c.what);
    book.localPath = c.path;
    auto s = open(3);
    // The mode is stored per book and both cases use the same book, so the second one already
    // opens as a strip; toggling without the check would put it back to paged.
    if (s->mode() != ImageViewMode::webtoon)
      s->toggleMode();
    QSignalSpy pops(s.get(), &ImageViewerState::popRequested);
    s->positionsChanged({{1, -1.0, 0.0}, {2, 0.0, 1.0}});
    ASSERT_TRUE(s->atEnd());
    for (int i = 0; i < 3; ++i)
      EXPECT_FALSE(s->wheelWebtoon(120)) << "the strip does not move past its end";
    EXPECT_EQ(s->endPull(), 360);
    EXPECT_TRUE(pops.isEmpty());
    EXPECT_FALSE(s->wheelWebtoon(120));
    EXPECT_EQ(s->endPull(), 0) << "cleared at the threshold";
    ASSERT_EQ(pops.size(), c.opens ? 1 : 0);
    if (c.opens) {
      EXPECT_EQ(pops[0][0].value<std::optional<FolderNeighbor>>()->name, QStringLiteral("vol2.cbz"));
    }
    // Upward clears the pull and scrolls.
    s->wheelWebtoon(120);
    // The return value tells whether the strip should scroll: true for this upward step, false for
    // the downward steps at the end.
    EXPECT_TRUE(s->wheelWebtoon(-50));
    EXPECT_EQ(s->endPull(), 0);
    // Scrolling into the end pulls past 240.
    s->overscroll(200);
    s->overscroll(50);
    EXPECT_EQ(pops.size(), c.opens ? 1 : 0) << "one close per screen";
  }
}

// Text and page bookmarks of a book share one store. A page bookmark is told by its page index,
// and has character offset 0 and the page's name as preview. Messages count pages from 1, so index
// 6 is page 7.
TEST_F(ImageViewerStateTest, PageBookmarksToggleAndLeaveTextBookmarksOut) {
  Bookmark text;
  text.id = QStringLiteral("11111111-1111-4111-8111-111111111111");
  text.bookHash = book.hash;
  text.charOffset = 50;
  text.preview = QStringLiteral("text");
  text.createdAt = text.updatedAt = Instant::fromMillis(1000);
  store.putBookmark(text);
  auto s = open(20);
  s->goTo(6);
  // Drops the keys marked by the setup and by putBookmark, so that the toggle must account for the
  // one key counted below.
  store.clearDirty(store.dirtyKeys());
  EXPECT_EQ(s->toggleBookmark(), QStringLiteral("7쪽을 책갈피에 담았습니다"));
  ASSERT_EQ(s->pageBookmarks().size(), 1);
  const Bookmark b = *s->bookmarkAt(6);
  EXPECT_EQ(b.pageIndex, 6);
  EXPECT_EQ(b.charOffset, 0);
  EXPECT_EQ(b.preview, QStringLiteral("p007.jpg"));
  EXPECT_EQ(b.createdAt, now);
  EXPECT_EQ(b.updatedAt, now);
  EXPECT_FALSE(b.memo);
  EXPECT_EQ(b.id.size(), 36);
  EXPECT_EQ(store.dirtyKeys().size(), 1);
  s->goTo(2);
  s->toggleBookmark();
  QList<qint64> pages;
  for (const Bookmark &x : s->pageBookmarks())
    pages << *x.pageIndex;
  // Page 2 was added after page 6 but comes first: the list is ordered by page, not by time of
  // creation.
  EXPECT_EQ(pages, (QList<qint64>{2, 6}));
  s->goTo(6);
  EXPECT_EQ(s->toggleBookmark(), QStringLiteral("7쪽 책갈피를 지웠습니다"));
  EXPECT_FALSE(s->bookmarkAt(6));
  EXPECT_EQ(store.bookmarks(book.hash).size(), 2) << "the text bookmark and page 3's";
}

TEST_F(ImageViewerStateTest, AFailedProgressWriteIsKeptLoggedAndTheStateGoesOn) {
  {
    SqliteDb db = raw();
    // The trigger makes SQLite refuse inserts into the progress table alone, so sessions can still
    // be written.
    db.exec("CREATE TRIGGER refuse_progress BEFORE INSERT ON progress BEGIN SELECT RAISE(ABORT, 'refused'); "
            "END;");
  }
  LogTail log;
  auto s = open(10);
  s->goTo(3);
  // Other test programs running beside this one write to the same log: wait
  // for this write's own line, not for any failure line. The refused write
  // is kept to be tried again, never an uncaught failure.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QString t = log.text();
        return t.contains(QStringLiteral("write not stored, kept to try again: ")) &&
               t.contains(QStringLiteral("refused"));
      },
      5000));
  EXPECT_EQ(store.keptWrites(), 1);
  s->goTo(4);
  EXPECT_EQ(s->page(), 4);
  // Time above the 30 s minimum, so that closing has a session to store.
  advance(40);
  s->close(); // the failed position write does not keep the session out
  EXPECT_EQ(sessionCount(), 1);
}
