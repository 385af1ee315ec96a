// The built application, started with a CBZ of real JPEG pages on its command
// line, stores the archive's record as the viewer opens it and quits cleanly.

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

#include <csignal>

namespace parvel {
namespace {

using test::readAll;
using test::rowExists;
using test::waitFor;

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
  {
    LocalStore seed;
    seed.init(support);
    seed.setLocalMode(true);
    seed.saveSettings(QStringLiteral("lang"), QJsonObject{{QStringLiteral("code"), QStringLiteral("ko")}});
    seed.checkpoint();
  }

  QProcess app;
  QProcessEnvironment env = test::isolatedAppEnvironment(dir.path(), support);
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  app.start(QStringLiteral(PARVEL_APP_BINARY), {path});
  ASSERT_TRUE(app.waitForStarted(10'000));

  const QString db = support + QStringLiteral("/parvel.db");
  const bool stored =
      waitFor([&] { return rowExists(db, "SELECT 1 FROM books WHERE hash = ?1", expected.hash); }, 90'000);
  ::kill(pid_t(app.processId()), SIGTERM);
  ASSERT_TRUE(app.waitForFinished(60'000));
  ASSERT_TRUE(stored) << readAll(appLogPathFor(dir.path())).toStdString();
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0);
  EXPECT_FALSE(readAll(appLogPathFor(dir.path())).contains("UNCAUGHT"))
      << readAll(appLogPathFor(dir.path())).toStdString();

  LocalStore store;
  store.init(support);
  const std::optional<Book> book = store.book(expected.hash);
  ASSERT_TRUE(book.has_value());
  EXPECT_EQ(book->encoding, QStringLiteral("zip"));
  EXPECT_EQ(book->type, BookKind::imageArchive);
  EXPECT_EQ(book->charCount, 5);
  EXPECT_EQ(book->localPath, path);
}

} // namespace
} // namespace parvel
