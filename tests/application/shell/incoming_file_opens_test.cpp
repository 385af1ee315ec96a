#include "application/shell/incoming_file_opens.h"

#include <QDir>
#include <QFile>
#include <QJsonValue>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

TEST(IncomingArguments, EveryTrayFlagIsRemovedAndTheRestKeepsItsOrder) {
  const QStringList args{"--tray", "a.txt", "--tray", "b.txt", "--trayx"};
  EXPECT_EQ(argumentsWithoutTray(args), (QStringList{"a.txt", "b.txt", "--trayx"}));
  EXPECT_TRUE(startsInTray(args));
  EXPECT_FALSE(startsInTray({"a.txt", "--trayx"}));
  EXPECT_TRUE(argumentsWithoutTray({"--tray"}).isEmpty());
}

class IncomingFileOpensTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("text");
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
  }
  QString file() const { return dir.filePath("book.txt"); }
  QString folder() const { return dir.filePath("folder"); }
  QString missing() const { return dir.filePath("gone.txt"); }

  QTemporaryDir dir;
};

TEST_F(IncomingFileOpensTest, TheFirstExistingFileOrFolderIsPending) {
  struct Case {
    const char *name;
    QStringList paths;
    std::optional<QString> expected;
  };
  const std::vector<Case> cases{
      {"missing file, then folder", {missing(), folder()}, folder()},
      {"folder before file", {folder(), file()}, folder()},
      {"file", {missing(), file(), folder()}, file()},
      {"nothing exists", {missing(), QString(), QStringLiteral("a\0b")}, std::nullopt},
      {"no paths (only --tray was given)", argumentsWithoutTray({"--tray"}), std::nullopt},
  };
  for (const Case &c : cases) {
    IncomingFileOpens incoming;
    incoming.init(c.paths);
    EXPECT_EQ(incoming.pending(), c.expected) << c.name;
  }
}

TEST_F(IncomingFileOpensTest, RelativePathsBecomeAbsolute) {
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  const auto found = IncomingFileOpens::firstExistingFile({"book.txt"});
  QDir::setCurrent(before);
  EXPECT_EQ(found, QFileInfo(file()).absoluteFilePath());
}

TEST_F(IncomingFileOpensTest, ChannelCallsSetThePathAndTakeClearsIt) {
  IncomingFileOpens incoming;
  QSignalSpy changed(&incoming, &IncomingFileOpens::pendingChanged);
  incoming.init({});
  EXPECT_EQ(changed.count(), 0);

  incoming.handleCall("openFile", QJsonValue(42));
  incoming.handleCall("showWindow", QJsonValue(file()));
  incoming.handleCall("openFile", QJsonValue(missing()));
  incoming.handleCall("openFile", QJsonValue());
  EXPECT_EQ(incoming.pending(), std::nullopt) << "nothing of that counts";
  EXPECT_EQ(changed.count(), 0);

  incoming.handleCall("openFile", QJsonValue(file()));
  EXPECT_EQ(incoming.pending(), file());
  EXPECT_EQ(changed.count(), 1);
  incoming.handleCall("openFile", QJsonValue(file()));
  EXPECT_EQ(changed.count(), 1) << "the same path again tells nobody";

  incoming.handleCall("openFile", QJsonValue(folder()));
  EXPECT_EQ(incoming.pending(), folder()) << "a newer path replaces the waiting one";
  EXPECT_EQ(changed.count(), 2);

  EXPECT_EQ(incoming.take(), folder());
  EXPECT_EQ(incoming.pending(), std::nullopt);
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(incoming.take(), std::nullopt);
  EXPECT_EQ(changed.count(), 3) << "taking nothing tells nobody";
}

} // namespace
