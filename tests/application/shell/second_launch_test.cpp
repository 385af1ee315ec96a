#include "application/shell/incoming_file_opens.h"
#include "application/shell/second_launch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

using namespace parvel;

namespace {

// The blocking hand-over runs beside the event loop of the running instance.
bool handOverAside(const QStringList &args, const QString &name) {
  auto done = std::async(std::launch::async, [=] { return handOverToRunningInstance(args, name); });
  while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done.get();
}

TEST(SecondLaunch, HandsItsPathOverAndBringsTheWindowForward) {
  QTemporaryDir dir;
  QFile book(dir.filePath("book.txt"));
  ASSERT_TRUE(book.open(QIODevice::WriteOnly));
  book.close();

  FileOpenChannel channel(dir.filePath("channel"));
  ASSERT_TRUE(channel.listen());
  IncomingFileOpens incoming;
  int shown = 0;
  answerSecondLaunches(channel, incoming, [&] { ++shown; });

  // Without a path (only "--tray", or nothing that exists): the window only.
  EXPECT_TRUE(handOverAside({"--tray", dir.filePath("gone.txt")}, channel.name()));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(incoming.pending(), std::nullopt);

  // A relative path is meant from the second launch's folder.
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  const bool delivered = handOverAside({"--tray", "book.txt"}, channel.name());
  QDir::setCurrent(before);
  EXPECT_TRUE(delivered);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(incoming.pending(), QFileInfo(dir.filePath("book.txt")).absoluteFilePath());
}

} // namespace
