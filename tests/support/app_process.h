#pragma once
// For the tests that start the built application as a process: waiting on a
// condition the process brings about, and reading what it wrote.

#include "data/local/store/local_store.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>

#include <functional>

namespace parvel::test {

// Polls cond every 50 ms for at most ms milliseconds, without running this
// process's event loop (the work happens in the other process).
inline bool waitFor(const std::function<bool()> &cond, int ms) {
  QDeadlineTimer deadline(ms);
  while (!cond()) {
    if (deadline.hasExpired())
      return false;
    QThread::msleep(50);
  }
  return true;
}

// A file's whole text as UTF-8; empty when it cannot be read.
inline QString readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A profile whose user reads without an account and chose Korean, as a
// returning user's: the library screen is the first window.
inline void seedLocalUser(const QString &support) {
  LocalStore seed;
  seed.init(support);
  seed.setLocalMode(true);
  seed.saveSettings(QStringLiteral("lang"), QJsonObject{{QStringLiteral("code"), QStringLiteral("ko")}});
  seed.checkpoint();
}

// The built application's environment in a throw-away profile under `root`:
// offscreen, its own support, documents and configuration folders, its own
// second-launch channel, and no session bus, so that no keyring is reached.
inline QProcessEnvironment isolatedAppEnvironment(const QString &root, const QString &support) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("PARVEL_SUPPORT_DIR", support);
  env.insert("PARVEL_DOCUMENTS_DIR", root + QStringLiteral("/documents"));
  env.insert("TEMP", root);
  env.insert("XDG_RUNTIME_DIR", root);
  env.insert("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=") + root + QStringLiteral("/no-bus"));
  env.insert("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
  env.insert("XDG_DATA_HOME", root + QStringLiteral("/data"));
  return env;
}

// Asks the running application's database, read-only, whether `sql` finds a
// row with ?1 bound to `key`.
inline bool rowExists(const QString &db, const char *sql, const QString &key) {
  sqlite3 *h = nullptr;
  bool found = false;
  if (sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 200);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK) {
      const QByteArray k = key.toUtf8();
      sqlite3_bind_text(st, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
      found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return found;
}

// Ends the application as the desktop does at log-out and waits for it.
inline bool quitApp(QProcess &app) {
  ::kill(pid_t(app.processId()), SIGTERM);
  return app.waitForFinished(60'000);
}

// A clean end: a normal exit with code 0 and no uncaught failure in its log.
inline void expectCleanExit(const QProcess &app, const QString &logPath) {
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0);
  EXPECT_FALSE(readAll(logPath).contains("UNCAUGHT")) << readAll(logPath).toStdString();
}

} // namespace parvel::test
