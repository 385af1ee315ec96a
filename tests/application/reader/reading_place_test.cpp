/*
 * Checks how a reading place saves progress, page cache and reading sessions, against a real
 * SQLite store in a temporary directory. The fixture hands each place the store, a push callback
 * and a clock that moves only through advance(), so session lengths are exact, while the save
 * delay runs on a real timer. Spots and pushes write into one shared event list, which is how the
 * tests prove order as well as outcome. Results are read back through the store or, for sessions,
 * straight from the database table.
 */
#include "application/reader/reading_place.h"

#include "data/local/store/local_store.h"
#include "data/local/store/sqlite_db.h"

#include "support/async_wait.h"
#include "support/log_tail.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;
using namespace std::chrono_literals;

namespace {

const QString kHash = QString(64, u'c');

// The place of every reading screen over a real store, a counted push and a
// clock the test moves.
class ReadingPlaceTest : public ::testing::Test {
protected:
  void SetUp() override { fresh(); }

  // A store of its own, for each case of a table too.
  void fresh() {
    // The old store goes first: assigning dir below deletes the previous directory, and the
    // store's database lives inside it. A place holds a bare pointer to the store, so any place
    // made earlier must be gone before this runs; the tables keep theirs local to the loop body.
    // The clock is not reset, which is harmless because sessions are measured as differences.
    store.reset();
    dir = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir->isValid());
    store = std::make_unique<LocalStore>();
    store->init(dir->filePath(QStringLiteral("support")));
    Book b;
    b.hash = kHash;
    b.title = QStringLiteral("책");
    b.charCount = 100000;
    b.updatedAt = now;
    store->putBook(b);
    // Putting the book leaves change keys behind; clearing them lets a test see only the keys its
    // own place causes.
    store->clearDirty(store->dirtyKeys());
  }

  std::unique_ptr<ReadingPlace> make(ReadingPlace::SessionRules rules = {}) {
    // The push and the clock are lambdas over the fixture, so a later advance() is seen by a place
    // that already exists.
    PlaceServices services{store.get(), [this] {
                             ++pushes;
                             events << QStringLiteral("push");
                           }};
    return std::make_unique<ReadingPlace>(services, kHash, rules, [this] { return now; });
  }

  // A spot at this offset; the row notes when it is made.
  ReadingPlace::Spot spotAt(qint64 offset, std::optional<std::pair<int, int>> pages = std::nullopt) {
    // The row is built only when the place asks for it, with the stored row as argument. The "row
    // N" event therefore shows both that a save happened and which spot it used.
    return {[this, offset](const std::optional<ReadingProgress> &stored) {
              events << QStringLiteral("row %1").arg(offset);
              ReadingProgress p;
              p.bookHash = kHash;
              p.charOffset = offset;
              p.pageIndex = stored ? stored->pageIndex : std::nullopt; // kept from the stored row
              p.updatedAt = now;
              return p;
            },
            pages};
  }

  QList<qint64> sessionSeconds() {
    QList<qint64> out;
    // A second connection to the store's own file reads the table directly; ordering by id gives
    // the sessions in the order they were inserted.
    SqliteDb db = SqliteDb::open(store->supportPath() + QStringLiteral("/parvel.db"));
    SqlStatement st = db.prepare("SELECT seconds FROM reading_sessions ORDER BY id");
    while (st.next())
      out << st.integer(0);
    return out;
  }
  QStringList keysStartingWith(const QString &prefix) {
    QStringList out;
    for (const DirtyKey &k : store->dirtyKeys())
      if (k.key.startsWith(prefix))
        out << k.key;
    return out;
  }
  void advance(qint64 seconds) { now = Instant::fromMicros(now.micros() + seconds * 1'000'000); }

  // Declared before the store so that it is destroyed after it: members go in reverse order, and
  // the database must be closed before its directory is removed.
  std::unique_ptr<QTemporaryDir> dir;
  std::unique_ptr<LocalStore> store;
  Instant now = *Instant::parseIso(u"2024-05-01T10:00:00Z");
  int pushes = 0;
  // One list for rows, pushes and close steps, so that a single comparison checks their relative
  // order.
  QStringList events;
};

} // namespace

TEST_F(ReadingPlaceTest, MovesSaveTheLastSpotOnceAfterTheDelayThenPush) {
  auto place = make();
  EXPECT_EQ(place->saveTimer().interval(), ReadingPlace::kSaveDelayMs);
  place->setSaveDelay(20ms);
  QSignalSpy saved(place.get(), &ReadingPlace::saved);
  // Three moves within the delay leave one save: only the last spot's row is ever made, so 100 and
  // 200 never appear among the events.
  place->moved(spotAt(100));
  place->moved(spotAt(200));
  place->moved(spotAt(300));
  EXPECT_TRUE(place->savePending());
  EXPECT_FALSE(store->progress(kHash)) << "nothing is written before the delay";
  ASSERT_TRUE(test::waitUntil([&] { return saved.count() == 1; }));
  EXPECT_TRUE(saved.at(0).at(0).toBool());
  EXPECT_EQ(events, (QStringList{QStringLiteral("row 300"), QStringLiteral("push")}));
  ASSERT_TRUE(store->progress(kHash));
  EXPECT_EQ(store->progress(kHash)->charOffset, 300);
  EXPECT_EQ(keysStartingWith(QStringLiteral("progress:")), QStringList{QStringLiteral("progress:") + kHash});
  EXPECT_FALSE(place->savePending());
}

TEST_F(ReadingPlaceTest, SaveNowWritesAtOnceWithoutAPushAndKeepsWhatTheScreenDoesNotOwn) {
  auto place = make();
  ReadingProgress before;
  before.bookHash = kHash;
  before.pageIndex = 7;
  before.updatedAt = now;
  // Stored after the place was made, so the 7 expected below can only come from the row handed to
  // the spot at saving time.
  store->putProgress(before);
  EXPECT_TRUE(place->saveNow(spotAt(42, std::pair{3, 9})));
  EXPECT_EQ(pushes, 0);
  ASSERT_TRUE(store->progress(kHash));
  EXPECT_EQ(store->progress(kHash)->charOffset, 42);
  EXPECT_EQ(store->progress(kHash)->pageIndex, 7);
  EXPECT_EQ(store->pageCache(kHash), (PageCacheEntry{3, 9}));
  EXPECT_EQ(place->stored()->charOffset, 42);
}

TEST_F(ReadingPlaceTest, CloseRunsTheStepsAroundOneLastSaveOnce) {
  auto place = make();
  place->openSession(0);
  // An hour is far beyond the test's run, so row 10 could only appear if the close flushed the
  // pending save instead of replacing it.
  place->setSaveDelay(1h); // a pending save the close replaces
  place->moved(spotAt(10));
  place->onClose([&] { events << QStringLiteral("stop input"); });
  place->onClose([&] { events << QStringLiteral("release source"); }, ReadingPlace::CloseStep::afterSave);
  // Registered after the afterSave step yet run before it: the phase decides first, then the order
  // of registration. The exception must not keep the question, the save or the push from
  // happening.
  place->onClose([&] {
    events << QStringLiteral("stop speech");
    throw std::runtime_error("a failing step lets the others through");
  });
  advance(40);
  // The place asks for the closing state only after the steps before the save, so the answer
  // reflects input and speech already stopped.
  place->close([&] {
    events << QStringLiteral("asked");
    ReadingPlace::Closing c;
    c.spot = spotAt(20);
    c.offset = 500;
    c.pages = std::pair{2, 5};
    return c;
  });
  EXPECT_EQ(events, (QStringList{QStringLiteral("stop input"), QStringLiteral("stop speech"),
                                 QStringLiteral("asked"), QStringLiteral("row 20"), QStringLiteral("push"),
                                 QStringLiteral("release source")}));
  EXPECT_TRUE(place->closed());
  EXPECT_FALSE(place->savePending());
  EXPECT_EQ(store->progress(kHash)->charOffset, 20);
  EXPECT_EQ(store->pageCache(kHash), (PageCacheEntry{2, 5}));
  EXPECT_EQ(sessionSeconds(), (QList<qint64>{40}));

  // Once: a second close, moves and reading after it change nothing.
  events.clear();
  place->close([&] {
    events << QStringLiteral("asked again");
    return ReadingPlace::Closing{};
  });
  place->moved(spotAt(30));
  place->openSession(0);
  EXPECT_TRUE(events.isEmpty());
  EXPECT_FALSE(place->savePending());
  EXPECT_FALSE(place->session().isOpen());
  EXPECT_EQ(pushes, 1);
}

TEST_F(ReadingPlaceTest, ACloseWithNothingShownPushesNothing) {
  // With opensOnActivity and no activity there is no session to end, and without a spot there is
  // no row to write.
  auto place = make({.opensOnActivity = true});
  place->close([] {
    return ReadingPlace::Closing{.spot = std::nullopt, .offset = 0, .pages = std::nullopt, .push = false};
  });
  EXPECT_EQ(pushes, 0);
  EXPECT_FALSE(store->progress(kHash));
  EXPECT_TRUE(sessionSeconds().isEmpty());
}

TEST_F(ReadingPlaceTest, SessionsSplitAfterALongPauseAndShortOnesAreDropped) {
  struct Case {
    const char *name;
    QList<std::pair<qint64, qint64>> steps; // seconds later, offset of the activity
    qint64 closeAfter;
    qint64 closeOffset;
    QList<qint64> stored;
  };
  // A session is kept from 30 seconds or above 200 characters. In the split case 40 s are stored,
  // the 300 s pause counts for neither session, and the next one starts at the activity that ended
  // it and gathers 35 s.
  const QList<Case> cases = {
      {"too short: 20 s and 100 characters", {{10, 50}, {10, 100}}, 0, 100, {}},
      {"30 active seconds are kept", {{10, 0}, {20, 0}}, 0, 0, {30}},
      {"more than 200 characters are kept", {{5, 201}}, 0, 201, {5}},
      {"a jump of 5000 is no reading", {{5, 5000}}, 0, 5000, {}},
      {"a pause of 300 s splits; the first ends at the last activity",
       {{40, 0}, {300, 0}, {35, 0}},
       0,
       0,
       {40, 35}},
      {"the close counts the stretch since the last activity", {{20, 0}}, 15, 0, {35}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    auto place = make();
    place->openSession(0);
    for (const auto &[later, offset] : c.steps) {
      advance(later);
      place->activity(offset);
    }
    advance(c.closeAfter);
    place->close([&] { return ReadingPlace::Closing{.spot = std::nullopt, .offset = c.closeOffset}; });
    EXPECT_EQ(sessionSeconds(), c.stored);
  }
}

// The screens differ in how being covered counts: the viewer counts up to the
// moment it is covered and nothing under it; the text reader and the web
// layout store what was read before, and the web layout opens a session at
// the first reading, also under another screen.
TEST_F(ReadingPlaceTest, EachScreensSessionRulesUnderCover) {
  struct Case {
    const char *name;
    ReadingPlace::SessionRules rules;
    bool opensAtStart;
    QList<qint64> stored;
  };
  // Text reader: 20 s before the cover and 20 s after it are both too short. Image viewer: 20 + 20
  // s up to the cover are kept, the 20 s afterwards dropped. Web layout: the first 20 s are
  // dropped, then the activity under the cover opens a session that runs 50 + 20 = 70 s.
  const QList<Case> cases = {
      {"text reader", {}, true, {}},
      {"image viewer",
       {.opensOnActivity = false, .countsUntilCovered = true, .ignoresCoveredActivity = true},
       true,
       {40}},
      {"web layout",
       {.opensOnActivity = true, .countsUntilCovered = false, .ignoresCoveredActivity = false},
       false,
       {70}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    auto place = make(c.rules);
    if (c.opensAtStart)
      place->openSession(0);
    place->activity(0); // the web layout's first document is shown
    EXPECT_TRUE(place->session().isOpen());
    advance(20);
    place->activity(0);
    advance(20);
    place->setCovered(true); // 40 s in front, the last 20 s without activity
    EXPECT_TRUE(place->covered());
    EXPECT_FALSE(place->session().isOpen());
    advance(400);
    place->activity(0); // something happens under the other screen
    advance(50);
    place->setCovered(false);
    EXPECT_EQ(place->session().isOpen(), c.opensAtStart || c.rules.opensOnActivity);
    advance(20);
    place->close([] { return ReadingPlace::Closing{}; });
    EXPECT_EQ(sessionSeconds(), c.stored);
  }
}

TEST_F(ReadingPlaceTest, RefusedWritesAreKeptNeverThrownAndTheRestGoesOn) {
  {
    // The triggers refuse inserts into sessions and progress only; the page cache stays writable,
    // which the last checks rely on. The block ends this connection's scope before the place
    // starts writing.
    SqliteDb db = SqliteDb::open(store->supportPath() + QStringLiteral("/parvel.db"));
    db.exec("CREATE TRIGGER refuse_sessions BEFORE INSERT ON reading_sessions BEGIN "
            "SELECT RAISE(ABORT, 'refused'); END;");
    db.exec("CREATE TRIGGER refuse_progress BEFORE INSERT ON progress BEGIN "
            "SELECT RAISE(ABORT, 'refused'); END;");
  }
  test::LogTail log;
  // The web layout's rules: its sessions are kept like the others'.
  auto place = make({.opensOnActivity = true});
  place->activity(0);
  advance(100);
  place->activity(0);
  // 301 s reach the 300 s limit, so this activity ends the first session, whose 100 s are long
  // enough to be written and thus refused.
  advance(301);
  EXPECT_NO_THROW(place->activity(0)) << "the split's session is refused";
  EXPECT_EQ(store->keptWrites(), 1);
  EXPECT_FALSE(place->saveNow(spotAt(5)));
  EXPECT_EQ(store->keptWrites(), 2);
  advance(40);
  // Both the 40 s session and the progress row are refused here, yet the page cache and the push
  // must still follow.
  place->close([&] {
    return ReadingPlace::Closing{.spot = spotAt(6), .offset = 0, .pages = std::pair{1, 2}};
  });
  EXPECT_EQ(pushes, 1) << "the push follows the refused writes";
  EXPECT_EQ(store->pageCache(kHash), (PageCacheEntry{1, 2}));
  EXPECT_TRUE(log.text().contains(QStringLiteral("write not stored, kept to try again: ")));
  EXPECT_FALSE(log.text().contains(QStringLiteral("UNCAUGHT")));
}
