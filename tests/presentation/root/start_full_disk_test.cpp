// The real program started on a data folder whose disk is full: it says so in
// the UI language, names the folder, logs no uncaught failure, leaves the
// folder as it found it, and starts cleanly once there is room. The disk is a
// real one: a small tmpfs (support/small_disk.h), filled to the last byte.
#include "core/util/app_log.h"

#include "support/app_process.h"
#include "support/small_disk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace parvel {
namespace {

constexpr const char *kDiskEnv = "PARVEL_START_FULL_DISK";
constexpr const char *kRootEnv = "PARVEL_START_FULL_DISK_ROOT";

QString appBinary() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/parvel");
}

struct Lang {
  const char *locale;
  QString told;
};

TEST(StartOnAFullDiskChild, SaysWhyLeavesNothingAndStartsOnceThereIsRoom) {
  const QString disk = qEnvironmentVariable(kDiskEnv);
  const QString root = qEnvironmentVariable(kRootEnv);
  if (disk.isEmpty() || root.isEmpty())
    GTEST_SKIP() << "only runs as the child of StartUp.OnAFullDiskSaysWhyAndStartsOnceThereIsRoom";
  const QString support = disk + QStringLiteral("/support");
  ASSERT_TRUE(QDir().mkpath(support));
  const QString log = appLogPathFor(root);
  const QString filler = test::fillDisk(disk);

  const Lang langs[] = {
      {"ko_KR.UTF-8", QStringLiteral("서재 데이터베이스를 열 수 없습니다: 저장 공간이 가득 찼습니다 (%1)\n\n"
                                     "공간을 확보한 뒤 Parvel을 다시 시작하세요.")
                          .arg(support)},
      {"en_US.UTF-8", QStringLiteral("Couldn't open the library database: the disk is full (%1)\n\n"
                                     "Free up some space, then start Parvel again.")
                          .arg(support)},
  };
  for (const Lang &lang : langs) {
    SCOPED_TRACE(lang.locale);
    QProcessEnvironment env = test::isolatedAppEnvironment(root, support);
    env.insert("LANG", QString::fromLatin1(lang.locale));
    env.insert("LC_ALL", QString::fromLatin1(lang.locale));
    env.insert("LANGUAGE", QString());
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(appBinary(), {});
    ASSERT_TRUE(app.waitForFinished(60'000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
    const QString logged = test::readAll(log);
    // The line the window shows, as the log writes it (line breaks escaped).
    EXPECT_TRUE(logged.contains(QString(lang.told).replace(u'\n', QStringLiteral("\\n"))))
        << logged.toStdString();
    EXPECT_FALSE(logged.contains(QStringLiteral("UNCAUGHT"))) << logged.toStdString();
    // The folder as it was: no empty library file, no log of one.
    EXPECT_EQ(QDir(support).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
  }

  // Room again: the program starts, shows its window, and quits cleanly.
  ASSERT_TRUE(QFile::remove(filler));
  const QString channel = root + QStringLiteral("/parvel-file_open");
  QFile::remove(channel);
  QProcess app;
  app.setProcessEnvironment(test::isolatedAppEnvironment(root, support));
  app.setProcessChannelMode(QProcess::ForwardedChannels);
  app.start(appBinary(), {QStringLiteral("--tray")});
  ASSERT_TRUE(app.waitForStarted(10'000));
  EXPECT_TRUE(test::waitFor(
      [&] {
        return QFileInfo(support + QStringLiteral("/parvel.db")).size() > 0 && QFileInfo::exists(channel);
      },
      60'000));
  EXPECT_EQ(app.state(), QProcess::Running);
  ASSERT_TRUE(test::quitApp(app));
  test::expectCleanExit(app, log);
}

TEST(StartUp, OnAFullDiskSaysWhyAndStartsOnceThereIsRoom) {
  const test::SmallDiskPlace place;
  ASSERT_TRUE(place.made);
  ASSERT_TRUE(QFileInfo::exists(appBinary())) << appBinary().toStdString();
  if (!place.unavailable.isEmpty())
    GTEST_SKIP() << place.unavailable.toStdString();
  QProcessEnvironment env = place.childEnvironment();
  env.insert(kRootEnv, place.root.path());
  test::runOnSmallDisk(place.disk, kDiskEnv, QStringLiteral("StartOnAFullDiskChild.*"), QStringLiteral("2m"),
                       env);
}

} // namespace
} // namespace parvel
