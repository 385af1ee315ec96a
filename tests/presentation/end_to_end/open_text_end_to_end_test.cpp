// The built application, started with a Korean legacy-code-page text file on
// its command line, stores the book as the home screen opens it.

#include "core/text/inherit_position.h"
#include "core/text/text_open.h"
#include "core/util/app_log.h"
#include "data/local/store/local_store.h"

#include "support/zip_builder.h"

#include "support/app_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

namespace parvel {
namespace {

// The test makes two versions of one serial, seeds a library with the older one and its reading
// place, and has the program open the newer one. Because serial() is deterministic and both
// versions start at episode 1, an episode they share has the same opening paragraphs, only more of
// them in the newer version. The expected hash, chapters and position come from calling
// openTextBytes() and inheritPosition() in the test itself, and are compared with the store once
// the program has exited.
QString serial(int firstEpisode, int episodes, int paragraphs) {
  const QString lines[] = {
      QStringLiteral("새벽 기차가 얼어붙은 들판을 가로질러 달렸다."),
      QStringLiteral("창밖으로 낮은 지붕들이 하나둘 불을 밝히기 시작했다."),
      QStringLiteral("그녀는 낡은 수첩을 펼쳐 지난 여름의 기록을 읽어 내려갔다."),
      QStringLiteral("역무원이 다가와 다음 정거장의 이름을 조용히 알려 주었다."),
  };
  QString t;
  for (int e = 0; e < episodes; ++e) {
    t += QStringLiteral("제%1화 겨울 역\n\n").arg(firstEpisode + e);
    // Each paragraph joins two different sentences, two places apart in the list: for e = 1 and p
    // = 3 the indexes are 0 and 2. The pattern depends on the episode, so neighbouring episodes
    // start differently.
    for (int p = 0; p < paragraphs; ++p)
      t += lines[(e + p) % 4] + u' ' + lines[(e + p + 2) % 4] + u'\n';
    t += u'\n';
  }
  return t;
}

// Brings the marks of an opened text into the form the store keeps, so the same conversion serves
// for seeding the old chapters and for checking the new ones.
ChapterList chaptersOf(const OpenedText &t) {
  ChapterList out;
  for (const ChapterMark &m : t.index.chapters)
    out.append({m.offset, m.title});
  return out;
}

using test::readAll;
using test::rowExists;
using test::waitFor;

TEST(OpenTextEndToEnd, CommandLineCp949FileIsStoredWithItsChaptersAndCarriedPosition) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString support = dir.filePath(QStringLiteral("support"));
  const QString books = dir.filePath(QStringLiteral("books"));
  ASSERT_TRUE(QDir().mkpath(books));
  ASSERT_TRUE(QFileInfo::exists(QStringLiteral(PARVEL_APP_BINARY))) << PARVEL_APP_BINARY;

  // The new version of a serial, in the Korean code page.
  const QByteArray bytes = fixture::cp949Bytes(serial(1, 4, 25));
  // Opened from the same bytes the program will read, so its hash is the key to wait for.
  const OpenedText expected = openTextBytes(bytes);
  ASSERT_EQ(expected.encoding, QStringLiteral("cp949"));
  ASSERT_FALSE(expected.needsEncodingChoice()); // no sheet can stop the run
  ASSERT_FALSE(expected.looksBinary);
  const QString path = books + QStringLiteral("/겨울 역 완결.txt");
  {
    // The inner scope closes the file, and so flushes it, before the program is started.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  // A local-only library with the UI language chosen, holding the deleted
  // older version of the same serial, read into its second episode.
  const OpenedText old = openTextBytes(serial(1, 3, 20).toUtf8());
  const ChapterList oldChapters = chaptersOf(old);
  ASSERT_EQ(oldChapters.size(), 3);
  // Well inside the second episode: its heading and 20 paragraphs come to about 1,240 characters,
  // so 300 falls in the fifth paragraph, far from both neighbours.
  const qint64 oldOffset = oldChapters[1].offset + 300;
  {
    LocalStore seed;
    seed.init(support);
    seed.setLocalMode(true);
    seed.saveSettings(QStringLiteral("lang"), QJsonObject{{QStringLiteral("code"), QStringLiteral("ko")}});
    Book b;
    b.hash = old.hash;
    b.title = QStringLiteral("겨울 역");
    // Only a record: the test writes no file at this path.
    b.localPath = books + QStringLiteral("/겨울 역.txt");
    b.encoding = QStringLiteral("utf-8");
    b.charCount = old.text.size();
    b.updatedAt = Instant::now();
    seed.putBook(b);
    seed.setFavorite(b.hash, true);
    seed.putBookChapters(b.hash, oldChapters);
    ReadingProgress p;
    p.bookHash = b.hash;
    p.charOffset = oldOffset;
    // Differs from this machine's name on purpose, so the last checks can tell a carried position
    // from a newly written one.
    p.deviceName = QStringLiteral("Other-PC");
    p.updatedAt = Instant::now();
    seed.putProgress(p);
    seed.checkpoint();
  }

  QProcess app;
  QProcessEnvironment env = test::isolatedAppEnvironment(dir.path(), support);
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  app.start(QStringLiteral(PARVEL_APP_BINARY), {path});
  ASSERT_TRUE(app.waitForStarted(10'000));

  const QString db = support + QStringLiteral("/parvel.db");
  // Waits for both rows, as the book's row may appear before its progress; quitting between the
  // two could lose the position under test.
  const bool stored = waitFor(
      [&] {
        return rowExists(db, "SELECT 1 FROM books WHERE hash = ?1", expected.hash) &&
               rowExists(db, "SELECT 1 FROM progress WHERE book_hash = ?1", expected.hash);
      },
      90'000);
  // Quits before the assertion on stored, so that a timeout does not leave the program running.
  ASSERT_TRUE(test::quitApp(app));
  ASSERT_TRUE(stored) << readAll(appLogPathFor(dir.path())).toStdString();
  test::expectCleanExit(app, appLogPathFor(dir.path()));

  LocalStore store;
  store.init(support);
  const std::optional<Book> book = store.book(expected.hash);
  ASSERT_TRUE(book.has_value());
  EXPECT_EQ(book->title, QStringLiteral("겨울 역 완결"));
  EXPECT_EQ(book->localPath, path);
  EXPECT_EQ(book->encoding, QStringLiteral("cp949"));
  EXPECT_EQ(book->charCount, expected.text.size());
  EXPECT_EQ(book->type, BookKind::text);
  EXPECT_TRUE(book->favorite); // carried from the older version

  const ChapterList chapters = store.bookChapters(expected.hash);
  EXPECT_EQ(chapters, chaptersOf(expected));
  // Fatal, because the checks below index up to chapters[3].
  ASSERT_EQ(chapters.size(), 4);
  EXPECT_EQ(chapters[3].title, QStringLiteral("제4화 겨울 역"));

  // The position moved to the same place of the same episode.
  const InheritResult carried =
      inheritPosition(chapters, expected.text.size(), oldChapters, old.text.size(), oldOffset);
  ASSERT_TRUE(carried.episode.has_value());
  const std::optional<ReadingProgress> progress = store.progress(expected.hash);
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ(progress->charOffset, carried.offset);
  // These two bounds do not rely on inheritPosition(): whatever it returns, the place must lie
  // strictly inside the second episode.
  EXPECT_GT(progress->charOffset, chapters[1].offset);
  EXPECT_LT(progress->charOffset, chapters[2].offset);
  EXPECT_EQ(progress->deviceName, QStringLiteral("Other-PC"));
  // The older version is gone.
  EXPECT_FALSE(store.book(old.hash).has_value());
  EXPECT_FALSE(store.progress(old.hash).has_value());
}

} // namespace
} // namespace parvel
