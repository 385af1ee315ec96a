// The webtoon strip over a real image folder, shown in a window.
#include "presentation/viewer/webtoon_view.h"

#include "application/viewer/page_images.h"
#include "data/local/formats/images/folder_image_source.h"

#include "support/async_wait.h"
#include "support/page_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace parvel;
using namespace parvel::test;

namespace {

// The strip's bottom edge, in viewport heights (1 is the window's bottom).
double stripEnd(const WebtoonView &w) {
  const QList<StripItemEdge> items = w.visibleItems();
  return items.isEmpty() ? 0.0 : items.last().trailing;
}

} // namespace

// Sizes are guessed until each page is decoded. A jump made before that puts
// the strip's end at the window's bottom; once the real heights are known,
// the end must still be there and not the guessed place of the page above.
TEST(WebtoonViewTest, AJumpToTheEndMadeBeforeTheSizesAreKnownStaysAtTheEnd) {
  struct Case {
    int pages;
    QSize natural; // each page
    int jumpTo;
  };
  const Case cases[] = {
      {3, {240, 300}, 2}, // pages taller than guessed
      {4, {480, 200}, 3}, // pages shorter than guessed
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pages * 100 + c.jumpTo);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int i = 1; i <= c.pages; ++i)
      ASSERT_TRUE(writeBytes(dir.filePath(QStringLiteral("%1.jpg").arg(i)),
                             imageBytes("JPEG", c.natural.width(), c.natural.height(), i)));
    auto source = std::make_shared<FolderImageSource>(FolderImageLoader::openSync(dir.path()));
    PageImages images(source, 6);
    WebtoonView w(images, c.pages, nullptr);
    w.resize(480, 720);
    w.show();
    // No decode can land before the jump: they come back through the event loop.
    w.jumpTo(c.jumpTo, 0.0);
    EXPECT_NEAR(stripEnd(w), 1.0, 1e-9) << "the guessed strip ends at the bottom";
    ASSERT_TRUE(waitUntil([&] {
      for (int i = 0; i < c.pages; ++i)
        if (w.itemHeight(i) == WebtoonView::kPendingHeight)
          return false;
      return w.visiblePagesReady();
    }));
    EXPECT_NEAR(stripEnd(w), 1.0, 1e-9) << "the strip still ends at the bottom";
    EXPECT_EQ(w.visibleItems().last().index, c.pages - 1);
  }
}

// A strip opened at its start stays at its start as its sizes come in, even
// when the guessed strip was short enough to end inside the window.
TEST(WebtoonViewTest, AStripOpenedAtItsStartStaysAtItsStart) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(writeBytes(dir.filePath(QStringLiteral("1.jpg")), imageBytes("JPEG", 200, 2000, 1)));
  auto source = std::make_shared<FolderImageSource>(FolderImageLoader::openSync(dir.path()));
  PageImages images(source, 3);
  WebtoonView w(images, 1, nullptr);
  w.resize(480, 720);
  w.show();
  w.jumpTo(0, 0.0);
  ASSERT_TRUE(
      waitUntil([&] { return w.itemHeight(0) != WebtoonView::kPendingHeight && w.visiblePagesReady(); }));
  ASSERT_FALSE(w.visibleItems().isEmpty());
  EXPECT_EQ(w.visibleItems().first().index, 0);
  EXPECT_DOUBLE_EQ(w.visibleItems().first().leading, 0.0);
}
