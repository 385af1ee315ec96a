// "Show in the file manager" against a FileManager1 service of the test's own,
// on a private session bus that dbus-run-session starts.
#include "explorer_fixture.h"

#include "core/util/native_names.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A file under the exact bytes of its path.
void writeRaw(const QByteArray &path) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << path.toStdString();
  ASSERT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
}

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
    // The file manager gets the exact bytes of every name, percent-encoded:
    // one that is not UTF-8 is never taken for its twin with a real U+FFFD.
    struct Case {
      const char *what;
      QByteArray name;
      QString row;
      QByteArray inUri;
    };
    const Case cases[] = {
        {"utf-8", "책 파일.txt", QStringLiteral("책 파일.txt"), "%EC%B1%85%20%ED%8C%8C%EC%9D%BC.txt"},
        {"not utf-8", "twin-\xff.txt", QStringLiteral("twin-\\xff.txt"), "twin-%FF.txt"},
        {"a real U+FFFD", "twin-\xef\xbf\xbd.txt", QString::fromUtf8("twin-\xef\xbf\xbd.txt"),
         "twin-%EF%BF%BD.txt"},
    };
    const QString sub = folder(QStringLiteral("sub folder"));
    for (const Case &c : cases)
      writeRaw(nativePath(sub) + '/' + c.name);
    const QByteArray subUri = QUrl::fromLocalFile(sub).toString(QUrl::FullyEncoded).toLatin1();
    ASSERT_TRUE(subUri.endsWith("/sub%20folder"));
    startExplorer();
    go(sub);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      const qsizetype before = manager.shown.size();
      act(c.row, QStringLiteral("reveal"));
      ASSERT_TRUE(test::waitUntil([&] { return manager.shown.size() > before; }, 20s));
      EXPECT_EQ(manager.shown.last(), QStringList{QString::fromLatin1(subUri + '/' + c.inUri)});
      EXPECT_EQ(manager.startupIds.last(), QString());
    }
    EXPECT_EQ(QUrl(manager.shown.first().first()).toLocalFile(), sub + QStringLiteral("/책 파일.txt"));
    EXPECT_TRUE(openedFolders.isEmpty());

    // Without the service the parent folder opens instead, by its exact bytes too.
    ASSERT_TRUE(managerBus.unregisterService(QString::fromLatin1(FileManagerReveal::kService)));
    ASSERT_TRUE(test::waitUntil(
        [&] {
          return !appBus.interface()->isServiceRegistered(QString::fromLatin1(FileManagerReveal::kService));
        },
        10s));
    act(QStringLiteral("책 파일.txt"), QStringLiteral("reveal"));
    ASSERT_TRUE(test::waitUntil([&] { return !openedFolders.isEmpty(); }, 20s));
    EXPECT_EQ(openedFolders.first(), QUrl::fromLocalFile(sub));
    const QByteArray odd = nativePath(root) + "/dir-\xfe";
    ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);
    writeRaw(odd + "/a.txt");
    go(fromNativePath(odd));
    act(QStringLiteral("a.txt"), QStringLiteral("reveal"));
    ASSERT_TRUE(test::waitUntil([&] { return openedFolders.size() > 1; }, 20s));
    EXPECT_EQ(openedFolders.last().toEncoded(),
              QUrl::fromLocalFile(root).toString(QUrl::FullyEncoded).toLatin1() + "/dir-%FE");
    EXPECT_EQ(manager.shown.size(), qsizetype(std::size(cases)));
    nav->clear();
    container.reset();
    reveal.reset();
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("fakeFileManager"));
  QDBusConnection::disconnectFromBus(QStringLiteral("explorerApp"));
}

} // namespace

#include "reveal_test.moc"
