/*
 * Exercises BookAnnotations against a real LocalStore in a temporary folder, with a push callback
 * that only counts its calls. Each test changes bookmarks and highlights through one annotations
 * object, then reads the outcome from the live lists, the store's dirty keys and the push counter.
 * The second test installs SQLite triggers in the store's own database file, so that writes fail
 * there, and checks which calls report false and which throw.
 */
#include "application/reader/book_annotations.h"

#include "data/local/store/local_store.h"
#include "data/local/store/sqlite_db.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

const QString kHash = QString(64, u'd');

class BookAnnotationsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.filePath(QStringLiteral("support")));
    Book b;
    b.hash = kHash;
    b.title = QStringLiteral("책");
    b.updatedAt = now;
    store.putBook(b);
    // Storing the book above may leave change keys of its own. They are dropped here so that a
    // test can compare keys() with an exact list.
    store.clearDirty(store.dirtyKeys());
  }
  BookAnnotations annotations() {
    // The callback captures the fixture, so the returned object must not be used after the test
    // body ends.
    return BookAnnotations(PlaceServices{&store, [this] { ++pushes; }}, kHash);
  }
  Bookmark bookmark(const QString &id) {
    Bookmark b;
    b.id = id;
    b.bookHash = kHash;
    b.charOffset = 10;
    b.preview = QStringLiteral("미리보기");
    b.createdAt = b.updatedAt = now;
    return b;
  }
  Highlight highlight(const QString &id) {
    Highlight h;
    h.id = id;
    h.bookHash = kHash;
    h.startOff = 0;
    h.endOff = 5;
    h.preview = QStringLiteral("문장");
    h.createdAt = h.updatedAt = now;
    return h;
  }
  QStringList keys() {
    QStringList out;
    for (const DirtyKey &k : store.dirtyKeys())
      out << k.key;
    return out;
  }

  QTemporaryDir dir;
  LocalStore store;
  Instant now = *Instant::parseIso(u"2024-05-01T10:00:00Z");
  int pushes = 0;
};

} // namespace

// Every change records its change key and asks for one push; a deletion is
// soft, so the live lists no longer hold the record.
TEST_F(BookAnnotationsTest, EachChangeRecordsItsKeyAndAsksForAPush) {
  BookAnnotations a = annotations();
  EXPECT_TRUE(a.putBookmark(bookmark(QStringLiteral("b1"))));
  a.putHighlight(highlight(QStringLiteral("h1")));
  EXPECT_EQ(pushes, 2);
  EXPECT_EQ(a.bookmarks().size(), 1);
  EXPECT_EQ(a.highlights().size(), 1);
  EXPECT_TRUE(keys().contains(QStringLiteral("bookmark:b1")));
  EXPECT_TRUE(keys().contains(QStringLiteral("highlight:h1")));

  // Forgets the keys of the two puts; otherwise the exact comparison below could not tell whether
  // the deletions recorded anything.
  store.clearDirty(store.dirtyKeys());
  EXPECT_TRUE(a.deleteBookmark(QStringLiteral("b1")));
  EXPECT_TRUE(a.deleteHighlight(QStringLiteral("h1")));
  EXPECT_EQ(pushes, 4);
  EXPECT_TRUE(a.bookmarks().isEmpty());
  EXPECT_TRUE(a.highlights().isEmpty());
  EXPECT_EQ(keys(), (QStringList{QStringLiteral("bookmark:b1"), QStringLiteral("highlight:h1")}));

  EXPECT_TRUE(a.putBookmark(bookmark(QStringLiteral("b2"))));
  a.deleteBookmarkNow(QStringLiteral("b2"));
  // Four pushes so far, one for the new b2 and one for its immediate deletion make six.
  EXPECT_EQ(pushes, 6);
  EXPECT_TRUE(a.bookmarks().isEmpty());
}

// A change the disk refuses is kept for the next write and asks for no push;
// the highlight editor's write and the viewer's deletion fail aloud instead.
TEST_F(BookAnnotationsTest, ARefusedChangeIsKeptWithoutAPush) {
  BookAnnotations a = annotations();
  EXPECT_TRUE(a.putBookmark(bookmark(QStringLiteral("b1"))));
  pushes = 0;
  {
    // A second connection to the same file. Triggers are part of the database, so they also bind
    // the store's connection; this one closes with the block, before the refused writes start.
    SqliteDb db = SqliteDb::open(store.supportPath() + QStringLiteral("/parvel.db"));
    db.exec("CREATE TRIGGER refuse_bookmarks BEFORE UPDATE ON bookmarks BEGIN SELECT RAISE(ABORT, 'refused'); "
            "END;");
    // Bookmarks refuse both UPDATE and INSERT, so a put and a soft deletion fail whichever
    // statement the store uses.
    db.exec("CREATE TRIGGER refuse_new_bookmarks BEFORE INSERT ON bookmarks BEGIN SELECT RAISE(ABORT, "
            "'refused'); END;");
    db.exec("CREATE TRIGGER refuse_highlights BEFORE INSERT ON highlights BEGIN SELECT RAISE(ABORT, "
            "'refused'); END;");
  }
  EXPECT_FALSE(a.putBookmark(bookmark(QStringLiteral("b2"))));
  EXPECT_FALSE(a.deleteBookmark(QStringLiteral("b1")));
  EXPECT_EQ(pushes, 0);
  // One kept write for the put of b2, one for the deletion of b1.
  EXPECT_EQ(store.keptWrites(), 2);
  EXPECT_ANY_THROW(a.putHighlight(highlight(QStringLiteral("h1"))));
  EXPECT_ANY_THROW(a.deleteBookmarkNow(QStringLiteral("b1")));
  EXPECT_EQ(pushes, 0);
  EXPECT_EQ(a.bookmarks().size(), 1);
}
