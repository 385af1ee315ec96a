// Bookmarks, highlights, chapter lists and the page cache.
#include "store_fixture.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace parvel;
using namespace parvel::testing;

namespace {

// Each test writes through the store's public calls and reads the result back through them. Two
// side channels show what those calls cannot: keys() gives the pending change keys, and raw() runs
// SQL on the same database to plant triggers or count rows. GoogleTest builds a new fixture object
// for each test, so tests must not rely on rows left by another.
class AnnotationsTest : public StoreTest {};

TEST_F(AnnotationsTest, BookmarkRoundTripAndLiveListOrder) {
  Bookmark b = makeBookmark("b1", kHashA, 50);
  b.pageIndex = 4;
  b.memo = QStringLiteral("메모");
  b.createdAt = at("2024-05-01T01:02:03.004005Z");
  store.putBookmark(b);
  // Written after b1 but with the smaller offset 10, so a list in writing order would put it
  // second and fail below.
  store.putBookmark(makeBookmark("b2", kHashA, 10));
  store.putBookmark(makeBookmark("b3", kHashA, 50)); // same offset: both stay
  store.putBookmark(makeBookmark("other", kHashB, 1));

  const QList<Bookmark> live = store.bookmarks(kHashA);
  ASSERT_EQ(live.size(), 3);
  EXPECT_EQ(live[0].id, QStringLiteral("b2"));
  // b1 and b3 tie at offset 50. The checks read their offsets and not their ids, which leaves the
  // order within a tie open.
  EXPECT_EQ(live[1].charOffset, 50);
  EXPECT_EQ(live[2].charOffset, 50);

  const auto got = store.bookmarkById("b1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bookHash, kHashA);
  EXPECT_EQ(got->pageIndex, 4);
  EXPECT_EQ(got->preview, b.preview);
  EXPECT_EQ(got->memo, b.memo);
  EXPECT_FALSE(got->deleted);
  EXPECT_EQ(got->createdAt, b.createdAt);
  EXPECT_EQ(got->updatedAt, b.updatedAt);
  // A memo or page index that was never set must come back as none, not as empty text or page 0.
  EXPECT_FALSE(store.bookmarkById("b2")->memo);
  EXPECT_FALSE(store.bookmarkById("b2")->pageIndex);
  EXPECT_FALSE(store.bookmarkById("nope"));
  // Counts across books: three of kHashA and one of kHashB.
  EXPECT_EQ(store.allBookmarks().size(), 4);
}

TEST_F(AnnotationsTest, SoftDeletedBookmarkLeavesTheListButStaysWithAKey) {
  // Stored without a key, so the key found after the deletion can come from nowhere but the
  // deletion itself.
  store.putBookmark(makeBookmark("b1", kHashA, 5), MarkDirty::No);
  EXPECT_TRUE(keys().isEmpty());

  const Instant before = Instant::now();
  store.deleteBookmark("b1");
  EXPECT_TRUE(store.bookmarks(kHashA).isEmpty());
  auto got = store.bookmarkById("b1");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->deleted);
  EXPECT_GE(got->updatedAt, before);
  // A second call of the helper supplies the expected time, which works as long as makeBookmark
  // gives the same creation time on each call.
  EXPECT_EQ(got->createdAt, makeBookmark("b1", kHashA, 5).createdAt);
  EXPECT_EQ(got->charOffset, 5);
  ASSERT_EQ(store.allBookmarks().size(), 1);
  EXPECT_TRUE(store.allBookmarks()[0].deleted);
  EXPECT_EQ(keys(), QStringList({"bookmark:b1"}));

  // Deleting again renews the update time only; an unknown id does nothing.
  const Instant first = got->updatedAt;
  store.deleteBookmark("b1");
  EXPECT_GE(store.bookmarkById("b1")->updatedAt, first);
  EXPECT_TRUE(store.bookmarkById("b1")->deleted);
  store.deleteBookmark("missing");
  EXPECT_EQ(keys(), QStringList({"bookmark:b1"}));
  EXPECT_FALSE(store.bookmarkById("missing"));

  // A later write with deleted false brings it back, replacing every column.
  Bookmark back = makeBookmark("b1", kHashA, 7);
  // An earlier creation time than the stored one. Bookmarks take it over on a rewrite, whereas
  // putBook keeps the first creation time of a known book.
  back.createdAt = at("2020-01-01T00:00:00Z");
  store.putBookmark(back);
  got = store.bookmarkById("b1");
  EXPECT_FALSE(got->deleted);
  EXPECT_EQ(got->charOffset, 7);
  EXPECT_EQ(got->createdAt, back.createdAt);
  EXPECT_EQ(store.bookmarks(kHashA).size(), 1);
}

TEST_F(AnnotationsTest, HighlightRoundTripSoftDeleteAndKeys) {
  Highlight h = makeHighlight("h1", kHashA, 30, 40);
  h.memo = QStringLiteral("note");
  store.putHighlight(h);
  store.putHighlight(makeHighlight("h2", kHashA, 10, 12));
  // Goes in without a key, as a row from a sync would. The later deletion has to add
  // "highlight:pulled" by itself.
  store.putHighlight(makeHighlight("pulled", kHashA, 50, 60), MarkDirty::No);

  QList<Highlight> live = store.highlights(kHashA);
  ASSERT_EQ(live.size(), 3);
  // h2 starts at 10 and h1 at 30, so the start offset decides the order although h1 was written
  // first.
  EXPECT_EQ(live[0].id, QStringLiteral("h2"));
  EXPECT_EQ(live[1].id, QStringLiteral("h1"));
  const auto got = store.highlight("h1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->startOff, 30);
  EXPECT_EQ(got->endOff, 40);
  EXPECT_EQ(got->color, 2);
  EXPECT_EQ(got->memo, QStringLiteral("note"));
  EXPECT_EQ(got->preview, h.preview);
  EXPECT_EQ(keys(), QStringList({"highlight:h1", "highlight:h2"}));

  store.deleteHighlight("pulled");
  store.deleteHighlight("missing");
  live = store.highlights(kHashA);
  EXPECT_EQ(live.size(), 2);
  EXPECT_TRUE(store.highlight("pulled")->deleted);
  // The soft-deleted row still counts here, while highlights() above is down to two.
  EXPECT_EQ(store.allHighlights().size(), 3);
  EXPECT_EQ(keys(), QStringList({"highlight:h1", "highlight:h2", "highlight:pulled"}));
}

TEST_F(AnnotationsTest, ChapterListsKeepTheirStoredOrder) {
  EXPECT_TRUE(store.bookChapters(kHashA).isEmpty());
  // The offsets 100, 0, 100 are neither sorted nor unique, so a store that sorted by offset or
  // merged equal offsets would fail the comparison.
  const ChapterList chapters = {{100, "Second by offset"}, {0, "제1화"}, {100, "Same offset"}};
  store.putBookChapters(kHashA, chapters);
  store.putBookChapters(kHashB, {{5, "Other"}});
  EXPECT_EQ(store.bookChapters(kHashA), chapters);

  // A write replaces the book's whole list and does not append to it. An empty list, as below,
  // therefore clears the chapters.
  store.putBookChapters(kHashA, {{1, "Only"}});
  EXPECT_EQ(store.bookChapters(kHashA), ChapterList({{1, "Only"}}));
  store.putBookChapters(kHashA, {});
  EXPECT_TRUE(store.bookChapters(kHashA).isEmpty());
  EXPECT_EQ(store.bookChapters(kHashB).size(), 1);
  EXPECT_TRUE(keys().isEmpty());
}

TEST_F(AnnotationsTest, AFailedChapterWriteKeepsTheEarlierListSilently) {
  const ChapterList before = {{0, "One"}, {10, "Two"}};
  store.putBookChapters(kHashA, before);
  // RAISE(ABORT) undoes just the failing statement and leaves an open transaction open. Getting
  // the earlier list back therefore takes a rollback that covers both the removal of the old rows
  // and the insert of "New one".
  raw().exec("CREATE TRIGGER boom BEFORE INSERT ON book_chapters WHEN NEW.title='boom' "
             "BEGIN SELECT RAISE(ABORT,'boom'); END;");

  EXPECT_NO_THROW(store.putBookChapters(kHashA, {{0, "New one"}, {5, "boom"}, {9, "never"}}));
  EXPECT_EQ(store.bookChapters(kHashA), before);

  raw().exec("DROP TRIGGER boom;");
  // The same store must be able to write again, which shows that the failure left no half-finished
  // transaction behind.
  store.putBookChapters(kHashA, {{3, "Later"}});
  EXPECT_EQ(store.bookChapters(kHashA), ChapterList({{3, "Later"}}));
}

TEST_F(AnnotationsTest, AHugeChapterListIsCutToTheBoundBeforeItIsWritten) {
  // Ten times the bound of heading-like lines; every row the store inserts is counted.
  const QString title = QStringLiteral("제1화");
  // The loop gives entry i the offset i * 10, which makes entries with equal titles
  // distinguishable when the last one is compared.
  ChapterList huge(kMaxBookChapters * 10, ChapterEntry{0, title});
  for (qsizetype i = 0; i < huge.size(); ++i)
    huge[i].offset = i * 10;
  // The counter is an ordinary table fed by a trigger, so it sees inserts from whichever
  // connection makes them. Counting inserts, not just the remaining rows, catches a store that
  // writes everything and trims afterwards.
  raw().exec("CREATE TABLE inserted(n INTEGER); INSERT INTO inserted VALUES(0);"
             "CREATE TRIGGER counted AFTER INSERT ON book_chapters BEGIN UPDATE inserted SET n=n+1; END;");
  store.putBookChapters(kHashA, huge);
  SqlStatement st = raw().prepare("SELECT n FROM inserted");
  ASSERT_TRUE(st.next());
  EXPECT_EQ(st.integer(0), kMaxBookChapters);
  const ChapterList stored = store.bookChapters(kHashA);
  ASSERT_EQ(stored.size(), kMaxBookChapters);
  EXPECT_EQ(stored.first(), huge.first());
  // The cut drops the tail: the last entry kept is index kMaxBookChapters - 1 of the input.
  EXPECT_EQ(stored.last(), huge[kMaxBookChapters - 1]);
}

// A chapter list written in the background while another connection holds
// the write lock, and one of the store's chapter operations on the book asked
// for before that lock is let go: each waits for the pending write, so none
// reads the earlier list or has its own work undone by the write landing
// after it.
TEST_F(AnnotationsTest, ChapterOperationsWaitForTheBookSPendingBackgroundWrite) {
  const ChapterList before = {{0, "Old one"}, {10, "Old two"}};
  ChapterList fresh;
  // The list is expected back whole, so its 5000 entries must stay within kMaxBookChapters; a
  // longer one would be cut and the comparison would fail.
  for (qint64 i = 0; i < 5000; ++i)
    fresh.append(ChapterEntry{i * 10, QStringLiteral("제%1화").arg(i + 1)});
  const ChapterList later = {{7, "Later"}};
  struct Case {
    const char *name;
    std::function<void(LocalStore &)> after;
    ChapterList expected;
  };
  // The "read" case does nothing in its step, because the read under test is the bookChapters()
  // call that follows it in the loop.
  const Case cases[] = {
      {"read", [](LocalStore &) {}, fresh},
      {"written again here", [&](LocalStore &s) { s.putBookChapters(kHashA, later); }, later},
      {"book removed", [](LocalStore &s) { s.removeBookDataLocal(kHashA); }, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    store.putBookChapters(kHashA, before);
    store.putBookChapters(kHashB, {{5, "Other"}});
    std::mutex m;
    std::condition_variable cv;
    bool locked = false, asked = false;
    std::thread holder([&] {
      SqliteDb lock = SqliteDb::open(dbPath());
      // IMMEDIATE takes the write lock at once. A plain BEGIN would take none until its first
      // write, and the background write could slip through.
      lock.exec("BEGIN IMMEDIATE;");
      std::unique_lock l(m);
      locked = true;
      cv.notify_all();
      // Waiting releases the mutex, so the test thread can get in and set the flag while the
      // database lock stays held. The predicates make a notification sent before the wait
      // harmless.
      cv.wait(l, [&] { return asked; });
      lock.exec("COMMIT;");
    });
    {
      std::unique_lock l(m);
      cv.wait(l, [&] { return locked; });
    }
    // Queued after `locked` was seen, so the write cannot commit before the holder lets go.
    QFuture<void> write = store.putBookChaptersInBackground(kHashA, fresh);
    {
      std::lock_guard l(m);
      // Must come before the operation below: that call blocks this thread until the pending write
      // is done, and the write needs the holder's COMMIT.
      asked = true;
      cv.notify_all();
    }
    c.after(store);
    EXPECT_EQ(store.bookChapters(kHashA), c.expected);
    holder.join();
    write.waitForFinished();
    // Repeated after the write has surely finished, to catch a background write that lands late
    // and overwrites the later result.
    EXPECT_EQ(store.bookChapters(kHashA), c.expected);
    EXPECT_EQ(store.bookChapters(kHashB), ChapterList({{5, "Other"}}));
  }
}

TEST_F(AnnotationsTest, ABackgroundChapterWriteIsBoundedAndAFailedOneKeepsTheEarlierList) {
  const ChapterList before = {{0, "One"}, {10, "Two"}};
  store.putBookChapters(kHashA, before);
  raw().exec("CREATE TRIGGER boom BEFORE INSERT ON book_chapters WHEN NEW.title='boom' "
             "BEGIN SELECT RAISE(ABORT,'boom'); END;");
  QFuture<void> failed =
      store.putBookChaptersInBackground(kHashA, {{0, "New one"}, {5, "boom"}, {9, "never"}});
  // waitForFinished() rethrows an exception kept in the future, so this proves that the failure is
  // not passed on to the caller.
  EXPECT_NO_THROW(failed.waitForFinished());
  EXPECT_EQ(store.bookChapters(kHashA), before);
  // Dropped after the wait; any earlier, the pending write could have run without meeting the
  // trigger.
  raw().exec("DROP TRIGGER boom;");

  ChapterList huge(kMaxBookChapters + 5, ChapterEntry{0, QStringLiteral("제1화")});
  for (qsizetype i = 0; i < huge.size(); ++i)
    huge[i].offset = i;
  // The future is dropped on purpose of the check: the read below has to wait for the pending
  // write by itself.
  store.putBookChaptersInBackground(kHashA, huge);
  const ChapterList stored = store.bookChapters(kHashA);
  ASSERT_EQ(stored.size(), kMaxBookChapters);
  EXPECT_EQ(stored.last(), huge[kMaxBookChapters - 1]);
}

TEST_F(AnnotationsTest, PageCache) {
  EXPECT_FALSE(store.pageCache(kHashA));
  store.putPageCache(kHashA, 3, 120);
  EXPECT_EQ(store.pageCache(kHashA), (PageCacheEntry{3, 120}));
  // The second write overwrites the book's entry, so 7 and 118 replace 3 and 120. Neither write
  // leaves a change key.
  store.putPageCache(kHashA, 7, 118);
  EXPECT_EQ(store.pageCache(kHashA), (PageCacheEntry{7, 118}));
  EXPECT_TRUE(keys().isEmpty());
}

} // namespace
