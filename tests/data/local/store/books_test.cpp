// Books, progress, settings, state values and change keys.
#include "store_fixture.h"

#include "core/util/errors.h"
#include "core/util/startup_gate.h"
#include "data/local/thumbs/thumbnail_cache_paths.h"
#include "support/async_wait.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

using namespace parvel;
using namespace parvel::testing;

namespace {

// Covers what the store keeps per book and beside the books: rows go in through the store and come
// back through it, while raw() checks the stored text or plants unusual values and failing
// triggers. Many tests turn on change keys: a local write leaves one, a write with MarkDirty::No
// does not, and clearDirty() removes those that a push has read. Tests that need a second start
// open another LocalStore on the same folder.
class BooksTest : public StoreTest {};

TEST_F(BooksTest, BookRoundTripsEveryField) {
  Book b = makeBook(kHashA, QStringLiteral("책 제목"));
  b.storagePath = kHashA;
  b.type = BookKind::imageArchive;
  b.author = QStringLiteral("Author");
  b.readingDir = QStringLiteral("rtl");
  b.updatedAt = at("2024-05-01T10:00:00.123456Z");
  store.putBook(b);

  const auto got = store.book(kHashA);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, b.title);
  EXPECT_EQ(got->localPath, b.localPath);
  EXPECT_EQ(got->encoding, b.encoding);
  // The length is not set in this test; it comes from makeBook.
  EXPECT_EQ(got->charCount, 1000);
  EXPECT_EQ(got->storagePath, b.storagePath);
  EXPECT_EQ(got->updatedAt, b.updatedAt);
  EXPECT_EQ(got->createdAt, b.createdAt);
  EXPECT_EQ(got->type, BookKind::imageArchive);
  EXPECT_FALSE(got->favorite);
  EXPECT_EQ(got->author, b.author);
  EXPECT_EQ(got->readingDir, b.readingDir);
  EXPECT_FALSE(store.book(kHashB));

  // Without optional values the columns are NULL and read back as none.
  Book plain = makeBook(kHashB);
  plain.createdAt.reset();
  const Instant before = Instant::now();
  store.putBook(plain);
  const auto p = store.book(kHashB);
  // Stops the test if either the book or its time is absent, because the next line dereferences
  // both.
  ASSERT_TRUE(p && p->createdAt);
  EXPECT_GE(*p->createdAt, before); // no creation time: now
  EXPECT_FALSE(p->storagePath);
  EXPECT_FALSE(p->author);
  EXPECT_FALSE(p->readingDir);
  EXPECT_EQ(store.allBooks().size(), 2);
}

TEST_F(BooksTest, TimesAreStoredInOneUtcFormSoTextOrderIsTimeOrder) {
  Book b = makeBook(kHashA);
  // 19:00:00.5 at nine hours ahead of UTC is 10:00:00.5 in UTC, stored below with six fraction
  // digits and a Z.
  b.updatedAt = at("2024-05-01T19:00:00.5+09:00");
  store.putBook(b);
  SqlStatement st = raw().prepare("SELECT updated_at, created_at FROM books");
  ASSERT_TRUE(st.next());
  EXPECT_EQ(st.text(0), QStringLiteral("2024-05-01T10:00:00.500000Z"));
  EXPECT_EQ(st.text(1), QStringLiteral("2024-04-01T10:00:00.000000Z"));
  // Fixed width is what makes text order work. Unpadded, ".123Z" would sort after ".123001Z"
  // because Z follows the digits, although it is the earlier time; padded to ".123000Z" it sorts
  // first.
  EXPECT_LT(LocalStore::timeText(at("2024-05-01T10:00:00.123Z")),
            LocalStore::timeText(at("2024-05-01T10:00:00.123001Z")));
}

TEST_F(BooksTest, StoringAKnownBookKeepsFavouriteCreationTimeAndDirection) {
  Book b = makeBook(kHashA);
  b.readingDir = QStringLiteral("rtl");
  store.putBook(b);
  // The flag is set through its own call; the putBook further down carries false and must not undo
  // it.
  store.setFavorite(kHashA, true);

  Book again = makeBook(kHashA, QStringLiteral("New title"));
  again.favorite = false;
  again.createdAt = at("2030-01-01T00:00:00Z");
  // A book without a reading direction leaves the stored "rtl" alone, so a record that lacks the
  // value cannot erase the reader's choice.
  again.readingDir.reset();
  again.updatedAt = at("2024-06-01T00:00:00Z");
  store.putBook(again);

  const auto got = store.book(kHashA);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, QStringLiteral("New title"));
  EXPECT_TRUE(got->favorite);
  EXPECT_EQ(got->createdAt, b.createdAt);
  EXPECT_EQ(got->readingDir, QStringLiteral("rtl"));
  // Unlike the creation time, the update time follows the newly written book.
  EXPECT_EQ(got->updatedAt, again.updatedAt);
}

TEST_F(BooksTest, FavouriteRecordsNoKeyAndKeepsTheUpdateTime) {
  store.putBook(makeBook(kHashA), MarkDirty::No);
  store.setFavorite(kHashA, true);
  EXPECT_TRUE(store.book(kHashA)->favorite);
  // The expected time comes from a fresh makeBook, which relies on the helper giving the same
  // update time on each call.
  EXPECT_EQ(store.book(kHashA)->updatedAt, makeBook(kHashA).updatedAt);
  EXPECT_TRUE(keys().isEmpty());
  store.setFavorite(kHashA, false);
  EXPECT_FALSE(store.book(kHashA)->favorite);
}

TEST_F(BooksTest, ChangeKeysOfBooksAndProgress) {
  store.putBook(makeBook(kHashA));
  // Storing the same book twice must still leave one key, since keys stand for records and not for
  // writes.
  store.putBook(makeBook(kHashA));
  store.putProgress(makeProgress(kHashA, 10));
  store.putProgress(makeProgress(kHashA, 20));
  EXPECT_EQ(keys(), QStringList({"book:" + kHashA, "progress:" + kHashA}));

  // Pulled rows get no key, and leave a pending key in place.
  store.putBook(makeBook(kHashB), MarkDirty::No);
  store.putProgress(makeProgress(kHashB, 5), MarkDirty::No);
  store.putProgress(makeProgress(kHashA, 30), MarkDirty::No);
  EXPECT_EQ(keys(), QStringList({"book:" + kHashA, "progress:" + kHashA}));
  // The pulled offset 30 replaced 20 in the row even though the earlier local change is still
  // waiting under its key.
  EXPECT_EQ(store.progress(kHashA)->charOffset, 30);
}

TEST_F(BooksTest, ReadingDirectionIsStoredOnlyWhenItChanges) {
  store.putBook(makeBook(kHashA), MarkDirty::No);
  store.setReadingDir(kHashB, QStringLiteral("rtl")); // no such book
  EXPECT_TRUE(keys().isEmpty());

  const Instant before = Instant::now();
  // A real change stamps the current time and records the book's key, unlike setFavorite, which
  // does neither.
  store.setReadingDir(kHashA, QStringLiteral("rtl"));
  auto got = store.book(kHashA);
  EXPECT_EQ(got->readingDir, QStringLiteral("rtl"));
  EXPECT_GE(got->updatedAt, before);
  EXPECT_EQ(keys(), QStringList({"book:" + kHashA}));

  // Empties the pending keys so that a key seen after the next call could come only from that
  // call.
  store.clearDirty(store.dirtyKeys());
  const Instant stamped = got->updatedAt;
  store.setReadingDir(kHashA, QStringLiteral("rtl"));
  EXPECT_TRUE(keys().isEmpty());
  // Setting the value already stored must not move the update time, or an unchanged book would
  // look newer than it is.
  EXPECT_EQ(store.book(kHashA)->updatedAt, stamped);

  store.setReadingDir(kHashA, QStringLiteral("ltr")); // back to left-to-right is "ltr", not none
  EXPECT_EQ(store.book(kHashA)->readingDir, QStringLiteral("ltr"));
}

TEST_F(BooksTest, ProgressRoundTripsNullableFields) {
  ReadingProgress p = makeProgress(kHashA, 42);
  store.putProgress(p);
  auto got = store.progress(kHashA);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->charOffset, 42);
  // Fields that were never set have to read as none: page 0 or ratio 0 would be a real position.
  EXPECT_FALSE(got->pageIndex);
  EXPECT_FALSE(got->scrollRatio);
  EXPECT_FALSE(got->pageName);
  EXPECT_EQ(got->deviceName, thisDeviceName());
  EXPECT_EQ(got->updatedAt, p.updatedAt);

  p.pageIndex = 3;
  // 0.25 has an exact binary form, so the plain equality check below is sound.
  p.scrollRatio = 0.25;
  p.pageName = QStringLiteral("003.jpg");
  p.deviceName = QStringLiteral("Other");
  store.putProgress(p);
  got = store.progress(kHashA);
  EXPECT_EQ(got->pageIndex, 3);
  EXPECT_EQ(got->scrollRatio, 0.25);
  EXPECT_EQ(got->pageName, QStringLiteral("003.jpg"));
  // The name given in the record is kept and not replaced by this device's name.
  EXPECT_EQ(got->deviceName, QStringLiteral("Other"));
  EXPECT_FALSE(store.progress(kHashB));

  // Numbers stored in another type are read leniently.
  raw().execute("UPDATE progress SET page_index=2.9, scroll_ratio=1");
  got = store.progress(kHashA);
  // The fraction is cut off, so 2.9 gives page 2 and not 3. The whole number 1 reads as the ratio
  // 1.0.
  EXPECT_EQ(got->pageIndex, 2);
  EXPECT_EQ(got->scrollRatio, 1.0);
}

TEST_F(BooksTest, UnreadableStoredTimeFailsTheRead) {
  store.putBook(makeBook(kHashA));
  raw().execute("UPDATE books SET updated_at='yesterday'");
  // A time that cannot be parsed raises an error and is not passed off as a missing value. One
  // such row makes the whole list read fail too.
  EXPECT_THROW(store.book(kHashA), FormatError);
  EXPECT_THROW(store.allBooks(), FormatError);
}

TEST_F(BooksTest, LastReadBookFollowsTheNewestProgressOfAnExistingBook) {
  EXPECT_FALSE(store.lastReadBook());
  store.putBook(makeBook(kHashA, QStringLiteral("A")));
  store.putBook(makeBook(kHashB, QStringLiteral("B")));
  EXPECT_FALSE(store.lastReadBook()); // no progress yet

  store.putProgress(makeProgress(kHashA, 1, at("2024-05-02T10:00:00.000Z")));
  // One microsecond later than A's progress, so the comparison has to use the full stored
  // precision.
  store.putProgress(makeProgress(kHashB, 1, at("2024-05-02T10:00:00.000001Z")));
  // Newest progress belongs to a book that is gone: ignored by the join.
  store.putProgress(makeProgress(kHashC, 1, at("2024-06-01T00:00:00Z")));
  EXPECT_EQ(store.lastReadBook()->title, QStringLiteral("B"));

  // 19:00:01 at +09:00 is 10:00:01 UTC, a second after B's time. Comparing the clock digits
  // without the offset would be wrong by nine hours.
  store.putProgress(makeProgress(kHashA, 2, at("2024-05-02T19:00:01+09:00")));
  EXPECT_EQ(store.lastReadBook()->title, QStringLiteral("A"));
}

// One query gives every book with its progress time: the book's own update
// time is not mistaken for it, a book without progress has none, and progress
// of a vanished book adds no row.
TEST_F(BooksTest, AllBooksWithLastReadJoinsTheProgressTimes) {
  store.putBook(makeBook(kHashA, QStringLiteral("A")));
  store.putBook(makeBook(kHashB, QStringLiteral("B")));
  store.putProgress(makeProgress(kHashA, 1, at("2024-05-02T19:00:01+09:00")));
  store.putProgress(makeProgress(kHashC, 1, at("2024-06-01T00:00:00Z")));
  const auto listed = store.allBooksWithLastRead();
  ASSERT_EQ(listed.size(), 2);
  // Collected by title because the test fixes no order for the list; this works since the two
  // titles differ.
  QHash<QString, std::optional<Instant>> byTitle;
  for (const auto &[book, read] : listed) {
    const Book stored = *store.book(book.hash);
    EXPECT_EQ(book.title, stored.title);
    EXPECT_EQ(book.localPath, stored.localPath);
    EXPECT_EQ(book.updatedAt, stored.updatedAt);
    byTitle.insert(book.title, read);
  }
  EXPECT_EQ(byTitle.value(QStringLiteral("A")), at("2024-05-02T10:00:01Z"));
  // QHash::value() gives none for an absent title as well, so it is the size check above that
  // proves B has a row.
  EXPECT_EQ(byTitle.value(QStringLiteral("B")), std::nullopt);
}

TEST_F(BooksTest, ProgressPercent) {
  struct Case {
    const char *name;
    BookKind type;
    qint64 charCount;
    bool hasProgress;
    qint64 offset;
    std::optional<qint64> pageIndex;
    std::optional<double> ratio;
    double expected;
  };
  // Text uses offset / length: 500 / 1000 is 50, and 5000 / 1000 is capped at 100. A ratio of 1.0
  // means finished even at offset 3, but 0.999 is ignored and 100 / 1000 gives 10. Images use
  // (page + 1) / pages: page 0 of 4 is 25 and page 3 is 100. Without a page an image stays at 0
  // whatever its ratio, and a zero length or page count gives 0 instead of a division by zero.
  const Case cases[] = {
      {"no progress", BookKind::text, 1000, false, 0, {}, {}, 0},
      {"text half", BookKind::text, 1000, true, 500, {}, {}, 50},
      {"text finished by ratio", BookKind::text, 1000, true, 3, {}, 1.0, 100},
      {"ratio just below 1", BookKind::text, 1000, true, 100, {}, 0.999, 10},
      {"offset beyond length", BookKind::text, 1000, true, 5000, {}, {}, 100},
      {"empty text", BookKind::epub, 0, true, 10, {}, {}, 0},
      {"image page 0 of 4", BookKind::imageArchive, 4, true, 0, 0, {}, 25},
      {"image last page", BookKind::imageSeq, 4, true, 0, 3, {}, 100},
      {"image without page", BookKind::imageSeq, 4, true, 900, {}, 1.0, 0},
      {"image without pages", BookKind::imageArchive, 0, true, 0, 2, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous round's book and progress so that no position carries over. In the first
    // round there is nothing to remove, which is harmless.
    store.removeBookDataLocal(kHashA);
    Book b = makeBook(kHashA);
    b.type = c.type;
    b.charCount = c.charCount;
    store.putBook(b);
    if (c.hasProgress) {
      ReadingProgress p = makeProgress(kHashA, c.offset);
      p.pageIndex = c.pageIndex;
      p.scrollRatio = c.ratio;
      store.putProgress(p);
    }
    // The book is passed in, but its position was written only to the store, so the call has to
    // look the progress up by the book's hash.
    EXPECT_DOUBLE_EQ(store.bookProgressPct(b), c.expected);
  }
}

TEST_F(BooksTest, RemoveBookLocalDropsOnlyTheBookRowAndItsKey) {
  store.putBook(makeBook(kHashA));
  store.putProgress(makeProgress(kHashA, 5));
  store.putBookmark(makeBookmark("bm1", kHashA, 3));
  store.putHighlight(makeHighlight("hl1", kHashA, 1, 4));
  store.putBookChapters(kHashA, {{0, "One"}});

  store.removeBookLocal(kHashA);
  EXPECT_FALSE(store.book(kHashA));
  // Reading data outlives the book row here; removeBookDataLocal, tested next, is the call that
  // takes it away as well.
  EXPECT_TRUE(store.progress(kHashA));
  EXPECT_EQ(store.bookmarks(kHashA).size(), 1);
  EXPECT_EQ(store.highlights(kHashA).size(), 1);
  EXPECT_EQ(store.bookChapters(kHashA).size(), 1);
  // keys() comes back in text order, so the expected names are listed alphabetically and not in
  // the order of writing.
  EXPECT_EQ(keys(), QStringList({"bookmark:bm1", "highlight:hl1", "progress:" + kHashA}));
}

TEST_F(BooksTest, RemoveBookDataLocalDropsTheNamedRowsAndKeysAndKeepsSessions) {
  // Both books get the same set of data, so the second one shows whether the removal reaches too
  // far. The first letter of each hash gives ids such as "bm-a" and "bm-b".
  for (const QString &h : {kHashA, kHashB}) {
    store.putBook(makeBook(h));
    store.putProgress(makeProgress(h, 5));
    store.putBookmark(makeBookmark("bm-" + h.left(1), h, 3));
    store.putHighlight(makeHighlight("hl-" + h.left(1), h, 1, 4));
    store.putBookChapters(h, {{0, "One"}, {10, "Two"}});
    store.putPageCache(h, 3, 9);
    store.putOcrResult(h, "p1", "text");
    store.addReadingSession(h, at("2024-05-01T10:00:00Z"), at("2024-05-01T10:05:00Z"), 300, 900);
  }
  // The first root in the empty table gets id 1, the value the two map rows below use as their
  // root_id.
  raw().execute("INSERT INTO library_roots(path,added_at) VALUES('/root','2024-01-01T00:00:00Z')");
  raw().execute("INSERT INTO file_book_map(root_id,rel_path,size,mtime_ms,book_hash) VALUES(1,'a.txt',1,1,?)",
                {kHashA});
  raw().execute("INSERT INTO file_book_map(root_id,rel_path,size,mtime_ms,book_hash) VALUES(1,'b.txt',1,1,?)",
                {kHashB});
  const QString thumbs = thumbs::dirFor(store.supportPath(), kHashA);
  // The folder holds a file and a sub-folder, so removing it has to be recursive; a plain
  // directory removal would fail on it.
  ASSERT_TRUE(QDir().mkpath(thumbs + "/sub"));
  QFile f(thumbs + "/0.png");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  ASSERT_TRUE(QDir().mkpath(thumbs::dirFor(store.supportPath(), kHashB)));

  store.removeBookDataLocal(kHashA);

  EXPECT_FALSE(store.book(kHashA));
  EXPECT_FALSE(store.progress(kHashA));
  EXPECT_TRUE(store.allBookmarks().size() == 1 && store.allBookmarks()[0].bookHash == kHashB);
  EXPECT_TRUE(store.allHighlights().size() == 1 && store.allHighlights()[0].bookHash == kHashB);
  EXPECT_TRUE(store.bookChapters(kHashA).isEmpty());
  EXPECT_FALSE(store.pageCache(kHashA));
  // One map row went with its book; the row left is the other book's.
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_book_map"), 1);
  EXPECT_FALSE(QFileInfo::exists(thumbs));
  // Kept: sessions (statistics), OCR results, annotation keys, and everything of the other book.
  EXPECT_EQ(store.statsTotal().seconds, 600);
  EXPECT_EQ(store.ocrCheckpoint(kHashA).size(), 1);
  EXPECT_TRUE(QFileInfo::exists(thumbs::dirFor(store.supportPath(), kHashB)));
  // The removed book's own "book:" and "progress:" keys are gone, but "bm-a" and "hl-a" keep
  // theirs although their rows no longer exist. The two reading sessions have keys of their own,
  // numbered in order of writing.
  QStringList expected = {"book:" + kHashB, "bookmark:bm-a",      "bookmark:bm-b", "highlight:hl-a",
                          "highlight:hl-b", "progress:" + kHashB, "session:1",     "session:2"};
  // The comparison is by position, so the expected list is put into the same text order that
  // keys() uses.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys(), expected);
  EXPECT_TRUE(store.book(kHashB) && store.progress(kHashB) && store.pageCache(kHashB));
  EXPECT_EQ(store.bookChapters(kHashB).size(), 2);
}

TEST_F(BooksTest, RemoveBookDataLocalIsAllOrNothing) {
  store.putBook(makeBook(kHashA));
  store.putProgress(makeProgress(kHashA, 5));
  store.putHighlight(makeHighlight("hl1", kHashA, 1, 4));
  raw().exec(
      "CREATE TRIGGER no_delete BEFORE DELETE ON page_cache BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // The row is needed for the failure: SQLite fires a delete trigger per deleted row, so with an
  // empty page_cache the removal would succeed.
  store.putPageCache(kHashA, 1, 2);

  EXPECT_THROW(store.removeBookDataLocal(kHashA), SqlError);
  EXPECT_TRUE(store.book(kHashA));
  EXPECT_TRUE(store.progress(kHashA));
  EXPECT_EQ(store.highlights(kHashA).size(), 1);
  // The keys of the book, the progress and the highlight are back as well, so key removal shares
  // the transaction with the rows.
  EXPECT_EQ(keys().size(), 3);
}

TEST_F(BooksTest, MappedPathSkipsMissingFilesAndRepairsEmptyLocalPathsAtStart) {
  QTemporaryDir root;
  ASSERT_TRUE(QDir().mkpath(root.path() + "/sub"));
  QFile f(root.path() + "/sub/there.txt");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  raw().execute("INSERT INTO library_roots(path,added_at) VALUES(?,'2024-01-01T00:00:00Z')", {root.path()});
  // This mapping comes first but has no file on disk, so the lookup has to pass over it to reach
  // the one that exists.
  raw().execute(
      "INSERT INTO file_book_map(root_id,rel_path,size,mtime_ms,book_hash) VALUES(1,'gone.txt',1,1,?)",
      {kHashA});
  raw().execute(
      "INSERT INTO file_book_map(root_id,rel_path,size,mtime_ms,book_hash) VALUES(1,'sub/there.txt',1,1,?)",
      {kHashA});

  EXPECT_EQ(store.mappedPathForHash(kHashA), root.path() + "/sub/there.txt");
  EXPECT_FALSE(store.mappedPathForHash(kHashB));

  Book b = makeBook(kHashA);
  b.localPath.clear();
  store.putBook(b, MarkDirty::No);
  // The second book has no mapping at all; its path must stay empty after the start instead of
  // being filled with a guess.
  Book c = makeBook(kHashB);
  c.localPath.clear();
  store.putBook(c, MarkDirty::No);

  // A second store on the same folder stands for the next start of the program, since the repair
  // belongs to init().
  LocalStore again;
  again.init(dir.path());
  EXPECT_EQ(again.book(kHashA)->localPath, root.path() + "/sub/there.txt");
  // Repairing a path is a local matter: it neither moves the update time nor, as checked below,
  // leaves a change key.
  EXPECT_EQ(again.book(kHashA)->updatedAt, b.updatedAt);
  EXPECT_EQ(again.book(kHashB)->localPath, QString());
  EXPECT_TRUE(again.dirtyKeys().isEmpty());
}

// Finding the books without a path reads every book's row: while the first
// window is built (the start-up gate held) no repair is written, and once its
// first frame is shown the repair is there before anything queued after that
// reads the library. A book given a path meanwhile keeps it.
TEST_F(BooksTest, TheStartsPathRepairIsWrittenOnceTheFirstFrameIsShown) {
  QTemporaryDir root;
  // The files must really exist, because a mapping to a missing file is skipped.
  for (const char *name : {"a.txt", "b.txt"}) {
    QFile f(root.path() + u'/' + QLatin1String(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  raw().execute("INSERT INTO library_roots(path,added_at) VALUES(?,'2024-01-01T00:00:00Z')", {root.path()});
  for (const auto &[hash, name] : {std::pair{kHashA, "a.txt"}, std::pair{kHashB, "b.txt"}}) {
    raw().execute("INSERT INTO file_book_map(root_id,rel_path,size,mtime_ms,book_hash) VALUES(1,?,1,1,?)",
                  {QString::fromLatin1(name), hash});
    Book b = makeBook(hash);
    b.localPath.clear();
    store.putBook(b, MarkDirty::No);
  }

  // Must be held before init(), which otherwise would not be kept from writing the repair straight
  // away.
  StartupGate::hold();
  LocalStore again;
  again.init(dir.path());
  EXPECT_EQ(again.book(kHashA)->localPath, QString());
  // This book gets its path while the repair is still pending. The repair must therefore check for
  // an empty path when it writes, not rely on what was empty at init().
  Book moved = *again.book(kHashB);
  moved.localPath = QStringLiteral("/elsewhere/b.txt");
  again.putBook(moved, MarkDirty::No);
  StartupGate::open();
  QString seenAfter;
  // Queued after the gate opened, so it runs behind whatever the opening queued. Reading inside
  // the callback shows that the repair is ready for the next queued task, not merely at some later
  // time. The captured locals are still alive because the queue is drained within this test.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { seenAfter = again.book(kHashA)->localPath; }, Qt::QueuedConnection);
  ASSERT_TRUE(test::drainQueue());
  EXPECT_EQ(seenAfter, root.path() + QStringLiteral("/a.txt"));
  EXPECT_EQ(again.book(kHashB)->localPath, QStringLiteral("/elsewhere/b.txt"));
  EXPECT_TRUE(again.dirtyKeys().isEmpty());
}

TEST_F(BooksTest, SettingsAreWholeJsonObjects) {
  EXPECT_FALSE(store.readSettings("reader"));
  store.saveSettings("empty", QJsonObject());
  // A stored empty object is different from settings that were never saved, which read as none.
  ASSERT_TRUE(store.readSettings("empty"));
  EXPECT_TRUE(store.readSettings("empty")->isEmpty());

  QJsonObject reader{{"fontSize", 18}, {"theme", "sepia"}, {"list", QJsonArray{1, 2}}};
  store.saveSettings("reader", reader);
  QJsonObject got = *store.readSettings("reader");
  EXPECT_EQ(got, reader);
  got.insert("fontSize", 30); // a copy: the database is unchanged until saved
  EXPECT_EQ(store.readSettings("reader")->value("fontSize").toInt(), 18);
  store.saveSettings("reader", got);
  EXPECT_EQ(store.readSettings("reader")->value("fontSize").toInt(), 30);
  EXPECT_TRUE(keys().isEmpty());

  // Whole values must be JSON objects. An array, a string or a number is valid JSON but is refused
  // just like broken text, and it raises an error instead of reading as absent.
  for (const char *bad : {"[1,2]", "\"text\"", "{broken", "", "42"}) {
    SCOPED_TRACE(bad);
    // OR REPLACE lets each round reuse the same key.
    raw().execute("INSERT OR REPLACE INTO settings(key,value) VALUES('bad',?)", {bad});
    EXPECT_THROW(store.readSettings("bad"), FormatError);
  }
}

TEST_F(BooksTest, StateValues) {
  EXPECT_FALSE(store.localMode());
  store.setLocalMode(true);
  EXPECT_TRUE(store.localMode());
  store.setLocalMode(false);
  EXPECT_FALSE(store.localMode());
  // The stored text is compared with its letter case, so 'TRUE' does not count as true.
  raw().execute("UPDATE meta SET value='TRUE' WHERE key='localMode'");
  EXPECT_FALSE(store.localMode());

  EXPECT_FALSE(store.lastSyncedAt());
  // 12:00:00.250 at two hours ahead of UTC is 10:00:00.250, and it is stored in the same padded
  // form as the book times.
  const Instant t = at("2024-05-01T12:00:00.250+02:00");
  store.setLastSyncedAt(t);
  EXPECT_EQ(store.lastSyncedAt(), t);
  SqlStatement st = raw().prepare("SELECT value FROM meta WHERE key='lastSyncedAt'");
  ASSERT_TRUE(st.next());
  EXPECT_EQ(st.text(0), QStringLiteral("2024-05-01T10:00:00.250000Z"));
}

TEST_F(BooksTest, ClearDirtyRemovesOnlyWhatWasRead) {
  store.putBook(makeBook(kHashA));
  store.putProgress(makeProgress(kHashA, 1));
  // A snapshot, as a push would take it. Each DirtyKey pairs the name with a number, and the
  // number tells an old entry from a newer one of the same name.
  const QList<DirtyKey> read = store.dirtyKeys();
  ASSERT_EQ(read.size(), 2);

  // While the push is in flight the progress changes again and a new book arrives.
  store.putProgress(makeProgress(kHashA, 2));
  store.putBook(makeBook(kHashB));
  EXPECT_EQ(keys().size(), 3); // still one key per record

  store.clearDirty(read);
  // The untouched book key is cleared. The progress key has the same name as in the snapshot, but
  // the rewrite gave it a new number, so it survives; the new book was never in the snapshot.
  EXPECT_EQ(keys(), QStringList({"book:" + kHashB, "progress:" + kHashA}));

  // Clearing again, or keys never pending, does nothing.
  store.clearDirty(read);
  store.clearDirty({{"book:unknown", 1}});
  EXPECT_EQ(keys().size(), 2);
  store.clearDirty(store.dirtyKeys());
  EXPECT_TRUE(keys().isEmpty());
}

TEST_F(BooksTest, OverlappingPushesNeverClearALaterChange) {
  // Two pushes read the same key; the first clears it, the record changes, then
  // the second push finishes. The new change must survive even when the table
  // was empty in between (row ids are never reused while the store lives).
  store.putProgress(makeProgress(kHashA, 1));
  const QList<DirtyKey> first = store.dirtyKeys();
  const QList<DirtyKey> second = store.dirtyKeys();
  store.clearDirty(first);
  EXPECT_TRUE(keys().isEmpty());
  store.putProgress(makeProgress(kHashA, 2));
  // Still carries the number of the first change. If the new entry had been given that number
  // again, this call would remove a change that was never pushed.
  store.clearDirty(second);
  EXPECT_EQ(keys(), QStringList({"progress:" + kHashA}));
}

TEST_F(BooksTest, ClearDirtyIsOneTransaction) {
  store.putBook(makeBook(kHashA));
  store.putBook(makeBook(kHashB));
  const QList<DirtyKey> read = store.dirtyKeys();
  // Blocks the removal of one key, that of the book whose hash starts with b. Both keys must then
  // remain, whichever of the two is deleted first.
  raw().exec("CREATE TRIGGER no_b BEFORE DELETE ON dirty WHEN OLD.key LIKE 'book:b%' "
             "BEGIN SELECT RAISE(ABORT,'x'); END;");
  EXPECT_THROW(store.clearDirty(read), SqlError);
  EXPECT_EQ(keys().size(), 2);
}

TEST_F(BooksTest, FoldersAndCovers) {
  EXPECT_EQ(store.supportPath(), QDir(dir.path()).absolutePath());
  EXPECT_EQ(store.cacheDir(), store.supportPath() + "/cache");
  EXPECT_EQ(store.coversDir(), store.supportPath() + "/covers");
  EXPECT_EQ(store.downloadsDir(), store.supportPath() + "/downloads");

  EXPECT_FALSE(store.coverFile(kHashA));
  EXPECT_FALSE(QFileInfo::exists(store.coversDir())); // nothing created
  // Asking for the folder's path does not create it, so the test has to.
  ASSERT_TRUE(QDir().mkpath(store.coversDir()));
  QFile f(store.coversDir() + "/" + kHashA + ".img");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  EXPECT_EQ(store.coverFile(kHashA), f.fileName());
  // Three characters plus 61 make 64, the length of the hashes used here, so a check of the length
  // alone would let this step out of the folder.
  EXPECT_FALSE(store.coverFile("../" + kHashA.left(61))); // not a hash: refused
}

// A store that was never opened accepts checkpoint() as a no-op, so shutdown code can call it
// without asking first. Reads, and even the folder path, raise AppError instead.
TEST(StoreLifetime, UseBeforeInitFailsExceptCheckpoint) {
  LocalStore store;
  EXPECT_FALSE(store.isOpen());
  store.checkpoint();
  EXPECT_THROW(store.book(kHashA), AppError);
  EXPECT_THROW(store.dirtyKeys(), AppError);
  EXPECT_THROW(store.supportPath(), AppError);
}

TEST(StoreLifetime, InitUsesTheSupportFolderFromTheEnvironment) {
  QTemporaryDir dir;
  const QString support = dir.path() + "/nested/support";
  // Kept so that the variable can be put back; it belongs to the whole process and would otherwise
  // affect later tests.
  const QByteArray old = qgetenv("PARVEL_SUPPORT_DIR");
  qputenv("PARVEL_SUPPORT_DIR", support.toUtf8());
  {
    // The inner scope ends the store's life before the variable is restored and the temporary
    // folder removed. Neither level of "nested/support" exists beforehand, so init() has to create
    // both.
    LocalStore store;
    store.init();
    EXPECT_EQ(store.supportPath(), support);
    EXPECT_TRUE(QFileInfo::exists(support + "/parvel.db"));
  }
  if (old.isEmpty())
    qunsetenv("PARVEL_SUPPORT_DIR");
  else
    qputenv("PARVEL_SUPPORT_DIR", old);
}

TEST_F(BooksTest, OpensWithWriteAheadLogThatCheckpointTruncates) {
  {
    // The statement lives in its own block so that it is finalised before the checkpoint; a read
    // still open on another connection can keep the log from being truncated.
    SqlStatement st = raw().prepare("PRAGMA journal_mode;");
    ASSERT_TRUE(st.next());
    EXPECT_EQ(st.text(0), QStringLiteral("wal"));
  }
  store.putBook(makeBook(kHashA));
  store.checkpoint();
  EXPECT_EQ(QFileInfo(dbPath() + "-wal").size(), 0); // truncated
}

} // namespace

namespace parvel::testing {
namespace {

// Adds a short way to store a book with a chosen path and kind, for the queries that select by
// those two. Books are stored in the order of the calls, which the folder query below depends on.
class BookQueriesTest : public StoreTest {
protected:
  Book put(const QString &hash, const QString &path, BookKind kind, bool withProgress) {
    Book b = makeBook(hash);
    b.localPath = path;
    b.type = kind;
    store.putBook(b);
    if (withProgress)
      store.putProgress(makeProgress(hash, 5));
    return b;
  }
};

TEST_F(BookQueriesTest, EveryKindIsStoredUnderItsOwnTextAndReadBack) {
  int n = 0;
  for (const BookFormat &f : bookFormats()) {
    // 63 letters and one more character make a distinct hash per kind. The first kind gets '0',
    // the row that the unknown-kind check at the end rewrites.
    const QString hash = QString(63, u'd') + QChar(u'0' + n++);
    put(hash, QStringLiteral("/k/") + hash, f.kind, false);
    EXPECT_EQ(store.book(hash)->type, f.kind);
    SqlStatement st = raw().prepare("SELECT book_type FROM books WHERE hash=?");
    st.bindAll({hash});
    ASSERT_TRUE(st.next());
    // Reads the column itself: the round trip above would also pass if two places agreed on a
    // wrong text.
    EXPECT_EQ(st.text(0), f.stored.toString());
  }
  // A kind this version does not know reads as a text.
  raw().execute("UPDATE books SET book_type='later' WHERE hash=?", {QString(63, u'd') + u'0'});
  EXPECT_EQ(store.book(QString(63, u'd') + u'0')->type, BookKind::text);
}

TEST_F(BookQueriesTest, TheFirstBookAtAPathMatchesThePathExactlyAndTheKinds) {
  put(kHashA, QStringLiteral("/d/Paper.PDF"), BookKind::pdf, false);
  // Shares its path with the next book and is stored before it, so the kind filter has to act
  // before the first match is taken.
  put(kHashB, QStringLiteral("/d/Paper.pdf"), BookKind::text, false);
  put(kHashC, QStringLiteral("/d/Paper.pdf"), BookKind::pdfPage, false);
  const QList<BookKind> pdfs{BookKind::pdf, BookKind::pdfPage};
  EXPECT_EQ(store.firstBookAtPath(QStringLiteral("/d/Paper.pdf"), pdfs)->hash, kHashC);
  EXPECT_EQ(store.firstBookAtPath(QStringLiteral("/d/Paper.PDF"), pdfs)->hash, kHashA);
  EXPECT_EQ(store.firstBookAtPath(QStringLiteral("/d/Paper.pdf"), {BookKind::text})->hash, kHashB);
  // A different letter case finds nothing, and the '%' below is an ordinary character, so the path
  // is matched by equality and not by pattern.
  EXPECT_FALSE(store.firstBookAtPath(QStringLiteral("/d/paper.pdf"), pdfs));
  EXPECT_FALSE(store.firstBookAtPath(QStringLiteral("/d/%"), pdfs));
  EXPECT_FALSE(store.firstBookAtPath(QString(), pdfs));
}

TEST_F(BookQueriesTest, BooksWithProgressInAFolderAreItsDirectChildrenInStoreOrder) {
  struct Row {
    const char *hashChar;
    const char *path;
    BookKind kind;
    bool progress;
  };
  const Row rows[] = {
      {"1", "/s/50%_off/b.txt", BookKind::text, true},     // listed
      {"2", "/s/50%_off/a.txt", BookKind::epub, true},     // listed, after 1
      {"3", "/s/50%_off/sub/c.txt", BookKind::text, true}, // in a sub-folder
      {"4", "/s/50%_OFF/d.txt", BookKind::text, true},     // another letter case
      {"5", "/s/50xxoff/e.txt", BookKind::text, true},     // LIKE wildcards would match
      {"6", "/s/50%_off/f.txt", BookKind::text, false},    // no progress
      {"7", "/s/50%_off/g.cbz", BookKind::imageArchive, true},
      {"8", "/s/50%_off/self.txt", BookKind::text, true}, // the book itself
      {"9", "/s/50%_off", BookKind::text, true},          // the folder itself
  };
  // Stored in table order, which puts b.txt before a.txt. The result has to keep that order, so
  // sorting by name would fail.
  for (const Row &r : rows)
    put(QString(63, u'e') + QLatin1String(r.hashChar), QString::fromUtf8(r.path), r.kind, r.progress);
  QStringList found;
  // The second argument names the book to leave out; row 8 would otherwise qualify in every
  // respect.
  for (const Book &b : store.booksWithProgressIn(QStringLiteral("/s/50%_off"), QString(63, u'e') + u'8'))
    found << b.localPath;
  // Two of nine rows remain. Row 7 sits directly in the folder and has progress, so it is its kind
  // that excludes it, while text and epub are listed together.
  EXPECT_EQ(found, QStringList({"/s/50%_off/b.txt", "/s/50%_off/a.txt"}));

  put(QString(63, u'f') + u'1', QStringLiteral("/top.txt"), BookKind::text, true);
  put(QString(63, u'f') + u'2', QStringLiteral("loose.txt"), BookKind::text, true);
  // The root already ends in a slash, so adding another would search for "//" and miss "/top.txt".
  // The rows under /s lie deeper and do not count, nor does the path without a slash.
  EXPECT_EQ(store.booksWithProgressIn(QStringLiteral("/"), QString()).size(), 1);
  EXPECT_EQ(store.booksWithProgressIn(QStringLiteral("/"), QString()).first().localPath,
            QStringLiteral("/top.txt"));
  // With no folder given, the query finds paths that contain no slash, here "loose.txt" alone, and
  // does not fall back to the root or to all books.
  ASSERT_EQ(store.booksWithProgressIn(QString(), QString()).size(), 1);
  EXPECT_EQ(store.booksWithProgressIn(QString(), QString()).first().localPath, QStringLiteral("loose.txt"));
}

} // namespace
} // namespace parvel::testing
