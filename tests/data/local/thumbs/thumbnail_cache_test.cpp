#include "core/util/errors.h"
#include "data/local/formats/images/image_page_source.h"
#include "data/local/thumbs/thumbnail_cache.h"
#include "support/fifo.h"
#include "support/page_fixtures.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parvel;
using namespace parvel::test;

namespace {

const QString kKey = QString(64, u'c');
const QString kMemoryOnly = QStringLiteral("not-a-book-hash");

// A page source whose pages are ready at once, or, when manual, only when the
// test finishes them. Every request is recorded.
class FakeSource : public ImagePageSource {
public:
  explicit FakeSource(int pages, bool manual = false) : manual_(manual) {
    for (int i = 0; i < pages; ++i)
      images.append(imageBytes("jpeg", 120, 180, i));
  }

  QList<QByteArray> images;
  QList<int> calls;
  std::map<int, QList<std::shared_ptr<QPromise<QByteArray>>>> pending;
  QSet<int> broken;

  int count() const override { return int(images.size()); }
  QString nameOf(int i) const override { return QString::number(i); }
  void preloadAround(int) override {}
  void dispose() override {}

  QCoro::Task<QByteArray> page(int i) override {
    calls.append(i);
    if (broken.contains(i))
      throw AppError(QStringLiteral("unreadable page"));
    if (!manual_)
      co_return images.at(i);
    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    pending[i].append(promise);
    QFuture<QByteArray> f = promise->future();
    co_return co_await f;
  }

  void finish(int i) {
    auto p = pending[i].takeFirst();
    p->addResult(images.at(i));
    p->finish();
  }
  int waiting() const {
    int n = 0;
    for (const auto &[i, list] : pending)
      n += int(list.size());
    return n;
  }

private:
  bool manual_;
};

QString thumbFile(const QString &support, const QString &key, int i) {
  return QStringLiteral("%1/thumbs/%2/%3.png").arg(support, key).arg(i);
}

QSize pngSize(const std::optional<QByteArray> &png) {
  return png ? QImage::fromData(*png).size() : QSize();
}

} // namespace

TEST(ThumbnailPng, ShrinksEveryFormatTo360Wide) {
  struct Case {
    const char *format;
    QSize source;
    QSize expected;
  };
  const Case cases[] = {
      {"png", {720, 1080}, {360, 540}}, {"jpeg", {2000, 3000}, {360, 540}}, {"webp", {900, 600}, {360, 240}},
      {"bmp", {361, 1}, {360, 1}},      {"gif", {1, 1}, {360, 360}},
  };
  for (const Case &c : cases) {
    // Qt writes no GIF: a one-pixel GIF89a by hand.
    const QByteArray bytes = QByteArray(c.format) == "gif"
                                 ? QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                                              "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
                                              "\x00\x02\x02\x44\x01\x00;",
                                              43)
                                 : imageBytes(c.format, c.source.width(), c.source.height());
    const auto png = thumbnailPng(bytes, kThumbWidth);
    ASSERT_TRUE(png.has_value()) << c.format;
    EXPECT_TRUE(isCompletePng(*png)) << c.format;
    EXPECT_EQ(pngSize(png), c.expected) << c.format;
  }
}

// A page already 360 wide is not scaled, so every pixel comes back as it was:
// grey stays grey, alpha stays (colour under transparent pixels included), and
// an opaque page gets no alpha channel.
TEST(ThumbnailPng, KeepsThePixelsAndTheirKindThroughTheEncoder) {
  QImage colour(kThumbWidth, 90, QImage::Format_RGB32);
  QImage grey(kThumbWidth, 90, QImage::Format_Grayscale8);
  QImage alpha(kThumbWidth, 90, QImage::Format_ARGB32);
  quint32 noise = 12345;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < kThumbWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      // Runs of one value among noise, so that every filter and match kind is used.
      const quint32 v = (x / 40) % 2 ? 0x80402010u : noise;
      colour.setPixel(x, y, 0xff000000u | v);
      grey.scanLine(y)[x] = uchar(v >> 8);
      alpha.setPixel(x, y, (v & 0xff000000u) | ((v >> 4) & 0xffffffu));
    }
  struct Case {
    const char *name;
    QImage source;
    char colourType; // of the PNG header
  };
  const Case cases[] = {{"colour", colour, 2}, {"grey", grey, 0}, {"alpha", alpha, 6}};
  for (const Case &c : cases) {
    const auto png = thumbnailPng(encodeImage(c.source, "png"), kThumbWidth);
    ASSERT_TRUE(png.has_value()) << c.name;
    ASSERT_TRUE(isCompletePng(*png)) << c.name;
    EXPECT_EQ(png->at(25), c.colourType) << c.name;
    const QImage back = QImage::fromData(*png);
    EXPECT_EQ(back.convertToFormat(c.source.format()), c.source) << c.name;
  }
}

// The encoding is most of a build's work: the stream is made at zlib's
// fastest level, which its header names (FLEVEL 0), for a colour page and a
// grey one alike.
TEST(ThumbnailPng, IsCompressedAtZlibsFastestLevel) {
  for (const QByteArray &page :
       {imageBytes("jpeg", 2000, 3000),
        encodeImage(testPicture(720, 1080).convertToFormat(QImage::Format_Grayscale8), "png")}) {
    const auto png = thumbnailPng(page, kThumbWidth);
    ASSERT_TRUE(png.has_value());
    const qsizetype idat = png->indexOf("IDAT");
    ASSERT_GT(idat, 0);
    ASSERT_GT(png->size(), idat + 6);
    EXPECT_EQ(uchar(png->at(idat + 4)) & 0x0f, 8) << "deflate";
    EXPECT_EQ(uchar(png->at(idat + 5)) >> 6, 0) << "compression level named in the zlib header";
  }
}

TEST(ThumbnailPng, UndecodableBytesGiveNone) {
  QByteArray truncatedPng = imageBytes("png", 200, 200);
  truncatedPng.truncate(40);
  for (const QByteArray &bad : {QByteArray(), QByteArray("not an image at all, just text"), truncatedPng,
                                QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(500, '\x55')})
    EXPECT_FALSE(thumbnailPng(bad, kThumbWidth).has_value()) << bad.size();
}

TEST(ThumbnailPng, CompletePngCheck) {
  const QByteArray png = imageBytes("png", 20, 20);
  EXPECT_TRUE(isCompletePng(png));
  EXPECT_FALSE(isCompletePng(png.first(png.size() - 1)));
  EXPECT_FALSE(isCompletePng(png.mid(1)));
  EXPECT_FALSE(isCompletePng(png + "x"));
  EXPECT_FALSE(isCompletePng(imageBytes("jpeg", 20, 20)));
  EXPECT_FALSE(isCompletePng(QByteArray()));
}

TEST(ThumbnailCache, SixBuildsAtOnceAndOnScreenRequestsBeforeTheSweep) {
  QTemporaryDir support;
  JobsDrained drained;
  FakeSource source(20, true);
  ThumbnailCache cache(kMemoryOnly, &source, support.path());
  std::vector<QCoro::Task<std::optional<QByteArray>>> shown;
  for (int i = 10; i < 17; ++i)
    shown.push_back(cache.thumb(i));
  EXPECT_EQ(source.calls, (QList<int>{10, 11, 12, 13, 14, 15}));

  auto sweep = cache.sweep(20, 0);
  settle();
  EXPECT_EQ(source.calls.size(), 6);

  source.finish(12);
  ASSERT_TRUE(waitUntil([&] { return source.calls.size() == 7; }));
  EXPECT_EQ(source.calls.last(), 16);
  EXPECT_EQ(pngSize(waitTask(shown[2])), QSize(360, 540));

  source.finish(10);
  ASSERT_TRUE(waitUntil([&] { return source.calls.size() == 8; }));
  EXPECT_EQ(source.calls.last(), 0); // the sweep's nearest page
  cache.dispose();
}

// The seventh build asked for is the one that waits, and it takes the first
// slot to come free, even while its disk check is slower than the eighth's.
TEST(ThumbnailCache, SlotsGoInRequestOrderWhateverOrderTheDiskChecksEndIn) {
  QTemporaryDir support;
  JobsDrained drained;
  FakeSource source(10, true);
  ThumbnailCache cache(kKey, &source, support.path());
  // Page 6's disk check waits until the test lets it go (a slow disk); let go
  // at the end in any case, so that no worker stays held after a failure.
  struct SlowDisk {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void start(const QString &held) {
      ThumbnailCache::setStoredReadHook([this, held](const QString &path) {
        if (path != held)
          return;
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return open; });
      });
    }
    void letGo() {
      const std::lock_guard lock(m);
      open = true;
      cv.notify_all();
    }
    ~SlowDisk() {
      letGo();
      QThreadPool::globalInstance()->waitForDone();
      ThumbnailCache::setStoredReadHook({});
    }
  } slowDisk;
  slowDisk.start(thumbFile(support.path(), kKey, 6));
  ASSERT_TRUE(QDir().mkpath(cache.folder()));
  std::vector<QCoro::Task<std::optional<QByteArray>>> asked;
  for (int i = 0; i < 8; ++i)
    asked.push_back(cache.thumb(i));
  ASSERT_TRUE(waitUntil([&] { return source.calls.size() == 6; }));
  // The first six hold their slots at once and run side by side, so the order
  // their reads begin in is the scheduler's; which six it is, is the rule.
  QList<int> firstSix = source.calls;
  std::sort(firstSix.begin(), firstSix.end());
  EXPECT_EQ(firstSix, (QList<int>{0, 1, 2, 3, 4, 5}));

  source.finish(0);
  EXPECT_TRUE(waitTask(asked[0]).has_value());
  // Page 7's check has long ended; page 6's has not, and the slot waits for it.
  ASSERT_TRUE(waitUntil([&] { return QThreadPool::globalInstance()->activeThreadCount() <= 1; }));
  slowDisk.letGo();
  ASSERT_TRUE(waitUntil([&] { return source.calls.size() == 7; }));
  EXPECT_EQ(source.calls.last(), 6);

  source.finish(1);
  ASSERT_TRUE(waitUntil([&] { return source.calls.size() == 8; }));
  EXPECT_EQ(source.calls.last(), 7);
  cache.dispose();
}

TEST(ThumbnailCache, ConcurrentRequestsShareOneBuild) {
  QTemporaryDir support;
  JobsDrained drained;
  FakeSource source(8, true);
  ThumbnailCache cache(kMemoryOnly, &source, support.path());
  auto a = cache.thumb(5);
  auto b = cache.thumb(5);
  EXPECT_EQ(source.calls, QList<int>{5});
  source.finish(5);
  const auto first = waitTask(a);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(waitTask(b), first);
  // Now from memory: no further read.
  EXPECT_EQ(waitTask(cache.thumb(5)), first);
  EXPECT_EQ(source.calls, QList<int>{5});
}

TEST(ThumbnailCache, CancelledBuildsAreDroppedUntilRequestedAgain) {
  QTemporaryDir support;
  JobsDrained drained;
  FakeSource source(10, true);
  ThumbnailCache cache(kMemoryOnly, &source, support.path());
  std::vector<QCoro::Task<std::optional<QByteArray>>> held;
  for (int i = 0; i < 6; ++i)
    held.push_back(cache.thumb(i));
  auto dropped = cache.thumb(7);
  cache.cancel(7);
  auto kept = cache.thumb(8);
  source.finish(0);
  EXPECT_FALSE(waitTask(dropped).has_value());
  ASSERT_TRUE(waitUntil([&] { return source.calls.size() == 7; }));
  EXPECT_EQ(source.calls.last(), 8);
  source.finish(8);
  EXPECT_TRUE(waitTask(kept).has_value());

  // cancel then thumb: the page is built after all.
  cache.cancel(9);
  auto again = cache.thumb(9);
  ASSERT_TRUE(waitUntil([&] { return source.calls.contains(9); }));
  source.finish(9);
  EXPECT_TRUE(waitTask(again).has_value());
  cache.dispose();
}

TEST(ThumbnailCache, AnOldBuildNeverRemovesTheNewerRequest) {
  QTemporaryDir support;
  JobsDrained drained;
  FakeSource source(10, true);
  // Nothing stays in memory, so only the in-flight entries can share work.
  ThumbnailCache cache(kMemoryOnly, &source, support.path(), {.entries = 0, .bytes = 0});
  std::vector<QCoro::Task<std::optional<QByteArray>>> held;
  for (int i = 0; i < 6; ++i)
    held.push_back(cache.thumb(i));
  auto first = cache.thumb(7); // queued
  cache.cancel(7);
  auto second = cache.thumb(7); // a new request; the first one is forgotten, not dropped

  source.finish(0); // the first request for 7 gets the slot
  ASSERT_TRUE(waitUntil([&] { return source.calls.count(7) == 1; }));
  source.finish(1); // and the second one
  ASSERT_TRUE(waitUntil([&] { return source.calls.count(7) == 2; }));
  source.finish(7);
  EXPECT_TRUE(waitTask(first).has_value());

  // The second request is still in flight and is shared, not started again.
  auto third = cache.thumb(7);
  settle();
  EXPECT_EQ(source.calls.count(7), 2);
  source.finish(7);
  EXPECT_TRUE(waitTask(second).has_value());
  EXPECT_TRUE(waitTask(third).has_value());
  cache.dispose();
}

TEST(ThumbnailCache, UnreadablePagesAnswerNoneAndAreRetried) {
  QTemporaryDir support;
  JobsDrained drained;
  FakeSource source(3);
  source.broken.insert(1);
  source.images[2] = "garbage";
  ThumbnailCache cache(kKey, &source, support.path());
  EXPECT_FALSE(waitTask(cache.thumb(1)).has_value());
  EXPECT_FALSE(waitTask(cache.thumb(2)).has_value());
  source.broken.clear();
  EXPECT_TRUE(waitTask(cache.thumb(1)).has_value());
  EXPECT_EQ(source.calls, (QList<int>{1, 2, 1}));
  settle();
  EXPECT_FALSE(QFile::exists(thumbFile(support.path(), kKey, 2)));
}

TEST(ThumbnailCache, MemoryKeepsTheRecentOnesWithinCountAndBytes) {
  const qint64 oneThumb = thumbnailPng(imageBytes("jpeg", 120, 180, 0), kThumbWidth)->size();
  struct Case {
    ThumbnailMemoryLimits limits;
    QList<int> rebuilt; // of pages 0..3 asked again after building 0..3
  };
  const Case cases[] = {
      {{.entries = 120}, {}},
      {{.entries = 2}, {0, 1}},
      {{.entries = 120, .bytes = oneThumb * 3 - 1}, {0, 1}},
      {{.entries = 0}, {0, 1, 2, 3}},
  };
  for (const Case &c : cases) {
    QTemporaryDir support;
    JobsDrained drained;
    FakeSource source(4);
    for (int i = 0; i < 4; ++i)
      source.images[i] = imageBytes("jpeg", 120, 180, 0); // same size of thumbnail
    ThumbnailCache cache(kMemoryOnly, &source, support.path(), c.limits);
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(waitTask(cache.thumb(i)).has_value());
    source.calls.clear();
    for (int i = 3; i >= 0; --i)
      waitTask(cache.thumb(i));
    QList<int> rebuilt = source.calls;
    std::sort(rebuilt.begin(), rebuilt.end());
    EXPECT_EQ(rebuilt, c.rebuilt) << c.limits.entries << " entries, " << c.limits.bytes << " bytes";
  }
}

TEST(ThumbnailCache, DiskCacheServesAnotherOpeningAndRebuildsBadFiles) {
  QTemporaryDir support;
  JobsDrained drained;
  FakeSource source(3);
  std::optional<QByteArray> built;
  {
    ThumbnailCache cache(kKey, &source, support.path());
    EXPECT_EQ(cache.folder(), support.path() + QStringLiteral("/thumbs/") + kKey);
    built = waitTask(cache.thumb(0));
    ASSERT_TRUE(built.has_value());
    ASSERT_TRUE(waitUntil([&] {
      return readBytes(thumbFile(support.path(), kKey, 0)) == *built &&
             QFile::exists(cache.folder() + QStringLiteral("/.used"));
    }));
    // No temporary file is left beside it.
    const QStringList files = QDir(cache.folder()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files, (QStringList{QStringLiteral(".used"), QStringLiteral("0.png")}));
  }

  FakeSource unreadable(3);
  unreadable.broken = {0, 1, 2};
  {
    ThumbnailCache cache(kKey, &unreadable, support.path());
    EXPECT_EQ(waitTask(cache.thumb(0)), built);
    EXPECT_TRUE(unreadable.calls.isEmpty());
  }

  // A torn file (no end chunk) is deleted and the page built afresh.
  const QString file = thumbFile(support.path(), kKey, 0);
  writeBytes(file, built->first(built->size() - 12));
  {
    ThumbnailCache cache(kKey, &unreadable, support.path());
    EXPECT_FALSE(waitTask(cache.thumb(0)).has_value());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(unreadable.calls, QList<int>{0});
  }
  writeBytes(file, "\x89PNG\r\n\x1a\n garbage");
  {
    ThumbnailCache cache(kKey, &source, support.path());
    const auto rebuilt = waitTask(cache.thumb(0));
    ASSERT_TRUE(rebuilt.has_value());
    ASSERT_TRUE(waitUntil([&] { return isCompletePng(readBytes(file)); }));
  }
}

// A FIFO where a page's thumbnail is kept is no thumbnail: the page is built
// afresh at once, and a regular file takes the FIFO's place.
TEST(ThumbnailCache, AFifoInPlaceOfAStoredThumbnailIsPassedOverAndReplaced) {
  QTemporaryDir support;
  JobsDrained drained;
  FakeSource source(1);
  const QString file = thumbFile(support.path(), kKey, 0);
  ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
  makeFifo(file);
  const auto regular = [&] {
    struct stat st;
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 && S_ISREG(st.st_mode);
  };
  {
    ThumbnailCache cache(kKey, &source, support.path());
    const std::optional<QByteArray> built = wait(cache.thumb(0), std::chrono::seconds(10));
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(source.calls, QList<int>{0});
    ASSERT_TRUE(waitUntil([&] { return regular() && readBytes(file) == *built; }));
  }
}

// The page's file cannot be replaced (a folder holds its name): the build
// still answers, and no temporary file is left in the book's folder.
TEST(ThumbnailCache, AStoredWriteThatCannotLandLeavesNothingBehind) {
  QTemporaryDir support;
  JobsDrained drained;
  FakeSource source(1);
  const QString blocked = thumbFile(support.path(), kKey, 0);
  ASSERT_TRUE(writeBytes(blocked + QStringLiteral("/inside"), "x"));
  {
    ThumbnailCache cache(kKey, &source, support.path());
    EXPECT_TRUE(waitTask(cache.thumb(0)).has_value());
  }
  QThreadPool::globalInstance()->waitForDone(); // the write has been tried
  EXPECT_EQ(source.calls, QList<int>{0});
  const QStringList files =
      QDir(QFileInfo(blocked).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  EXPECT_EQ(files, (QStringList{QStringLiteral(".used"), QStringLiteral("0.png")}));
  EXPECT_TRUE(QFileInfo(blocked).isDir());
}

TEST(ThumbnailCache, UsedMarkerIsWrittenForEachOpening) {
  QTemporaryDir support;
  JobsDrained drained;
  FakeSource source(1);
  const QString marker = QStringLiteral("%1/thumbs/%2/.used").arg(support.path(), kKey);
  const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
  ThumbnailCache cache(kKey, &source, support.path());
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker); }));
  const QString text = QString::fromUtf8(readBytes(marker));
  static const QRegularExpression form(
      QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?Z$"));
  EXPECT_TRUE(form.match(text).hasMatch()) << text.toStdString();
  const auto stamped = Instant::parseIso(text);
  ASSERT_TRUE(stamped.has_value());
  EXPECT_GE(stamped->toDateTime(), before);
}

TEST(ThumbnailCache, KeysThatAreNotBookHashesNeverTouchTheDisk) {
  for (const QString &key : {QStringLiteral("../escape"), QString(64, u'C'), QString(63, u'a'), QString(),
                             QStringLiteral("/tmp/x")}) {
    QTemporaryDir support;
    JobsDrained drained;
    FakeSource source(2);
    {
      ThumbnailCache cache(key, &source, support.path());
      EXPECT_TRUE(cache.folder().isEmpty());
      EXPECT_TRUE(waitTask(cache.thumb(0)).has_value());
      waitTask(cache.sweep(2, 0));
      settle();
    }
    EXPECT_FALSE(QFileInfo::exists(support.filePath(QStringLiteral("thumbs")))) << key.toStdString();
    EXPECT_TRUE(
        QDir(support.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
  }
}

TEST(ThumbnailCache, SweepWorksOutwardFromTheCurrentPage) {
  QTemporaryDir support;
  JobsDrained drained;
  FakeSource source(10);
  ThumbnailCache cache(kMemoryOnly, &source, support.path());
  waitTask(cache.sweep(10, 4));
  EXPECT_EQ(source.calls, (QList<int>{4, 3, 5, 2, 6, 1, 7, 0, 8, 9}));
  EXPECT_FALSE(cache.isSweeping());
  // Everything is in memory now: a second sweep reads nothing.
  source.calls.clear();
  waitTask(cache.sweep(10, 0));
  EXPECT_TRUE(source.calls.isEmpty());
}

TEST(ThumbnailCache, SweepSkipsPagesOnDiskWithoutReadingThem) {
  QTemporaryDir support;
  JobsDrained drained;
  FakeSource source(4);
  const QByteArray stored = *thumbnailPng(source.images[1], kThumbWidth);
  writeBytes(thumbFile(support.path(), kKey, 1), stored);
  writeBytes(thumbFile(support.path(), kKey, 3), stored);
  ThumbnailCache cache(kKey, &source, support.path());
  waitTask(cache.sweep(4, 1));
  QList<int> read = source.calls; // disk checks finish in any order
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, (QList<int>{0, 2}));
  ASSERT_TRUE(waitUntil([&] {
    return QFile::exists(thumbFile(support.path(), kKey, 0)) &&
           QFile::exists(thumbFile(support.path(), kKey, 2));
  }));
}

TEST(ThumbnailCache, AFinishedSweepPrunesTheDiskCache) {
  QTemporaryDir support;
  JobsDrained drained;
  const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-10);
  const QString stale = QStringLiteral("%1/thumbs/%2").arg(support.path(), QString(64, u'1'));
  const QString recent = QStringLiteral("%1/thumbs/%2").arg(support.path(), QString(64, u'2'));
  ASSERT_TRUE(sparseFile(stale + QStringLiteral("/0.png"), 150 * 1024 * 1024, old));
  ASSERT_TRUE(sparseFile(recent + QStringLiteral("/0.png"), 100 * 1024 * 1024, old.addDays(5)));
  FakeSource source(3);
  ThumbnailCache cache(kKey, &source, support.path());
  waitTask(cache.sweep(3, 0));
  ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(stale); }));
  EXPECT_TRUE(QFileInfo::exists(recent));
  EXPECT_TRUE(QFileInfo::exists(cache.folder()));
}

TEST(ThumbnailCache, StopSweepEndsAfterThePagesInProgress) {
  QTemporaryDir support;
  JobsDrained drained;
  FakeSource source(30, true);
  ThumbnailCache cache(kMemoryOnly, &source, support.path());
  auto sweep = cache.sweep(30, 0);
  EXPECT_TRUE(cache.isSweeping());
  EXPECT_EQ(source.calls.size(), 6);
  cache.stopSweep();
  EXPECT_FALSE(cache.isSweeping());
  // A new sweep may start at once; the old workers stop after their page.
  auto next = cache.sweep(30, 29);
  for (int i = 0; i < 6; ++i)
    source.finish(i);
  waitTask(sweep);
  ASSERT_TRUE(waitUntil([&] { return source.waiting() == 6; }));
  EXPECT_EQ(source.calls.mid(6), (QList<int>{29, 28, 27, 26, 25, 24}));
  cache.dispose();
  for (int i = 24; i < 30; ++i)
    source.finish(i);
  waitTask(next);
}

TEST(ThumbnailCache, DisposeAnswersWaitingBuildsAndStopsSweeps) {
  QTemporaryDir support;
  JobsDrained drained;
  FakeSource source(10, true);
  ThumbnailCache cache(kMemoryOnly, &source, support.path());
  std::vector<QCoro::Task<std::optional<QByteArray>>> running, waiting;
  for (int i = 0; i < 6; ++i)
    running.push_back(cache.thumb(i));
  for (int i = 6; i < 9; ++i)
    waiting.push_back(cache.thumb(i));
  cache.dispose();
  for (auto &w : waiting)
    EXPECT_FALSE(waitTask(w).has_value());
  // Builds holding a slot still finish.
  for (int i = 0; i < 6; ++i)
    source.finish(i);
  for (auto &r : running)
    EXPECT_TRUE(waitTask(r).has_value());
  waitTask(cache.sweep(10, 0));
  EXPECT_EQ(source.calls.size(), 6);
  EXPECT_FALSE(waitTask(cache.thumb(9)).has_value());
  EXPECT_EQ(source.calls.size(), 6);
}

TEST(ThumbnailCache, LogsAverageFiguresEveryTwentiethBuild) {
  ASSERT_TRUE(kLogDirSet);
  QTemporaryDir support;
  JobsDrained drained;
  FakeSource source(41);
  ThumbnailCache cache(kMemoryOnly, &source, support.path());
  const QString line = QStringLiteral("THUMB n=");
  const int before = logCount(line);
  const int fortiethBefore = logCount(QStringLiteral("THUMB n=40 "));
  for (int i = 0; i < 19; ++i)
    waitTask(cache.thumb(i));
  EXPECT_EQ(logCount(line), before);
  waitTask(cache.thumb(19));
  EXPECT_EQ(logCount(line), before + 1);
  static const QRegularExpression form(QStringLiteral(
      "THUMB n=20 평균 추출=\\d+ms 축소\\+PNG=\\d+ms 원본=\\d+KB 썸네일=\\d+KB 동시=6 w=360\\n"));
  EXPECT_TRUE(form.match(logText()).hasMatch()) << logText().toStdString();
  for (int i = 20; i < 41; ++i)
    waitTask(cache.thumb(i));
  EXPECT_EQ(logCount(line), before + 2);
  EXPECT_EQ(logCount(QStringLiteral("THUMB n=40 ")), fortiethBefore + 1);
}
