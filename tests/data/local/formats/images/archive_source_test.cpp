/*
 * Builds small zip files in temporary folders, opens them through ArchiveLoader::open and checks
 * what ArchiveImageSource then serves. The loader turns a path into an OpenedArchive holding the
 * path, a content hash and the ordered page entries, and the source serves bytes by index into
 * that order. Requests pass through a page cache, which the tests inspect for pages in memory and
 * loads in flight. Tests that compare Korean messages switch the application language first and
 * put it back at the end.
 */
#include "core/archive/page_list.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "data/local/formats/images/archive_image_source.h"
#include "data/local/formats/images/page_cache.h"
#include "data/local/thumbs/thumbnail_cache.h"
#include "support/page_fixtures.h"
#include "support/zip_builder.h"

#include <QImage>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace parvel;
using namespace parvel::test;
using parvel::fixture::ZipBuilder;

namespace {

struct Cbz {
  QTemporaryDir dir;
  // Initialised from dir, so it must stay declared after it.
  QString path = dir.filePath(QStringLiteral("book.cbz"));
  explicit Cbz(const ZipBuilder &zip) { EXPECT_TRUE(zip.writeTo(path)); }
};

QStringList names(const ImagePageSource &source) {
  QStringList out;
  for (int i = 0; i < source.count(); ++i)
    out.append(source.nameOf(i));
  return out;
}

// n stored PNG pages p0.png, p1.png, ...
ZipBuilder pngPages(int n, QList<QByteArray> *bytes) {
  ZipBuilder zip;
  for (int i = 0; i < n; ++i) {
    // The list must arrive empty for bytes[i] to be the content of page i.
    bytes->append(imageBytes("png", 30, 40, i));
    zip.stored(QStringLiteral("p%1.png").arg(i), bytes->last());
  }
  return zip;
}

} // namespace

TEST(ArchiveImageSource, OpensPagesInOrderAndServesTheirBytes) {
  const QByteArray jpeg = imageBytes("jpeg", 60, 90, 1);
  const QByteArray png = imageBytes("png", 60, 90, 2);
  const QByteArray webp = imageBytes("webp", 60, 90, 3);
  ZipBuilder zip;
  // Seven entries give three pages: the folder, the text file, the __MACOSX entry and the dot file
  // are left out, while the upper-case .PNG counts.
  zip.folder(QStringLiteral("vol1/"))
      .deflated(QStringLiteral("vol1/10.jpg"), jpeg)
      .stored(QStringLiteral("vol1/2.webp"), webp)
      .deflated(QStringLiteral("cover.PNG"), png)
      .deflated(QStringLiteral("info.txt"), "twelve bytes")
      .deflated(QStringLiteral("__MACOSX/vol1/._2.webp"), "resource fork")
      .deflated(QStringLiteral("vol1/.hidden.png"), png);
  Cbz cbz(zip);

  const OpenedArchive opened = waitTask(ArchiveLoader::open(cbz.path));
  EXPECT_EQ(opened.path, cbz.path);
  EXPECT_EQ(opened.hash, archiveContentHash(ZipIndex::readSync(cbz.path).entries));
  ArchiveImageSource source(opened);
  EXPECT_EQ(source.count(), 3);
  // Numbers in names compare by value, so 2.webp comes before 10.jpg although plain text order
  // would put it after.
  EXPECT_EQ(names(source), (QStringList{QStringLiteral("cover.PNG"), QStringLiteral("vol1/2.webp"),
                                        QStringLiteral("vol1/10.jpg")}));
  EXPECT_EQ(waitTask(source.page(0)), png);
  EXPECT_EQ(waitTask(source.page(1)), webp);
  EXPECT_EQ(waitTask(source.page(2)), jpeg);
  EXPECT_THROW(waitTask(source.page(3)), std::out_of_range);
  source.dispose(); // nothing to release; pages stay readable
  EXPECT_EQ(waitTask(source.page(0)), png);
}

TEST(ArchiveImageSource, LoaderFailures) {
  const AppLang before = appLang();
  setAppLang(AppLang::ko);
  // The folder entry ends in .png, so a check of the extension alone would take it for a page.
  Cbz noPages(ZipBuilder().deflated(QStringLiteral("readme.txt"), "x").folder(QStringLiteral("img.png/")));
  try {
    waitTask(ArchiveLoader::open(noPages.path));
    ADD_FAILURE() << "an archive without pages opened";
  } catch (const FormatError &e) {
    EXPECT_EQ(e.message(), QStringLiteral("표시할 수 있는 이미지가 없습니다 (png/jpg/webp/gif/bmp)"));
  }
  QTemporaryDir dir;
  const QString junk = dir.filePath(QStringLiteral("junk.cbz"));
  writeBytes(junk, QByteArray(4096, 'j'));
  EXPECT_THROW(waitTask(ArchiveLoader::open(junk)), AppError);
  EXPECT_THROW(waitTask(ArchiveLoader::open(dir.filePath(QStringLiteral("missing.cbz")))), AppError);
  setAppLang(before);
}

TEST(ArchiveImageSource, BrokenEntryFailsEveryWaiterAndIsRetried) {
  QList<QByteArray> bytes;
  ZipBuilder zip = pngPages(2, &bytes);
  fixture::ZipFixtureEntry bad;
  bad.name = "p2.png";
  bad.data = imageBytes("png", 30, 40, 9);
  bad.crc = 12345; // the data does not match its checksum
  zip.add(bad);
  Cbz cbz(zip);
  ArchiveImageSource source(waitTask(ArchiveLoader::open(cbz.path)));
  // Both requests start before either is awaited, so the failure has two waiters.
  auto a = source.page(2);
  auto b = source.page(2);
  EXPECT_ANY_THROW(waitTask(a));
  EXPECT_ANY_THROW(waitTask(b));
  EXPECT_FALSE(source.pageCache().cache().inMemory(2));
  EXPECT_FALSE(source.pageCache().cache().inFlight(2));
  EXPECT_ANY_THROW(waitTask(source.page(2)));
  EXPECT_EQ(waitTask(source.page(1)), bytes[1]);
}

// A page entry over the page cap (here a real picture padded past it, which
// would decode) is refused before anything of it is read, for the viewer and
// for recognition alike; the pages around it read as ever.
TEST(ArchiveImageSource, APageOverThePageCapIsRefusedUnreadAndTheOthersRead) {
  const AppLang before = appLang();
  setAppLang(AppLang::ko);
  QList<QByteArray> bytes;
  ZipBuilder zip = pngPages(1, &bytes);
  QByteArray padded = imageBytes("png", 30, 40, 7);
  // Pads to exactly one byte over the cap: a picture of 200 bytes would get kPageEntryCap - 199
  // zeros.
  padded.append(QByteArray(qsizetype(kPageEntryCap) + 1 - padded.size(), '\0'));
  ASSERT_FALSE(QImage::fromData(padded).isNull()) << "the padded picture decodes";
  // The run of zeros deflates to far less than the cap, so here it is the unpacked size that
  // causes the refusal.
  zip.deflated(QStringLiteral("p1.png"), padded);
  padded.clear();
  // The padded page is not in the list, so bytes[1] belongs to page 2.
  bytes.append(imageBytes("png", 30, 40, 2));
  zip.stored(QStringLiteral("p2.png"), bytes.last());
  Cbz cbz(zip);
  const OpenedArchive opened = waitTask(ArchiveLoader::open(cbz.path));
  ASSERT_EQ(opened.pages.size(), 3);
  EXPECT_EQ(opened.pages[1].size, kPageEntryCap + 1);
  ArchiveImageSource source(opened);
  try {
    waitTask(source.page(1));
    ADD_FAILURE() << "the page over the cap was read";
  } catch (const ZipEntryTooLarge &e) {
    EXPECT_EQ(e.message(), QStringLiteral("페이지가 너무 큽니다: p1.png"));
  }
  EXPECT_FALSE(source.pageCache().cache().inMemory(1));
  EXPECT_EQ(waitTask(source.page(0)), bytes[0]);
  EXPECT_EQ(waitTask(source.page(2)), bytes[1]);
  // The stored size counts as well as the declared one.
  ZipEntryInfo packedOver = opened.pages[0];
  // Page 0 was read without trouble above, so the raised compressedSize is the one reason left for
  // the throw.
  packedOver.compressedSize = kPageEntryCap + 1;
  EXPECT_THROW(extractPageEntry(cbz.path, packedOver), ZipEntryTooLarge);
  setAppLang(before);
}

TEST(ArchiveImageSource, ConcurrentRequestsShareOneExtraction) {
  QList<QByteArray> bytes;
  Cbz cbz(pngPages(5, &bytes));
  ArchiveImageSource source(waitTask(ArchiveLoader::open(cbz.path)));
  auto a = source.page(3);
  auto b = source.page(3);
  EXPECT_EQ(waitTask(a), bytes[3]);
  EXPECT_EQ(waitTask(b), bytes[3]);
  EXPECT_EQ(source.pageCache().cache().memoryPages(), QList<int>{3});
}

TEST(ArchiveImageSource, PreloadWindow) {
  struct Case {
    int pages;
    int at;
    QList<int> loaded;
  };
  // The window is two pages on either side, cut at the ends of the book and without the page
  // itself: at 3 of 6 it is 1, 2, 4 and 5, at 5 of 6 just 3 and 4.
  for (const Case &c : {Case{3, 0, {1, 2}}, Case{1, 0, {}}, Case{6, 3, {1, 2, 4, 5}}, Case{6, 5, {3, 4}}}) {
    QList<QByteArray> bytes;
    Cbz cbz(pngPages(c.pages, &bytes));
    ArchiveImageSource source(waitTask(ArchiveLoader::open(cbz.path)));
    source.preloadAround(c.at);
    const PageCache &cache = source.pageCache().cache();
    // The wait ends as soon as nothing is in flight, so it relies on preloadAround having started
    // its loads before it returns.
    ASSERT_TRUE(waitUntil([&] {
      for (int i = 0; i < c.pages; ++i)
        if (cache.inFlight(i))
          return false;
      return true;
    }));
    QList<int> held = cache.memoryPages();
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, c.loaded) << c.pages << " pages at " << c.at;
  }
}

TEST(ArchiveImageSource, ThumbnailsOfEveryPageAndNoneForACorruptImage) {
  ZipBuilder zip;
  zip.deflated(QStringLiteral("01.png"), imageBytes("png", 720, 1080, 1))
      .stored(QStringLiteral("02.jpg"), imageBytes("jpeg", 2000, 3000, 2))
      .deflated(QStringLiteral("03.webp"), imageBytes("webp", 400, 200, 3))
      .deflated(QStringLiteral("04.jpg"), QByteArray("\xFF\xD8\xFF\xE0 this is no JPEG"));
  Cbz cbz(zip);
  QTemporaryDir support;
  // Declared between the folders and the source, so its destructor runs after thumbs and source
  // are gone and before the folders are deleted.
  JobsDrained drained;
  ArchiveImageSource source(waitTask(ArchiveLoader::open(cbz.path)));
  ThumbnailCache thumbs(source.archive().hash, &source, support.path());
  waitTask(thumbs.sweep(source.count(), 0));
  // Thumbnails come out 360 wide with the height in proportion: 400x200 gives 200 * 360 / 400 =
  // 180.
  const QSize expected[] = {{360, 540}, {360, 540}, {360, 180}};
  for (int i = 0; i < 3; ++i) {
    const auto png = waitTask(thumbs.thumb(i));
    ASSERT_TRUE(png.has_value()) << i;
    EXPECT_EQ(QImage::fromData(*png).size(), expected[i]) << i;
  }
  // The last entry counts as a page by its name, but its data does not decode; that yields an
  // empty optional, not an exception.
  EXPECT_FALSE(waitTask(thumbs.thumb(3)).has_value());
  // Files are named by page index. Waiting allows for one that is written after thumb() has
  // answered.
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(thumbs.folder() + QStringLiteral("/2.png")); }));
  EXPECT_FALSE(QFile::exists(thumbs.folder() + QStringLiteral("/3.png")));
}
