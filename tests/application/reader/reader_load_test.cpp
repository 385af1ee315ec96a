/*
 * Tests loadReaderText, which reads a book's file again when it is opened and compares it with the
 * stored record. The fixture plays the earlier session: it stores a book with its chapters and
 * progress, and the test then writes the file that the loader will find. If the content differs,
 * the record is replaced under a new hash and the position is carried over; otherwise the book
 * stays as it is. The last test holds a sync open to measure how long loading waits for it.
 */
#include "application/reader/reader_load.h"

#include "application/async/completer.h"

#include "core/text/text_open.h"
#include "data/local/store/local_store.h"
#include "data/sync/sync_service.h"

#include "support/async_wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;
using namespace std::chrono_literals;

namespace {

// Dereferences the parsed value unchecked, so the string must be a valid ISO time.
Instant at(const char *iso) {
  return *Instant::parseIso(QString::fromLatin1(iso));
}

// A serial of three episodes, each `len` characters of body.
QString serial(int len, QChar fill) {
  // An episode takes len + 5 characters: a heading of three with its line feed, the body and a
  // closing line feed.
  QString t;
  for (int ep = 1; ep <= 3; ++ep)
    t += QStringLiteral("제%1화\n").arg(ep) + QString(len, fill) + u'\n';
  return t;
}

class ReaderLoadTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.path() + QStringLiteral("/support"));
    path = dir.path() + QStringLiteral("/book.txt");
  }
  // Must return void, since ASSERT_TRUE leaves the function with a bare return; a failure here
  // ends the helper but not the calling test.
  void writeFile(const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  // Stores the book as the library had it, for the given text.
  Book storeBook(const QString &text, const QString &encoding = QStringLiteral("utf-8")) {
    // The text is always opened as UTF-8 here; the encoding parameter is only written into the
    // record.
    const OpenedText opened = openTextBytes(text.toUtf8(), QStringLiteral("utf-8"));
    Book b;
    b.hash = opened.hash;
    b.title = QStringLiteral("연재");
    b.localPath = path;
    b.encoding = encoding;
    b.charCount = opened.text.size();
    b.updatedAt = at("2024-01-01T00:00:00Z");
    b.createdAt = at("2024-01-01T00:00:00Z");
    store.putBook(b);
    // The chapters are stored with the book because the file no longer holds the old text when the
    // loader runs, and the old position must still be placed within its episode.
    ChapterList chapters;
    for (const ChapterMark &m : opened.index.chapters)
      chapters.append({m.offset, m.title});
    store.putBookChapters(b.hash, chapters);
    return b;
  }
  void storeProgress(const Book &b, qint64 offset, const QString &device) {
    ReadingProgress p;
    p.bookHash = b.hash;
    p.charOffset = offset;
    p.deviceName = device;
    // Earlier than the clock used by load(), so a rewritten progress shows by its time.
    p.updatedAt = at("2024-01-02T00:00:00Z");
    store.putProgress(p);
  }
  ReaderLoadResult load(const Book &b, std::optional<ReaderText> preloaded = std::nullopt) {
    // The first nullptr stands where the last test passes its sync service: there is no running
    // sync to wait for. The clock is fixed so that tests can compare exact times.
    return test::wait(loadReaderText(store, nullptr, b, std::move(preloaded), nullptr,
                                     [] { return at("2024-06-01T12:00:00Z"); }));
  }

  QTemporaryDir dir;
  LocalStore store;
  QString path;
};

} // namespace

TEST_F(ReaderLoadTest, AChangedFileReplacesTheBookAndCarriesThePositionOver) {
  // Episodes of 104 characters with their header line; half-way through the second.
  const QString oldText = serial(99, u'가');
  const Book old = storeBook(oldText);
  // 52 of the episode's 104 characters, exactly half.
  storeProgress(old, oldText.indexOf(u"제2화") + 52, QStringLiteral("Galaxy"));
  Highlight h;
  h.id = QStringLiteral("h1");
  h.bookHash = old.hash;
  h.endOff = 3;
  h.createdAt = h.updatedAt = at("2024-01-03T00:00:00Z");
  store.putHighlight(h);
  // From here on only the loader's own changes leave keys, which the comparison at the end relies
  // on.
  store.clearDirty(store.dirtyKeys());

  // The new file has longer episodes (304 characters).
  const QString newText = serial(299, u'나');
  writeFile(newText.toUtf8());
  const ReaderLoadResult r = load(old);

  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.text.text, newText);
  EXPECT_EQ(r.book.hash, contentHash(newText));
  EXPECT_EQ(r.book.title, old.title);
  EXPECT_EQ(r.book.localPath, path);
  EXPECT_EQ(r.book.encoding, QStringLiteral("utf-8"));
  EXPECT_EQ(r.book.charCount, newText.size());
  EXPECT_EQ(r.book.updatedAt, at("2024-06-01T12:00:00Z"));
  // The favourite mark has its default in the new record.
  EXPECT_FALSE(r.book.favorite);

  // The old record is gone from the library; its annotations stay under the old hash.
  EXPECT_EQ(store.book(old.hash), std::nullopt);
  ASSERT_TRUE(store.book(r.book.hash).has_value());
  // The highlight is neither moved nor deleted, although its book is gone from the library.
  EXPECT_EQ(store.highlights(old.hash).size(), 1);
  EXPECT_EQ(store.bookChapters(r.book.hash).size(), 3);
  EXPECT_EQ(store.bookChapters(r.book.hash)[1],
            (ChapterEntry{newText.indexOf(u"제2화"), QStringLiteral("제2화")}));

  // Half-way through episode 2 of the new text, written by this device.
  const ReadingProgress p = *store.progress(r.book.hash);
  const qint64 ep2 = newText.indexOf(u"제2화");
  EXPECT_EQ(newText.indexOf(u"제3화") - ep2, 304);
  // Half of the 304 characters is 152, counted from the heading of episode 2 and not from the
  // start of the text.
  EXPECT_EQ(p.charOffset, ep2 + 152);
  // The old progress named another device; the carried position counts as written here.
  EXPECT_EQ(p.deviceName, thisDeviceName());
  EXPECT_EQ(p.updatedAt, at("2024-06-01T12:00:00Z"));
  ASSERT_TRUE(r.message.has_value());
  // The position is 304 + 152 = 456 of 912 characters, so the whole-book figure is 50% too.
  EXPECT_EQ(*r.message, QStringLiteral("위치 승계: \"제2화\" 화 내 50% (전체 %1%)")
                            .arg(qRound(double(p.charOffset) / double(newText.size()) * 100.0)));

  QStringList keys;
  for (const DirtyKey &k : store.dirtyKeys())
    keys.append(k.key);
  // The order of the keys is not under test, so they are sorted. The exact list also shows that
  // dropping the old book leaves no key under its hash.
  keys.sort();
  EXPECT_EQ(keys,
            (QStringList{QStringLiteral("book:") + r.book.hash, QStringLiteral("progress:") + r.book.hash}));
}

TEST_F(ReaderLoadTest, WithoutAChapterMatchTheCarryOverIsProportionalAndSilent) {
  // Text without headings, so there is no chapter to match and the position scales with the
  // length: 250 of 1000 becomes 500 of 2000.
  const Book old = storeBook(QString(1000, u'가'));
  storeProgress(old, 250, QStringLiteral("Windows-PC"));
  writeFile(QString(2000, u'나').toUtf8());
  const ReaderLoadResult r = load(old);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.message, std::nullopt);
  EXPECT_EQ(store.progress(r.book.hash)->charOffset, 500);

  // No stored progress: none is made for the new book.
  const Book other = storeBook(QStringLiteral("다른 책"));
  writeFile(QStringLiteral("바뀐 책").toUtf8());
  const ReaderLoadResult r2 = load(other);
  EXPECT_TRUE(r2.changed);
  EXPECT_EQ(store.progress(r2.book.hash), std::nullopt);
}

TEST_F(ReaderLoadTest, AnUnchangedFileOrAHandedInTextKeepsTheBook) {
  const QString text = serial(50, u'가');
  const Book b = storeBook(text);
  writeFile(text.toUtf8());
  const ReaderLoadResult r = load(b);
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(r.book.hash, b.hash);
  EXPECT_EQ(r.text.index.chapters.size(), 3);

  // The given text has nothing in common with the stored book, yet the result is not marked as
  // changed: a text handed in is used without comparing it with the record.
  ReaderText given{openTextBytes(QByteArrayView("hello")), {{0, QStringLiteral("img.png")}}, {}};
  const ReaderLoadResult handed = load(b, given);
  EXPECT_FALSE(handed.changed);
  EXPECT_EQ(handed.text.text, QStringLiteral("hello"));
  EXPECT_EQ(handed.images.size(), 1);

  // A missing file must throw and leave the library record alone, so the book is not lost with its
  // file.
  QFile::remove(path);
  EXPECT_THROW(load(b), AppError);
  EXPECT_TRUE(store.book(b.hash).has_value());
}

TEST_F(ReaderLoadTest, AHandPickedEncodingIsKeptInsteadOfANewDetection) {
  // UTF-8 bytes the user chose to read as Latin-1: detection would pick UTF-8.
  const QByteArray bytes = QStringLiteral("안녕하세요, 세계").toUtf8();
  const OpenedText asLatin1 = openTextBytes(bytes, QStringLiteral("latin1"));
  // If both readings gave the same hash, the test would pass whatever encoding the loader chose.
  ASSERT_NE(asLatin1.hash, openTextBytes(bytes).hash);
  writeFile(bytes);
  Book b;
  b.hash = asLatin1.hash;
  b.title = QStringLiteral("고른 인코딩");
  b.localPath = path;
  // This recorded name is what tells the loader how to read the file; with another reading the
  // hash would differ and the book would be replaced.
  b.encoding = QStringLiteral("latin1");
  b.charCount = asLatin1.text.size();
  store.putBook(b);
  const ReaderLoadResult r = load(b);
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(r.text.encoding, QStringLiteral("latin1"));
  EXPECT_TRUE(store.book(b.hash).has_value());
}

namespace {

// A transport whose pull answers only when released.
class StalledBackend : public SyncBackend {
public:
  QCoro::Task<> push(PushPayload) override { co_return; }
  QCoro::Task<RemoteState> pull(std::optional<Instant>) override {
    // The other calls finish at once, so a full sync stops exactly here until the test completes
    // the release.
    co_await release.wait();
    // An empty remote state, so the finished sync has nothing to merge into the store.
    co_return RemoteState{Instant::now(), {}, {}, {}, {}, {}, {}};
  }
  QCoro::Task<> uploadFilePath(QString, QString) override { co_return; }
  QCoro::Task<QByteArray> downloadFile(QString) override { co_return QByteArray(); }
  Completer<bool> release;
};

} // namespace

TEST_F(ReaderLoadTest, ARunningFullSyncIsAwaitedAtMostThreeSeconds) {
  const QString text = QStringLiteral("짧은 책");
  const Book b = storeBook(text);
  writeFile(text.toUtf8());
  StalledBackend backend;
  SyncService sync(store, backend, []() -> QCoro::Task<bool> { co_return true; });
  // Started but not awaited: the sync runs up to the stalled pull and stays there while the book
  // is loaded. The check below makes sure it is really under way, since otherwise there would be
  // nothing to wait for.
  auto running = sync.syncAll();
  ASSERT_TRUE(sync.isSyncing());

  QElapsedTimer clock;
  clock.start();
  const ReaderLoadResult r = test::wait(loadReaderText(store, &sync, b, std::nullopt, nullptr));
  const qint64 waited = clock.elapsed();
  // Qt's coarse timers may fire up to 5 % early.
  EXPECT_GE(waited, 2800);
  EXPECT_LT(waited, 4500);
  EXPECT_FALSE(r.changed);
  EXPECT_TRUE(sync.isSyncing()); // the time-out is no failure; the sync runs on

  // Must come before the wait below, which could not end while the pull is held. Finishing the
  // sync here also keeps it from outliving the backend and the store.
  backend.release.complete(true);
  EXPECT_TRUE(test::wait(std::move(running)).ok);
}
