/*
 * Checks the conversion between the library's records and the JSON exchanged for syncing, in both
 * directions. The builder tests compare whole JSON texts, so a missing key, an extra key or a
 * boolean in place of 0 or 1 fails them. The reader tests feed objects with absent, fractional or
 * mistyped members and look at the defaults, the truncation and the FormatError that result. The
 * last test joins both directions by reading back what a builder wrote. It all runs in memory on
 * literals, without a store or a network.
 */
#include "data/sync/remote_records.h"

#include "core/util/errors.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::remote;

namespace {

// The optional is dereferenced without a check, so pass only literals that parse.
Instant at(const char *iso) {
  return *Instant::parseIso(QString::fromLatin1(iso));
}

// Text that does not parse, or whose top level is not an object, gives an empty object, so a
// mistyped literal shows up as missing members and not as a parse error.
QJsonObject obj(const char *json) {
  return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Compares with the exact JSON text, so 1 vs true and 0 vs false differ.
std::string text(const QJsonObject &o) {
  // QJsonObject keeps its keys sorted, so equal objects print the same text whatever order their
  // members were written in.
  return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

TEST(RemoteRecords, BuildersWriteEveryKeyInSnakeCaseWithIntegerFlagsAndUtcTimes) {
  Book b;
  b.hash = QStringLiteral("h1");
  b.title = QStringLiteral("T");
  b.type = BookKind::epub;
  b.charCount = 1234;
  b.encoding = QStringLiteral("epub");
  b.storagePath = QStringLiteral("h1");
  // 16:08:09.123 at +09:00 is 07:08:09.123 UTC, and the record must carry the UTC form.
  b.updatedAt = at("2024-05-06T16:08:09.123+09:00");
  // Favorite, author and, further down, pageName are set but missing from the expected texts: they
  // must stay on this device.
  b.favorite = true;
  b.author = QStringLiteral("not sent");
  EXPECT_EQ(text(bookRecord(b)),
            text(obj(R"({"book_hash":"h1","title":"T","book_type":"epub","char_count":1234,
      "encoding":"epub","has_file":1,"reading_dir":null,"deleted":0,"updated_at":"2024-05-06T07:08:09.123Z"})")));
  // has_file is derived from storagePath: 1 while it holds a value, 0 once it is reset.
  b.storagePath.reset();
  b.readingDir = QStringLiteral("rtl");
  EXPECT_EQ(bookRecord(b).value(QLatin1String("has_file")), QJsonValue(0));
  EXPECT_EQ(bookRecord(b).value(QLatin1String("reading_dir")), QJsonValue(QStringLiteral("rtl")));

  ReadingProgress p;
  p.bookHash = QStringLiteral("h1");
  p.charOffset = 77;
  p.pageName = QStringLiteral("never sent");
  p.deviceName = QStringLiteral("Other-PC");
  // Microseconds keep all six digits, while the times of whole seconds or milliseconds in the
  // other records print exactly three.
  p.updatedAt = at("2024-01-02T03:04:05.000006Z");
  EXPECT_EQ(text(progressRecord(p)), text(obj(R"({"book_hash":"h1","char_offset":77,"page_index":null,
      "scroll_ratio":null,"device_name":"Other-PC","updated_at":"2024-01-02T03:04:05.000006Z"})")));
  // Unset, these two were written as null and not left out; once set they are plain numbers.
  p.pageIndex = 3;
  p.scrollRatio = 1.0;
  EXPECT_EQ(progressRecord(p).value(QLatin1String("page_index")), QJsonValue(3));
  EXPECT_EQ(progressRecord(p).value(QLatin1String("scroll_ratio")), QJsonValue(1.0));

  Bookmark m;
  m.id = QStringLiteral("b-1");
  m.bookHash = QStringLiteral("h1");
  m.charOffset = 5;
  m.preview = QStringLiteral("pre");
  // A deleted bookmark is still sent as a full record, so the deletion can travel like any other
  // change.
  m.deleted = true;
  m.createdAt = at("2024-01-01T00:00:00Z");
  m.updatedAt = at("2024-01-01T00:00:01Z");
  EXPECT_EQ(text(bookmarkRecord(m)),
            text(obj(R"({"id":"b-1","book_hash":"h1","char_offset":5,"page_index":null,
      "preview":"pre","memo":null,"deleted":1,"created_at":"2024-01-01T00:00:00.000Z",
      "updated_at":"2024-01-01T00:00:01.000Z"})")));

  Highlight h;
  h.id = QStringLiteral("x-1");
  h.bookHash = QStringLiteral("h1");
  h.startOff = 10;
  h.endOff = 20;
  h.color = 2;
  h.memo = QStringLiteral("note");
  h.createdAt = at("2024-01-01T00:00:00Z");
  h.updatedAt = at("2024-01-01T00:00:00Z");
  // The preview was not set on h and goes out as an empty string, not as null.
  EXPECT_EQ(text(highlightRecord(h)), text(obj(R"({"id":"x-1","book_hash":"h1","start_off":10,"end_off":20,
      "color":2,"preview":"","memo":"note","deleted":0,"created_at":"2024-01-01T00:00:00.000Z",
      "updated_at":"2024-01-01T00:00:00.000Z"})")));

  // lastUnitName is left out and must come out as null; uuid is sent under the key id.
  SeriesRecord s{.uuid = QStringLiteral("s-1"),
                 .title = QStringLiteral("S"),
                 .unitCount = 4,
                 .lastUnitIndex = 2,
                 .lastUnitHash = QStringLiteral("h9"),
                 .deleted = false,
                 .updatedAt = at("2024-03-03T03:03:03Z")};
  EXPECT_EQ(text(seriesRecord(s)), text(obj(R"({"id":"s-1","title":"S","unit_count":4,"last_unit_index":2,
      "last_unit_name":null,"last_unit_hash":"h9","deleted":0,"updated_at":"2024-03-03T03:03:03.000Z"})")));
}

TEST(RemoteRecords, ASessionWithoutDeviceIsSentAsThisDevice) {
  // The stored row has an empty device and a local row id. The sent record takes the device name
  // passed in and drops the id, which has a meaning only in its own database.
  const QJsonObject stored = obj(R"({"device":"","started_at":"2024-01-01T00:00:00.000Z",
      "ended_at":"2024-01-01T00:10:00.000Z","seconds":600,"chars":900,"book_hash":"h1","id":4})");
  const QJsonObject sent = sessionRecord(stored, QStringLiteral("Windows-PC"));
  EXPECT_EQ(text(sent), text(obj(R"({"device":"Windows-PC","started_at":"2024-01-01T00:00:00.000Z",
      "ended_at":"2024-01-01T00:10:00.000Z","seconds":600,"chars":900,"book_hash":"h1"})")));
  // A device already recorded wins over the name passed in.
  QJsonObject other = stored;
  other.insert(QStringLiteral("device"), QStringLiteral("Phone"));
  EXPECT_EQ(sessionRecord(other, QStringLiteral("Windows-PC")).value(QLatin1String("device")).toString(),
            QStringLiteral("Phone"));
}

TEST(RemoteRecords, ReadersFillDefaultsTruncateNumbersAndHonourOnlyTheIntegerOne) {
  // Only the hash and the time are given, the two members a book cannot do without; the rest must
  // fall back to defaults.
  const PulledBook b = readBook(obj(R"({"book_hash":"h","updated_at":"2024-01-01T09:00:00+09:00"})"));
  EXPECT_EQ(b.title, QString());
  EXPECT_EQ(b.type, BookKind::text);
  EXPECT_EQ(b.encoding, QStringLiteral("utf-8"));
  EXPECT_EQ(b.charCount, 0);
  EXPECT_FALSE(b.hasFile);
  EXPECT_EQ(b.readingDir, std::nullopt);
  EXPECT_EQ(b.updatedAt, at("2024-01-01T00:00:00Z"));

  const PulledBook full = readBook(obj(R"({"book_hash":"h","title":"T","book_type":"pdf","char_count":12.9,
      "encoding":"pdf","has_file":1,"reading_dir":"rtl","updated_at":"2024-01-01T00:00:00Z"})"));
  // 12.9 is cut to 12, not rounded to 13.
  EXPECT_EQ(full.charCount, 12);
  EXPECT_TRUE(full.hasFile);
  EXPECT_EQ(full.readingDir, QStringLiteral("rtl"));
  // JSON true is not the number 1, so the flag reads as false.
  EXPECT_FALSE(
      readBook(obj(R"({"book_hash":"h","has_file":true,"updated_at":"2024-01-01T00:00:00Z"})")).hasFile);

  // Truncation goes toward zero: -3.7 gives -3, where rounding down would give -4. The ratio alone
  // keeps its fraction.
  const ReadingProgress p = readProgress(obj(R"({"book_hash":"h","char_offset":-3.7,"page_index":2.5,
      "scroll_ratio":0.25,"updated_at":"2024-01-01T00:00:00Z"})"));
  EXPECT_EQ(p.charOffset, -3);
  EXPECT_EQ(p.pageIndex, 2);
  EXPECT_EQ(p.scrollRatio, 0.25);
  EXPECT_EQ(p.deviceName, QString());
  EXPECT_EQ(p.pageName, std::nullopt);

  // Here memo is null and page_index is absent; both must read as an empty optional.
  const Bookmark m = readBookmark(obj(R"({"id":"b","book_hash":"h","deleted":1,"memo":null,
      "created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-02T00:00:00Z"})"));
  EXPECT_TRUE(m.deleted);
  EXPECT_EQ(m.memo, std::nullopt);
  EXPECT_EQ(m.pageIndex, std::nullopt);
  EXPECT_FALSE(readBookmark(obj(R"({"id":"b","book_hash":"h","deleted":true,
      "created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-02T00:00:00Z"})"))
                   .deleted);

  const SeriesRecord s = readSeries(obj(R"({"id":"s","updated_at":"2024-01-01T00:00:00Z"})"));
  EXPECT_EQ(s.title, QString());
  EXPECT_EQ(s.unitCount, 0);
  EXPECT_EQ(s.lastUnitName, std::nullopt);
  EXPECT_FALSE(s.deleted);
}

// Each case breaks a single rule for one reader, so the exception can have only one cause. A wrong
// type counts like an absence: the text "5" is not converted to an offset, nor the number 3 to an
// id.
TEST(RemoteRecords, AMissingRequiredMemberOrABadTimeFailsTheRecord) {
  struct Case {
    const char *name;
    // A plain function pointer is enough because the lambdas capture nothing; they drop the
    // result, so readers with different return types fit one table.
    void (*read)(const QJsonObject &);
    const char *json;
  };
  const Case cases[] = {
      {"book without hash", [](const QJsonObject &o) { readBook(o); },
       R"({"updated_at":"2024-01-01T00:00:00Z"})"},
      {"book without time", [](const QJsonObject &o) { readBook(o); }, R"({"book_hash":"h"})"},
      {"book with bad time", [](const QJsonObject &o) { readBook(o); },
       R"({"book_hash":"h","updated_at":"yesterday"})"},
      {"progress without time", [](const QJsonObject &o) { readProgress(o); }, R"({"book_hash":"h"})"},
      {"progress with text offset", [](const QJsonObject &o) { readProgress(o); },
       R"({"book_hash":"h","char_offset":"5","updated_at":"2024-01-01T00:00:00Z"})"},
      {"bookmark without created_at", [](const QJsonObject &o) { readBookmark(o); },
       R"({"id":"b","book_hash":"h","updated_at":"2024-01-01T00:00:00Z"})"},
      {"bookmark without book", [](const QJsonObject &o) { readBookmark(o); },
       R"({"id":"b","created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"})"},
      {"highlight without id", [](const QJsonObject &o) { readHighlight(o); },
       R"({"book_hash":"h","created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"})"},
      {"series without id", [](const QJsonObject &o) { readSeries(o); },
       R"({"updated_at":"2024-01-01T00:00:00Z"})"},
      {"series with numeric id", [](const QJsonObject &o) { readSeries(o); },
       R"({"id":3,"updated_at":"2024-01-01T00:00:00Z"})"},
  };
  for (const Case &c : cases)
    EXPECT_THROW(c.read(obj(c.json)), FormatError) << c.name;
}

TEST(RemoteRecords, ARecordSurvivesTheRoundTrip) {
  Bookmark m;
  m.id = QStringLiteral("b-1");
  m.bookHash = QStringLiteral("h1");
  m.charOffset = 42;
  m.pageIndex = 7;
  m.preview = QStringLiteral("\u4e2d\ud55c");
  m.memo = QStringLiteral("memo");
  // One microsecond survives only if all six digits do; the half second below may be printed with
  // more digits but must stay the same instant.
  m.createdAt = at("2024-01-01T00:00:00.000001Z");
  m.updatedAt = at("2024-02-01T00:00:00.5Z");
  // The object goes straight from builder to reader, so this covers member names and types, not
  // the parsing of JSON text.
  const Bookmark back = readBookmark(bookmarkRecord(m));
  EXPECT_EQ(back.id, m.id);
  EXPECT_EQ(back.charOffset, 42);
  EXPECT_EQ(back.pageIndex, 7);
  EXPECT_EQ(back.preview, m.preview);
  EXPECT_EQ(back.memo, m.memo);
  EXPECT_EQ(back.createdAt, m.createdAt);
  EXPECT_EQ(back.updatedAt, m.updatedAt);
}

} // namespace
