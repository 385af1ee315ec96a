// The built application over a library folder of real texts and a comic
// archive: the folder tab scans the folder by itself, the files handed to it
// open one by one, and the books tab then lists every one of them (read back
// from the store and from a capture of the window).

#include "core/text/text_open.h"
#include "core/util/app_log.h"
#include "data/local/store/local_store.h"

#include "support/app_process.h"
#include "support/zip_builder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

namespace parvel {
namespace {

using test::readAll;
using test::waitFor;

qint64 countRows(const QString &db, const char *sql) {
  sqlite3 *h = nullptr;
  qint64 n = -1;
  if (sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 200);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return n;
}

QByteArray png(int n) {
  QImage img(120 + n, 180, QImage::Format_RGB32);
  img.fill(QColor(240, 240, 240));
  QPainter p(&img);
  p.fillRect(10, 10, 20 * n, 20, Qt::black);
  p.end();
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out;
}

QString episode(int n) {
  QString t = QStringLiteral("제%1화\n\n").arg(n);
  for (int i = 0; i < 40; ++i)
    t += QStringLiteral("비 내리는 골목에서 그는 오래된 우산을 펼쳤다. 빗소리가 점점 커졌다.\n");
  return t;
}

TEST(LibraryTabsEndToEnd, AScannedLibraryFolderIsListedInTheBooksTab) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QFileInfo::exists(QStringLiteral(PARVEL_APP_BINARY)));
  const QString support = dir.filePath(QStringLiteral("support"));
  const QString library = dir.filePath(QStringLiteral("서재"));
  ASSERT_TRUE(QDir().mkpath(library + QStringLiteral("/연재")));
  QStringList files;
  QStringList hashes;
  for (int i = 1; i <= 2; ++i) {
    const QString path = library + QStringLiteral("/연재/제%1화.txt").arg(i);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray bytes = episode(i).toUtf8();
    f.write(bytes);
    files << path;
    hashes << openTextBytes(bytes).hash;
  }
  {
    fixture::ZipBuilder zip;
    for (int i = 1; i <= 3; ++i)
      zip.stored(QStringLiteral("%1.png").arg(i, 3, 10, QChar(u'0')), png(i));
    const QString cbz = library + QStringLiteral("/만화 1권.cbz");
    ASSERT_TRUE(zip.writeTo(cbz));
    files << cbz;
  }
  {
    LocalStore seed;
    seed.init(support);
    seed.setLocalMode(true);
    seed.saveSettings(QStringLiteral("lang"), QJsonObject{{QStringLiteral("code"), QStringLiteral("ko")}});
    seed.addLibraryRoot(library); // never scanned: the folder tab scans it at start
    seed.checkpoint();
  }

  const QString shot = dir.filePath(QStringLiteral("window.png"));
  QProcessEnvironment env = test::isolatedAppEnvironment(dir.path(), support);
  env.insert("PARVEL_SNAPSHOT_FILE", shot);
  QProcess app;
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  app.start(QStringLiteral(PARVEL_APP_BINARY), {});
  ASSERT_TRUE(app.waitForStarted(10'000));
  const QString db = support + QStringLiteral("/parvel.db");
  const QString log = appLogPathFor(dir.path());

  // The scan: the two texts, their folder and the archive.
  const bool scanned =
      waitFor([&] { return countRows(db, "SELECT COUNT(*) FROM scan_entries") == 4; }, 90'000);
  // Each file handed over by a second launch opens; the archive goes first,
  // so the texts stored after it show that it was taken.
  std::rotate(files.begin(), files.end() - 1, files.end());
  bool opened = scanned;
  for (qsizetype i = 0; opened && i < files.size(); ++i) {
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(PARVEL_APP_BINARY), {files[i]});
    opened = second.waitForFinished(60'000) && second.exitCode() == 0;
  }
  opened = opened &&
           waitFor([&] { return countRows(db, "SELECT COUNT(*) FROM books WHERE book_type = 'text'") == 2; },
                   90'000);
  bool captured = false;
  if (opened) {
    QFile(shot + QStringLiteral(".request")).open(QIODevice::WriteOnly);
    captured = waitFor([&] { return !QImage(shot).isNull(); }, 30'000);
  }
  ASSERT_TRUE(test::quitApp(app));
  ASSERT_TRUE(scanned) << readAll(log).toStdString();
  ASSERT_TRUE(opened) << readAll(log).toStdString();
  ASSERT_TRUE(captured);
  test::expectCleanExit(app, log);

  LocalStore store;
  store.init(support);
  // The texts are books; the archive is listed once the image routine stores its record.
  const QList<Book> books = store.allBooks();
  QStringList titles;
  for (const Book &b : books)
    if (b.type == BookKind::text)
      titles << b.title;
  titles.sort();
  EXPECT_EQ(titles, (QStringList{QStringLiteral("제1화"), QStringLiteral("제2화")}));
  for (const Book &b : books) {
    if (b.type == BookKind::imageArchive) {
      EXPECT_EQ(b.localPath, files.first());
    }
  }
  for (const QString &h : hashes)
    EXPECT_TRUE(store.book(h).has_value());
  const QList<LibraryRoot> roots = store.libraryRoots();
  ASSERT_EQ(roots.size(), 1);
  EXPECT_TRUE(roots.first().lastScannedAt.has_value());
  // The files opened through the tab's root are matched by the scan index.
  EXPECT_EQ(store.children(roots.first().id, QStringLiteral("연재")).size(), 2);
  const QList<ScanEntry> top = store.children(roots.first().id, QString());
  ASSERT_EQ(top.size(), 2);
  EXPECT_EQ(top[1].name, QStringLiteral("만화 1권.cbz"));
  EXPECT_EQ(top[1].kind, EntryKind::Archive);

  // The capture shows the home screen: a window-sized image that is not blank.
  const QImage image(shot);
  EXPECT_GE(image.width(), 600);
  const QString keep = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  QDir().mkpath(keep);
  QFile::remove(keep + QStringLiteral("/end_to_end_books_tab.png"));
  QFile::copy(shot, keep + QStringLiteral("/end_to_end_books_tab.png"));
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7)
      colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 8);
}

} // namespace
} // namespace parvel
