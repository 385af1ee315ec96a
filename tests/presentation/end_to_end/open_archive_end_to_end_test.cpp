// The built application, started with a CBZ of real JPEG pages on its command
// line, stores the archive's record as the viewer opens it and quits cleanly;
// on a real X server (Xvfb, keys typed by xdotool) a page turned before the
// quit is the position the store holds afterwards.

#include "core/util/app_log.h"
#include "data/local/formats/images/archive_image_source.h"
#include "data/local/store/local_store.h"

#include "support/app_process.h"
#include "support/page_fixtures.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>

namespace parvel {
namespace {

using test::readAll;
using test::rowExists;
using test::waitFor;

std::optional<qint64> storedPage(const QString &db, const QString &hash) {
  sqlite3 *h = nullptr;
  std::optional<qint64> page;
  if (sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 200);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT page_index FROM progress WHERE book_hash = ?1", -1, &st, nullptr) ==
        SQLITE_OK) {
      const QByteArray k = hash.toUtf8();
      sqlite3_bind_text(st, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
        page = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return page;
}

QString writeCbz(const QTemporaryDir &dir, int pages) {
  const QString path = dir.filePath(QStringLiteral("books/만화 1권.cbz"));
  fixture::ZipBuilder zip;
  for (int i = 0; i < pages; ++i)
    zip.stored(QStringLiteral("%1.jpg").arg(i + 1, 3, 10, QChar(u'0')), test::imageBytes("JPG", 600, 900, i));
  EXPECT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("books"))));
  EXPECT_TRUE(zip.writeTo(path));
  return path;
}

// xdotool against the X server at `display`; its standard output.
QString xdotool(const QString &display, const QStringList &args, int *exitCode = nullptr) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  p.setProcessEnvironment(env);
  p.start(QStringLiteral("xdotool"), args);
  if (!p.waitForFinished(30'000))
    p.kill();
  if (exitCode)
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST(OpenArchiveEndToEnd, CommandLineCbzIsStoredWithItsHashKindAndPageCount) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString support = dir.filePath(QStringLiteral("support"));
  const QString path = dir.filePath(QStringLiteral("books/만화 1권.cbz"));
  fixture::ZipBuilder zip;
  for (int i = 0; i < 5; ++i)
    zip.stored(QStringLiteral("%1.jpg").arg(i + 1, 3, 10, QChar(u'0')), test::imageBytes("JPG", 600, 900, i));
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("books"))));
  ASSERT_TRUE(zip.writeTo(path));
  const OpenedArchive expected = ArchiveLoader::openSync(path);
  test::seedLocalUser(support);

  QProcess app;
  QProcessEnvironment env = test::isolatedAppEnvironment(dir.path(), support);
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  app.start(QStringLiteral(PARVEL_APP_BINARY), {path});
  ASSERT_TRUE(app.waitForStarted(10'000));

  const QString db = support + QStringLiteral("/parvel.db");
  const bool stored =
      waitFor([&] { return rowExists(db, "SELECT 1 FROM books WHERE hash = ?1", expected.hash); }, 90'000);
  ASSERT_TRUE(test::quitApp(app));
  ASSERT_TRUE(stored) << readAll(appLogPathFor(dir.path())).toStdString();
  test::expectCleanExit(app, appLogPathFor(dir.path()));

  LocalStore store;
  store.init(support);
  const std::optional<Book> book = store.book(expected.hash);
  ASSERT_TRUE(book.has_value());
  EXPECT_EQ(book->encoding, QStringLiteral("zip"));
  EXPECT_EQ(book->type, BookKind::imageArchive);
  EXPECT_EQ(book->charCount, 5);
  EXPECT_EQ(book->localPath, path);
}

TEST(OpenArchiveEndToEnd, APageTurnedBeforeTheQuitIsThePositionStored) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString support = dir.filePath(QStringLiteral("support"));
  const QString path = writeCbz(dir, 5);
  const QString hash = ArchiveLoader::openSync(path).hash;
  test::seedLocalUser(support);
  QProcessEnvironment env = test::isolatedAppEnvironment(dir.path(), support);

  // A real X server of its own; it names its free display on its output.
  QProcess x;
  x.start(QStringLiteral("Xvfb"),
          {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
           QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
           QStringLiteral("800x1000x24")});
  ASSERT_TRUE(x.waitForStarted(10'000)) << "Xvfb is installed by the scripts";
  QByteArray number;
  ASSERT_TRUE(waitFor(
      [&] {
        x.waitForReadyRead(50);
        number += x.readAllStandardOutput();
        return number.contains('\n');
      },
      30'000));
  const QString display = u':' + QString::fromLatin1(number.trimmed());
  struct Stop {
    QProcess &p;
    ~Stop() {
      p.terminate();
      if (!p.waitForFinished(10'000))
        p.kill();
    }
  } stopX{x};

  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("DISPLAY", display);
  QProcess app;
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  app.start(QStringLiteral(PARVEL_APP_BINARY), {path});
  ASSERT_TRUE(app.waitForStarted(10'000));
  const QString db = support + QStringLiteral("/parvel.db");
  const QString pid = QString::number(app.processId());

  // The viewer has opened the book at its first page (its record is stored
  // as it opens); the window is then found by its process and focused.
  ASSERT_TRUE(waitFor([&] { return rowExists(db, "SELECT 1 FROM books WHERE hash = ?1", hash); }, 90'000))
      << readAll(appLogPathFor(dir.path())).toStdString();
  QString window;
  ASSERT_TRUE(waitFor(
      [&] {
        window = xdotool(display, {"search", "--onlyvisible", "--pid", pid}).section(u'\n', -1);
        return !window.isEmpty();
      },
      60'000));
  int focused = -1;
  xdotool(display, {"windowfocus", "--sync", window}, &focused);
  ASSERT_EQ(focused, 0);
  EXPECT_NE(storedPage(db, hash).value_or(0), 1);

  // One press of the space bar (to the focused window) turns to the second page; the 500 ms save
  // writes it while the viewer is open.
  int typed = -1;
  xdotool(display, {"key", "--clearmodifiers", "space"}, &typed);
  ASSERT_EQ(typed, 0);
  const bool turned = waitFor([&] { return storedPage(db, hash) == 1; }, 60'000);

  ASSERT_TRUE(test::quitApp(app));
  ASSERT_TRUE(turned) << readAll(appLogPathFor(dir.path())).toStdString();
  test::expectCleanExit(app, appLogPathFor(dir.path()));

  // After the quit the store holds the turned page.
  LocalStore store;
  store.init(support);
  const std::optional<ReadingProgress> progress = store.progress(hash);
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ(progress->pageIndex, 1);
  EXPECT_EQ(store.book(hash)->charCount, 5);
}

} // namespace
} // namespace parvel
