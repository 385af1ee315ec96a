/*
 * Checks the desktop entry files through which the program starts with the session and is offered
 * for book files. The first tests cover quoting and parsing of the entry format itself; the later
 * ones switch autostart on and off, register and unregister file types, and read the resulting
 * files back from disk. Tests that rely on the default folders redirect the XDG variables to a
 * temporary folder first, while two failure tests pass their folder to the constructor. A callback
 * given to the file association stands in for the desktop refresh, so tests can count when it is
 * announced.
 */
#include "data/platform/autostart_entry.h"
#include "data/platform/desktop_entry.h"
#include "data/platform/file_association.h"

#include "core/i18n/tr.h"
#include "core/util/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// A file that cannot be opened reads as empty text, so a check that something is absent proves
// little unless another check has found expected text in the same result.
QString readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Creates the parent folders and replaces earlier content. The ASSERT leaves just this helper, so
// a calling test goes on after a failed open.
void writeFile(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Points the XDG variables at a temporary folder for one test.
class XdgHome {
public:
  // The variables belong to the whole process. Tests declare this object first, so it is destroyed
  // last and the redirection outlasts the objects under test.
  XdgHome() {
    oldConfig_ = qgetenv("XDG_CONFIG_HOME");
    oldData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());
  }
  ~XdgHome() {
    qputenv("XDG_CONFIG_HOME", oldConfig_);
    qputenv("XDG_DATA_HOME", oldData_);
  }
  QString path() const { return dir_.path(); }

private:
  QTemporaryDir dir_;
  QByteArray oldConfig_, oldData_;
};

TEST(DesktopEntry, ExecArgumentsAreQuotedAndReadBack) {
  struct Case {
    QString arg;
    QString quoted;
  };
  // A space, dollar sign, backtick, double quote or backslash puts the argument in quotes, and the
  // last four also get a backslash. A percent sign is doubled but needs no quotes by itself, so
  // /opt/100%/parvel becomes /opt/100%%/parvel.
  const std::vector<Case> cases{
      {"/usr/bin/parvel", "/usr/bin/parvel"},
      {"/opt/my apps/parvel", "\"/opt/my apps/parvel\""},
      {"/opt/$HOME`x`/p\"q\\r", "\"/opt/\\$HOME\\`x\\`/p\\\"q\\\\r\""},
      {"/opt/100%/parvel", "/opt/100%%/parvel"},
      {"/opt/100% sure/parvel", "\"/opt/100%% sure/parvel\""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(desktopExecArgument(c.arg), c.quoted);
    // Through the file's own escaping and back.
    const QString value = desktopUnescape(desktopEscape(desktopExecArgument(c.arg) + " --tray"));
    // The doubled percent sign is single again after reading, and the quoted path comes back as
    // one argument with --tray as the second.
    EXPECT_EQ(desktopExecArguments(value), (QStringList{c.arg, "--tray"})) << c.arg.toStdString();
  }
  // A run of spaces separates just once, and a field code such as %f is returned as it stands.
  EXPECT_EQ(desktopExecArguments("parvel  %f"), (QStringList{"parvel", "%f"}));
  // An empty pair of quotes is still an argument, not a gap.
  EXPECT_EQ(desktopExecArguments("\"\" x"), (QStringList{"", "x"}));
}

TEST(DesktopEntry, OnlyTheMainGroupIsRead) {
  QTemporaryDir dir;
  const QString path = dir.filePath("a.desktop");
  // Spaces around the equals sign are dropped, \s stands for a space, and the Exec of the second
  // group must not replace the first.
  writeFile(path, "# comment\n[Desktop Entry]\nName = Parvel\nExec=a\\sb\n[Desktop Action x]\nExec=other\n");
  const auto keys = readDesktopEntry(path);
  ASSERT_TRUE(keys);
  EXPECT_EQ(desktopValue(*keys, "Name"), "Parvel");
  EXPECT_EQ(desktopValue(*keys, "Exec"), "a b");
  // A missing file gives no value at all, which callers can tell apart from an entry without keys.
  EXPECT_EQ(readDesktopEntry(dir.filePath("missing.desktop")), std::nullopt);
}

TEST(Autostart, SwitchingOnWritesTheTrayCommandAndOffRemovesIt) {
  XdgHome home;
  XdgAutostartEntry entry("/opt/Parvel App/parvel");
  const QString file = home.path() + "/config/autostart/parvel.desktop";
  EXPECT_EQ(entry.filePath(), file);
  EXPECT_FALSE(entry.isOn());

  // The autostart folder does not exist yet, so switching on has to create it as well.
  entry.setOn(true);
  EXPECT_TRUE(entry.isOn());
  const QString text = readAll(file);
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
  EXPECT_TRUE(text.contains("\nType=Application\n"));
  // The line breaks on both sides make this match a whole line, so extra text after --tray would
  // fail.
  EXPECT_TRUE(text.contains("\nExec=\"/opt/Parvel App/parvel\" --tray\n")) << text.toStdString();

  entry.setOn(false);
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_FALSE(entry.isOn());
  entry.setOn(false); // twice in a row: no failure
}

TEST(Autostart, EntriesTheDesktopSwitchedOffOrCannotReadCountAsOff) {
  XdgHome home;
  XdgAutostartEntry entry("/usr/bin/parvel");
  // An entry counts as on when its main group has an Exec and neither Hidden=true nor the GNOME
  // key set to false overrides it. The last case has an Exec, but in another group.
  const struct {
    const char *content;
    bool on;
  } cases[] = {
      {"[Desktop Entry]\nExec=/usr/bin/parvel --tray\n", true},
      {"[Desktop Entry]\nExec=/usr/bin/parvel --tray\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=/usr/bin/parvel --tray\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nName=Parvel\n", false},
      {"[Other]\nExec=/usr/bin/parvel\n", false},
  };
  for (const auto &c : cases) {
    writeFile(entry.filePath(), c.content);
    EXPECT_EQ(entry.isOn(), c.on) << c.content;
  }
}

TEST(Autostart, AFolderThatCannotBeMadeFailsToTheCaller) {
  QTemporaryDir dir;
  writeFile(dir.filePath("config"), "a file where the folder should be");
  // The second argument replaces the configuration folder. Since that path is a plain file, no
  // autostart folder can be made beneath it.
  XdgAutostartEntry entry("/usr/bin/parvel", dir.filePath("config"));
  EXPECT_THROW(entry.setOn(true), AppError);
  EXPECT_FALSE(entry.isOn());
}

TEST(FileAssociation, TheEntryListsTheTypesOfTheSevenExtensions) {
  const QStringList types = associatedMimeTypes();
  const QMimeDatabase db;
  for (const QString &ext : associatedExtensions())
    EXPECT_TRUE(types.contains(db.mimeTypeForFile("x" + ext, QMimeDatabase::MatchExtension).name()))
        << ext.toStdString();
  for (const char *t : {"text/plain", "text/markdown", "application/epub+zip", "application/pdf"})
    EXPECT_TRUE(types.contains(t)) << t;
  // removeDuplicates returns how many items it removed, so zero means that no type is listed
  // twice.
  EXPECT_EQ(QStringList(types).removeDuplicates(), 0);
}

TEST(FileAssociation, RegisterUnregisterAndTheStaleTest) {
  XdgHome home;
  QStringList refreshed;
  auto refresh = [&](const QString &dir) { refreshed << dir; };
  const QString apps = home.path() + "/data/applications";
  DesktopFileAssociation here("/opt/parvel/parvel", {}, refresh);
  // Both objects use the same entry file and differ just in their executable, like one
  // installation before and after a move.
  DesktopFileAssociation moved("/home/me/parvel-new/parvel", {}, refresh);

  EXPECT_FALSE(here.isRegistered());
  EXPECT_FALSE(here.isStale());
  here.unregisterTypes(); // nothing registered: still fine, still announced
  EXPECT_EQ(refreshed, QStringList{apps});

  setAppLang(AppLang::ko);
  here.registerTypes();
  EXPECT_EQ(refreshed.size(), 2);
  EXPECT_TRUE(here.isRegistered());
  EXPECT_FALSE(here.isStale());
  EXPECT_TRUE(moved.isStale()) << "the command names the old place";
  const QString text = readAll(here.filePath());
  EXPECT_EQ(here.filePath(), apps + "/app.parvel.Parvel.desktop");
  EXPECT_TRUE(text.contains("\nExec=/opt/parvel/parvel %F\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("\nMimeType=" + associatedMimeTypes().join(';') + ";\n"));
  EXPECT_TRUE(text.contains("\nComment[ko]=책과 만화를 읽는 프로그램\n"));
  EXPECT_FALSE(text.contains("Default")) << "never a default-program change";

  moved.registerTypes();
  EXPECT_FALSE(moved.isStale());
  // The last registration wins: the shared entry now names the other executable, which makes this
  // one the stale one.
  EXPECT_TRUE(here.isStale());

  here.unregisterTypes();
  EXPECT_FALSE(here.isRegistered());
  EXPECT_FALSE(moved.isStale()) << "nothing registered is not stale";
  // Four announcements: two from unregistering here, one from each registration.
  EXPECT_EQ(refreshed.size(), 4);
}

// The entry installed with the application and the one a registration writes
// are one entry: same name and keys, only the command names another place.
TEST(FileAssociation, ARegistrationWritesTheInstalledEntryForThisExecutable) {
  XdgHome home;
  const auto installed =
      readDesktopEntry(QStringLiteral(PARVEL_DESKTOP_SHARE "/applications/") + applicationDesktopFileName());
  ASSERT_TRUE(installed);
  DesktopFileAssociation a("/opt/parvel/parvel", {}, [](const QString &) {});
  a.registerTypes();
  EXPECT_EQ(QFileInfo(a.filePath()).fileName(), applicationDesktopFileName());
  auto written = readDesktopEntry(a.filePath());
  ASSERT_TRUE(written);
  // The keys are taken by value, so removing the two that name the executable leaves the caller's
  // entry whole for the checks below.
  auto withoutExec = [](DesktopKeys keys) {
    keys.removeIf([](const auto &kv) { return kv.first == u"Exec" || kv.first == u"TryExec"; });
    return keys;
  };
  EXPECT_EQ(withoutExec(*written), withoutExec(*installed));
  EXPECT_EQ(desktopValue(*installed, "Exec"), QStringLiteral("parvel %F"));
  EXPECT_EQ(desktopValue(*installed, "TryExec"), QStringLiteral("parvel"));
  EXPECT_EQ(desktopValue(*written, "Icon"), QStringLiteral("app.parvel.Parvel"));
  EXPECT_EQ(desktopValue(*written, "Categories"), QStringLiteral("Office;Viewer;"));
  EXPECT_EQ(desktopValue(*written, "StartupWMClass"), QStringLiteral("parvel"));
  // A missing key and an empty text fail alike here.
  for (const char *key : {"Comment", "Comment[ko]", "Comment[ja]", "Comment[zh_CN]"})
    EXPECT_FALSE(desktopValue(*written, key).value_or(QString()).isEmpty()) << key;
}

// An earlier version registered under "parvel.desktop": it still counts, and
// registering again or unregistering leaves no second entry.
TEST(FileAssociation, TheEntryIsPassedOverOnceItsProgramIsGone) {
  XdgHome home;
  // The second path contains a space: Exec must quote it, while TryExec holds the plain path.
  for (const QString &exe :
       {QStringLiteral("/usr/bin/parvel"), QStringLiteral("/opt/Parvel Reader/parvel")}) {
    SCOPED_TRACE(exe.toStdString());
    DesktopFileAssociation a(exe, {}, [](const QString &) {});
    a.registerTypes();
    const auto written = readDesktopEntry(a.filePath());
    ASSERT_TRUE(written);
    // The executable the command names is the one tried.
    const QStringList command = desktopExecArguments(desktopValue(*written, "Exec").value_or(QString()));
    ASSERT_FALSE(command.isEmpty());
    EXPECT_EQ(command.first(), exe);
    EXPECT_EQ(desktopValue(*written, "TryExec"), exe);
    QProcess validate;
    // Error output is merged in, so the empty-output check below also catches messages that leave
    // the exit code at 0.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {a.filePath()});
    ASSERT_TRUE(validate.waitForFinished(30'000)) << "desktop-file-validate is installed by the scripts";
    EXPECT_EQ(validate.exitCode(), 0);
    EXPECT_EQ(validate.readAll().trimmed(), QByteArray()) << readAll(a.filePath()).toStdString();
  }
}

TEST(FileAssociation, TheEarlierVersionsEntryIsReplacedNotKeptBeside) {
  XdgHome home;
  DesktopFileAssociation a("/usr/bin/parvel", {}, [](const QString &) {});
  const QString old = home.path() + "/data/applications/parvel.desktop";
  writeFile(old, "[Desktop Entry]\nType=Application\nName=Parvel\nExec=/usr/bin/parvel %f\n");
  EXPECT_TRUE(a.isRegistered());
  // The old entry names the same executable, so it is current in spite of its other file name and
  // its %f.
  EXPECT_FALSE(a.isStale());
  a.registerTypes();
  EXPECT_FALSE(QFileInfo::exists(old));
  EXPECT_TRUE(QFileInfo::exists(a.filePath()));

  // Now both files exist and the old one names another program; unregistering must still remove
  // both, or the types would stay registered.
  writeFile(old, "[Desktop Entry]\nType=Application\nName=Parvel\nExec=/elsewhere/parvel %f\n");
  a.unregisterTypes();
  EXPECT_FALSE(QFileInfo::exists(old));
  EXPECT_FALSE(a.isRegistered());
}

TEST(FileAssociation, AnEntryWithoutACommandIsStale) {
  XdgHome home;
  DesktopFileAssociation a("/usr/bin/parvel", {}, [](const QString &) {});
  writeFile(a.filePath(), "[Desktop Entry]\nName=Parvel\n");
  // Being registered depends on the file being there, being stale on the program its Exec names.
  // Without a command no program can match.
  EXPECT_TRUE(a.isRegistered());
  EXPECT_TRUE(a.isStale());
  writeFile(a.filePath(), "[Desktop Entry]\nExec=\"/usr/bin/parvel\" %f\n");
  // The path is compared after unquoting, so needless quotes do not make an entry stale.
  EXPECT_FALSE(a.isStale());
}

TEST(FileAssociation, AFailedWriteAnnouncesNothing) {
  QTemporaryDir dir;
  writeFile(dir.filePath("data/applications"), "a file where the folder should be");
  int refreshed = 0;
  // The data folder is passed in, and its applications path is a plain file, so the write fails
  // before the refresh could run.
  DesktopFileAssociation a("/usr/bin/parvel", dir.filePath("data"), [&](const QString &) { ++refreshed; });
  EXPECT_THROW(a.registerTypes(), AppError);
  EXPECT_EQ(refreshed, 0);
}

} // namespace
