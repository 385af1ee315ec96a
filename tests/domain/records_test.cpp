/*
 * Checks the plain record types on their own, with no store or network behind them. Records are
 * built in memory or parsed from literal JSON, then compared field by field. The cases cover when
 * a book counts as finished or as made of images, what a copy keeps and what it replaces, and how
 * JSON becomes a highlight or is refused.
 */
#include "core/util/errors.h"
#include "domain/models/book.h"
#include "domain/models/bookmark.h"
#include "domain/models/highlight.h"
#include "domain/models/reading_progress.h"

#include <QJsonDocument>
#include <QSysInfo>
#include <gtest/gtest.h>

using namespace parvel;

namespace {

QJsonObject json(const char *text) {
  return QJsonDocument::fromJson(text).object();
}

// A fixed time for the copies, so updatedAt can be compared exactly without reading the clock.
const Instant t2 = Instant::fromMillis(1'700'000'100'000);

} // namespace

TEST(Records, AtEndOnlyForExactlyOne) {
  ReadingProgress p;
  EXPECT_FALSE(p.atEnd());
  // 0.999 would be shown as 100 percent after rounding, yet it is not the end: the comparison
  // allows no tolerance.
  p.scrollRatio = 0.999;
  EXPECT_FALSE(p.atEnd());
  p.scrollRatio = 1.0;
  EXPECT_TRUE(p.atEnd());
}

// Progress written here names this machine, not the earlier version's device.
TEST(Records, ProgressCarriesThisMachinesName) {
  const QString host = QSysInfo::machineHostName();
  EXPECT_EQ(thisDeviceName(), host.isEmpty() ? QStringLiteral("Linux") : host);
  EXPECT_NE(thisDeviceName(), QString::fromLatin1(kLegacyDeviceName));
  EXPECT_EQ(ReadingProgress().deviceName, thisDeviceName());
}

TEST(Records, BookKinds) {
  struct Case {
    BookKind type;
    bool image, archive;
  } cases[] = {{BookKind::pdf, false, false},
               {BookKind::text, false, false},
               {BookKind::imageSeq, true, false},
               {BookKind::imageArchive, true, true}};
  for (const auto &c : cases) {
    Book b;
    b.type = c.type;
    EXPECT_EQ(b.isImageBook(), c.image) << storedKindText(c.type).toStdString();
    EXPECT_EQ(b.isImageArchive(), c.archive) << storedKindText(c.type).toStdString();
  }
}

TEST(Records, BookCopyWithKeepsWhatIsNotGiven) {
  Book b{.hash = "h", .title = "t", .localPath = "/a", .encoding = "utf-8", .charCount = 5};
  b.readingDir = "rtl";
  b.author = "au";
  const Book same = b.copyWith(t2);
  EXPECT_EQ(same.updatedAt, t2);
  EXPECT_EQ(same.readingDir, "rtl");
  EXPECT_EQ(same.author, "au");
  EXPECT_EQ(same.charCount, 5);
  const Book ltr = b.copyWith(t2, {.readingDir = QStringLiteral("ltr")});
  EXPECT_EQ(ltr.readingDir, "ltr");
  EXPECT_FALSE(ltr.isRtl());
}

TEST(Records, HighlightClearMemoWins) {
  Highlight h;
  h.memo = "old";
  // clearMemo beats a memo given in the same call. An absent memo means "keep the old one", so
  // clearing needs a flag of its own.
  EXPECT_FALSE(h.copyWith(t2, {.clearMemo = true, .memo = QStringLiteral("new")}).memo);
  EXPECT_EQ(h.copyWith(t2).memo, "old");
  EXPECT_EQ(h.copyWith(t2, {.memo = QStringLiteral("new")}).memo, "new");
}

TEST(Records, HighlightFromRemote) {
  const auto h = Highlight::fromRemote(json(R"({"id":"a","book_hash":"b","start_off":12.9,"end_off":20,
      "color":2,"deleted":1,"created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05.5+09:00"})"));
  // The fraction is cut off, not rounded: 12.9 gives 12.
  EXPECT_EQ(h.startOff, 12);
  EXPECT_EQ(h.endOff, 20);
  EXPECT_EQ(h.color, 2);
  // A missing preview becomes an empty text, while a missing memo stays unset.
  EXPECT_EQ(h.preview, "");
  EXPECT_FALSE(h.memo);
  EXPECT_TRUE(h.deleted);
  // 03:04:05.5 at +09:00 is nine hours earlier in UTC, which falls on the day before.
  EXPECT_EQ(h.updatedAt.toIso(), "2024-01-01T18:04:05.500Z");

  // The number 1 marked a deletion above; true, the text "1" and 0 do not.
  for (const char *deleted : {"true", "\"1\"", "0"}) {
    const QByteArray text = QByteArray(R"({"id":"a","book_hash":"b","created_at":"2024-01-02T03:04:05Z",
        "updated_at":"2024-01-02T03:04:05Z","deleted":)") +
                            deleted + "}";
    EXPECT_FALSE(Highlight::fromRemote(QJsonDocument::fromJson(text).object()).deleted) << deleted;
  }
}

TEST(Records, HighlightFromRemoteRejects) {
  // In order: no id, an id that is a number, a time that cannot be parsed, and an offset given as
  // text. The loop above leaves start_off out and is accepted, so a wrong type is treated more
  // strictly than an absent field.
  const char *bad[] = {
      R"({"book_hash":"b","created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})",
      R"({"id":1,"book_hash":"b","created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})",
      R"({"id":"a","book_hash":"b","created_at":"yesterday","updated_at":"2024-01-02T03:04:05Z"})",
      R"({"id":"a","book_hash":"b","start_off":"3","created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"})",
  };
  for (const char *text : bad)
    EXPECT_THROW(Highlight::fromRemote(json(text)), FormatError) << text;
}
