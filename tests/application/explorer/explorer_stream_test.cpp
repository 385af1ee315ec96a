#include "application/explorer/explorer_listing.h"
#include "core/util/native_names.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvel::explorer {
namespace {

// A folder of `files` files (sizes and times varied), three folders and two
// hidden names.
QString makeFolder(QTemporaryDir &tmp, int files) {
  const QString dir = tmp.filePath(QStringLiteral("big"));
  QDir().mkpath(dir);
  for (int i = 0; i < files; ++i) {
    const QString ext = i % 5 == 0   ? QStringLiteral("pdf")
                        : i % 7 == 0 ? QStringLiteral("epub")
                                     : QStringLiteral("txt");
    QFile f(dir + QStringLiteral("/f%1.%2").arg((i * 7919) % files).arg(ext));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(i % 97, 'x'));
    f.close();
    f.setFileTime(QDateTime::fromSecsSinceEpoch(1'600'000'000 + (i * 31) % 5000),
                  QFileDevice::FileModificationTime);
  }
  for (const char *d : {"d10", "d2", "d1"})
    QDir().mkpath(dir + u'/' + QLatin1String(d));
  for (const char *h : {".hidden", ".cache.txt"}) {
    QFile f(dir + u'/' + QLatin1String(h));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  }
  return dir;
}

struct Stream {
  QList<ListingBatch> batches;
  QList<Entry> delivered; // every row in the order it was appended

  QList<Entry> shown() const {
    QList<Entry> out;
    for (int i : batches.last().order)
      out.append(delivered.at(i));
    return out;
  }
};

Stream stream(const QString &dir, const QString &sort, const QSet<QString> &filter) {
  Stream s;
  streamFolderSync(dir, sort, filter, [&s](ListingBatch b) {
    s.delivered.append(b.entries);
    s.batches.append(std::move(b));
    return true;
  });
  return s;
}

struct StreamCase {
  const char *sort;
  QSet<QString> filter;
};

// The first rows go out arranged among themselves as soon as they are read;
// the last batch appends the rest and orders every delivered row so the whole
// folder stands exactly as the one-shot listing arranges it.
TEST(ExplorerStream, TheFirstRowsGoOutArrangedAndTheLastBatchOrdersTheWholeFolder) {
  QTemporaryDir tmp;
  const QString dir = makeFolder(tmp, 1500);
  const StreamCase cases[] = {
      {"name", {}}, {"type", {}}, {"size", {}}, {"date", {}}, {"name", {QStringLiteral("pdf")}}};
  for (const StreamCase &c : cases) {
    SCOPED_TRACE(c.sort);
    const QString sort = QString::fromLatin1(c.sort);
    const Stream s = stream(dir, sort, c.filter);
    ASSERT_EQ(s.batches.size(), 2);
    const ListingBatch &first = s.batches.first();
    EXPECT_FALSE(first.last);
    EXPECT_TRUE(first.order.isEmpty());
    ASSERT_EQ(first.entries.size(), kFirstBatch);
    EXPECT_EQ(first.entries, arrange(first.entries, sort, c.filter));
    const ListingBatch &last = s.batches.last();
    EXPECT_TRUE(last.last);
    EXPECT_TRUE(last.error.isEmpty());
    QList<int> order = last.order;
    std::sort(order.begin(), order.end());
    for (int i = 0; i < order.size(); ++i)
      ASSERT_EQ(order[i], i) << "the last order is a permutation of the delivered rows";
    EXPECT_EQ(s.shown(), listFolderSync(dir, sort, c.filter));
  }
}

// The last batch also carries the whole folder as shown, made on the worker:
// for every sort and a filter, and for a folder small enough to be one
// batch, it is exactly the delivered rows in the last order.
TEST(ExplorerStream, TheLastBatchCarriesTheWholeFolderAsItsOrderArrangesIt) {
  QTemporaryDir tmp;
  const QString dir = makeFolder(tmp, 1500);
  QTemporaryDir small;
  const QString smallDir = makeFolder(small, 40);
  struct Case {
    const QString *dir;
    const char *sort;
    QSet<QString> filter;
    int batches;
  };
  const Case cases[] = {{&dir, "name", {}, 2},
                        {&dir, "type", {}, 2},
                        {&dir, "size", {}, 2},
                        {&dir, "date", {}, 2},
                        {&dir, "name", {QStringLiteral("txt")}, 2},
                        {&dir, "date", {QStringLiteral("epub")}, 1}, // fewer than the first batch
                        {&smallDir, "name", {}, 1},
                        {&smallDir, "date", {}, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sort) + (c.dir == &smallDir ? " small" : " big"));
    const QString sort = QString::fromLatin1(c.sort);
    const Stream s = stream(*c.dir, sort, c.filter);
    ASSERT_EQ(s.batches.size(), c.batches);
    EXPECT_TRUE(s.batches.first().arranged.isEmpty() || c.batches == 1) << "only the last batch has it";
    const QList<Entry> &arranged = s.batches.last().arranged;
    EXPECT_EQ(arranged, s.shown());
    EXPECT_EQ(arranged, listFolderSync(*c.dir, sort, c.filter));
  }
  const Stream missing = stream(tmp.filePath(QStringLiteral("nowhere")), QStringLiteral("name"), {});
  ASSERT_EQ(missing.batches.size(), 1);
  EXPECT_TRUE(missing.batches[0].arranged.isEmpty());
}

// Rows read after the first ones, whose sizes and times may be read while
// they are ordered: each carries its name byte for byte (names that are not
// UTF-8, or would not survive a plain decode, among them), the path of its
// name, and the size, time and kind a stat of that path gives, a link to a
// folder sorted with the folders.
TEST(ExplorerStream, LaterRowsCarryTheirExactNamesSizesAndTimes) {
  QTemporaryDir tmp;
  const QString dir = makeFolder(tmp, 1500);
  const QByteArray native = nativePath(dir);
  const QByteArray odd[] = {"\xEF\xBB\xBF"
                            "bom.txt",
                            "\xED\xA0\x80 surrogate.txt",
                            "\xC0\xAF overlong.txt",
                            "\xF0\x9F\x99\x82 4-byte.txt",
                            "\xFF plain bad.txt",
                            "\xF4\x90\x80\x80 beyond.txt"};
  for (const QByteArray &name : odd) {
    const int fd = ::open((native + '/' + name).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, name.constData(), size_t(name.size())), name.size());
    ::close(fd);
  }
  ASSERT_EQ(::symlink("d10", (native + "/zz link to d10").constData()), 0);
  for (const char *sort : {"name", "type"}) {
    SCOPED_TRACE(sort);
    const Stream s = stream(dir, QString::fromLatin1(sort), {});
    ASSERT_EQ(s.batches.size(), 2);
    const QList<Entry> shown = s.shown();
    EXPECT_EQ(shown.size(), 1500 + 3 + std::size(odd) + 1);
    for (const Entry &e : shown) {
      EXPECT_EQ(e.path, dir + u'/' + e.name);
      EXPECT_EQ(e.name.utf16()[e.name.size()], u'\0');
      EXPECT_EQ(e, entryOf(e.path)) << e.path.toStdString();
    }
    for (const QByteArray &name : odd)
      EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                              [&](const Entry &e) { return nativePath(e.name) == name; }),
                1)
          << name.toHex().toStdString();
    ASSERT_GE(shown.size(), 4);
    EXPECT_EQ(shown[3].name, QStringLiteral("zz link to d10")); // after d1, d2, d10
    EXPECT_TRUE(shown[3].isDir && shown[3].isLink);
  }
}

TEST(ExplorerStream, ASmallFolderIsOneLastBatchAndAFailureIsALastBatchWithItsError) {
  QTemporaryDir tmp;
  const QString dir = makeFolder(tmp, 40);
  const Stream s = stream(dir, QStringLiteral("name"), {});
  ASSERT_EQ(s.batches.size(), 1);
  EXPECT_TRUE(s.batches[0].last);
  EXPECT_EQ(s.shown(), listFolderSync(dir, QStringLiteral("name"), {}));
  EXPECT_EQ(s.shown().size(), 43);

  const Stream missing = stream(tmp.filePath(QStringLiteral("nowhere")), QStringLiteral("name"), {});
  ASSERT_EQ(missing.batches.size(), 1);
  EXPECT_TRUE(missing.batches[0].last);
  EXPECT_TRUE(missing.batches[0].entries.isEmpty());
  EXPECT_TRUE(missing.batches[0].error.contains(QStringLiteral("nowhere")))
      << missing.batches[0].error.toStdString();
}

// The rest of a big folder is made entries by helpers on the pool while it
// is read; with every pool thread busy elsewhere the listing still ends, the
// thread that waits doing the work, and gives the same folder.
TEST(ExplorerStream, AListingEndsWithEveryPoolThreadBusy) {
  QTemporaryDir tmp;
  const QString dir = makeFolder(tmp, 1500);
  const QString sorts[] = {QStringLiteral("name"), QStringLiteral("date")};
  QList<Entry> expected[2];
  for (int i = 0; i < 2; ++i)
    expected[i] = listFolderSync(dir, sorts[i], {});
  QThreadPool *pool = QThreadPool::globalInstance();
  QSemaphore busy, gate;
  const int threads = pool->maxThreadCount();
  for (int i = 0; i < threads; ++i)
    pool->start([&] {
      busy.release();
      gate.acquire();
    });
  busy.acquire(threads);
  const auto freed = qScopeGuard([&] {
    gate.release(threads);
    pool->waitForDone();
  });
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(sorts[i].toStdString());
    const Stream s = stream(dir, sorts[i], {});
    ASSERT_EQ(s.batches.size(), 2);
    EXPECT_EQ(s.shown(), expected[i]);
    EXPECT_EQ(s.batches.last().arranged, expected[i]);
  }
}

Stream streamLater(const QString &dir, const QString &sort, const QSet<QString> &filter, int top) {
  Stream s;
  StatsLater later;
  later.firstShownRow = top;
  streamFolderSync(
      dir, sort, filter,
      [&s](ListingBatch b) {
        s.delivered.append(b.entries);
        s.batches.append(std::move(b));
        return true;
      },
      kFirstBatch, &later);
  return s;
}

// Asked to read stats later, a listing by name or type hands the whole folder
// over once it is ordered, the rows in view (the first ones and those at the
// view's top) with their stats, and then the same folder with every stat; by
// size or date, which need them all, it is the listing it always was.
TEST(ExplorerStream, StatsReadLaterComeInAFilledBatchAfterTheWholeFolder) {
  QTemporaryDir tmp;
  const QString dir = makeFolder(tmp, 1500);
  const QByteArray native = nativePath(dir);
  const QByteArray odd[] = {"\xFF plain bad.txt", "\xEF\xBB\xBF"
                                                  "bom.txt"};
  for (const QByteArray &name : odd) {
    const int fd = ::open((native + '/' + name).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
  }
  ASSERT_EQ(::symlink("d10", (native + "/zz link to d10").constData()), 0);
  ASSERT_EQ(::symlink("nowhere", (native + "/zz dangling.txt").constData()), 0);
  ASSERT_EQ(::mkfifo((native + "/a fifo").constData(), 0644), 0);
  QDir().mkpath(dir + QStringLiteral("/.hidden folder"));
  struct Case {
    const char *sort;
    QSet<QString> filter;
    int top;
  };
  const Case cases[] = {{"name", {}, 0},    {"name", {}, 700},
                        {"type", {}, 1400}, {"name", {QStringLiteral("txt")}, 100},
                        {"size", {}, 700},  {"date", {}, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sort) + " from row " + std::to_string(c.top));
    const QString sort = QString::fromLatin1(c.sort);
    const QList<Entry> expected = listFolderSync(dir, sort, c.filter);
    const Stream s = streamLater(dir, sort, c.filter, c.top);
    const bool later = sort == u"name" || sort == u"type";
    ASSERT_EQ(s.batches.size(), later ? 3 : 2);
    const ListingBatch &last = s.batches[1];
    EXPECT_TRUE(last.last);
    EXPECT_EQ(last.statsLater, later);
    EXPECT_EQ(last.arranged.size(), expected.size());
    for (qsizetype i = 0; i < last.arranged.size(); ++i) {
      const Entry &e = last.arranged[i];
      ASSERT_EQ(e.path, expected[i].path);
      EXPECT_EQ(e.isDir, expected[i].isDir);
      EXPECT_EQ(e.isLink, expected[i].isLink);
      EXPECT_EQ(e.dangling, expected[i].dangling);
      const bool inView = i < kRowsInView || (i >= c.top && i < c.top + kRowsInView);
      if (inView || !later)
        EXPECT_EQ(e, expected[i]) << "row " << i << " is in view";
    }
    if (!later)
      continue;
    const ListingBatch &filled = s.batches[2];
    EXPECT_TRUE(filled.filled);
    EXPECT_FALSE(filled.reordered);
    EXPECT_FALSE(filled.last);
    EXPECT_EQ(filled.arranged, expected);
  }
}

// A sink that says stop after the first batch ends the walk: nothing more
// arrives; a cancelled job likewise ends after what it had delivered.
TEST(ExplorerStream, StoppingAfterTheFirstBatchEndsTheListing) {
  QTemporaryDir tmp;
  const QString dir = makeFolder(tmp, 1500);
  int calls = 0;
  streamFolderSync(dir, QStringLiteral("name"), {}, [&calls](ListingBatch) {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 1);

  QFuture<ListingBatch> job = streamFolder(dir, QStringLiteral("name"), {});
  job.cancel();
  job.waitForFinished();
  EXPECT_LE(job.resultCount(), 1);
}

} // namespace
} // namespace parvel::explorer
