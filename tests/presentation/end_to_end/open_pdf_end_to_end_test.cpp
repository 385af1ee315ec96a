// The built application, started with a PDF on its command line, loads
// Poppler with the PDF (its module beside the program) and stores the book;
// a copy of the program without the module beside it shows the PDF failure
// line instead, logs why, and still quits cleanly.

#include "core/util/app_log.h"
#include "data/local/formats/pdf/pdf_file_hash.h"
#include "data/local/store/local_store.h"

#include "support/app_process.h"
#include "support/page_fixtures.h"
#include "support/pdf_builder.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvel {
namespace {

using test::readAll;
using test::rowExists;
using test::waitFor;

// Each test builds one PdfStart, which writes a two-page PDF, takes its hash and seeds a
// local-mode profile, and then calls start() to run a program on that book. While the program
// runs, the test polls the database or the log for the outcome and reads the process's memory map.
// It asks the program to quit before any fatal check on that outcome, and looks into the store or
// the final log only after the exit.
struct PdfStart {
  // Declared first because members are initialised in declaration order and the two paths below
  // are built from it.
  QTemporaryDir dir;
  QString support = dir.filePath(QStringLiteral("support"));
  QString book = dir.filePath(QStringLiteral("books/문서.pdf"));
  QString hash;

  PdfStart() {
    // EXPECT and not ASSERT: the fatal macros return from the function, which a constructor does
    // not allow, so a failed step is recorded and the set-up goes on.
    EXPECT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("books"))));
    EXPECT_TRUE(fixture::PdfBuilder()
                    .linesPage({"The first page of a short document."})
                    .linesPage({"The second page."})
                    .writeTo(book));
    // Taken from the finished file; both tests look for the book's row under this key.
    hash = test::waitTask(pdfFileHash(book));
    LocalStore seed;
    seed.init(support);
    seed.setLocalMode(true);
    // The second test matches its failure line in Korean, the language seeded here.
    seed.saveSettings(QStringLiteral("lang"), QJsonObject{{QStringLiteral("code"), QStringLiteral("ko")}});
    seed.checkpoint();
  }
  void start(QProcess &app, const QString &program) {
    app.setProcessEnvironment(test::isolatedAppEnvironment(dir.path(), support));
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(program, {book});
    // A failure here returns from start() only; the calling test goes on.
    ASSERT_TRUE(app.waitForStarted(10'000));
  }
  QString log() const { return readAll(appLogPathFor(dir.path())); }
  QString maps(const QProcess &app) const {
    // The entry under /proc exists only while the process does, so this has to be read before
    // quitApp().
    return readAll(QStringLiteral("/proc/%1/maps").arg(app.processId()));
  }
};

TEST(OpenPdfEndToEnd, PopplerComesWithTheFirstPdfFromTheModuleBesideTheProgram) {
  PdfStart s;
  QProcess app;
  s.start(app, QStringLiteral(PARVEL_APP_BINARY));
  const QString db = s.support + QStringLiteral("/parvel.db");
  // The result is kept and asserted after quitApp(), since a fatal failure here would leave the
  // test with the program still running.
  const bool stored =
      waitFor([&] { return rowExists(db, "SELECT 1 FROM books WHERE hash = ?1", s.hash); }, 90'000);
  const QString maps = s.maps(app);
  ASSERT_TRUE(test::quitApp(app));
  ASSERT_TRUE(stored) << s.log().toStdString();
  test::expectCleanExit(app, appLogPathFor(s.dir.path()));
  EXPECT_TRUE(maps.contains(QStringLiteral("/libparvel_pdf.so")));
  EXPECT_TRUE(maps.contains(QStringLiteral("/libpoppler.so")));
  LocalStore store;
  store.init(s.support);
  const std::optional<Book> book = store.book(s.hash);
  ASSERT_TRUE(book.has_value());
  EXPECT_EQ(book->type, BookKind::pdf);
  EXPECT_EQ(book->localPath, s.book);
}

TEST(OpenPdfEndToEnd, WithoutTheModuleThePdfFailsWithItsLineAndTheProgramGoesOn) {
  PdfStart s;
  // The program alone in a folder of its own: no module beside it, none in
  // ../lib/parvel (its layers are found by their build paths).
  const QString lonely = s.dir.filePath(QStringLiteral("bin/parvel"));
  ASSERT_TRUE(QDir().mkpath(s.dir.filePath(QStringLiteral("bin"))));
  ASSERT_TRUE(QFile::copy(QStringLiteral(PARVEL_APP_BINARY), lonely));
  QProcess app;
  s.start(app, lonely);
  const bool failed = waitFor([&] { return s.log().contains(QStringLiteral("PDFVIEW FAIL")); }, 90'000);
  const QString maps = s.maps(app);
  // Sampled before the quit, to tell a program that outlived the failure from one that logged it
  // and died.
  const bool running = app.state() == QProcess::Running;
  ASSERT_TRUE(test::quitApp(app));
  ASSERT_TRUE(failed) << s.log().toStdString();
  EXPECT_TRUE(running);
  test::expectCleanExit(app, appLogPathFor(s.dir.path()));
  const QString log = s.log();
  EXPECT_TRUE(log.contains(QStringLiteral("pdf module not loaded: ") +
                           s.dir.filePath("bin/libparvel_pdf.so") + QStringLiteral(": missing")))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("PDFVIEW FAIL PDF 엔진을 불러오지 못했습니다")))
      << log.toStdString();
  EXPECT_FALSE(maps.contains(QStringLiteral("libpoppler"))) << maps.toStdString();
  // A failed open must leave no book behind.
  EXPECT_FALSE(
      rowExists(s.support + QStringLiteral("/parvel.db"), "SELECT 1 FROM books WHERE hash = ?1", s.hash));
}

} // namespace
} // namespace parvel
