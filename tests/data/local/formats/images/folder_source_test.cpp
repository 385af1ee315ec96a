/*
 * Checks image folders as books in two halves. The source tests fill an OpenedImageFolder by hand
 * through PageFolder, so FolderImageSource is exercised without the loader, and they read its page
 * cache to see which pages are held or loading. The loader tests build real folder trees and check
 * which files FolderImageLoader::open lists, in what order, under what hash and with what errors.
 * Page names are paths relative to the opened folder, and an index into that list is how a page is
 * requested.
 */
#include "core/archive/page_list.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "data/local/formats/images/folder_image_source.h"
#include "data/local/formats/images/page_cache.h"
#include "support/page_fixtures.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace parvel;
using namespace parvel::test;

namespace {

// A folder of `n` small PNG pages named p0.png, p1.png, ...
struct PageFolder {
  QTemporaryDir dir;
  OpenedImageFolder opened;
  QList<QByteArray> bytes;

  explicit PageFolder(int n) {
    opened.path = dir.path();
    // The source tests do not look at this hash; the loader test works out its expected one from
    // names and sizes.
    opened.hash = QString(64, u'a');
    for (int i = 0; i < n; ++i) {
      const QString name = QStringLiteral("p%1.png").arg(i);
      bytes.append(imageBytes("png", 40, 60, i));
      writeBytes(dir.filePath(name), bytes.last());
      // Names and bytes grow together, so index i means the same page in both lists.
      opened.pages.append(name);
    }
  }
};

} // namespace

TEST(FolderImageSource, ServesPagesByName) {
  PageFolder folder(3);
  writeBytes(folder.dir.filePath(QStringLiteral("sub/q.jpg")), imageBytes("jpeg", 30, 30));
  // Appended last, so the source gives it index 3: the order is taken from the list as it stands,
  // and the name may lead into a subfolder.
  folder.opened.pages.append(QStringLiteral("sub/q.jpg"));
  FolderImageSource source(folder.opened);
  EXPECT_EQ(source.count(), 4);
  EXPECT_EQ(source.nameOf(0), QStringLiteral("p0.png"));
  EXPECT_EQ(source.nameOf(3), QStringLiteral("sub/q.jpg"));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(waitTask(source.page(i)), folder.bytes[i]);
  EXPECT_EQ(waitTask(source.page(3)), readBytes(folder.dir.filePath(QStringLiteral("sub/q.jpg"))));
}

TEST(FolderImageSource, IndexOutsideThePagesIsARangeError) {
  PageFolder folder(2);
  FolderImageSource source(folder.opened);
  // With two pages the valid indexes are 0 and 1; one past the end and a negative index end in the
  // same exception.
  EXPECT_THROW(waitTask(source.page(2)), std::out_of_range);
  EXPECT_THROW(waitTask(source.page(-1)), std::out_of_range);
}

TEST(FolderImageSource, CachedPagesNeedNoFileAndMissingOnesAreRetried) {
  PageFolder folder(7);
  FolderImageSource source(folder.opened);
  for (int i = 0; i <= 5; ++i)
    waitTask(source.page(i));
  // Five pages are kept, least recently used first, so reading a sixth dropped page 0.
  EXPECT_EQ(source.cache().memoryPages(), (QList<int>{1, 2, 3, 4, 5}));
  // From here a page can come only from memory; page 6 was never read, so its request has to fail.
  for (int i = 0; i < 7; ++i)
    QFile::remove(folder.dir.filePath(folder.opened.pages[i]));

  EXPECT_EQ(waitTask(source.page(1)), folder.bytes[1]); // from memory
  EXPECT_ANY_THROW(waitTask(source.page(6)));
  // The hit moved page 1 to the end. The failed load of page 6 neither took a place nor pushed a
  // page out.
  EXPECT_EQ(source.cache().memoryPages(), (QList<int>{2, 3, 4, 5, 1}));
  EXPECT_FALSE(source.cache().inFlight(6));

  writeBytes(folder.dir.filePath(folder.opened.pages[6]), folder.bytes[6]);
  EXPECT_EQ(waitTask(source.page(6)), folder.bytes[6]);
  // Now that page 6 loads, it enters at the end and the oldest page, 2, makes room.
  EXPECT_EQ(source.cache().memoryPages(), (QList<int>{3, 4, 5, 1, 6}));
}

TEST(FolderImageSource, PreloadWindowLoadsNeighboursOnly) {
  struct Case {
    int pages;
    int at;
    QList<int> loaded;
  };
  const Case cases[] = {
      {3, 0, {1, 2}},
      {1, 0, {}},
      {9, 4, {2, 3, 5, 6}},
      {9, 8, {6, 7}},
  };
  for (const Case &c : cases) {
    PageFolder folder(c.pages);
    FolderImageSource source(folder.opened);
    source.preloadAround(c.at);
    ASSERT_TRUE(waitUntil([&] {
      for (int i = 0; i < c.pages; ++i)
        if (source.cache().inFlight(i))
          return false;
      return true;
    }));
    QList<int> held = source.cache().memoryPages();
    // memoryPages follows recency, which depends on the order in which the loads finished, so it
    // is sorted before comparing.
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, c.loaded) << c.pages << " pages at " << c.at;
  }
}

TEST(FolderImageSource, PreloadSkipsPagesHeldOrLoading) {
  PageFolder folder(5);
  FolderImageSource source(folder.opened);
  waitTask(source.page(1));
  // Started but not awaited, so page 3 can still be loading when the preload looks at it.
  auto loading = source.page(3);
  // The window around 2 is 0, 1, 3 and 4. Page 1 is held and page 3 already requested, which
  // leaves 0 and 4 to start.
  source.preloadAround(2);
  for (int j : {0, 4}) // a fast read may already be done
    EXPECT_TRUE(source.cache().inFlight(j) || source.cache().inMemory(j)) << j;
  EXPECT_EQ(waitTask(loading), folder.bytes[3]);
  // Pages 0, 1, 3 and 4 make up the four; page 2, the centre, is not loaded by the preload.
  ASSERT_TRUE(waitUntil([&] { return source.cache().memoryPages().size() == 4; }));
}

TEST(FolderImageSource, DisposeEmptiesMemoryOnly) {
  PageFolder folder(3);
  FolderImageSource source(folder.opened);
  waitTask(source.page(0));
  waitTask(source.page(1));
  source.dispose();
  EXPECT_TRUE(source.cache().memoryPages().isEmpty());
  // The source stays usable after dispose(): the file is still on disk, so the page is simply read
  // again.
  EXPECT_EQ(waitTask(source.page(1)), folder.bytes[1]);
}

TEST(FolderImageLoader, ListsPagesInOrderWithTheirIdentity) {
  QTemporaryDir dir;
  const QByteArray png = imageBytes("png", 20, 30);
  const QByteArray webp = imageBytes("webp", 20, 30);
  writeBytes(dir.filePath(QStringLiteral("10.jpg")), imageBytes("jpeg", 20, 30));
  writeBytes(dir.filePath(QStringLiteral("2.PNG")), png);
  writeBytes(dir.filePath(QStringLiteral("1.webp")), webp);
  writeBytes(dir.filePath(QStringLiteral("notes.txt")), "not a page");
  writeBytes(dir.filePath(QStringLiteral(".cover.png")), png);
  writeBytes(dir.filePath(QStringLiteral("ch10/a.png")), png);
  writeBytes(dir.filePath(QStringLiteral("ch2/a.png")), png);
  writeBytes(dir.filePath(QStringLiteral(".thumbs/x.png")), png);
  // The folder is named like a page, and the picture inside has no extension; neither may be
  // listed.
  writeBytes(dir.filePath(QStringLiteral("scan.jpg/page")), png);
  QTemporaryDir elsewhere;
  writeBytes(elsewhere.filePath(QStringLiteral("linked.png")), png);
  // Links are not followed, whether to a file or to a folder. Otherwise 3.png would appear between
  // 2.PNG and 10.jpg, and linkdir/linked.png would be listed too.
  ASSERT_TRUE(
      QFile::link(elsewhere.filePath(QStringLiteral("linked.png")), dir.filePath(QStringLiteral("3.png"))));
  ASSERT_TRUE(QFile::link(elsewhere.path(), dir.filePath(QStringLiteral("linkdir"))));

  const OpenedImageFolder opened = waitTask(FolderImageLoader::open(dir.path()));
  EXPECT_EQ(opened.path, dir.path());
  // Numbers compare by value in folder names as well, so ch2 comes before ch10.
  EXPECT_EQ(opened.pages,
            (QStringList{QStringLiteral("1.webp"), QStringLiteral("2.PNG"), QStringLiteral("10.jpg"),
                         QStringLiteral("ch2/a.png"), QStringLiteral("ch10/a.png")}));
  QList<FolderPage> pages;
  for (const QString &page : opened.pages)
    pages.append({page, QFileInfo(dir.filePath(page)).size()});
  // The identity is built from relative names and sizes in page order, so the pictures need not be
  // read for it.
  EXPECT_EQ(opened.hash, folderContentHash(pages));

  // A trailing separator changes nothing; a new non-image file neither.
  writeBytes(dir.filePath(QStringLiteral("more.txt")), "still not a page");
  const OpenedImageFolder again = waitTask(FolderImageLoader::open(dir.path() + u'/'));
  EXPECT_EQ(again, opened);

  // A page of another size is another book.
  writeBytes(dir.filePath(QStringLiteral("2.PNG")), png + "x");
  // One extra byte changes the size of 2.PNG, and that alone changes the hash, as the list of
  // names is the same.
  EXPECT_NE(waitTask(FolderImageLoader::open(dir.path())).hash, opened.hash);

  FolderImageSource source(again);
  EXPECT_EQ(waitTask(source.page(0)), webp);
  EXPECT_EQ(source.nameOf(3), QStringLiteral("ch2/a.png"));
}

TEST(FolderImageLoader, Failures) {
  const AppLang before = appLang();
  setAppLang(AppLang::ko);
  QTemporaryDir dir;
  const QString missing = dir.filePath(QStringLiteral("gone"));
  try {
    waitTask(FolderImageLoader::open(missing));
    ADD_FAILURE() << "a missing folder opened";
  } catch (const AppError &e) {
    EXPECT_EQ(e.message(), QStringLiteral("폴더를 찾을 수 없습니다: ") + missing);
  }
  writeBytes(dir.filePath(QStringLiteral("readme.txt")), "text");
  // The picture sits in a hidden folder, so the folder still has no pages.
  writeBytes(dir.filePath(QStringLiteral(".hidden/a.png")), imageBytes("png", 4, 4));
  try {
    waitTask(FolderImageLoader::open(dir.path()));
    ADD_FAILURE() << "a folder without pages opened";
  } catch (const FormatError &e) {
    EXPECT_EQ(e.message(), QStringLiteral("표시할 수 있는 이미지가 없습니다 (png/jpg/webp/gif/bmp)"));
  }
  // A file is not a folder.
  EXPECT_THROW(waitTask(FolderImageLoader::open(dir.filePath(QStringLiteral("readme.txt")))), AppError);
  setAppLang(before);
}
