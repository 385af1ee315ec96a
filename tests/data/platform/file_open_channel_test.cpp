/*
 * Checks the local channel by which a second launch hands its file to the instance already
 * running. A lock file beside the socket decides who is first; the holder listens, and send
 * delivers one call and reports whether it was answered. Server and test share one thread, so a
 * sender has to run on another thread or in another process while this one handles events. Other
 * processes are also used to show what remains after a holder is killed or exits without cleaning
 * up.
 */
#include "data/platform/file_open_channel.h"

#include "core/util/native_names.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace parvel;

namespace {

struct Call {
  QString method;
  QJsonValue argument;
};

// Gives each test its own channel name inside a temporary folder, so the tests meet neither each
// other nor a running instance. The name is a full path: the socket lies there and its lock at the
// same path with .lock added.
class FileOpenChannelTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    name = dir.filePath("channel");
  }
  // send() blocks, so it runs beside the event loop that answers it.
  bool sendAside(const QString &method, const QJsonValue &argument, int timeoutMs = 3000) {
    // The arguments are copied into the task, while name is read through this; the fixture
    // outlives the task because the result is awaited here.
    auto done = std::async(std::launch::async,
                           [=, this] { return FileOpenChannel::send(name, method, argument, timeoutMs); });
    // Waiting on the future without handling events would block the thread that has to answer, and
    // send would run into its timeout.
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done.get();
  }
  // Writes raw bytes as a client would; gives the server a moment to answer.
  void sendRaw(const QByteArray &bytes) {
    QLocalSocket socket;
    socket.connectToServer(name);
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write(bytes);
    socket.flush();
    // The wait handles events, so the server reads the bytes meanwhile. It ends when the server
    // hangs up or after 300 ms, and then the connection is cut from this side.
    if (!QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 300))
      socket.abort();
  }

  QTemporaryDir dir;
  QString name;
};

// A second launch learns that it is second from the lock alone, before any
// GUI exists; the first listens with the lock it claimed.
TEST_F(FileOpenChannelTest, AClaimedLockDecidesTheInstanceBeforeListening) {
  // The lock object owns the claim; moving it into listen keeps the channel held without a gap in
  // which another launch could claim it.
  std::unique_ptr<InstanceLock> mine = FileOpenChannel::claim(name);
  ASSERT_TRUE(mine);
  EXPECT_FALSE(FileOpenChannel::claim(name)) << "held";
  FileOpenChannel first(name);
  ASSERT_TRUE(first.listen(std::move(mine)));
  EXPECT_TRUE(first.isListening());
  EXPECT_FALSE(FileOpenChannel::claim(name)) << "still held while listening";
  FileOpenChannel second(name);
  EXPECT_FALSE(second.listen());
  // A failed claim gives null, and passing that on must not turn into listening without the lock.
  EXPECT_FALSE(second.listen(nullptr));
  EXPECT_TRUE(sendAside("openFile", QJsonValue("/books/a.txt")));
}

// The lock goes with the process that held it, however it ended (a crash
// leaves its file, never a stale lock), and is never taken through a link.
TEST_F(FileOpenChannelTest, TheLockGoesWithItsProcessAndNeverFollowsALink) {
  const QByteArray lockPath = QFile::encodeName(name + QStringLiteral(".lock"));
  // The child reports through the pipe once it has tried the lock, so the claim below cannot run
  // too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Only system calls in the child of a threaded process.
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
    [[maybe_unused]] auto n = ::write(ready[1], &ok, 1);
    // The child must never return into the test runner, so it sleeps until it is killed.
    for (;;)
      ::pause();
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(ok, '1');
  EXPECT_FALSE(FileOpenChannel::claim(name)) << "held by another process";
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // The child has been reaped, so its descriptors are closed and the lock went with them; just the
  // file remains.
  EXPECT_TRUE(QFile::exists(name + QStringLiteral(".lock")));
  EXPECT_TRUE(FileOpenChannel::claim(name)) << "a killed holder leaves no lock";

  const QString linked = dir.filePath(QStringLiteral("linked"));
  const QString target = dir.filePath(QStringLiteral("elsewhere"));
  // The link points at a file that does not exist. Opening the lock through it with a create flag
  // would make that file.
  ASSERT_TRUE(QFile::link(target, linked + QStringLiteral(".lock")));
  EXPECT_FALSE(FileOpenChannel::claim(linked));
  EXPECT_FALSE(QFile::exists(target)) << "nothing made through the link";
}

TEST_F(FileOpenChannelTest, TheFirstInstanceAnswersAndASecondCannotListen) {
  FileOpenChannel first(name);
  ASSERT_TRUE(first.listen());
  EXPECT_TRUE(first.isListening());
  std::vector<Call> got;
  // The handler runs on this thread while sendAside handles events, so the list needs no lock.
  QObject::connect(&first, &FileOpenChannel::callReceived, [&](const QString &m, const QJsonValue &a) {
    got.push_back({m, a});
  });

  FileOpenChannel second(name);
  EXPECT_FALSE(second.listen()) << "one instance per user";

  EXPECT_TRUE(sendAside("openFile", QJsonValue("/books/한글 책.txt")));
  EXPECT_TRUE(sendAside("openFile", QJsonValue()));
  // The result tells that the call was answered, not that it was acted on: of the three calls
  // sent, two reach the signal.
  EXPECT_TRUE(sendAside("showWindow", QJsonValue("x"))) << "answered, but not passed on";
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "openFile");
  EXPECT_EQ(got[0].argument.toString(), "/books/한글 책.txt");
  // A call without a path arrives as null rather than as an empty string.
  EXPECT_TRUE(got[1].argument.isNull());

  // Only this user may connect: the socket file says so too.
  EXPECT_EQ(QFile(name).permissions() &
                (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
            QFile::Permissions());
}

TEST_F(FileOpenChannelTest, BrokenOrOversizedLinesAreDropped) {
  FileOpenChannel channel(name);
  std::vector<Call> calls;
  QObject::connect(&channel, &FileOpenChannel::callReceived, [&](const QString &m, const QJsonValue &a) {
    calls.push_back({m, a});
  });
  ASSERT_TRUE(channel.listen());

  sendRaw("not json\n");
  sendRaw("[\"openFile\"]\n");
  sendRaw("{\"method\": 5}\n");
  // The line break is there, so this line is refused for its length and not for being unfinished.
  sendRaw(QByteArray(FileOpenChannel::kMaxLine + 100, 'a') + "\n");
  // A valid call, but without its line break: closing the connection must not complete it.
  sendRaw("{\"method\":\"openFile\",\"argument\":\"/no/line/end\"}");
  EXPECT_TRUE(calls.empty());

  // The slash makes the path one character longer than the limit even before the rest of the call
  // is added. It is refused without needing an answer, so send can be called directly on this
  // thread.
  const QString longPath = "/" + QString(FileOpenChannel::kMaxLine, 'x');
  EXPECT_FALSE(FileOpenChannel::send(name, "openFile", QJsonValue(longPath), 500))
      << "refused before sending";
  // The same channel has to survive all the dropped lines, and this is the one call that gets
  // through.
  EXPECT_TRUE(sendAside("openFile", QJsonValue("/still/works")));
  ASSERT_EQ(calls.size(), 1u);
}

// A name that is not UTF-8 keeps its bytes across the channel; a call of an
// earlier version (the text member only) or with a malformed bytes member is
// read by its text.
TEST_F(FileOpenChannelTest, ThePathsBytesCrossTheChannel) {
  FileOpenChannel channel(name);
  std::vector<Call> calls;
  QObject::connect(&channel, &FileOpenChannel::callReceived, [&](const QString &m, const QJsonValue &a) {
    calls.push_back({m, a});
  });
  ASSERT_TRUE(channel.listen());

  // The byte 0xff never occurs in UTF-8, so the text alone could not carry this name.
  const QByteArray twin = "/books/twin-\xff.txt";
  ASSERT_TRUE(sendAside("openFile", QJsonValue(fromNativePath(twin))));
  ASSERT_TRUE(sendAside("openFile", QJsonValue(QStringLiteral("/books/책.txt"))));
  sendRaw("{\"method\":\"openFile\",\"argument\":\"/earlier/version.txt\"}\n");
  // The asterisk lies outside the base64 alphabet, so the bytes are ignored and the text is used.
  sendRaw("{\"method\":\"openFile\",\"argument\":\"/text.txt\",\"argumentBytes\":\"not*base64\"}\n");
  // This base64 is well formed but decodes to a path with a zero byte, which no file name can
  // hold, so the text counts again. The explicit length 4 keeps that byte and the b after it.
  sendRaw("{\"method\":\"openFile\",\"argument\":\"/text.txt\",\"argumentBytes\":\"" +
          QByteArray("/a\0b", 4).toBase64() + "\"}\n");
  // sendRaw does not report whether its call was received, so all five are awaited before they are
  // compared in order.
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() == 5; }, 5000)) << calls.size();
  EXPECT_EQ(nativePath(calls[0].argument.toString()), twin);
  EXPECT_EQ(calls[1].argument.toString(), QStringLiteral("/books/책.txt"));
  EXPECT_EQ(calls[2].argument.toString(), QStringLiteral("/earlier/version.txt"));
  EXPECT_EQ(calls[3].argument.toString(), QStringLiteral("/text.txt"));
  EXPECT_EQ(calls[4].argument.toString(), QStringLiteral("/text.txt"));
}

TEST_F(FileOpenChannelTest, NobodyListeningMeansNotDelivered) {
  EXPECT_FALSE(FileOpenChannel::send(name, "openFile", QJsonValue("/a"), 300));
}

// A first instance that ends without cleaning up (a crash): another run of
// this program takes the channel and dies at once.
TEST(FileOpenChannelChild, TakesTheChannelAndDies) {
  // In an ordinary run the variable is unset and the test skips itself; just the parent test below
  // sets it.
  const QString name = qEnvironmentVariable("PARVEL_CHANNEL_CRASH");
  if (name.isEmpty())
    GTEST_SKIP() << "only runs as the child of ALockLeftByADeadProcessDoesNotBlock";
  FileOpenChannel channel(name);
  const bool first = channel.listen();
  // Leaves without running destructors, so nothing is released in an orderly way. The exit code
  // tells the parent whether the channel was taken: 0 for yes, 3 for no.
  std::_Exit(first ? 0 : 3);
}

TEST_F(FileOpenChannelTest, ALockLeftByADeadProcessDoesNotBlock) {
  QProcess crashed;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PARVEL_CHANNEL_CRASH", name);
  crashed.setProcessEnvironment(env);
  // The filter selects both child tests, but the one whose variable is not set skips itself.
  crashed.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=FileOpenChannelChild.*"});
  // Blocking is fine here, because this child needs no answer from the parent.
  ASSERT_TRUE(crashed.waitForFinished(15000));
  ASSERT_EQ(crashed.exitCode(), 0);
  ASSERT_TRUE(QFile::exists(name + ".lock")) << "the lock is left behind";

  FileOpenChannel next(name);
  // Neither the lock file nor what is left of the old socket may keep the next instance from
  // listening.
  ASSERT_TRUE(next.listen());
  std::vector<Call> got;
  QObject::connect(&next, &FileOpenChannel::callReceived, [&](const QString &m, const QJsonValue &a) {
    got.push_back({m, a});
  });
  EXPECT_TRUE(sendAside("openFile", QJsonValue("/a")));
  EXPECT_EQ(got.size(), 1u);
}

// The second launch as a real process: this test program again, told by the
// environment to act as the sender.
TEST(FileOpenChannelChild, SendsWhenAskedTo) {
  const QString name = qEnvironmentVariable("PARVEL_CHANNEL_CHILD");
  if (name.isEmpty())
    GTEST_SKIP() << "only runs as the child of SecondLaunchHandsItsPathOver";
  const bool delivered =
      FileOpenChannel::send(name, "openFile", QJsonValue(qEnvironmentVariable("PARVEL_CHANNEL_PATH")));
  // A failed check gives the child a nonzero exit code, which is how the parent learns of it.
  EXPECT_TRUE(delivered);
}

TEST_F(FileOpenChannelTest, SecondLaunchHandsItsPathOver) {
  FileOpenChannel first(name);
  ASSERT_TRUE(first.listen());
  std::vector<Call> got;
  QObject::connect(&first, &FileOpenChannel::callReceived, [&](const QString &m, const QJsonValue &a) {
    got.push_back({m, a});
  });

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PARVEL_CHANNEL_CHILD", name);
  env.insert("PARVEL_CHANNEL_PATH", "/srv/책/one.epub");
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=FileOpenChannelChild.*"});
  ASSERT_TRUE(child.waitForStarted());
  // Unlike the crash test, this child waits for an answer from this process, so events must be
  // handled until it ends.
  ASSERT_TRUE(QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 15000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
  ASSERT_EQ(got.size(), 1u);
  // The path has non-ASCII letters, so it must survive both the environment and the channel.
  EXPECT_EQ(got[0].argument.toString(), "/srv/책/one.epub");
}

} // namespace
