// A peer that goes away never ends the process: after the start-up's signal
// set-up, a plain write (as libspeechd writes to its daemon) to a pipe or a
// socket whose other end is closed fails with EPIPE in whichever thread made
// it, and the process lives on. Run in a child of this program, which a
// SIGPIPE would end.
#include "application/shell/broken_pipes.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace parvel;

namespace {

constexpr const char *kChild = "PARVEL_BROKEN_PIPES_CHILD";

// The errno of one plain write to fd, whose reader is gone.
int writeError(int fd) {
  const char byte = 'x';
  return ::write(fd, &byte, 1) < 0 ? errno : 0;
}

void childRun() {
  keepBrokenPipesFromEndingTheProcess();

  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::close(pipeEnds[0]);
  int pipeError = -1;
  std::thread([&] { pipeError = writeError(pipeEnds[1]); }).join();
  EXPECT_EQ(pipeError, EPIPE);
  ::close(pipeEnds[1]);

  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  ::close(sockets[1]);
  int socketError = -1;
  QThread *writer = QThread::create([&] { socketError = writeError(sockets[0]); });
  writer->start();
  ASSERT_TRUE(writer->wait(30'000));
  delete writer;
  EXPECT_EQ(socketError, EPIPE);
  EXPECT_EQ(writeError(sockets[0]), EPIPE); // and on the main thread
  ::close(sockets[0]);

  // A program this process starts has the signal's default again: a
  // pipeline it runs still ends its writer when the reader goes.
  QProcess child;
  child.start(QStringLiteral("cat"), {QStringLiteral("/proc/self/status")});
  ASSERT_TRUE(child.waitForFinished(30'000));
  const QByteArray status = child.readAllStandardOutput();
  const qsizetype at = status.indexOf("SigIgn:\t");
  ASSERT_GE(at, 0) << status.toStdString();
  const quint64 ignored = status.mid(at + 8, 16).toULongLong(nullptr, 16);
  EXPECT_EQ(ignored & (quint64(1) << (SIGPIPE - 1)), 0u) << status.toStdString();
  std::fprintf(stderr, "lived through the broken pipes\n");
}

TEST(BrokenPipes, AWriteToAClosedPipeOrSocketIsAnErrorOfThatCallInEveryThread) {
  if (qEnvironmentVariableIsSet(kChild)) {
    childRun();
    return;
  }
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral(
                  "--gtest_filter=BrokenPipes.AWriteToAClosedPipeOrSocketIsAnErrorOfThatCallInEveryThread")});
  ASSERT_TRUE(child.waitForFinished(60'000));
  const std::string out = child.readAll().toStdString();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out;
  EXPECT_EQ(child.exitCode(), 0) << out;
  EXPECT_NE(out.find("lived through the broken pipes"), std::string::npos) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

} // namespace
