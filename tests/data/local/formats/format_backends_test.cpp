/*
 * Checks every row of bookFormats() against the backend that formatBackend() returns for its kind.
 * The contract test looks up a maker function by kind in fixtures(), lets it write a small valid
 * book into a temporary directory, then calls each operation the backend offers and compares the
 * results with the Fixture and with the row. The FIFO test needs no fixture: it puts a pipe, or a
 * link to one, under a name with the row's first ending and expects the same refusal from the
 * operations it tries. Operations are nullable members of the backend, so a test calls an optional
 * one only after seeing that it is set.
 */
#include "core/util/errors.h"
#include "core/util/file_open.h"
#include "data/local/formats/format_registry.h"
#include "domain/formats/book_formats.h"
#include "support/async_wait.h"
#include "support/epub_builder.h"
#include "support/fifo.h"
#include "support/page_fixtures.h"
#include "support/pdf_builder.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

using namespace parvel;

namespace {

// A small book of each kind, built by code: its path, and what its text or
// its pages must show.
struct Fixture {
  QString path;
  QString words; // in the text (text rows)
  int pages = 0; // page rows and PDFs
};

using MakeFixture = std::function<Fixture(const QTemporaryDir &dir)>;

// The expected words are on the second line and are not ASCII, so a match needs both correct UTF-8
// decoding and reading past the first line break.
Fixture textBook(const QTemporaryDir &dir) {
  const QString path = dir.filePath(QStringLiteral("notes.txt"));
  EXPECT_TRUE(test::writeBytes(path, QStringLiteral("첫 줄입니다\n둘째 줄\n").toUtf8()));
  return {path, QStringLiteral("둘째 줄"), 0};
}

Fixture epubBook(const QTemporaryDir &dir) {
  const QString path = dir.filePath(QStringLiteral("book.epub"));
  EXPECT_TRUE(fixture::EpubBuilder()
                  .chapter("c1.xhtml", fixture::EpubBuilder::xhtml(QStringLiteral("<p>epub words</p>")))
                  .writeTo(path));
  return {path, QStringLiteral("epub words"), 0};
}

// Serves two rows, so it carries both expectations: the words on its first page for a text open,
// and a count of 2 for page starts and page opens.
Fixture pdfBook(const QTemporaryDir &dir) {
  const QString path = dir.filePath(QStringLiteral("paper.pdf"));
  EXPECT_TRUE(fixture::PdfBuilder()
                  .linesPage({QStringLiteral("pdf words")})
                  .linesPage({QStringLiteral("second page")})
                  .writeTo(path));
  return {path, QStringLiteral("pdf words"), 2};
}

Fixture archiveBook(const QTemporaryDir &dir) {
  const QString path = dir.filePath(QStringLiteral("comic.cbz"));
  EXPECT_TRUE(fixture::ZipBuilder()
                  .stored(QStringLiteral("01.png"), test::imageBytes("png", 40, 60, 1))
                  .stored(QStringLiteral("02.png"), test::imageBytes("png", 40, 60, 2))
                  .stored(QStringLiteral("03.jpg"), test::imageBytes("jpg", 40, 60, 3))
                  .writeTo(path));
  return {path, {}, 3};
}

// One picture lies in a subfolder, so the count of 2 is reached only by a backend that also looks
// below the top folder.
Fixture folderBook(const QTemporaryDir &dir) {
  const QString path = dir.filePath(QStringLiteral("pictures"));
  EXPECT_TRUE(test::writeBytes(path + QStringLiteral("/a.png"), test::imageBytes("png", 40, 60, 1)));
  EXPECT_TRUE(test::writeBytes(path + QStringLiteral("/b/c.jpg"), test::imageBytes("jpg", 40, 60, 2)));
  return {path, {}, 2};
}

// One fixture per row of the table: a row added without one fails here.
const std::map<BookKind, MakeFixture> &fixtures() {
  // Built once, on the first call. Returning a reference matters: the test compares find() from
  // one call with end() from another, which is valid only on the same map.
  static const std::map<BookKind, MakeFixture> all{
      {BookKind::text, textBook},
      {BookKind::epub, epubBook},
      {BookKind::pdf, pdfBook},
      {BookKind::pdfPage, pdfBook},
      {BookKind::imageArchive, archiveBook},
      {BookKind::imageSeq, folderBook},
  };
  return all;
}

// Each row's backend offers what its row promises (and nothing it does
// not), and each operation it offers works on a book of the row.
TEST(FormatBackends, EveryRowOfTheTableKeepsTheContract) {
  for (const BookFormat &row : bookFormats()) {
    SCOPED_TRACE(storedKindText(row.kind).toStdString());
    const FormatBackend &backend = formatBackend(row.kind);
    EXPECT_EQ(backend.loader, row.loader);

    // What a row must offer follows from its screen and original. A textReader row whose original
    // is pdfPages needs both openText and openPages, while an imageViewer row with another
    // original needs openPages alone.
    const bool showsText = row.screen == BookScreen::textReader;
    const bool showsPages = row.screen == BookScreen::imageViewer || row.original == BookOriginal::pdfPages;
    // Fatal, unlike the checks around it, because identity is called below without a test for
    // null. A failure here ends the whole test, so later rows are not tried.
    ASSERT_NE(backend.identity, nullptr);
    EXPECT_EQ(backend.openText != nullptr, showsText);
    EXPECT_EQ(backend.openPages != nullptr, showsPages);
    EXPECT_EQ(backend.openLayout != nullptr, row.original == BookOriginal::epubWeb);

    const auto made = fixtures().find(row.kind);
    ASSERT_NE(made, fixtures().end()) << "no fixture for the row";
    QTemporaryDir dir;
    const Fixture book = made->second(dir);
    const QString identity = backend.identity(book.path);
    EXPECT_FALSE(identity.isEmpty());
    // The missing path carries the row's own first ending, so the name alone gives no ground for
    // the error. A row without endings uses the bare name, since front() needs a non-empty list.
    EXPECT_THROW(backend.identity(
                     dir.filePath(QStringLiteral("missing") +
                                  (row.endings.empty() ? QString() : row.endings.front().text.toString()))),
                 std::exception);

    if (backend.openText) {
      OpenedReading opened = test::wait(backend.openText(book.path, std::nullopt, dir.filePath("covers")));
      EXPECT_TRUE(opened.text.text.text.contains(book.words));
      EXPECT_EQ(opened.record.localPath, book.path);
      EXPECT_EQ(opened.record.type, row.readsAs);
      EXPECT_EQ(opened.record.charCount, opened.text.text.text.size());
      // A text is its own identity; a PDF is kept under its file's hash, which
      // its text does not give.
      if (row.original == BookOriginal::pdfPages) {
        EXPECT_EQ(opened.pageStarts.size(), book.pages);
      } else {
        // The hash in the record and the result of identity() come from separate calls and must
        // agree.
        EXPECT_EQ(opened.record.hash, identity);
      }
    }
    // An early open is one the first text open of the same book takes.
    if (backend.openEarly || backend.savesCovers) {
      ASSERT_NE(backend.openText, nullptr);
    }
    // Nothing is taken from openEarly directly. Its effect is seen through the openText that
    // follows, which gets the same path and the same covers folder.
    if (backend.openEarly) {
      const QString covers = dir.filePath(QStringLiteral("covers"));
      backend.openEarly(book.path, covers);
      OpenedReading early = test::wait(backend.openText(book.path, std::nullopt, covers));
      EXPECT_TRUE(early.text.text.text.contains(book.words));
      EXPECT_EQ(early.record.hash, identity);
    }
    if (backend.openPictures) {
      EXPECT_NE(backend.openPictures(book.path), nullptr);
    }
    if (backend.openPages) {
      // No hash is passed here, so the backend has to supply the one that is compared with
      // identity below.
      OpenedPages opened = test::wait(backend.openPages(book.path, {.width = 600}));
      ASSERT_NE(opened.pages, nullptr);
      EXPECT_EQ(opened.pages->count(), book.pages);
      EXPECT_EQ(opened.record.hash, identity);
      EXPECT_EQ(opened.record.type, row.readsAs);
      // Names are optional, but a backend that gives them must give one for each page.
      EXPECT_TRUE(opened.names.isEmpty() || opened.names.size() == book.pages);
      // For an image book charCount holds the number of pages, so an archive of three pictures
      // reports 3.
      if (row.imageBook) {
        EXPECT_EQ(opened.record.charCount, book.pages);
      }
      for (int i = 0; i < book.pages; ++i)
        EXPECT_FALSE(test::wait(opened.pages->page(i)).isEmpty()) << "page " << i;
      opened.pages->dispose();
    }
    if (backend.openLayout) {
      const ExtractedEpub layout =
          test::wait(backend.openLayout(book.path, dir.filePath(QStringLiteral("cache")), identity));
      EXPECT_FALSE(layout.spineFiles.isEmpty());
      EXPECT_TRUE(QDir(layout.folder).exists());
    }
  }
}

// A FIFO (or a link to one) named as a book of the row: every operation of
// the backend refuses it with the line that says so, and none waits in its open.
TEST(FormatBackends, ABookThatIsAFifoIsRefusedByEveryOperationWithoutWaiting) {
  // Applies to each asynchronous wait separately, not to the test as a whole.
  constexpr std::chrono::seconds kLimit(10);
  for (const BookFormat &row : bookFormats()) {
    if (row.endings.empty())
      continue; // a folder of pictures
    for (const bool throughLink : {false, true}) {
      SCOPED_TRACE(storedKindText(row.kind).toStdString() + (throughLink ? " through a link" : ""));
      const FormatBackend &backend = formatBackend(row.kind);
      QTemporaryDir dir;
      const QString fifo = dir.filePath(QStringLiteral("pipe"));
      const QString book = dir.filePath(QStringLiteral("book") + row.endings.front().text.toString());
      test::makeFifo(throughLink ? fifo : book);
      if (throughLink)
        ASSERT_TRUE(QFile::link(fifo, book));
      // Made from the path handed to the backend, also when that path is a link. The checks use
      // contains, so an error may add its own words around this line.
      const QString refusal = specialFileRefusal(book);
      // Turns the outcome of a call into text. A call that does not throw gives "opened", which
      // lacks the refusal, so the check fails and prints that word.
      const auto answer = [](const std::function<void()> &call) {
        try {
          call();
          return QStringLiteral("opened");
        } catch (const std::exception &e) {
          return errorText(e);
        }
      };
      const QString covers = dir.filePath(QStringLiteral("covers"));
      QString identity;
      // Opening a FIFO for reading normally blocks until a writer appears, and identity is a
      // direct call with nothing to wait on, so finishesWithin bounds it. The list names the FIFO
      // itself, never the link.
      EXPECT_TRUE(test::finishesWithin([&] { identity = answer([&] { backend.identity(book); }); },
                                       {throughLink ? fifo : book}));
      EXPECT_TRUE(identity.contains(refusal)) << identity.toStdString();
      if (backend.openText) {
        const QString text =
            answer([&] { test::wait(backend.openText(book, std::nullopt, covers), kLimit); });
        EXPECT_TRUE(text.contains(refusal)) << text.toStdString();
      }
      if (backend.openEarly) {
        // Called outside answer, so it must neither throw nor block on the pipe. The refusal has
        // to come out of the openText after it.
        backend.openEarly(book, covers);
        const QString early =
            answer([&] { test::wait(backend.openText(book, std::nullopt, covers), kLimit); });
        EXPECT_TRUE(early.contains(refusal)) << early.toStdString();
      }
      if (backend.openPages) {
        // Run once without a hash and once with a 64-character one: a backend that is given the
        // hash may have no need to read the file for it, yet must still refuse.
        for (const std::optional<QString> &hash :
             {std::optional<QString>(), std::optional(QString(64, u'a'))}) {
          const QString pages =
              answer([&] { test::wait(backend.openPages(book, {.width = 600, .hash = hash}), kLimit); });
          EXPECT_TRUE(pages.contains(refusal)) << pages.toStdString();
        }
      }
      if (backend.openLayout) {
        // The identity variable holds an error text in this test, not a hash, so a 64-character
        // string is passed in its place.
        const QString layout = answer([&] {
          test::wait(backend.openLayout(book, dir.filePath(QStringLiteral("cache")), QString(64, u'a')),
                     kLimit);
        });
        EXPECT_TRUE(layout.contains(refusal)) << layout.toStdString();
      }
    }
  }
}

} // namespace
