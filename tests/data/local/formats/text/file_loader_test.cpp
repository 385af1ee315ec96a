#include "core/encoding/text_codecs.h"
#include "core/i18n/tr.h"
#include "core/text/text_open.h"
#include "core/util/errors.h"
#include "core/util/startup_gate.h"
#include "data/local/formats/text/file_loader.h"
#include "support/async_wait.h"
#include "support/file_times.h"

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

class TextFiles : public ::testing::Test {
protected:
  QString write(const char *name, const QByteArray &bytes) const {
    const QString p = dir_.filePath(QString::fromUtf8(name));
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return p;
  }
  QString path(const char *name) const { return dir_.filePath(QString::fromUtf8(name)); }

  QTemporaryDir dir_;
  FileLoader loader_;
};

} // namespace

TEST(FileNameTitle, CutsTheLastExtensionOfTheLastSegment) {
  struct Case {
    const char *path, *title;
  } cases[] = {
      {"D:\\novels\\제1권.txt", "제1권"},
      {"C:/books/.hidden", ".hidden"},
      {"a.b.txt", "a.b"},
      {"/books/README", "README"},
      {"/x.d/name", "name"},
      {"mixed/dir\\file.md", "file"},
      {"trailing.", "trailing"},
      {"", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(fileNameTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
    EXPECT_EQ((OpenResult{QString::fromUtf8(c.path), {}}.suggestedTitle()), QString::fromUtf8(c.title));
  }
}

TEST_F(TextFiles, OpensAFileIntoItsLibraryRecord) {
  const QString p = write("Tale.txt", "first line\r\nsecond line\r\n");
  const OpenResult r = test::wait(loader_.open(p));
  EXPECT_EQ(r.path, p);
  EXPECT_EQ(r.text.text, QStringLiteral("first line\nsecond line\n"));
  const Book b = r.toBook();
  EXPECT_EQ(b.hash, contentHash(r.text.text));
  EXPECT_EQ(b.title, QStringLiteral("Tale"));
  EXPECT_EQ(b.localPath, p);
  EXPECT_EQ(b.encoding, QStringLiteral("utf-8"));
  EXPECT_EQ(b.charCount, 23);
  EXPECT_EQ(b.type, BookKind::text);
  EXPECT_FALSE(b.storagePath || b.createdAt || b.author || b.readingDir);
  EXPECT_FALSE(b.favorite);
  EXPECT_LE(Instant::now().micros() - b.updatedAt.micros(), qint64(60) * 1000 * 1000);

  const Book empty = test::wait(loader_.open(write("empty.txt", {}))).toBook();
  EXPECT_EQ(empty.charCount, 0);
  EXPECT_EQ(empty.encoding, QStringLiteral("utf-8"));
  EXPECT_EQ(empty.hash, QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST_F(TextFiles, ForcedEncodingKeepsTheDetectionAndChangesTheIdentity) {
  QByteArray cp949;
  for (int i = 0; i < 200; ++i)
    cp949 += QByteArray::fromHex("b0a1b3aab4d920c7d1b1b9beee2e0a"); // "가나다 한국어.\n"
  const QString p = write("ko.txt", cp949);
  const OpenResult detected = test::wait(loader_.open(p));
  ASSERT_EQ(detected.text.encoding, QStringLiteral("cp949"));
  EXPECT_TRUE(detected.text.text.startsWith(QStringLiteral("가나다 한국어.")));
  const OpenResult forced = test::wait(loader_.open(p, QStringLiteral("utf-8")));
  EXPECT_EQ(forced.text.encoding, QStringLiteral("utf-8"));
  EXPECT_EQ(forced.text.detection.encoding, QStringLiteral("cp949"));
  EXPECT_NE(forced.text.hash, detected.text.hash);
  EXPECT_EQ(forced.toBook().encoding, QStringLiteral("utf-8"));
}

TEST_F(TextFiles, DamageAndBinaryContentNeverFail) {
  QByteArray bin(5000, '\0');
  bin.replace(0, 5, "hello");
  const OpenResult r = test::wait(loader_.open(write("blob.dat", bin)));
  EXPECT_TRUE(r.text.looksBinary);
}

TEST_F(TextFiles, FailuresReachTheCaller) {
  const QString missing = path("missing.txt");
  try {
    test::wait(loader_.open(missing));
    FAIL() << "no failure";
  } catch (const AppError &e) {
    EXPECT_TRUE(e.message().contains(missing)) << e.message().toStdString();
  }
  EXPECT_THROW(test::wait(loader_.readHead(missing)), AppError);
  // An unknown encoding is refused before the file is touched.
  EXPECT_THROW(test::wait(loader_.open(missing, QStringLiteral("ebcdic"))), UnsupportedEncodingError);
}

TEST_F(TextFiles, FilesAboveTheLimitAreRefusedBeforeTheyAreRead) {
  // A sparse file: its length says 1 GiB + 1 without holding the bytes.
  const QString p = path("huge.txt");
  QFile f(p);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_TRUE(f.resize(kMaxTextFileBytes + 1));
  f.close();
  EXPECT_THROW(FileLoader::openSync(p), FormatError);
  // The encoding panel's head is still available.
  EXPECT_EQ(test::wait(loader_.readHead(p)).size(), FileLoader::kHeadBytes);
}

TEST_F(TextFiles, ReadHeadTakesTheFirst64KiB) {
  struct Case {
    qsizetype size, want;
  } cases[] = {{0, 0}, {100, 100}, {65536, 65536}, {65537, 65536}};
  for (const Case &c : cases) {
    QByteArray bytes(c.size, Qt::Uninitialized);
    for (qsizetype i = 0; i < c.size; ++i)
      bytes[i] = char('a' + i % 26);
    const QByteArray head = test::wait(loader_.readHead(write("head.txt", bytes)));
    EXPECT_EQ(head, bytes.left(c.want)) << c.size;
  }
}

// A file is read in slices on several threads, piece by piece as it is
// decoded when it is large, or on in chunks when it has no length (a pipe):
// every way it opens as its bytes do in memory.
TEST_F(TextFiles, AFileOpensAsItsBytesDoInMemory) {
  QString prose;
  for (int line = 0; prose.size() < 1'500'000; ++line)
    prose += line % 97 == 0
                 ? QStringLiteral("제%1화 새로운 시작\r\n").arg(line / 97 + 1)
                 : QStringLiteral("그녀는 조용히 하늘을 바라보았다. 바람이 불어왔다 %1\r\n").arg(line);
  QByteArray cp949;
  // Hangul syllables as CP949 pairs, spaces and digits between them.
  const char pairs[][3] = {"\xB0\xA1", "\xB3\xAA", "\xB4\xD9", "\xC1\xA6", "\xC8\xAD"};
  for (int i = 0; cp949.size() < 3'000'000; ++i) {
    cp949 += pairs[i % 5];
    if (i % 7 == 6)
      cp949 += ' ';
    if (i % 61 == 60)
      cp949 += "\r\n";
  }
  const struct {
    const char *name;
    QByteArray bytes;
  } files[] = {
      {"utf8.txt", prose.toUtf8()},
      {"utf8-bom.txt", "\xEF\xBB\xBF" + prose.left(200'000).toUtf8()},
      {"cp949.txt", cp949},
      {"utf16.txt", QByteArray("\xFF\xFE", 2) +
                        QByteArray(reinterpret_cast<const char *>(prose.utf16()), prose.size() * 2)},
      {"one-line.txt", QByteArray(900'000, 'a') + "\xED\x95\x9C"}, // longer than any piece
      // Large enough to be read as they are decoded.
      {"utf8-large.txt", prose.toUtf8().repeated(2)},
      {"utf8-bom-large.txt", "\xEF\xBB\xBF" + prose.toUtf8().repeated(2)},
      {"utf8-damaged-large.txt", prose.toUtf8() + "\xED\xA0\x80\xC0\n\xE1\x80" + prose.toUtf8()},
      {"cp949-large.txt", cp949.repeated(2)},
      {"utf16-large.txt",
       QByteArray("\xFF\xFE", 2) +
           QByteArray(reinterpret_cast<const char *>(prose.utf16()), prose.size() * 2).repeated(2) +
           "\n"}, // and one byte over
      {"one-line-large.txt", QByteArray(5'000'000, 'a') + "\xED\x95\x9C\nb"},
      {"one-byte.txt", "x"},
      {"empty.txt", ""},
  };
  auto expectSame = [](const OpenResult &r, const QByteArray &bytes) {
    const OpenedText expected = openTextBytes(bytes);
    EXPECT_EQ(r.text.encoding, expected.encoding);
    EXPECT_EQ(r.text.hash, expected.hash);
    EXPECT_EQ(r.text.text, expected.text);
    EXPECT_EQ(r.text.index, expected.index);
  };
  for (const auto &f : files) {
    SCOPED_TRACE(f.name);
    expectSame(FileLoader::openSync(write(f.name, f.bytes)), f.bytes);
  }

  // A pipe has no length: it is read on until it ends.
  const QString fifo = path("pipe.txt");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QByteArray piped = files[0].bytes;
  std::thread writer([&] {
    QFile w(fifo);
    if (w.open(QIODevice::WriteOnly))
      w.write(piped);
  });
  const OpenResult r = FileLoader::openSync(fifo);
  writer.join();
  expectSame(r, piped);
}

namespace {

using test::modifiedOf;
using test::rewrite;
using test::setModified;

void expectSameOpen(const OpenResult &r, const OpenResult &expected) {
  EXPECT_EQ(r.path, expected.path);
  EXPECT_EQ(r.text.text, expected.text.text);
  EXPECT_EQ(r.text.encoding, expected.text.encoding);
  EXPECT_EQ(r.text.detection, expected.text.detection);
  EXPECT_EQ(r.text.hash, expected.text.hash);
  EXPECT_EQ(r.text.index, expected.text.index);
  EXPECT_EQ(r.text.looksBinary, expected.text.looksBinary);
}

} // namespace

TEST_F(TextFiles, TheOpenTakesTheEarlyOpenOfTheSameUnchangedFileOnce) {
  const QString p = write("early.txt", "제1화 처음\r\nold words\r\n");
  const OpenResult expected = FileLoader::openSync(p);
  const timespec modified = modifiedOf(p);
  FileLoader::startEarlyOpen(p);
  ASSERT_TRUE(test::drainJobs());
  // Other bytes of the same length under the same inode and time: only the
  // early open can still give the old text.
  rewrite(p, "제1화 처음\r\nnew words\r\n");
  setModified(p, modified);
  expectSameOpen(test::wait(loader_.open(p)), expected);
  // Taken once: the next open reads the file.
  EXPECT_EQ(test::wait(loader_.open(p)).text.text, QStringLiteral("제1화 처음\nnew words\n"));
}

TEST_F(TextFiles, AnEarlyOpenStillRunningIsAwaitedAndGivesTheNormalOpensResult) {
  // Large enough to be read as it is decoded, with chapters.
  QByteArray bytes;
  for (int line = 0; bytes.size() < 5'000'000; ++line)
    bytes += line % 400 == 0
                 ? QStringLiteral("제%1화 바람\r\n").arg(line / 400 + 1).toUtf8()
                 : QByteArray("그녀는 조용히 하늘을 바라보았다. ") + QByteArray::number(line) + "\r\n";
  const QString p = write("large.txt", bytes);
  const OpenResult expected = FileLoader::openSync(p);
  ASSERT_FALSE(expected.text.index.chapters.isEmpty());
  FileLoader::startEarlyOpen(p);
  expectSameOpen(test::wait(loader_.open(p)), expected);
}

TEST_F(TextFiles, AFileChangedAfterItsEarlyOpenIsReadAgain) {
  const QString p = write("changed.txt", "old words\n");
  const timespec modified = modifiedOf(p);
  FileLoader::startEarlyOpen(p);
  ASSERT_TRUE(test::drainJobs());
  // The same length, a later time.
  rewrite(p, "new words\n");
  setModified(p, {modified.tv_sec + 10, modified.tv_nsec});
  const OpenResult r = test::wait(loader_.open(p));
  EXPECT_EQ(r.text.text, QStringLiteral("new words\n"));
  EXPECT_EQ(r.text.hash, FileLoader::openSync(p).text.hash);

  // Another length, the same time.
  FileLoader::startEarlyOpen(p);
  ASSERT_TRUE(test::drainJobs());
  rewrite(p, "newer words\n");
  setModified(p, {modified.tv_sec + 10, modified.tv_nsec});
  EXPECT_EQ(test::wait(loader_.open(p)).text.text, QStringLiteral("newer words\n"));

  // Another file moved in under the path, with the same length and time.
  FileLoader::startEarlyOpen(p);
  ASSERT_TRUE(test::drainJobs());
  const QString other = write("other.txt", "other words\n");
  setModified(other, {modified.tv_sec + 10, modified.tv_nsec});
  ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(p).constData()), 0);
  EXPECT_EQ(test::wait(loader_.open(p)).text.text, QStringLiteral("other words\n"));
}

TEST_F(TextFiles, AnEarlyOpenThatFailedIsDoneAgainByTheOpen) {
  const QString p = path("later.txt");
  FileLoader::startEarlyOpen(p); // not there yet
  ASSERT_TRUE(test::drainJobs());
  write("later.txt", "here now\n");
  EXPECT_EQ(test::wait(loader_.open(p)).text.text, QStringLiteral("here now\n"));

  // A file that is not there for the open fails as it always did.
  const QString gone = path("gone.txt");
  FileLoader::startEarlyOpen(gone);
  ASSERT_TRUE(test::drainJobs());
  EXPECT_THROW(test::wait(loader_.open(gone)), AppError);
}

TEST_F(TextFiles, AnotherOpenDropsTheEarlyOne) {
  const QString p = write("first.txt", "old words\n");
  const QString q = write("second.txt", "second\n");
  const timespec modified = modifiedOf(p);

  FileLoader::startEarlyOpen(p);
  ASSERT_TRUE(test::drainJobs());
  EXPECT_EQ(test::wait(loader_.open(q)).text.text, QStringLiteral("second\n"));
  rewrite(p, "new words\n");
  setModified(p, modified);
  EXPECT_EQ(test::wait(loader_.open(p)).text.text, QStringLiteral("new words\n"));

  // An open with an encoding of its own neither takes it nor leaves it.
  FileLoader::startEarlyOpen(p);
  ASSERT_TRUE(test::drainJobs());
  rewrite(p, "all words\n");
  setModified(p, modified);
  const OpenResult forced = test::wait(loader_.open(p, QStringLiteral("latin1")));
  EXPECT_EQ(forced.text.text, QStringLiteral("all words\n"));
  EXPECT_EQ(forced.text.encoding, QStringLiteral("latin1"));
  EXPECT_EQ(test::wait(loader_.open(p)).text.text, QStringLiteral("all words\n"));
}

TEST_F(TextFiles, AVeryLargeEarlyOpenWaitsForTheWindowsFirstExposure) {
  const QString p = write("big.txt", "제1화 처음\r\nwords\r\n");
  const OpenResult expected = FileLoader::openSync(p);
  FileLoader::setEarlyOpenWaitsForWindowFrom(1); // every file counts as very large here
  StartupGate::hold();
  FileLoader::startEarlyOpen(p);
  // The early open's thread comes to the gate and stays there while it is held.
  int waiting = 0;
  for (int i = 0; i < 30'000 && (waiting = StartupGate::threadsWaiting()) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(waiting, 1);
  StartupGate::open(); // the window is exposed
  expectSameOpen(test::wait(loader_.open(p)), expected);
  EXPECT_EQ(StartupGate::threadsWaiting(), 0);
  FileLoader::setEarlyOpenWaitsForWindowFrom(qint64(256) << 20);
}

TEST(StartupGateWait, AnOpenGateLetsAWaitThroughAndAHeldOneStopsItUntilOpened) {
  EXPECT_TRUE(StartupGate::waitOpen(0));
  StartupGate::hold();
  EXPECT_FALSE(StartupGate::waitOpen(0));
  std::thread opener([] {
    while (StartupGate::threadsWaiting() == 0)
      std::this_thread::yield();
    StartupGate::open();
  });
  EXPECT_TRUE(StartupGate::waitOpen(600'000)); // returns when opened, not at the limit
  opener.join();
  EXPECT_TRUE(StartupGate::isOpen());
}

// A file written while it is being opened: the open reads it once, up to the
// size it had when opened, and refuses what it read once the file is no
// longer the one it opened (shorter, longer, or other bytes at a later
// time), whether it was read as it was decoded or whole. The file is
// changed from the reading thread, right after the open read its first bytes.
TEST_F(TextFiles, AFileWrittenWhileItOpensIsRefused) {
  QByteArray prose;
  for (int line = 0; prose.size() < 6'000'000; ++line)
    prose += QByteArray("그녀는 조용히 하늘을 바라보았다. ") + QByteArray::number(line) + "\r\n";
  QByteArray cp949;
  const char pairs[][3] = {"\xB0\xA1", "\xB3\xAA", "\xB4\xD9", "\xC1\xA6", "\xC8\xAD"};
  for (int i = 0; cp949.size() < 2'000'000; ++i) {
    cp949 += pairs[i % 5];
    if (i % 7 == 6)
      cp949 += ' ';
  }
  // What the writer puts there: a UTF-16 mark and random bytes.
  QByteArray noise("\xFF\xFE", 2);
  quint64 x = 0x9E3779B97F4A7C15ull;
  while (noise.size() < 300'000) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    noise.append(char(x >> 56));
  }
  const struct {
    const char *name;
    QByteArray bytes;
  } files[] = {{"utf8-large.txt", prose}, {"cp949.txt", cp949}, {"utf8-small.txt", prose.left(100'000)}};
  enum class Change { shorter, longer, sameLengthLater, none };
  const QString refusal =
      tr(QStringLiteral("파일이 여는 중에 바뀌었습니다. 쓰기가 끝난 뒤 다시 열어 주세요"));
  struct HookReset {
    ~HookReset() { FileLoader::setReadHook({}); }
  } reset;
  for (const auto &f : files) {
    for (const Change change : {Change::shorter, Change::longer, Change::sameLengthLater, Change::none}) {
      SCOPED_TRACE(testing::Message() << f.name << " change " << int(change));
      const QString p = write(f.name, f.bytes);
      std::atomic<int> hooked{0};
      FileLoader::setReadHook([&](const QString &path) {
        ++hooked;
        if (path != p)
          return;
        const timespec was = modifiedOf(p);
        switch (change) {
        case Change::shorter:
          rewrite(p, noise);
          break;
        case Change::longer: {
          QFile a(p);
          ASSERT_TRUE(a.open(QIODevice::Append));
          a.write(noise);
          break;
        }
        case Change::sameLengthLater: {
          QByteArray other = f.bytes;
          other.replace(0, noise.size(), noise);
          rewrite(p, other);
          setModified(p, {was.tv_sec + 10, was.tv_nsec});
          break;
        }
        case Change::none:
          return;
        }
      });
      if (change == Change::none) {
        EXPECT_EQ(test::wait(loader_.open(p)).text.hash, openTextBytes(f.bytes).hash);
      } else {
        try {
          test::wait(loader_.open(p));
          ADD_FAILURE() << "opened a file written while it was read";
        } catch (const FormatError &e) {
          EXPECT_EQ(e.message(), refusal);
        }
      }
      EXPECT_EQ(hooked.load(), 1);
      // Written and done with, it opens as it is now.
      FileLoader::setReadHook({});
      QFile now(p);
      ASSERT_TRUE(now.open(QIODevice::ReadOnly));
      EXPECT_EQ(test::wait(loader_.open(p)).text.hash, openTextBytes(now.readAll()).hash);
    }
  }
}
