// The open without widgets: a real store in a temporary folder, the real
// loaders, and the screens faked at the open's edge.
#include "application/library/open_book.h"

#include "open_fixture.h"

#include "application/async/spawn.h"
#include "application/library/book_opens_as.h"
#include "application/library/book_records.h"
#include "application/providers/app_providers.h"
#include "core/i18n/tr.h"
#include "core/text/inherit_position.h"
#include "core/text/text_open.h"
#include "data/local/formats/pdf/pdf_file_hash.h"
#include "data/local/formats/text/file_loader.h"
#include "data/local/store/local_store.h"
#include "data/local/store/sqlite_db.h"

#include "support/async_wait.h"
#include "support/epub_builder.h"
#include "support/fifo.h"
#include "support/pdf_builder.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace parvel;
using namespace parvel::testing;
using namespace std::chrono_literals;

namespace {

// Each row builds its input, opens it and compares the request handed to the fake screens with the
// expected kind, screen and title. The rows share one store and one container, so the loop resets
// what a row could inherit from the one before it.
TEST_F(OpenBookTest, EachKindOpensThroughItsRowOfTheFormatTable) {
  // A PDF opens as pages until it was read as text.
  const BookScreen kPageScreen = bookFormat(BookKind::imageArchive).screen;
  struct Case {
    const char *name;
    // Deferred so that the file is written in the row's own turn of the loop, after SCOPED_TRACE:
    // a failed expectation inside it is then reported under that row's name.
    std::function<QString()> make;
    std::optional<BookKind> kind; // none: the explorer request
    BookScreen screen;
    bool stored;
    // For most kinds the file or folder name without its ending, so "notes.log" gives "notes" and
    // "README" stays whole. The EPUB row expects the title from its package instead, not "Book".
    QString title;
  };
  const Case cases[] = {
      {"plain text", [&] { return writeFile(QStringLiteral("notes.log"), QByteArray("a log line\n")); },
       BookKind::text, BookScreen::textReader, true, QStringLiteral("notes")},
      {"no ending", [&] { return writeFile(QStringLiteral("README"), QByteArray("read me first\n")); },
       BookKind::text, BookScreen::textReader, true, QStringLiteral("README")},
      {"EPUB in capitals",
       [&] {
         // The ending is in capitals here, as in the PDF and archive rows: the kind must come out
         // the same as for the lower-case ending.
         const QString p = dir.filePath(QStringLiteral("Book.EPUB"));
         EXPECT_TRUE(fixture::EpubBuilder()
                         .title(QStringLiteral("겨울 책"))
                         .chapter("c1.xhtml", fixture::EpubBuilder::xhtml(QStringLiteral("<p>첫 문단</p>")))
                         .writeTo(p));
         return p;
       },
       BookKind::epub, BookScreen::textReader, true, QStringLiteral("겨울 책")},
      {"PDF",
       [&] {
         const QString p = dir.filePath(QStringLiteral("Notes.PDF"));
         EXPECT_TRUE(fixture::writeQtTextPdf(p, {{QStringLiteral("A page of plain words to read here.")}}));
         return p;
       },
       BookKind::pdf, kPageScreen, true, QStringLiteral("Notes")},
      {"comic archive",
       [&] {
         const QString p = dir.filePath(QStringLiteral("COMIC.CBZ"));
         QFile f(p);
         EXPECT_TRUE(f.open(QIODevice::WriteOnly));
         // The entry holds three letters and no real image, so the row also relies on the open not
         // refusing an archive whose picture cannot be decoded.
         f.write(fixture::ZipBuilder().stored(QStringLiteral("p1.png"), QByteArray("png")).build());
         return p;
       },
       BookKind::imageArchive, kPageScreen, true, QStringLiteral("COMIC")},
      {"image folder",
       [&] {
         // The only image lies two folders down and "pics" itself holds none directly, so the
         // folder becomes an image sequence only if the search goes below its top level.
         writeFile(QStringLiteral("pics/a/b/p01.webp"), QByteArray("w"));
         return dir.filePath(QStringLiteral("pics"));
       },
       BookKind::imageSeq, kPageScreen, true, QStringLiteral("pics")},
      {"folder without images",
       [&] {
         writeFile(QStringLiteral("docs/a.txt"), QByteArray("a"));
         return dir.filePath(QStringLiteral("docs"));
       },
       std::nullopt, BookScreen::textReader, false, QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake starts its message, spinner and push counts at zero, which the exact numbers
    // below depend on.
    screens = fresh();
    // The container outlives the row. With the request cleared first, a path found in it below can
    // only have been put there by this row's open.
    container->set(explorerOpenRequestProvider, std::optional<QString>());
    const QString path = c.make();
    open(path);
    EXPECT_TRUE(screens->messages.isEmpty()) << screens->messages.join(u'|').toStdString();
    EXPECT_EQ(screens->busyOpen, 0);
    // A row without a kind must push nothing and leave its path as the explorer's request. It has
    // to skip the rest, since top() takes the last element of a list that is empty here.
    if (!c.kind) {
      EXPECT_TRUE(screens->pushed.empty());
      EXPECT_EQ(container->read(explorerOpenRequestProvider), std::optional<QString>(path));
      continue;
    }
    // An ASSERT and not an EXPECT: top() calls back() on this vector, which is undefined when it
    // is empty.
    ASSERT_EQ(screens->pushed.size(), 1u);
    EXPECT_EQ(top().screen, c.screen);
    EXPECT_EQ(top().book.type, *c.kind);
    EXPECT_EQ(top().book.localPath, path);
    EXPECT_EQ(top().book.title, c.title);
    // The request carries either loaded text or a page source, matching its screen; this line and
    // the next check both sides.
    EXPECT_EQ(top().text.has_value(), c.screen == BookScreen::textReader);
    EXPECT_EQ(top().pages != nullptr, c.screen == kPageScreen);
    EXPECT_EQ(screens->busyShown, 1);
    // The text reader, and only it, was told that it would show the book.
    EXPECT_EQ(screens->prepared.contains(BookScreen::textReader), c.screen == BookScreen::textReader);
    if (c.stored) {
      ASSERT_TRUE(store.book(top().book.hash).has_value());
      // The kind is checked twice: here as the store reads it back, and next as the raw column
      // text, which storedType() fetches over a database connection of its own.
      EXPECT_EQ(store.book(top().book.hash)->type, *c.kind);
      EXPECT_EQ(storedType(top().book.hash), storedKindText(*c.kind));
    }
    screens->closeTop();
  }
}

// A text is known by the hash of its content and not by its path, so the same text at a second
// path must find the first record and update only where it lies.
TEST_F(OpenBookTest, ANewTextIsStoredWithItsChaptersAndAStoredOneKeepsItsRecord) {
  // Three episodes give three headings, hence the three chapters expected below.
  const QString path = writeFile(QStringLiteral("serial/a.txt"), serialText(3).toUtf8());
  open(path);
  ASSERT_EQ(screens->pushed.size(), 1u);
  const Book first = top().book;
  EXPECT_EQ(first.title, QStringLiteral("a"));
  EXPECT_EQ(first.encoding, QStringLiteral("utf-8"));
  EXPECT_EQ(store.bookChapters(first.hash).size(), 3);
  EXPECT_EQ(top().text->text.hash, first.hash);
  screens->closeTop();

  // A stored record is copied with its path; title, encoding, favourite stay.
  Book renamed = *store.book(first.hash);
  renamed.title = QStringLiteral("제목");
  store.putBook(renamed);
  store.setFavorite(first.hash, true);
  // The same serialText(3) again, byte for byte, under another folder and name: the hash is equal
  // while the path and the file-name title differ.
  const QString moved = writeFile(QStringLiteral("elsewhere/b.txt"), serialText(3).toUtf8());
  open(moved);
  // Two, although only one reader is showing: a closed screen stays in the fake's list.
  ASSERT_EQ(screens->pushed.size(), 2u);
  const Book again = *store.book(first.hash);
  EXPECT_EQ(again.title, QStringLiteral("제목"));
  EXPECT_EQ(again.localPath, moved);
  EXPECT_TRUE(again.favorite);
  // A second record here would mean that the path had taken part in the book's identity.
  EXPECT_EQ(store.allBooks().size(), 1);
  EXPECT_EQ(top().book.title, QStringLiteral("제목"));
}

// A text read while the window was made is there at once: its open shows no
// spinner (it would only flash over the reader); read on demand, it does.
TEST_F(OpenBookTest, ATextReadEarlyOpensWithoutASpinnerAndOneReadNowBehindIt) {
  const QString text = serialText(2);
  const QString path = writeFile(QStringLiteral("early.txt"), text.toUtf8());
  FileLoader::startEarlyOpen(path);
  // The early read has to be finished before the open starts; otherwise the spinner count below
  // would depend on timing.
  ASSERT_TRUE(test::drainJobs());
  open(path);
  ASSERT_EQ(screens->pushed.size(), 1u);
  EXPECT_EQ(screens->busyShown, 0);
  EXPECT_EQ(top().book.localPath, path);
  // The expected identity is computed from the source string, so an early read must give the same
  // hash as a read on demand, which is checked the same way at the end.
  EXPECT_EQ(top().text->text.hash, contentHash(normalizeText(text)));
  EXPECT_TRUE(store.book(top().book.hash).has_value());
  screens->closeTop();

  screens = fresh();
  // The early read served the first open only. The same path now goes through the loader behind a
  // spinner, even though its record is already stored.
  open(path);
  ASSERT_EQ(screens->pushed.size(), 1u);
  EXPECT_EQ(screens->busyShown, 1);
  EXPECT_EQ(screens->busyOpen, 0);
  EXPECT_EQ(top().text->text.hash, contentHash(normalizeText(text)));
}

// The old book gets a position and a favourite mark, then its file disappears. Opening a different
// text in the same folder must carry both over to the new record, drop the old one and say so
// once.
TEST_F(OpenBookTest, ANewVersionTakesTheVanishedSiblingsPositionWithOneMessage) {
  const QString oldPath = writeFile(QStringLiteral("serial/old.txt"), serialText(3, 10).toUtf8());
  open(oldPath);
  const Book old = top().book;
  screens->closeTop();
  const ChapterList oldChapters = store.bookChapters(old.hash);
  ReadingProgress p;
  p.bookHash = old.hash;
  // Index 1 is the second chapter, so the position lies 100 characters after the start of episode
  // 2.
  p.charOffset = oldChapters.value(1).offset + 100;
  p.deviceName = QStringLiteral("Tablet");
  p.updatedAt = Instant::now();
  store.putProgress(p);
  store.setFavorite(old.hash, true);
  // Only the file goes; its record, progress and mark stay in the store. This is what makes the
  // old book a vanished sibling, and it has to happen before the new file is opened.
  QFile::remove(oldPath);

  screens = fresh();
  // Four episodes of 14 lines against three of 10: the hash differs, and every heading after the
  // first sits at another offset, so the old offset cannot simply be copied.
  open(writeFile(QStringLiteral("serial/new.txt"), serialText(4, 14).toUtf8()));
  ASSERT_EQ(screens->pushed.size(), 1u);
  const Book fresh = top().book;
  // The expected offset comes from the same function on the same inputs. This test therefore
  // covers that the open passes the right chapters and lengths and stores the result, not the
  // mapping itself.
  const InheritResult r = inheritPosition(store.bookChapters(fresh.hash), fresh.charCount, oldChapters,
                                          old.charCount, p.charOffset);
  ASSERT_EQ(screens->messages.size(), 1);
  // The old offset was in the second chapter, so the message names episode 2. Only its beginning
  // is compared; the place within the episode is left open.
  EXPECT_TRUE(screens->messages[0].startsWith(QStringLiteral("교체본 감지 — \"제2화\" 화 내 ")))
      << screens->messages[0].toStdString();
  EXPECT_EQ(store.progress(fresh.hash)->charOffset, r.offset);
  EXPECT_EQ(store.progress(fresh.hash)->deviceName, QStringLiteral("Tablet"));
  EXPECT_TRUE(store.book(fresh.hash)->favorite);
  // The inheritance is a move: the old record must be gone once its position and mark are on the
  // new one.
  EXPECT_FALSE(store.book(old.hash).has_value());
}

TEST_F(OpenBookTest, OpeningAUnitMovesItsSeriesPointer) {
  const QString folder = dir.filePath(QStringLiteral("series"));
  for (const char *name : {"001.txt", "002.txt", "003.txt"})
    writeFile(QStringLiteral("series/") + QLatin1String(name), QByteArray("unit ") + name);
  const qint64 id = store.addSeries(QStringLiteral("series"), folder);
  // Reads the store again on every call, because the unit count is written later by a background
  // job. If the series were missing it returns an empty SeriesInfo, and the expectations below
  // fail on its values.
  auto series = [&] {
    for (const SeriesInfo &s : store.allSeries())
      if (s.id == id)
        return s;
    return SeriesInfo{};
  };
  open(folder + QStringLiteral("/002.txt"));
  EXPECT_EQ(series().lastUnitPath, folder + QStringLiteral("/002.txt"));
  EXPECT_EQ(series().lastUnitHash, top().book.hash);
  // The path and hash are in place when the open returns, but the count is made by a job the open
  // leaves behind, so it has to be waited for.
  ASSERT_TRUE(test::waitUntil([&] { return series().unitCount == 3; }));
  // Counted from zero: 002.txt is the second of three units, hence 1.
  EXPECT_EQ(series().lastUnitIndex, 1);
}

TEST_F(OpenBookTest, TheContinueChainOpensTheNeighbourAtItsJumpWithTheBars) {
  const QString root = dir.filePath(QStringLiteral("library"));
  const QString a = writeFile(QStringLiteral("library/shelf/a.txt"), serialText(2).toUtf8());
  // Starts at episode 3, so its text, and with it its hash, differs from that of a.txt. With equal
  // texts both paths would share one record, and the mapping check for the second book would find
  // the first one's.
  const QString b = writeFile(QStringLiteral("library/shelf/b.txt"), serialText(2, 12, 3).toUtf8());
  const qint64 rootId = store.addLibraryRoot(root);

  // Set by openAndNote() through a pointer into this function's frame, so the test must see it
  // become true before it returns.
  bool done = false;
  // Not run through open(), which waits for the end: this open ends only after its reader has
  // closed, and closing it is the test's own next step.
  QCoro::Task<> opening = openAndNote(
      screens, *container, a, {.mapRelPath = QStringLiteral("shelf/a.txt"), .mapRootId = rootId}, &done);
  ASSERT_TRUE(test::waitUntil([&] { return screens->openScreens() == 1; }));
  // The root id and the relative path "shelf/a.txt" given in the options are recorded for the
  // book's hash and resolve back to the full path of a.txt.
  EXPECT_EQ(store.mappedPathForHash(top().book.hash), a);
  EXPECT_FALSE(top().showChrome);

  // The reader closes with its neighbour: that opens next, at the jump, with the bars.
  screens->closeTop(FolderNeighbor{.path = b, .name = QStringLiteral("b.txt"), .rootId = -1, .jump = 42});
  // Both conditions are needed: two pushes show that the neighbour arrived, and one open screen
  // shows that the first reader is no longer counted.
  ASSERT_TRUE(test::waitUntil([&] { return screens->pushed.size() == 2 && screens->openScreens() == 1; }));
  EXPECT_EQ(top().book.localPath, b);
  EXPECT_EQ(top().initialOffset, std::optional<qint64>(42));
  EXPECT_TRUE(top().showChrome);
  // A plain folder unit (root id -1) records no mapping.
  EXPECT_FALSE(store.mappedPathForHash(top().book.hash).has_value());
  ASSERT_TRUE(test::drainQueue()); // what the push resumed has run: the chain waits on the reader
  // Checked only after the queue is drained. Before that, false could merely mean that a chain
  // which had already ended had not yet had its turn to set the flag.
  EXPECT_FALSE(done);

  // Closed without a neighbour, which ends the chain and lets the waiting open finish.
  screens->closeTop();
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
}

TEST_F(OpenBookTest, ABinaryLookingFileDeclinedStoresNothing) {
  QByteArray bytes;
  // Every third byte is a control character from 1 to 8 and the others are lower-case letters: i =
  // 0 gives 1, i = 1 gives 'b', i = 3 gives 4. That makes 200 control bytes in 600, with no zero
  // byte, tab or line break among them.
  for (int i = 0; i < 600; ++i)
    bytes += char(i % 3 == 0 ? 1 + i % 8 : 'a' + i % 26);
  const QString path = writeFile(QStringLiteral("data.bin"), bytes);
  screens->binaryAnswer = false;
  open(path);
  // The question names the book by its title, the file name without its ending.
  EXPECT_EQ(screens->binaryAsked, QStringList{QStringLiteral("data")});
  EXPECT_TRUE(screens->pushed.empty());
  // The question comes before anything is written, so declining leaves no record to take back.
  EXPECT_TRUE(store.allBooks().isEmpty());
  EXPECT_TRUE(screens->messages.isEmpty());

  screens->binaryAnswer = true;
  // The same file again with the other answer: the earlier refusal is not remembered.
  open(path);
  ASSERT_EQ(screens->pushed.size(), 1u);
  EXPECT_EQ(store.allBooks().size(), 1);
}

TEST_F(OpenBookTest, AnUnsureEncodingIsAskedOnceAndAnotherAnswerReadsTheFileAgain) {
  // Accented letters as single bytes, which do not form valid UTF-8. Some plain letters are
  // written as escapes too, because a hex escape takes in every hex digit after it: an "e" typed
  // right after \xE9 would become part of that escape.
  const QByteArray latin = "Caf\xE9 cr\xE8me br\xFBl\xE9\x65 na\xEF\x76\x65 fa\xE7\x61\x64\x65\n";
  // A precondition: if detection were sure about these bytes, the open would have no question to
  // ask and the checks below would fail for another reason.
  ASSERT_TRUE(openTextBytes(latin).needsEncodingChoice());
  const QString path = writeFile(QStringLiteral("menu.txt"), latin);

  open(path); // dismissed
  ASSERT_EQ(screens->encodingAsked.size(), 1);
  EXPECT_EQ(screens->encodingAsked[0].title, QStringLiteral("menu"));
  // The high bytes must raise the encoding question only, not the one about binary content.
  EXPECT_TRUE(screens->binaryAsked.isEmpty());
  EXPECT_TRUE(screens->pushed.empty());
  EXPECT_TRUE(store.allBooks().isEmpty());

  screens->encodingAnswer = QStringLiteral("latin1");
  open(path);
  // One question for each of the two opens. Reading the file again with the chosen encoding must
  // not ask a third time.
  EXPECT_EQ(screens->encodingAsked.size(), 2);
  ASSERT_EQ(screens->pushed.size(), 1u);
  EXPECT_EQ(top().book.encoding, QStringLiteral("latin1"));
  // The identity follows the text as decoded with the answer, so another encoding chosen for the
  // same bytes could give another hash.
  EXPECT_EQ(top().book.hash, contentHash(normalizeText(QString::fromLatin1(latin))));
  EXPECT_EQ(store.allBooks().size(), 1);
}

TEST_F(OpenBookTest, AFailureEndsInOneMessageAndAGoneViewInSilence) {
  struct Case {
    const char *name;
    QString path;
    QString prefix;
  };
  // (An EPUB without text is no failure: it opens in the web view; nor is a
  // scanned PDF: it offers its choice.)
  const QString locked = dir.filePath(QStringLiteral("locked.epub"));
  // The chapter is listed as encrypted, which the open must report as DRM and not as a damaged
  // book.
  ASSERT_TRUE(fixture::EpubBuilder()
                  .chapter("c1.xhtml", fixture::EpubBuilder::xhtml(QStringLiteral("<p>x</p>")))
                  .encrypted("OEBPS/c1.xhtml")
                  .writeTo(locked));
  // Has the ending and the first bytes of a PDF but no objects behind them, so it is taken for a
  // PDF and fails in the loader.
  const QString damaged = writeFile(QStringLiteral("damaged.pdf"), QByteArray("%PDF-1.4 and nothing else"));
  const Case cases[] = {
      {"missing text", dir.filePath(QStringLiteral("missing.txt")),
       QStringLiteral("파일을 열지 못했습니다: ")},
      {"encrypted EPUB", locked, QStringLiteral("epub을 열지 못했습니다: DRM 보호된 epub은 열 수 없습니다")},
      {"damaged PDF", damaged, QStringLiteral("PDF를 열지 못했습니다: ")},
  };
  // Each path is opened twice: once with the view present, where the failure gives one message,
  // and once with the view gone, where it gives none.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    screens = fresh();
    open(c.path);
    ASSERT_EQ(screens->messages.size(), 1);
    EXPECT_TRUE(screens->messages[0].startsWith(c.prefix)) << screens->messages[0].toStdString();
    EXPECT_EQ(screens->busyShown, 1);
    // The spinner must come down on the failing path as well; the same holds below when the view
    // is gone.
    EXPECT_EQ(screens->busyOpen, 0);
    EXPECT_TRUE(screens->pushed.empty());

    screens = fresh();
    screens->goneOnBusy = true;
    open(c.path);
    EXPECT_TRUE(screens->messages.isEmpty());
    EXPECT_EQ(screens->busyOpen, 0);
  }
  EXPECT_TRUE(store.allBooks().isEmpty());

  // A view gone while the loader ran: nothing is stored, nothing pushed.
  screens = fresh();
  screens->goneOnBusy = true;
  // Unlike the cases above, this file would load without trouble, so the empty store is due to the
  // missing view alone.
  open(writeFile(QStringLiteral("late.txt"), QByteArray("late\n")));
  EXPECT_TRUE(screens->pushed.empty());
  EXPECT_TRUE(store.allBooks().isEmpty());
}

// A FIFO (or a link to one) handed in or chosen as a book of any kind is
// refused in one line that says what it is; nothing waits on it and nothing
// is stored.
TEST_F(OpenBookTest, AFifoOpenedAsABookIsRefusedInOneLineWithoutWaiting) {
  const QString fifo = dir.filePath(QStringLiteral("pipe"));
  // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing here
  // ever does, so the refusal has to come before any such read.
  test::makeFifo(fifo);
  struct Case {
    const char *name;
    QString path;
    std::function<QCoro::Task<>(std::shared_ptr<OpenScreens>, const QString &)> open;
  };
  // Here the kind is worked out from the path, whereas asStored() below hands it over as a record
  // would.
  const auto byPath = [this](std::shared_ptr<OpenScreens> s, const QString &path) {
    return openPathAndRead(std::move(s), *container, path, {.waitReaderClosed = false});
  };
  const auto asStored = [this](BookKind kind) {
    // The kind is captured by value because the returned function runs long after this parameter
    // is gone.
    return [this, kind](std::shared_ptr<OpenScreens> s, const QString &path) {
      return openPathAs(std::move(s), *container, kind, path, {.waitReaderClosed = false});
    };
  };
  QList<Case> cases;
  // Links with different endings, all leading to the same FIFO, so that each ending takes the road
  // of its own kind.
  for (const char *name : {"a.txt", "a.epub", "a.pdf", "a.cbz", "a.zip"}) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    ASSERT_TRUE(QFile::link(fifo, path));
    cases.append({name, path, byPath});
  }
  cases.append({"the FIFO itself, as text", fifo, asStored(BookKind::text)});
  cases.append({"as a stored EPUB", dir.filePath(QStringLiteral("a.epub")), asStored(BookKind::epub)});
  cases.append({"as a stored PDF", dir.filePath(QStringLiteral("a.pdf")), asStored(BookKind::pdf)});
  cases.append({"as an archive", dir.filePath(QStringLiteral("a.cbz")),
                [this](std::shared_ptr<OpenScreens> s, const QString &path) {
                  return openArchiveAndView(std::move(s), *container, path, {.waitReaderClosed = false});
                }});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    screens = fresh();
    test::wait(c.open(screens, c.path), 10s);
    // Comparing the whole list also proves that there is exactly one message. It names the path
    // that was opened, so a link shows as "a.txt" and not as "pipe".
    EXPECT_EQ(
        screens->messages,
        QStringList{trf(QStringLiteral("'{name}'은(는) 일반 파일이 아니어서 열 수 없습니다 (파이프나 장치)"),
                        {{QStringLiteral("name"), QFileInfo(c.path).fileName()}})});
    // Zero, where a failure in a loader shows one: the refusal comes before the spinner.
    EXPECT_EQ(screens->busyShown, 0);
    EXPECT_TRUE(screens->pushed.empty());
  }
  EXPECT_TRUE(store.allBooks().isEmpty());
}

TEST_F(OpenBookTest, APdfKeptUnderAnOlderIdentityIsFoundByItsExactPath) {
  const QString pdf = dir.filePath(QStringLiteral("Paper.pdf"));
  ASSERT_TRUE(fixture::writeQtTextPdf(pdf, {{QStringLiteral("Words on the only page of this paper.")}}));
  // Records of the older "pdfPage" kind under another hash: one at the path in
  // another letter case, one at the path itself.
  Book other;
  // Made-up hashes as long as a SHA-256 in hex. Neither is the hash of the file, so only the path
  // can lead the open to a record.
  other.hash = QString(64, u'b');
  other.title = QStringLiteral("Other case");
  // Differs from the real path in letter case only, so a lookup that ignored case could pick this
  // record instead.
  other.localPath = dir.filePath(QStringLiteral("PAPER.pdf"));
  other.encoding = QStringLiteral("pdf");
  other.type = BookKind::pdfPage;
  other.updatedAt = Instant::now();
  store.putBook(other);
  // Takes over the kind, encoding and time; only hash, title and path are set anew.
  Book legacy = other;
  legacy.hash = QString(64, u'a');
  legacy.title = QStringLiteral("Kept title");
  legacy.localPath = pdf;
  store.putBook(legacy);
  // The starting point for the check after the open, which expects this column to have changed.
  EXPECT_EQ(storedType(legacy.hash), QStringLiteral("pdfPage"));

  open(pdf);
  ASSERT_EQ(screens->pushed.size(), 1u);
  EXPECT_EQ(top().book.hash, legacy.hash);
  EXPECT_EQ(top().book.title, QStringLiteral("Kept title"));
  // The text road writes the record as a "pdf"; the other one stays as it was.
  EXPECT_EQ(storedType(legacy.hash), QStringLiteral("pdf"));
  EXPECT_EQ(storedType(other.hash), QStringLiteral("pdfPage"));
  // The found record is used in place of a new one, so nothing may be stored under the hash of the
  // file itself.
  EXPECT_FALSE(store.book(fileSha256Hex(pdf)).has_value());
}

TEST_F(OpenBookTest, AHugeChapterListIsStoredBoundedWithTheBooksIdentityUnchanged) {
  QString text;
  // 500 headings above the bound, each with a single body line between it and the next.
  for (int i = 1; i <= kMaxBookChapters + 500; ++i)
    text += QStringLiteral("제%1화\n본문\n").arg(i);
  const OpenedText expected = openTextBytes(text.toUtf8());
  // A precondition: unless detection finds more chapters than the store keeps, the bound would not
  // be reached at all.
  ASSERT_GT(expected.index.chapters.size(), kMaxBookChapters);
  const QString path = writeFile(QStringLiteral("long.txt"), text.toUtf8());
  open(path);
  ASSERT_EQ(screens->pushed.size(), 1u);
  // Hash and character count are those of the whole text; cutting the stored list must not touch
  // either.
  EXPECT_EQ(top().book.hash, expected.hash);
  EXPECT_EQ(top().book.charCount, expected.text.size());
  // The reader still gets the whole detected index; the store keeps the first entries.
  EXPECT_EQ(top().text->text.index.chapters.size(), expected.index.chapters.size());
  const ChapterList stored = store.bookChapters(expected.hash);
  ASSERT_EQ(stored.size(), kMaxBookChapters);
  EXPECT_EQ(stored.first().title, expected.index.chapters.first().title);
  // With the first title and this last offset, the stored list is pinned to the front of the
  // index: its last entry is the one at index kMaxBookChapters - 1.
  EXPECT_EQ(stored.last().offset, expected.index.chapters[kMaxBookChapters - 1].offset);
}

} // namespace

TEST_F(OpenBookTest, AnEpubOpensInTheWayLastChosenForIt) {
  const QString path = dir.filePath(QStringLiteral("책.epub"));
  ASSERT_TRUE(fixture::EpubBuilder()
                  .title(QStringLiteral("두 장"))
                  .chapter("c1.xhtml", fixture::EpubBuilder::xhtml(QStringLiteral("<p>첫 장</p>")))
                  .chapter("c2.xhtml", fixture::EpubBuilder::xhtml(QStringLiteral("<p>둘째 장</p>")))
                  .writeTo(path));
  // First as text.
  open(path);
  ASSERT_EQ(screens->pushed.size(), 1u);
  const Book book = top().book;
  EXPECT_TRUE(screens->pushedWeb.empty());
  screens->closeTop();

  // In its own layout from then on: the web view, and no reader after it.
  setEpubMode(store, book.hash, QStringLiteral("web"));
  bool done = false;
  // Runs beside the test, because this open waits for the web view to close and the test closes it
  // further down.
  spawn(openAndNote(screens, *container, path, {}, &done));
  ASSERT_TRUE(test::waitUntil([&] { return screens->pushedWeb.size() == 1; }, 20s));
  const BookScreenRequest &web = screens->pushedWeb[0]->request;
  EXPECT_EQ(web.screen, BookScreen::epubWeb);
  EXPECT_EQ(web.book.hash, book.hash);
  ASSERT_TRUE(web.epub.has_value());
  // One file for each of the two chapters, unpacked below the cache folder in a directory named by
  // the book's hash.
  EXPECT_EQ(web.epub->spineFiles.size(), 2);
  EXPECT_TRUE(web.epub->spineFiles[0].startsWith(store.cacheDir() + QStringLiteral("/epub/") + book.hash));
  screens->closeWeb(std::nullopt); // left by its back action
  ASSERT_TRUE(test::waitUntil([&] { return done; }, 20s));
  // Still the one reader from the first open: leaving by the back action must not bring up the
  // text view.
  EXPECT_EQ(screens->pushed.size(), 1u);
  EXPECT_EQ(epubModeOf(store, book.hash), QStringLiteral("web"));

  // Its text-view answer opens the reader with the text already extracted.
  done = false;
  spawn(openAndNote(screens, *container, path, {}, &done));
  ASSERT_TRUE(test::waitUntil([&] { return screens->pushedWeb.size() == 2; }, 20s));
  // Left half-way through the second document.
  ReadingProgress there;
  there.bookHash = book.hash;
  // Counted from zero, so 1 is the second document; the ratio then puts the place at its middle.
  there.pageIndex = 1;
  there.scrollRatio = 0.5;
  there.updatedAt = Instant::now();
  // Stored while the web view is still up, because the reader's starting offset is worked out from
  // it once the view closes.
  store.putProgress(there);
  screens->closeWeb(QStringLiteral("text"));
  ASSERT_TRUE(test::waitUntil([&] { return screens->pushed.size() == 2; }, 20s));
  EXPECT_EQ(top().screen, BookScreen::textReader);
  EXPECT_EQ(top().book.hash, book.hash);
  ASSERT_TRUE(top().text.has_value());
  EXPECT_TRUE(top().text->text.text.contains(QStringLiteral("둘째 장")));
  // The reader opens at the matching place of the text.
  EXPECT_EQ(top().initialOffset, top().text->text.text.indexOf(QStringLiteral("둘째 장")) + 2);
  // Choosing the text view is remembered, replacing the "web" set earlier.
  EXPECT_EQ(epubModeOf(store, book.hash), QStringLiteral("text"));
  screens->closeTop();
  ASSERT_TRUE(test::waitUntil([&] { return done; }, 20s));

  // A mode stored for a book no longer in the library is ignored.
  store.removeBookLocal(book.hash);
  // Set after the record was removed, so the mode stands alone in the store with no book behind
  // it.
  setEpubMode(store, book.hash, QStringLiteral("web"));
  open(path);
  // The web count stays at two while the readers go from two to three: the book opened as text, as
  // a new one does.
  EXPECT_EQ(screens->pushedWeb.size(), 2u);
  EXPECT_EQ(screens->pushed.size(), 3u);
}

TEST_F(OpenBookTest, AnEpubWithoutTextOpensInTheWebViewUnderItsFileHash) {
  // The spine names a picture directly and then a document with an empty body, so there is a page
  // to show but no text to extract.
  const QString opf =
      QStringLiteral("<package><manifest><item id=\"p\" href=\"p1.jpg\" media-type=\"image/jpeg\"/>"
                     "<item id=\"e\" href=\"empty.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
                     "<spine><itemref idref=\"p\"/><itemref idref=\"e\"/></spine></package>");
  for (const bool picturesOnly : {true, false}) {
    SCOPED_TRACE(picturesOnly);
    const QString path =
        dir.filePath(picturesOnly ? QStringLiteral("만화.epub") : QStringLiteral("빈 책.epub"));
    fixture::EpubBuilder b;
    if (picturesOnly)
      b.packageXml(opf).file("OEBPS/p1.jpg", "jpeg").file("OEBPS/empty.xhtml", "<html><body/></html>");
    else
      b.chapter("c1.xhtml", fixture::EpubBuilder::xhtml(QString()));
    ASSERT_TRUE(b.writeTo(path));
    screens = fresh();
    bool done = false;
    spawn(openAndNote(screens, *container, path, {}, &done));
    // Also stops when the open has ended, so a failure shows at once and the next line prints its
    // message instead of running into the time limit.
    ASSERT_TRUE(test::waitUntil([&] { return !screens->pushedWeb.empty() || done; }, 20s));
    ASSERT_EQ(screens->pushedWeb.size(), 1u) << screens->messages.join(u"; ").toStdString();
    const BookScreenRequest &web = screens->pushedWeb[0]->request;
    // With no text to hash, the book is known by the hash of its file.
    EXPECT_EQ(web.book.hash, fileSha256Hex(path));
    // Neither package gives a title, so the file name without its ending is used.
    EXPECT_EQ(web.book.title, picturesOnly ? QStringLiteral("만화") : QStringLiteral("빈 책"));
    EXPECT_EQ(web.book.type, BookKind::epub);
    EXPECT_EQ(web.book.charCount, 0);
    // Two spine entries in the picture book, the image and the empty document, against the single
    // chapter of the other.
    EXPECT_EQ(web.epub->spineFiles.size(), picturesOnly ? 2 : 1);
    EXPECT_TRUE(store.book(web.book.hash).has_value());
    EXPECT_TRUE(store.bookChapters(web.book.hash).isEmpty());
    // Stored although nobody chose it, so the book has its mode on the next open too.
    EXPECT_EQ(epubModeOf(store, web.book.hash), QStringLiteral("web"));
    EXPECT_TRUE(screens->messages.isEmpty());
    screens->closeWeb(std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return done; }, 20s));
    EXPECT_TRUE(screens->pushed.empty());
  }
}

TEST_F(OpenBookTest, AnEpubThatOpensInNeitherViewStoresNothingAndSaysWhy) {
  struct Case {
    const char *name;
    QString package, reason;
  } cases[] = {
      {"its only document is missing",
       "<package><manifest><item id=\"x\" href=\"gone.xhtml\" media-type=\"application/xhtml+xml\"/>"
       "</manifest><spine><itemref idref=\"x\"/></spine></package>",
       QStringLiteral("epub 본문 문서를 찾지 못했습니다")},
      {"its spine holds nothing to show",
       "<package><manifest><item id=\"s\" href=\"s.css\" media-type=\"text/css\"/></manifest>"
       "<spine><itemref idref=\"s\"/></spine></package>",
       QStringLiteral("epub spine 이 비어 있습니다")},
      {"its only page is a picture it cannot show, without a fallback it can",
       "<package><manifest><item id=\"p\" href=\"p.psd\" media-type=\"image/vnd.adobe.photoshop\" "
       "fallback=\"j\"/><item id=\"j\" href=\"s.css\" media-type=\"text/css\"/></manifest>"
       "<spine><itemref idref=\"p\"/></spine></package>",
       QStringLiteral("epub spine 이 비어 있습니다")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("nowhere.epub"));
    // The same path is written anew for each row. Both resources go into every package, but
    // gone.xhtml is never added, which is the first row's fault. The length 6 is given for the
    // picture because its bytes contain a zero, where a plain string would end.
    ASSERT_TRUE(fixture::EpubBuilder()
                    .packageXml(c.package)
                    .file("OEBPS/s.css", "p {}")
                    .file("OEBPS/p.psd", QByteArray("8BPS\x00\x01", 6))
                    .writeTo(path));
    screens = fresh();
    // Waits for a reader to close, yet returns without the test closing one, since no screen is
    // ever pushed.
    open(path, {.waitReaderClosed = true});
    ASSERT_EQ(screens->messages.size(), 1);
    EXPECT_EQ(screens->messages[0], QStringLiteral("epub 원본 보기를 열지 못했습니다: ") + c.reason);
    EXPECT_TRUE(screens->pushed.empty());
    EXPECT_TRUE(screens->pushedWeb.empty());
    EXPECT_TRUE(store.allBooks().isEmpty());
  }
}

TEST_F(OpenBookTest, ANewPictureBookOpensInItsLayoutOrElseAsItsPictures) {
  const QString path = dir.filePath(QStringLiteral("그림.epub"));
  // Each chapter is a single image with no words, so there are pages to lay out but no text.
  ASSERT_TRUE(fixture::EpubBuilder()
                  .chapter("p1.xhtml", fixture::EpubBuilder::xhtml(QStringLiteral("<img src=\"a.jpg\"/>")))
                  .chapter("p2.xhtml", fixture::EpubBuilder::xhtml(QStringLiteral("<img src=\"b.jpg\"/>")))
                  .resource("a.jpg", QByteArray("a"), "image/jpeg")
                  .resource("b.jpg", QByteArray("b"), "image/jpeg")
                  .writeTo(path));
  // Its own layout first, under the file's hash.
  bool done = false;
  spawn(openAndNote(screens, *container, path, {}, &done));
  ASSERT_TRUE(test::waitUntil([&] { return !screens->pushedWeb.empty() || done; }, 20s));
  ASSERT_EQ(screens->pushedWeb.size(), 1u) << screens->messages.join(u"; ").toStdString();
  EXPECT_EQ(screens->pushedWeb[0]->request.book.hash, fileSha256Hex(path));
  EXPECT_TRUE(store.book(fileSha256Hex(path)).has_value());
  // Its text view shows its pictures.
  screens->closeWeb(QStringLiteral("text"));
  ASSERT_TRUE(test::waitUntil([&] { return !screens->pushed.empty(); }, 20s));
  EXPECT_EQ(top().screen, BookScreen::textReader);
  EXPECT_EQ(top().book.hash, fileSha256Hex(path));
  ASSERT_TRUE(top().text.has_value());
  // One image from each chapter: the reader can show the book although it has no words.
  EXPECT_EQ(top().text->images.size(), 2);
  screens->closeTop();
  ASSERT_TRUE(test::waitUntil([&] { return done; }, 20s));

  // Another new one whose layout cannot be unpacked opens as its pictures.
  store.removeBookLocal(fileSha256Hex(path));
  QDir().mkpath(store.cacheDir());
  // The unpacked copy from the first half goes first, so that the path is free for the plain file
  // written next. A directory cannot be created where a file stands, which is what makes unpacking
  // fail.
  QDir(store.cacheDir() + QStringLiteral("/epub")).removeRecursively();
  // writeFile() takes names relative to the temporary folder, so the cache path is turned into
  // one.
  writeFile(QDir(dir.path()).relativeFilePath(store.cacheDir() + QStringLiteral("/epub")),
            QByteArray("a file"));
  screens = fresh();
  done = false;
  spawn(openAndNote(screens, *container, path, {}, &done));
  ASSERT_TRUE(test::waitUntil([&] { return !screens->pushed.empty() || done; }, 20s));
  ASSERT_EQ(screens->pushed.size(), 1u);
  EXPECT_TRUE(screens->pushedWeb.empty());
  // One message about the layout, and the book still opens: here the failure leads on to the
  // reader instead of ending the open.
  EXPECT_EQ(screens->messages.size(), 1);
  EXPECT_EQ(top().screen, BookScreen::textReader);
  EXPECT_EQ(top().book.hash, fileSha256Hex(path));
  EXPECT_TRUE(store.book(fileSha256Hex(path)).has_value());
  screens->closeTop();
  ASSERT_TRUE(test::waitUntil([&] { return done; }, 20s));
}
