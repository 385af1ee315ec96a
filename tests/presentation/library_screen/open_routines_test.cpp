/*
 * Writes small CBZ, EPUB, PDF and text files to disk, opens them through openPathAndRead and
 * checks which screen ends up on top and which book it holds. The file's ending picks the routine;
 * for a PDF, the mode stored under the hash of its bytes then decides between the page viewer and
 * the text reader, so the tests set that mode between two opens of one file. Each test calls
 * start() first, because home is the context of the opens. Where waiting for the reader is turned
 * off, the open is simply awaited; otherwise openAndNote runs it beside the test, which meanwhile
 * answers the dialog or closes the reader.
 */
#include "presentation/library_screen/open_routines.h"

#include "home_fixture.h"

#include "application/library/book_opens_as.h"
#include "application/library/library_list_model.h"
#include "data/local/formats/pdf/pdf_file_hash.h"
#include "presentation/epub_web/epub_web_screen.h"
#include "presentation/library_screen/books_tab.h"

#include "application/viewer/viewer_chrome_state.h"
#include "presentation/reader/reader_line_model.h"
#include "presentation/reader/reader_view.h"
#include "presentation/viewer/image_viewer_bars.h"
#include "presentation/viewer/image_viewer_screen.h"
#include "support/epub_builder.h"
#include "support/page_fixtures.h"
#include "support/pdf_builder.h"
#include "support/zip_builder.h"

using namespace parvel;
using namespace parvel::home_test;
using namespace std::chrono_literals;

namespace {

using OpenRoutines = HomeFixture;

// Runs an open without blocking the test and sets the flag once it has completed, so a test can
// check both that it is still waiting and that it has ended. The container is held by reference
// and the flag by pointer across the suspension, so both have to outlive the task; the callers
// keep the returned task in a local until the flag is set.
QCoro::Task<> openAndNote(QWidget *context, ProviderContainer &ref, QString path, OpenOptions o, bool *done) {
  QCoro::Task<> opening = openPathAndRead(context, ref, std::move(path), o);
  co_await std::move(opening);
  *done = true;
}

TEST_F(OpenRoutines, EndingsChooseTheRoutineInAnyLetterCase) {
  start();
  const QString comic = dir.filePath(QStringLiteral("COMIC.CBZ"));
  // Only the archive's own ending is in capitals; that is the one under test, not the image's
  // inside it.
  ASSERT_TRUE(
      fixture::ZipBuilder().stored(QStringLiteral("p1.png"), test::imageBytes("PNG", 40, 60)).writeTo(comic));
  // With the default options an open lasts until its reader is closed, and nothing here would
  // close it while test::wait blocks.
  test::wait(openPathAndRead(home, *container, comic, {.waitReaderClosed = false}));
  ASSERT_EQ(nav->top()->objectName(), QStringLiteral("imageViewer"));
  EXPECT_EQ(static_cast<ImageViewerScreen *>(nav->top())->state()->book().localPath, comic);
  nav->popToRoot();

  const QString epub = dir.filePath(QStringLiteral("Book.EPUB"));
  ASSERT_TRUE(
      fixture::EpubBuilder()
          .title(QStringLiteral("겨울 책"))
          .creator(QStringLiteral("작가"))
          .chapter("c1.xhtml", fixture::EpubBuilder::xhtml(QStringLiteral("<p>첫 문단 <b>굵게</b></p>")))
          .writeTo(epub));
  test::wait(openPathAndRead(home, *container, epub, {.waitReaderClosed = false}));
  ReaderScreen *r = readerOf(epub);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->view()->book().type, BookKind::epub);
  EXPECT_EQ(r->view()->book().title, QStringLiteral("겨울 책"));
  EXPECT_EQ(r->view()->book().author, QStringLiteral("작가"));
  nav->popToRoot();

  const QString pdf = dir.filePath(QStringLiteral("Notes.PDF"));
  ASSERT_TRUE(fixture::writeQtTextPdf(pdf, {{QStringLiteral("A page of plain words to read here.")}}));
  test::wait(openPathAndRead(home, *container, pdf, {.waitReaderClosed = false}));
  // A PDF never read as text opens as its pages.
  ASSERT_EQ(nav->top()->objectName(), QStringLiteral("imageViewer"));
  // Taken as a copy, because the hash is still needed after popToRoot has closed the viewer.
  const Book shown = static_cast<ImageViewerScreen *>(nav->top())->state()->book();
  EXPECT_EQ(shown.type, BookKind::pdf);
  EXPECT_EQ(shown.title, QStringLiteral("Notes"));
  EXPECT_EQ(shown.hash, fileSha256Hex(pdf));
  EXPECT_EQ(pdfModeOf(store, shown.hash), kPdfModePage);
  nav->popToRoot();
  // Once read as text, it opens in the reader with its text.
  setPdfMode(store, shown.hash, kPdfModeText);
  // Same path and same bytes as before: the stored mode alone changes which screen opens.
  test::wait(openPathAndRead(home, *container, pdf, {.waitReaderClosed = false}));
  r = readerOf(pdf);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->view()->book().type, BookKind::pdf);
  EXPECT_EQ(r->view()->book().title, QStringLiteral("Notes"));
  EXPECT_EQ(r->view()->book().hash, fileSha256Hex(pdf));
  // The page's one sentence has 35 characters, so a count above 20 shows that its text was
  // extracted and stored with the book.
  EXPECT_GT(store.book(fileSha256Hex(pdf))->charCount, 20);
  nav->popToRoot();

  // Other endings, or none, are texts.
  const QString log = writeFile(QStringLiteral("notes.log"), QByteArray("a log line\n"));
  test::wait(openPathAndRead(home, *container, log, {.waitReaderClosed = false}));
  ASSERT_NE(readerOf(log), nullptr);
  EXPECT_EQ(readerOf(log)->view()->book().type, BookKind::text);
}

TEST_F(OpenRoutines, DocumentsWithoutTextSayWhy) {
  start();
  const QString scan = dir.filePath(QStringLiteral("scan.pdf"));
  // Two pages that hold only images; the dialog's message below has to name the same count.
  ASSERT_TRUE(fixture::writeImageOnlyPdf(scan, 2));
  // Read as text before: the scanned PDF's choice says why, and "닫기" ends the open.
  Book record;
  // The record and the mode are found by the hash of the file's bytes, so it is computed from the
  // scan itself. Both are stored before the open: without the text mode the PDF would open as
  // pages and no dialog would come.
  record.hash = fileSha256Hex(scan);
  record.title = QStringLiteral("scan");
  record.localPath = scan;
  record.encoding = QStringLiteral("pdf");
  record.type = BookKind::pdf;
  record.updatedAt = Instant::now();
  store.putBook(record);
  setPdfMode(store, record.hash, kPdfModeText);
  bool ended = false;
  // The open stops at the dialog, so awaiting it here would block the click that answers it.
  QCoro::Task<> opening = openAndNote(home, *container, scan, {}, &ended);
  QDialog *choice = nullptr;
  // The assignment inside the condition is meant: it keeps the dialog for the checks below and
  // ends the wait once the pointer is not null.
  ASSERT_TRUE(test::waitUntil(
      [&] { return (choice = window.findChild<QDialog *>(QStringLiteral("choiceDialog"))); }));
  EXPECT_EQ(choice->findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("스캔본 PDF"));
  EXPECT_TRUE(choice->findChild<QLabel *>(QStringLiteral("message"))
                  ->text()
                  .startsWith(QStringLiteral("추출할 텍스트가 없는 스캔본 PDF 입니다 (2페이지).")));
  EXPECT_EQ(choice->findChild<QPushButton *>(QStringLiteral("choice2"))->text(), QStringLiteral("원본 보기"));
  choice->findChild<QPushButton *>(QStringLiteral("choice0"))->click();
  // The default options wait for a reader to close, but none was opened, so the answer alone
  // completes the open.
  ASSERT_TRUE(test::waitUntil([&] { return ended; }));
  EXPECT_TRUE(snack().isEmpty()) << snack().toStdString();
  EXPECT_EQ(nav->top(), home);

  // An EPUB without text has its own layout: the web view shows it, under
  // the hash of the whole file.
  SnackBarHost::of(&window)->removeAll();
  const QString empty = dir.filePath(QStringLiteral("pictures.epub"));
  ASSERT_TRUE(
      fixture::EpubBuilder().chapter("c1.xhtml", fixture::EpubBuilder::xhtml(QString())).writeTo(empty));
  test::wait(openPathAndRead(home, *container, empty, {.waitReaderClosed = false}));
  // The cast gives null for any other screen, so only the web view ends the wait. The 30 seconds
  // are a limit, not a delay.
  ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<EpubWebScreen *>(nav->top()) != nullptr; }, 30s));
  EXPECT_EQ(static_cast<EpubWebScreen *>(nav->top())->book().hash, fileSha256Hex(empty));
  EXPECT_TRUE(snack().isEmpty()) << snack().toStdString();
  nav->popToRoot();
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
  EXPECT_EQ(store.mappedPathForHash(hash), path);

  // Waiting, it completes only once the reader has closed.
  nav->popToRoot();
  const QString plain = writeFile(QStringLiteral("plain/b.txt"), QByteArray("plain unit\n"));
  bool done = false;
  // waitReaderClosed is left at its default here, which is the waiting case.
  QCoro::Task<> waiting = openAndNote(home, *container, plain, {.mapRootId = -1}, &done);
  ReaderScreen *b = readerOf(plain);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(test::drainQueue()); // what the push resumed has run: the open waits on the reader
  EXPECT_FALSE(done);
  // Read before popRoute, since the reader must not be used once it is closing.
  const QString plainHash = b->view()->book().hash;
  b->popRoute();
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  EXPECT_EQ(nav->top(), home);
  // A plain folder unit (root id -1) records no mapping.
  EXPECT_FALSE(store.mappedPathForHash(plainHash).has_value());
}

} // namespace

// The unnamed namespace has closed above, but its OpenRoutines alias stays visible in the rest of
// the file, so this test belongs to the same suite.
TEST_F(OpenRoutines, TextModeOverThePdfPagesOpensAtTheFirstCharacterOfThePageShown) {
  start();
  const QString pdf = dir.filePath(QStringLiteral("Ten.pdf"));
  QList<QStringList> pages;
  // Pages of several paragraphs: the text runs far past one screen.
  for (int i = 1; i <= 10; ++i) {
    QStringList lines{QStringLiteral("Page %1 begins with these plain words.").arg(i)};
    // With the opening line this makes 9 paragraphs a page and 90 in all, so the start of page 3
    // cannot be confused with the start of the text.
    for (int k = 0; k < 8; ++k)
      lines << QStringLiteral("Paragraph %1 of this page says a little more.").arg(k + 1);
    pages << lines;
  }
  ASSERT_TRUE(fixture::writeQtTextPdf(pdf, pages));
  test::wait(openPathAndRead(home, *container, pdf, {.waitReaderClosed = false}));
  ASSERT_EQ(nav->top()->objectName(), QStringLiteral("imageViewer"));
  auto *viewer = static_cast<ImageViewerScreen *>(nav->top());
  // Pages count from 0 here, so 2 is the third page, the one whose first words are looked up
  // below.
  viewer->state()->goTo(2); // page 3 of 10
  viewer->setChrome(true);
  ASSERT_NE(viewer->topBar()->textModeButton(), nullptr);
  viewer->topBar()->textModeButton()->click();

  ReaderScreen *r = readerOf(pdf);
  ASSERT_NE(r, nullptr);
  ReaderView *view = r->view();
  const qint64 start = view->model()->text().indexOf(QStringLiteral("Page 3 begins"));
  // Rules out both -1, the words not found, and 0, where a reader that ignored the page would open
  // as well.
  ASSERT_GT(start, 0);
  // The offset is compared only once the page information is there; before that the position is
  // not settled.
  ASSERT_TRUE(test::waitUntil([&] { return view->position()->pageInfo().has_value(); }, 5s));
  EXPECT_EQ(view->position()->offset(), start);
  // The bars show over a document's text: its first line is below the top bar.
  ASSERT_TRUE(view->chrome()->visible());
  // The position alone could be right while the top bar hides the line, so the first offset really
  // seen is checked too.
  EXPECT_EQ(view->firstSeenOffset(), start);
  EXPECT_TRUE(view->model()->text().mid(view->firstSeenOffset()).startsWith(QStringLiteral("Page 3 begins")));
}

TEST_F(OpenRoutines, APdfReadAsPagesShowsItsPageInTheLibraryAndAsTextItsOffset) {
  start();
  const QString pdf = dir.filePath(QStringLiteral("Ten pages.pdf"));
  QList<QStringList> pages;
  for (int i = 1; i <= 10; ++i)
    pages << QStringList{QStringLiteral("Page %1 holds a few plain words.").arg(i)};
  ASSERT_TRUE(fixture::writeQtTextPdf(pdf, pages));
  const QString hash = fileSha256Hex(pdf);
  LibraryListModel *m = home->booksTabView()->model();
  // A book not yet listed gives an empty string instead of an invalid index, so the waits below
  // can poll this before the library has been read again.
  auto rowSubtitle = [&] {
    const int row = m->rowOfBook(hash);
    return row < 0 ? QString() : m->data(m->index(row), LibraryListModel::SubtitleRole).toString();
  };
  auto cardSubtitle = [&] {
    // The row count is checked first because an empty list has no row 0 to ask for its kind.
    return m->rowCount() > 0 && m->kindAt(0) == LibraryListModel::Kind::continueCard
               ? m->data(m->index(0), LibraryListModel::SubtitleRole).toString()
               : QString();
  };

  // As pages: page 4 of 10 is 40 %, on the row and on the continue card.
  test::wait(openPathAndRead(home, *container, pdf, {.waitReaderClosed = false}));
  ASSERT_EQ(nav->top()->objectName(), QStringLiteral("imageViewer"));
  // Index 3 is the fourth page: 4 of 10 gives the 40.0% expected below.
  static_cast<ImageViewerScreen *>(nav->top())->state()->goTo(3);
  nav->maybePop();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 5s));
  // The library is read again once the viewer has closed.
  ASSERT_TRUE(test::waitUntil([&] { return !cardSubtitle().isEmpty(); }, 5s));
  EXPECT_TRUE(rowSubtitle().startsWith(QStringLiteral("40.0% (4/10쪽) · "))) << rowSubtitle().toStdString();
  // Never read as text, it counts its pages, not a zero of characters.
  EXPECT_EQ(rowSubtitle().section(u'\n', 0, 0), QStringLiteral("40.0% (4/10쪽) · 10쪽 · pdf"));
  EXPECT_TRUE(cardSubtitle().startsWith(QStringLiteral("40.0% · "))) << cardSubtitle().toStdString();

  // As text: the text reader's offset over the text's length, as before.
  setPdfMode(store, hash, kPdfModeText);
  test::wait(openPathAndRead(home, *container, pdf, {.waitReaderClosed = false}));
  ReaderScreen *r = readerOf(pdf);
  ASSERT_NE(r, nullptr);
  ReaderView *view = r->view();
  ASSERT_TRUE(test::waitUntil([&] { return view->position()->pageInfo().has_value(); }, 5s));
  // Only the seventh page holds these words; six of ten nearly equal pages lie before them, so the
  // offset is about 60% of the text.
  const qint64 page7 = view->model()->text().indexOf(QStringLiteral("Page 7 holds"));
  ASSERT_GT(page7, 0);
  view->position()->jumpToOffset(page7);
  nav->popToRoot();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }, 5s));
  const std::optional<Book> book = store.book(hash);
  ASSERT_TRUE(book.has_value());
  // The expected figure comes from the store, as the exact share depends on the extracted text.
  // Being above 50 also keeps it apart from the 40.0% of the page view, so the wait below cannot
  // be met by the old subtitle.
  const double textPct = store.bookProgressPct(*book);
  EXPECT_GT(textPct, 50.0);
  const QString shown = QString::number(textPct, 'f', 1) + u'%';
  // The list is read again some time after the reader has closed, so the row is polled rather than
  // checked at once.
  ASSERT_TRUE(test::waitUntil([&] { return rowSubtitle().startsWith(shown); }, 5s))
      << rowSubtitle().toStdString();
  EXPECT_TRUE(rowSubtitle().startsWith(QString::number(textPct, 'f', 1) + u'%'))
      << rowSubtitle().toStdString();
  EXPECT_TRUE(cardSubtitle().startsWith(QString::number(textPct, 'f', 1) + u'%'))
      << cardSubtitle().toStdString();
}
