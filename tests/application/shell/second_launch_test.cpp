#include "application/shell/command_line.h"
#include "application/shell/incoming_file_opens.h"
#include "application/shell/second_launch.h"
#include "core/util/native_names.h"

#include "support/raw_files.h"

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

  // Without a path that opens: the window, and why it does not open.
  EXPECT_TRUE(handOverAside({"--tray", dir.filePath("gone.txt")}, channel.name()));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(incoming.pending(), std::nullopt);
  EXPECT_EQ(incoming.takeRefusal(),
            (IncomingRefusal{dir.filePath("gone.txt"), IncomingRefusal::Reason::missing}));
  EXPECT_TRUE(handOverAside({"--tray"}, channel.name()));
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(incoming.refusal(), std::nullopt) << "nothing handed in, nothing to tell";

  // A relative path is meant from the second launch's folder.
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  const bool delivered = handOverAside({"--tray", "book.txt"}, channel.name());
  QDir::setCurrent(before);
  EXPECT_TRUE(delivered);
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(incoming.pending(), QFileInfo(dir.filePath("book.txt")).absoluteFilePath());
}

// The bytes of the command line cross the channel: the running instance is
// handed that file, and a missing one with its own name.
TEST(SecondLaunch, ANameThatIsNotUtf8ArrivesAsItsBytes) {
  QTemporaryDir dir;
  const QByteArray folder = QFile::encodeName(dir.path());
  const QByteArray mine = folder + "/twin-\xff.txt";
  test::writeRaw(mine, "mine");
  test::writeRaw(folder + "/twin-\xef\xbf\xbd.txt", "neighbour");
  const QByteArray gone = folder + "/gone-\xfe.txt";

  FileOpenChannel channel(dir.filePath("channel"));
  ASSERT_TRUE(channel.listen());
  IncomingFileOpens incoming;
  answerSecondLaunches(channel, incoming, [] {});

  const char *argv[] = {"parvel", mine.constData(), nullptr};
  ASSERT_TRUE(handOverAside(commandLineArguments(2, argv), channel.name()));
  ASSERT_TRUE(incoming.pending());
  EXPECT_EQ(nativePath(*incoming.take()), mine);

  const char *goneArgv[] = {"parvel", gone.constData(), nullptr};
  ASSERT_TRUE(handOverAside(commandLineArguments(2, goneArgv), channel.name()));
  const std::optional<IncomingRefusal> refusal = incoming.takeRefusal();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(nativePath(refusal->path), gone);
  EXPECT_EQ(refusal->reason, IncomingRefusal::Reason::missing);
}

} // namespace
