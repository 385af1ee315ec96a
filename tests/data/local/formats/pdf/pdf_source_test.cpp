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
#include <QImage>
#include <QImageReader>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

using namespace parvel;
using namespace parvel::test;

namespace {

QSize decodedSize(const QByteArray &bytes) {
  return QImage::fromData(bytes).size();
}

// The size a JPEG declares, without decoding it.
QSize declaredSize(const QByteArray &bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  return QImageReader(&buffer, "jpeg").size();
}

struct PdfFile {
  QTemporaryDir dir;
  QString path = dir.filePath(QStringLiteral("book.pdf"));
  explicit PdfFile(const QList<QSizeF> &pages) { writePdf(path, pages); }
};

const QList<QSizeF> kThreePages = {{500, 1000}, {600, 400}, {500, 1000}};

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
  EXPECT_EQ(declaredSize(jpeg), pdfRenderSize({200, 4000}, 2400));
  // Thumbnails of such a page decode it at their own, small size.
  const auto thumb = thumbnailPng(jpeg, kThumbWidth);
  ASSERT_TRUE(thumb.has_value());
  EXPECT_EQ(QImage::fromData(*thumb).size(), QSize(360, 7200));
}

TEST(PdfPageSource, NamesPagesInTheUiLanguage) {
  PdfFile pdf(kThreePages);
  auto source = openPdf(pdf.path, 800);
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
  EXPECT_EQ(openPdf(pdf.path, 800, QStringLiteral("given"))->hash(), QStringLiteral("given"));
  EXPECT_THROW(waitTask(pdfFileHash(pdf.dir.filePath(QStringLiteral("missing.pdf")))), AppError);
}

TEST(PdfPageSource, ConcurrentRequestsShareOneRenderAndPreloadNeighbours) {
  PdfFile pdf(kThreePages);
  auto source = openPdf(pdf.path, 600);
  auto a = source->page(1);
  auto b = source->page(1);
  const QByteArray first = waitTask(a);
  EXPECT_EQ(waitTask(b), first);

  source->preloadAround(1);
  for (int j : {2, 0})
    EXPECT_TRUE(source->cache().inFlight(j) || source->cache().inMemory(j)) << j;
  ASSERT_TRUE(waitUntil([&] { return !source->cache().inFlight(0) && !source->cache().inFlight(2); }));
  EXPECT_EQ(source->cache().memoryPages(), (QList<int>{1, 2, 0}));
}

TEST(PdfPageSource, KeepsFourPages) {
  PdfFile pdf({{100, 100}, {100, 100}, {100, 100}, {100, 100}, {100, 100}});
  auto source = openPdf(pdf.path, 600);
  for (int i = 0; i < 5; ++i)
    waitTask(source->page(i));
  EXPECT_EQ(source->cache().memoryPages(), (QList<int>{1, 2, 3, 4}));
}

TEST(PdfPageSource, RenderAfterDisposeIsDeliveredButNotKept) {
  ASSERT_TRUE(kLogDirSet);
  PdfFile pdf(kThreePages);
  auto source = openPdf(pdf.path, 600);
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
  EXPECT_FALSE(source->cache().inFlight(3));
  EXPECT_EQ(decodedSize(waitTask(source->page(2))), QSize(600, 1200));
}

TEST(PdfPageSource, OpenFailures) {
  QTemporaryDir dir;
  const QString empty = dir.filePath(QStringLiteral("empty.pdf"));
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
  ASSERT_TRUE(waitUntil([] { return PdfRenderWorker::shared().openDocuments() == 0; }));
  setAppLang(before);
}

TEST(PdfPageSource, DestroyingASourceClosesItsDocument) {
  PdfFile pdf(kThreePages);
  ASSERT_TRUE(waitUntil([] { return PdfRenderWorker::shared().openDocuments() == 0; }));
  {
    auto source = openPdf(pdf.path, 600);
    EXPECT_EQ(PdfRenderWorker::shared().openDocuments(), 1);
  }
  ASSERT_TRUE(waitUntil([] { return PdfRenderWorker::shared().openDocuments() == 0; }));
}
