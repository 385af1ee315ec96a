#include "core/util/app_log.h"
#include "core/util/native_names.h"

#include "support/app_process.h"
#include "support/raw_files.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Starts the program with one argument of exactly these bytes, as a file
// manager or xdg-open hands a name over: through the shell, because QProcess
// writes a text argument as UTF-8. `exec` keeps the process the one watched.
void startWithBytes(QProcess &app, const QByteArray &argument) {
  QByteArray format;
  for (char c : argument) {
    const auto b = uchar(c);
    if (std::isalnum(b) || c == '/' || c == '.' || c == '-' || c == '_')
      format += c;
    else
      format += '\\' + QByteArray::number(b, 8).rightJustified(3, '0');
  }
  app.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$(printf \"$1\")\""), appBinary(),
             QString::fromLatin1(format)});
}

// Reads the program's error output until it holds `line`.
bool waitForLine(QProcess &app, QByteArray &err, const QByteArray &line, int ms) {
  QDeadlineTimer deadline(ms);
  while (!err.contains(line) && !deadline.hasExpired() && app.state() == QProcess::Running) {
    app.waitForReadyRead(100);
    err += app.readAllStandardError();
  }
  err += app.readAllStandardError();
  return err.contains(line);
}

// A name that is not UTF-8 reaches the open as its own bytes, at a first
// start and from a second launch, never as the neighbour its lossy decoding
// names; a path that is not there is told instead of dropped.
TEST(StartUp, NamesHandedInKeepTheirBytesAtStartAndFromASecondLaunch) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString support = dir.filePath("support");
  test::seedLocalUser(support);
  const QByteArray books = QFile::encodeName(dir.filePath("books"));
  ASSERT_TRUE(QDir().mkpath(dir.filePath("books")));
  const QByteArray mine = books + "/twin-\xff.txt";
  const QByteArray neighbour = books + "/twin-\xef\xbf\xbd.txt"; // "twin-\uFFFD.txt"
  test::writeRaw(mine, "mine\n");
  test::writeRaw(neighbour, "the neighbour\n");
  const QByteArray gone = books + "/gone-\xfe.txt";
  const QByteArray opened = "[incoming] consume " + books + "/twin-\\xff.txt";
  const QByteArray refused = "[incoming] refused " + books + "/gone-\\xfe.txt (missing)";
  const QString channel = dir.filePath("parvel-file_open");

  struct Case {
    const char *name;
    QByteArray atStart, atStartLine, handedOver, handedOverLine;
  };
  const Case cases[] = {
      {"not UTF-8 at start, missing from a second launch", mine, opened, gone, refused},
      {"missing at start, not UTF-8 from a second launch", gone, refused, mine, opened},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(channel);
    QProcessEnvironment env = test::isolatedAppEnvironment(dir.path(), support);
    env.insert("QT_LOGGING_RULES", "parvel.incoming.debug=true");
    QProcess app;
    app.setProcessEnvironment(env);
    app.setReadChannel(QProcess::StandardError);
    startWithBytes(app, c.atStart);
    ASSERT_TRUE(app.waitForStarted(10'000));
    QByteArray err;
    EXPECT_TRUE(waitForLine(app, err, c.atStartLine, 60'000)) << err.toStdString();
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(channel); }, 60'000));

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    startWithBytes(second, c.handedOver);
    ASSERT_TRUE(second.waitForFinished(30'000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitForLine(app, err, c.handedOverLine, 30'000)) << err.toStdString();

    ASSERT_TRUE(test::quitApp(app));
    test::expectCleanExit(app, appLogPathFor(dir.path()));
    EXPECT_FALSE(err.contains("twin-\xef\xbf\xbd")) << "the neighbour was reached";
    EXPECT_FALSE(test::rowExists(support + "/parvel.db", "SELECT 1 FROM books WHERE local_path = ?1",
                                 QString::fromUtf8(neighbour)));
    // The log names the argument by its bytes.
    EXPECT_TRUE(readAll(appLogPathFor(dir.path()))
                    .contains(QStringLiteral("args=[") + shownName(fromNativePath(c.atStart)) + u']'))
        << readAll(appLogPathFor(dir.path())).toStdString();
  }
  EXPECT_EQ(test::readRaw(mine), "mine\n");
  EXPECT_EQ(test::readRaw(neighbour), "the neighbour\n");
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

// The reader of its output gone (a pager quit, a closed terminal): writing
// the usage fails, and the program still ends by itself, not by SIGPIPE.
TEST(StartUp, OutputWhoseReaderIsGoneDoesNotEndTheProgramBySignal) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  const QByteArray binary = QFile::encodeName(appBinary());
  char *argv[] = {const_cast<char *>(binary.constData()), const_cast<char *>("--help"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, binary.constData(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status));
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

// Starts the program in the tray on `dir`'s folders, lets `ready` come true,
// and quits it as the desktop does; the log of the run.
QString runUntil(const QTemporaryDir &dir, const std::function<bool()> &ready) {
  // The second-launch channel listens once the start is through (its quit
  // on SIGTERM is set up by then); the one of a run before is gone.
  const QString channel = dir.filePath("parvel-file_open");
  QFile::remove(channel);
  Launch launch(dir);
  launch.process.start(appBinary(), {"--tray"});
  EXPECT_TRUE(launch.process.waitForStarted(10'000));
  EXPECT_TRUE(waitFor([&] { return ready() && QFileInfo::exists(channel); }, 60'000));
  EXPECT_EQ(launch.process.state(), QProcess::Running);
  ::kill(pid_t(launch.process.processId()), SIGTERM);
  EXPECT_TRUE(launch.process.waitForFinished(30'000));
  EXPECT_EQ(launch.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(launch.process.exitCode(), 0);
  return readAll(appLogPathFor(dir.path()));
}

TEST(StartUp, ADamagedLibraryIsKeptAsideOnceAndTheProgramStartsWithAFreshOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString support = dir.filePath("support");
  test::seedLocalUser(support);
  QFile db(support + "/parvel.db");
  ASSERT_TRUE(db.open(QIODevice::WriteOnly | QIODevice::Truncate));
  const QByteArray garbage = QByteArray("overwritten by another program\n").repeated(500);
  db.write(garbage);
  db.close();
  const auto kept = [&] { return QDir(support).entryList({"parvel.damaged-*.db"}, QDir::Files); };

  QString log =
      runUntil(dir, [&] { return kept().size() == 1 && QFileInfo(support + "/parvel.db").size() > 0; });
  ASSERT_EQ(kept().size(), 1);
  EXPECT_EQ(readAll(support + '/' + kept().first()).toUtf8(), garbage);
  EXPECT_TRUE(log.contains("library database damaged")) << log.toStdString();
  EXPECT_FALSE(log.contains("UNCAUGHT")) << log.toStdString();

  // The next start opens the fresh file: nothing moved aside again.
  log = runUntil(dir, [&] { return readAll(appLogPathFor(dir.path())).count("START pid=") == 2; });
  EXPECT_EQ(kept().size(), 1);
  EXPECT_EQ(log.count("library database damaged"), 1) << log.toStdString();
  EXPECT_FALSE(log.contains("UNCAUGHT")) << log.toStdString();
}

TEST(StartUp, UnpackingsAKilledRunLeftAreRemovedAtTheNextStart) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString support = dir.filePath("support");
  test::seedLocalUser(support);
  const QString epub = support + "/cache/epub/";
  const QString hash = QString(64, u'c');
  const QString complete = epub + hash + "-0123456789abcdef";
  const QString killed = complete + ".part-Qw3rTy";
  const QString mine = dir.filePath("mine");
  ASSERT_TRUE(QDir().mkpath(complete + "/OEBPS"));
  ASSERT_TRUE(QFile(complete + "/.done").open(QIODevice::WriteOnly));
  ASSERT_TRUE(QDir().mkpath(killed + "/OEBPS/Text"));
  ASSERT_TRUE(QDir().mkpath(mine));
  ASSERT_TRUE(QFile(mine + "/keep.txt").open(QIODevice::WriteOnly));
  ASSERT_TRUE(QFile::link(mine, killed + "/OEBPS/link"));
  {
    QFile part(killed + "/OEBPS/Text/c1.xhtml");
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(QByteArray(1 << 20, 'x'));
  }

  const QString log = runUntil(dir, [&] { return !QFileInfo::exists(killed); });
  EXPECT_FALSE(QFileInfo::exists(killed));
  EXPECT_TRUE(QFileInfo::exists(complete + "/.done"));
  EXPECT_TRUE(QFileInfo::exists(mine + "/keep.txt"));
  EXPECT_FALSE(log.contains("UNCAUGHT")) << log.toStdString();
}

} // namespace
} // namespace parvel
