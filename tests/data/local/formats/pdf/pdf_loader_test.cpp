/*
 * Checks PDF text extraction in two layers: the pure steps that order lines, join pages and locate
 * page starts, and the open path that runs them on real files. The pure tests pass line boxes or
 * page strings straight in. The file tests write a PDF into a temporary directory and open it,
 * either directly on the calling thread or through the asynchronous loader, then compare the text,
 * hash, index and page starts. Failure cases separate a scan, a damaged or locked file, an empty
 * document and a missing path by exception type and message.
 */
#include "core/i18n/lang_guard.h"
#include "core/i18n/tr.h"
#include "core/util/cpus.h"
#include "data/local/formats/pdf/pdf_file_hash.h"
#include "data/local/formats/pdf/pdf_text_loader.h"
#include "support/async_wait.h"
#include "support/pdf_builder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <poppler-qt6.h>

#include <gtest/gtest.h>

#include <sched.h>

using namespace parvel;
using fixture::PdfBuilder;
using fixture::PdfTextRun;

namespace {

// Builds a box from its top-left corner, since rows depend on tops and left edges. At the default
// height of 10, the cases below join tops 6.9 apart and split tops 7 apart.
PdfTextLine line(const char *text, double left, double top, double height = 10, double width = 50) {
  return PdfTextLine{QString::fromUtf8(text), left, top, left + width, top + height};
}

// The temporary directory lives and dies with the fixture object, so a file name used in one test
// cannot meet a leftover from another.
class PdfFiles : public ::testing::Test {
protected:
  QString path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }
  // A failed write is recorded without stopping the test, because a helper that returns a value
  // cannot use the ASSERT macros. The open that follows then fails as well.
  QString write(const char *name, const PdfBuilder &b) const {
    const QString p = path(name);
    EXPECT_TRUE(b.writeTo(p));
    return p;
  }
  QTemporaryDir dir_;
};

// Returns a copy of the caught error so the caller can check its fields. The copy has type E, so
// asking for a base class loses the derived part. With no error there is nothing to return, so the
// failure is recorded and a runtime_error ends the test.
template <typename E, typename F> E expectThrows(F &&f) {
  try {
    f();
  } catch (const E &e) {
    return e;
  } catch (const std::exception &e) {
    ADD_FAILURE() << "another failure: " << e.what();
    throw;
  }
  ADD_FAILURE() << "no failure";
  throw std::runtime_error("no failure");
}

// Runs `f` with the calling thread (and any thread it starts) held to one CPU.
template <typename F> auto onOneCpu(F &&f) {
  cpu_set_t all, one;
  CPU_ZERO(&all);
  EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  // Takes the first CPU the thread is already allowed to use. CPU 0 may be outside the allowed
  // set, and asking for it would then fail.
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // A destructor puts the old mask back, so it is restored even when `f` throws, and only after
  // `f` has finished. Otherwise later tests on this thread would stay on one CPU.
  struct Restore {
    cpu_set_t set;
    ~Restore() { sched_setaffinity(0, sizeof set, &set); }
  } restore{all};
  return f();
}

} // namespace

TEST(PdfPageOrder, GroupsLinesIntoRowsByTheirTops) {
  // The tops 0, 6 and 12 show why the row's first line is the reference: 6 is within 7 of 0, but
  // 12 is not, although it is only 6 below its neighbour. In the superscript case the tops 97 and
  // 100 share a row, and the left edges 0 and 31 then decide the order.
  struct Case {
    const char *name;
    QList<PdfTextLine> lines;
    const char *want;
  } cases[] = {
      {"no lines", {}, ""},
      {"within the tolerance (6.9 < 7.0)", {line("b", 60, 16.9), line("a", 0, 10)}, "a b"},
      {"at the tolerance", {line("a", 0, 10), line("b", 60, 17)}, "a\nb"},
      {"a superscript joins its line, placed by its left edge",
       {line("E=mc", 0, 100, 12, 30), line("2", 31, 97, 6, 4), line("next", 0, 130)},
       "E=mc 2\nnext"},
      {"two columns read across, left first",
       {line("R1", 300, 10), line("R2", 300, 30), line("L1", 10, 10), line("L2", 10, 30)},
       "L1 R1\nL2 R2"},
      {"lines are trimmed; blank ones drop, a blank row writes nothing",
       {line("  a  ", 0, 10), line("   ", 60, 10), line(" \t ", 0, 40), line("b", 0, 70)},
       "a\nb"},
      {"compared with the row's first line, not its last",
       {line("a", 0, 0), line("b", 10, 6), line("c", 20, 12)},
       "a b\nc"},
      {"equal tops keep their left order", {line("y", 20, 5), line("x", 10, 5)}, "x y"},
      {"ligatures become their letters",
       {line("\uFB01rst \uFB02ow o\uFB00 su\uFB03x ra\uFB04e", 0, 10), line("\uFB05yle \uFB06op", 0, 40)},
       "first flow off suffix raffle\nstyle stop"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(pageTextInVisualOrder(c.lines), QString::fromUtf8(c.want)) << c.name;
}

TEST(PdfPageText, ScannedBelowTenUnitsPerPageSeparatorsIncluded) {
  LangGuard ko(AppLang::ko);
  const QString nine(9, u'a');
  // 9 + 2 + 18 = 29 units over 3 pages: scanned; one more unit opens.
  const auto e = expectThrows<PdfScannedError>([&] {
    // The blank page counts as one of the three pages but adds no separator, so only one pair of
    // newlines enters the sum.
    pdfTextFromPages({nine, QString(), QString(18, u'b')});
  });
  EXPECT_EQ(e.pages(), 3);
  EXPECT_EQ(e.message(), QStringLiteral("추출할 텍스트가 없는 스캔본 PDF 입니다 (3페이지)"));
  EXPECT_EQ(errorText(e), e.message());
  // 9 + 2 + 19 = 30 units is exactly ten per page, which is enough: only a smaller total counts as
  // a scan.
  const OpenedText t = pdfTextFromPages({nine, QString(), QString(19, u'b')});
  EXPECT_EQ(t.text, nine + QStringLiteral("\n\n") + QString(19, u'b'));

  LangGuard en(AppLang::en);
  // The Korean text is the lookup key, so the English wording is not fixed here. The check for the
  // digit shows that the placeholder was filled in.
  EXPECT_EQ(
      PdfScannedError(2).message(),
      trf(QStringLiteral("추출할 텍스트가 없는 스캔본 PDF 입니다 ({n}페이지)"), {{QStringLiteral("n"), 2}}));
  EXPECT_TRUE(PdfScannedError(2).message().contains(u'2'));
}

TEST(PdfPageText, JoinsPagesMergesWrappedLinesAndIndexes) {
  // Blank pages stand both in the middle and at the end, so neither a doubled separator nor a
  // trailing one may appear.
  const OpenedText t = pdfTextFromPages({QStringLiteral("The quick brown\nfox jumps."), QString(),
                                         QStringLiteral("Chapter two\nbegins here."), QString()});
  // The blank page leaves no paragraph of its own; wrapped lines are joined.
  EXPECT_EQ(t.text, QStringLiteral("The quick brown fox jumps.\n\nChapter two begins here."));
  EXPECT_EQ(t.encoding, QStringLiteral("pdf"));
  EXPECT_EQ(t.detection.encoding, QStringLiteral("pdf"));
  EXPECT_EQ(t.detection.confidence, 1.0);
  ASSERT_EQ(t.detection.candidates.size(), 1);
  EXPECT_EQ(t.detection.candidates[0].encoding, QStringLiteral("pdf"));
  EXPECT_FALSE(t.looksBinary);
  EXPECT_EQ(t.hash, contentHash(t.text));
  // The index must be built from the joined text. Offsets taken from the separate pages would be
  // wrong after the lines are merged.
  EXPECT_EQ(t.index, buildTextIndex(t.text));
}

TEST(PdfPageText, EachPageIsFoundWhereItsTextBegins) {
  const QStringList pages = {QStringLiteral("The quick brown\nfox jumps."), QString(),
                             QStringLiteral("Chapter two\nbegins here."), QString(),
                             QStringLiteral("Three\r\nends.")};
  const OpenedText t = pdfTextFromPages(pages);
  // The result keeps one entry per page, with -1 for a page without text, so positions still match
  // page numbers: here 0, -1, 28, -1, 54. A page's raw text cannot simply be searched for, because
  // its line breaks became spaces. An extra character at the end moves no start, yet the mismatch
  // still empties the result.
  const QList<qint64> starts = pdfPageStarts(pages, t.text);
  ASSERT_EQ(starts.size(), 5);
  EXPECT_EQ(starts[0], 0);
  EXPECT_EQ(starts[1], -1);
  EXPECT_EQ(starts[2], t.text.indexOf(QStringLiteral("Chapter two")));
  EXPECT_EQ(starts[3], -1);
  EXPECT_EQ(starts[4], t.text.indexOf(QStringLiteral("Three")));
  // A text that is not made of these pages gives none.
  EXPECT_TRUE(pdfPageStarts(pages, t.text + QStringLiteral("x")).isEmpty());
  EXPECT_TRUE(pdfPageStarts(pages, QStringLiteral("other")).isEmpty());
}

TEST_F(PdfFiles, OpensTextInReadingOrder) {
  // The right column is written first, so the expected order can only come from the positions on
  // the page, not from the order in the file.
  const QString p =
      write("book.pdf", PdfBuilder()
                            .page({PdfTextRun{300, 100, "right column"}, PdfTextRun{72, 100, "Left column"},
                                   PdfTextRun{72, 140, "A second row that ends here."}})
                            .page()
                            .linesPage({"Page three starts", "and goes on."}));
  const PdfOpenResult r = openPdfSync(p);
  EXPECT_EQ(r.path, p);
  EXPECT_EQ(r.text.text, QStringLiteral("Left column right column A second row that ends here.\n\n"
                                        "Page three starts and goes on."));
  EXPECT_EQ(r.text.hash, contentHash(r.text.text));
  // The two newlines between the pages make three lines: the first paragraph, the empty line and
  // the second paragraph.
  EXPECT_EQ(r.text.index.lineStarts.size(), 3);
}

TEST_F(PdfFiles, PagesReadOnSeveralThreadsGiveTheTextAndPageStartsOfOne) {
  if (usableCpus() < 2)
    GTEST_SKIP() << "needs two CPUs to read on several threads";
  // Enough pages for several threads; page 7 is blank and page 23 is no page
  // at all (its object is a string), which Poppler skips.
  constexpr int kPages = 48, kBlank = 6, kBroken = 22;
  PdfBuilder b;
  for (int i = 0; i < kPages; ++i) {
    QStringList lines;
    // Pages carry one to five lines in turn, so their lengths differ and a page put in the wrong
    // place changes the text.
    for (int l = 0; l <= i % 5; ++l)
      lines << QStringLiteral("Page %1 line %2 of the long text.").arg(i + 1).arg(l + 1);
    if (i == kBlank)
      b.page();
    else
      b.linesPage(lines);
  }
  QByteArray bytes = b.build();
  // Relies on the builder's object numbering: index 22 gives 4 + 44, so the search is for object
  // 48. A change in that numbering must be followed here.
  const QByteArray brokenObj = QByteArray::number(4 + 2 * kBroken) + " 0 obj\n";
  const qsizetype at = bytes.indexOf(brokenObj);
  ASSERT_GE(at, 0);
  const qsizetype dict = at + brokenObj.size();
  const qsizetype end = bytes.indexOf(">>\nendobj", dict) + 2;
  // The string has exactly the length of the dictionary it replaces, two parentheses included, so
  // the byte offsets of the later objects stay valid and only this page is damaged.
  bytes.replace(dict, end - dict, "(" + QByteArray(end - dict - 2, 'x') + ")");
  const QString p = path("many.pdf");
  {
    // The inner scope closes the file, which flushes it, before anything opens it.
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }

  // The single-CPU result is the reference. Its own content is checked further down, so two
  // equally wrong results would not pass.
  const PdfOpenResult one = onOneCpu([&] { return openPdfSync(p); });
  const PdfOpenResult many = openPdfSync(p);
  EXPECT_EQ(many.text.text, one.text.text);
  EXPECT_EQ(many.text.hash, one.text.hash);
  EXPECT_EQ(many.text.index, one.text.index);
  EXPECT_EQ(many.pageStarts, one.pageStarts);

  // The pages are all there, in order, each where its start says.
  ASSERT_EQ(one.pageStarts.size(), kPages);
  EXPECT_EQ(one.pageStarts[kBlank], -1);
  EXPECT_TRUE(one.text.text.startsWith(QStringLiteral("Page 1 line 1")));
  EXPECT_FALSE(one.text.text.contains(QStringLiteral("Page %1 line").arg(kBroken + 1)));
  qint64 last = -1;
  int found = 0;
  for (int i = 0; i < kPages; ++i) {
    const qint64 start = one.pageStarts[i];
    if (start < 0)
      continue;
    // Starts must rise strictly. Beginning from -1 lets the first page start at 0.
    EXPECT_GT(start, last) << i;
    last = start;
    EXPECT_TRUE(QStringView(one.text.text).sliced(start).startsWith(u"Page ")) << i;
    ++found;
  }
  // The blank page and the broken one both have a negative start, which leaves 46 of the 48 pages.
  EXPECT_EQ(found, kPages - 2);
}

TEST_F(PdfFiles, TypographicLigaturesAreReadAsTheirLetters) {
  // The font names the glyphs /fi, /fl, /ff...: Poppler reports U+FB01 and so on.
  const QString p =
      write("ligatures.pdf", PdfBuilder().linesPage({QString::fromUtf16(u"The \uFB01rst \uFB02oor"),
                                                     QString::fromUtf16(u"o\uFB00ers a su\uFB03x")}));
  const PdfOpenResult r = openPdfSync(p);
  EXPECT_EQ(r.text.text, QStringLiteral("The first floor offers a suffix"));
  for (QChar c : r.text.text)
    EXPECT_FALSE(c.unicode() >= 0xFB00 && c.unicode() <= 0xFB06);
}

TEST_F(PdfFiles, OpensQtWrittenTextWithEmbeddedFonts) {
  const QString p = path("qt.pdf");
  ASSERT_TRUE(fixture::writeQtTextPdf(
      p, {{QStringLiteral("Hello from the opening page,"), QStringLiteral("wrapped onto a second line.")},
          {QStringLiteral("1. A list item on page two")}}));
  // Goes through the asynchronous entry point, where the other text tests call the synchronous
  // one.
  const PdfOpenResult r = test::wait(PdfLoader::open(p));
  EXPECT_EQ(r.text.text,
            QStringLiteral(
                "Hello from the opening page, wrapped onto a second line.\n\n1. A list item on page two"));
}

TEST_F(PdfFiles, ImageOnlyPdfIsScanned) {
  const QString p = path("scan.pdf");
  ASSERT_TRUE(fixture::writeImageOnlyPdf(p, 4));
  try {
    test::wait(PdfLoader::open(p));
    FAIL() << "no failure";
  } catch (const PdfScannedError &e) {
    EXPECT_EQ(e.pages(), 4);
  }
  // A page number alone on each page is still too little text.
  const QString numbers = write("numbers.pdf", PdfBuilder().linesPage({"1"}).linesPage({"2"}));
  // "1", a separator and "2" make 4 units, well below the 20 that two pages need.
  EXPECT_EQ(expectThrows<PdfScannedError>([&] { openPdfSync(numbers); }).pages(), 2);
}

TEST_F(PdfFiles, PasswordProtectedPdfFailsToOpen) {
  const QString p =
      write("locked.pdf",
            PdfBuilder().linesPage({"A secret text that needs the password."}).userPassword("hunter2"));
  expectThrows<FormatError>([&] { openPdfSync(p); });
  // The fixture is a real encrypted document: the password opens it.
  auto doc = Poppler::Document::load(p, QByteArray(), "hunter2");
  ASSERT_TRUE(doc);
  ASSERT_FALSE(doc->isLocked());
  EXPECT_TRUE(doc->page(0)->text(QRectF()).contains(QStringLiteral("secret text")));
}

TEST_F(PdfFiles, UnreadableDamagedAndEmptyFilesFail) {
  LangGuard ko(AppLang::ko);
  // Missing: the file system's error, naming the path.
  const QString missing = path("missing.pdf");
  const auto gone = expectThrows<AppError>([&] { openPdfSync(missing); });
  EXPECT_TRUE(gone.message().contains(missing));
  EXPECT_THROW(test::wait(PdfLoader::open(missing)), AppError);

  QFile junk(path("junk.pdf"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("this is not a PDF at all\n");
  junk.close();
  expectThrows<FormatError>([&] { openPdfSync(junk.fileName()); });

  const QString empty = write("empty.pdf", PdfBuilder());
  // The scan error is caught first, because a handler for a base class placed ahead of it would
  // take it.
  try {
    openPdfSync(empty);
    FAIL() << "no failure";
  } catch (const PdfScannedError &) {
    FAIL() << "a PDF without pages is not a scan";
  } catch (const FormatError &e) {
    EXPECT_EQ(e.message(), QStringLiteral("빈 PDF 입니다"));
  }
}

TEST_F(PdfFiles, FileHashIsTheSha256OfTheWholeFile) {
  // Larger than one read chunk, and not a PDF at all: the hash never parses.
  QByteArray bytes;
  // 300,000 is not a multiple of any power of two above 32, so reading in such chunks leaves a
  // short last one, and losing it would change the digest.
  for (int i = 0; i < 300000; ++i)
    bytes += char(i * 31 + (i >> 7));
  QFile f(path("damaged.pdf"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  f.close();
  const QString want =
      QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
  EXPECT_EQ(test::wait(pdfFileHash(f.fileName())), want);

  // An empty file has a digest like any other, that of zero bytes. Only a file that cannot be read
  // is an error.
  QFile e(path("empty.bin"));
  ASSERT_TRUE(e.open(QIODevice::WriteOnly));
  e.close();
  EXPECT_EQ(test::wait(pdfFileHash(e.fileName())),
            QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  EXPECT_THROW(test::wait(pdfFileHash(path("missing.pdf"))), AppError);
}
