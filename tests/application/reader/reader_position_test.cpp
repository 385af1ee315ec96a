#include "application/reader/reader_position.h"

#include "core/text/text_index.h"
#include "data/local/store/local_store.h"

#include "support/async_wait.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;
using namespace std::chrono_literals;

namespace {

const QString kHash = QString(64, u'a');
constexpr qint64 kLineLen = 100; // every line: 100 characters and a line feed
constexpr qint64 kLines = 200;

Instant t0() {
  return *Instant::parseIso(u"2024-05-01T10:00:00Z");
}

TextIndex makeIndex() {
  QString text;
  for (qint64 i = 0; i < kLines; ++i) {
    if (i)
      text += u'\n';
    text += QString(kLineLen, QChar(u'가' + int(i % 50)));
  }
  return buildTextIndex(text);
}
qint64 lineStart(qint64 line) {
  return line * (kLineLen + 1);
}

// Rows first..last visible, the last one ending at lastTrailing.
QList<ItemPosition> rows(qint64 first, qint64 last, double lastTrailing = 1.2) {
  QList<ItemPosition> out;
  const double step = 1.0 / double(last - first + 1);
  for (qint64 i = first; i <= last; ++i)
    out.append(
        {i, -0.01 + double(i - first) * step, i == last ? lastTrailing : double(i - first + 1) * step});
  // Rows wholly out of view are ignored.
  out.prepend({first - 1, -0.5, -0.01});
  return out;
}

struct Harness {
  Harness() {
    EXPECT_TRUE(dir.isValid());
    store.init(dir.path());
    Book b;
    b.hash = kHash;
    b.title = QStringLiteral("책");
    b.charCount = index.length;
    b.updatedAt = t0();
    store.putBook(b);
    store.clearDirty(store.dirtyKeys());
  }
  std::unique_ptr<ReaderPosition> make() {
    ReaderPosition::Hooks hooks;
    hooks.jumpList = [this](qint64 line, double alignment) { jumps.append({line, alignment}); };
    hooks.jumped = [this](qint64 offset) { jumpedTo.append(offset); };
    return std::make_unique<ReaderPosition>(PlaceServices{&store, [this] { ++pushes; }}, kHash, index, hooks,
                                            [this] { return now; });
  }
  QStringList keys() {
    QStringList out;
    for (const DirtyKey &k : store.dirtyKeys())
      out.append(k.key);
    out.sort();
    return out;
  }
  QList<QJsonObject> sessions() {
    QList<QJsonObject> out;
    for (const DirtyKey &k : store.dirtyKeys())
      if (k.key.startsWith(u"session:"))
        out.append(*store.sessionByRowId(k.key.mid(8).toLongLong()));
    std::sort(out.begin(), out.end(), [](const QJsonObject &a, const QJsonObject &b) {
      return a.value(u"started_at").toString() < b.value(u"started_at").toString();
    });
    return out;
  }
  void advance(qint64 ms) { now = now.addMillis(ms); }

  QTemporaryDir dir;
  LocalStore store;
  TextIndex index = makeIndex();
  Instant now = t0();
  QList<std::pair<qint64, double>> jumps;
  QList<qint64> jumpedTo;
  int pushes = 0;
};

} // namespace

TEST(PageEstimator, CalibratesFromFiveSpacedSamplesAndEstimatesPages) {
  PageEstimator p;
  EXPECT_EQ(p.bigMoveChars(), 2000);
  struct Step {
    qint64 top, bottom;
    bool atEnd;
    QList<qint64> samples;
    double cpp;
    PageInfo info;
  };
  const qint64 len = 10000;
  const QList<Step> steps = {
      {0, 1000, false, {1000}, 1000, {1, 10}},
      {400, 1400, false, {1000}, 1000, {1, 10}},       // less than half a screen on
      {600, 1700, false, {1000, 1100}, 1100, {1, 10}}, // upper middle of two
      {1000, 1800, false, {1000, 1100, 800}, 1000, {2, 10}},
      {9000, 10000, true, {1000, 1100, 800}, 1000, {10, 10}}, // never a sample at the end
      {3000, 3900, false, {1000, 1100, 800, 900}, 1000, {4, 10}},
      {5000, 6250, false, {1000, 1100, 800, 900, 1250}, 1000, {6, 10}},
      {7000, 7400, false, {1000, 1100, 800, 900, 1250}, 1000, {8, 10}}, // locked
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.top);
    p.update(s.top, s.bottom, s.atEnd, len);
    EXPECT_EQ(p.samples(), s.samples);
    EXPECT_DOUBLE_EQ(p.charsPerPage(), s.cpp);
    EXPECT_EQ(p.pageInfo(), s.info);
  }
  EXPECT_TRUE(p.locked());
  EXPECT_EQ(p.bigMoveChars(), 2000);

  // Nothing to measure changes nothing.
  p.update(500, 500, false, len);
  EXPECT_EQ(p.pageInfo(), (PageInfo{8, 10}));

  // A reset calibrates again; before the first sample the screen itself counts.
  p.reset();
  EXPECT_FALSE(p.locked());
  EXPECT_EQ(p.charsPerPage(), 0.0);
  EXPECT_EQ(p.bigMoveChars(), 2000);
  p.update(9200, 10000, true, len);
  EXPECT_TRUE(p.samples().isEmpty());
  EXPECT_DOUBLE_EQ(p.charsPerPage(), 800);
  EXPECT_EQ(p.bigMoveChars(), 1600);
  EXPECT_EQ(p.pageInfo(), (PageInfo{13, 13}));

  // A text shorter than one screen has one page.
  PageEstimator small;
  small.update(0, 300, true, 300);
  EXPECT_EQ(small.pageInfo(), (PageInfo{1, 1}));
  PageEstimator empty;
  empty.update(0, 10, false, 0);
  EXPECT_EQ(empty.pageInfo(), std::nullopt);
}

// A place reached elsewhere (the book's own layout) counted in the pages the
// reader last showed.
TEST(PageEstimator, APlaceIsCountedInThePagesTheReaderShowed) {
  struct Case {
    qint64 offset, length, total;
    bool atEnd;
    qint64 page;
  };
  const Case cases[] = {
      {0, 10000, 10, false, 1},    {999, 10000, 10, false, 1},   {1000, 10000, 10, false, 2},
      {5120, 10000, 10, false, 6}, {9999, 10000, 10, false, 10}, {20000, 10000, 10, false, 10},
      {3000, 10000, 10, true, 10}, {-5, 10000, 10, false, 1},    {500, 0, 10, false, 1},
      {500, 10000, 1, false, 1},   {500, 10000, 0, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " of " << c.length << " in " << c.total);
    EXPECT_EQ(pageAtOffset(c.offset, c.length, c.total, c.atEnd), c.page);
  }
}

TEST(ReadingSessionTracker, SplitsAfterIdleAndKeepsOnlyLongEnoughSessions) {
  const Instant s = t0();
  const auto sec = [&](qint64 n) { return s.addMillis(n * 1000); };
  {
    // Ten minutes of reading with a six-minute pause in the middle: two sessions.
    ReadingSessionTracker t;
    t.open(s, 0);
    qint64 off = 0;
    for (int i = 1; i <= 30; ++i)
      EXPECT_EQ(t.touch(sec(i * 10), off += 100), std::nullopt);
    const auto first = t.touch(sec(300 + 360), off += 100);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (ReadingSessionRow{s, sec(300), 300, 3000}));
    for (int i = 1; i <= 30; ++i)
      t.touch(sec(660 + i * 10), off += 100);
    EXPECT_EQ(t.flush(), (ReadingSessionRow{sec(660), sec(960), 300, 3100}));
    EXPECT_FALSE(t.isOpen());
    EXPECT_EQ(t.flush(), std::nullopt);
  }
  struct Case {
    const char *name;
    QList<std::pair<qint64, qint64>> touches; // (second, offset)
    std::optional<ReadingSessionRow> stored;
  };
  const QList<Case> cases = {
      {"29 s and 200 characters are dropped", {{29, 200}}, std::nullopt},
      {"30 s are kept", {{30, 0}}, ReadingSessionRow{s, sec(30), 30, 0}},
      {"201 characters are kept at once", {{0, 201}}, ReadingSessionRow{s, s, 0, 201}},
      {"a forward jump of 5000 is not reading",
       {{10, 5000}, {40, 5100}},
       ReadingSessionRow{s, sec(40), 40, 100}},
      {"a jump of 4999 is", {{10, 4999}}, ReadingSessionRow{s, sec(10), 10, 4999}},
      {"backward moves count nothing", {{20, -300}, {40, -100}}, ReadingSessionRow{s, sec(40), 40, 200}},
      {"activity without movement counts seconds", {{20, 0}, {40, 0}}, ReadingSessionRow{s, sec(40), 40, 0}},
      {"fractions of seconds are truncated", {{0, 0}}, std::nullopt},
      {"exactly 300 s idle splits", {{300, 250}}, ReadingSessionRow{sec(300), sec(300), 0, 250}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadingSessionTracker t;
    t.open(s, 0);
    for (const auto &[at, offset] : c.touches)
      t.touch(sec(at), offset);
    EXPECT_EQ(t.flush(), c.stored);
  }
  // Sub-second touches add up to nothing: seconds are counted per touch.
  ReadingSessionTracker t;
  t.open(s, 0);
  for (int i = 1; i <= 100; ++i)
    t.touch(s.addMillis(i * 900), 0);
  EXPECT_EQ(t.seconds(), 0);
}

TEST(ReaderPosition, SavesFiveHundredMillisecondsAfterThePositionSettles) {
  Harness h;
  ReadingProgress before;
  before.bookHash = kHash;
  before.charOffset = lineStart(3);
  before.pageIndex = 7;
  before.pageName = QStringLiteral("p7");
  before.updatedAt = t0();
  h.store.putProgress(before);
  h.store.clearDirty(h.store.dirtyKeys());

  auto pos = h.make();
  EXPECT_EQ(pos->begin(std::nullopt), lineStart(3));
  EXPECT_FALSE(pos->userMoved());

  // The first report only estimates pages.
  pos->onPositionsChanged(rows(3, 12));
  EXPECT_TRUE(pos->pageInfo().has_value());
  EXPECT_EQ(pos->offset(), lineStart(3));
  pos->onPositionsChanged(rows(5, 14));
  test::waitPast(std::chrono::milliseconds(ReaderPosition::kSaveDelayMs)); // a save timed then has run
  EXPECT_EQ(h.keys(), QStringList());

  // Moves restart the timer; the save keeps the values of the last change.
  pos->markUserMoved();
  pos->onPositionsChanged(rows(6, 15));
  EXPECT_EQ(pos->offset(), lineStart(6));
  test::waitPast(300ms);
  pos->onPositionsChanged(rows(8, 17));
  // Past the first change's deadline, before the second's: timers run out in order.
  test::waitPast(300ms);
  EXPECT_EQ(h.keys(), QStringList());
  EXPECT_EQ(h.pushes, 0);
  h.now = t0().addMillis(61'000);
  ASSERT_TRUE(test::waitUntil([&] { return h.pushes == 1; }, 2s));
  const ReadingProgress saved = *h.store.progress(kHash);
  EXPECT_EQ(saved.charOffset, lineStart(8));
  EXPECT_EQ(saved.pageIndex, 7);
  EXPECT_EQ(saved.pageName, QStringLiteral("p7"));
  EXPECT_EQ(saved.scrollRatio, std::nullopt);
  EXPECT_EQ(saved.deviceName, thisDeviceName());
  EXPECT_EQ(saved.updatedAt, h.now);
  EXPECT_EQ(h.keys(), QStringList{QStringLiteral("progress:") + kHash});
  EXPECT_EQ(pos->lastSavedOffset(), lineStart(8));

  // The same report again is no change.
  pos->onPositionsChanged(rows(8, 17));
  test::waitPast(std::chrono::milliseconds(ReaderPosition::kSaveDelayMs)); // a save timed then has run
  EXPECT_EQ(h.pushes, 1);

  // The end in view (within 0.0005 of the bottom) saves ratio 1.0; back up, none.
  pos->onPositionsChanged(rows(kLines - 10, kLines - 1, 1.0004));
  EXPECT_TRUE(pos->atBottom());
  ASSERT_TRUE(test::waitUntil([&] { return h.pushes == 2; }, 2s));
  EXPECT_EQ(h.store.progress(kHash)->scrollRatio, 1.0);
  pos->onPositionsChanged(rows(kLines - 10, kLines - 1, 1.0006));
  EXPECT_FALSE(pos->atBottom());
  ASSERT_TRUE(test::waitUntil([&] { return h.pushes == 3; }, 2s));
  EXPECT_EQ(h.store.progress(kHash)->scrollRatio, std::nullopt);

  // Closing right after a save that already ran saves nothing again.
  h.store.clearDirty(h.store.dirtyKeys());
  pos->close();
  EXPECT_EQ(h.pushes, 4);
  EXPECT_FALSE(h.keys().contains(QStringLiteral("progress:") + kHash));
  EXPECT_EQ(h.store.pageCache(kHash), (PageCacheEntry{pos->pageInfo()->current, pos->pageInfo()->total}));
}

TEST(ReaderPosition, JumpsClampSaveAtOnceAndArmTracking) {
  Harness h;
  auto pos = h.make();
  pos->begin(std::nullopt);
  pos->jumpToOffset(h.index.length + 500, 0.35);
  EXPECT_EQ(h.jumps, (QList<std::pair<qint64, double>>{{kLines - 1, 0.35}}));
  EXPECT_EQ(pos->offset(), h.index.length);
  EXPECT_TRUE(pos->atBottom());
  EXPECT_TRUE(pos->userMoved());
  EXPECT_EQ(h.store.progress(kHash)->charOffset, h.index.length);
  EXPECT_EQ(h.store.progress(kHash)->scrollRatio, 1.0);
  EXPECT_EQ(h.pushes, 0); // the list's next report asks for the push
  EXPECT_EQ(h.jumpedTo, QList<qint64>{h.index.length});

  pos->jumpToOffset(-20);
  EXPECT_EQ(pos->offset(), 0);
  EXPECT_FALSE(pos->atBottom());
  EXPECT_EQ(h.jumps.last(), (std::pair<qint64, double>{0, 0.0}));
  EXPECT_EQ(h.store.progress(kHash)->scrollRatio, std::nullopt);
}

// Speech the list follows: the place is the spoken sentence, not the lines
// the following brings in above it, also while the list is still on its way
// to a sentence below the page; the reader's own move ends that.
TEST(ReaderPosition, FollowedSpeechIsThePlaceUntilTheUserMoves) {
  Harness h;
  auto pos = h.make();
  pos->begin(lineStart(40));
  pos->onPositionsChanged(rows(40, 49));
  const std::optional<PageInfo> page = pos->pageInfo();
  ASSERT_TRUE(page);
  pos->setMode(ReadingMode::TtsFollow);

  // A sentence in the middle of a line of the page: place and page are its own, saved as a move is.
  const qint64 sentence = lineStart(41) + 30;
  pos->followSpeech(sentence);
  EXPECT_EQ(pos->offset(), sentence);
  ASSERT_TRUE(test::waitUntil([&] { return h.store.progress(kHash).has_value(); }, 2s));
  EXPECT_EQ(h.store.progress(kHash)->charOffset, sentence);
  // The list brings its line to a quarter of the page: lines come in above it.
  pos->onPositionsChanged(rows(38, 47));
  EXPECT_EQ(pos->offset(), sentence);
  EXPECT_EQ(pos->pageInfo(), page);

  // A sentence below the page: while the list is on its way the place waits for it.
  const qint64 below = lineStart(60);
  pos->followSpeech(below);
  EXPECT_EQ(pos->offset(), below);
  pos->onPositionsChanged(rows(45, 54));
  EXPECT_EQ(pos->offset(), below);
  pos->onPositionsChanged(rows(57, 66));
  EXPECT_EQ(pos->offset(), below);
  test::waitPast(std::chrono::milliseconds(ReaderPosition::kSaveDelayMs)); // a save timed then has run
  EXPECT_EQ(h.store.progress(kHash)->charOffset, below);

  // Speech stops; nothing moves the text: the place is still the sentence spoken last.
  pos->setMode(ReadingMode::Manual);
  pos->onPositionsChanged(rows(57, 66));
  EXPECT_EQ(pos->offset(), below);
  // The reader scrolls: the place is the top line again.
  pos->markUserMoved();
  pos->onPositionsChanged(rows(58, 67));
  EXPECT_EQ(pos->offset(), lineStart(58));
}

TEST(ReaderPosition, OpeningPositionAndClosingWithoutAMove) {
  Harness h;
  ReadingProgress finished;
  finished.bookHash = kHash;
  finished.charOffset = lineStart(20);
  finished.scrollRatio = 1.0;
  finished.updatedAt = t0();
  h.store.putProgress(finished);
  h.store.clearDirty(h.store.dirtyKeys());
  {
    auto pos = h.make();
    EXPECT_EQ(pos->begin(std::nullopt), lineStart(20));
    EXPECT_TRUE(pos->atBottom());
    h.advance(20'000);
    pos->onPositionsChanged(rows(20, 30));
    pos->close();
    // No move: no progress, and a session of 20 s is not stored.
    EXPECT_EQ(h.keys(), QStringList());
    EXPECT_EQ(h.pushes, 1);
    EXPECT_TRUE(h.store.pageCache(kHash).has_value());
  }
  struct Case {
    qint64 initial;
    qint64 expected;
  };
  for (const Case c :
       {Case{lineStart(40), lineStart(40)}, Case{-5, 0}, Case{h.index.length + 9, h.index.length}}) {
    auto pos = h.make();
    EXPECT_EQ(pos->begin(c.initial), c.expected);
    EXPECT_FALSE(pos->atBottom());
    EXPECT_TRUE(pos->userMoved());
  }
  // An opening offset counts as a move: the first report saves.
  auto pos = h.make();
  pos->begin(lineStart(40));
  pos->onPositionsChanged(rows(41, 50));
  ASSERT_TRUE(test::waitUntil([&] { return h.pushes == 2; }, 2s));
  EXPECT_EQ(h.store.progress(kHash)->charOffset, lineStart(41));
}

TEST(ReaderPosition, SessionsAreStoredWithTheirTimesAndChangeKeys) {
  Harness h;
  auto pos = h.make();
  pos->begin(lineStart(10));
  // Five minutes reading, a six-minute pause, then a minute more.
  for (int i = 1; i <= 30; ++i) {
    h.advance(10'000);
    pos->onPositionsChanged(rows(10 + i, 20 + i));
  }
  const Instant lastBeforePause = h.now;
  h.advance(360'000);
  for (int i = 1; i <= 6; ++i) {
    h.advance(10'000);
    pos->onPositionsChanged(rows(40 + i, 50 + i));
  }
  pos->close();
  const QList<QJsonObject> stored = h.sessions();
  ASSERT_EQ(stored.size(), 2);
  const auto time = [](const QJsonObject &o, const char16_t *key) {
    return Instant::parseIso(o.value(QStringView(key)).toString());
  };
  EXPECT_EQ(time(stored[0], u"started_at"), t0());
  EXPECT_EQ(time(stored[0], u"ended_at"), lastBeforePause);
  EXPECT_EQ(stored[0].value(u"seconds").toInteger(), 300);
  EXPECT_EQ(stored[0].value(u"chars").toInteger(), 30 * (kLineLen + 1));
  EXPECT_EQ(stored[0].value(u"device").toString(), thisDeviceName());
  EXPECT_EQ(stored[0].value(u"book_hash").toString(), kHash);
  // The second starts with the activity that ended the pause.
  EXPECT_EQ(time(stored[1], u"started_at"), lastBeforePause.addMillis(370'000));
  EXPECT_EQ(stored[1].value(u"seconds").toInteger(), 50);
  EXPECT_EQ(stored[1].value(u"chars").toInteger(), 6 * (kLineLen + 1));
  EXPECT_EQ(time(stored[1], u"ended_at"), h.now);
}

TEST(ReaderPosition, TheReturnChipFollowsBigQuickMovesInManualModeOnly) {
  Harness h;
  auto pos = h.make();
  pos->begin(0);
  pos->setReturnChipDuration(150ms);
  pos->onPositionsChanged(rows(0, 9)); // 10 lines on screen: about 1000 characters
  ASSERT_EQ(pos->bigMoveChars(), 2 * (lineStart(9) + kLineLen - lineStart(0)));
  const qint64 big = pos->bigMoveChars();

  // Several screens within 1.5 s: the chip offers the start of the move.
  h.advance(100);
  pos->onPositionsChanged(rows(12, 21));
  h.advance(300);
  pos->onPositionsChanged(rows(25, 34));
  EXPECT_EQ(pos->returnAnchor(), std::nullopt);
  h.advance(300);
  ASSERT_GE(lineStart(40) - lineStart(0), big);
  pos->onPositionsChanged(rows(40, 49));
  EXPECT_EQ(pos->returnAnchor(), lineStart(12)); // where the quick move began
  // Coming back within half a big move hides it.
  h.advance(2000);
  pos->onPositionsChanged(rows(5, 14));
  EXPECT_EQ(pos->returnAnchor(), std::nullopt);

  // A slow move never shows it; a chip times out on its own.
  for (int i = 1; i <= 6; ++i) {
    h.advance(1600);
    pos->onPositionsChanged(rows(5 + 10 * i, 14 + 10 * i));
  }
  EXPECT_EQ(pos->returnAnchor(), std::nullopt);
  pos->jumpToOffset(lineStart(190));
  EXPECT_EQ(pos->returnAnchor(), lineStart(65));
  ASSERT_TRUE(test::waitUntil([&] { return !pos->returnAnchor(); }, 2s));

  // The chip's own jump back offers none, nor do moves by automatic scrolling.
  pos->jumpToOffset(0, 0.0, false);
  EXPECT_EQ(pos->returnAnchor(), std::nullopt);
  pos->setMode(ReadingMode::AutoScroll);
  h.advance(100);
  pos->onPositionsChanged(rows(60, 69));
  pos->jumpToOffset(lineStart(150));
  EXPECT_EQ(pos->returnAnchor(), std::nullopt);
}
