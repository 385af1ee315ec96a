/*
 * Checks PDF page rendering from the size calculation up to the page source that serves JPEGs.
 * Helpers write PDFs with known page sizes and paint, and the tests decode the JPEGs and compare
 * dimensions and pixels. A page source passes its renders to a shared worker and keeps recent
 * results in a cache, so several tests look at what is in flight, in memory or still open. Tests
 * that count open documents first wait for that count to reach zero, because closing a source does
 * not wait. The pixel tests use workers of their own, which start without anything kept from other
 * tests.
 */
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "data/local/formats/images/page_cache.h"
#include "data/local/formats/pdf/pdf_file_hash.h"
#include "data/local/formats/pdf/pdf_page_source.h"
#include "data/local/formats/pdf/pdf_render_worker.h"
#include "data/local/thumbs/thumbnail_cache.h"
#include "support/page_fixtures.h"

#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QFont>
#include <QImage>
#include <QImageReader>
#include <QMap>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

using namespace parvel;
using namespace parvel::test;

namespace {

// Bytes that do not decode give a null image of size 0 x 0, so a broken JPEG shows up as a size
// mismatch.
QSize decodedSize(const QByteArray &bytes) {
  return QImage::fromData(bytes).size();
}

// The size a JPEG declares, without decoding it.
QSize declaredSize(const QByteArray &bytes) {
  // The data is set before the buffer is opened, since QBuffer ignores setData while it is open.
  // The buffer must also outlive the reader, which only borrows it.
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  return QImageReader(&buffer, "jpeg").size();
}

// `dir` must stay declared before `path`, whose initializer uses it. The file is removed with this
// object, so keep it alive for as long as a test may read from the path.
struct PdfFile {
  QTemporaryDir dir;
  QString path = dir.filePath(QStringLiteral("book.pdf"));
  explicit PdfFile(const QList<QSizeF> &pages) { writePdf(path, pages); }
};

// Two page shapes, so a mixed-up page index shows in the size: at width 600 they render as 600 x
// 1200 and 600 x 400.
const QList<QSizeF> kThreePages = {{500, 1000}, {600, 400}, {500, 1000}};

// One page of a painted PDF: its size in points, a fill over the whole page
// (none when invalid) at an opacity, and text drawn on top.
struct PaintedPage {
  QSizeF size;
  QColor fill;
  double opacity = 1;
  QString text;
};

void writePaintedPdf(const QString &path, const QList<PaintedPage> &pages) {
  QPdfWriter writer(path);
  // At 72 dots per inch one painter unit is one point, so page sizes can be used directly as
  // drawing coordinates.
  writer.setResolution(72);
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  // The first page's size has to be set before the painter begins, because that is when the page
  // is started. `value(0)` also copes with an empty list.
  writer.setPageSize(QPageSize(pages.value(0).size, QPageSize::Point));
  QPainter painter(&writer);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSizeF(11);
  painter.setFont(font);
  for (qsizetype i = 0; i < pages.size(); ++i) {
    const PaintedPage &page = pages[i];
    if (i > 0) {
      // A new size applies to the page started after it, so it must come before newPage().
      writer.setPageSize(QPageSize(page.size, QPageSize::Point));
      writer.newPage();
    }
    if (page.fill.isValid()) {
      painter.setOpacity(page.opacity);
      painter.fillRect(QRectF(QPointF(0, 0), page.size), page.fill);
      // Opacity is painter state and would carry over. Without the reset, the text and later pages
      // would be drawn translucent too.
      painter.setOpacity(1);
    }
    if (!page.text.isEmpty())
      painter.drawText(QRectF(QPointF(10, 10), page.size - QSizeF(20, 20)), Qt::TextWrapAnywhere, page.text);
  }
}

// Several hundred distinct glyphs: Latin, Greek and Cyrillic letters.
QString manyGlyphs(int shift) {
  // The four ranges give 94 + 192 + 57 + 64 = 407 characters.
  QString text;
  for (char16_t c = 0x21; c < 0x7F; ++c)
    text += QChar(c);
  for (char16_t c = 0xC0; c < 0x180; ++c)
    text += QChar(c);
  for (char16_t c = 0x391; c < 0x3CA; ++c)
    text += QChar(c);
  for (char16_t c = 0x410; c < 0x450; ++c)
    text += QChar(c);
  // Rotates the text instead of cutting it, so every shift from 0 to 407 keeps the same glyphs in
  // another order. A shift of 50 starts at the 51st character and ends with the 50th.
  return text.mid(shift) + text.left(shift);
}

// Every page of the document rendered at `width`, all asked for at once as a
// page source's look-ahead does.
QList<QByteArray> renderAll(PdfRenderWorker &worker, const QString &path, int width,
                            const QList<int> &order) {
  const PdfRenderWorker::Opened doc = worker.open(path).result();
  // The jobs are all queued before the first result is awaited. Results are then collected in the
  // order asked for, whichever finishes first, so `out[k]` belongs to `order[k]`.
  QList<QFuture<QByteArray>> jobs;
  for (int i : order)
    jobs.append(worker.render(doc.document, i, width));
  QList<QByteArray> out;
  for (QFuture<QByteArray> &job : jobs)
    out.append(job.result());
  // Waits for the close, so no document is left open in the worker when the caller goes on to use
  // or destroy it.
  worker.close(doc.document).waitForFinished();
  return out;
}

// The smallest and largest value of any channel over the whole image.
std::pair<int, int> channelRange(const QImage &decoded) {
  // Rows are read as 32-bit pixels below, but a JPEG may decode to another format, such as 8-bit
  // grey, so the image is converted first.
  const QImage image = decoded.convertToFormat(QImage::Format_RGB32);
  // Starting from the opposite ends lets the first pixel set both values. An image without pixels
  // returns {255, 0}.
  int low = 255, high = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      for (int c : {qRed(row[x]), qGreen(row[x]), qBlue(row[x])}) {
        low = std::min(low, c);
        high = std::max(high, c);
      }
  }
  return {low, high};
}

// By default a ready-made hash is passed as the identity. With nullopt the source takes the hash
// of the file instead.
std::unique_ptr<PdfPageSource> openPdf(const QString &path, int width,
                                       std::optional<QString> hash = QString(64, u'0')) {
  return waitTask(PdfPageSource::open(path, width, hash));
}

} // namespace

TEST(PdfRenderSize, FollowsThePageAndStaysUnderTheCaps) {
  struct Case {
    QSizeF page;
    int width;
    QSize expected;
  };
  // For a 1 to 20 page, 1414 x 28280 is 39,987,920 pixels, while a width of 1415 would already
  // need 40,044,500. The 1 to 1000 strip has only about 4 million pixels at 65 x 65000, so there
  // the height decides. For 595.3 x 841.9 at 1000 the exact height of 1414.2 is rounded to 1414.
  // Sides or widths that are zero or negative give an empty size.
  const Case cases[] = {
      {{500, 1000}, 1200, {1200, 2400}},
      {{600, 400}, 600, {600, 400}},
      {{595.3, 841.9}, 1000, {1000, 1414}},
      // 2400 x 48000 would be 115 MP: the width drops until the area fits.
      {{1000, 20000}, 2400, {1414, 28280}},
      // A strip 1000 times taller than wide: the height cap decides.
      {{10, 10000}, 2400, {65, 65000}},
      {{0, 100}, 1000, {}},
      {{100, -1}, 1000, {}},
      {{100, 100}, 0, {}},
  };
  for (const Case &c : cases) {
    const QSize got = pdfRenderSize(c.page, c.width);
    EXPECT_EQ(got, c.expected) << c.page.width() << "x" << c.page.height() << " at " << c.width;
    // Empty results are the refused inputs, to which the caps do not apply.
    if (!got.isEmpty()) {
      EXPECT_LE(qint64(got.width()) * got.height(), kRenderMaxPixels);
      EXPECT_LE(got.height(), kRenderMaxHeight);
    }
  }
}

TEST(PdfPageSource, OpensWithClampedWidthAndRendersJpegOnWhite) {
  PdfFile pdf(kThreePages);
  struct Case {
    int asked;
    int used;
  };
  // Widths are held between 600 and 2400: 300 is raised, 5000 is lowered and 1200 passes
  // unchanged. The first page is twice as tall as it is wide, hence the doubled height.
  for (const Case c : {Case{300, 600}, Case{5000, 2400}, Case{1200, 1200}}) {
    auto source = openPdf(pdf.path, c.asked);
    EXPECT_EQ(source->width(), c.used);
    EXPECT_EQ(source->count(), 3);
    const QByteArray jpeg = waitTask(source->page(0));
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8\xFF"));
    EXPECT_EQ(decodedSize(jpeg), QSize(c.used, c.used * 2)) << c.asked;
  }
  auto source = openPdf(pdf.path, 1200);
  const QImage landscape = QImage::fromData(waitTask(source->page(1)));
  EXPECT_EQ(landscape.size(), QSize(1200, 800));
  // The page's corner is bare paper; its middle is the drawn blue square.
  const QColor corner = landscape.pixelColor(5, 5);
  // The limits are loose because JPEG is lossy and plain white need not come back as exactly 255.
  EXPECT_GT(corner.red(), 245);
  EXPECT_GT(corner.green(), 245);
  EXPECT_GT(corner.blue(), 245);
  const QColor middle = landscape.pixelColor(600, 400);
  EXPECT_GT(middle.blue(), 150);
  EXPECT_LT(middle.red(), 80);
}

TEST(PdfPageSource, TallPagesRenderNarrower) {
  PdfFile pdf({{200, 4000}});
  auto source = openPdf(pdf.path, 2400);
  const QByteArray jpeg = waitTask(source->page(0));
  // Only the header is read, which avoids decoding an image of about 40 million pixels. The
  // expected size is 1414 x 28280.
  EXPECT_EQ(declaredSize(jpeg), pdfRenderSize({200, 4000}, 2400));
  // Thumbnails of such a page decode it at their own, small size.
  const auto thumb = thumbnailPng(jpeg, kThumbWidth);
  ASSERT_TRUE(thumb.has_value());
  // The thumbnail keeps the 1 to 20 shape: 360 wide gives 7200 high.
  EXPECT_EQ(QImage::fromData(*thumb).size(), QSize(360, 7200));
}

TEST(PdfPageSource, NamesPagesInTheUiLanguage) {
  PdfFile pdf(kThreePages);
  auto source = openPdf(pdf.path, 800);
  // The language is global state, so it is saved here and put back at the end for later tests.
  // Names are built on each call: the same source answers in both languages.
  const AppLang before = appLang();
  setAppLang(AppLang::ko);
  EXPECT_EQ(source->nameOf(0), QStringLiteral("1쪽"));
  EXPECT_EQ(source->nameOf(2), QStringLiteral("3쪽"));
  setAppLang(AppLang::en);
  EXPECT_EQ(source->nameOf(0), QStringLiteral("Page 1"));
  setAppLang(before);
}

TEST(PdfPageSource, IdentityIsTheFileHashUnlessGiven) {
  PdfFile pdf(kThreePages);
  const QString expected =
      QString::fromLatin1(QCryptographicHash::hash(readBytes(pdf.path), QCryptographicHash::Sha256).toHex());
  EXPECT_EQ(waitTask(pdfFileHash(pdf.path)), expected);
  EXPECT_EQ(openPdf(pdf.path, 800, std::nullopt)->hash(), expected);
  // A given identity is taken as it stands, without being compared with the file.
  EXPECT_EQ(openPdf(pdf.path, 800, QStringLiteral("given"))->hash(), QStringLiteral("given"));
  EXPECT_THROW(waitTask(pdfFileHash(pdf.dir.filePath(QStringLiteral("missing.pdf")))), AppError);
}

TEST(PdfPageSource, ConcurrentRequestsShareOneRenderAndPreloadNeighbours) {
  PdfFile pdf(kThreePages);
  auto source = openPdf(pdf.path, 600);
  // Both requests are made before either is awaited, so the second arrives while the page has not
  // yet been delivered.
  auto a = source->page(1);
  auto b = source->page(1);
  const QByteArray first = waitTask(a);
  EXPECT_EQ(waitTask(b), first);

  source->preloadAround(1);
  for (int j : {2, 0})
    EXPECT_TRUE(source->cache().inFlight(j) || source->cache().inMemory(j)) << j;
  // Waits until neither neighbour is in flight, since the list of kept pages is complete only
  // then. The check above accepts either state because a quick render may already be in memory.
  ASSERT_TRUE(waitUntil([&] { return !source->cache().inFlight(0) && !source->cache().inFlight(2); }));
  // The page read comes first; the two neighbours follow in the order their
  // renders finished, which the worker does not fix.
  const QList<int> kept = source->cache().memoryPages();
  ASSERT_EQ(kept.size(), 3) << ::testing::PrintToString(kept);
  EXPECT_EQ(kept.first(), 1);
  EXPECT_TRUE(kept.contains(0) && kept.contains(2)) << ::testing::PrintToString(kept);
}

TEST(PdfPageSource, KeepsFourPages) {
  PdfFile pdf({{100, 100}, {100, 100}, {100, 100}, {100, 100}, {100, 100}});
  auto source = openPdf(pdf.path, 600);
  for (int i = 0; i < 5; ++i)
    waitTask(source->page(i));
  // Pages are listed oldest first. Each was awaited before the next was asked for, so the fifth
  // page pushes out page 0.
  EXPECT_EQ(source->cache().memoryPages(), (QList<int>{1, 2, 3, 4}));
}

TEST(PdfPageSource, RenderAfterDisposeIsDeliveredButNotKept) {
  // The test counts log lines, which needs the log directory to have been set up.
  ASSERT_TRUE(kLogDirSet);
  PdfFile pdf(kThreePages);
  auto source = openPdf(pdf.path, 600);
  // The render is requested before dispose(), so its caller still gets the image. Only the storing
  // in the cache is dropped.
  auto rendering = source->page(1);
  source->dispose();
  source->dispose(); // a second call does nothing
  EXPECT_EQ(decodedSize(waitTask(rendering)), QSize(600, 400));
  EXPECT_TRUE(source->cache().memoryPages().isEmpty());

  source->preloadAround(0);
  EXPECT_FALSE(source->cache().inFlight(1));
  // The document is closed, so nothing is served from anywhere any more.
  const int failuresBefore = logCount(QStringLiteral("PDFRENDER FAIL page=1 "));
  EXPECT_THROW(waitTask(source->page(1)), AppError);
  EXPECT_EQ(logCount(QStringLiteral("PDFRENDER FAIL page=1 ")), failuresBefore + 1);
}

TEST(PdfPageSource, PageOutsideTheDocumentFailsAndIsLogged) {
  PdfFile pdf(kThreePages);
  auto source = openPdf(pdf.path, 600);
  EXPECT_THROW(waitTask(source->page(3)), AppError);
  EXPECT_GE(logCount(QStringLiteral("PDFRENDER FAIL page=3 ")), 1);
  // A failed render must not stay marked as in flight, and the source must go on serving its valid
  // pages, 0 to 2.
  EXPECT_FALSE(source->cache().inFlight(3));
  EXPECT_EQ(decodedSize(waitTask(source->page(2))), QSize(600, 1200));
}

TEST(PdfPageSource, OpenFailures) {
  QTemporaryDir dir;
  const QString empty = dir.filePath(QStringLiteral("empty.pdf"));
  // A well-formed page tree with no pages in it: it can be parsed, so it reaches the check for an
  // empty document, unlike the junk file below.
  writeBytes(empty, "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                    "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                    "trailer\n<< /Root 1 0 R >>\n%%EOF\n");
  const QString junk = dir.filePath(QStringLiteral("junk.pdf"));
  writeBytes(junk, "this is not a PDF at all");

  const AppLang before = appLang();
  setAppLang(AppLang::ko);
  // Sources of earlier tests close their documents without waiting.
  ASSERT_TRUE(waitUntil([] { return PdfRenderWorker::shared().openDocuments() == 0; }));
  try {
    openPdf(empty, 800);
    ADD_FAILURE() << "an empty PDF opened";
  } catch (const AppError &e) {
    EXPECT_EQ(e.message(), QStringLiteral("빈 PDF 입니다"));
  }
  EXPECT_THROW(openPdf(junk, 800), AppError);
  EXPECT_THROW(openPdf(dir.filePath(QStringLiteral("missing.pdf")), 800, std::nullopt), AppError);
  // Failed opens must leave no document behind, including the empty PDF, which is refused for its
  // content.
  ASSERT_TRUE(waitUntil([] { return PdfRenderWorker::shared().openDocuments() == 0; }));
  setAppLang(before);
}

TEST(PdfPageSource, DestroyingASourceClosesItsDocument) {
  PdfFile pdf(kThreePages);
  ASSERT_TRUE(waitUntil([] { return PdfRenderWorker::shared().openDocuments() == 0; }));
  {
    auto source = openPdf(pdf.path, 600);
    // openPdf() waits until the source is ready, so the count can be checked at once. Closing is
    // not awaited, so the check after the scope has to poll.
    EXPECT_EQ(PdfRenderWorker::shared().openDocuments(), 1);
  }
  ASSERT_TRUE(waitUntil([] { return PdfRenderWorker::shared().openDocuments() == 0; }));
}

TEST(PdfRenderWorker, APageShowsNothingOfThePagesRenderedBeforeIt) {
  // Dark pages, each followed by bare pages of a smaller, the same and a
  // larger size.
  const QColor dark(10, 10, 10);
  const QList<PaintedPage> pages = {
      {{500, 1000}, dark}, {{300, 400}, {}},  {{500, 1000}, {}}, {{600, 1200}, {}},
      {{200, 200}, dark},  {{500, 1000}, {}}, {{100, 100}, {}},
  };
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("pages.pdf"));
  writePaintedPdf(path, pages);
  PdfRenderWorker worker;
  QList<int> order;
  for (int i = 0; i < pages.size(); ++i)
    order.append(i);
  const QList<QByteArray> jpegs = renderAll(worker, path, 600, order);
  ASSERT_EQ(jpegs.size(), pages.size());
  for (int i = 0; i < pages.size(); ++i) {
    const QImage image = QImage::fromData(jpegs[i]);
    ASSERT_FALSE(image.isNull()) << i;
    // At width 600 the dark first page is 600 x 1200 and the bare second one 600 x 800, so
    // leftovers of a larger page would show in a smaller one.
    EXPECT_EQ(image.size(), pdfRenderSize(pages[i].size, 600)) << i;
    // The whole image is scanned, because leftovers could be anywhere. The limits of 30 for a fill
    // of 10 and 250 for white leave room for JPEG loss.
    const auto [low, high] = channelRange(image);
    if (pages[i].fill.isValid()) {
      EXPECT_LE(high, 30) << "page " << i << " is not dark throughout";
    } else {
      EXPECT_GE(low, 250) << "page " << i << " shows something of an earlier page";
    }
  }
}

TEST(PdfRenderWorker, TranslucentPaintIsCompositedOnWhitePaper) {
  struct Case {
    QColor fill;
    double opacity;
  };
  const Case cases[] = {
      {QColor(0, 0, 0), 0.5},     {QColor(255, 0, 0), 0.25}, {QColor(0, 200, 50), 1.0},
      {QColor(30, 60, 200), 0.8}, {QColor(0, 0, 0), 0.0},    {QColor(250, 250, 0), 0.6},
  };
  QList<PaintedPage> pages;
  for (const Case &c : cases)
    pages.append({{200, 300}, c.fill, c.opacity});
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("translucent.pdf"));
  writePaintedPdf(path, pages);
  PdfRenderWorker worker;
  const QList<QByteArray> jpegs = renderAll(worker, path, 600, {0, 1, 2, 3, 4, 5});
  for (int i = 0; i < int(std::size(cases)); ++i) {
    const Case &c = cases[i];
    // The 200 x 300 page renders as 600 x 900, so this is its centre, far from the edges of the
    // fill.
    const QColor got = QImage::fromData(jpegs[i]).pixelColor(300, 450);
    // Expected colour of paint over white: black at 0.5 gives 127.5, rounded to 128, and the green
    // channel of red at 0.25 gives 191. At opacity 0 the result is plain white.
    const auto over = [&](int channel) {
      return int(std::lround(255 * (1 - c.opacity) + channel * c.opacity));
    };
    EXPECT_NEAR(got.red(), over(c.fill.red()), 4) << i;
    EXPECT_NEAR(got.green(), over(c.fill.green()), 4) << i;
    EXPECT_NEAR(got.blue(), over(c.fill.blue()), 4) << i;
  }
}

TEST(PdfRenderWorker, APageRendersTheSameWhateverWasRenderedBefore) {
  // Text of many distinct glyphs over translucent paint: the glyphs kept
  // from earlier pages and the memory reused from page to page must not
  // change a pixel.
  QList<PaintedPage> pages;
  // The pages differ in fill, opacity (0.3, 0.5, 0.7) and glyph order, but share one set of
  // glyphs, so later pages can meet glyphs kept from earlier ones.
  for (int i = 0; i < 3; ++i)
    pages.append({{595, 842}, QColor(40 * i, 90, 200), 0.3 + 0.2 * i, manyGlyphs(i * 50).repeated(3)});
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("glyphs.pdf"));
  writePaintedPdf(path, pages);
  PdfRenderWorker warm;
  // Pages 0 and 1 are asked for again after the others, so each is compared with its own first
  // render. The JPEG bytes must be equal, with no tolerance.
  const QList<QByteArray> inOrder = renderAll(warm, path, 1080, {0, 1, 2, 0, 1});
  ASSERT_EQ(inOrder.size(), 5);
  for (const QByteArray &jpeg : inOrder)
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8\xFF"));
  EXPECT_EQ(inOrder[3], inOrder[0]);
  EXPECT_EQ(inOrder[4], inOrder[1]);
  PdfRenderWorker fresh;
  // Here page 2 is the first thing its worker renders, while in `inOrder` it followed two others.
  // `value(0)` turns a missing result into a failed comparison instead of a crash.
  EXPECT_EQ(renderAll(fresh, path, 1080, {2}).value(0), inOrder[2]);
  // Guards the equalities above: they would also hold if the pages all came out alike.
  EXPECT_NE(inOrder[0], inOrder[1]);
}
