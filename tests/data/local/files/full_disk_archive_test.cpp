// Writing an archive or extracting one on a disk that fills up: the job fails
// with a line that says the disk is full, in the UI language, and leaves the
// folder as it was (no empty or half-written archive, no half-filled or empty
// folder, nothing in the transfer journal); once there is room the same job
// puts exactly its one result in place. The disk is a real small tmpfs.
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "data/local/files/file_ops.h"
#include "support/small_disk.h"
#include "support/zip_builder.h"
#include "tree.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace parvel;
using namespace parvel::fileops;
using parvel::fixture::ZipBuilder;
using parvel::test::TempTree;

namespace {

QByteArray noise(qsizetype n, quint32 seed) {
  QRandomGenerator rng(seed);
  QByteArray out(n, Qt::Uninitialized);
  rng.fillRange(reinterpret_cast<quint32 *>(out.data()), n / 4);
  return out;
}

void put(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(path.left(path.lastIndexOf(u'/')));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(bytes), bytes.size());
  ASSERT_TRUE(f.flush());
}

// Fills the disk with `filler` until it refuses, then gives `leave` bytes back.
void fillLeaving(const QString &filler, qint64 leave) {
  const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const QByteArray block(64 * 1024, 'f');
  qint64 size = 0;
  for (;;) {
    const ssize_t w = ::write(fd, block.constData(), size_t(block.size()));
    if (w <= 0) {
      ASSERT_EQ(errno, ENOSPC);
      break;
    }
    size += w;
  }
  ASSERT_EQ(::ftruncate(fd, std::max<qint64>(0, size - leave)), 0);
  ::close(fd);
}

struct FullDiskCase {
  const char *what;
  std::function<void(const QString &disk)> make;
  qint64 leave; // bytes left free for the job
  std::function<QString(const QString &disk)> job;
  QString made; // the job's one result once there is room
};

QList<FullDiskCase> cases() {
  constexpr qint64 kKiB = 1024;
  const auto book = [](const QString &disk) {
    put(disk + "/Book/a.bin", noise(512 * kKiB, 1));
    put(disk + "/Book/b.bin", noise(512 * kKiB, 2));
    put(disk + "/Book/sub/c.bin", noise(512 * kKiB, 3));
  };
  // Small to hold, larger unpacked than the room it is given.
  const auto packed = [](const QString &disk) {
    ZipBuilder zip;
    for (int i = 1; i <= 5; ++i)
      zip.deflated(QStringLiteral("권 1/p%1.bin").arg(i), QByteArray(512 * kKiB, char('0' + i)));
    ASSERT_TRUE(zip.writeTo(disk + "/book.zip"));
  };
  return {
      {"a file's archive", [](const QString &d) { put(d + "/big.bin", noise(1024 * kKiB, 4)); }, 256 * kKiB,
       [](const QString &d) { return zipPathSync(d + "/big.bin"); }, "big.zip"},
      {"a folder's archive", book, 256 * kKiB, [](const QString &d) { return zipPathSync(d + "/Book"); },
       "Book.zip"},
      {"many paths in one archive", book, 256 * kKiB,
       [](const QString &d) {
         return zipManySync({d + "/Book/a.bin", d + "/Book/b.bin"}, d, QStringLiteral("묶음"));
       },
       "묶음.zip"},
      {"an empty folder's archive with no room at all", [](const QString &d) { QDir().mkpath(d + "/Empty"); },
       0, [](const QString &d) { return zipPathSync(d + "/Empty"); }, "Empty.zip"},
      {"an extraction", packed, 1024 * kKiB, [](const QString &d) { return unzipSync(d + "/book.zip"); },
       "book"},
      {"an extraction beside a folder of its name",
       [packed](const QString &d) {
         packed(d);
         put(d + "/book/mine.txt", "mine");
       },
       1024 * kKiB, [](const QString &d) { return unzipSync(d + "/book.zip"); }, "book (1)"},
  };
}

// Empties the disk for the next case.
void clear(const QString &disk) {
  for (const QString &name : QDir(disk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    ASSERT_NO_THROW(deletePathSync(disk + u'/' + name));
}

QStringList namesIn(const QString &disk) {
  QStringList n = QDir(disk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  std::sort(n.begin(), n.end());
  return n;
}

// The transfer journal holds no note (it may never have been written).
bool noNotes(const QString &journal) {
  const QByteArray text = TempTree::read(journal);
  return text.isEmpty() || text == "<missing>";
}

void runCase(const FullDiskCase &c, const QString &disk, const QString &journal, const QString &reason) {
  c.make(disk);
  fillLeaving(disk + "/filler", c.leave);
  const QStringList before = TempTree::listing(disk);

  try {
    const QString made = c.job(disk);
    ADD_FAILURE() << "the job went through on a full disk: " << made.toStdString();
  } catch (const AppError &e) {
    EXPECT_TRUE(e.message().contains(reason)) << e.message().toStdString();
    std::fprintf(stderr, "[ line ] %s\n", qPrintable(e.message()));
  }
  EXPECT_EQ(TempTree::listing(disk), before) << "the job left what it made";
  EXPECT_TRUE(noNotes(journal));

  // Room again: the same job puts its one result in place.
  ASSERT_TRUE(QFile::remove(disk + "/filler"));
  QStringList expected = namesIn(disk);
  ASSERT_FALSE(expected.contains(c.made));
  expected.append(c.made);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(c.job(disk), disk + u'/' + c.made);
  EXPECT_EQ(namesIn(disk), expected);
  EXPECT_TRUE(noNotes(journal));
}

void childRun(const QString &disk) {
  QTemporaryDir journalDir;
  ASSERT_TRUE(journalDir.isValid());
  const QString journal = journalDir.filePath(QStringLiteral("transfers.journal"));
  setTransferJournal(journal);
  const QList<std::pair<AppLang, QString>> languages{{AppLang::ko, QStringLiteral("저장 공간이 부족합니다")},
                                                     {AppLang::en, QStringLiteral("not enough space")}};
  for (const FullDiskCase &c : cases()) {
    for (const auto &[lang, reason] : languages) {
      SCOPED_TRACE(std::string(c.what) + " in " + appLangCode(lang).toStdString());
      setAppLang(lang);
      clear(disk);
      runCase(c, disk, journal, reason);
    }
  }
  clear(disk);
  setAppLang(AppLang::ko);
  setTransferJournal({});
}

TEST(ArchivesOnAFullDisk, TheFailureSaysTheDiskIsFullAndNothingHalfMadeIsLeft) {
  if (const std::optional<QString> disk = test::smallDiskOfThisRun()) {
    childRun(*disk);
    return;
  }
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const test::SmallDiskRun run = test::runOnSmallDisk(root, QStringLiteral("4m"));
  if (!run.skipped.isEmpty())
    GTEST_SKIP() << run.skipped.toStdString();
  EXPECT_TRUE(run.passed) << run.output.toStdString();
}

} // namespace
