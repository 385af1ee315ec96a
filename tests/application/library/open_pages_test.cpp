// The open routines of image books, PDFs, library entries and series, with a
// real store, real archives, folders and PDFs built here, and the screens
// faked at the open's edge.
#include "application/library/book_opens_as.h"
#include "application/library/book_records.h"
#include "application/library/open_library.h"

#include "open_fixture.h"

#include "core/text/text_open.h"
#include "core/util/app_log.h"
#include "data/local/formats/images/archive_image_source.h"
#include "data/local/formats/images/folder_image_source.h"
#include "data/local/formats/pdf/pdf_file_hash.h"
#include "data/local/formats/pdf/pdf_page_source.h"
#include "data/remote/api_client.h"
#include "data/sync/sync_backend.h"
#include "data/sync/sync_service.h"

#include "support/fake_service.h"
#include "support/memory_secret_store.h"
#include "support/page_fixtures.h"
#include "support/pdf_builder.h"
#include "support/zip_builder.h"

#include <QJsonObject>

#include <functional>

using namespace parvel;
using namespace parvel::testing;
using namespace std::chrono_literals;

namespace {

// Builds books on disk, starts an open routine on them and then compares what the faked screens
// recorded with what the store holds afterwards. An open that has pushed a screen may wait for it
// to close, so a test passes waitReaderClosed = false, goes through settle, or keeps the task and
// closes the screen itself. Fresh screens separate the cases of a loop, but the store is shared by
// the whole test, so a record left by one case is seen by the next unless it is removed. The cloud
// fixture adds a sync service that talks to a fake server, on top of the same helpers.
const QString kOtherHash = QString(64, u'c');

class OpenPagesTest : public OpenBookTest {
protected:
  // A CBZ of real JPEG pages with these entry names.
  QString writeCbz(const QString &name, const QStringList &pages) {
    // Calling this twice with the same page names gives two archives of the same identity under
    // different paths, which the test of stored records depends on.
    fixture::ZipBuilder zip;
    for (int i = 0; i < pages.size(); ++i)
      zip.stored(pages[i], test::imageBytes("JPG", 40, 60, i));
    return writeFile(name, zip.build());
  }
  // A folder of PNG pages (relative names with "/").
  QString writeImageFolder(const QString &name, const QStringList &pages) {
    // A page such as "a/01.png" lands in a subfolder of the image folder, because its name is
    // simply appended to the folder's.
    for (int i = 0; i < pages.size(); ++i)
      writeFile(name + u'/' + pages[i], test::imageBytes("PNG", 30, 40, i));
    return dir.filePath(name);
  }
  // The record of another identity kept at a path, with a page position.
  Book olderRecord(const QString &path, BookKind kind, std::optional<ReadingProgress> progress,
                   bool favorite = false) {
    // The hash is the same on each call, so one test can hold only one such record at a time and
    // has to remove it before setting up the next.
    Book b;
    b.hash = kOtherHash;
    b.title = QStringLiteral("older");
    b.localPath = path;
    // Only imageArchive gets "zip"; whatever other kind is passed is recorded as "folder".
    b.encoding = kind == BookKind::imageArchive ? QStringLiteral("zip") : QStringLiteral("folder");
    b.type = kind;
    b.updatedAt = Instant::now();
    store.putBook(b);
    // The favourite is set by hash in the store, so the record has to be there first. The returned
    // copy does not carry the flag.
    if (favorite)
      store.setFavorite(b.hash, true);
    if (progress) {
      // The position is tied to the record here, so callers can pass the result of pageAt, which
      // leaves bookHash unset.
      progress->bookHash = b.hash;
      store.putProgress(*progress);
    }
    return b;
  }
  // The device name is fixed so that a test can tell a carried position, which keeps "Tablet",
  // from one newly made by the open.
  static ReadingProgress pageAt(qint64 index, std::optional<QString> name, std::optional<double> ratio = {}) {
    ReadingProgress p;
    p.pageIndex = index;
    p.pageName = std::move(name);
    p.scrollRatio = ratio;
    p.deviceName = QStringLiteral("Tablet");
    p.updatedAt = Instant::now();
    return p;
  }
  QString settingsValue(const QString &key) {
    // Reads through a second connection to the database file, which shows the stored text itself,
    // before the store parses it.
    SqliteDb db = SqliteDb::open(dir.filePath(QStringLiteral("support/parvel.db")));
    SqlStatement st = db.prepare("SELECT value FROM settings WHERE key=?");
    st.bindAll({key});
    // A key without a row gives a null string, not an error.
    return st.next() ? st.text(0) : QString();
  }
  void writeSettingsValue(const QString &key, const QString &raw) {
    SqliteDb db = SqliteDb::open(dir.filePath(QStringLiteral("support/parvel.db")));
    // Goes past the store's own writer, so a test can plant text that is not the JSON the store
    // would produce.
    SqlStatement st = db.prepare("INSERT OR REPLACE INTO settings(key, value) VALUES(?, ?)");
    st.bindAll({key, raw});
    // The statement returns no rows; stepping it once is what carries out the write.
    st.next();
  }
  // Runs the open until it has ended or shown a screen (it then ends once the
  // test closes that screen). The open is started here, after the screens are
  // counted: a task runs at once up to its first wait, and when its jobs are
  // already done it may have pushed its screen before it is handed over.
  void settle(const std::function<QCoro::Task<>()> &start) {
    // The flag is on the heap and shared with the coroutine, because settle returns as soon as a
    // screen is shown while the open is still waiting and will write the flag later.
    auto done = std::make_shared<bool>(false);
    // The lambda captures nothing and takes both values as parameters: parameters are copied into
    // the coroutine frame, while captures would stay in the lambda object and be gone when the
    // coroutine resumes after settle has returned.
    auto run = [](QCoro::Task<> t, std::shared_ptr<bool> d) -> QCoro::Task<> {
      co_await std::move(t);
      *d = true;
    };
    const std::shared_ptr<FakeOpenScreens> s = screens;
    const int before = s->openScreens();
    // The returned task is dropped on purpose of the helper's shape: a QCoro task starts at once
    // and runs on without its handle, so the open survives the end of settle.
    run(start(), done);
    // The comparison is with the earlier count, so a screen that was open before the call does not
    // end the wait. An open that fails or is declined ends it through the flag instead.
    ASSERT_TRUE(test::waitUntil([&] { return *done || s->openScreens() > before; }, 60s));
  }
  void runLibrary(const Book &book) {
    // Opening from the library waits for the reader's screen to close, so waiting for the task
    // itself would hang here; settle returns once the screen is up.
    settle([&] { return openBookFromLibrary(screens, *container, book); });
  }
  // Gives null when the top screen has no pages or has pages of another source, so tests assert on
  // it before using it.
  PdfPageSource *pdfPages() { return dynamic_cast<PdfPageSource *>(top().pages.get()); }

  // Taken from the format table for archives and also used for image folders and PDFs shown as
  // pages, since all of them are expected on the same screen.
  const BookScreen kPageScreen = bookFormat(BookKind::imageArchive).screen;
};

TEST_F(OpenPagesTest, ArchiveAndFolderRecordsNewAndStored) {
  const QStringList pages = {"001.jpg", "002.jpg", "003.jpg"};
  const QString cbz = writeCbz(QStringLiteral("shelf/Vol.1.cbz"), pages);
  // The root is the "shelf" folder itself, so the relative path given to the open is just the file
  // name.
  const qint64 root = store.addLibraryRoot(dir.filePath(QStringLiteral("shelf")));
  open(cbz, {.mapRelPath = QStringLiteral("Vol.1.cbz"), .mapRootId = root, .waitReaderClosed = false});
  ASSERT_EQ(screens->pushed.size(), 1u);
  const Book a = top().book;
  EXPECT_EQ(a.hash, ArchiveLoader::openSync(cbz).hash);
  // Only the last suffix is dropped from the file name: "Vol.1.cbz" becomes "Vol.1", not "Vol".
  EXPECT_EQ(a.title, QStringLiteral("Vol.1"));
  EXPECT_EQ(a.encoding, QStringLiteral("zip"));
  EXPECT_EQ(a.charCount, 3);
  EXPECT_EQ(a.type, BookKind::imageArchive);
  EXPECT_EQ(top().screen, kPageScreen);
  ASSERT_NE(top().pages, nullptr);
  EXPECT_EQ(top().pages->count(), 3);
  EXPECT_EQ(top().pages->nameOf(1), QStringLiteral("002.jpg"));
  EXPECT_EQ(store.book(a.hash)->localPath, cbz);
  // The mapping comes from the root id and relative path passed to the open, and resolves back to
  // the full path.
  EXPECT_EQ(store.mappedPathForHash(a.hash), cbz);
  EXPECT_TRUE(screens->messages.isEmpty());
  screens->closeTop();

  // Stored: copied with its new path; title and favourite stay.
  Book renamed = *store.book(a.hash);
  // The title is changed in the store so that it differs from both file names; a reopen that
  // rebuilt the record from "copy.zip" would lose it.
  renamed.title = QStringLiteral("내 만화");
  store.putBook(renamed);
  store.setFavorite(a.hash, true);
  // Same pages, but another folder, name and extension: the identity does not depend on any of
  // these, so the open must find the stored record and not add a second one.
  const QString moved = writeCbz(QStringLiteral("moved/copy.zip"), pages);
  open(moved);
  EXPECT_EQ(store.allBooks().size(), 1);
  EXPECT_EQ(store.book(a.hash)->localPath, moved);
  EXPECT_EQ(store.book(a.hash)->title, QStringLiteral("내 만화"));
  EXPECT_TRUE(store.book(a.hash)->favorite);
  screens->closeTop();

  // An image folder, given with a trailing "/", under a root: stored under the
  // folder's path, named by its last segment, never mapped.
  const QString folder =
      writeImageFolder(QStringLiteral("shelf/My Pics"), {"a/01.png", "a/02.png", "b/01.png"});
  open(folder + u'/',
       {.mapRelPath = QStringLiteral("My Pics"), .mapRootId = root, .waitReaderClosed = false});
  const Book f = top().book;
  EXPECT_EQ(f.hash, FolderImageLoader::openSync(folder).hash);
  EXPECT_EQ(f.title, QStringLiteral("My Pics"));
  EXPECT_EQ(f.localPath, folder);
  EXPECT_EQ(f.encoding, QStringLiteral("folder"));
  EXPECT_EQ(f.charCount, 3);
  EXPECT_EQ(f.type, BookKind::imageSeq);
  // Pages are ordered across subfolders, so index 2 is the first page of "b", after the two of
  // "a".
  EXPECT_EQ(top().pages->nameOf(2), QStringLiteral("b/01.png"));
  EXPECT_FALSE(store.mappedPathForHash(f.hash).has_value());
  EXPECT_EQ(store.book(f.hash)->type, BookKind::imageSeq);
}

TEST_F(OpenPagesTest, TheViewersNeighbourOpensNextWithTheBarsAndWithoutAJump) {
  const QString a = writeCbz(QStringLiteral("series/01.cbz"), {"1.jpg", "2.jpg"});
  const QString b = writeCbz(QStringLiteral("series/02.cbz"), {"1.jpg", "2.jpg", "3.jpg"});
  bool done = false;
  QCoro::Task<> opening = openAndNote(screens, *container, a, {}, &done);
  ASSERT_TRUE(test::waitUntil([&] { return screens->openScreens() == 1; }));
  // The jump of 9 is there to be ignored: it is an offset for the text reader, and a page screen
  // must come up without an initial offset.
  screens->closeTop(FolderNeighbor{.path = b, .name = QStringLiteral("02.cbz"), .rootId = -1, .jump = 9});
  // pushed counts screens ever shown and openScreens those still up, so 2 and 1 together mean that
  // the first viewer has gone and the neighbour's has replaced it.
  ASSERT_TRUE(test::waitUntil([&] { return screens->pushed.size() == 2 && screens->openScreens() == 1; }));
  EXPECT_EQ(top().book.localPath, b);
  EXPECT_TRUE(top().showChrome);
  EXPECT_EQ(top().initialOffset, std::nullopt);
  // The neighbour is opened within the same task, which therefore ends only after the second
  // screen has closed too.
  EXPECT_FALSE(done);
  screens->closeTop();
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
}

TEST_F(OpenPagesTest, ThePagePositionCarriesOverFromAnOlderRecordAtExactlyThePath) {
  // A case without a page expects neither a position nor a message. olderRemoved tells whether the
  // older record was taken over; when it was, the record is gone and its favourite has moved to
  // the new one.
  struct Case {
    const char *name;
    std::optional<ReadingProgress> older; // none: a record without position
    bool otherCase = false;               // the older record's path differs in letter case only
    bool favorite = false;
    std::optional<qint64> page; // carried page; none: no position
    std::optional<double> ratio;
    bool olderRemoved = true;
  };
  // "02a.jpg" is the page added since the older record was made. It moves "03.jpg" from index 2 to
  // 3 and "04.jpg" from 3 to 4, so a position carried by name differs from one carried by index.
  const QStringList pages = {"01.jpg", "02.jpg", "02a.jpg", "03.jpg", "04.jpg"};
  // The name is tried first, then the index. Index 40 with an unknown name is cut to 4, the last
  // of five pages. A ratio of 1.0 means finished and survives only on the last page: "04.jpg" is
  // found at 4 and keeps it, while "02.jpg" at 1 loses it. A ratio of 0.25 is carried as it is.
  const Case cases[] = {
      {"by page name, pages added before it", pageAt(2, QStringLiteral("03.jpg")), false, true, 3,
       std::nullopt},
      {"name gone: the index, clamped to the new count", pageAt(40, QStringLiteral("99.jpg")), false, false,
       4, std::nullopt},
      {"no name: the index", pageAt(1, std::nullopt, 0.25), false, false, 1, 0.25},
      {"finished on the last page stays finished", pageAt(3, QStringLiteral("04.jpg"), 1.0), false, false, 4,
       1.0},
      {"finished elsewhere is not finished", pageAt(1, QStringLiteral("02.jpg"), 1.0), false, false, 1,
       std::nullopt},
      {"an older record without a position still goes", std::nullopt, false, true, std::nullopt,
       std::nullopt},
      {"another letter case is another book", pageAt(2, QStringLiteral("03.jpg")), true, true, std::nullopt,
       std::nullopt, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    screens = fresh();
    // The counter gives each case its own folder, so an archive never meets the path of an earlier
    // case.
    const QString path = writeCbz(QStringLiteral("carry%1/Vol1.cbz").arg(n++), pages);
    const QString olderPath =
        c.otherCase ? QFileInfo(path).path() + QStringLiteral("/vol1.cbz") : path; // Linux: two files
    olderRecord(olderPath, BookKind::imageArchive, c.older, c.favorite);
    open(path);
    ASSERT_EQ(screens->pushed.size(), 1u);
    const QString hash = top().book.hash;
    const std::optional<ReadingProgress> p = store.progress(hash);
    if (c.page) {
      ASSERT_TRUE(p.has_value());
      EXPECT_EQ(p->pageIndex, c.page);
      // The stored name is that of the page in the new archive, so the clamped case ends with
      // "04.jpg" and not with the "99.jpg" it came from.
      EXPECT_EQ(p->pageName, pages[*c.page]);
      EXPECT_EQ(p->scrollRatio, c.ratio);
      EXPECT_EQ(p->charOffset, 0);
      EXPECT_EQ(p->deviceName, QStringLiteral("Tablet"));
      // The message counts pages from one: index 3 is announced as page 4.
      EXPECT_EQ(screens->messages,
                QStringList{QStringLiteral("구성이 바뀌어 %1쪽에서 이어봅니다").arg(*c.page + 1)});
    } else {
      EXPECT_FALSE(p.has_value());
      EXPECT_TRUE(screens->messages.isEmpty());
    }
    EXPECT_EQ(store.book(kOtherHash).has_value(), !c.olderRemoved);
    // The favourite moves only together with the record, so the case with another letter case
    // leaves the new book unmarked although the older one is a favourite.
    EXPECT_EQ(store.book(hash)->favorite, c.favorite && c.olderRemoved);
    screens->closeTop();
    // All the cases build the same pages and so the same hash. Without this removal the next case
    // would find a stored book, and nothing would be carried over from the older record.
    store.removeBookDataLocal(hash);
    store.removeBookDataLocal(kOtherHash);
  }

  // The same for an image folder, and an older record of the other image kind is no match.
  screens = fresh();
  const QString folder = writeImageFolder(QStringLiteral("carryFolder"), {"01.png", "02.png", "03.png"});
  // The path matches exactly but the kind does not, so the older record must stay and no message
  // may appear.
  olderRecord(folder, BookKind::imageArchive, pageAt(2, QStringLiteral("03.png")));
  open(folder);
  EXPECT_TRUE(screens->messages.isEmpty());
  EXPECT_TRUE(store.book(kOtherHash).has_value());
  store.removeBookDataLocal(kOtherHash);
  // The folder's own record goes as well, so that the second open of the same folder is again the
  // first for its identity.
  store.removeBookDataLocal(top().book.hash);
  screens->closeTop();
  // The same path and position with the matching kind; this time index 2 is carried over and
  // announced as page 3.
  olderRecord(folder, BookKind::imageSeq, pageAt(2, QStringLiteral("03.png")));
  open(folder);
  EXPECT_EQ(screens->messages.value(0), QStringLiteral("구성이 바뀌어 3쪽에서 이어봅니다"));
  EXPECT_FALSE(store.book(kOtherHash).has_value());
}

TEST_F(OpenPagesTest, AnImageBookThatCannotBeOpenedEndsInItsLine) {
  // A proper archive that holds no images, so it fails for want of pages and not while the archive
  // is being read.
  const QString noPages = writeFile(QStringLiteral("text.cbz"),
                                    fixture::ZipBuilder().stored(QStringLiteral("a.txt"), "words").build());
  const QString notZip = writeFile(QStringLiteral("broken.zip"), QByteArray("not a zip file at all"));
  writeFile(QStringLiteral("gone/later.png"), QByteArray("p"));
  // Each case calls the routine for its kind directly, not the general open. For the broken
  // archive only the fixed start of the line is compared, as the reason that follows is not pinned
  // down here.
  const struct {
    const char *name;
    std::function<QCoro::Task<>()> run;
    QString prefix;
  } cases[] = {
      {"archive without pages", [&] { return openArchiveAndView(screens, *container, noPages); },
       QStringLiteral("아카이브를 열지 못했습니다: 표시할 수 있는 이미지가 없습니다")},
      {"not an archive", [&] { return openArchiveAndView(screens, *container, notZip); },
       QStringLiteral("아카이브를 열지 못했습니다: ")},
      {"missing folder",
       [&] { return openImageFolderAndView(screens, *container, dir.filePath(QStringLiteral("nowhere"))); },
       QStringLiteral("이미지 폴더를 열지 못했습니다: 폴더를 찾을 수 없습니다")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    screens = fresh();
    // None of these opens gets as far as a screen, so waiting for the whole task cannot hang.
    test::wait(c.run());
    ASSERT_EQ(screens->messages.size(), 1);
    EXPECT_TRUE(screens->messages[0].startsWith(c.prefix)) << screens->messages[0].toStdString();
    // The spinner must be closed again on the failing path, or it would cover the message.
    EXPECT_EQ(screens->busyOpen, 0);
    EXPECT_TRUE(screens->pushed.empty());
  }
  // Checked once after all cases: a failed open must leave no record behind.
  EXPECT_TRUE(store.allBooks().isEmpty());
}

TEST_F(OpenPagesTest, APdfOpensInItsLastModeAndSwitchesBothWays) {
  const QString pdf = dir.filePath(QStringLiteral("Paper.pdf"));
  ASSERT_TRUE(fixture::writeQtTextPdf(pdf, {{QStringLiteral("Words on the first page of this paper.")},
                                            {QStringLiteral("And more words on the second page.")}}));
  // A PDF is identified by the SHA-256 of its file, so the record can be looked up without opening
  // the file as pages or text.
  const QString hash = fileSha256Hex(pdf);

  // First time: pages; the mode becomes "page" and the record is new.
  open(pdf);
  ASSERT_EQ(screens->pushed.size(), 1u);
  EXPECT_EQ(top().screen, kPageScreen);
  EXPECT_FALSE(top().text.has_value());
  EXPECT_FALSE(top().showChrome);
  ASSERT_NE(pdfPages(), nullptr);
  EXPECT_EQ(pdfPages()->count(), 2);
  EXPECT_EQ(top().book.hash, hash);
  EXPECT_EQ(top().book.title, QStringLiteral("Paper"));
  EXPECT_EQ(top().book.type, BookKind::pdf);
  // The page view extracts no text, so the count stays 0 until the book is opened as text further
  // down.
  EXPECT_EQ(top().book.charCount, 0);
  EXPECT_EQ(pdfModeOf(store, hash), kPdfModePage);
  screens->closeTop();

  // The viewer's open-as-text: the reader with the text, the mode "text".
  test::wait(openPdfAndRead(screens, *container, pdf, *store.book(hash), {.waitReaderClosed = false}));
  // The same fake screens are kept through this test, so the number pushed adds up over the opens.
  ASSERT_EQ(screens->pushed.size(), 2u);
  EXPECT_EQ(top().screen, BookScreen::textReader);
  ASSERT_TRUE(top().text.has_value());
  EXPECT_GT(store.book(hash)->charCount, 20);
  EXPECT_EQ(pdfModeOf(store, hash), kPdfModeText);
  screens->closeTop();

  // From now on every caller gets the text.
  open(pdf);
  EXPECT_EQ(top().screen, BookScreen::textReader);
  screens->closeTop();
  runLibrary(*store.book(hash));
  EXPECT_EQ(top().screen, BookScreen::textReader);
  screens->closeTop();

  // The reader's page view: pages again, and the mode follows.
  test::wait(openPdfPagesAndView(screens, *container, pdf, *store.book(hash), std::nullopt, false));
  // The path and mode are checked after each switch, because the later opens by path and from the
  // library rely only on the stored mode.
  EXPECT_EQ(top().screen, kPageScreen);
  EXPECT_EQ(pdfModeOf(store, hash), kPdfModePage);
  screens->closeTop();
  open(pdf);
  EXPECT_EQ(top().screen, kPageScreen);
  screens->closeTop();
  runLibrary(*store.book(hash));
  EXPECT_EQ(top().screen, kPageScreen);
  // Switching between pages and text must keep working on one record, not create one for each
  // mode.
  EXPECT_EQ(store.allBooks().size(), 1);
}

TEST_F(OpenPagesTest, AnUnreadableModeSettingReadsAsTheDefault) {
  const QString pdf = dir.filePath(QStringLiteral("Paper.pdf"));
  ASSERT_TRUE(fixture::writeQtTextPdf(pdf, {{QStringLiteral("Words on the first page of this paper.")}}));
  const QString hash = fileSha256Hex(pdf);
  // Well-formed JSON, but an array where a map from hash to mode is expected.
  writeSettingsValue(kPdfModesKey, QStringLiteral("[\"not an object\"]"));
  EXPECT_THROW(store.readSettings(kPdfModesKey), FormatError); // what the store says of it
  EXPECT_EQ(pdfModeOf(store, hash), kPdfModePage);

  open(pdf);
  ASSERT_EQ(screens->pushed.size(), 1u);
  EXPECT_EQ(top().screen, kPageScreen);
  EXPECT_TRUE(screens->messages.isEmpty());
  // Writing replaces the unreadable map.
  EXPECT_EQ(settingsValue(kPdfModesKey), QStringLiteral("{\"%1\":\"page\"}").arg(hash));
  setPdfMode(store, hash, kPdfModeText);
  EXPECT_EQ(pdfModeOf(store, hash), kPdfModeText);
  // A value of another kind in the map is no mode either.
  writeSettingsValue(kPdfModesKey, QStringLiteral("{\"%1\":7}").arg(hash));
  // This time the map itself is readable and has the book's key, but the value is a number, so the
  // default applies to this entry alone.
  EXPECT_EQ(pdfModeOf(store, hash), kPdfModePage);
}

TEST_F(OpenPagesTest, AnUnreadablePdfEndsInThePdfLine) {
  // A file that cannot be read fails its hash, before any spinner.
  open(dir.filePath(QStringLiteral("missing.pdf")));
  ASSERT_EQ(screens->messages.size(), 1);
  EXPECT_TRUE(screens->messages[0].startsWith(QStringLiteral("PDF를 열지 못했습니다: ")))
      << screens->messages[0].toStdString();
  EXPECT_EQ(screens->busyShown, 0);
  EXPECT_TRUE(screens->pushed.empty());

  // A PDF without pages on the page road: its line and one log entry.
  screens = fresh();
  const QString empty = dir.filePath(QStringLiteral("empty.pdf"));
  ASSERT_TRUE(fixture::PdfBuilder().writeTo(empty));
  // Counted beforehand because the log may already hold this line; the later comparison asks for
  // exactly one more.
  const int logged = test::logCount(QStringLiteral("] PDFVIEW FAIL 빈 PDF 입니다"));
  open(empty);
  ASSERT_EQ(screens->messages.size(), 1);
  EXPECT_EQ(screens->messages[0], QStringLiteral("PDF를 열지 못했습니다: 빈 PDF 입니다"));
  EXPECT_EQ(test::logCount(QStringLiteral("] PDFVIEW FAIL 빈 PDF 입니다")), logged + 1);
  EXPECT_TRUE(store.allBooks().isEmpty());
}

TEST_F(OpenPagesTest, AScannedPdfOffersItsPagesRecognitionOrNothing) {
  const QString scan = dir.filePath(QStringLiteral("scan.pdf"));
  // Three image pages without text: the dialog's page count and its estimate of recognition calls
  // are both expected to be 3.
  ASSERT_TRUE(fixture::writeImageOnlyPdf(scan, 3));
  const QString hash = fileSha256Hex(scan);
  // A scanned PDF reaches the text road once its mode is "text".
  Book record;
  record.hash = hash;
  record.title = QStringLiteral("scan");
  record.localPath = scan;
  record.encoding = QStringLiteral("pdf");
  record.type = BookKind::pdf;
  record.updatedAt = Instant::now();
  store.putBook(record);
  const QString written = writeFile(QStringLiteral("scan_ocr.txt"), serialText(2).toUtf8());

  // pushed and screen are what must be on show after the answer. Recognition that ends without a
  // file behaves like a dismissed dialog: nothing opens and no message appears.
  const struct {
    const char *name;
    std::optional<QString> answer;
    std::optional<QString> ocrWrote;
    int pushed;
    std::optional<BookScreen> screen;
  } cases[] = {
      {"dismissed", std::nullopt, std::nullopt, 0, std::nullopt},
      {"원본 보기", QStringLiteral("view"), std::nullopt, 1, kPageScreen},
      {"OCR로 변환, closed without a file", QStringLiteral("ocr"), std::nullopt, 0, std::nullopt},
      {"OCR로 변환, the text opens", QStringLiteral("ocr"), written, 1, BookScreen::textReader},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, because choosing the page view stores the mode "page", and a later open
    // would then go to the pages without asking.
    setPdfMode(store, hash, kPdfModeText);
    screens = fresh();
    screens->choiceAnswer = c.answer;
    screens->ocrAnswer = c.ocrWrote;
    // Two of the cases end with no screen and two with one that stays open; settle covers both.
    settle([&] { return openPathAndRead(screens, *container, scan); });
    ASSERT_EQ(screens->choices.size(), 1);
    const OpenChoice &asked = screens->choices[0];
    EXPECT_EQ(asked.title, QStringLiteral("스캔본 PDF"));
    EXPECT_TRUE(asked.text.startsWith(
        QStringLiteral("추출할 텍스트가 없는 스캔본 PDF 입니다 (3페이지).\n원본 그대로")))
        << asked.text.toStdString();
    EXPECT_TRUE(asked.text.contains(QStringLiteral("(약 3회 호출)")));
    ASSERT_EQ(asked.actions.size(), 3);
    EXPECT_EQ(asked.actions[0].label, QStringLiteral("닫기"));
    // The close button carries no answer, so pressing it and dismissing the dialog give the same
    // result.
    EXPECT_EQ(asked.actions[0].answer, std::nullopt);
    EXPECT_EQ(asked.actions[1].answer, QStringLiteral("ocr"));
    EXPECT_EQ(asked.actions[2].answer, QStringLiteral("view"));
    EXPECT_TRUE(asked.actions[2].filled);
    EXPECT_TRUE(screens->messages.isEmpty());
    EXPECT_EQ(screens->ocrRuns.size(), c.answer == u"ocr" ? 1 : 0);
    if (!screens->ocrRuns.isEmpty()) {
      EXPECT_EQ(screens->ocrRuns[0].kind, OcrSourceKind::pdf);
      EXPECT_EQ(screens->ocrRuns[0].path, scan);
    }
    ASSERT_EQ(int(screens->pushed.size()), c.pushed);
    if (c.screen) {
      EXPECT_EQ(top().screen, *c.screen);
      // After recognition the book on screen is the written text file, not the scan. Without it,
      // the screen shows the scan's pages and the mode must have followed.
      if (c.ocrWrote)
        EXPECT_EQ(top().book.localPath, written);
      else
        EXPECT_EQ(pdfModeOf(store, hash), kPdfModePage);
      screens->closeTop();
    }
  }
}

TEST_F(OpenPagesTest, PagesRenderAtTheWindowWidthInDevicePixels) {
  const QString pdf = dir.filePath(QStringLiteral("Paper.pdf"));
  ASSERT_TRUE(fixture::writeQtTextPdf(pdf, {{QStringLiteral("Words on the first page of this paper.")}}));
  // The expected width is the window's width times its pixel ratio, kept between 600 and 2400:
  // 1000 × 1.5 gives 1500, 400 × 1 is raised to 600, and 1280 × 2 = 2560 is cut to 2400. A
  // fraction is dropped, so 801 × 1.25 = 1001.25 gives 1001.
  const struct {
    WindowMetrics window;
    int width;
  } cases[] = {{{1000, 1.5}, 1500}, {{400, 1}, 600}, {{1280, 2}, 2400}, {{801, 1.25}, 1001}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.width);
    screens = fresh();
    screens->metrics = c.window;
    open(pdf);
    ASSERT_NE(pdfPages(), nullptr);
    EXPECT_EQ(pdfPages()->width(), c.width);
    screens->closeTop();
  }
}

TEST_F(OpenPagesTest, ALibraryRecordWithoutPathOpensItsCopyUnderALibraryRoot) {
  const QString root = dir.filePath(QStringLiteral("library"));
  const QString cbz = writeCbz(QStringLiteral("library/comics/Vol.cbz"), {"1.jpg", "2.jpg"});
  const qint64 rootId = store.addLibraryRoot(root);
  const QString hash = ArchiveLoader::openSync(cbz).hash;
  // The record has no localPath, so the file can be found only through the mapping added below.
  Book b;
  b.hash = hash;
  b.title = QStringLiteral("Vol");
  b.encoding = QStringLiteral("zip");
  b.type = BookKind::imageArchive;
  b.charCount = 2;
  b.updatedAt = Instant::now();
  store.putBook(b);
  FileMapping m;
  m.rootId = rootId;
  m.relPath = QStringLiteral("comics/Vol.cbz");
  m.bookHash = hash;
  // Size and time are read from the file itself, so the mapping describes the copy as it is on
  // disk.
  m.size = QFileInfo(cbz).size();
  m.mtimeMs = QFileInfo(cbz).lastModified().toMSecsSinceEpoch();
  store.putFileMapping(m);

  bool done = false;
  // This coroutine reaches its variables through the lambda object, so the lambda has to outlive
  // the task; the test therefore waits for done before it ends.
  auto running = [&]() -> QCoro::Task<> {
    co_await openBookFromLibrary(screens, *container, b);
    done = true;
  };
  QCoro::Task<> opening = running();
  ASSERT_TRUE(test::waitUntil([&] { return screens->openScreens() == 1; }));
  // The path found through the root, "library" plus "comics/Vol.cbz", is written back to the
  // record as well as given to the screen.
  EXPECT_EQ(store.book(hash)->localPath, cbz);
  EXPECT_EQ(top().book.localPath, cbz);
  EXPECT_EQ(top().screen, kPageScreen);
  EXPECT_FALSE(done); // the library's open waits for the screen
  screens->closeTop();
  ASSERT_TRUE(test::waitUntil([&] { return done; }));

  // Without a copy and never uploaded: one line, earlier lines cleared first.
  Book away = b;
  away.hash = kOtherHash;
  store.putBook(away);
  screens = fresh();
  runLibrary(away);
  // Clearing is counted apart from the messages, so the line that follows must come after exactly
  // one clearing.
  EXPECT_EQ(screens->messagesCleared, 1);
  EXPECT_EQ(screens->messages,
            QStringList{QStringLiteral("이 기기에 파일이 없고 클라우드에도 올라가 있지 않습니다. "
                                       "원본 기기에서 ⋮ → 클라우드에 올리기 후 받을 수 있습니다.")});
  EXPECT_TRUE(screens->confirmations.isEmpty());
  EXPECT_TRUE(screens->pushed.empty());
}

TEST_F(OpenPagesTest, ATextRecordFromTheLibraryGoesStraightToTheReaderAndOnToItsNeighbour) {
  const QString a = writeFile(QStringLiteral("shelf/a.txt"), serialText(2).toUtf8());
  const QString b = writeFile(QStringLiteral("shelf/b.txt"), serialText(2, 12, 3).toUtf8());
  // This first open only serves to create the stored record, which is then opened from the library
  // with fresh screens.
  open(a);
  const Book stored = top().book;
  screens->closeTop();
  screens = fresh();
  bool done = false;
  auto running = [&]() -> QCoro::Task<> {
    co_await openBookFromLibrary(screens, *container, stored);
    done = true;
  };
  QCoro::Task<> opening = running();
  ASSERT_TRUE(test::waitUntil([&] { return screens->openScreens() == 1; }));
  EXPECT_EQ(top().screen, BookScreen::textReader);
  EXPECT_FALSE(top().text.has_value()); // the reader loads the file itself
  // With no text loaded before the screen appears, there is nothing to show a spinner for.
  EXPECT_EQ(screens->busyShown, 0);
  screens->closeTop(FolderNeighbor{.path = b, .name = QStringLiteral("b.txt"), .rootId = -1, .jump = 17});
  ASSERT_TRUE(test::waitUntil([&] { return screens->pushed.size() == 2 && screens->openScreens() == 1; }));
  EXPECT_EQ(top().book.localPath, b);
  // For a text the neighbour's jump becomes the initial offset, unlike for page books, where it is
  // dropped.
  EXPECT_EQ(top().initialOffset, std::optional<qint64>(17));
  EXPECT_TRUE(top().showChrome);
  screens->closeTop();
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
}

TEST(DownloadNames, TitlesBecomeSafeFileNames) {
  // Each character that file names cannot hold becomes one "_", while control characters vanish. A
  // result that is empty or only dots becomes "book"; ". ." stays, as it also has a space. Names
  // are cut to 80 UTF-16 units: 79 letters and an emoji make 81, and as the cut would fall inside
  // the emoji's pair, the whole emoji goes and 79 remain.
  const struct {
    QString title;
    QString name;
  } cases[] = {
      {QStringLiteral("A/B: C"), QStringLiteral("A_B_ C")},
      {QStringLiteral("a\\b*c?d\"e<f>g|h"), QStringLiteral("a_b_c_d_e_f_g_h")},
      {QStringLiteral("줄\n바꿈\t과\u0007종"), QStringLiteral("줄바꿈과종")},
      {QStringLiteral("제어\u0085문자\u007F"), QStringLiteral("제어문자")},
      {QString(), QStringLiteral("book")},
      {QStringLiteral(".."), QStringLiteral("book")},
      {QStringLiteral("\u0001...\u0002"), QStringLiteral("book")},
      {QStringLiteral(". ."), QStringLiteral(". .")},
      {QStringLiteral("..숨김"), QStringLiteral("..숨김")},
      {QString(200, u'가'), QString(80, u'가')},
      {QString(79, u'x') + QStringLiteral("😀"), QString(79, u'x')}, // never half a pair
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    EXPECT_EQ(downloadBaseName(c.title), c.name);
  }
  EXPECT_EQ(downloadEnding(BookKind::text), QStringLiteral(".txt"));
  EXPECT_EQ(downloadEnding(BookKind::epub), QStringLiteral(".epub"));
  EXPECT_EQ(downloadEnding(BookKind::pdf), QStringLiteral(".pdf"));
  EXPECT_EQ(downloadEnding(BookKind::pdfPage), QStringLiteral(".pdf"));
  EXPECT_EQ(downloadEnding(BookKind::imageArchive), QStringLiteral(".zip"));
  // An image folder is not a single file and so has no ending; the cloud test below expects that
  // such a record is never offered for download.
  EXPECT_EQ(downloadEnding(BookKind::imageSeq), std::nullopt);
}

// The download against the product's service, faked on 127.0.0.1.
class CloudOpenTest : public OpenPagesTest {
protected:
  std::shared_ptr<SyncService> syncService() override {
    // The fake server and the secret store get the same two tokens, so the client counts as signed
    // in and its requests are accepted.
    service.setTokens(QStringLiteral("A1"), QStringLiteral("R1"));
    secrets.values = {{QStringLiteral("access"), QStringLiteral("A1")},
                      {QStringLiteral("refresh"), QStringLiteral("R1")}};
    ApiClient::Options o;
    o.baseUrl = service.baseUrl();
    // One short limit for all three kinds of request keeps a stuck transfer from holding up the
    // tests.
    o.timeouts = o.uploadTimeouts = o.downloadTimeouts = {5s, 5s};
    api = std::make_unique<ApiClient>(secrets, o);
    backend = std::make_unique<RestSyncBackend>(*api);
    // The service keeps references to the store and the backend and asks the client about the
    // session through this fixture, so it must not outlive any of them.
    return std::make_shared<SyncService>(store, *backend, [this] { return api->hasSession(); });
  }
  void TearDown() override {
    OpenPagesTest::TearDown();
    // The container belongs to the base class and would outlive this class's members, while the
    // sync service it holds uses the backend and the client. Releasing it here drops the service
    // while both still exist.
    container.reset();
  }

  Book uploaded(const QString &hash, const QString &title, BookKind kind) {
    Book b;
    b.hash = hash;
    b.title = title;
    b.type = kind;
    b.encoding = kind == BookKind::text ? QStringLiteral("utf-8") : storedKindText(kind);
    // The storage path is what marks a record as uploaded. localPath stays empty, so opening it
    // has to go through the cloud.
    b.storagePath = hash;
    b.updatedAt = Instant::now();
    store.putBook(b);
    return b;
  }

  // The order matters: the client uses the secrets and the backend uses the client, and members
  // are destroyed in reverse, so each goes before what it depends on.
  test::FakeService service;
  test::MemorySecretStore secrets;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<RestSyncBackend> backend;
};

TEST_F(CloudOpenTest, ARecordOnlyInTheCloudIsDownloadedUnderAFreeNameAndOpened) {
  const QString downloads = store.downloadsDir();
  const QByteArray text = serialText(2).toUtf8();
  // A text is identified by its decoded and normalized content, not by its raw bytes, so the hash
  // is computed the way the open will do it after the download.
  const QString hash = contentHash(normalizeText(QString::fromUtf8(text)));
  service.putFileBytes(hash, text);
  const Book b = uploaded(hash, QStringLiteral("A/B: C"), BookKind::text);

  runLibrary(b);
  ASSERT_EQ(screens->confirmations.size(), 1);
  EXPECT_EQ(screens->confirmations[0],
            QStringLiteral("클라우드에서 받기|\"A/B: C\" 파일을 이 기기로 내려받아 엽니다.|받기"));
  // The title in the confirmation stays as it is; only the file name is cleaned, from "A/B: C" to
  // "A_B_ C".
  const QString first = downloads + QStringLiteral("/A_B_ C.txt");
  EXPECT_EQ(test::readBytes(first), text);
  EXPECT_EQ(store.book(hash)->localPath, first);
  EXPECT_EQ(screens->messages, QStringList{QStringLiteral("받기 완료 — ") + first});
  ASSERT_EQ(screens->pushed.size(), 1u);
  EXPECT_EQ(top().book.localPath, first);
  screens->closeTop();

  // A second download of the same title gets the next free name.
  screens = fresh();
  // b is the copy made before the first download and still has no path, so the book is fetched
  // again. The first file is still there, which leads to the name with " (1)".
  runLibrary(b);
  EXPECT_EQ(store.book(hash)->localPath, downloads + QStringLiteral("/A_B_ C (1).txt"));
  EXPECT_EQ(test::readBytes(downloads + QStringLiteral("/A_B_ C (1).txt")), text);
  screens->closeTop();

  // A PDF lands in a ".pdf", an archive in a ".zip".
  const QString pdf = dir.filePath(QStringLiteral("remote.pdf"));
  ASSERT_TRUE(fixture::writeQtTextPdf(pdf, {{QStringLiteral("Words on the first page of this paper.")}}));
  service.putFileBytes(kOtherHash, test::readBytes(pdf));
  screens = fresh();
  // A title made only of dots cannot be a file name, so the file is called "book" and gets the
  // ending of its kind.
  runLibrary(uploaded(kOtherHash, QStringLiteral("..."), BookKind::pdf));
  EXPECT_EQ(store.book(kOtherHash)->localPath, downloads + QStringLiteral("/book.pdf"));
  EXPECT_EQ(top().screen, kPageScreen);
  screens->closeTop();

  // Declined: nothing downloaded.
  screens = fresh();
  screens->confirmAnswer = false;
  // The service keeps the archive under its own identity.
  const QString zipLocal = writeCbz(QStringLiteral("remote/만화.cbz"), {"1.jpg"});
  const QString zipHash = ArchiveLoader::openSync(zipLocal).hash;
  service.putFileBytes(zipHash, test::readBytes(zipLocal));
  const Book archive = uploaded(zipHash, QStringLiteral("만화"), BookKind::imageArchive);
  runLibrary(archive);
  EXPECT_FALSE(QFileInfo::exists(downloads + QStringLiteral("/만화.zip")));
  EXPECT_TRUE(screens->pushed.empty());
  // Fresh screens accept the confirmation again, so the same record that was declined is now
  // downloaded and opened.
  screens = fresh();
  runLibrary(archive);
  EXPECT_EQ(store.book(zipHash)->localPath, downloads + QStringLiteral("/만화.zip"));
  EXPECT_EQ(top().screen, kPageScreen);
  EXPECT_EQ(top().book.hash, zipHash);
}

TEST_F(CloudOpenTest, AFailedDownloadAndAFolderOfImagesEndInTheirLines) {
  // The service has no file for the hash.
  const Book missing = uploaded(QString(64, u'e'), QStringLiteral("없는 책"), BookKind::epub);
  runLibrary(missing);
  ASSERT_EQ(screens->messages.size(), 1);
  // Only the start is fixed; the reason after it comes from the failed request.
  EXPECT_TRUE(screens->messages[0].startsWith(QStringLiteral("받기 실패: ")))
      << screens->messages[0].toStdString();
  EXPECT_EQ(screens->busyOpen, 0);
  // The record must not point at a file that never arrived.
  EXPECT_TRUE(store.book(missing.hash)->localPath.isEmpty());
  EXPECT_TRUE(screens->pushed.empty());

  // A folder of images without its folder here is not downloaded as a ".txt".
  screens = fresh();
  // This record does have a storage path, yet an image folder has no download ending, so it must
  // end in the same line as a book that was never uploaded.
  const Book folder = uploaded(QString(64, u'f'), QStringLiteral("그림 폴더"), BookKind::imageSeq);
  runLibrary(folder);
  EXPECT_TRUE(screens->confirmations.isEmpty());
  EXPECT_EQ(screens->messagesCleared, 1);
  EXPECT_EQ(screens->messages,
            QStringList{QStringLiteral("이 기기에 파일이 없고 클라우드에도 올라가 있지 않습니다. "
                                       "원본 기기에서 ⋮ → 클라우드에 올리기 후 받을 수 있습니다.")});
  // Not even the download address may be asked for, so the refusal has to come before any request.
  EXPECT_TRUE(service.requestsTo(QStringLiteral("/files/") + folder.hash + QStringLiteral("/url")).isEmpty());
  EXPECT_TRUE(QDir(store.downloadsDir()).entryList(QDir::Files).isEmpty());
}

TEST_F(OpenPagesTest, ASeriesOpensAtItsLastUnitAndAnUnlistableFolderShowsOneLine) {
  const QString folder = dir.filePath(QStringLiteral("series"));
  // The file's own name is added to the same text, so the three units have different content and
  // are three different books.
  for (const char *name : {"01화.txt", "02화.txt", "03화.txt"})
    writeFile(QStringLiteral("series/") + QString::fromUtf8(name), serialText(1).toUtf8() + name);
  const qint64 id = store.addSeries(QStringLiteral("series"), folder);
  // Reads the row again on each call, so the checks see what the open has stored and not an
  // earlier copy.
  auto series = [&] {
    for (const SeriesInfo &s : store.allSeries())
      if (s.id == id)
        return s;
    return SeriesInfo{};
  };
  // The stored path decides first: in the first case it names unit 2 while the name says unit 1,
  // and unit 2 opens. If the path is not in the folder, the name is compared without regard to
  // letter case. A path that differs only in case does not match, and with no name to fall back on
  // the first unit opens.
  const struct {
    const char *name;
    std::optional<QString> lastPath;
    std::optional<QString> lastName;
    QString opens;
  } cases[] = {
      {"by its path", folder + QStringLiteral("/02화.txt"), QStringLiteral("01화.txt"),
       QStringLiteral("02화.txt")},
      {"moved: by its name in any case", QStringLiteral("/elsewhere/03화.TXT"), QStringLiteral("03화.TXT"),
       QStringLiteral("03화.txt")},
      {"a path in another case is another path", folder + QStringLiteral("/02화.TXT"), std::nullopt,
       QStringLiteral("01화.txt")},
      {"nothing known: the first", std::nullopt, std::nullopt, QStringLiteral("01화.txt")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SeriesInfo s = series();
    s.lastUnitPath = c.lastPath;
    s.lastUnitName = c.lastName;
    // The copy passed to the open claims no units, so the 3 found in the store afterwards matches
    // a count of the folder and not these values.
    s.unitCount = 0;
    s.lastUnitIndex = 0;
    screens = fresh();
    // Shared with the callback, because that runs only after the unit's screen has closed, when
    // settle has long returned.
    auto changed = std::make_shared<int>(0);
    settle([&] { return openSeries(screens, *container, s, [changed] { ++*changed; }); });
    ASSERT_EQ(screens->pushed.size(), 1u);
    EXPECT_EQ(top().book.localPath, folder + u'/' + c.opens);
    EXPECT_EQ(series().unitCount, 3);
    EXPECT_EQ(*changed, 0); // the row refreshes once the unit's screen has closed
    screens->closeTop();
    // Waiting here also makes sure that the open of this case has run its callback before the next
    // case changes the screens.
    EXPECT_TRUE(test::waitUntil([&] { return *changed == 1; }));
  }
  // The index is rewritten before the unit opens (and the open points at it again).
  EXPECT_EQ(series().lastUnitPath, folder + QStringLiteral("/01화.txt"));
  // The last case opened the first unit, and the index counts from zero.
  EXPECT_EQ(series().lastUnitIndex, 0);

  // No linked folder, a missing folder, a file where the folder should be:
  // one line each, and the caller's refresh runs all the same.
  const QString file = writeFile(QStringLiteral("not a folder"), QByteArray("x"));
  const struct {
    const char *name;
    std::optional<QString> dirPath;
    QString line;
  } failing[] = {
      {"no folder", std::nullopt,
       QStringLiteral("이 기기에 폴더가 없습니다 — 시리즈 메뉴(⋮)에서 폴더를 연결하세요")},
      {"missing folder", dir.filePath(QStringLiteral("gone")),
       QStringLiteral("시리즈 폴더에 열 수 있는 파일이 없습니다 (폴더 이동/삭제 여부 확인)")},
      {"unlistable folder", file,
       QStringLiteral("시리즈 폴더에 열 수 있는 파일이 없습니다 (폴더 이동/삭제 여부 확인)")},
  };
  for (const auto &c : failing) {
    SCOPED_TRACE(c.name);
    SeriesInfo s = series();
    s.dirPath = c.dirPath;
    screens = fresh();
    int changed = 0;
    // No screen is pushed in these cases, so the whole task can be awaited and a plain local
    // counter is enough for the callback.
    test::wait(openSeries(screens, *container, s, [&] { ++changed; }));
    EXPECT_EQ(screens->messages, QStringList{c.line});
    EXPECT_TRUE(screens->pushed.empty());
    EXPECT_EQ(changed, 1);
  }
}

} // namespace
