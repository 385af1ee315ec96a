// The records an open leaves: the folder probe, the carry-over from a
// vanished sibling and the series pointer, over a real store.
#include "application/library/book_records.h"

#include "core/text/inherit_position.h"
#include "core/text/text_open.h"
#include "data/local/formats/loader_types.h"
#include "data/local/store/local_store.h"

#include "support/async_wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

using namespace parvel;
using namespace std::chrono_literals;

namespace {

// A serial in Korean: an episode heading every `paragraphs` paragraphs.
QString serialText(int episodes, int paragraphs = 12, int firstEpisode = 1) {
  const QString sentences[] = {
      QStringLiteral("아침 안개가 강물 위로 천천히 흩어지고 있었다."),
      QStringLiteral("그는 오래된 다리 난간에 기대어 멀리 산등성이를 바라보았다."),
      QStringLiteral("바람이 불 때마다 갈대밭이 은빛으로 출렁였다."),
      QStringLiteral("작은 찻집의 창가에는 어제 내린 빗방울이 아직 남아 있었다."),
  };
  QString t;
  for (int e = 0; e < episodes; ++e) {
    // Each heading stands on a line of its own followed by a blank one. The chapter numbers found
    // in the text are what the carry-over tests match on.
    t += QStringLiteral("제%1화\n\n").arg(firstEpisode + e);
    // The sentences rotate with the episode and paragraph, so episode 1, paragraph 3 starts again
    // at sentence 0. Longer versions keep the same opening paragraphs in each episode:
    // serialText(4, 14) extends every episode of serialText(3, 10) and adds a fourth.
    for (int p = 0; p < paragraphs; ++p)
      t += sentences[(e + p) % 4] + u' ' + sentences[(e + p + 1) % 4] + u'\n';
    t += u'\n';
  }
  return t;
}

class BookRecords : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.filePath(QStringLiteral("support")));
  }
  // The name is relative to the temporary folder, and missing parent folders are made. The file is
  // flushed and closed when `f` goes out of scope, so the bytes are on disk before a caller uses
  // the path.
  QString writeFile(const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }

  // Declared before the store so that it is destroyed after it: the store's files lie in this
  // folder, which is deleted with the object.
  QTemporaryDir dir;
  LocalStore store;
};

TEST_F(BookRecords, FolderImageProbeIsDepthFirstAndBounded) {
  struct Case {
    const char *name;
    std::function<void(const QString &root)> build;
    bool expected;
  };
  // Both helpers create empty files, so the probe can only be judging names, never image data.
  auto files = [](const QString &folder, int n, const char *ext) {
    QDir().mkpath(folder);
    for (int i = 0; i < n; ++i)
      QFile(QStringLiteral("%1/f%2%3").arg(folder).arg(i).arg(QLatin1String(ext))).open(QIODevice::WriteOnly);
  };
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
         // The count is 1 + 2,997 + 1 + 1 = 3,000: the folder d, its texts, sub and the image,
         // which is just within the limit.
         files(r + "/d", 2997, ".txt");
         touch(r + "/d/sub/img.png");
       },
       true},
      {"image as 3,001st entry",
       [&](const QString &r) {
         // One more text pushes the image to entry 3,001, and the probe gives up before reaching
         // it.
         files(r + "/d", 2998, ".txt");
         touch(r + "/d/sub/img.png");
       },
       false},
      {"links are not followed",
       [&](const QString &r) {
         // The target lies beside the probed root, not below it, so the link is the only way from
         // the root to an image.
         touch(r + "-target/img.png");
         QFile::link(r + "-target", r + "/linked");
       },
       false},
  };
  int n = 0;
  for (const Case &c : cases) {
    const QString root = dir.filePath(QStringLiteral("probe%1").arg(n++));
    // The root is created even when the case adds nothing, so "empty" tests an existing folder; a
    // missing one is checked after the loop.
    QDir().mkpath(root);
    c.build(root);
    EXPECT_EQ(folderContainsImage(root), c.expected) << c.name;
  }
  EXPECT_FALSE(folderContainsImage(dir.filePath(QStringLiteral("no such folder"))));
}

// A deleted older version of a serial in the same folder, read into its second episode.
struct Sibling {
  Book book;
  ChapterList chapters;
  qint64 offset = 0;
};

// Builds both sides of a carry-over in the store: the old book with its chapters, favourite mark
// and position, and the new record without a position. Neither helper writes a text file, and the
// absent old.txt is what makes the sibling count as vanished.
class CarryOver : public BookRecords {
protected:
  Sibling seedSibling(const QString &folder, const QString &text) {
    // Hash and chapter marks come from the real text opening, so they match what an open of the
    // same bytes would store.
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
    // 100 characters past the second heading, well inside episode 2, since each of its paragraphs
    // holds two full sentences.
    s.offset = s.chapters.value(1).offset + 100;
    ReadingProgress p;
    p.bookHash = s.book.hash;
    p.charOffset = s.offset;
    // A recognisable name, so the test can tell that the old progress was moved over and not
    // created afresh.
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
    ChapterList chapters;
    for (const ChapterMark &m : t.index.chapters)
      chapters.append({m.offset, m.title});
    // The chapters are handed back but not stored, since the carry-over takes them as an argument.
    return {b, chapters};
  }
};

TEST_F(CarryOver, MovesThePositionOfAVanishedSiblingIntoTheSameEpisode) {
  const QString folder = dir.filePath(QStringLiteral("serial"));
  QDir().mkpath(folder);
  const Sibling old = seedSibling(folder, serialText(3, 10));
  const auto [book, chapters] = newRecord(folder + QStringLiteral("/new.txt"), serialText(4, 14));

  const std::optional<QString> message = inheritFromVanishedSibling(store, book, chapters);
  ASSERT_TRUE(message.has_value());
  // The expected position is computed with the same core rule from the saved copy of the old data,
  // because the store has already dropped the old book by now.
  const InheritResult r =
      inheritPosition(chapters, book.charCount, old.chapters, old.book.charCount, old.offset);
  ASSERT_EQ(r.episode, QStringLiteral("제2화"));
  // The message carries two percentages: r.pct is the place within the episode, this one the place
  // within the whole new text, rounded to the nearest whole number.
  const qint64 overall = std::llround(double(r.offset) / double(book.charCount) * 100.0);
  EXPECT_EQ(
      *message,
      QStringLiteral("교체본 감지 — \"제2화\" 화 내 %1% (전체 %2%)에서 이어봅니다").arg(r.pct).arg(overall));
  const std::optional<ReadingProgress> p = store.progress(book.hash);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->charOffset, r.offset);
  EXPECT_EQ(p->deviceName, QStringLiteral("Tablet"));
  EXPECT_TRUE(store.book(book.hash)->favorite);
  // The old record and its chapters must go once their data has moved, or the vanished book would
  // remain beside its replacement.
  EXPECT_FALSE(store.book(old.book.hash).has_value());
  EXPECT_TRUE(store.bookChapters(old.book.hash).isEmpty());
}

// Each case breaks one condition of the carry-over and expects no message, no position for the new
// book and an old record that keeps its own.
TEST_F(CarryOver, LeavesEverythingAloneWithoutAMatchingVanishedSibling) {
  struct Case {
    const char *name;
    QString oldText;
    QString newText;
    bool oldFileExists = false;
    bool otherFolder = false;
    bool oldIsImageBook = false;
  };
  const QString numbered = serialText(3, 10);
  // Renumbers episodes 1 to 3 as 21 to 23, so that no number is shared with the old text. The
  // replacements cannot disturb one another, because each pattern includes the characters on both
  // sides of a single digit.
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
    Sibling old = seedSibling(c.otherFolder ? folder + QStringLiteral("/elsewhere") : folder, c.oldText);
    // writeFile expects a name relative to the temporary folder, so the folder's path and the
    // slash after it are cut off.
    if (c.oldFileExists)
      writeFile(old.book.localPath.mid(dir.path().size() + 1), QByteArray("still here"));
    // Stores the same record again under another kind; the texts and the chapters still match, so
    // only the kind can stop the carry-over.
    if (c.oldIsImageBook) {
      old.book.type = BookKind::imageArchive;
      store.putBook(old.book);
    }
    const auto [book, chapters] = newRecord(folder + QStringLiteral("/new.txt"), c.newText);
    EXPECT_FALSE(inheritFromVanishedSibling(store, book, chapters).has_value()) << c.name;
    EXPECT_FALSE(store.progress(book.hash).has_value()) << c.name;
    EXPECT_TRUE(store.book(old.book.hash).has_value()) << c.name;
    EXPECT_TRUE(store.progress(old.book.hash).has_value()) << c.name;
    // The cases reuse the same texts and so the same hashes. Without this clean-up, a record or
    // position left by one case would be found by the next.
    store.removeBookDataLocal(old.book.hash);
    store.removeBookDataLocal(book.hash);
  }
}

TEST_F(BookRecords, SeriesPointerFollowsTheOpenedUnit) {
  const QString folder = dir.filePath(QStringLiteral("series"));
  for (const char *name : {"001.txt", "002.txt", "003.txt"})
    writeFile(QStringLiteral("series/") + QLatin1String(name), QByteArray("x"));
  const qint64 id = store.addSeries(QStringLiteral("series"), folder);
  // Reads the series afresh at each call, because the count and index are filled in later by a
  // background job.
  auto series = [&] {
    for (const SeriesInfo &s : store.allSeries())
      if (s.id == id)
        return s;
    return SeriesInfo{};
  };

  // Path, name and hash are set before the call returns, while the unit count and index follow
  // from a job; hence the plain checks first and the wait after them.
  updateSeriesPointer(store, folder + QStringLiteral("/002.txt"), QStringLiteral("h2"));
  EXPECT_EQ(series().lastUnitPath, folder + QStringLiteral("/002.txt"));
  EXPECT_EQ(series().lastUnitName, QStringLiteral("002.txt"));
  EXPECT_EQ(series().lastUnitHash, QStringLiteral("h2"));
  ASSERT_TRUE(test::waitUntil([&] { return series().unitCount == 3; }));
  // The index is zero-based: 002.txt is the second of three units.
  EXPECT_EQ(series().lastUnitIndex, 1);

  // Paths compare exactly: another letter case is not among the units.
  updateSeriesPointer(store, folder + QStringLiteral("/003.TXT"), QStringLiteral("h3"));
  EXPECT_EQ(series().lastUnitHash, QStringLiteral("h3"));
  // The index was 1, so seeing 0 proves that the new count has finished and found no match.
  ASSERT_TRUE(test::waitUntil([&] { return series().lastUnitIndex == 0; }));

  // Outside every series nothing changes.
  const SeriesInfo before = series();
  updateSeriesPointer(store, dir.filePath(QStringLiteral("loose.txt")), QStringLiteral("h4"));
  ASSERT_TRUE(test::drainJobs()); // a count it started would have ended
  // Compares the whole record, so a change to any compared field would show.
  EXPECT_EQ(series(), before);
}

TEST_F(BookRecords, APathOpensAsTheKindItsFolderProbeOrEndingGives) {
  struct Case {
    const char *path;
    std::optional<BookKind> kind;
  };
  // Only these two files exist. The folders are therefore judged by what they contain, and the x/
  // paths by their last ending alone, so archive.zip.txt is a text; an unknown or missing ending
  // also means text.
  writeFile(QStringLiteral("comics/vol1/p01.png"), QByteArray("p"));
  writeFile(QStringLiteral("texts/a.txt"), QByteArray("a"));
  const Case cases[] = {
      {"comics", BookKind::imageSeq},          {"texts", std::nullopt},
      {"x/COMIC.CBZ", BookKind::imageArchive}, {"x/a.Zip", BookKind::imageArchive},
      {"x/Book.EPUB", BookKind::epub},         {"x/paper.pdf", BookKind::pdf},
      {"x/notes.log", BookKind::text},         {"x/README", BookKind::text},
      {"x/data.bin", BookKind::text},          {"x/missing.txt", BookKind::text},
      {"x/archive.zip.txt", BookKind::text},
  };
  for (const Case &c : cases)
    EXPECT_EQ(bookKindOfPath(dir.filePath(QString::fromLatin1(c.path))), c.kind) << c.path;
}

// A record kept under another identity is found by its path exactly, and
// only for the kinds whose row finds by path (a PDF's, in either stored name).
TEST_F(BookRecords, ARecordIsFoundByItsPathOnlyWhereTheRowSaysSo) {
  const QString path = dir.filePath(QStringLiteral("Paper.pdf"));
  int n = 0;
  for (const BookFormat &row : bookFormats()) {
    Book b;
    // 63 letters and one digit make a 64-character hash that differs for each row, so all the
    // records can share one path without replacing each other.
    b.hash = QString(63, u'a') + QChar(u'0' + n++);
    b.title = QStringLiteral("paper");
    b.localPath = path;
    b.type = row.kind;
    b.updatedAt = Instant::now();
    store.putBook(b);
  }
  for (const BookFormat &row : bookFormats()) {
    SCOPED_TRACE(storedKindText(row.kind).toStdString());
    const std::optional<Book> found = bookKeptAtPath(store, row.kind, path);
    ASSERT_EQ(found.has_value(), row.findsByPath);
    if (found) {
      // A PDF may be found under either of its stored kinds, so the test compares what the kinds
      // read as, not the kinds themselves.
      EXPECT_EQ(bookFormat(found->type).readsAs, row.readsAs);
    }
    // Only the first letter's case differs, and that is enough to find nothing for any kind.
    EXPECT_EQ(bookKeptAtPath(store, row.kind, dir.filePath(QStringLiteral("paper.pdf"))), std::nullopt);
  }
}

TEST(BookFormats, StoredTextsRoundTripAndThePdfPageNameReadsAsAPdf) {
  struct Case {
    const char *stored;
    BookKind kind;
    BookKind readsAs;
  };
  const Case cases[] = {{"text", BookKind::text, BookKind::text},
                        {"epub", BookKind::epub, BookKind::epub},
                        {"pdf", BookKind::pdf, BookKind::pdf},
                        {"pdfPage", BookKind::pdfPage, BookKind::pdf},
                        {"imageArchive", BookKind::imageArchive, BookKind::imageArchive},
                        {"imageSeq", BookKind::imageSeq, BookKind::imageSeq}};
  for (const Case &c : cases) {
    EXPECT_EQ(bookKindFromStored(QString::fromLatin1(c.stored)), c.kind) << c.stored;
    EXPECT_EQ(storedKindText(c.kind), QString::fromLatin1(c.stored));
    EXPECT_EQ(bookFormat(c.kind).readsAs, c.readsAs) << c.stored;
    // A kind that reads as another must share its loader, or pdfPage books would open differently
    // from pdf ones.
    EXPECT_EQ(bookFormat(c.kind).loader, bookFormat(c.readsAs).loader) << c.stored;
  }
  // Empty and unknown stored texts fall back to the text kind and do not fail, so a record with an
  // unfamiliar type can still be read.
  EXPECT_EQ(bookKindFromStored(u""), BookKind::text);
  EXPECT_EQ(bookKindFromStored(u"somethingNew"), BookKind::text);
  EXPECT_EQ(kindsReadingAs(BookKind::pdf), (QList<BookKind>{BookKind::pdf, BookKind::pdfPage}));
  EXPECT_EQ(kindsReadingAs(BookKind::text), QList<BookKind>{BookKind::text});
  // Counts the built-in rows exactly. Registering a further format in this test program would
  // break it, as would a new built-in row without a case above.
  EXPECT_EQ(bookFormats().size(), 6u);
}

} // namespace
