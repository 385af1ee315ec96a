// The library read on a worker at start: its first rows and its whole list
// are the ones the library order gives over the store, in every order, and a
// list read while the store changed is not used.
#include "application/library/early_library.h"

#include "data/local/store/local_store.h"

#include "support/async_wait.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;
using namespace Qt::StringLiterals;

namespace {

QStringList titles(const QList<Book> &books) {
  QStringList out;
  for (const Book &b : books)
    out << b.title;
  return out;
}

// A record as the list shows it, every field.
QString whole(const Book &b) {
  return QStringList{b.hash,
                     b.title,
                     b.localPath,
                     b.encoding,
                     QString::number(b.charCount),
                     b.storagePath.value_or(u"-"_s),
                     b.updatedAt.toIso(),
                     b.createdAt ? b.createdAt->toIso() : u"-"_s,
                     QString::number(int(b.type)),
                     QString::number(b.favorite),
                     b.author.value_or(u"-"_s),
                     b.readingDir.value_or(u"-"_s)}
      .join(u'|');
}

QStringList wholes(const QList<Book> &books) {
  QStringList out;
  for (const Book &b : books)
    out << whole(b);
  return out;
}

class EarlyLibraryTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.path());
    const Instant base = *Instant::parseIso(u"2024-05-02T10:00:00Z");
    // Titles that order naturally apart from their letters, equal update
    // times (the store's order breaks the tie), a favourite, books never
    // read, and two readings in the same millisecond, one with microseconds:
    // as text "…00.123456Z" sorts before "…00.123Z", as times after it.
    const char *names[] = {"책 10", "책 9",   "Apple 2", "apple 10", "별",
                           "바람",  "하늘 1", "하늘 01", "road",     "밤"};
    for (int i = 0; i < 10; ++i) {
      Book b;
      b.hash = QStringLiteral("%1").arg(i, 64, 16, QChar(u'0'));
      b.title = QString::fromUtf8(names[i]);
      b.localPath = dir.filePath(QStringLiteral("b%1.txt").arg(i));
      b.updatedAt = base.addMillis(i < 4 ? 0 : i * 1000);
      b.createdAt = base.addMillis((i * 7 % 10) * 1000);
      store.putBook(b);
      if (i % 2 == 0) {
        ReadingProgress p;
        p.bookHash = b.hash;
        p.updatedAt = base.addMillis(60'000 + (i == 4 || i == 6 ? 123 : i * 500)).addMicros(i == 6 ? 456 : 0);
        store.putProgress(p);
      }
    }
    store.setFavorite(QStringLiteral("%1").arg(9, 64, 16, QChar(u'0')), true);
  }

  QTemporaryDir dir;
  LocalStore store;
};

TEST_F(EarlyLibraryTest, TheFirstRowsAndTheWholeListAreTheLibraryOrderInEveryOrder) {
  for (const LibrarySort sort : {LibrarySort::recent, LibrarySort::title, LibrarySort::added}) {
    SCOPED_TRACE(librarySortName(sort).toStdString());
    const QList<Book> expected = sortLibrary(store.allBooksWithLastRead(), sort);
    EarlyLibrary::start(store.databaseFile(), sort, 4, store.changeStamp());
    QFuture<LibraryFirstRows> first = EarlyLibrary::firstRows();
    ASSERT_TRUE(first.isValid());
    first.waitForFinished();
    const LibraryFirstRows rows = first.result();
    EXPECT_EQ(rows.total, expected.size());
    EXPECT_EQ(titles(rows.books), titles(expected.mid(0, 4)));
    ASSERT_EQ(rows.books.size(), 4);
    EXPECT_EQ(wholes(rows.books), wholes(expected.mid(0, 4))) << "whole records";
    ASSERT_TRUE(rows.lastRead.has_value());
    ASSERT_TRUE(store.lastReadBook().has_value());
    EXPECT_EQ(whole(*rows.lastRead), whole(*store.lastReadBook()));
    EarlyLibrary::allRead().waitForFinished();
    const std::optional<QList<Book>> all = EarlyLibrary::takeAll(sort, store.changeStamp());
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(wholes(*all), wholes(expected));
    EXPECT_FALSE(EarlyLibrary::takeAll(sort, store.changeStamp()).has_value()) << "taken once";
    EXPECT_FALSE(EarlyLibrary::firstRows().isValid());
  }
}

TEST_F(EarlyLibraryTest, AListReadWhileTheStoreChangedOrInAnotherOrderIsNotTaken) {
  EarlyLibrary::start(store.databaseFile(), LibrarySort::recent, 4, store.changeStamp());
  EarlyLibrary::allRead().waitForFinished();
  EXPECT_FALSE(EarlyLibrary::takeAll(LibrarySort::title, store.changeStamp()).has_value());

  EarlyLibrary::start(store.databaseFile(), LibrarySort::recent, 4, store.changeStamp());
  store.setFavorite(QStringLiteral("%1").arg(0, 64, 16, QChar(u'0')), true);
  EarlyLibrary::allRead().waitForFinished();
  EXPECT_FALSE(EarlyLibrary::stillCurrent(store.changeStamp()));
  EXPECT_FALSE(EarlyLibrary::takeAll(LibrarySort::recent, store.changeStamp()).has_value());
}

} // namespace
