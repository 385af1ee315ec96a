/*
 * Checks how a folder of images is served page by page through its memory cache. Each test builds
 * a temporary folder of small image files, hands the page list to a source and runs its
 * asynchronous reads to the end with waitTask. The cache is then inspected directly for the pages
 * it holds, their order and the reads still under way. One test deletes and restores files under a
 * live source to tell pages served from memory from pages read from disk.
 */
#include "data/local/folder_image_source.h"
#include "data/local/page_cache.h"
#include "page_fixtures.h"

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

  // bytes[i] keeps exactly what was written as page i, so a served page can be compared byte for
  // byte even after its file is gone.
  explicit PageFolder(int n) {
    opened.path = dir.path();
    opened.hash = QString(64, u'a');
    for (int i = 0; i < n; ++i) {
      const QString name = QStringLiteral("p%1.png").arg(i);
      bytes.append(imageBytes("png", 40, 60, i));
      writeBytes(dir.filePath(name), bytes.last());
      opened.pages.append(name);
    }
  }
};

} // namespace

TEST(FolderImageSource, ServesPagesByName) {
  PageFolder folder(3);
  writeBytes(folder.dir.filePath(QStringLiteral("sub/q.jpg")), imageBytes("jpeg", 30, 30));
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
  EXPECT_THROW(waitTask(source.page(2)), std::out_of_range);
  EXPECT_THROW(waitTask(source.page(-1)), std::out_of_range);
}

TEST(FolderImageSource, CachedPagesNeedNoFileAndMissingOnesAreRetried) {
  PageFolder folder(7);
  FolderImageSource source(folder.opened);
  for (int i = 0; i <= 5; ++i)
    waitTask(source.page(i));
  // Memory holds five pages, least recently used first: reading 0 to 5 makes six, so page 0 has
  // been dropped.
  EXPECT_EQ(source.cache().memoryPages(), (QList<int>{1, 2, 3, 4, 5}));
  for (int i = 0; i < 7; ++i)
    QFile::remove(folder.dir.filePath(folder.opened.pages[i]));

  EXPECT_EQ(waitTask(source.page(1)), folder.bytes[1]); // from memory
  EXPECT_ANY_THROW(waitTask(source.page(6)));
  // The hit moved page 1 to the end, and the failed read of page 6 neither took a place nor pushed
  // another page out.
  EXPECT_EQ(source.cache().memoryPages(), (QList<int>{2, 3, 4, 5, 1}));
  EXPECT_FALSE(source.cache().inFlight(6));

  writeBytes(folder.dir.filePath(folder.opened.pages[6]), folder.bytes[6]);
  EXPECT_EQ(waitTask(source.page(6)), folder.bytes[6]);
  // Page 6 now takes a place, and page 2, the least recently used, goes.
  EXPECT_EQ(source.cache().memoryPages(), (QList<int>{3, 4, 5, 1, 6}));
}

TEST(FolderImageSource, PreloadWindowLoadsNeighboursOnly) {
  struct Case {
    int pages;
    int at;
    QList<int> loaded;
  };
  // The window is two pages on either side, cut off at the ends and without the page itself: at 4
  // of 9 it is 2, 3, 5, 6, and at 8 just 6, 7.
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
    // The cache lists pages by use, which here depends on when each read ended, so the order is
    // removed before comparing.
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, c.loaded) << c.pages << " pages at " << c.at;
  }
}

TEST(FolderImageSource, PreloadSkipsPagesHeldOrLoading) {
  PageFolder folder(5);
  FolderImageSource source(folder.opened);
  waitTask(source.page(1));
  auto loading = source.page(3);
  // Around page 2 the window is 0, 1, 3, 4. Page 1 is held and page 3 already requested, which
  // leaves 0 and 4 to start.
  source.preloadAround(2);
  for (int j : {0, 4}) // a fast read may already be done
    EXPECT_TRUE(source.cache().inFlight(j) || source.cache().inMemory(j)) << j;
  EXPECT_EQ(waitTask(loading), folder.bytes[3]);
  ASSERT_TRUE(waitUntil([&] { return source.cache().memoryPages().size() == 4; }));
}

TEST(FolderImageSource, DisposeEmptiesMemoryOnly) {
  PageFolder folder(3);
  FolderImageSource source(folder.opened);
  waitTask(source.page(0));
  waitTask(source.page(1));
  source.dispose();
  EXPECT_TRUE(source.cache().memoryPages().isEmpty());
  EXPECT_EQ(waitTask(source.page(1)), folder.bytes[1]);
}
