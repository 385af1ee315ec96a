/*
 * Checks that a text file handed in at start is read ahead of its pending open, and that other
 * arguments start no such read. The first test lets the early read finish, changes the file behind
 * it, then opens the path IncomingFileOpens reports: getting the old words proves that the early
 * result was used. The second test hands in other kinds of argument and expects a refusal and an
 * idle thread pool.
 */
#include "application/shell/incoming_file_opens.h"
#include "data/local/formats/text/file_loader.h"
#include "support/async_wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

class EarlyTextOpen : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  QString write(const QString &name, const QByteArray &bytes) const {
    const QString p = dir.filePath(name);
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return p;
  }

  QTemporaryDir dir;
};

TEST_F(EarlyTextOpen, TheTextHandedInIsOpenedEarlyUnderThePathThePendingOpenUses) {
  const QString p = write("book.txt", "old words\n");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
  // The missing entry has to be passed over, and the relative spelling has to lead to the same
  // path that incoming.take() yields later.
  const QStringList args{dir.filePath("missing.txt"), QDir(QDir::currentPath()).relativeFilePath(p)};
  ASSERT_TRUE(startEarlyTextOpen(args));
  // The early read must be over before the file changes below, or it could pick up the new words.
  ASSERT_TRUE(test::drainJobs());

  IncomingFileOpens incoming;
  incoming.init(args);
  ASSERT_TRUE(incoming.pending());
  // Other bytes under the same inode, length and time: only the early open
  // still has the old ones.
  {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(0));
    f.write("new words\n");
  }
  // The rewrite moved the modification time, the second of the two entries, so it is put back.
  // Both texts are 10 bytes long.
  const timespec times[2] = {st.st_mtim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), times, 0), 0);
  EXPECT_EQ(test::wait(FileLoader().open(*incoming.take())).text.text, QStringLiteral("old words\n"));
}

TEST_F(EarlyTextOpen, OtherBooksAndFoldersAreNotOpenedEarly) {
  // A job left running by an earlier test would be counted by activeThreadCount() below.
  ASSERT_TRUE(test::drainJobs());
  ASSERT_TRUE(QDir(dir.path()).mkdir("pages"));
  write("pages/001.png", "not decoded");
  const QStringList others[] = {
      {write("book.epub", "PK")},
      {write("book.pdf", "%PDF-1.4")},
      {write("book.cbz", "PK")},
      {dir.filePath("pages")},
      {dir.path()},
      {dir.filePath("missing.txt")},
      {},
  };
  for (const QStringList &args : others) {
    SCOPED_TRACE(args.value(0).toStdString());
    EXPECT_FALSE(startEarlyTextOpen(args));
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
  }
}

} // namespace
