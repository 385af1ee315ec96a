/*
 * Checks how thumbnail folders are pruned to a byte budget and deleted one by one. The tests build
 * a "thumbs" folder from files of chosen size and age, run the prune or delete, then compare the
 * folder names left and the reported totals. Some go through the ThumbnailCache tasks, which must
 * be waited for before looking at the disk; others call pruneThumbFolders() directly with a small
 * budget. Links to outside data show that neither operation follows them.
 */
#include "data/local/thumbs/thumbnail_cache.h"
#include "support/page_fixtures.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Pads the number to 64 lower-case hex digits, the form of a book hash: hashOf(0xabc) is 61 zeros
// and then "abc".
QString hashOf(int n) {
  return QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0'));
}

struct Book {
  QString name;
  QList<qint64> pages; // sizes
  int usedDaysAgo;     // the ".used" marker's age; < 0: no marker
  // Age of every page file; it decides the book's place when there is no marker.
  int pagesDaysAgo;
};

QStringList surviving(const QString &thumbs) {
  // Links to folders are listed too, so a linked book counts as surviving while its link exists.
  // The sort makes results comparable with fixed lists.
  QStringList names = QDir(thumbs).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  names.sort();
  return names;
}

} // namespace

TEST(ThumbPrune, DropsWholeBooksLeastRecentlyUsedFirst) {
  ASSERT_TRUE(kLogDirSet);
  QTemporaryDir support;
  const QString thumbs = support.filePath(QStringLiteral("thumbs"));
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // Five books of 50 MiB in pages; the pages' own times are old, the markers decide.
  for (int b = 0; b < 5; ++b) {
    const QString dir = thumbs + u'/' + hashOf(b);
    for (int p = 0; p < 5; ++p)
      ASSERT_TRUE(sparseFile(QStringLiteral("%1/%2.png").arg(dir).arg(p), 10 * kMiB, now.addDays(-30)));
    // Marker ages in days by book number. Book 1 (9 days) is the oldest, then book 3 (7 days).
    const int usedDaysAgo = (const int[]){3, 9, 1, 7, 2}[b];
    // A real marker's text: with it a book is a little over 50 MiB, so four
    // of them are still above the budget.
    ASSERT_TRUE(sparseFile(dir + QStringLiteral("/.used"), qint64(sizeof("2024-05-01 12:34:56.789Z") - 1),
                           now.addDays(-usedDaysAgo)));
  }
  // Counted beforehand because the log may already hold such a line; the prune must add exactly
  // one.
  const int lines = logCount(QStringLiteral("THUMB prune: 250MB → 150MB (상한 200MB)"));
  waitTask(ThumbnailCache::pruneDisk(support.path()));
  // Without book 1, four books hold 200 MiB plus four 24-byte markers, still 96 bytes too many.
  // Book 3 goes as well, which leaves about 150 MiB.
  EXPECT_EQ(surviving(thumbs), (QStringList{hashOf(0), hashOf(2), hashOf(4)}));
  EXPECT_EQ(logCount(QStringLiteral("THUMB prune: 250MB → 150MB (상한 200MB)")), lines + 1);
}

TEST(ThumbPrune, BudgetTable) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  struct Case {
    const char *what;
    QList<Book> books;
    qint64 budget;
    QStringList kept;
    // Filled in below as bytes before, bytes after and folders removed.
    ThumbPruneResult result;
  };
  // Worked through for the second case: 600 + 401 + 1000 = 2001 is over 2000, so "b", two days
  // old, goes and 1001 bytes stay. In the fourth, dropping "empty" frees 0 bytes, so the total is
  // still 3000 and "a" has to go too: two removals.
  const Case cases[] = {
      {"at the budget nothing goes",
       {{"a", {600, 400}, -1, 1}, {"b", {1000}, -1, 2}},
       2000,
       {"a", "b"},
       {2000, 2000, 0}},
      {"one byte over drops the oldest book only",
       {{"a", {600, 401}, -1, 1}, {"b", {1000}, -1, 2}},
       2000,
       {"a"},
       {2001, 1001, 0 + 1}},
      {"a fresh marker keeps an old book",
       {{"a", {1500}, 0, 9}, {"b", {1500}, -1, 2}},
       2000,
       {"a"},
       {3000, 1500, 1}},
      {"an empty folder counts as used at the epoch and goes first",
       {{"empty", {}, -1, 0}, {"a", {1500}, -1, 5}, {"b", {1500}, -1, 4}},
       2000,
       {"b"},
       {3000, 1500, 2}},
      {"everything over a tiny budget goes", {{"a", {10}, -1, 1}, {"b", {10}, -1, 2}}, 5, {}, {20, 0, 2}},
  };
  for (const Case &c : cases) {
    QTemporaryDir support;
    const QString thumbs = support.filePath(QStringLiteral("thumbs"));
    for (const Book &book : c.books) {
      const QString dir = thumbs + u'/' + book.name;
      // Needed for a book with neither pages nor marker, whose folder nothing else would create.
      QDir().mkpath(dir);
      for (qsizetype p = 0; p < book.pages.size(); ++p)
        ASSERT_TRUE(sparseFile(QStringLiteral("%1/%2.png").arg(dir).arg(p), book.pages[p],
                               now.addDays(-book.pagesDaysAgo)));
      if (book.usedDaysAgo >= 0) {
        // Markers are 0 bytes here, so the expected totals are the page sizes alone.
        ASSERT_TRUE(sparseFile(dir + QStringLiteral("/.used"), 0, now.addDays(-book.usedDaysAgo)));
      }
    }
    const ThumbPruneResult r = pruneThumbFolders(support.path(), c.budget);
    EXPECT_EQ(surviving(thumbs), c.kept) << c.what;
    EXPECT_EQ(r.total, c.result.total) << c.what;
    EXPECT_EQ(r.remaining, c.result.remaining) << c.what;
    EXPECT_EQ(r.removed, c.result.removed) << c.what;
  }
}

TEST(ThumbPrune, StaysInsideTheThumbsFolder) {
  QTemporaryDir support, outside;
  const QString thumbs = support.filePath(QStringLiteral("thumbs"));
  // Old enough that the outside files would be the first to go if the prune followed the links.
  const QDateTime old = QDateTime::currentDateTimeUtc().addYears(-5);
  const QString precious = outside.filePath(QStringLiteral("precious.bin"));
  ASSERT_TRUE(sparseFile(precious, 5000, old));
  ASSERT_TRUE(sparseFile(outside.filePath(QStringLiteral("dir/inner.bin")), 5000, old));
  // A linked book folder and a link inside a book folder: neither is followed.
  QDir().mkpath(thumbs + QStringLiteral("/real"));
  ASSERT_TRUE(sparseFile(thumbs + QStringLiteral("/real/0.png"), 3000, old));
  ASSERT_TRUE(QFile::link(precious, thumbs + QStringLiteral("/real/1.png")));
  ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("dir")), thumbs + QStringLiteral("/linked")));

  const ThumbPruneResult r = pruneThumbFolders(support.path(), 1000);
  // Only the real page is counted. Following either link would add 5000 bytes to the total.
  EXPECT_EQ(r.total, 3000);
  EXPECT_EQ(r.removed, 1);
  EXPECT_FALSE(QFileInfo::exists(thumbs + QStringLiteral("/real")));
  // The link to a folder stays in place: it is neither counted nor removed, though the budget is
  // exceeded.
  EXPECT_TRUE(QFileInfo(thumbs + QStringLiteral("/linked")).isSymLink());
  EXPECT_EQ(QFileInfo(precious).size(), 5000);
  EXPECT_EQ(QFileInfo(outside.filePath(QStringLiteral("dir/inner.bin"))).size(), 5000);

  // A linked "thumbs" folder is not pruned at all.
  QTemporaryDir other;
  ASSERT_TRUE(QFile::link(outside.path(), other.filePath(QStringLiteral("thumbs"))));
  // A budget of 0 would empty a real folder, so 0 removals shows that the linked one was left
  // alone.
  EXPECT_EQ(pruneThumbFolders(other.path(), 0).removed, 0);
  EXPECT_TRUE(QFileInfo::exists(precious));
}

TEST(ThumbPrune, MissingThumbsFolderIsNothingToDo) {
  QTemporaryDir support;
  // The support folder itself is missing here, not just "thumbs"; the result is zeros instead of
  // an error.
  const ThumbPruneResult r = pruneThumbFolders(support.filePath(QStringLiteral("nowhere")), 0);
  EXPECT_EQ(r.total, 0);
  EXPECT_EQ(r.removed, 0);
}

TEST(ThumbDelete, RemovesOneBookFolderOnly) {
  QTemporaryDir support, outside;
  const QString thumbs = support.filePath(QStringLiteral("thumbs"));
  const QDateTime now = QDateTime::currentDateTimeUtc();
  ASSERT_TRUE(sparseFile(thumbs + u'/' + hashOf(1) + QStringLiteral("/0.png"), 10, now));
  ASSERT_TRUE(sparseFile(thumbs + u'/' + hashOf(0xabc) + QStringLiteral("/0.png"), 10, now));
  ASSERT_TRUE(sparseFile(outside.filePath(QStringLiteral("keep.png")), 10, now));
  ASSERT_TRUE(QFile::link(outside.path(), thumbs + u'/' + hashOf(3)));

  waitTask(ThumbnailCache::deleteFor(support.path(), hashOf(1)));
  // The linked folder is still listed, and sorts first because its name ends in 003 against abc.
  EXPECT_EQ(surviving(thumbs), (QStringList{hashOf(3), hashOf(0xabc)}));
  // A linked folder loses the link, never what it points to.
  waitTask(ThumbnailCache::deleteFor(support.path(), hashOf(3)));
  EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("keep.png"))));
  EXPECT_EQ(surviving(thumbs), QStringList{hashOf(0xabc)});
  // Keys that are not book hashes are refused; missing folders are fine.
  for (const QString &key :
       {QStringLiteral(".."), QString(), QStringLiteral("../thumbs"), hashOf(0xabc).toUpper(), hashOf(9)})
    waitTask(ThumbnailCache::deleteFor(support.path(), key));
  // The upper-case key matters where file names ignore case, since there it would name this very
  // folder. hashOf(9) is a well-formed key with no folder, so that call has nothing to remove.
  EXPECT_EQ(surviving(thumbs), QStringList{hashOf(0xabc)});
}
