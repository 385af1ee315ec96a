#pragma once
// A real full disk for the tests: a small tmpfs, mounted in a mount namespace
// of a child's own (it needs root, as CI runs), so the mount ends with the
// child and nothing outlives the test. The test that starts the child skips,
// saying why, where no such disk can be mounted.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace parvel::test {

// Fills the file system of `dir` to the last byte; the file that does it.
inline QString fillDisk(const QString &dir) {
  const QString path = dir + QStringLiteral("/filler");
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered));
  const QByteArray chunk(64 * 1024, 'x');
  while (f.write(chunk) == chunk.size()) {
  }
  for (QByteArray small(512, 'y'); f.write(small) == small.size();) {
  }
  return path;
}

// Why a small disk cannot be mounted here; empty when it can.
inline QString smallDiskUnavailable(const QString &at) {
  const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
  if (unshare.isEmpty())
    return QStringLiteral("no unshare(1) here: a small tmpfs cannot be mounted for the full disk");
  QProcess probe;
  probe.start(unshare,
              {"-m", "--propagation", "private", "mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", at});
  if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
    return QStringLiteral("cannot mount a small tmpfs here (it needs root and mount namespaces): ") +
           QString::fromLocal8Bit(probe.readAllStandardError());
  return {};
}

// A temporary folder with an empty folder "disk" in it, where a small disk
// is mounted for a child; `unavailable` says why none can be mounted here
// (empty when one can). A test asserts `made`, then skips when unavailable.
struct SmallDiskPlace {
  QTemporaryDir root;
  QString disk = root.filePath(QStringLiteral("disk"));
  bool made = root.isValid() && QDir().mkpath(disk);
  QString unavailable = made ? smallDiskUnavailable(disk) : QString();

  // The child's environment, its log kept off the full disk.
  QProcessEnvironment childEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TEMP"), root.path());
    return env;
  }
};

// Runs this test program's cases matching `filter` in a mount namespace of
// their own, a tmpfs of `size` (as mount(8) reads it, "4m") mounted on the
// folder `disk`, whose path they find in the environment variable `envName`.
// Expects them to pass, not skipped; their output.
inline QString runOnSmallDisk(const QString &disk, const char *envName, const QString &filter,
                              const QString &size, QProcessEnvironment env) {
  env.insert(QString::fromLatin1(envName), disk);
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QStandardPaths::findExecutable(QStringLiteral("unshare")),
              {"-m", "--propagation", "private", "sh", "-c",
               "mount -t tmpfs -o size=\"$3\" tmpfs \"$1\" && exec \"$2\" --gtest_filter=\"$4\"", "sh", disk,
               QCoreApplication::applicationFilePath(), size, filter});
  EXPECT_TRUE(child.waitForStarted(10000));
  EXPECT_TRUE(child.waitForFinished(300000));
  const QString out = QString::fromLocal8Bit(child.readAll());
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ]"))) << out.toStdString();
  EXPECT_FALSE(out.contains(QStringLiteral("[  SKIPPED ]"))) << out.toStdString();
  EXPECT_FALSE(out.contains(QStringLiteral("[  FAILED  ]"))) << out.toStdString();
  return out;
}

// One test that runs itself again on the small disk: it finds the disk's
// folder in this variable.
inline constexpr const char *kSmallDiskEnv = "PARVEL_SMALL_DISK";

// In the child: the small disk's folder; none in the parent.
inline std::optional<QString> smallDiskOfThisRun() {
  if (!qEnvironmentVariableIsSet(kSmallDiskEnv))
    return std::nullopt;
  return qEnvironmentVariable(kSmallDiskEnv);
}

struct SmallDiskRun {
  QString skipped; // why no tmpfs could be mounted; empty when the child ran
  bool passed = false;
  QString output;
};

// The same for the current test alone, run again in a child whose folder
// `disk` (below `root`) is a tmpfs of `size` ("4m"). `env` adds to the
// child's environment.
inline SmallDiskRun runOnSmallDisk(const QTemporaryDir &root, const QString &size,
                                   QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
  SmallDiskRun run;
  const QString disk = root.filePath(QStringLiteral("disk"));
  QDir().mkpath(disk);
  run.skipped = smallDiskUnavailable(disk);
  if (!run.skipped.isEmpty())
    return run;
  const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString filter =
      QStringLiteral("--gtest_filter=%1.%2")
          .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
  env.insert(QString::fromLatin1(kSmallDiskEnv), disk);
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(unshare, {"-m", "--propagation", "private", "sh", "-c",
                        "mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" && exec \"$3\" \"$4\"", "sh", size, disk,
                        QCoreApplication::applicationFilePath(), filter});
  if (!child.waitForStarted(10'000) || !child.waitForFinished(300'000)) {
    child.kill();
    child.waitForFinished(10'000);
    run.output = QString::fromLocal8Bit(child.readAll()) + QStringLiteral("\n(the child never ended)");
    return run;
  }
  run.output = QString::fromLocal8Bit(child.readAll());
  run.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
               run.output.contains(QStringLiteral("[  PASSED  ] 1 test.")) &&
               !run.output.contains(QStringLiteral("SKIPPED"));
  return run;
}

} // namespace parvel::test
