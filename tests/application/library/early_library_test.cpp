// The library read on a worker at start: its first rows and its whole list
// are the ones the library order gives over the store, in every order, and a
// list read while the store changed is not used.
#include "application/library/early_library.h"
#include "application/providers/app_providers.h"

#include "core/util/startup_gate.h"

#include "data/local/store/local_store.h"
#include "data/local/store/sqlite_db.h"

#include "support/async_wait.h"
#include "support/fifo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

using namespace parvel;
using namespace Qt::StringLiterals;

namespace {

// Titles alone, in the order given, so that a failed comparison of order names the books involved.
QStringList titles(const QList<Book> &books) {
  QStringList out;
  for (const Book &b : books)
    out << b.title;
  return out;
}

// A record as the list shows it, every field.
QString whole(const Book &b) {
  // An absent optional is written as "-", so it does not compare equal to one that holds an empty
  // text.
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

// One text per book, in list order, so a comparison fails both on a row out of place and on a
// single differing field.
QStringList wholes(const QList<Book> &books) {
  QStringList out;
  for (const Book &b : books)
    out << whole(b);
  return out;
}

// Ten books in a store of their own, built anew for each test, so writes in one test do not reach
// another. Cases looped inside one test do share the store, and their changes add up. EarlyLibrary
// is reached through static calls and holds what a start read between them, so the tests take the
// whole list to let it go.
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
      // The index in hexadecimal, padded with zeros to 64 characters: book 9 is 63 zeros and a 9.
      // hashOf below gives the same text, which is how the tests name these books.
      b.hash = QStringLiteral("%1").arg(i, 64, 16, QChar(u'0'));
      b.title = QString::fromUtf8(names[i]);
      b.localPath = dir.filePath(QStringLiteral("b%1.txt").arg(i));
      // Books 0 to 3 share the base time exactly; book 4 is at 4 s, book 9 at 9 s.
      b.updatedAt = base.addMillis(i < 4 ? 0 : i * 1000);
      // Multiplying by 7 modulo 10 gives each book its own second, in shuffled order: 0, 7, 4, 1,
      // 8, 5, 2, 9, 6, 3. The added order therefore has no ties and differs from the order of
      // insertion.
      b.createdAt = base.addMillis((i * 7 % 10) * 1000);
      store.putBook(b);
      // The even books are read, the odd ones have no progress record.
      if (i % 2 == 0) {
        ReadingProgress p;
        p.bookHash = b.hash;
        // Books 0, 2 and 8 are read at 60 s, 61 s and 64 s after the base, book 4 at 60.123 s and
        // book 6 at 60.123456 s. Book 8 is thus the last read one until a test writes a later
        // reading.
        p.updatedAt = base.addMillis(60'000 + (i == 4 || i == 6 ? 123 : i * 500)).addMicros(i == 6 ? 456 : 0);
        store.putProgress(p);
      }
    }
    store.setFavorite(QStringLiteral("%1").arg(9, 64, 16, QChar(u'0')), true);
  }

  // Derived from the store's cache folder on each call, so it names the same file for keeping, for
  // reading and for the tests that damage it.
  QString keptFile() const { return EarlyLibrary::keptOrderFileIn(store.cacheDir()); }

  // As the application quits: the log folded into the file, then the order kept.
  bool keepAtExit(LibrarySort sort, int rows) {
    // Without the checkpoint the keep would be refused: an order is not kept while the log holds
    // writes that the database file lacks.
    store.checkpoint();
    // Waits on the result, so the kept file is in place, or the failure known, when this returns.
    return EarlyLibrary::keepFirstRowsOrder(store.databaseFile(), sort, rows, keptFile()).result();
  }

  // As the next start reads its first rows; the whole list is let go.
  LibraryFirstRows startAndRead(LibrarySort sort, int rows, const QString &databaseFile = {},
                                const QString &kept = {}) {
    // Empty arguments stand for the fixture's own database and kept file. The change stamp is the
    // fixture store's in either case, also when another database file is named.
    EarlyLibrary::start(databaseFile.isEmpty() ? store.databaseFile() : databaseFile, sort, rows,
                        store.changeStamp(), kept.isEmpty() ? keptFile() : kept);
    // The future is fetched before the list is taken, since taking it leaves firstRows() without a
    // valid future.
    QFuture<LibraryFirstRows> first = EarlyLibrary::firstRows();
    first.waitForFinished();
    LibraryFirstRows out = first.result();
    // The whole list is waited for and taken, though not used, so that no read is still running
    // and nothing of this start is left when the next one begins.
    EarlyLibrary::allRead().waitForFinished();
    (void)EarlyLibrary::takeAll(sort, store.changeStamp());
    // True for fromKeptOrder means the kept file was used; the callers check it apart from the
    // rows, as both ways must give the same rows.
    return out;
  }

  // The first rows are the library order's over the store as it is now.
  void expectTheLibraryOrder(const LibraryFirstRows &rows, LibrarySort sort, int n) {
    // The expected order is sorted anew from the store at each call, so the check holds after
    // changes made by the test.
    const QList<Book> expected = sortLibrary(store.allBooksWithLastRead(), sort);
    EXPECT_EQ(rows.total, expected.size());
    // mid() stops at the end of the list: with ten books, n = 40 expects all ten and n = 0 expects
    // none, while the total stays 10 and the last read book is still required.
    EXPECT_EQ(wholes(rows.books), wholes(expected.mid(0, n)));
    // A failed ASSERT leaves this helper, not the test that called it; here it keeps the
    // dereferences below from reaching an empty optional.
    ASSERT_TRUE(rows.lastRead.has_value());
    ASSERT_TRUE(store.lastReadBook().has_value());
    EXPECT_EQ(whole(*rows.lastRead), whole(*store.lastReadBook()));
  }

  // Declared before the store, so it is destroyed after it: the store is gone before its folder is
  // removed.
  QTemporaryDir dir;
  LocalStore store;
};

// The hash of the i-th book, as SetUp writes it. hashOf(20) ends in 14, being hexadecimal, and
// belongs to none of the ten.
QString hashOf(int i) {
  return QStringLiteral("%1").arg(i, 64, 16, QChar(u'0'));
}

// A file that cannot be opened gives empty bytes, the same as an empty file.
QByteArray bytesOf(const QString &file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content. It returns void because ASSERT needs that, and a failure here does
// not by itself stop the calling test.
void writeBytes(const QString &file, const QByteArray &bytes) {
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// No kept file is passed to start, so this covers the plain way: the keys sorted at the start,
// then the whole list read.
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
    // Taking needs the sort the list was read in and the store's present stamp; nothing was
    // written since the start, so both match. The second take below finds nothing.
    const std::optional<QList<Book>> all = EarlyLibrary::takeAll(sort, store.changeStamp());
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(wholes(*all), wholes(expected));
    EXPECT_FALSE(EarlyLibrary::takeAll(sort, store.changeStamp()).has_value()) << "taken once";
    EXPECT_FALSE(EarlyLibrary::firstRows().isValid());
  }
}

TEST_F(EarlyLibraryTest, AListReadWhileTheStoreChangedOrInAnotherOrderIsNotTaken) {
  // First half: the stamp still matches and the sort alone differs.
  EarlyLibrary::start(store.databaseFile(), LibrarySort::recent, 4, store.changeStamp());
  EarlyLibrary::allRead().waitForFinished();
  EXPECT_FALSE(EarlyLibrary::takeAll(LibrarySort::title, store.changeStamp()).has_value());

  // Second half: the stamp is taken as the start's argument, before the write on the next line.
  // Whether the worker reads before or after that write does not matter, since the stamps differ
  // either way.
  EarlyLibrary::start(store.databaseFile(), LibrarySort::recent, 4, store.changeStamp());
  store.setFavorite(QStringLiteral("%1").arg(0, 64, 16, QChar(u'0')), true);
  EarlyLibrary::allRead().waitForFinished();
  EXPECT_FALSE(EarlyLibrary::stillCurrent(store.changeStamp()));
  EXPECT_FALSE(EarlyLibrary::takeAll(LibrarySort::recent, store.changeStamp()).has_value());
}

// A quit does not wait for the whole list: its read ends without a list
// (none starts after it), so the quit's checkpoint is not held by it, and a
// later start reads as before.
TEST_F(EarlyLibraryTest, AQuitEndsTheWholeListsReadWithoutAList) {
  {
    // 20,000 books go in through a connection of its own, in one transaction. The block ends the
    // statement and the connection before any read starts.
    SqliteDb db = SqliteDb::open(store.databaseFile());
    db.exec("BEGIN;");
    SqlStatement book = db.prepare(
        "INSERT INTO books(hash,title,local_path,encoding,char_count,updated_at) VALUES(?,?,?,?,?,?)");
    // Starts at 10 to keep clear of the hashes of SetUp's books 0 to 9, which gives 20,010 in all.
    for (int i = 10; i < 20'010; ++i) {
      book.bindAll({hashOf(i), QStringLiteral("책 %1").arg(i), QStringLiteral("/library/%1.txt").arg(i),
                    QStringLiteral("utf-8"), qint64(1000 + i), QStringLiteral("2024-05-01T10:00:00.000Z")});
      book.run();
    }
    db.exec("COMMIT;");
  }
  // The two rounds differ in whether allRead() is called before or after stopReading(). In both,
  // the future must finish and no list may be there to take.
  for (const bool whileReading : {true, false}) {
    SCOPED_TRACE(whileReading ? "asked while it reads" : "asked before it starts");
    {
      // Holds the startup gate for this block and opens it in the destructor, so the gate does not
      // stay held for later tests if an assertion leaves the block early.
      struct Held {
        Held() { StartupGate::hold(); }
        ~Held() { StartupGate::open(); }
      } held;
      EarlyLibrary::start(store, LibrarySort::recent, 4, keptFile());
      EarlyLibrary::firstRows().waitForFinished();
      QFuture<void> all;
      if (whileReading)
        all = EarlyLibrary::allRead();
      // The first rows have been waited for, so it is the whole list's read that this ends.
      EarlyLibrary::stopReading();
      if (!whileReading)
        all = EarlyLibrary::allRead();
      all.waitForFinished();
      EXPECT_FALSE(EarlyLibrary::takeAll(LibrarySort::recent, store.changeStamp()).has_value());
    }
    // Placed after the block, so the gate is open again before the queue is drained.
    ASSERT_TRUE(test::drainQueue());
  }
  // Stopping holds for one start only: a new start reads the complete list, the 10 books of SetUp
  // and the 20,000 added here.
  EarlyLibrary::start(store, LibrarySort::recent, 4, keptFile());
  EarlyLibrary::allRead().waitForFinished();
  const std::optional<QList<Book>> all = EarlyLibrary::takeAll(LibrarySort::recent, store.changeStamp());
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 20'010);
}

TEST_F(EarlyLibraryTest, TheOrderKeptAtExitGivesTheWholeSortsFirstRowsInEveryOrderAndLength) {
  for (const LibrarySort sort : {LibrarySort::recent, LibrarySort::title, LibrarySort::added}) {
    // No rows, one, some, exactly the ten books, and more than there are.
    for (const int n : {0, 1, 4, 10, 40}) {
      SCOPED_TRACE(librarySortName(sort).toStdString() + " " + std::to_string(n));
      // Kept again in each round, because a kept order serves just the sort and length it was made
      // for.
      ASSERT_TRUE(keepAtExit(sort, n));
      const LibraryFirstRows rows = startAndRead(sort, n);
      EXPECT_TRUE(rows.fromKeptOrder);
      expectTheLibraryOrder(rows, sort, n);
    }
  }
}

TEST_F(EarlyLibraryTest, AnOrderKeptAtExitIsUsedAfterTheStoreClosesAndOpensAgain) {
  QTemporaryDir other;
  ASSERT_TRUE(other.isValid());
  QString file, kept;
  {
    // The first run's store lives in this block, so it is closed before the next one opens the
    // same folder.
    LocalStore last;
    last.init(other.path());
    for (int i = 0; i < 5; ++i) {
      Book b;
      b.hash = hashOf(i);
      b.title = QStringLiteral("책 %1").arg(i);
      b.localPath = other.filePath(QStringLiteral("b%1.txt").arg(i));
      // One second apart, book 4 the newest, which is why the three recent rows at the end are 4,
      // 3 and 2.
      b.updatedAt = Instant::fromMicros(1'700'000'000'000'000ll + i * 1'000'000ll);
      last.putBook(b);
    }
    last.checkpoint();
    file = last.databaseFile();
    kept = EarlyLibrary::keptOrderFileIn(last.cacheDir());
    ASSERT_TRUE(EarlyLibrary::keepFirstRowsOrder(file, LibrarySort::recent, 3, kept).result());
  }
  // As a start does: the store opens, the first rows are read, and the
  // store's first write waits for the first frame.
  StartupGate::hold();
  LocalStore next;
  next.init(other.path());
  EarlyLibrary::start(file, LibrarySort::recent, 3, next.changeStamp(), kept);
  QFuture<LibraryFirstRows> first = EarlyLibrary::firstRows();
  first.waitForFinished();
  // Opened before any check that could leave the test, so the gate is not left held. The first
  // rows were read while it was still closed.
  StartupGate::open();
  const LibraryFirstRows rows = first.result();
  EarlyLibrary::allRead().waitForFinished();
  (void)EarlyLibrary::takeAll(LibrarySort::recent, next.changeStamp());
  EXPECT_TRUE(rows.fromKeptOrder) << "closing and opening the store write nothing";
  EXPECT_EQ(rows.total, 5);
  EXPECT_EQ(titles(rows.books), (QStringList{u"책 4"_s, u"책 3"_s, u"책 2"_s}));
}

TEST_F(EarlyLibraryTest, AnyChangeOfTheLibraryOrOfTheKeptFileMakesTheStartSortTheKeysAgain) {
  // Writes through a separate connection, not through the store. The statement takes one
  // parameter, the hash of book 5.
  const auto otherConnection = [this](const char *sql) {
    SqliteDb db = SqliteDb::open(store.databaseFile());
    db.execute(sql, {hashOf(5)});
  };
  // The change is made between keeping the order and the next start; sort and rows are what that
  // start asks for. Their defaults are the ones the order is kept with, so a case that sets
  // neither tests its change alone.
  struct Case {
    const char *what;
    std::function<void()> change;
    LibrarySort sort = LibrarySort::recent;
    int rows = 4;
  };
  const Case cases[] = {
      {"a write through the store", [&] { store.setFavorite(hashOf(0), true); }},
      {"a write through the store, folded into the file",
       [&] {
         std::optional<Book> b = store.book(hashOf(1));
         b->title = u"다른 제목"_s;
         store.putBook(*b);
         store.checkpoint();
       }},
      {"another connection's write",
       [&] { otherConnection("UPDATE books SET title='남의 손' WHERE hash=?"); }},
      {"another connection's write, folded into the file",
       [&] {
         otherConnection("UPDATE books SET favorite=1 WHERE hash=?");
         store.checkpoint();
       }},
      {"a book removed behind the store's back",
       [&] {
         otherConnection("DELETE FROM books WHERE hash=?");
         store.checkpoint();
       }},
      {"another sort", [] {}, LibrarySort::title},
      {"another length", [] {}, LibrarySort::recent, 5},
      {"a kept file damaged where it still reads",
       [&] {
         // The first two rows swapped in the bytes: only the checksum tells.
         const QList<Book> order = sortLibrary(store.allBooksWithLastRead(), LibrarySort::recent);
         // The hash as UTF-16 with the high byte first, the form looked for in the kept file: '0'
         // becomes the bytes 00 30, and a hash of 64 characters becomes 128 bytes.
         const auto utf16 = [](const QString &h) {
           QByteArray out;
           for (const QChar c : h)
             out += char(c.unicode() >> 8), out += char(c.unicode() & 0xff);
           return out;
         };
         QByteArray b = bytesOf(keptFile());
         const QByteArray first = utf16(order[0].hash), second = utf16(order[1].hash);
         // Swapped by way of a filler of the same length. Replacing the first by the second
         // directly would leave two equal hashes, and the next replacement would change both back.
         // The file keeps its size, and both hashes remain well formed.
         b.replace(first, QByteArray(first.size(), '\x01'))
             .replace(second, first)
             .replace(QByteArray(first.size(), '\x01'), second);
         writeBytes(keptFile(), b);
       }},
      {"a damaged kept file",
       [&] {
         QByteArray b = bytesOf(keptFile());
         // Flips one bit in the middle byte, leaving the length as it was.
         b[b.size() / 2] = char(b[b.size() / 2] ^ 0x20);
         writeBytes(keptFile(), b);
       }},
      {"a truncated kept file", [&] { writeBytes(keptFile(), bytesOf(keptFile()).chopped(40)); }},
      {"an empty kept file", [&] { writeBytes(keptFile(), {}); }},
      {"no kept file", [&] { QFile::remove(keptFile()); }},
  };
  // The cases run in order on one store: book 5 is updated by two of them before a later one
  // deletes it. A new case must allow for what the earlier ones wrote.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(keepAtExit(LibrarySort::recent, 4));
    // Shows that the file just kept is good, so that a false below comes from the change and not
    // from a keep that failed to serve.
    ASSERT_TRUE(startAndRead(LibrarySort::recent, 4).fromKeptOrder) << "unchanged, it is used";
    c.change();
    const LibraryFirstRows rows = startAndRead(c.sort, c.rows);
    EXPECT_FALSE(rows.fromKeptOrder);
    expectTheLibraryOrder(rows, c.sort, c.rows);
  }
}

TEST_F(EarlyLibraryTest, AnOrderKeptForAnotherDatabaseIsNotUsed) {
  ASSERT_TRUE(keepAtExit(LibrarySort::recent, 4));
  // The same library copied: the same bytes, another file.
  QTemporaryDir other;
  ASSERT_TRUE(other.isValid());
  // The copy lies under the name a store in that folder would use. keepAtExit has folded the log
  // into the database file, so copying that one file carries the whole library.
  const QString copy = LocalStore::databaseFileIn(other.path());
  ASSERT_TRUE(QFile::copy(store.databaseFile(), copy));
  // The fixture's kept file is given with the copy's path. Rows still come, sorted from the copy,
  // and they equal those of the fixture's store because the content is the same.
  const LibraryFirstRows rows = startAndRead(LibrarySort::recent, 4, copy, keptFile());
  EXPECT_FALSE(rows.fromKeptOrder);
  expectTheLibraryOrder(rows, LibrarySort::recent, 4);
}

TEST_F(EarlyLibraryTest, TheOrderIsKeptBesideTheDatabaseNeverInItAndNotWhileTheLogHoldsWrites) {
  // Folded in before the file is hashed, so the checkpoint inside keepAtExit has no earlier write
  // left to bring into the file and the hashes can be compared.
  store.checkpoint();
  // Every entry of the schema table and the user version as text, so a table, an index or a
  // version number added by the keep would show.
  const auto schemaOf = [this] {
    SqliteDb db = SqliteDb::open(store.databaseFile());
    QStringList out;
    SqlStatement st = db.prepare("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    while (st.next())
      out << st.text(0) + u' ' + st.text(1) + u' ' + st.text(2);
    out << QString::number(db.userVersion());
    return out;
  };
  const QStringList schema = schemaOf();
  const QByteArray file = QCryptographicHash::hash(bytesOf(store.databaseFile()), QCryptographicHash::Sha256);
  ASSERT_TRUE(keepAtExit(LibrarySort::title, 4));
  EXPECT_TRUE(keptFile().startsWith(store.cacheDir() + u'/'));
  EXPECT_TRUE(QFile::exists(keptFile()));
  EXPECT_EQ(QCryptographicHash::hash(bytesOf(store.databaseFile()), QCryptographicHash::Sha256), file);
  EXPECT_EQ(schemaOf(), schema);

  // A write the file does not hold yet: nothing is kept, the older one goes.
  store.setFavorite(hashOf(2), true);
  EXPECT_FALSE(
      EarlyLibrary::keepFirstRowsOrder(store.databaseFile(), LibrarySort::title, 4, keptFile()).result());
  EXPECT_FALSE(QFile::exists(keptFile()));
}

TEST_F(EarlyLibraryTest, AFifoAtTheKeptFileIsPassedOverAndReplacedAtExit) {
  using parvel::test::finishesWithin;
  for (const bool throughLink : {false, true}) {
    SCOPED_TRACE(throughLink ? "a link to a FIFO" : "a FIFO");
    // The cache folder may not exist yet, and the FIFO or the link needs it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(keptFile()).path()));
    // The second round finds no leftover here, so the link can be made under the same name.
    QFile::remove(keptFile());
    const QString fifo = throughLink ? dir.filePath(QStringLiteral("pipe")) : keptFile();
    parvel::test::makeFifo(fifo);
    if (throughLink)
      ASSERT_TRUE(QFile::link(fifo, keptFile()));

    // The start reads the library as without a kept order.
    EarlyLibrary::start(store.databaseFile(), LibrarySort::recent, 4, store.changeStamp(), keptFile());
    QFuture<LibraryFirstRows> first = EarlyLibrary::firstRows();
    // Opening a FIFO for reading normally blocks until a writer appears, so the waits have a time
    // limit; a read stuck there must fail the test and not hang it.
    ASSERT_TRUE(finishesWithin(
        [&] {
          first.waitForFinished();
          EarlyLibrary::allRead().waitForFinished();
        },
        {fifo}));
    const LibraryFirstRows rows = first.result();
    (void)EarlyLibrary::takeAll(LibrarySort::recent, store.changeStamp());
    EXPECT_FALSE(rows.fromKeptOrder);
    expectTheLibraryOrder(rows, LibrarySort::recent, 4);

    // The exit keeps the order in a regular file in its place, which the next start uses.
    store.checkpoint();
    // The keep meets the same FIFO when it writes, so it is limited in time as well.
    QFuture<bool> keeping =
        EarlyLibrary::keepFirstRowsOrder(store.databaseFile(), LibrarySort::recent, 4, keptFile());
    ASSERT_TRUE(finishesWithin([&] { keeping.waitForFinished(); }, {fifo}));
    EXPECT_TRUE(keeping.result());
    EXPECT_TRUE(QFileInfo(keptFile()).isFile());
    // isFile() follows links, so this second check is needed to show that the link itself was
    // replaced and not written through.
    EXPECT_FALSE(QFileInfo(keptFile()).isSymLink());
    EXPECT_TRUE(startAndRead(LibrarySort::recent, 4).fromKeptOrder);
    // In the plain round this is the kept file's own path and removes the regular file now there;
    // in the other it removes the pipe the link pointed to.
    QFile::remove(fifo);
  }
}

// As a run lists the library (the books tab reads the provider) and quits:
// the order kept is the list's, at once, or read again when the store changed
// what the order is read from since; the next start gets the order of now.
TEST_F(EarlyLibraryTest, TheListThisRunSortedIsKeptAtExitWhileTheStoreChangedNothingItIsReadFrom) {
  // A reading of book i at a time given as ISO text; the text must parse, as the result is
  // dereferenced unchecked.
  const auto progressAt = [](int i, const char *time) {
    ReadingProgress p;
    p.bookHash = hashOf(i);
    p.updatedAt = *Instant::parseIso(QString::fromLatin1(time));
    return p;
  };
  // listedIn is the sort the run lists the library in, keptIn the one asked for at exit. Where
  // they differ the list cannot serve, and the keys are read again.
  struct Case {
    const char *what;
    std::function<void()> change;
    bool listKept; // the list's order kept at once, nothing read
    LibrarySort listedIn = LibrarySort::recent;
    LibrarySort keptIn = LibrarySort::recent;
  };
  const Case cases[] = {
      {"nothing written", [] {}, true},
      {"settings written",
       [&] {
         store.saveSettings(u"window"_s, QJsonObject{{u"w"_s, 900}});
       },
       true},
      {"a chapter list written on a worker",
       [&] {
         store.putBookChaptersInBackground(hashOf(3), {{0, u"1장"_s}}).waitForFinished();
       },
       true},
      {"a book made a favourite", [&] { store.setFavorite(hashOf(1), true); }, false},
      {"a book read", [&] { store.putProgress(progressAt(7, "2030-01-01T00:00:00Z")); }, false},
      {"a book read earlier than the last",
       [&] { store.putProgress(progressAt(3, "2024-05-02T10:01:00.500000Z")); }, false},
      {"a book added",
       [&] {
         // A copy of book 2 under a new hash, with an update time in 2031, later than every other
         // time written in this test.
         Book b = *store.book(hashOf(2));
         b.hash = hashOf(20);
         b.title = u"새 책"_s;
         b.updatedAt = *Instant::parseIso(u"2031-01-01T00:00:00Z");
         store.putBook(b);
       },
       false},
      {"a book removed", [&] { store.removeBookLocal(hashOf(8)); }, false},
      {"a title changed",
       [&] {
         Book b = *store.book(hashOf(5));
         b.title = u"가나다"_s;
         store.putBook(b);
       },
       false, LibrarySort::title, LibrarySort::title},
      {"another order kept than listed", [] {}, false, LibrarySort::recent, LibrarySort::title},
  };
  // The changes add up from case to case, but each round lists the library anew first, so just the
  // change of its own case lies between the list and the keep.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The list's sort is set through the saved settings before the provider is read.
    store.saveSettings(u"library"_s, QJsonObject{{u"sort"_s, librarySortName(c.listedIn)}});
    {
      // The container ends with this block, before the keep, so the order kept at exit must
      // outlast the provider that sorted it.
      ProviderContainer run({localStoreProvider.overrideWithValue(&store)});
      ASSERT_EQ(run.read(libraryProvider).size(), store.allBooksWithLastRead().size());
    }
    c.change();
    store.checkpoint();
    QFuture<bool> kept = EarlyLibrary::keepFirstRowsOrder(store, c.keptIn, 4, keptFile());
    // Asked before result(), which would wait and make the answer true in any case. Cases that
    // read again are not required to be unfinished here, since a worker may already be done.
    if (c.listKept)
      EXPECT_TRUE(kept.isFinished()) << "kept from the list, nothing read";
    ASSERT_TRUE(kept.result());
    const LibraryFirstRows rows = startAndRead(c.keptIn, 4);
    EXPECT_TRUE(rows.fromKeptOrder);
    expectTheLibraryOrder(rows, c.keptIn, 4);
  }
}

// A quit before any list was sorted (soon after the start) keeps the first
// rows the start read, while the store changed nothing their order is read
// from since; otherwise the keys are read again.
TEST_F(EarlyLibraryTest, AQuitBeforeTheListIsSortedKeepsTheFirstRowsTheStartReadWhileTheyAreTheLibrarys) {
  // rowsKept says whether the rows of the start may still serve at exit; the kept order must be
  // right in both cases.
  struct Case {
    const char *what;
    std::function<void()> change;
    bool rowsKept;
  };
  const Case cases[] = {
      {"nothing written", [] {}, true},
      {"settings written",
       [&] {
         store.saveSettings(u"window"_s, QJsonObject{{u"w"_s, 900}});
       },
       true},
      {"a book made a favourite", [&] { store.setFavorite(hashOf(3), true); }, false},
      {"a book read",
       [&] {
         ReadingProgress p;
         p.bookHash = hashOf(5);
         p.updatedAt = *Instant::parseIso(u"2030-01-01T00:00:00Z");
         store.putProgress(p);
       },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The order of the two rounds matters: the first removes the kept file and so sorts, then
    // keeps an order at its end, which the second round's start uses.
    for (const bool fromKept : {false, true}) {
      SCOPED_TRACE(fromKept ? "read in the kept order" : "sorted at the start");
      if (!fromKept)
        QFile::remove(keptFile());
      EarlyLibrary::start(store, LibrarySort::recent, 4, keptFile());
      QFuture<LibraryFirstRows> first = EarlyLibrary::firstRows();
      first.waitForFinished();
      // Guards the setup: without it a round could pass without testing the way its trace names.
      ASSERT_EQ(first.result().fromKeptOrder, fromKept);
      c.change();
      store.checkpoint();
      // No wait for the whole list comes before this, as the quit comes early. It is waited for
      // after the keep, so that the read has ended when the next start begins.
      QFuture<bool> kept = EarlyLibrary::keepFirstRowsOrder(store, LibrarySort::recent, 4, keptFile());
      if (c.rowsKept)
        EXPECT_TRUE(kept.isFinished()) << "kept from the rows read, nothing read again";
      ASSERT_TRUE(kept.result());
      EarlyLibrary::allRead().waitForFinished();
      const LibraryFirstRows rows = startAndRead(LibrarySort::recent, 4);
      EXPECT_TRUE(rows.fromKeptOrder);
      expectTheLibraryOrder(rows, LibrarySort::recent, 4);
    }
  }
}

// 300,000 books: sorting them again would hold the quit for seconds (and a
// quit waits for it only so long). The order this run sorted is kept at once.
TEST(EarlyLibraryLargeTest, AHugeLibrarysOrderIsKeptAtExitInBoundedTimeAndUsedAtTheNextStart) {
  constexpr int kBooks = 300'000;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  LocalStore store;
  store.init(dir.path());
  {
    // The rows are written straight into the tables over a second connection, in one transaction.
    SqliteDb db = SqliteDb::open(store.databaseFile());
    db.exec("BEGIN;");
    SqlStatement book = db.prepare("INSERT INTO books(hash,title,local_path,updated_at) VALUES(?,?,?,?)");
    SqlStatement read = db.prepare("INSERT INTO progress(book_hash,updated_at) VALUES(?,?)");
    const Instant base = *Instant::parseIso(u"2024-01-01T00:00:00Z");
    // The seconds are i * 7919 modulo 100,003: book 12 gets 95,028 and book 13 gets 2,944. Books
    // 0, 100,003 and 200,006 all get the base time, so the order has to break many ties. The cast
    // to 64 bits comes first, as the product passes the range of int.
    for (int i = 0; i < kBooks; ++i) {
      // Update times out of insertion order, many equal; one in seven read.
      const QString hash = hashOf(i),
                    at = LocalStore::timeText(base.addMillis(qint64(i) * 7919 % 100'003 * 1000));
      book.bindAll({hash, QStringLiteral("책 %1").arg(i), QStringLiteral("/books/%1.txt").arg(i), at});
      book.run();
      if (i % 7 == 0) {
        // The reading time is i modulo 1,000 in minutes, so readings tie as well: books 7 and
        // 7,007 are both read at minute 7.
        read.bindAll({hash, LocalStore::timeText(base.addMillis(qint64(i % 1'000) * 60'000))});
        read.run();
      }
    }
    // Both statements are let go before COMMIT, so neither can still be in progress when the
    // transaction ends.
    book = SqlStatement();
    read = SqlStatement();
    db.exec("COMMIT;");
  }
  {
    // Reading the provider is what sorts the library in this run. No sort was saved in this store,
    // so the check at exit also relies on the list's default order being the recent one.
    ProviderContainer run({localStoreProvider.overrideWithValue(&store)});
    ASSERT_EQ(run.read(libraryProvider).size(), kBooks);
  }
  // A write that touches nothing the order is read from, so the list's order must still serve.
  store.saveSettings(u"window"_s, QJsonObject{{u"w"_s, 900}}); // as a quit writes
  store.checkpoint();
  const QString kept = EarlyLibrary::keptOrderFileIn(store.cacheDir());
  QElapsedTimer quit;
  // Started after the checkpoint: the limit of 1,000 ms covers the keep alone.
  quit.start();
  QFuture<bool> keeping = EarlyLibrary::keepFirstRowsOrder(store, LibrarySort::recent, 40, kept);
  EXPECT_TRUE(keeping.isFinished()) << "nothing read at exit";
  ASSERT_TRUE(keeping.result());
  EXPECT_LT(quit.elapsed(), 1000);

  EarlyLibrary::start(store.databaseFile(), LibrarySort::recent, 40, store.changeStamp(), kept);
  QFuture<LibraryFirstRows> first = EarlyLibrary::firstRows();
  first.waitForFinished();
  const LibraryFirstRows rows = first.result();
  EarlyLibrary::allRead().waitForFinished();
  (void)EarlyLibrary::takeAll(LibrarySort::recent, store.changeStamp());
  EXPECT_TRUE(rows.fromKeptOrder);
  EXPECT_EQ(rows.total, kBooks);
  // The full sort is done here, outside the timed part, to check the 40 rows against the store.
  const QList<Book> expected = sortLibrary(store.allBooksWithLastRead(), LibrarySort::recent);
  EXPECT_EQ(wholes(rows.books), wholes(expected.mid(0, 40)));
  ASSERT_TRUE(rows.lastRead.has_value());
  EXPECT_EQ(whole(*rows.lastRead), whole(*store.lastReadBook()));
}

} // namespace
