/*
 * Calls the routines behind the home screen directly, against the fixture's store and temporary
 * directory. The folder probe, the carry-over from a replaced file and the series pointer work on
 * files and records alone and need no screen. The tests of openPathAndRead call start() first,
 * because it pushes pages and shows messages. By default that routine completes when the reader
 * closes, so tests that wait for it and then inspect an open page turn this off.
 */
#include "presentation/library_screen/open_routines.h"

#include "home_fixture.h"

#include "core/text/inherit_position.h"
#include "data/local/formats/pdf/pdf_file_hash.h"

#include "support/epub_builder.h"
#include "support/pdf_builder.h"

#include <functional>

using namespace parvel;
using namespace parvel::home_test;
using namespace std::chrono_literals;

namespace {

using OpenRoutines = HomeFixture;

// Sets the flag once the opening has completed, which lets a test watch a call that is still
// pending. The task starts running when called and keeps its own copy of the path, but the widget,
// the container and the flag must outlive it.
QCoro::Task<> openAndNote(QWidget *context, ProviderContainer &ref, QString path, OpenOptions o, bool *done) {
  QCoro::Task<> opening = openPathAndRead(context, ref, std::move(path), o);
  co_await std::move(opening);
  *done = true;
}

TEST_F(OpenRoutines, FolderImageProbeIsDepthFirstAndBounded) {
  // Each case fills its own root folder and states whether an image should be found there.
  struct Case {
    const char *name;
    std::function<void(const QString &root)> build;
    bool expected;
  };
  // Creates n empty files, f0, f1 and so on. Opening for writing is enough to create them, and the
  // temporary QFile closes at once.
  auto files = [](const QString &folder, int n, const char *ext) {
    QDir().mkpath(folder);
    for (int i = 0; i < n; ++i)
      QFile(QStringLiteral("%1/f%2%3").arg(folder).arg(i).arg(QLatin1String(ext))).open(QIODevice::WriteOnly);
  };
  // The file stays empty, since the probe judges by name.
  auto touch = [](const QString &path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile(path).open(QIODevice::WriteOnly);
  };
  const Case cases[] = {
      {"empty", [](const QString &) {}, false},
      {"image three levels deep", [&](const QString &r) { touch(r + "/a/b/c/p01.webp"); }, true},
      {"upper-case ending", [&](const QString &r) { touch(r + "/cover.JPG"); }, true},
      {"tiff is no image", [&](const QString &r) { touch(r + "/scan.tiff"); }, false},
      {"only texts", [&](const QString &r) { files(r + "/d", 40, ".txt"); }, false},
      // d (1) + its 2,997 texts and sub (2,998) + the image: the 3,000th entry.
      {"image as 3,000th entry",
       [&](const QString &r) {
         files(r + "/d", 2997, ".txt");
         touch(r + "/d/sub/img.png");
       },
       true},
      {"image as 3,001st entry",
       [&](const QString &r) {
         // One text more than above: d, 2,998 texts, sub and then the image make 1 + 2,998 + 1 + 1
         // = 3,001 entries, which is past the limit.
         files(r + "/d", 2998, ".txt");
         touch(r + "/d/sub/img.png");
       },
       false},
      {"links are not followed",
       [&](const QString &r) {
         // The target lies beside the root, as probe7-target next to probe7, so its image can be
         // reached through the link alone.
         touch(r + "-target/img.png");
         QFile::link(r + "-target", r + "/linked");
       },
       false},
  };
  int n = 0;
  for (const Case &c : cases) {
    const QString root = dir.filePath(QStringLiteral("probe%1").arg(n++));
    // The root has to exist before the case is built, because creating a link does not create its
    // parent folder.
    QDir().mkpath(root);
    c.build(root);
    EXPECT_EQ(folderContainsImage(root), c.expected) << c.name;
  }
  // A missing folder counts as one without images and raises no error.
  EXPECT_FALSE(folderContainsImage(dir.filePath(QStringLiteral("no such folder"))));
}

// A deleted older version of a serial in the same folder, read into its second episode.
struct Sibling {
  Book book;
  ChapterList chapters;
  // Character offset of the reading position, inside the second chapter.
  qint64 offset = 0;
};

class CarryOver : public HomeFixture {
protected:
  // Stores a book with chapters, favourite mark and progress, but writes no file at its path. The
  // missing file is what makes it a vanished sibling.
  Sibling seedSibling(const QString &folder, const QString &text) {
    const OpenedText t = openTextBytes(text.toUtf8());
    Sibling s;
    s.book.hash = t.hash;
    s.book.title = QStringLiteral("old");
    s.book.localPath = folder + QStringLiteral("/old.txt");
    s.book.encoding = QStringLiteral("utf-8");
    s.book.charCount = t.text.size();
    s.book.updatedAt = Instant::now();
    store.putBook(s.book);
    store.setFavorite(s.book.hash, true);
    for (const ChapterMark &m : t.index.chapters)
      s.chapters.append({m.offset, m.title});
    store.putBookChapters(s.book.hash, s.chapters);
    // 100 characters past the start of the second chapter, which keeps the position within that
    // episode as long as its text is longer than that.
    s.offset = s.chapters.value(1).offset + 100;
    ReadingProgress p;
    p.bookHash = s.book.hash;
    p.charOffset = s.offset;
    // A name the test can recognize later, to show that the old progress was carried over and not
    // created anew.
    p.deviceName = QStringLiteral("Tablet");
    p.updatedAt = Instant::now();
    store.putProgress(p);
    return s;
  }
  // The new record as the text routine has just stored it.
  std::pair<Book, ChapterList> newRecord(const QString &path, const QString &text) {
    const OpenedText t = openTextBytes(text.toUtf8());
    OpenResult r{path, t};
    Book b = r.toBook();
    store.putBook(b);
    // The chapters are returned but not stored, as the carry-over gets them as an argument.
    ChapterList chapters;
    for (const ChapterMark &m : t.index.chapters)
      chapters.append({m.offset, m.title});
    return {b, chapters};
  }
};

TEST_F(CarryOver, MovesThePositionOfAVanishedSiblingIntoTheSameEpisode) {
  const QString folder = dir.filePath(QStringLiteral("serial"));
  QDir().mkpath(folder);
  const Sibling old = seedSibling(folder, serialText(3, 10));
  // Episodes of 14 paragraphs instead of 10, and one episode more, so copying the old offset
  // unchanged would not give the right place.
  const auto [book, chapters] = newRecord(folder + QStringLiteral("/new.txt"), serialText(4, 14));

  const std::optional<QString> message = inheritFromVanishedSibling(store, book, chapters);
  ASSERT_TRUE(message.has_value());
  // The expected position comes from the same function on the same inputs. This test therefore
  // covers what is stored and reported, not the position arithmetic itself.
  const InheritResult r =
      inheritPosition(chapters, book.charCount, old.chapters, old.book.charCount, old.offset);
  ASSERT_EQ(r.episode, QStringLiteral("제2화"));
  // The share of the whole book in whole percent: offset 500 of 2,000 characters would give 25.
  const qint64 overall = std::llround(double(r.offset) / double(book.charCount) * 100.0);
  EXPECT_EQ(
      *message,
      QStringLiteral("교체본 감지 — \"제2화\" 화 내 %1% (전체 %2%)에서 이어봅니다").arg(r.pct).arg(overall));
  const std::optional<ReadingProgress> p = store.progress(book.hash);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->charOffset, r.offset);
  EXPECT_EQ(p->deviceName, QStringLiteral("Tablet"));
  EXPECT_TRUE(store.book(book.hash)->favorite);
  // The old record goes after its data has moved, so the serial does not appear twice.
  EXPECT_FALSE(store.book(old.book.hash).has_value());
  EXPECT_TRUE(store.bookChapters(old.book.hash).isEmpty());
}

TEST_F(CarryOver, LeavesEverythingAloneWithoutAMatchingVanishedSibling) {
  // The flags default to a sibling that would match; each case breaks one condition.
  struct Case {
    const char *name;
    QString oldText;
    QString newText;
    bool oldFileExists = false;
    bool otherFolder = false;
    bool oldIsImageBook = false;
  };
  const QString numbered = serialText(3, 10);
  // The same text with its headings renumbered to 21, 22 and 23, so no episode number is shared
  // with the old 1 to 3 although the paragraphs are equal.
  QString named = numbered;
  named.replace(QStringLiteral("제2화"), QStringLiteral("제22화"))
      .replace(QStringLiteral("제3화"), QStringLiteral("제23화"));
  named.replace(QStringLiteral("제1화"), QStringLiteral("제21화"));
  const Case cases[] = {
      {"old file still there", numbered, serialText(4, 14), true},
      {"other folder", numbered, serialText(4, 14), false, true},
      {"no shared episode number", numbered, named},
      {"image book", numbered, serialText(4, 14), false, false, true},
      {"new text without chapters", numbered, QStringLiteral("no headings at all\n")},
  };
  int n = 0;
  for (const Case &c : cases) {
    const QString folder = dir.filePath(QStringLiteral("case%1").arg(n++));
    QDir().mkpath(folder);
    // The subfolder puts the sibling outside the folder of the new file.
    Sibling old = seedSibling(c.otherFolder ? folder + QStringLiteral("/elsewhere") : folder, c.oldText);
    // writeFile takes a path relative to the test directory, so the directory and the slash after
    // it are cut off.
    if (c.oldFileExists)
      writeFile(old.book.localPath.mid(dir.path().size() + 1), QByteArray("still here"));
    if (c.oldIsImageBook) {
      // Storing the book again under the same hash replaces its type.
      old.book.type = QStringLiteral("imageArchive");
      store.putBook(old.book);
    }
    const auto [book, chapters] = newRecord(folder + QStringLiteral("/new.txt"), c.newText);
    EXPECT_FALSE(inheritFromVanishedSibling(store, book, chapters).has_value()) << c.name;
    EXPECT_FALSE(store.progress(book.hash).has_value()) << c.name;
    // The old record and its progress must survive, since a wrong match would delete them for
    // good.
    EXPECT_TRUE(store.book(old.book.hash).has_value()) << c.name;
    EXPECT_TRUE(store.progress(old.book.hash).has_value()) << c.name;
    // All cases use the same old text and so the same hash; without this a record from one case
    // would still be there in the next.
    store.removeBookDataLocal(old.book.hash);
    store.removeBookDataLocal(book.hash);
  }
}

TEST_F(OpenRoutines, SeriesPointerFollowsTheOpenedUnit) {
  const QString folder = dir.filePath(QStringLiteral("series"));
  for (const char *name : {"001.txt", "002.txt", "003.txt"})
    writeFile(QStringLiteral("series/") + QLatin1String(name), QByteArray("x"));
  const qint64 id = store.addSeries(QStringLiteral("series"), folder);
  // Reads the series afresh on each call, because part of the update arrives later. An unknown id
  // gives an empty value.
  auto series = [&] {
    for (const SeriesInfo &s : store.allSeries())
      if (s.id == id)
        return s;
    return SeriesInfo{};
  };

  updateSeriesPointer(store, folder + QStringLiteral("/002.txt"), QStringLiteral("h2"));
  EXPECT_EQ(series().lastUnitPath, folder + QStringLiteral("/002.txt"));
  EXPECT_EQ(series().lastUnitName, QStringLiteral("002.txt"));
  EXPECT_EQ(series().lastUnitHash, QStringLiteral("h2"));
  // Path, name and hash are set by the time the call returns, but the units are counted in the
  // background. The index is zero-based, so 002.txt is at 1.
  ASSERT_TRUE(test::waitUntil([&] { return series().unitCount == 3; }));
  EXPECT_EQ(series().lastUnitIndex, 1);

  // Paths compare exactly: another letter case is not among the units.
  updateSeriesPointer(store, folder + QStringLiteral("/003.TXT"), QStringLiteral("h3"));
  EXPECT_EQ(series().lastUnitHash, QStringLiteral("h3"));
  // The index was 1 before, so falling back to 0 shows that the new count has arrived and found no
  // match.
  ASSERT_TRUE(test::waitUntil([&] { return series().lastUnitIndex == 0; }));

  // Outside every series nothing changes.
  const SeriesInfo before = series();
  updateSeriesPointer(store, dir.filePath(QStringLiteral("loose.txt")), QStringLiteral("h4"));
  // No change is expected, so the pause leaves time for a background count that should not have
  // started.
  test::spin(50ms);
  EXPECT_EQ(series(), before);
}

TEST_F(OpenRoutines, EndingsChooseTheRoutineInAnyLetterCase) {
  start();
  // Two bytes do not make an archive; the ending alone selects the image viewer.
  const QString comic = writeFile(QStringLiteral("COMIC.CBZ"), QByteArray("PK"));
  test::wait(openPathAndRead(home, *container, comic, {.waitReaderClosed = false}));
  ASSERT_EQ(nav->top()->objectName(), QStringLiteral("imageViewer"));
  EXPECT_EQ(static_cast<ImageBookStandIn *>(nav->top())->path(), comic);
  nav->popToRoot();

  const QString epub = dir.filePath(QStringLiteral("Book.EPUB"));
  // The metadata title differs from the file name, so the check below shows which of the two is
  // used.
  ASSERT_TRUE(
      fixture::EpubBuilder()
          .title(QStringLiteral("겨울 책"))
          .creator(QStringLiteral("작가"))
          .chapter("c1.xhtml", fixture::EpubBuilder::xhtml(QStringLiteral("<p>첫 문단 <b>굵게</b></p>")))
          .writeTo(epub));
  test::wait(openPathAndRead(home, *container, epub, {.waitReaderClosed = false}));
  ReaderScreen *r = readerOf(epub);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->view()->book().type, QStringLiteral("epub"));
  EXPECT_EQ(r->view()->book().title, QStringLiteral("겨울 책"));
  EXPECT_EQ(r->view()->book().author, QStringLiteral("작가"));
  nav->popToRoot();

  const QString pdf = dir.filePath(QStringLiteral("Notes.PDF"));
  ASSERT_TRUE(fixture::writeQtTextPdf(pdf, {{QStringLiteral("A page of plain words to read here.")}}));
  test::wait(openPathAndRead(home, *container, pdf, {.waitReaderClosed = false}));
  r = readerOf(pdf);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->view()->book().type, QStringLiteral("pdf"));
  EXPECT_EQ(r->view()->book().title, QStringLiteral("Notes"));
  // A PDF is keyed by the hash of its file bytes, unlike a text, which is keyed by its characters.
  // Its title here is the file name without the ending.
  EXPECT_EQ(r->view()->book().hash, fileSha256Hex(pdf));
  EXPECT_GT(store.book(fileSha256Hex(pdf))->charCount, 20);
  nav->popToRoot();

  // Other endings, or none, are texts.
  const QString log = writeFile(QStringLiteral("notes.log"), QByteArray("a log line\n"));
  test::wait(openPathAndRead(home, *container, log, {.waitReaderClosed = false}));
  ASSERT_NE(readerOf(log), nullptr);
  // Types are decided by the ending, and .log has no routine of its own.
  EXPECT_EQ(readerOf(log)->view()->book().type, QStringLiteral("text"));
}

TEST_F(OpenRoutines, DocumentsWithoutTextSayWhy) {
  start();
  const QString scan = dir.filePath(QStringLiteral("scan.pdf"));
  ASSERT_TRUE(fixture::writeImageOnlyPdf(scan, 2));
  // Waiting for the reader is left on here: the opening fails before a reader exists, so the call
  // still returns.
  test::wait(openPathAndRead(home, *container, scan));
  EXPECT_TRUE(
      snack().startsWith(QStringLiteral("PDF를 열지 못했습니다: 추출할 텍스트가 없는 스캔본 PDF 입니다")))
      << snack().toStdString();
  EXPECT_EQ(nav->top(), home);

  SnackBarHost::of(&window)->removeAll();
  const QString empty = dir.filePath(QStringLiteral("pictures.epub"));
  // A well-formed book whose only chapter has an empty body.
  ASSERT_TRUE(
      fixture::EpubBuilder().chapter("c1.xhtml", fixture::EpubBuilder::xhtml(QString())).writeTo(empty));
  test::wait(openPathAndRead(home, *container, empty));
  EXPECT_TRUE(snack().startsWith(QStringLiteral("epub을 열지 못했습니다: "))) << snack().toStdString();
  EXPECT_EQ(nav->top(), home);
  // Neither failure may leave a record behind.
  EXPECT_TRUE(store.allBooks().isEmpty());
}

TEST_F(OpenRoutines, WaitingForTheReaderAndTheFileMapping) {
  start();
  const QString root = dir.filePath(QStringLiteral("library"));
  const QString path = writeFile(QStringLiteral("library/shelf/a.txt"), serialText(2).toUtf8());
  const qint64 rootId = store.addLibraryRoot(root);

  // Without waiting the call completes while the reader is shown.
  test::wait(openPathAndRead(
      home, *container, path,
      {.mapRelPath = QStringLiteral("shelf/a.txt"), .mapRootId = rootId, .waitReaderClosed = false}));
  ReaderScreen *r = readerOf(path);
  ASSERT_NE(r, nullptr);
  const QString hash = r->view()->book().hash;
  // The mapping is the root folder joined with the relative path, so it leads back to the file
  // that was opened.
  EXPECT_EQ(store.mappedPathForHash(hash), path);

  // Waiting, it completes only once the reader has closed.
  nav->popToRoot();
  const QString plain = writeFile(QStringLiteral("plain/b.txt"), QByteArray("plain unit\n"));
  bool done = false;
  // Started without waiting for it, since it cannot finish while the reader is open. The task is
  // kept in a variable and the flag declared before it, so both last until the end of the test.
  QCoro::Task<> waiting = openAndNote(home, *container, plain, {.mapRootId = -1}, &done);
  ReaderScreen *b = readerOf(plain);
  ASSERT_NE(b, nullptr);
  // Gives a call that completes too early the chance to do so before the flag is checked.
  test::spin(50ms);
  EXPECT_FALSE(done);
  const QString plainHash = b->view()->book().hash;
  // Closing the page is what lets the pending call continue.
  b->popRoute();
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  EXPECT_EQ(nav->top(), home);
  // A plain folder unit (root id -1) records no mapping.
  EXPECT_FALSE(store.mappedPathForHash(plainHash).has_value());
}

} // namespace
