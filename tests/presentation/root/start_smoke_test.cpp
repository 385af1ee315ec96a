#include "core/util/app_log.h"

#include "support/app_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace parvel {
namespace {

QString appBinary() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/parvel");
}

using test::readAll;
using test::waitFor;

// The real program, offscreen, in folders of its own.
struct Launch {
  explicit Launch(const QTemporaryDir &dir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("PARVEL_SUPPORT_DIR", dir.filePath("support"));
    env.insert("TEMP", dir.path());
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  }
  QProcess process;
};

TEST(StartUp, RealProgramReachesItsFirstScreenAndQuitsCleanly) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QFileInfo::exists(appBinary())) << appBinary().toStdString();
  const QString log = appLogPathFor(dir.path());

  Launch first(dir);
  first.process.start(appBinary(), {"--tray"});
  ASSERT_TRUE(first.process.waitForStarted(10'000));
  ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(dir.filePath("support/parvel.db")); }, 60'000));
  ASSERT_TRUE(waitFor([&] { return readAll(log).contains("START pid="); }, 10'000));
  EXPECT_TRUE(
      readAll(log).contains(QStringLiteral("START pid=%1 args=[--tray]").arg(first.process.processId())))
      << readAll(log).toStdString();

  // A second launch hands over to the running one and leaves at once.
  Launch second(dir);
  second.process.start(appBinary(), {});
  ASSERT_TRUE(second.process.waitForFinished(30'000));
  EXPECT_EQ(second.process.exitCode(), 0);
  EXPECT_EQ(first.process.state(), QProcess::Running);

  ::kill(pid_t(first.process.processId()), SIGTERM);
  ASSERT_TRUE(first.process.waitForFinished(30'000));
  EXPECT_EQ(first.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.process.exitCode(), 0);
  EXPECT_FALSE(readAll(log).contains("UNCAUGHT")) << readAll(log).toStdString();
}

TEST(StartUp, HelpPrintsTheUsageAndStartsNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char *flag : {"--help", "-h"}) {
    Launch launch(dir);
    launch.process.setProcessChannelMode(QProcess::SeparateChannels);
    launch.process.start(appBinary(), {QString::fromLatin1(flag)});
    ASSERT_TRUE(launch.process.waitForFinished(30'000)) << flag;
    EXPECT_EQ(launch.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launch.process.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(launch.process.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith(QStringLiteral("Usage: parvel"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("PARVEL_SUPPORT_DIR"))) << out.toStdString();
  }
  // No library was made, no window shown, nothing logged.
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("support")));
  EXPECT_FALSE(QFileInfo::exists(appLogPathFor(dir.path())));
}

TEST(StartUp, UnopenableStoreEndsWithAFailureCode) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The support folder is a file: the database cannot be made.
  QFile blocker(dir.filePath("support"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  Launch launch(dir);
  launch.process.start(appBinary(), {});
  ASSERT_TRUE(launch.process.waitForFinished(30'000));
  EXPECT_EQ(launch.process.exitStatus(), QProcess::NormalExit);
  EXPECT_NE(launch.process.exitCode(), 0);
  EXPECT_TRUE(readAll(appLogPathFor(dir.path())).contains("UNCAUGHT: "));
}

} // namespace
} // namespace parvel
