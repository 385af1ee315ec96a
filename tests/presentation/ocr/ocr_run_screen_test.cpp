/*
 * Checks recognition from its naming rules and image conversion up to whole runs in the screen.
 * The screen tests share one path: write a source, open it, press start, wait for a phase, then
 * compare the requests the fake saw, the stored page rows and the output file. Rows are keyed by
 * the source's hash, so a second screen over the same pages finds them; several tests open one
 * source twice for this. To stop at a chosen page a test holds the clock and releases its waits
 * singly, or scripts a fault that fails or hangs.
 */
#include "ocr_fixture.h"

#include "application/ocr/ocr_source.h"
#include "core/text/ocr_merge.h"
#include "presentation/library_screen/open_routines.h"
#include "presentation/reader/reader_screen.h"
#include "support/pdf_builder.h"
#include "support/zip_builder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QListWidget>

using namespace parvel;
using namespace parvel::ocr_test;
using parvel::test::FakeService;
using parvel::test::waitUntil;

namespace {

using Phase = OcrRunScreen::Phase;

// The number is padded to three digits so that name order is page order: three pages from 1 give
// 001.png to 003.png. The start number shifts both the names and the picture content.
QString folderWith(OcrFixture &, const QString &root, const QString &name, int pages, int first = 1) {
  const QString folder = root + u'/' + name;
  QDir().mkpath(folder);
  for (int i = 0; i < pages; ++i) {
    QFile f(folder + QStringLiteral("/%1.png").arg(first + i, 3, 10, QChar(u'0')));
    f.open(QIODevice::WriteOnly);
    f.write(pageImage(first + i));
  }
  return folder;
}

TEST(OcrNames, OutputPathTitleAndPageNames) {
  // Only the last extension goes, so vol.1.cbz keeps its ".1". Dots in parent folders do not
  // count, a closing slash is ignored, and a leading dot starts no extension. Folder names follow
  // the same rule, which turns My.Comic into My_ocr.txt.
  const std::vector<std::pair<QString, QString>> outputs = {
      {QStringLiteral("/books/scan.pdf"), QStringLiteral("/books/scan_ocr.txt")},
      {QStringLiteral("/books/vol.1.cbz"), QStringLiteral("/books/vol.1_ocr.txt")},
      {QStringLiteral("/a.b/c.d/Comic"), QStringLiteral("/a.b/c.d/Comic_ocr.txt")},
      {QStringLiteral("/a.b/My.Comic"), QStringLiteral("/a.b/My_ocr.txt")},
      {QStringLiteral("/a.b/Comic/"), QStringLiteral("/a.b/Comic_ocr.txt")},
      {QStringLiteral("/books/noext"), QStringLiteral("/books/noext_ocr.txt")},
      {QStringLiteral("/books/.hidden"), QStringLiteral("/books/.hidden_ocr.txt")},
      {QStringLiteral("scan.pdf"), QStringLiteral("scan_ocr.txt")},
  };
  for (const auto &[in, out] : outputs)
    EXPECT_EQ(ocrOutputPath(in), out) << in.toStdString();
  // With no title given, the file name without its last extension is used; a given title wins over
  // the file name.
  EXPECT_EQ(ocrTitle({OcrSourceKind::pdf, QStringLiteral("/x/Scan.v2.pdf"), {}}), QStringLiteral("Scan.v2"));
  EXPECT_EQ(ocrTitle({OcrSourceKind::imageArchive, QStringLiteral("/x/a.cbz"), QStringLiteral("제목")}),
            QStringLiteral("제목"));
  // The index counts from zero and the name from one. Four digits are a minimum, so index 12344
  // gives five.
  EXPECT_EQ(ocrPdfPageName(0), QStringLiteral("page_0001"));
  EXPECT_EQ(ocrPdfPageName(9998), QStringLiteral("page_9999"));
  EXPECT_EQ(ocrPdfPageName(12344), QStringLiteral("page_12345"));
}

TEST(OcrNormalize, KeepsJpegPngTiffAndTurnsTheRestIntoPng) {
  QImage img(30, 20, QImage::Format_RGB32);
  img.fill(Qt::red);
  // These formats must come back byte for byte, not encoded again.
  for (const char *kept : {"JPEG", "PNG", "TIFF"}) {
    const QByteArray bytes = encoded(img, kept);
    EXPECT_EQ(normalizeOcrImage(bytes, QStringLiteral("x")), bytes) << kept;
  }
  // BMP is recognised by its signature, PPM by none: both are decoded.
  for (const char *converted : {"BMP", "PPM"}) {
    const QByteArray bytes = encoded(img, converted);
    ASSERT_FALSE(bytes.isEmpty()) << converted;
    const QByteArray png = normalizeOcrImage(bytes, QStringLiteral("x"));
    EXPECT_TRUE(png.startsWith("\x89PNG")) << converted;
    // Decoding the result shows that the picture survived, not just that the signature is right.
    EXPECT_EQ(QImage::fromData(png).size(), QSize(30, 20));
  }
  try {
    // Forty equal letters match no image format, so the decoder has to give up. The next line is
    // reached only when nothing was thrown.
    normalizeOcrImage(QByteArray(40, 'q'), QStringLiteral("bad.bin"));
    ADD_FAILURE() << "no failure";
  } catch (const OcrException &e) {
    EXPECT_TRUE(e.retryable());
    // Only the start is compared, which leaves the rest of the message open.
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("이미지 변환 실패(알 수 없는 포맷): ")))
        << e.message().toStdString();
  }
}

TEST(OcrOutput, IsWrittenWholeOrNotAtAll) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a_ocr.txt"));
  writeOcrOutput(path, QStringLiteral("첫 판"));
  // The second call meets an existing file and has to replace its content, not add to it.
  writeOcrOutput(path, QStringLiteral("둘째 판"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QStringLiteral("둘째 판").toUtf8()); // UTF-8, no byte-order mark
  // A folder that does not exist cannot take the file.
  EXPECT_THROW(writeOcrOutput(dir.filePath(QStringLiteral("missing/a_ocr.txt")), QStringLiteral("x")),
               AppError);
  // The target is the only file listed, so neither the two good writes nor the failed one left a
  // working file beside it.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("a_ocr.txt")});
}

TEST_F(OcrFixture, AScannedPdfRunsFromSetupToDoneAtTwoThousandPixels) {
  const QString pdf = dir.filePath(QStringLiteral("scan.v1.pdf"));
  ASSERT_TRUE(fixture::writeImageOnlyPdf(pdf, 3));
  // The counter lives in the lambda and grows with each request, so the numbers in the text show
  // the order in which pages were sent, and a page sent twice would shift them.
  service.ocr().textFor = [n = 0](const QByteArray &) mutable {
    ++n;
    return QStringLiteral("%1쪽 첫 줄이 길게 이어지고\n다음 줄에서 끝난다.").arg(n);
  };
  // The empty title makes the screen fall back to the file name, seen below as "scan.v1".
  OcrRunScreen *s = open({OcrSourceKind::pdf, pdf, {}});
  ASSERT_TRUE(s->sourceError().isEmpty()) << s->sourceError().toStdString();
  EXPECT_EQ(find<QLabel>(s, "title")->text(), QStringLiteral("OCR — scan.v1"));
  EXPECT_EQ(s->phase(), Phase::setup);
  EXPECT_EQ(labelText(s, "totalLabel"), QStringLiteral("총 3페이지"));
  EXPECT_FALSE(find<QLabel>(s, "storedLabel")->isVisibleTo(s));
  // Nothing is stored yet, so the announced calls equal the page count.
  EXPECT_TRUE(labelText(s, "costLabel").endsWith(QStringLiteral("이 작업은 약 3회 호출합니다.")));
  auto *start = find<QPushButton>(s, "startButton");
  EXPECT_EQ(start->text(), QStringLiteral("OCR 시작"));
  EXPECT_FALSE(find<QPushButton>(s, "resetButton")->isVisibleTo(s));

  start->click();
  // The button goes dark at once and a second press starts nothing.
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(s->isJobPending());
  start->click();
  ASSERT_TRUE(waitPhase(s, Phase::done));
  // Three pages make three calls; a second run started by the extra press would show up here as
  // more.
  EXPECT_EQ(service.ocrCalls(), 3);
  for (const QByteArray &image : sentImages()) {
    EXPECT_TRUE(image.startsWith("\xFF\xD8\xFF")); // the renderer's JPEG, unchanged
    EXPECT_EQ(QImage::fromData(image).width(), 2000);
  }
  EXPECT_EQ(labelText(s, "doneLabel"), QStringLiteral("완료 — 3 / 3 페이지"));
  EXPECT_FALSE(find<QLabel>(s, "doneFailedLabel")->isVisibleTo(s));
  const QString out = dir.filePath(QStringLiteral("scan.v1_ocr.txt"));
  EXPECT_EQ(s->outputPath(), out);
  EXPECT_EQ(labelText(s, "savedLabel"), QStringLiteral("저장: ") + out);
  const QString raw =
      QStringLiteral("1쪽 첫 줄이 길게 이어지고\n다음 줄에서 끝난다.\n\n2쪽 첫 줄이 길게 이어지고\n다음 "
                     "줄에서 끝난다.\n\n3쪽 첫 줄이 길게 이어지고\n다음 줄에서 끝난다.");
  // Pages are joined by a blank line and the line breaks then merged over the whole text. The
  // expected value uses the same merge function, so this checks that merging is applied, not how
  // it works.
  EXPECT_EQ(readText(out), mergeOcrLineBreaks(raw));
  // Rows of every page, named by their four-digit number.
  const QHash<QString, QString> rows = store.ocrCheckpoint(s->sourceHash());
  EXPECT_EQ(QStringList(rows.keys()).size(), 3);
  EXPECT_TRUE(rows.contains(QStringLiteral("page_0001")) && rows.contains(QStringLiteral("page_0003")));

  // "서재에 등록하고 열기" closes the screen with the path; the caller opens it as a book.
  click(s, "openButton");
  ASSERT_TRUE(waitUntil([&] { return answered; }));
  // Fatal on a mismatch, because the path is dereferenced in the next step.
  ASSERT_EQ(result, out);
  // With waitReaderClosed off, the routine does not wait for the reader to be closed again.
  spawn(openPathAndRead(root, *container, *result, {.waitReaderClosed = false}));
  ASSERT_TRUE(waitUntil(
      [&] {
        auto *r = qobject_cast<ReaderScreen *>(nav->top());
        // A reader on top may still be loading, so the stage is checked as well.
        return r && r->stage() == ReaderScreen::Stage::Reading;
      },
      20s));
  std::optional<Book> book;
  // The book is looked up by its path, since its hash is not known here.
  for (const Book &b : store.allBooks())
    if (b.localPath == out)
      book = b;
  ASSERT_TRUE(book);
  EXPECT_EQ(book->type, BookKind::text);
}

TEST_F(OcrFixture, ACbzCancelledMidwayKeepsItsPagesAndResumesWithTheMissingOnes) {
  fixture::ZipBuilder zip;
  QList<QByteArray> images;
  for (int i = 1; i <= 5; ++i) {
    // Page 4 is the one BMP, stored as ch1/04.bmp among PNG entries. The list keeps the original
    // bytes to compare with what is sent.
    images.append(i == 4 ? pageImage(i, "BMP") : pageImage(i));
    zip.stored(QStringLiteral("ch1/%1.%2").arg(i, 2, 10, QChar(u'0')).arg(i == 4 ? u"bmp" : u"png"),
               images.last());
  }
  const QString cbz = dir.filePath(QStringLiteral("Comic.cbz"));
  ASSERT_TRUE(zip.writeTo(cbz));
  // Set before the start, so that the very first pause is already caught.
  clock->hold = true;
  OcrRunScreen *s = open({OcrSourceKind::imageArchive, cbz, QStringLiteral("만화 1권")});
  EXPECT_EQ(find<QLabel>(s, "title")->text(), QStringLiteral("OCR — 만화 1권"));
  click(s, "startButton");
  // Each page's pause is let go by hand until page 2's is waiting.
  ASSERT_TRUE(waitUntil([&] {
    // The count can reach 2 before the pause is queued. With a wait pending as well, the job is
    // parked between pages 2 and 3.
    if (s->done() == 2 && clock->pending.size() == 1)
      return true;
    clock->releaseOne();
    return false;
  }));
  EXPECT_EQ(s->phase(), Phase::running);
  EXPECT_EQ(labelText(s, "countLabel"), QStringLiteral("2 / 5 페이지"));
  EXPECT_EQ(find<LinearProgress>(s, "progress")->value(), 2);
  click(s, "cancelButton");
  // Comes after the cancel: released earlier, the job would go on to page 3. The continued run
  // below gets through its pauses without any further release.
  clock->releaseAll();
  ASSERT_TRUE(waitPhase(s, Phase::setup));
  EXPECT_EQ(service.ocrCalls(), 2);
  EXPECT_EQ(s->storedCount(), 2);
  EXPECT_EQ(store.ocrCheckpoint(s->sourceHash()).size(), 2);
  // Two of five pages have rows, which leaves three calls in this label and in the cost line.
  EXPECT_EQ(labelText(s, "storedLabel"),
            QStringLiteral("이전에 처리된 2페이지는 건너뜁니다 (남은 호출 3페이지)"));
  EXPECT_TRUE(labelText(s, "costLabel").endsWith(QStringLiteral("약 3회 호출합니다.")));
  EXPECT_EQ(find<QPushButton>(s, "startButton")->text(), QStringLiteral("이어서 실행"));
  EXPECT_TRUE(find<QPushButton>(s, "resetButton")->isVisibleTo(s));
  // A cancelled run writes no output; its pages exist only as rows in the store.
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Comic_ocr.txt"))));

  // Continuing sends only the pages without a row.
  find<QCheckBox>(s, "markersSwitch")->setChecked(true);
  // With merging off, each page's text reaches the file unchanged, so the expected text can be
  // built by plain joining.
  find<QCheckBox>(s, "mergeSwitch")->setChecked(false);
  click(s, "startButton");
  ASSERT_TRUE(waitPhase(s, Phase::done));
  const QList<QByteArray> sent = sentImages();
  // Fatal, because the entries at 3 and 4 are read below.
  ASSERT_EQ(sent.size(), 5);
  EXPECT_EQ(sent.mid(0, 3), images.mid(0, 3)); // pages 1 and 2, then 3 after the cancel
  EXPECT_TRUE(sent[3].startsWith("\x89PNG"));  // the BMP page went as PNG
  EXPECT_EQ(sent[4], images[4]);
  QString expected;
  for (int i = 1; i <= 5; ++i) {
    // The fake derives its text from the bytes it received, so page 4 has to be worked out from
    // the PNG that was sent, not from the BMP in the archive.
    const QByteArray page = i == 4 ? sent[3] : images[i - 1];
    // The header keeps the entry's own name even for the converted page: page 4 gives "===== 004
    // (ch1/04.bmp) =====". A blank line separates pages, and none follows the last.
    expected += QStringLiteral("===== %1 (ch1/%2.%3) =====\n")
                    .arg(i, 3, 10, QChar(u'0'))
                    .arg(i, 2, 10, QChar(u'0'))
                    .arg(i == 4 ? u"bmp" : u"png") +
                FakeService::ocrTextOf(page) + (i < 5 ? QStringLiteral("\n\n") : QString());
  }
  EXPECT_EQ(readText(dir.filePath(QStringLiteral("Comic_ocr.txt"))), expected);
  click(s, "closeButton");
  ASSERT_TRUE(waitUntil([&] { return answered; }));
  // Closing gives no path, unlike the open button, so the caller has nothing to open.
  EXPECT_FALSE(result);

  // A source whose pages are all stored: no call, the file is written at once.
  QFile::remove(dir.filePath(QStringLiteral("Comic_ocr.txt")));
  // A new screen over the same archive arrives at the same hash and so finds all five rows.
  OcrRunScreen *again = open({OcrSourceKind::imageArchive, cbz, QStringLiteral("만화 1권")});
  EXPECT_EQ(again->storedCount(), 5);
  EXPECT_TRUE(labelText(again, "costLabel").endsWith(QStringLiteral("약 0회 호출합니다.")));
  click(again, "startButton");
  ASSERT_TRUE(waitPhase(again, Phase::done));
  // Requests were not cleared in between, so this is still the total of the earlier runs.
  EXPECT_EQ(service.ocrCalls(), 5);
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("Comic_ocr.txt"))));
}

TEST_F(OcrFixture, AFolderKeepsBlankPagesAndRetriesGivenUpOnesNextTime) {
  const QString folder =
      folderWith(*this, dir.filePath(QStringLiteral("shelf.v2")), QStringLiteral("Comic"), 3);
  // Page 1 fails three times in a row; page 3 is blank.
  service.addFault({.path = FakeService::kAzurePath, .times = 3, .status = 500, .rawBody = "busy"});
  // The blank page is picked out by its bytes, which works because pageImage(3) gives the same
  // bytes each time.
  const QByteArray blank = pageImage(3);
  service.ocr().textFor = [blank](const QByteArray &image) {
    return image == blank ? QString() : FakeService::ocrTextOf(image);
  };
  OcrRunScreen *s = open({OcrSourceKind::imageFolder, folder, QStringLiteral("Comic")});
  click(s, "startButton");
  ASSERT_TRUE(waitPhase(s, Phase::done));
  // Two pauses lie between three tries: 2 s after the first failure and 4 s after the second. The
  // third failure gives the page up. Later waits belong to the other pages and are not compared.
  EXPECT_EQ(clock->waits.mid(0, 2), (QList<milliseconds>{2000ms, 4000ms}));
  EXPECT_EQ(s->failedPages(), QStringList{QStringLiteral("001.png")});
  // A page that was given up still counts as processed.
  EXPECT_EQ(labelText(s, "doneLabel"), QStringLiteral("완료 — 3 / 3 페이지"));
  EXPECT_EQ(labelText(s, "doneFailedLabel"),
            QStringLiteral("실패 1건은 빈 페이지로 남았습니다 (재실행 시 재시도)"));
  const QHash<QString, QString> rows = store.ocrCheckpoint(s->sourceHash());
  // This difference steers the next run: a given-up page has no row and is sent again, while a
  // blank page has a row with empty text and is skipped.
  EXPECT_FALSE(rows.contains(QStringLiteral("001.png")));
  EXPECT_EQ(rows.value(QStringLiteral("002.png")), FakeService::ocrTextOf(pageImage(2)));
  // Checked on its own, since value() would give an empty string for a missing row too.
  ASSERT_TRUE(rows.contains(QStringLiteral("003.png")));
  EXPECT_EQ(rows.value(QStringLiteral("003.png")), QString());
  // Beside the folder, named after it although its parent has a ".".
  const QString out = dir.filePath(QStringLiteral("shelf.v2/Comic_ocr.txt"));
  EXPECT_EQ(s->outputPath(), out);
  // Failed and blank pages add nothing to the file, not even a separator.
  EXPECT_EQ(readText(out), FakeService::ocrTextOf(pageImage(2)));
  click(s, "closeButton");
  ASSERT_TRUE(waitUntil([&] { return answered; }));

  // The next run sends only the given-up page; the blank one is known.
  service.clearRequests();
  OcrRunScreen *again = open({OcrSourceKind::imageFolder, folder, QStringLiteral("Comic")});
  // The two rows are page 2 and the blank page 3.
  EXPECT_EQ(again->storedCount(), 2);
  click(again, "startButton");
  ASSERT_TRUE(waitPhase(again, Phase::done));
  // The fault was good for three failures and is used up, so page 1 gets through this time.
  EXPECT_EQ(sentImages(), QList<QByteArray>{pageImage(1)});
  // Page 1 was read last but stands first: the file follows page order, not the order of
  // recognition.
  EXPECT_EQ(readText(out), FakeService::ocrTextOf(pageImage(1)) + QStringLiteral("\n\n") +
                               FakeService::ocrTextOf(pageImage(2)));
}

TEST_F(OcrFixture, ANamedFolderAndAFileWithoutExtensionNameTheirOutput) {
  // The output lies beside the folder, not in it, and the part after the dot is dropped as if it
  // were an extension.
  const QString folder = folderWith(*this, dir.path(), QStringLiteral("My.Comic"), 1);
  OcrRunScreen *s = open({OcrSourceKind::imageFolder, folder, QStringLiteral("My.Comic")});
  click(s, "startButton");
  ASSERT_TRUE(waitPhase(s, Phase::done));
  EXPECT_EQ(s->outputPath(), dir.filePath(QStringLiteral("My_ocr.txt")));
  EXPECT_TRUE(QFileInfo::exists(s->outputPath()));
  click(s, "closeButton");
  ASSERT_TRUE(waitUntil([&] { return answered; }));

  fixture::ZipBuilder zip;
  zip.stored(QStringLiteral("1.png"), pageImage(1));
  const QString bare = dir.filePath(QStringLiteral("archive"));
  ASSERT_TRUE(zip.writeTo(bare));
  // The kind is stated in the source, so an archive needs no extension to be read as one.
  OcrRunScreen *t = open({OcrSourceKind::imageArchive, bare, QStringLiteral("archive")});
  click(t, "startButton");
  ASSERT_TRUE(waitPhase(t, Phase::done));
  EXPECT_EQ(t->outputPath(), dir.filePath(QStringLiteral("archive_ocr.txt")));
  EXPECT_TRUE(QFileInfo::exists(t->outputPath()));
}

// Cancel with a page's request waiting on a peer that never answers: the
// request ends now (not at the idle limit), the screen is back at its setup
// saying it stopped, nothing of that page is kept, and the next run sends it.
TEST_F(OcrFixture, CancelWhileThePeerHangsStopsTheRunAtOnce) {
  const QString folder = folderWith(*this, dir.path(), QStringLiteral("Hung"), 2);
  // Raises the later limits far above the 20 s allowed below, so an end within that time can only
  // come from the cancel. It has to precede open(), which copies the limits.
  providerTimeouts = {5s, 120s, 180s};
  struct Look {
    AppLang lang;
    bool dark;
    QString stopped;
  };
  // Both rounds use the same folder and therefore the same hash, so the first must leave no row
  // behind for the second to find.
  for (const Look &look : {Look{AppLang::ko, false, QStringLiteral("OCR을 중지했습니다")},
                           Look{AppLang::en, true, QStringLiteral("OCR stopped")}}) {
    SCOPED_TRACE(appLangCode(look.lang).toStdString());
    setAppLang(look.lang);
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, look.dark));
    service.clearRequests();
    // One hanging request only; the run that follows in the second round is answered normally.
    service.addFault({.path = FakeService::kAzurePath, .times = 1, .hang = true});
    OcrRunScreen *s = open({OcrSourceKind::imageFolder, folder, QStringLiteral("Hung")});
    EXPECT_FALSE(find<QLabel>(s, "stoppedLabel")->isVisibleTo(s));
    click(s, "startButton");
    // The call has arrived and its connection is still open, so the cancel meets a request in
    // flight.
    ASSERT_TRUE(waitUntil([&] { return service.ocrCalls() == 1 && service.openConnections() == 1; }));
    EXPECT_EQ(s->phase(), Phase::running);
    click(s, "cancelButton");
    // Far inside the 120 s idle limit of the hanging request.
    ASSERT_TRUE(waitPhase(s, Phase::setup, 20s));
    EXPECT_TRUE(find<QLabel>(s, "stoppedLabel")->isVisibleTo(s));
    EXPECT_EQ(labelText(s, "stoppedLabel"), look.stopped);
    EXPECT_EQ(s->storedCount(), 0);
    EXPECT_TRUE(store.ocrCheckpoint(s->sourceHash()).isEmpty());
    // The fake learns of the closed connection a little later than the screen, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return service.openConnections() == 0; }));
    shoot(
        QStringLiteral("ocr_run_stopped_%1_%2").arg(appLangCode(look.lang), look.dark ? u"dark" : u"light"));
    // Done in the last round only: a finished run stores both pages, and an earlier one would
    // leave the other round with nothing to send.
    if (look.lang == AppLang::en) {
      // The next run sends both pages, and says nothing of a stop.
      click(s, "startButton");
      EXPECT_FALSE(find<QLabel>(s, "stoppedLabel")->isVisibleTo(s));
      ASSERT_TRUE(waitPhase(s, Phase::done));
      // The hung request counts as well: one before the cancel and two after it.
      EXPECT_EQ(service.ocrCalls(), 3);
      EXPECT_EQ(store.ocrCheckpoint(s->sourceHash()).size(), 2);
    }
    nav->maybePop();
    // The next open() resets answered, so this screen's answer has to be in before the loop goes
    // on.
    ASSERT_TRUE(waitUntil([&] { return answered; }));
  }
}

TEST_F(OcrFixture, CheckpointsEveryTwentyFivePageEventsAcrossRuns) {
  // Thirty pages take the run past the threshold of 25 once, with five left over.
  const QString folder = folderWith(*this, dir.path(), QStringLiteral("Long"), 30);
  clock->hold = true;
  OcrRunScreen *s = open({OcrSourceKind::imageFolder, folder, QStringLiteral("Long")});
  click(s, "startButton");
  ASSERT_TRUE(waitUntil(
      [&] {
        // Stops at 20, below the threshold, so that the count has to carry over into the next run.
        if (s->done() == 20 && clock->pending.size() == 1)
          return true;
        clock->releaseOne();
        return false;
      },
      60s));
  EXPECT_EQ(s->checkpointsMade(), 0);
  click(s, "cancelButton");
  clock->releaseAll();
  ASSERT_TRUE(waitPhase(s, Phase::setup));
  EXPECT_EQ(s->checkpointsMade(), 1); // the cancellation's
  // The cancellation's checkpoint leaves the count alone: it stays at 20 instead of going back to
  // zero.
  EXPECT_EQ(s->eventsSinceCheckpoint(), 20);
  click(s, "startButton");
  ASSERT_TRUE(waitPhase(s, Phase::done));
  // Five more events reach 25 (one checkpoint), five after that, then the file's.
  EXPECT_EQ(s->checkpointsMade(), 3);
  // Twenty events before the cancel and ten after make 30. The count starts again at 25, so five
  // remain, and the checkpoint made with the file does not clear them.
  EXPECT_EQ(s->eventsSinceCheckpoint(), 5);
  // A checkpoint that truncates leaves the write-ahead log at zero bytes. size() is also zero when
  // the file is absent.
  EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("support/parvel.db-wal"))).size(), 0);
}

TEST_F(OcrFixture, AKeyErrorStopsTheRunAndTheErrorViewLeadsBack) {
  const QString folder = folderWith(*this, dir.path(), QStringLiteral("Keyed"), 3);
  // The two scripted answers are used in the order they are added: page 1 gets a good reply with
  // text, page 2 the refusal.
  service.addFault({.path = FakeService::kAzurePath,
                    .status = 200,
                    .rawBody = R"({"readResult":{"blocks":[{"lines":[{"text":"하나"}]}]}})"});
  service.addFault({.path = FakeService::kAzurePath,
                    .status = 401,
                    .rawBody = R"({"error":{"code":"401","message":"Access denied"}})"});
  OcrRunScreen *s = open({OcrSourceKind::imageFolder, folder, QStringLiteral("Keyed")});
  click(s, "startButton");
  ASSERT_TRUE(waitPhase(s, Phase::error));
  // A 401 is not tried again either, or there would be more than two calls.
  EXPECT_EQ(service.ocrCalls(), 2); // the third page was never sent
  // The message is made of the provider's name, the status and the reply's body as it came.
  EXPECT_EQ(s->error(), QStringLiteral(R"(Azure 401: {"error":{"code":"401","message":"Access denied"}})"));
  // The error is shown to the user, so the key must not appear in it.
  EXPECT_FALSE(s->error().contains(service.ocr().azureKey));
  EXPECT_TRUE(
      labelText(s, "errorLabel").startsWith(s->error() + QStringLiteral("\n\nAPI 키 오류(401/403)면")));
  EXPECT_TRUE(labelText(s, "errorLabel").contains(QStringLiteral("처리된 1페이지는 저장돼 있어")));
  // Page 1 was stored before the failure and survives it, which is why the button below offers to
  // continue.
  EXPECT_EQ(s->storedCount(), 1);
  click(s, "settingsButton");
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<OcrSettingsScreen *>(nav->top()) != nullptr; }));
  nav->maybePop();
  // Leaving the settings leads to the same screen object, still alive under them.
  ASSERT_TRUE(waitUntil([&] { return nav->top() == s; }));
  click(s, "backToSetupButton");
  EXPECT_EQ(s->phase(), Phase::setup);
  EXPECT_EQ(find<QPushButton>(s, "startButton")->text(), QStringLiteral("이어서 실행"));
}

TEST_F(OcrFixture, TheProductsServerIsUsedWithoutACloudSetting) {
  // Replaces the whole map, so the Azure values from SetUp are gone and the pages arrive at the
  // product's own path.
  secrets.values = {{ocrkeys::provider, QStringLiteral("google")}, {ocrkeys::googleApiKey, QString()}};
  const QString folder = folderWith(*this, dir.path(), QStringLiteral("Srv"), 2);
  OcrRunScreen *s = open({OcrSourceKind::imageFolder, folder, QStringLiteral("Srv")});
  auto *lang = find<QComboBox>(s, "langHint");
  lang->setCurrentIndex(2);
  // setCurrentIndex() does not emit activated, which Qt keeps for choices made by the user, so the
  // signal is sent by hand.
  emit lang->activated(2);
  click(s, "startButton");
  ASSERT_TRUE(waitPhase(s, Phase::done));
  const QList<test::SeenRequest> seen = service.requestsTo(FakeService::kServerOcrPath);
  // Fatal on a wrong count, since the first entry is read next.
  ASSERT_EQ(seen.size(), 2);
  EXPECT_EQ(seen[0].json().value(QLatin1String("lang")).toString(), QStringLiteral("ja"));
}

// Untouched, the hint is the UI language's: it is what goes with each page.
TEST_F(OcrFixture, TheLanguageHintStartsAtTheUiLanguage) {
  secrets.values = {{ocrkeys::provider, QStringLiteral("google")}, {ocrkeys::googleApiKey, QString()}};
  int page = 1;
  for (const AppLang lang : {AppLang::ja, AppLang::zh, AppLang::en, AppLang::ko}) {
    SCOPED_TRACE(appLangCode(lang).toStdString());
    // Set before open(), because the hint is expected to start from the language in force at that
    // time.
    setAppLang(lang);
    service.clearRequests();
    // A page of its own: the same page would be one source, already read.
    const QString name = QStringLiteral("Lang-") + appLangCode(lang);
    // The number grows with each round: the first folder holds 001.png, the second 002.png, so
    // each has content and a hash of its own.
    const QString folder = folderWith(*this, dir.path(), name, 1, page++);
    OcrRunScreen *s = open({OcrSourceKind::imageFolder, folder, name});
    auto *box = find<QComboBox>(s, "langHint");
    // The box is only read here and never set, so the request below carries the starting value.
    EXPECT_EQ(box->currentData().toString(), appLangCode(lang));
    click(s, "startButton");
    ASSERT_TRUE(waitPhase(s, Phase::done));
    const QList<test::SeenRequest> seen = service.requestsTo(FakeService::kServerOcrPath);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].json().value(QLatin1String("lang")).toString(), appLangCode(lang));
    nav->maybePop();
    ASSERT_TRUE(waitUntil([&] { return answered; }));
  }
}

TEST_F(OcrFixture, LeavingDuringARequestAbortsItAndStoresNothingMore) {
  const QString folder = folderWith(*this, dir.path(), QStringLiteral("Slow"), 3);
  service.addFault({.path = FakeService::kAzurePath, .times = -1, .hang = true});
  OcrRunScreen *s = open({OcrSourceKind::imageFolder, folder, QStringLiteral("Slow")});
  // Read now, because the screen is not to be used once it has been left.
  const QString hash = s->sourceHash();
  click(s, "startButton");
  ASSERT_TRUE(waitUntil([&] { return service.ocrCalls() == 1 && service.openConnections() == 1; }));
  ASSERT_TRUE(nav->maybePop());
  ASSERT_TRUE(waitUntil([&] { return answered; }));
  // Leaving in the middle of a run answers the caller without a path.
  EXPECT_FALSE(result);
  // The request in flight is aborted, not left to the 120 s limit.
  ASSERT_TRUE(waitUntil([&] { return service.openConnections() == 0; }, 5s));
  // The aborted request ended the run there: what it queued has run.
  ASSERT_TRUE(test::drainQueue(2));
  // Still one call: the aborted page was not tried again and the next page was not sent.
  EXPECT_EQ(service.ocrCalls(), 1);
  EXPECT_TRUE(store.ocrCheckpoint(hash).isEmpty());
}

TEST_F(OcrFixture, ResettingTheStoredPagesAsksFirst) {
  const QString folder = folderWith(*this, dir.path(), QStringLiteral("Reset"), 2);
  OcrRunScreen *s = open({OcrSourceKind::imageFolder, folder, QStringLiteral("Reset")});
  // The first opening serves to learn the source's hash. A row is put under it by hand, and the
  // second opening then has to count it.
  store.putOcrResult(s->sourceHash(), QStringLiteral("001.png"), QStringLiteral("x"));
  nav->maybePop();
  ASSERT_TRUE(waitUntil([&] { return answered; }));
  s = open({OcrSourceKind::imageFolder, folder, QStringLiteral("Reset")});
  ASSERT_EQ(s->storedCount(), 1);
  click(s, "resetButton");
  QDialog *dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // Picks the dialog by visibility, as closed ones may still be children of the window.
    for (QDialog *d : window.findChildren<QDialog *>())
      if (d->isVisible())
        dialog = d;
    return dialog != nullptr;
  }));
  EXPECT_TRUE(dialog->findChild<QLabel *>() != nullptr);
  QPushButton *yes = nullptr;
  // Found by its Korean label, so this relies on the language chosen in SetUp.
  for (QPushButton *b : dialog->findChildren<QPushButton *>())
    if (b->text() == QStringLiteral("초기화"))
      yes = b;
  ASSERT_NE(yes, nullptr);
  yes->click();
  // The rows are removed only after the dialog's answer has travelled back to the screen, hence
  // the wait.
  ASSERT_TRUE(waitUntil([&] { return s->storedCount() == 0; }));
  EXPECT_TRUE(store.ocrCheckpoint(s->sourceHash()).isEmpty());
  // With no rows left, the button changes back from continuing to starting.
  EXPECT_EQ(find<QPushButton>(s, "startButton")->text(), QStringLiteral("OCR 시작"));
}

TEST_F(OcrFixture, ASourceThatCannotBeOpenedShowsWhy) {
  // The folder is never created, so open() returns through its error branch and not because pages
  // are ready.
  OcrRunScreen *s =
      open({OcrSourceKind::imageFolder, dir.filePath(QStringLiteral("gone")), QStringLiteral("gone")});
  EXPECT_EQ(s->sourceError(),
            QStringLiteral("폴더를 찾을 수 없습니다: ") + dir.filePath(QStringLiteral("gone")));
  // The label puts its own sentence above the reason, while sourceError() holds the reason alone.
  EXPECT_EQ(labelText(s, "sourceError"),
            QStringLiteral("이미지 소스를 열 수 없습니다:\n") + s->sourceError());
  nav->maybePop();
  ASSERT_TRUE(waitUntil([&] { return answered; }));

  fixture::ZipBuilder zip;
  // This archive opens without trouble but holds no image entry, so it fails for a different
  // reason than the missing folder.
  zip.stored(QStringLiteral("readme.txt"), "no pages");
  const QString cbz = dir.filePath(QStringLiteral("empty.cbz"));
  ASSERT_TRUE(zip.writeTo(cbz));
  OcrRunScreen *t = open({OcrSourceKind::imageArchive, cbz, QStringLiteral("empty")});
  EXPECT_EQ(t->sourceError(), QStringLiteral("표시할 수 있는 이미지가 없습니다 (png/jpg/webp/gif/bmp)"));
}

} // namespace
