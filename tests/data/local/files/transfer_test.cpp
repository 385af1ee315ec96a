// Copies and moves write under a temporary name and rename into place when
// complete; a killed or cancelled transfer never leaves a partial file under
// a real name, and what it left is cleared at the next start.
#include "core/util/errors.h"
#include "data/local/files/file_ops.h"
#include "support/zip_builder.h"
#include "tree.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parvel;
using namespace parvel::fileops;
using parvel::test::TempTree;
using namespace std::chrono_literals;

namespace {

// This program run again as the process that is killed (or that starts
// next): it does one transfer, or the start's clean-up, and ends.
int runChild(const QByteArray &mode) {
  setTransferJournal(qEnvironmentVariable("PARVEL_TRANSFER_JOURNAL"));
  const QString src = qEnvironmentVariable("PARVEL_TRANSFER_SOURCE");
  const QString dst = qEnvironmentVariable("PARVEL_TRANSFER_DESTINATION");
  try {
    if (mode == "move")
      movePathSync(src, dst);
    else if (mode == "copy")
      copyPathSync(src, dst);
    else if (mode == "zip")
      zipPathSync(src);
    else if (mode == "unzip")
      unzipSync(src);
    else if (mode == "recover")
      return recoverTransfers() >= 0 ? 0 : 1;
  } catch (const std::exception &e) {
    fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  return 0;
}

const int kChild = [] {
  const QByteArray mode = qgetenv("PARVEL_TRANSFER_CHILD");
  if (!mode.isEmpty())
    std::_Exit(runChild(mode));
  return 0;
}();

struct ChildRun {
  QProcess process;
  ChildRun(const QByteArray &mode, const QString &journal, const QString &source,
           const QString &destination) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PARVEL_TRANSFER_CHILD"), QString::fromLatin1(mode));
    env.insert(QStringLiteral("PARVEL_TRANSFER_JOURNAL"), journal);
    env.insert(QStringLiteral("PARVEL_TRANSFER_SOURCE"), source);
    env.insert(QStringLiteral("PARVEL_TRANSFER_DESTINATION"), destination);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=-*")});
    EXPECT_TRUE(process.waitForStarted());
  }
  // (QProcess learns of the end in its own wait, there is no event loop here)
  bool running() { return process.state() != QProcess::NotRunning && !process.waitForFinished(0); }
  // Waits (polling the file system, not a clock) until the condition holds,
  // then kills the process at once; false when it ended by itself first.
  bool killWhen(const std::function<bool()> &condition) {
    while (running() && !condition())
      QThread::usleep(100);
    if (!running())
      return false;
    ::kill(pid_t(process.processId()), SIGKILL);
    process.waitForFinished(30'000);
    return process.exitStatus() == QProcess::CrashExit;
  }
  int finish() {
    if (process.state() != QProcess::NotRunning) { // else running() already saw it end
      EXPECT_TRUE(process.waitForFinished(120'000));
    }
    return process.exitCode();
  }
};

qint64 sizeOf(const QString &path) {
  struct stat st;
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

// Bytes in the files below a folder, whatever their names (hidden ones too):
// how far a copy into it has come.
qint64 bytesUnder(const QString &folder) {
  qint64 total = 0;
  QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (files.hasNext())
    total += sizeOf(files.next());
  return total;
}

// Names of a folder that the transfers use for their temporary entries.
QStringList leftovers(const QString &folder) {
  return QDir(folder).entryList({QStringLiteral(".parvel-*")},
                                QDir::AllEntries | QDir::Hidden | QDir::System);
}

constexpr int kBookFiles = 12;
constexpr qint64 kBookFileBytes = 2 << 20;

QByteArray pageOf(int i) {
  return QByteArray(kBookFileBytes, char('a' + i));
}

void makeBook(const QString &path) {
  QDir().mkpath(path + QStringLiteral("/inner"));
  for (int i = 0; i < kBookFiles; ++i) {
    QFile f(path + (i % 3 == 0 ? QStringLiteral("/inner/p%1.bin") : QStringLiteral("/p%1.bin")).arg(i));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pageOf(i));
  }
}

// The folder is there with every file whole.
bool bookWhole(const QString &path) {
  for (int i = 0; i < kBookFiles; ++i) {
    QFile f(path + (i % 3 == 0 ? QStringLiteral("/inner/p%1.bin") : QStringLiteral("/p%1.bin")).arg(i));
    if (!f.open(QIODevice::ReadOnly) || f.readAll() != pageOf(i))
      return false;
  }
  return TempTree::listing(path).size() == kBookFiles + 1;
}

bool present(const QString &path) {
  return TempTree::exists(path);
}

} // namespace

// A folder moved to another file system, its mover killed at twenty points:
// while the copy grows, as it goes into place and while the source goes.
TEST(KilledTransfers, AFolderMoveAcrossFileSystemsLosesNothingAndLeavesNothingHalfDone) {
  QTemporaryDir here;
  QTemporaryDir there(QStringLiteral("/dev/shm/parvel-kill-XXXXXX"));
  struct stat a, b;
  if (!there.isValid() || ::stat(QFile::encodeName(here.path()).constData(), &a) != 0 ||
      ::stat(QFile::encodeName(there.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to move to";
  const QString journal = here.path() + QStringLiteral("/transfers.journal");
  const QString source = here.path() + QStringLiteral("/lib/Book");
  const QString target = there.path() + QStringLiteral("/Book");
  const qint64 total = kBookFiles * kBookFileBytes;
  int killedCopying = 0, killedLater = 0, finished = 0;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    if (!present(source))
      makeBook(source);
    ChildRun mover("move", journal, source, there.path());
    bool killed = false;
    if (run < 16) {
      const qint64 mark = total * (run + 1) / 17;
      killed = mover.killWhen([&] { return bytesUnder(there.path()) >= mark; });
      killedCopying += killed;
    } else {
      killed = mover.killWhen([&] { return run == 16 ? present(target) : !present(source); });
      killedLater += killed;
    }
    if (!killed) {
      EXPECT_EQ(mover.finish(), 0);
      ++finished;
    }
    // Right after the kill: no real name holds a part, and nothing is lost.
    EXPECT_TRUE(!present(source) || bookWhole(source));
    EXPECT_TRUE(!present(target) || bookWhole(target));
    EXPECT_TRUE(bookWhole(source) || bookWhole(target));

    // The next start clears what the killed one left.
    ChildRun next("recover", journal, {}, {});
    EXPECT_EQ(next.finish(), 0);
    EXPECT_TRUE(bookWhole(source) != bookWhole(target)) << "exactly one whole copy";
    EXPECT_EQ(present(source), bookWhole(source));
    EXPECT_EQ(present(target), bookWhole(target));
    EXPECT_EQ(leftovers(there.path()), QStringList());
    EXPECT_EQ(leftovers(here.path() + QStringLiteral("/lib")), QStringList());
    EXPECT_EQ(TempTree::read(journal), QByteArray());
    if (present(target))
      QDir(target).removeRecursively();
  }
  std::printf(
      "[ figures ] 20 runs: %d killed while copying, %d killed placing or removing, %d finished first\n",
      killedCopying, killedLater, finished);
  EXPECT_GE(killedCopying, 10) << "the kills must land inside the copy";
}

namespace {

// A 1 GB file (sparse: it costs no disk to read from).
QString bigFile(const QTemporaryDir &dir) {
  const QString path = dir.path() + QStringLiteral("/src/big.bin");
  QDir().mkpath(dir.path() + QStringLiteral("/src"));
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, qint64(1) << 30), 0);
  ::close(fd);
  return path;
}

} // namespace

TEST(KilledTransfers, ABigCopyKilledOrCancelledLeavesNoFileUnderItsName) {
  QTemporaryDir dir;
  const QString source = bigFile(dir);
  const QString dst = dir.path() + QStringLiteral("/dst");
  QDir().mkpath(dst);
  const QString journal = dir.path() + QStringLiteral("/transfers.journal");
  const QString target = dst + QStringLiteral("/big.bin");

  // Killed a third of the way.
  {
    ChildRun copier("copy", journal, source, dst);
    ASSERT_TRUE(copier.killWhen([&] { return bytesUnder(dst) >= (qint64(1) << 30) / 3; }));
    EXPECT_FALSE(present(target));
    EXPECT_EQ(leftovers(dst).size(), 1) << "the part is under its temporary name";
    ChildRun next("recover", journal, {}, {});
    EXPECT_EQ(next.finish(), 0);
    EXPECT_EQ(leftovers(dst), QStringList());
    EXPECT_EQ(QDir(dst).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    EXPECT_EQ(sizeOf(source), qint64(1) << 30);
  }
  // Cancelled a third of the way.
  {
    setTransferJournal(journal);
    auto control = std::make_shared<TransferControl>();
    QFuture<QString> job = copyPath(source, dst, control);
    while (!job.isFinished() && control->done.load() < (qint64(1) << 30) / 3)
      QThread::usleep(100);
    EXPECT_FALSE(present(target));
    control->cancelled.store(true);
    EXPECT_THROW(job.waitForFinished(), TransferCancelled);
    EXPECT_EQ(control->total.load(), qint64(1) << 30);
    EXPECT_FALSE(present(target));
    EXPECT_EQ(QDir(dst).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    EXPECT_EQ(TempTree::read(journal), QByteArray());
    setTransferJournal({});
  }
}

// An archive written and one extracted, each killed while its work grows:
// nothing is under a real name, and the next start clears the work folder.
TEST(KilledTransfers, AKilledArchiveOrExtractionLeavesNothingOnceTheNextStartRan) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString journal = dir.path() + QStringLiteral("/transfers.journal");
  const QString lib = dir.path() + QStringLiteral("/lib");
  QDir().mkpath(lib + QStringLiteral("/Book"));
  {
    // Noise: the archive grows as fast as it is compressed.
    QByteArray noise(64 << 20, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    QFile f(lib + QStringLiteral("/Book/pages.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(noise), noise.size());
  }
  fixture::ZipBuilder packed;
  for (int i = 0; i < 8; ++i)
    packed.deflated(QStringLiteral("p%1.bin").arg(i), QByteArray(32 << 20, char('a' + i)));
  ASSERT_TRUE(packed.writeTo(lib + QStringLiteral("/book.zip")));
  const QStringList before = TempTree::listing(lib);

  struct Case {
    const char *mode;
    QString source, made;
  };
  for (const Case &c : {Case{"zip", lib + QStringLiteral("/Book"), lib + QStringLiteral("/Book.zip")},
                        Case{"unzip", lib + QStringLiteral("/book.zip"), lib + QStringLiteral("/book")}}) {
    SCOPED_TRACE(c.mode);
    ChildRun job(c.mode, journal, c.source, {});
    ASSERT_TRUE(job.killWhen([&] {
      const QStringList work = leftovers(lib);
      return work.size() == 1 && bytesUnder(lib + u'/' + work[0]) >= (16 << 20);
    })) << "the job ended before its work had grown";
    EXPECT_FALSE(present(c.made));
    EXPECT_EQ(leftovers(lib).size(), 1) << "the work is under its temporary name";
    ChildRun next("recover", journal, {}, {});
    EXPECT_EQ(next.finish(), 0);
    EXPECT_EQ(TempTree::listing(lib), before);
    EXPECT_EQ(TempTree::read(journal), QByteArray());
  }
}

using Transfers = TempTree;

// A copy inside one file system goes through a temporary name too, and a
// finished copy or move leaves no note and no temporary entry behind.
TEST_F(Transfers, FinishedCopiesAndMovesLeaveNoTemporaryEntryOrNote) {
  const QString journal = at("transfers.journal");
  setTransferJournal(journal);
  file("src/a.txt", "a");
  file("src/Book/p.txt", "p");
  dir("dst");
  auto control = std::make_shared<TransferControl>();
  EXPECT_EQ(copyPathSync(at("src/a.txt"), at("dst"), control.get()), at("dst/a.txt"));
  EXPECT_EQ(control->done.load(), 1);
  EXPECT_EQ(control->total.load(), 1);
  EXPECT_EQ(copyPathSync(at("src/Book"), at("dst")), at("dst/Book"));
  EXPECT_EQ(copyPathSync(at("src/Book"), at("dst")), at("dst/Book (1)"));
  EXPECT_EQ(listing(at("dst")), (QStringList{"Book (1)/", "Book (1)/p.txt", "Book/", "Book/p.txt", "a.txt"}));
  EXPECT_EQ(read(journal), QByteArray());
  setTransferJournal({});
}

// Notes of a run that is gone are cleared at the next start; a note of a
// process that still runs is left to it.
TEST_F(Transfers, TheNextStartClearsOnlyWhatStoppedRunsLeft) {
  dir("dst");
  dir("dst/.parvel-part-1-dead/sub");
  file("dst/.parvel-part-1-dead/sub/x", "half");
  file("dst/.parvel-part-2-alive", "mine");
  file("dst/keep.txt", "keep");
  const auto hex = [](const QString &p) { return QFile::encodeName(p).toHex(); };
  // A process that certainly is gone: a child that has ended.
  QProcess gone;
  gone.start(QStringLiteral("true"));
  ASSERT_TRUE(gone.waitForStarted());
  const qint64 deadPid = gone.processId();
  ASSERT_TRUE(gone.waitForFinished());
  const QByteArray text = QByteArray::number(deadPid) + "\tcopy\t" + hex(at("dst/.parvel-part-1-dead")) +
                          "\t\t\t\n" + QByteArray::number(::getppid()) + "\tcopy\t" +
                          hex(at("dst/.parvel-part-2-alive")) + "\t\t\t\n" + QByteArray::number(deadPid) +
                          "\tcopy\t" + hex(at("dst/keep.txt")) + "\t\t\t\n";
  QFile j(at("transfers.journal"));
  ASSERT_TRUE(j.open(QIODevice::WriteOnly));
  j.write(text);
  j.close();
  setTransferJournal(at("transfers.journal"));
  EXPECT_EQ(recoverTransfers(), 2);
  // Only names of the transfers' own form are ever removed.
  EXPECT_EQ(listing(at("dst")), (QStringList{".parvel-part-2-alive", "keep.txt"}));
  setTransferJournal({});
}
