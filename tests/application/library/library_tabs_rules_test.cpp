// The books and folder tabs' rules without widgets: the one size formatter,
// counts, the upload limit, the row texts, the filter, the entry rows and the
// shared scans (joined, off the GUI thread, nothing written for a root
// removed meanwhile).

#include "application/library/library_format.h"
#include "application/library/library_list_model.h"
#include "application/library/library_scans.h"
#include "application/library/scan_entry_model.h"
#include "core/i18n/tr.h"
#include "data/local/store/app_database.h"
#include "data/local/store/local_store.h"
#include "data/local/store/sqlite_db.h"
#include "support/async_wait.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace parvel;
using namespace std::chrono_literals;

namespace {

// One byte count with the text each of the two size functions must give for it. They part at the
// ends of the scale: below 1024 bytes the label already counts in KB while the upload text stays
// in bytes, and from 1 GiB the label stays in MB while the upload text moves to GB with two
// decimals.
struct SizeCase {
  qint64 bytes;
  const char *label;  // the folder tab's size label
  const char *upload; // the upload messages' size
};

// Kilobytes round half up in both places (500 B reads 0KB, 600 B 1KB).
TEST(LibraryFormat, SizesRoundHalfUpThroughOneFormatter) {
  // The pairs sit on either side of a rounding midpoint or a change of unit. 1535 / 1024 is just
  // under 1.5 and reads 1KB, 1536 is exactly 1.5 and reads 2KB. The unit follows from the raw byte
  // count, not the rounded one, so one byte short of a MiB reads 1024KB and not 1.0MB.
  const SizeCase cases[] = {
      {0, "0KB", "0B"},
      {500, "0KB", "500B"},
      {511, "0KB", "511B"},
      {512, "1KB", "512B"}, // exactly half a kilobyte
      {600, "1KB", "600B"},
      {1023, "1KB", "1023B"},
      {1024, "1KB", "1KB"},
      {1535, "1KB", "1KB"},
      {1536, "2KB", "2KB"},
      {1024 * 1024 - 1, "1024KB", "1024KB"},
      {1024 * 1024, "1.0MB", "1.0MB"},
      {1024 * 1024 + 52428, "1.0MB", "1.0MB"},
      {1024 * 1024 + 52429, "1.1MB", "1.1MB"}, // 1.05 MiB and a little: half up
      {314'572'800, "300.0MB", "300.0MB"},
      {qint64(1024) * 1024 * 1024, "1024.0MB", "1.00GB"},
      {qint64(1024) * 1024 * 1024 * 5 / 2, "2560.0MB", "2.50GB"},
  };
  for (const SizeCase &c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(entrySizeLabel(c.bytes, false), QString::fromLatin1(c.label));
    EXPECT_EQ(formatByteSize(c.bytes), QString::fromLatin1(c.upload));
  }
  // The flag wins over the size: with it set the label is empty even for 4096 bytes, as on the
  // folder row in the entry model test below.
  EXPECT_EQ(entrySizeLabel(4096, true), QString());
  // The arguments are the amount, the size of one unit and the number of decimals. Halves are the
  // cases where round-half-to-even would differ: 5 / 10 would then give 0 instead of 1.
  EXPECT_EQ(roundedUnits(5, 10, 0), QStringLiteral("1"));      // 0.5 goes up
  EXPECT_EQ(roundedUnits(50, 1000, 1), QStringLiteral("0.1")); // 0.05 goes up
  EXPECT_EQ(roundedUnits(49, 1000, 1), QStringLiteral("0.0"));
}

// Covers the last number without a separator, the first with one, a number needing two, and a
// negative one, whose sign stays in front of the grouped digits.
TEST(LibraryFormat, CountsGroupThousands) {
  const std::pair<qint64, const char *> cases[] = {{0, "0"},
                                                   {7, "7"},
                                                   {999, "999"},
                                                   {1000, "1,000"},
                                                   {1234, "1,234"},
                                                   {999999, "999,999"},
                                                   {1234567, "1,234,567"},
                                                   {-1234, "-1,234"}};
  for (const auto &[n, text] : cases)
    EXPECT_EQ(formatCount(n), QString::fromLatin1(text)) << n;
}

// The limit is inclusive: 300 * 1024 * 1024 = 314,572,800 bytes still passes and one byte more
// does not. The last check ties the constant to the text the formatter gives for it.
TEST(LibraryFormat, UploadLimitAllowsExactly300MiB) {
  EXPECT_TRUE(uploadAllowed(314'572'800));
  EXPECT_FALSE(uploadAllowed(314'572'801));
  EXPECT_EQ(formatByteSize(kUploadLimitBytes), QStringLiteral("300.0MB"));
}

// Builds a local UTF-8 book record for the row and filter tests. Tests change single fields
// afterwards, such as an emptied localPath for a book that is not on this device.
Book book(const QString &title, BookKind type = BookKind::text) {
  Book b;
  // The hash is one character repeated 64 times, picked from the title's first character modulo 6:
  // 'A' is 65, 65 % 6 = 5, so "Alpha" gets all 'f'. Titles with the same first character therefore
  // share a hash, and a test that needs distinct books must set its own.
  b.hash = QString(64, title.isEmpty() ? u'0' : QChar(u'a' + (title.at(0).unicode() % 6)));
  b.title = title;
  b.localPath = QStringLiteral("/books/") + title;
  b.encoding = QStringLiteral("utf-8");
  b.charCount = 123456;
  b.type = type;
  b.updatedAt = Instant::now();
  return b;
}

// Steps through the subtitle's parts by book kind: percentage, pages in brackets, author, length
// and encoding or kind. The language is set first because the expected texts are Korean, and one
// fixed time is passed in so that the age of the progress does not depend on when each call runs.
TEST(LibraryRows, BookSubtitlesFollowTheKindAndTheProgress) {
  setAppLang(AppLang::ko);
  const QDateTime now = QDateTime::currentDateTime();
  Book text = book(QStringLiteral("Alpha"));
  text.author = QStringLiteral("Kim");
  EXPECT_EQ(bookRowSubtitle(text, std::nullopt, 12.34, std::nullopt, now),
            QStringLiteral("12.3% · Kim · 123,456자 · utf-8"));
  // Without a progress record the page position comes from the page cache entry, here page 3 of
  // 40, even at 0 percent.
  EXPECT_EQ(bookRowSubtitle(text, std::nullopt, 0, PageCacheEntry{3, 40}, now),
            QStringLiteral("0.0% (3/40쪽) · Kim · 123,456자 · utf-8"));

  // pageIndex counts from zero, so 4 is shown as page 5 in the image folder row further down.
  ReadingProgress p;
  p.bookHash = text.hash;
  p.pageIndex = 4;
  p.deviceName = QStringLiteral("Other-PC");
  p.updatedAt = Instant::fromDateTime(now.addSecs(-60));
  // A progress record from a named device adds a second line to the subtitle. Only its ending is
  // compared, which leaves the wording of the elapsed time open.
  const QString three = bookRowSubtitle(text, p, 50, std::nullopt, now);
  EXPECT_EQ(three.count(u'\n'), 1); // three lines with the title
  EXPECT_TRUE(three.endsWith(QStringLiteral(" · Other-PC 읽음"))) << three.toStdString();

  Book folder = book(QStringLiteral("Pics"), BookKind::imageSeq);
  folder.charCount = 20;
  // For an image folder charCount holds the number of pages, so the total of 20 needs no page
  // cache entry. Only the first line is compared, since the progress record also adds the device
  // line.
  EXPECT_EQ(bookRowSubtitle(folder, p, 25, std::nullopt, now).section(u'\n', 0, 0),
            QStringLiteral("25.0% (5/20쪽) · 20쪽 · 이미지 폴더"));
  Book archive = book(QStringLiteral("Comic"), BookKind::imageArchive);
  archive.charCount = 8;
  // With neither progress nor a cache entry the bracketed position is left out, but the page count
  // from charCount remains.
  EXPECT_EQ(bookRowSubtitle(archive, std::nullopt, 0, std::nullopt, now),
            QStringLiteral("0.0% · 8쪽 · 이미지"));

  // A PDF read only as pages has no text count: its pages stand there.
  Book pages = book(QStringLiteral("Scan"), BookKind::pdf);
  pages.encoding = QStringLiteral("pdf");
  pages.charCount = 0;
  EXPECT_EQ(bookRowSubtitle(pages, std::nullopt, 40, PageCacheEntry{4, 10}, now),
            QStringLiteral("40.0% (4/10쪽) · 10쪽 · pdf"));
  // With no text count and no cached pages the length part disappears altogether, rather than
  // showing a zero.
  EXPECT_EQ(bookRowSubtitle(pages, std::nullopt, 0, std::nullopt, now), QStringLiteral("0.0% · pdf"));
  pages.charCount = 5120; // once read as text, its characters
  // A nonzero character count takes over the length part only; the position in brackets still
  // comes from the page cache.
  EXPECT_EQ(bookRowSubtitle(pages, std::nullopt, 40, PageCacheEntry{4, 10}, now),
            QStringLiteral("40.0% (4/10쪽) · 5,120자 · pdf"));

  Book cloud = book(QStringLiteral("Cloud"));
  cloud.localPath.clear();
  // An empty localPath replaces the whole subtitle: the progress record and the 50 percent passed
  // in leave no trace in it.
  EXPECT_EQ(bookRowSubtitle(cloud, p, 50, std::nullopt, now),
            QStringLiteral("클라우드에 있음 — 받기는 다음 단계 지원"));
}

// One record is filled in step by step, so the order of the checks matters: each expects the
// fields set by those before it. A missing folder is reported first, then the bare path while no
// units are counted, then the reading position.
TEST(LibraryRows, SeriesSubtitles) {
  setAppLang(AppLang::ko);
  SeriesInfo s;
  s.title = QStringLiteral("연재");
  EXPECT_EQ(seriesRowSubtitle(s), QStringLiteral("이 기기에 폴더 없음 — ⋮에서 폴더 연결"));
  s.lastUnitName = QStringLiteral("3화.txt");
  EXPECT_EQ(seriesRowSubtitle(s), QStringLiteral("이 기기에 폴더 없음 · 마지막: 3화.txt — ⋮에서 폴더 연결"));
  s.dirPath = QStringLiteral("/books/연재");
  // The folder path stands alone here although lastUnitName is still set from the step before.
  EXPECT_EQ(seriesRowSubtitle(s), QStringLiteral("/books/연재")); // no units counted yet
  s.unitCount = 10;
  // The unit index counts from zero: 2 is shown as the third of 10, with the file name taken from
  // lastUnitPath.
  s.lastUnitIndex = 2;
  s.lastUnitPath = QStringLiteral("/books/연재/제3화.txt");
  EXPECT_EQ(seriesRowSubtitle(s), QStringLiteral("전체 10화 중 3화 · 제3화.txt"));
  // Once the path and name of the last unit are cleared the series counts as unread, even though
  // lastUnitIndex is still 2. The index alone is no sign of progress.
  s.lastUnitPath.reset();
  s.lastUnitName.reset();
  EXPECT_EQ(seriesRowSubtitle(s), QStringLiteral("전체 10화 · 아직 읽지 않음"));
}

// The parts of a row are set apart as the UI language sets them apart: the
// Japanese texts use the katakana middle dot, with no spaces around it.
TEST(LibraryRows, EachLanguageSetsThePartsApartWithItsOwnDot) {
  const QDateTime now = QDateTime::currentDateTime();
  Book text = book(QStringLiteral("Alpha"));
  text.author = QStringLiteral("Kim");
  Book folder = book(QStringLiteral("Pics"), BookKind::imageSeq);
  folder.charCount = 20;
  ReadingProgress p;
  p.bookHash = text.hash;
  p.deviceName = QStringLiteral("Other-PC");
  p.updatedAt = Instant::fromDateTime(now.addSecs(-60));
  SeriesInfo series;
  series.title = QStringLiteral("연재");
  series.dirPath = QStringLiteral("/books/연재");
  series.unitCount = 10;
  series.lastUnitIndex = 2;
  series.lastUnitPath = QStringLiteral("/books/연재/제3화.txt");
  // Each language is paired with the dot it must use and the one that must not appear, so a
  // separator fixed in the code instead of taken from the language's texts fails for at least one
  // of them.
  const struct {
    AppLang lang;
    QString dot;
    QString other;
  } langs[] = {{AppLang::ja, QStringLiteral("・"), QStringLiteral("·")},
               {AppLang::ko, QStringLiteral(" · "), QStringLiteral("・")},
               {AppLang::en, QStringLiteral(" · "), QStringLiteral("・")},
               {AppLang::zh, QStringLiteral(" · "), QStringLiteral("・")}};
  for (const auto &l : langs) {
    setAppLang(l.lang);
    SCOPED_TRACE(appLangCode(l.lang).toStdString());
    // The four rows come from different builders or branches: a text book, an image folder, the
    // continue card and a series. Each has at least two parts, so each must contain a dot.
    const QString rows[] = {bookRowSubtitle(text, p, 12.34, PageCacheEntry{3, 40}, now),
                            bookRowSubtitle(folder, p, 25, std::nullopt, now),
                            continueCardSubtitle(50, p, now), seriesRowSubtitle(series)};
    for (const QString &row : rows) {
      EXPECT_FALSE(row.contains(l.other)) << row.toStdString();
      EXPECT_TRUE(row.contains(l.dot)) << row.toStdString();
    }
    if (l.lang == AppLang::ja)
      EXPECT_EQ(bookRowSubtitle(text, std::nullopt, 12.34, std::nullopt, now),
                QStringLiteral("12.3%・Kim・123,456字・utf-8"));
  }
  // The language outlives the test, so it is put back to Korean. The checks above are EXPECTs,
  // which do not leave the function on failure, so this line is still reached.
  setAppLang(AppLang::ko);
}

// The search text is trimmed before it is compared: blanks alone keep all three books, and " MIN "
// finds "Lee Min" by author.
TEST(LibraryRows, FilterMatchesTitleOrAuthorIgnoringCase) {
  Book a = book(QStringLiteral("The Long Road"));
  Book b = book(QStringLiteral("겨울 역"));
  b.author = QStringLiteral("Lee Min");
  Book c = book(QStringLiteral("50% off_sale"));
  const QList<Book> all{a, b, c};
  EXPECT_EQ(filterBooks(all, QStringLiteral("   ")).size(), 3);
  EXPECT_EQ(filterBooks(all, QStringLiteral("long")).size(), 1);
  EXPECT_EQ(filterBooks(all, QStringLiteral(" MIN ")).first().title, b.title);
  EXPECT_EQ(filterBooks(all, QStringLiteral("겨울")).size(), 1);
  // The percent sign is an ordinary character here. Read as an SQL LIKE wildcard it would match
  // every book, and the first result would be the wrong one.
  EXPECT_EQ(filterBooks(all, QStringLiteral("%")).first().title, c.title);
  EXPECT_TRUE(filterBooks(all, QStringLiteral("zzz")).isEmpty());
  // The path helpers: a trailing slash does not make the folder's name empty, and an entry at the
  // top level has an empty parent, the same value the store tests pass to children() for the
  // root's own entries.
  EXPECT_EQ(folderTitle(QStringLiteral("/a/b/My Series/")), QStringLiteral("My Series"));
  EXPECT_EQ(parentRel(QStringLiteral("a/b")), QStringLiteral("a"));
  EXPECT_EQ(parentRel(QStringLiteral("a")), QString());
  EXPECT_EQ(imageFolderRel(QStringLiteral("x/y/001.jpg")), QStringLiteral("x/y"));
}

// Gives each test a store in its own temporary folder. The store is declared after the folder and
// is thus destroyed before it, so the database is no longer in use by it when the files are
// deleted.
class LibraryStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.filePath(QStringLiteral("support")));
    setAppLang(AppLang::ko);
  }
  // Writes one-byte files, a hundred to a subfolder, and returns the root path. A scan counts
  // folders as well as files: 500 files fill d0 to d4, so the expected count is 505.
  QString makeTree(const QString &name, int files) {
    const QString root = dir.filePath(name);
    for (int i = 0; i < files; ++i) {
      const QString sub = root + QStringLiteral("/d%1").arg(i / 100);
      QDir().mkpath(sub);
      QFile f(sub + QStringLiteral("/%1.txt").arg(i));
      f.open(QIODevice::WriteOnly);
      f.write("x");
    }
    return root;
  }
  QTemporaryDir dir;
  LocalStore store;
};

// Only the rows a view asks for are read from the store.
TEST_F(LibraryStoreTest, ModelReadsOnlyTheRowsAskedFor) {
  QList<Book> books;
  for (int i = 0; i < 500; ++i) {
    Book b = book(QStringLiteral("b%1").arg(i));
    // The number padded to 64 digits keeps the hashes apart. book() would give all of these titles
    // the same hash, as they all start with 'b', and the lookup by hash at the end would be
    // meaningless.
    b.hash = QStringLiteral("%1").arg(i, 64, 10, QChar(u'0'));
    books.append(b);
  }
  LibraryListModel model(store);
  model.reset({}, std::nullopt, books);
  // 500 books plus the label row above them. That row also shifts positions by one, which is why
  // book 42 is found at row 43.
  EXPECT_EQ(model.rowCount(), 501);
  EXPECT_EQ(model.kindAt(0), LibraryListModel::Kind::historyLabel);
  // Resetting the model and asking for its row count or a row's kind must not read any row; the
  // counter moves only with the data() calls that follow.
  EXPECT_EQ(model.rowsRead(), 0);
  for (int r = 1; r <= 20; ++r)
    model.data(model.index(r), LibraryListModel::SubtitleRole);
  EXPECT_EQ(model.rowsRead(), 20);
  EXPECT_EQ(model.rowOfBook(books[42].hash), 43);
}

// The walk runs in a worker: the GUI thread stays free and sees progress;
// a second request for the same root joins the running walk.
TEST_F(LibraryStoreTest, ASecondScanOfTheSameRootJoinsTheRunningOne) {
  const QString root = makeTree(QStringLiteral("lib"), 3000);
  const qint64 id = store.addLibraryRoot(root);
  LibraryScans scans(store);
  qint64 progressSeen = 0;
  QObject::connect(&scans, &LibraryScans::progressed, [&](qint64 r, qint64 n) {
    if (r == id)
      progressSeen = qMax(progressSeen, n);
  });
  const LibraryRoot lr{id, root, std::nullopt};
  std::optional<qint64> first, second;
  // The lambdas are named and kept until the end because a coroutine lambda's captures live in the
  // lambda object, not in the coroutine. Calling a temporary one would leave the captures dangling
  // after the first suspension.
  auto a = [&]() -> QCoro::Task<> { first = co_await scans.rescan(lr); };
  auto b = [&]() -> QCoro::Task<> { second = co_await scans.rescan(lr); };
  // A QCoro task runs at once up to its first suspension, so both requests have been made when the
  // next line checks them, and one walk serves both.
  auto ta = a();
  auto tb = b();
  EXPECT_TRUE(scans.isScanning(id)); // nothing was written on this thread yet
  EXPECT_EQ(scans.walksStarted(), 1);
  ASSERT_TRUE(test::waitUntil([&] { return first && second; }, 60s));
  EXPECT_EQ(*first, 3000 + 30);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(scans.walksStarted(), 1);
  EXPECT_FALSE(scans.isScanning(id));
  // An empty parent path lists only the top level, hence the 30 subfolders and none of the 3000
  // files.
  EXPECT_EQ(store.children(id, QString()).size(), 30);
  EXPECT_TRUE(store.libraryRoots().first().lastScannedAt.has_value());
  // Afterwards a new request walks again.
  std::optional<qint64> third;
  auto c = [&]() -> QCoro::Task<> { third = co_await scans.rescan(lr); };
  auto tc = c();
  ASSERT_TRUE(test::waitUntil([&] { return third.has_value(); }, 60s));
  EXPECT_EQ(scans.walksStarted(), 2);
  (void)progressSeen; // shown when a tick fell inside the walk; not timed here
}

// The rows are written on the store's own worker: while another connection
// holds the write lock, the GUI thread runs on (here: holds that lock and
// lets it go), and the scan is stored once it is free.
TEST_F(LibraryStoreTest, AScanIsStoredOffTheGuiThread) {
  const QString root = makeTree(QStringLiteral("lib"), 500);
  const qint64 id = store.addLibraryRoot(root);
  SqliteDb other = SqliteDb::open(store.supportPath() + u'/' + AppDatabase::fileName());
  // BEGIN IMMEDIATE takes SQLite's write lock right away instead of at the first write. It has to
  // come after addLibraryRoot, which itself writes to this database.
  other.exec("BEGIN IMMEDIATE;");
  LibraryScans scans(store);
  std::optional<qint64> n;
  bool failed = false;
  const LibraryRoot lr{id, root, std::nullopt};
  // A failed write is noted rather than lost, so the wait below ends on either result instead of
  // running into its time limit.
  auto run = [&]() -> QCoro::Task<> {
    try {
      n = co_await scans.rescan(lr);
    } catch (const std::exception &) {
      failed = true;
    }
  };
  auto t = run();
  // The walk has ended and handed over its entries; the write now waits for the lock.
  ASSERT_TRUE(test::waitUntil([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 60s));
  // A few rounds of the event loop let the walk's result be handed on. Getting through them at all
  // shows that this thread is not blocked on the lock, and n must still be empty.
  for (int i = 0; i < 3; ++i)
    QCoreApplication::processEvents();
  EXPECT_FALSE(n.has_value());
  other.exec("COMMIT;");
  ASSERT_TRUE(test::waitUntil([&] { return n || failed; }, 60s));
  EXPECT_FALSE(failed);
  // The fallback of -1 turns a missing count into a plain mismatch, where dereferencing the empty
  // optional would be undefined.
  EXPECT_EQ(n.value_or(-1), 500 + 5);
  EXPECT_EQ(store.children(id, QString()).size(), 5);
  EXPECT_TRUE(store.libraryRoots().first().lastScannedAt.has_value());
}

// A root removed while its walk runs gets no rows written.
TEST_F(LibraryStoreTest, RemovingARootDuringItsScanWritesNothingForIt) {
  const QString root = makeTree(QStringLiteral("lib"), 2000);
  const qint64 id = store.addLibraryRoot(root);
  LibraryScans scans(store);
  std::optional<qint64> n;
  const LibraryRoot lr{id, root, std::nullopt};
  auto run = [&]() -> QCoro::Task<> { n = co_await scans.rescan(lr); };
  auto t = run();
  ASSERT_TRUE(scans.isScanning(id));
  // Removed right after the first suspension, before this thread has processed any events. The
  // request must still finish with a value, so a caller waiting on it is not left hanging.
  store.removeLibraryRoot(id);
  ASSERT_TRUE(test::waitUntil([&] { return n.has_value(); }, 60s));
  EXPECT_TRUE(store.libraryRoots().isEmpty());
  EXPECT_TRUE(store.children(id, QString()).isEmpty());
  // File names such as 1.txt and 10.txt would match this search if any row of the walk had been
  // stored.
  EXPECT_TRUE(store.searchEntries(QStringLiteral("1")).isEmpty());
}

// The scans and the store may go (a window closed, the application ending)
// while a walk runs: the walk's end then touches neither.
TEST_F(LibraryStoreTest, AWalkThatEndsAfterItsScansAndStoreAreGoneWritesNothing) {
  const QString root = makeTree(QStringLiteral("lib"), 200);
  auto ownStore = std::make_unique<LocalStore>();
  // Opens the same folder as the fixture's store, so that one can still look into the database
  // after this one is gone.
  ownStore->init(dir.filePath(QStringLiteral("support")));
  const qint64 id = ownStore->addLibraryRoot(root);
  auto scans = std::make_unique<LibraryScans>(*ownStore);
  // Holds the walk at its start until both objects are destroyed, which makes the order certain
  // rather than a matter of timing. The semaphore is shared because the worker still uses it after
  // the scans that held the callback are gone; the 60,000 ms limit keeps a failed test from
  // blocking the worker for good.
  auto gate = std::make_shared<QSemaphore>(0);
  scans->setBeforeWalk([gate] { gate->tryAcquire(1, 60'000); });
  std::optional<qint64> n;
  const LibraryRoot lr{id, root, std::nullopt};
  auto run = [&]() -> QCoro::Task<> {
    try {
      n = co_await scans->rescan(lr);
    } catch (const std::exception &) {
    }
  };
  auto t = run();
  ASSERT_TRUE(scans->isScanning(id));
  scans.reset(); // made after the store, so gone before it
  ownStore.reset();
  gate->release();
  // First the worker has to finish, then the queue is drained so that anything it posted to this
  // thread is delivered before the checks.
  ASSERT_TRUE(test::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 60s));
  test::drainQueue();
  EXPECT_FALSE(n.has_value());
  EXPECT_TRUE(store.children(id, QString()).isEmpty()) << "nothing was written for the walk";
}

// A request for a root whose path changed waits for the old walk, then walks the new path.
TEST_F(LibraryStoreTest, ARelocatedRootIsScannedAfterTheOldWalk) {
  const QString oldRoot = makeTree(QStringLiteral("old"), 1500);
  const QString newRoot = makeTree(QStringLiteral("new"), 3);
  const qint64 id = store.addLibraryRoot(oldRoot);
  LibraryScans scans(store);
  std::optional<qint64> a, b;
  // Both requests carry the same id and differ only in path, so joining a running walk cannot be
  // decided by the id alone.
  const LibraryRoot before{id, oldRoot, std::nullopt};
  const LibraryRoot after{id, newRoot, std::nullopt};
  auto ra = [&]() -> QCoro::Task<> { a = co_await scans.rescan(before); };
  auto rb = [&]() -> QCoro::Task<> { b = co_await scans.rescan(after); };
  auto ta = ra();
  auto tb = rb();
  ASSERT_TRUE(test::waitUntil([&] { return a && b; }, 60s));
  EXPECT_EQ(scans.walksStarted(), 2);
  // Three files and their one subfolder. Had the second request joined the first walk, it would
  // have got that walk's 1500 + 15 instead.
  EXPECT_EQ(*b, 3 + 1);
}

// Shows the two modes of the model in turn: a folder listing with badges, then search hits, which
// replace it.
TEST_F(LibraryStoreTest, EntryRowsShowBadgesSizesAndHitFolders) {
  setAppLang(AppLang::ko);
  ScanEntryModel m;
  ScanEntry a{QStringLiteral("a.txt"), QString(), QStringLiteral("a.txt"), false, EntryKind::Txt, 600, 1};
  ScanEntry d{QStringLiteral("sub"), QString(), QStringLiteral("sub"), true, EntryKind::Dir, 0, 0};
  ScanEntry e{QStringLiteral("sub/b.epub"),
              QStringLiteral("sub"),
              QStringLiteral("b.epub"),
              false,
              EntryKind::Epub,
              3 * 1024 * 1024,
              1};
  // The rows keep the order given here: the folder, a.txt, then b.epub. Badges are matched by
  // relative path, and the folder has none.
  m.showFolder(1, {d, a, e},
               {{QStringLiteral("a.txt"), FileBadge{std::nullopt, true}},
                {QStringLiteral("sub/b.epub"), FileBadge{37.4, false}}});
  EXPECT_EQ(m.data(m.index(0), ScanEntryModel::SizeRole).toString(), QString());
  EXPECT_EQ(m.data(m.index(1), ScanEntryModel::SizeRole).toString(), QStringLiteral("1KB"));
  // A badge without a percentage still marks the file as registered; one with 37.4 shows the
  // rounded 37% instead.
  EXPECT_EQ(m.data(m.index(1), ScanEntryModel::ChipRole).toString(), QStringLiteral("등록됨"));
  EXPECT_TRUE(m.data(m.index(1), ScanEntryModel::ChangedRole).toBool());
  EXPECT_EQ(m.data(m.index(2), ScanEntryModel::ChipRole).toString(), QStringLiteral("37%"));
  EXPECT_EQ(m.data(m.index(2), ScanEntryModel::SizeRole).toString(), QStringLiteral("3.0MB"));
  m.showHits({ScanHit{a, 1}, ScanHit{e, 2}});
  // A hit names the folder it lies in. The empty parent path of a.txt would leave a blank line, so
  // it gets the text for the root.
  EXPECT_EQ(m.data(m.index(0), ScanEntryModel::SubtitleRole).toString(), QStringLiteral("(루트)"));
  EXPECT_EQ(m.data(m.index(1), ScanEntryModel::SubtitleRole).toString(), QStringLiteral("sub"));
  // Hits can come from several roots, so each row keeps the root id of its own hit.
  EXPECT_EQ(m.rootIdAt(1), 2);
  EXPECT_EQ(m.data(m.index(1), ScanEntryModel::ChipRole).toString(), QString()); // hits carry no badge
}

} // namespace
