// "Show in the file manager" against a FileManager1 service of the test's own,
// on a private session bus that dbus-run-session starts.
#include "explorer_fixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <csignal>

using namespace parvel;
using namespace parvel::explorer_test;

namespace {

// The freedesktop file manager's interface, as far as showing items goes; it
// records each call.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
  QList<QStringList> shown;
  QStringList startupIds;

public slots:
  Q_SCRIPTABLE void ShowItems(const QStringList &uris, const QString &startupId) {
    shown << uris;
    startupIds << startupId;
  }
};

// dbus-run-session around a shell that prints the bus address and its own id,
// then waits; ending the shell ends the session and its bus.
struct SessionBus {
  QProcess session;
  QString address;
  qint64 shellPid = 0;

  bool start() {
    session.start(QStringLiteral("dbus-run-session"),
                  {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("echo \"$DBUS_SESSION_BUS_ADDRESS\"; echo $$; exec sleep 600")});
    if (!session.waitForStarted(10'000))
      return false;
    QStringList lines;
    test::waitUntil(
        [&] {
          while (session.canReadLine())
            lines << QString::fromUtf8(session.readLine()).trimmed();
          return lines.size() >= 2;
        },
        20s);
    if (lines.size() < 2)
      return false;
    address = lines[0];
    shellPid = lines[1].toLongLong();
    return !address.isEmpty() && shellPid > 0;
  }
  ~SessionBus() {
    if (shellPid > 0)
      ::kill(pid_t(shellPid), SIGTERM);
    if (!session.waitForFinished(10'000)) {
      session.kill();
      session.waitForFinished(5000);
    }
  }
};

using RevealTest = ExplorerFixture;

TEST_F(RevealTest, ShowItemsGoesToTheFileManagerElseTheParentFolderOpens) {
  SessionBus bus;
  if (!bus.start())
    GTEST_SKIP() << "dbus-run-session could not start a session bus";
  {
    QDBusConnection managerBus =
        QDBusConnection::connectToBus(bus.address, QStringLiteral("fakeFileManager"));
    QDBusConnection appBus = QDBusConnection::connectToBus(bus.address, QStringLiteral("explorerApp"));
    ASSERT_TRUE(managerBus.isConnected());
    ASSERT_TRUE(appBus.isConnected());
    FakeFileManager manager;
    ASSERT_TRUE(managerBus.registerObject(QString::fromLatin1(FileManagerReveal::kPath), &manager,
                                          QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(managerBus.registerService(QString::fromLatin1(FileManagerReveal::kService)));

    QList<QUrl> openedFolders;
    reveal = std::make_shared<FileManagerReveal>(appBus, [&](const QUrl &url) {
      openedFolders << url;
      return true;
    });
    const QString file = make(QStringLiteral("sub folder/책 파일.txt"));
    startExplorer();
    go(root + QStringLiteral("/sub folder"));
    act(QStringLiteral("책 파일.txt"), QStringLiteral("reveal"));
    ASSERT_TRUE(test::waitUntil([&] { return !manager.shown.isEmpty(); }, 20s));
    EXPECT_EQ(manager.shown.first(), QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
    EXPECT_EQ(QUrl(manager.shown.first().first()).toLocalFile(), file);
    EXPECT_EQ(manager.startupIds.first(), QString());
    EXPECT_TRUE(openedFolders.isEmpty());

    // Without the service the parent folder opens instead.
    ASSERT_TRUE(managerBus.unregisterService(QString::fromLatin1(FileManagerReveal::kService)));
    ASSERT_TRUE(test::waitUntil(
        [&] {
          return !appBus.interface()->isServiceRegistered(QString::fromLatin1(FileManagerReveal::kService));
        },
        10s));
    act(QStringLiteral("책 파일.txt"), QStringLiteral("reveal"));
    ASSERT_TRUE(test::waitUntil([&] { return !openedFolders.isEmpty(); }, 20s));
    EXPECT_EQ(openedFolders.first(), QUrl::fromLocalFile(root + QStringLiteral("/sub folder")));
    EXPECT_EQ(manager.shown.size(), 1);
    nav->clear();
    container.reset();
    reveal.reset();
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("fakeFileManager"));
  QDBusConnection::disconnectFromBus(QStringLiteral("explorerApp"));
}

} // namespace

#include "reveal_test.moc"
