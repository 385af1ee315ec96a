#include "core/util/module_loader.h"
#include "core/util/startup_gate.h"
#include "data/remote/keychain_module.h"
#include "data/remote/secret_store.h"

#include "support/async_wait.h"
#include "support/keyring_child.h"
#include "support/module_files.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;

namespace {

// The test runs itself a second time as a child process: once inside a private
// D-Bus session with an unlocked gnome-keyring, once with no bus at all.
const char *const kChildMode = "PARVEL_KEYRING_CHILD";

void childInSession() {
  KeychainSecretStore store(QStringLiteral("parvel-test"));
  const QString key = QStringLiteral("refresh");
  const QString token =
      QStringLiteral("tok-\u00fc\u00df-") + QString::number(QCoreApplication::applicationPid());

  EXPECT_EQ(wait(store.read(key)), std::nullopt);
  wait(store.write(key, token));
  EXPECT_EQ(wait(store.read(key)), token);
  wait(store.write(key, token + QStringLiteral("-2")));
  EXPECT_EQ(wait(store.read(key)), token + QStringLiteral("-2"));
  // Another service name is another entry.
  EXPECT_EQ(wait(KeychainSecretStore(QStringLiteral("parvel-other")).read(key)), std::nullopt);

  EXPECT_FALSE(anyFileHolds(qEnvironmentVariable("HOME"), token.toUtf8()));

  wait(store.remove(key));
  EXPECT_EQ(wait(store.read(key)), std::nullopt);
  wait(store.remove(key)); // absent: still fine

  // Through the module, the only code that links the secret service client.
  QFile maps(QStringLiteral("/proc/self/maps"));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QByteArray mapped = maps.readAll();
  EXPECT_TRUE(mapped.contains("libparvel_keychain.so"));
  EXPECT_TRUE(mapped.contains("libqt6keychain"));
}

void childWithoutBus() {
  KeychainSecretStore store(QStringLiteral("parvel-test"));
  const QByteArray token = "never-in-clear-" + QByteArray::number(QCoreApplication::applicationPid());
  EXPECT_THROW(wait(store.write(QStringLiteral("refresh"), QString::fromLatin1(token))), SecretStoreError);
  EXPECT_THROW(wait(store.read(QStringLiteral("refresh"))), SecretStoreError);
  EXPECT_FALSE(anyFileHolds(qEnvironmentVariable("HOME"), token));
}

TEST(KeychainSecretStore, KeepsSecretsInARealGnomeKeyring) {
  if (qEnvironmentVariable(kChildMode) == u"session") {
    childInSession();
    return;
  }
  const QString script = keyringSessionScript();
  ASSERT_TRUE(QFileInfo::exists(script)) << script.toStdString();
  const ChildRun run =
      runCurrentTestAsChild(kChildMode, QStringLiteral("session"), {QStringLiteral("/bin/sh"), script},
                            QProcessEnvironment::systemEnvironment(), 120'000);
  if (run.exitCode == 77)
    GTEST_SKIP() << "no gnome-keyring session could be started: " << run.output.trimmed().toStdString();
  EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
}

TEST(KeychainSecretStore, WithoutASecretServiceItFailsAndWritesNothingInClear) {
  if (qEnvironmentVariable(kChildMode) == u"nobus") {
    childWithoutBus();
    return;
  }
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
             QStringLiteral("unix:path=") + home.path() + QStringLiteral("/no-bus"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  const ChildRun run = runCurrentTestAsChild(kChildMode, QStringLiteral("nobus"), {}, env, 120'000);
  EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
}

// The secret service client lives in a module loaded on the first call. A
// module that is missing, is no library or lacks the entry point makes every
// call fail as a desktop without a secret service does, and nothing is kept.
TEST(KeychainSecretStore, WithoutItsModuleEveryCallFailsAsWithoutASecretService) {
  const QString module = QString::fromLatin1(kKeychainModule);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QStringList cases =
      test::unusableModuleFiles(dir.path(), module, QStringLiteral(PARVEL_GAMEPAD_MODULE));
  for (const QString &file : cases) {
    SCOPED_TRACE(file.toStdString());
    setModuleFile(module, file);
    KeychainSecretStore store(QStringLiteral("parvel-test"));
    const QString key = QStringLiteral("refresh");
    for (int round = 0; round < 2; ++round) { // the second from the loader's kept answer
      try {
        wait(store.write(key, QStringLiteral("never-kept")));
        ADD_FAILURE() << "written without a module";
      } catch (const SecretStoreError &e) {
        EXPECT_TRUE(errorText(e).startsWith(QStringLiteral("보안 저장소를 사용할 수 없습니다: ")))
            << errorText(e).toStdString();
      }
      EXPECT_THROW(wait(store.read(key)), SecretStoreError);
      EXPECT_THROW(wait(store.remove(key)), SecretStoreError);
    }
  }
  setModuleFile(module, QStringLiteral(PARVEL_KEYCHAIN_MODULE));
}

// Before the first window's frame (the gate held) a call starts nothing: it
// goes on once the gate opens.
TEST(KeychainSecretStore, ACallWaitsForTheFirstFrame) {
  const QString module = QString::fromLatin1(kKeychainModule);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  setModuleFile(module, dir.filePath(module)); // missing: the answer comes at once when started
  KeychainSecretStore store(QStringLiteral("parvel-test"));
  StartupGate::hold();
  bool failed = false;
  auto call = [&]() -> QCoro::Task<> {
    try {
      co_await store.read(QStringLiteral("refresh"));
    } catch (const SecretStoreError &) {
      failed = true;
    }
  };
  auto running = call();
  QCoreApplication::processEvents();
  EXPECT_FALSE(failed) << "started before the gate opened";
  StartupGate::open();
  EXPECT_TRUE(waitUntil([&] { return failed; }));
  setModuleFile(module, QStringLiteral(PARVEL_KEYCHAIN_MODULE));
}

} // namespace
