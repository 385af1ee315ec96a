#pragma once
// A real small disk for the tests of what a full one does: this test program
// runs one of its tests again in a mount namespace of its own, with a tmpfs
// of the given size mounted at a folder the child finds in its environment
// (root, as CI runs; where no tmpfs can be mounted the caller skips).

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace parvel::test {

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

// Runs the current test again in a child whose folder `disk` (below `root`)
// is a tmpfs of `size` ("4m"). `env` adds to the child's environment.
inline SmallDiskRun runOnSmallDisk(const QTemporaryDir &root, const QString &size,
                                   QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
  SmallDiskRun run;
  const QString disk = root.filePath(QStringLiteral("disk"));
  QDir().mkpath(disk);
  const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
  if (unshare.isEmpty()) {
    run.skipped = QStringLiteral("no unshare(1) here");
    return run;
  }
  {
    QProcess probe;
    probe.start(unshare, {"-m", "--propagation", "private", "mount", "-t", "tmpfs", "-o", "size=" + size,
                          "tmpfs", disk});
    if (!probe.waitForFinished(20'000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
      run.skipped = QStringLiteral("cannot mount a tmpfs here (it needs root and mount namespaces): ") +
                    QString::fromLocal8Bit(probe.readAllStandardError());
      return run;
    }
  }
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
