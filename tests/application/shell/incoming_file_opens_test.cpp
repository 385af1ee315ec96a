/*
 * Follows paths from the command line and from second launches until they become a pending path or
 * a refusal. The tray flag is taken out first; init() then handles the arguments of this process
 * and handleCall() those sent later, both feeding the same state. take() and takeRefusal() hand a
 * value out and clear it, and signals report the changes. The cases use real files, pipes and
 * links, because the outcome depends on what is on the disk.
 */
#include "application/shell/command_line.h"
#include "application/shell/incoming_file_opens.h"
#include "core/util/native_names.h"

#include "support/raw_files.h"

#include <QDir>
#include <QFile>
#include <QJsonValue>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace parvel;

namespace {

// The flag is matched as a whole word, so "--trayx" stays in the list and does not start the
// program in the tray.
TEST(IncomingArguments, EveryTrayFlagIsRemovedAndTheRestKeepsItsOrder) {
  const QStringList args{"--tray", "a.txt", "--tray", "b.txt", "--trayx"};
  EXPECT_EQ(argumentsWithoutTray(args), (QStringList{"a.txt", "b.txt", "--trayx"}));
  EXPECT_TRUE(startsInTray(args));
  EXPECT_FALSE(startsInTray({"a.txt", "--trayx"}));
  EXPECT_TRUE(argumentsWithoutTray({"--tray"}).isEmpty());
}

// Provides an existing file, an existing folder and a path that is never created.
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

// The order of the arguments decides, not their kind: from missing, file, folder the file is
// taken, and from folder, file the folder.
TEST_F(IncomingFileOpensTest, TheFirstExistingFileOrFolderIsPending) {
  struct Case {
    const char *name;
    QStringList paths;
    std::optional<QString> expected;
  };
  // An empty string and a name with a NUL inside both count as not existing. QStringLiteral keeps
  // all three characters of the second one instead of ending at the NUL.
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
  // The working folder belongs to the whole process, so it is put back before the check.
  QDir::setCurrent(before);
  EXPECT_EQ(found, QFileInfo(file()).absoluteFilePath());
}

TEST_F(IncomingFileOpensTest, ChannelCallsSetThePathAndTakeClearsIt) {
  IncomingFileOpens incoming;
  // Attached before init() so that a signal sent from there would be counted.
  QSignalSpy changed(&incoming, &IncomingFileOpens::pendingChanged);
  incoming.init({});
  EXPECT_EQ(changed.count(), 0);

  // Four calls that leave nothing pending: an argument that is no string, another method name, a
  // path that does not exist, and null.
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

  // Taking a waiting path is a change too and raises the count from 2 to 3. The second take finds
  // nothing and leaves it at 3.
  EXPECT_EQ(incoming.take(), folder());
  EXPECT_EQ(incoming.pending(), std::nullopt);
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(incoming.take(), std::nullopt);
  EXPECT_EQ(changed.count(), 3) << "taking nothing tells nobody";
}

// A name that is not UTF-8, handed in as the desktop hands it (argv bytes):
// that file is pending, never the neighbour its lossy decoding names.
TEST_F(IncomingFileOpensTest, ANameThatIsNotUtf8IsPendingAsItsOwnBytes) {
  const QByteArray folder = QFile::encodeName(dir.path());
  // The byte ff can't occur in UTF-8, and a lossy decoding turns it into U+FFFD, which is ef bf bd
  // when encoded again. With both files present, a path that lost its bytes would quietly lead to
  // the neighbour instead of failing.
  const QByteArray mine = folder + "/twin-\xff.txt";
  const QByteArray neighbour = folder + "/twin-\xef\xbf\xbd.txt"; // "twin-\uFFFD.txt"
  test::writeRaw(mine, "mine");
  test::writeRaw(neighbour, "neighbour");
  QByteArray relative = "twin-\xff.txt";
  const char *argv[] = {"parvel", "--tray", mine.constData(), nullptr};
  const QStringList args = commandLineArguments(3, argv);
  // The program name is dropped, so three entries leave "--tray" and the path.
  ASSERT_EQ(args.size(), 2);
  EXPECT_EQ(nativePath(args[1]), mine);

  IncomingFileOpens incoming;
  incoming.init(argumentsWithoutTray(args));
  ASSERT_TRUE(incoming.pending());
  EXPECT_EQ(nativePath(*incoming.pending()), mine);
  EXPECT_EQ(incoming.refusal(), std::nullopt);

  // Relative to the working folder, which keeps its bytes too.
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  const char *relativeArgv[] = {"parvel", relative.constData(), nullptr};
  const auto found = IncomingFileOpens::firstExistingFile(commandLineArguments(2, relativeArgv));
  QDir::setCurrent(before);
  ASSERT_TRUE(found);
  // The system reports the working folder with its links resolved, while the path of the temporary
  // folder may run through one, hence the canonical form.
  EXPECT_EQ(nativePath(*found),
            QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath()) + '/' + relative);
}

// A path that does not open is kept with its reason until the home screen
// tells it; a later path that opens does not clear what is still to be told.
TEST_F(IncomingFileOpensTest, APathThatDoesNotOpenIsKeptWithItsReason) {
  const QByteArray folder = QFile::encodeName(dir.path());
  const QString fifo = dir.filePath("pipe");
  // A plain blocking open of this pipe for reading would wait for a writer that never comes, so
  // the reason has to be found without one.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // The link itself exists but its target does not, which has to count as missing.
  ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("dangling")));
  const QString locked = dir.filePath("locked.txt");
  {
    QFile f(locked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Takes away all permissions, so the file is there but can't be read by an ordinary user.
  ASSERT_TRUE(QFile::setPermissions(locked, QFile::Permissions()));
  using Reason = IncomingRefusal::Reason;
  struct Case {
    const char *name;
    QStringList paths;
    std::optional<IncomingRefusal> expected;
  };
  // When several paths fail, the refusal names the first one, and one path that opens suppresses
  // it. A word starting with a dash is not reported although no such file exists.
  std::vector<Case> cases{
      {"missing", {missing()}, IncomingRefusal{missing(), Reason::missing}},
      {"missing, name not UTF-8",
       {fromNativePath(folder + "/gone-\xfe.txt")},
       IncomingRefusal{fromNativePath(folder + "/gone-\xfe.txt"), Reason::missing}},
      {"a link to nothing",
       {dir.filePath("dangling")},
       IncomingRefusal{dir.filePath("dangling"), Reason::missing}},
      {"below a file", {file() + "/inner.txt"}, IncomingRefusal{file() + "/inner.txt", Reason::missing}},
      {"a pipe", {fifo}, IncomingRefusal{fifo, Reason::notAFile}},
      {"the first one given is named", {missing(), fifo}, IncomingRefusal{missing(), Reason::missing}},
      {"one opens: nothing to tell", {missing(), file()}, std::nullopt},
      {"an option is not a path to tell", {"-style"}, std::nullopt},
      {"nothing given", {}, std::nullopt},
  };
  // The permission bits bind every user but the super-user.
  if (::geteuid() != 0)
    cases.push_back({"not readable", {locked}, IncomingRefusal{locked, Reason::unreadable}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    IncomingFileOpens incoming;
    // The signal is sent during init(), so the spy has to be in place before it.
    QSignalSpy refused(&incoming, &IncomingFileOpens::refused);
    incoming.init(c.paths);
    EXPECT_EQ(incoming.refusal(), c.expected);
    EXPECT_EQ(refused.count(), c.expected ? 1 : 0);
    if (c.expected)
      EXPECT_EQ(incoming.pending(), std::nullopt);
  }

  // From a second launch the same; taking it clears it.
  IncomingFileOpens incoming;
  QSignalSpy refused(&incoming, &IncomingFileOpens::refused);
  incoming.handleCall("openFile", QJsonValue(missing()));
  EXPECT_EQ(refused.count(), 1);
  // The path that opens becomes pending beside the refusal already waiting; the two are kept and
  // taken separately.
  incoming.handleCall("openFile", QJsonValue(file()));
  EXPECT_EQ(incoming.pending(), file());
  EXPECT_EQ(incoming.takeRefusal(), (IncomingRefusal{missing(), Reason::missing}));
  EXPECT_EQ(incoming.takeRefusal(), std::nullopt);
}

} // namespace
