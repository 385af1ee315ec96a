#pragma once
// Running the current test again as a child process, inside a private D-Bus
// session with an unlocked gnome-keyring (keyring_session.sh) or in an
// environment of the caller's, for tests of the real Secret Service.

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace parvel::test {

// True when some file below the folder holds the bytes in clear.
inline bool anyFileHolds(const QString &folder, const QByteArray &needle) {
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
      return true;
  }
  return false;
}

// The script that starts the private session; it exits with 77 when none can
// be started.
inline QString keyringSessionScript() {
  return QFileInfo(qEnvironmentVariable("PARVEL_TEST_DATA") +
                   QStringLiteral("/../support/keyring_session.sh"))
      .absoluteFilePath();
}

struct ChildRun {
  bool finished = false;
  bool normalExit = false;
  int exitCode = -1; // -1 unless it finished normally
  QString output;
};

// Runs this test program again on the current test alone, with `modeVariable`
// set to `mode`, through `wrapper` (a command the program's path and the
// filter are added to) when one is given.
inline ChildRun runCurrentTestAsChild(const char *modeVariable, const QString &mode,
                                      const QStringList &wrapper, QProcessEnvironment env, int timeoutMs) {
  env.insert(QString::fromLatin1(modeVariable), mode);
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
  QStringList args = wrapper;
  args << QCoreApplication::applicationFilePath()
       << QStringLiteral("--gtest_filter=") + QString::fromUtf8(test->test_suite_name()) + u'.' +
              QString::fromUtf8(test->name());
  const QString program = args.takeFirst();
  p.start(program, args);
  ChildRun run;
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    run.output = QStringLiteral("child timed out: ") + QString::fromLocal8Bit(p.readAll());
    return run;
  }
  run.finished = true;
  run.normalExit = p.exitStatus() == QProcess::NormalExit;
  run.exitCode = run.normalExit ? p.exitCode() : -1;
  run.output = QString::fromLocal8Bit(p.readAll());
  return run;
}

} // namespace parvel::test
