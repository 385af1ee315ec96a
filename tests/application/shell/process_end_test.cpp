#include "application/shell/process_end.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parvel;
using namespace std::chrono_literals;

namespace {

TEST(ProcessEnd, FinishedJobsLetTheProcessEndNormally) {
  QFuture<int> job = QtConcurrent::run([] { return 7; });
  job.waitForFinished();
  EXPECT_EQ(endProcessAfterJobs(3, 2s), 3);
}

// A job that never finishes by itself: a loader blocked reading a pipe
// nobody writes to, as an open of a huge or stalled file is.
void quitWhileAnOpenJobRuns(const QString &fifo) {
  // Should the quit path wait for the job, the child ends by this alarm, not with code 0.
  ::alarm(60);
  QFuture<void> job = QtConcurrent::run([fifo] {
    QFile f(fifo);
    if (f.open(QIODevice::ReadOnly))
      f.readAll();
  });
  // Wait for state: the job holds the read end once a writer can open.
  int writer = -1;
  while ((writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK)) < 0)
    QThread::msleep(5);
  endProcessAfterJobs(0, 200ms);
  job.waitForFinished();
  ::_exit(9); // not reached: the process ended above
}

TEST(ProcessEnd, AJobStillRunningIsNotWaitedFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString fifo = dir.filePath(QStringLiteral("stalled.txt"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_EXIT(quitWhileAnOpenJobRuns(fifo), ::testing::ExitedWithCode(0), "");
}

} // namespace
