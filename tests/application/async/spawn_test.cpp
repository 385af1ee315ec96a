/*
 * Failures in code whose result nobody awaits must still reach the log, and these tests raise them
 * on purpose and read the log back. spawn() takes coroutines that throw late or at once, guarded()
 * takes a plain callable, and the framework's messages pass through an installed handler.
 * Completer is tested for when its waiter resumes and what it gets. The tests share the
 * process-wide log, so each entry looked for carries a random marker.
 */
#include "application/async/completer.h"
#include "application/async/spawn.h"
#include "application/error_hooks.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "support/log_tail.h"
#include "support/run_task.h"

#include <QCoroTimer>
#include <QFile>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace parvel;
using namespace std::chrono_literals;

namespace {

using test::LogTail;

QString marker() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The await suspends the coroutine, so the exception is thrown from the event loop after spawn()
// has returned.
QCoro::Task<int> failLater(QString message) {
  QTimer t;
  t.start(5ms);
  co_await t;
  throw AppError(message);
}

// The co_return is not reached, but it makes this function a coroutine: the exception is kept in
// the task and does not leave the call.
QCoro::Task<> failAtOnce(std::string message) {
  throw std::runtime_error(message);
  co_return;
}

TEST(Spawn, FailuresOfUnawaitedTasksEndInTheLog) {
  LogTail log;
  const QString late = marker();
  const QString early = marker();
  spawn(failLater(late));
  spawn(failAtOnce(early.toStdString()));
  // Waiting runs the event loop, without which the 5 ms timer could not fire.
  ASSERT_TRUE(QTest::qWaitFor([&] { return log.text().contains(late); }, 3000));
  const QString text = log.text();
  EXPECT_TRUE(text.contains("] UNCAUGHT: " + late + "\n(thrown as parvel::AppError)\n\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("] UNCAUGHT: " + early + "\n(thrown as std::runtime_error)\n"));
}

TEST(Spawn, GuardedKeepsExceptionsInside) {
  LogTail log;
  const QString m = marker();
  bool after = false;
  guarded([&] { throw FormatError(m); });
  after = true;
  EXPECT_TRUE(after);
  EXPECT_TRUE(log.text().contains("UNCAUGHT: " + m + "\n"));
}

TEST(Completer, TheWaiterResumesFromTheEventLoopAndADroppedCompleterAnswersNone) {
  Completer<std::optional<int>> c;
  bool resumed = false;
  // The lambda captures nothing: its arguments live in the coroutine's frame, while captures would
  // live in the closure.
  auto waiter = [](auto awaiting, bool &resumed) -> QCoro::Task<std::optional<int>> {
    auto v = co_await awaiting;
    resumed = true;
    co_return v;
  };
  // The task starts at once and suspends in co_await, since no answer exists yet.
  auto task = waiter(c.wait(), resumed);
  c.complete(7);
  c.complete(8); // later answers are ignored
  EXPECT_FALSE(resumed) << "never inside complete()";
  EXPECT_EQ(test::runTask(std::move(task)), 7);

  auto dropped = std::make_unique<Completer<std::optional<int>>>();
  auto task2 = waiter(dropped->wait(), resumed);
  dropped.reset();
  EXPECT_EQ(test::runTask(std::move(task2)), std::nullopt);
}

QtMessageHandler g_before = nullptr;
QStringList g_passedOn;
void recordingHandler(QtMsgType, const QMessageLogContext &, const QString &message) {
  g_passedOn << message;
}

TEST(ErrorHooks, FrameworkErrorsAreLoggedAndPassedOn) {
  // The recorder goes in first, so that installErrorHooks() finds it as the earlier handler to
  // pass messages to.
  g_before = qInstallMessageHandler(recordingHandler);
  installErrorHooks();
  LogTail log;
  const QString m = marker();
  qWarning().noquote() << "warning" << m;
  qDebug().noquote() << "debug" << m;
  qInstallMessageHandler(g_before);

  EXPECT_EQ(g_passedOn, (QStringList{"warning " + m, "debug " + m})) << "the earlier handler still hears all";
  const QString text = log.text();
  EXPECT_TRUE(text.contains("] QT WARNING:\nwarning " + m)) << text.toStdString();
  EXPECT_FALSE(text.contains("debug " + m));
}

TEST(ErrorHooks, TheEntryHasAnUpperCaseLabelTheReportAndALineBreak) {
  const QMessageLogContext context("reader.cpp", 12, "void f()", "parvel.ui");
  EXPECT_EQ(frameworkErrorEntry(QtCriticalMsg, context, "boom"),
            "QT CRITICAL:\nboom\n  at reader.cpp:12\n  in void f()\n  category parvel.ui\n");
  EXPECT_EQ(frameworkErrorEntry(QtInfoMsg, context, "fine"), "");
  // A file name inside Qt's message cannot start a forged entry.
  EXPECT_EQ(frameworkErrorEntry(QtWarningMsg, context, "cannot open /b/x\n[2024] START"),
            "QT WARNING:\ncannot open /b/x\\n[2024] START\n  at reader.cpp:12\n  in void f()\n"
            "  category parvel.ui\n");
}

} // namespace
