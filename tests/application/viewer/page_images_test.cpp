// The decoded-page buffer over a real image folder, without a view.
#include "application/viewer/page_images.h"
#include "data/local/formats/images/folder_image_source.h"

#include "support/async_wait.h"
#include "support/page_fixtures.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace parvel;
using namespace parvel::test;

namespace {

// The decoded sizes expected below follow from this 2:3 shape. Inside a 100x100 box the height is
// the limit, so the width is 100 * 400 / 600 = 66.7, rounded to 67.
constexpr QSize kNatural{400, 600};

// The folder gives pages 0 to 3 from 1.jpg to 4.jpg and the undecodable 5.png as page 4, so -1 and
// 5 are the nearest indexes outside it.
struct PageImagesTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    for (int i = 1; i <= 4; ++i)
      ASSERT_TRUE(writeBytes(dir.filePath(QStringLiteral("%1.jpg").arg(i)),
                             imageBytes("JPEG", kNatural.width(), kNatural.height(), i)));
    // Named like a picture, but not one.
    ASSERT_TRUE(writeBytes(dir.filePath(QStringLiteral("5.png")), QByteArray(64, 'x')));
    source = std::make_shared<FolderImageSource>(FolderImageLoader::openSync(dir.path()));
  }

  // Waits for page i's decode to end, as a view does.
  bool readyAfter(PageImages &images, int i, const std::function<void()> &ask) {
    // The spy has to exist before ask() runs, or a signal sent during the request would be missed.
    // Signals for other pages are passed over by comparing the first argument.
    QSignalSpy spy(&images, &PageImages::ready);
    ask();
    return waitUntil([&] {
      for (const QList<QVariant> &args : spy)
        if (args.at(0).toInt() == i)
          return true;
      return false;
    });
  }

  QTemporaryDir dir;
  std::shared_ptr<FolderImageSource> source;
};

TEST_F(PageImagesTest, DecodesAPageForItsBoxAndKeepsTheOldPictureUntilTheNewSize) {
  PageImages images(source, 3);
  const QSize small(100, 100), large(200, 200);
  ASSERT_TRUE(readyAfter(images, 0, [&] {
    // The request returns at once with an empty picture, and the decode it started is already
    // counted.
    const PageImages::Shown first = images.get(0, small, DecodeFit::inside);
    EXPECT_TRUE(first.image.isNull());
    EXPECT_FALSE(first.current);
    EXPECT_EQ(images.decoding(), 1);
  }));
  PageImages::Shown shown = images.get(0, small, DecodeFit::inside);
  EXPECT_TRUE(shown.current);
  EXPECT_FALSE(shown.broken);
  EXPECT_EQ(shown.image.size(), QSize(67, 100));
  EXPECT_EQ(shown.natural, kNatural);
  EXPECT_TRUE(images.isReady(0, small, DecodeFit::inside));
  EXPECT_EQ(images.decoding(), 0);

  // A new size: the previous picture stays until the new one is decoded.
  ASSERT_TRUE(readyAfter(images, 0, [&] {
    const PageImages::Shown between = images.get(0, large, DecodeFit::inside);
    EXPECT_EQ(between.image.size(), QSize(67, 100));
    EXPECT_FALSE(between.current);
  }));
  shown = images.get(0, large, DecodeFit::inside);
  EXPECT_TRUE(shown.current);
  // The height limits again: 200 * 400 / 600 = 133.3, rounded to 133.
  EXPECT_EQ(shown.image.size(), QSize(133, 200));
  // The total equals the new picture alone, so the 67x100 one must have been released when it was
  // replaced.
  EXPECT_EQ(images.cachedBytes(), shown.image.sizeInBytes());
}

TEST_F(PageImagesTest, KeepsTheRecentPagesAndPrefetchesWithoutAsking) {
  PageImages images(source, 2);
  const QSize box(100, 100);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(readyAfter(images, i, [&] { images.get(i, box, DecodeFit::width); })) << i;
  // Three pages were decoded in turn with room for two, so page 0 had to go.
  EXPECT_EQ(images.cached(), 2);
  EXPECT_TRUE(images.peek(0).image.isNull()); // the oldest went
  EXPECT_FALSE(images.peek(2).image.isNull());

  // A prefetch reports through ready as get does, and its page takes up one of the two places.
  ASSERT_TRUE(readyAfter(images, 3, [&] { images.prefetch(3, box, DecodeFit::width); }));
  EXPECT_TRUE(images.isReady(3, box, DecodeFit::width));
  EXPECT_EQ(images.peek(3).image.width(), 100);
  EXPECT_EQ(images.cached(), 2);

  // Lowering the capacity drops pages at once, not at the next request.
  images.setCapacity(1);
  EXPECT_EQ(images.cached(), 1);
  images.clear();
  EXPECT_EQ(images.cached(), 0);
  EXPECT_EQ(images.cachedBytes(), 0);
}

TEST_F(PageImagesTest, ABrokenPageStaysBrokenUntilRetriedAndOutOfRangeIsBroken) {
  PageImages images(source, 3);
  const QSize box(100, 100);
  // A failed decode must send ready too, otherwise this wait would never be met.
  ASSERT_TRUE(readyAfter(images, 4, [&] { images.get(4, box, DecodeFit::inside); }));
  EXPECT_TRUE(images.get(4, box, DecodeFit::inside).broken);
  // Ready means that the decode has ended, not that there is a picture to show.
  EXPECT_TRUE(images.isReady(4, box, DecodeFit::inside));
  EXPECT_EQ(images.decoding(), 0); // asked again, not decoded again
  // Retrying clears the broken mark, so the next get decodes again; the bytes are still no
  // picture, and the page ends up broken once more.
  images.retryBroken(4);
  EXPECT_FALSE(images.peek(4).broken);
  ASSERT_TRUE(readyAfter(images, 4, [&] { images.get(4, box, DecodeFit::inside); }));
  EXPECT_TRUE(images.peek(4).broken);

  for (const int outside : {-1, 5}) {
    // An index outside the folder is answered as broken immediately, and neither get nor prefetch
    // may start a decode for it.
    EXPECT_TRUE(images.get(outside, box, DecodeFit::inside).broken) << outside;
    images.prefetch(outside, box, DecodeFit::inside);
  }
  EXPECT_EQ(images.decoding(), 0);
}

} // namespace
