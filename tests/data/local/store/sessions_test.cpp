// Reading sessions, statistics and OCR results.
#include "store_fixture.h"

#include "core/util/errors.h"

#include <QJsonObject>

#include <ctime>

using namespace parvel;
using namespace parvel::testing;

namespace {

// Runs a block with the process time zone set to a POSIX TZ string.
class ScopedTz {
public:
  // Both members are read before the body overwrites TZ. qgetenv gives an empty array for an unset
  // variable as well as for an empty one, so had_ is needed to tell the two apart.
  explicit ScopedTz(const char *tz) : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", tz);
    // Makes the C library read TZ again; changing the variable alone need not affect later local
    // time conversions. The zone belongs to the whole process, so it holds for everything run
    // inside the scope.
    tzset();
  }
  // Restores the exact former state, removing the variable if it was not set, so that later tests
  // see the zone the process started with.
  ~ScopedTz() {
    if (had_)
      qputenv("TZ", old_);
    else
      qunsetenv("TZ");
    tzset();
  }

private:
  QByteArray old_;
  bool had_;
};

class SessionsTest : public StoreTest {
protected:
  // Derives the end from the start and the length, in milliseconds, so the two cannot disagree.
  // The start may carry any offset. Returns the row id, which also forms the session's key.
  qint64 add(const char *start, qint64 seconds, qint64 chars, const QString &hash = kHashA) {
    const Instant s = at(start);
    return store.addReadingSession(hash, s, s.addMillis(seconds * 1000), seconds, chars);
  }
};

TEST_F(SessionsTest, LocalSessionsGetAKeyAndAreSentAsStored) {
  // 19:00 at +09:00 is 10:00 UTC, the same instant as the next session. Local sessions are not
  // merged by start time.
  const qint64 id = add("2024-05-01T19:00:00+09:00", 300, 1200);
  const qint64 id2 = add("2024-05-01T10:00:00Z", 60, 10); // same start: both stay
  EXPECT_NE(id, id2);
  EXPECT_EQ(keys(), QStringList({"session:" + QString::number(id), "session:" + QString::number(id2)}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM reading_sessions"), 2);

  const auto m = store.sessionByRowId(id);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->value("device").toString(), thisDeviceName());
  // Sent times are UTC with three fractional digits, whatever offset came in. The end is 10:00
  // plus 300 seconds, so 10:05.
  EXPECT_EQ(m->value("started_at").toString(), QStringLiteral("2024-05-01T10:00:00.000Z"));
  EXPECT_EQ(m->value("ended_at").toString(), QStringLiteral("2024-05-01T10:05:00.000Z"));
  EXPECT_EQ(m->value("seconds").toInteger(), 300);
  EXPECT_EQ(m->value("chars").toInteger(), 1200);
  EXPECT_EQ(m->value("book_hash").toString(), kHashA);
  EXPECT_FALSE(store.sessionByRowId(999));

  // A session from before devices were recorded is sent with an empty device.
  raw().execute("UPDATE reading_sessions SET device=NULL WHERE id=?", {id});
  EXPECT_EQ(store.sessionByRowId(id)->value("device").toString(), QString());
}

TEST_F(SessionsTest, PulledSessionsAreStoredOnceWithoutAKey) {
  // The millisecond part lets the cases below tell a reprint of the same instant from a start one
  // millisecond later.
  add("2024-05-01T10:00:00.123Z", 300, 1200);
  raw().execute("INSERT INTO reading_sessions(book_hash,started_at,ended_at,seconds,chars,device) "
                "VALUES(?, '2024-04-01T08:00:00.000Z', '2024-04-01T08:10:00.000Z', 600, 100, NULL)",
                {kHashA});
  store.clearDirty(store.dirtyKeys());

  const QByteArray ownName = thisDeviceName().toUtf8();
  const char *own = ownName.constData();
  // Passing nullptr leaves the device field out altogether. The seconds and chars differ from both
  // stored rows, so a duplicate must be recognised without them; 12.9 also tests how fractions are
  // stored.
  auto session = [](const char *device, const char *start) {
    QJsonObject m{{"started_at", start},
                  {"ended_at", "2024-05-01T10:05:00Z"},
                  {"seconds", 12.9},
                  {"chars", 40},
                  {"book_hash", QString(64, u'e')}};
    if (device)
      m.insert("device", device);
    return m;
  };
  struct Case {
    const char *name;
    QJsonObject record;
    bool stored;
  };
  // The cases run in order on one table. A record counts as known when the instant matches and the
  // devices agree or one side has none; the spelling of the time does not matter. Phone shares the
  // start of the own session but names another device, so it is stored.
  const Case cases[] = {
      {"own session returned as sent", session(own, "2024-05-01T10:00:00.123Z"), false},
      {"own session reprinted with an offset", session(own, "2024-05-01T19:00:00.123+09:00"), false},
      {"own session reprinted with microseconds", session(own, "2024-05-01T10:00:00.123000Z"), false},
      {"own session without a device", session(nullptr, "2024-05-01T10:00:00.123Z"), false},
      {"session from before the device column", session("Windows-PC", "2024-04-01T08:00:00Z"), false},
      {"another device at the same time", session("Phone", "2024-05-01T10:00:00.123Z"), true},
      {"the same device a millisecond later", session(own, "2024-05-01T10:00:00.124Z"), true},
  };
  // Two rows exist already: the own session and the one without a device.
  qint64 expected = 2;
  for (const Case &c : cases) {
    // Names the case in any failure message, since all of them share the same check.
    SCOPED_TRACE(c.name);
    store.insertRemoteSession(c.record);
    if (c.stored)
      ++expected;
    EXPECT_EQ(count("SELECT COUNT(*) FROM reading_sessions"), expected);
  }
  EXPECT_TRUE(keys().isEmpty());

  // Pulling the stored ones again changes nothing.
  store.insertRemoteSession(session("Phone", "2024-05-01T10:00:00.123Z"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM reading_sessions"), expected);

  SqlStatement st = raw().prepare("SELECT * FROM reading_sessions WHERE device='Phone'");
  ASSERT_TRUE(st.next());
  // Pulled times are rewritten to UTC with six fractional digits, so .123Z is stored as .123000Z.
  EXPECT_EQ(st.text("started_at"), QStringLiteral("2024-05-01T10:00:00.123000Z")); // normalised
  // The fraction is cut off, not rounded: 12.9 becomes 12.
  EXPECT_EQ(st.integer("seconds"), 12);
  EXPECT_EQ(st.integer("chars"), 40);
}

TEST_F(SessionsTest, PulledSessionDefaultsAndBadRecords) {
  store.insertRemoteSession(
      QJsonObject{{"started_at", "2024-05-01T10:00:00Z"}, {"ended_at", "2024-05-01T10:01:00Z"}});
  SqlStatement st = raw().prepare("SELECT * FROM reading_sessions");
  ASSERT_TRUE(st.next());
  EXPECT_EQ(st.text("book_hash"), QString());
  EXPECT_EQ(st.text("device"), QString());
  // A null QString equals an empty one, so the text check above cannot show that the column holds
  // an empty string; this one does.
  EXPECT_FALSE(st.isNull("device"));
  EXPECT_EQ(st.integer("seconds"), 0);
  EXPECT_EQ(st.integer("chars"), 0);
  // Ends the open SELECT before the next inserts are tried.
  st = SqlStatement();

  // In turn: no start, an unreadable start, no end, and seconds that are not a number. Where the
  // start is readable it lies a day after the stored session, so none can be passed over as a
  // duplicate.
  const QJsonObject bad[] = {
      {{"ended_at", "2024-05-01T10:01:00Z"}},
      {{"started_at", "yesterday"}, {"ended_at", "2024-05-01T10:01:00Z"}},
      {{"started_at", "2024-05-02T10:00:00Z"}},
      {{"started_at", "2024-05-02T10:00:00Z"}, {"ended_at", "2024-05-02T10:01:00Z"}, {"seconds", "ten"}},
  };
  for (const QJsonObject &m : bad)
    EXPECT_THROW(store.insertRemoteSession(m), FormatError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reading_sessions"), 1);
}

TEST_F(SessionsTest, RecentReadSpeed) {
  EXPECT_FALSE(store.recentReadSpeed());
  add("2024-05-01T10:00:00Z", 600, 0); // image viewer: no characters
  EXPECT_FALSE(store.recentReadSpeed());
  // The earlier 600 seconds do not help reach the minimum, because a session without characters is
  // left out of the total as well as the rate.
  add("2024-05-01T11:00:00Z", 100, 500); // below 120 s in total
  EXPECT_FALSE(store.recentReadSpeed());
  store.clearDirty(store.dirtyKeys());
  raw().exec("DELETE FROM reading_sessions;");
  add("2024-05-01T10:00:00Z", 60, 600);
  add("2024-05-01T11:00:00Z", 60, 600);
  add("2024-05-01T12:00:00Z", 59, 100000); // too short to count
  // The two 60-second sessions reach exactly 120 seconds, which is enough. Their 1200 characters
  // give 10 per second; the 59-second session would push the rate far above that if it counted.
  ASSERT_TRUE(store.recentReadSpeed());
  EXPECT_DOUBLE_EQ(*store.recentReadSpeed(), 10.0);

  // Only the ten latest qualifying sessions count.
  for (int i = 0; i < 10; ++i)
    add(QStringLiteral("2024-06-01T1%1:00:00Z").arg(i).toLatin1().constData(), 100, 100);
  // The June sessions start at 10:00 to 19:00, each with 100 characters in 100 seconds, so ten of
  // them give 1.0. Had the two older May sessions still counted, the result would be 2200 / 1120,
  // nearly 2.
  EXPECT_DOUBLE_EQ(*store.recentReadSpeed(), 1.0);
}

TEST_F(SessionsTest, StatsByBookAndTotals) {
  EXPECT_EQ(store.statsTotal().seconds, 0);
  EXPECT_EQ(store.statsTotal().chars, 0);
  EXPECT_TRUE(store.statsByBook().isEmpty());

  store.putBook(makeBook(kHashA, "Alpha"));
  store.putBook(makeBook(kHashB, "Beta"));
  add("2024-05-01T10:00:00Z", 100, 10, kHashA);
  add("2024-05-02T10:00:00Z", 300, 30, kHashB);
  add("2024-05-03T10:00:00Z", 150, 15, kHashA);
  add("2024-05-03T11:00:00Z", 50, 5, "0123456789abcdef");
  store.insertRemoteSession(QJsonObject{{"started_at", "2024-05-04T10:00:00Z"},
                                        {"ended_at", "2024-05-04T10:01:00Z"},
                                        {"seconds", 10},
                                        {"chars", 1}});
  // Removes the book but not its sessions, so its reading time stays in the statistics under a
  // placeholder title.
  store.removeBookDataLocal(kHashB);
  store.putBook(makeBook(kHashA, "Alpha renamed"));

  // Sorted by seconds, longest first: 300, then 100 + 150 = 250 for the renamed book, then 50 and
  // 10. Titles come from the book's present entry, so a rename also applies to earlier sessions.
  const QList<BookStat> byBook = store.statsByBook();
  ASSERT_EQ(byBook.size(), 4);
  // The placeholder is Korean for "deleted book" followed by the first eight characters of the
  // hash. It also stands in for a hash that never had a book.
  EXPECT_EQ(byBook[0].title, QStringLiteral("(삭제된 책 bbbbbbbb)"));
  EXPECT_EQ(byBook[0].seconds, 300);
  EXPECT_EQ(byBook[1].title, QStringLiteral("Alpha renamed"));
  EXPECT_EQ(byBook[1].seconds, 250);
  EXPECT_EQ(byBook[1].chars, 25);
  EXPECT_EQ(byBook[2].title, QStringLiteral("(삭제된 책 01234567)"));
  EXPECT_EQ(byBook[3].title, QStringLiteral("(삭제된 책 )")); // pulled without a book
  const StatsTotal total = store.statsTotal();
  EXPECT_EQ(total.seconds, 610);
  EXPECT_EQ(total.chars, 61);

  for (int i = 0; i < 40; ++i)
    add("2024-05-05T10:00:00Z", 1, 1, QString::number(i));
  // There are 44 different hashes by now, 4 from before and 40 from the loop; the list stops at
  // 30.
  EXPECT_EQ(store.statsByBook().size(), 30);
}

TEST_F(SessionsTest, BucketsFollowTheLocalTimeZone) {
  EXPECT_TRUE(store.statsBuckets("%Y-%m-%d", 60).isEmpty());
  // Local time UTC+9: 14:50Z is 23:50 on the 6th; the session ends after midnight
  // and still counts for the day it started.
  add("2024-05-06T14:50:00Z", 1200, 100);
  add("2024-05-06T15:10:00Z", 60, 10); // 00:10 on the 7th
  add("2024-12-31T03:00:00Z", 30, 3);  // a Tuesday
  add("2025-01-01T03:00:00Z", 40, 4);  // the Wednesday after: a new "%Y-%W" week 00
  add("2025-01-06T03:00:00Z", 50, 5);  // the first Monday: week 01

  {
    // POSIX counts the offset westwards, so "KST-9" means nine hours ahead of UTC.
    ScopedTz tz("KST-9");
    const QList<PeriodStat> days = store.statsBuckets("%Y-%m-%d", 60);
    // Newest day first, and only days with sessions appear; the gaps between them are not filled
    // with zeros.
    ASSERT_EQ(days.size(), 5);
    EXPECT_EQ(days[0].key, QStringLiteral("2025-01-06"));
    EXPECT_EQ(days[3].key, QStringLiteral("2024-05-07"));
    EXPECT_EQ(days[3].seconds, 60);
    EXPECT_EQ(days[4].key, QStringLiteral("2024-05-06"));
    EXPECT_EQ(days[4].seconds, 1200);
    EXPECT_EQ(days[4].chars, 100);
    // The second argument limits the number of periods returned, not the span of days looked at.
    EXPECT_EQ(store.statsBuckets("%Y-%m-%d", 2).size(), 2);

    const QList<PeriodStat> weeks = store.statsBuckets("%Y-%W", 8);
    // "%W" starts weeks on Monday and calls the days before a year's first Monday week 00. Tuesday
    // 31 December and Wednesday 1 January therefore fall into different keys, while 6 and 7 May
    // 2024 share week 19: 1200 + 60 = 1260 seconds.
    ASSERT_EQ(weeks.size(), 4);
    EXPECT_EQ(weeks[0].key, QStringLiteral("2025-01"));
    EXPECT_EQ(weeks[1].key, QStringLiteral("2025-00"));
    EXPECT_EQ(weeks[2].key, QStringLiteral("2024-53"));
    EXPECT_EQ(weeks[3].key, QStringLiteral("2024-19"));
    EXPECT_EQ(weeks[3].seconds, 1260);

    const QList<PeriodStat> months = store.statsBuckets("%Y-%m", 6);
    // The two January sessions share a month, leaving January, December and May.
    ASSERT_EQ(months.size(), 3);
    EXPECT_EQ(months[2].key, QStringLiteral("2024-05"));
    EXPECT_EQ(months[2].seconds, 1260);
  }
  {
    // The same sessions seen from UTC: both May sessions fall on the 6th.
    ScopedTz tz("UTC0");
    // The zone is applied when the statistics are read, not when sessions are stored, so the same
    // rows give other days here: 14:50 and 15:10 UTC are both on 6 May.
    const QList<PeriodStat> days = store.statsBuckets("%Y-%m-%d", 60);
    ASSERT_EQ(days.size(), 4);
    EXPECT_EQ(days[3].key, QStringLiteral("2024-05-06"));
    EXPECT_EQ(days[3].seconds, 1260);
  }
}

TEST_F(SessionsTest, UnreadableStartsHaveNoPeriod) {
  add("2024-05-06T10:00:00Z", 60, 1);
  // Inserted with raw SQL because addReadingSession takes instants and could not be given such
  // text.
  raw().execute(
      "INSERT INTO reading_sessions(book_hash,started_at,ended_at) VALUES('x','garbage','garbage')");
  ScopedTz tz("UTC0");
  const QList<PeriodStat> days = store.statsBuckets("%Y-%m-%d", 60);
  // The unreadable row is left out entirely rather than gathered under an empty key.
  ASSERT_EQ(days.size(), 1);
  EXPECT_EQ(days[0].key, QStringLiteral("2024-05-06"));
}

TEST_F(SessionsTest, OcrResults) {
  EXPECT_TRUE(store.ocrCheckpoint(kHashA).isEmpty());
  store.putOcrResult(kHashA, "001.jpg", "first");
  store.putOcrResult(kHashA, "002.jpg", "second");
  // Same book and page name as the first call, so the text is replaced; the checkpoint below still
  // has two entries.
  store.putOcrResult(kHashA, "001.jpg", "first again");
  store.putOcrResult(kHashB, "001.jpg", "other");
  QHash<QString, QString> got = store.ocrCheckpoint(kHashA);
  EXPECT_EQ(got.size(), 2);
  EXPECT_EQ(got.value("001.jpg"), QStringLiteral("first again"));
  store.clearOcrResults(kHashA);
  EXPECT_TRUE(store.ocrCheckpoint(kHashA).isEmpty());
  // Both books have a page named 001.jpg, so this shows that results are kept and cleared per
  // book.
  EXPECT_EQ(store.ocrCheckpoint(kHashB).size(), 1);
  // Neither storing nor clearing OCR results records a key.
  EXPECT_TRUE(keys().isEmpty());
}

} // namespace
