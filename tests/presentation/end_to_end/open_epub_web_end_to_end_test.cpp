// The built application, handed an EPUB last read in its own layout, shows
// it in the web view and stores the document and the scroll ratio at quit.

#include "application/library/book_opens_as.h"
#include "core/util/app_log.h"
#include "data/local/formats/epub/epub_extract.h"
#include "data/local/formats/epub/epub_loader.h"
#include "data/local/store/local_store.h"

#include "support/app_process.h"
#include "support/epub_builder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvel {
namespace {

using fixture::EpubBuilder;
using test::readAll;

QString paragraphs(const QString &text, int n) {
  QString out;
  for (int i = 0; i < n; ++i)
    out += QStringLiteral("<p>%1 %2</p>").arg(text).arg(i);
  return out;
}

// One run of the built application on the book: it shows the stored
// place, which its page reports once restored, and quits.
struct AppRun {
  bool reported = false;
  bool injected = false;
  bool clean = false;
  QByteArray err;
};

AppRun runOnce(const QTemporaryDir &dir, const QString &support, const QString &path) {
  AppRun run;
  QProcess app;
  QProcessEnvironment env = test::isolatedAppEnvironment(dir.path(), support);
  env.insert("QT_LOGGING_RULES", "parvel.webview.debug=true");
  app.setProcessEnvironment(env);
  QObject::connect(&app, &QProcess::readyReadStandardError, [&] { run.err += app.readAllStandardError(); });
  app.start(QStringLiteral(PARVEL_APP_BINARY), {path});
  EXPECT_TRUE(app.waitForStarted(10'000));
  // The restored document reports where it stands once its script is in.
  QDeadlineTimer deadline(120'000);
  while (!run.err.contains("page message \"scroll\"") && !deadline.hasExpired() &&
         app.state() == QProcess::Running)
    app.waitForReadyRead(200);
  run.reported = run.err.contains("page message \"scroll\"");
  // The engine came in with the web view, from the module beside the program.
  const QString maps = readAll(QStringLiteral("/proc/%1/maps").arg(app.processId()));
  EXPECT_TRUE(maps.contains(QStringLiteral("/libparvel_webview.so")));
  EXPECT_TRUE(maps.contains(QStringLiteral("libQt6WebEngineCore")));
  EXPECT_TRUE(test::quitApp(app));
  run.injected = run.err.contains("page script injected, spine 1");
  run.clean = app.exitCode() == 0 && !readAll(appLogPathFor(dir.path())).contains("UNCAUGHT");
  return run;
}

// Horizontal text and vertical-rl text (which scrolls sideways, right to
// left): the place is shown again and stored again at each quit.
TEST(OpenEpubWebEndToEnd, TheWebViewStoresItsDocumentAndRatioAtQuit) {
  struct Case {
    const char *name;
    QString style;
  };
  const Case cases[] = {{"horizontal", QString()},
                        {"vertical-rl", QStringLiteral("<style>html{writing-mode:vertical-rl}</style>")}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString support = dir.filePath(QStringLiteral("support"));
    const QString path = dir.filePath(QStringLiteral("세 장.epub"));
    ASSERT_TRUE(
        EpubBuilder()
            .title(QStringLiteral("세 장"))
            .chapter("c1.xhtml", EpubBuilder::xhtml(c.style + paragraphs(QStringLiteral("첫째"), 60)))
            .chapter("c2.xhtml", EpubBuilder::xhtml(c.style + paragraphs(QStringLiteral("둘째"), 120)))
            .chapter("c3.xhtml", EpubBuilder::xhtml(c.style + paragraphs(QStringLiteral("셋째"), 60)))
            .writeTo(path));
    const EpubOpenResult opened = openEpubSync(path);
    {
      LocalStore seed;
      seed.init(support);
      seed.setLocalMode(true);
      seed.saveSettings(QStringLiteral("lang"), QJsonObject{{QStringLiteral("code"), QStringLiteral("ko")}});
      Book b = opened.toBook();
      b.localPath = path;
      seed.putBook(b);
      setEpubMode(seed, b.hash, QStringLiteral("web"));
      ReadingProgress p;
      p.bookHash = b.hash;
      p.charOffset = 55;
      p.pageIndex = 1;
      p.scrollRatio = 0.4;
      p.deviceName = QStringLiteral("Other-PC");
      p.updatedAt = Instant::now();
      seed.putProgress(p);
      seed.checkpoint();
    }

    // Quit and start again: the same place both times.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const AppRun run = runOnce(dir, support, path);
      ASSERT_TRUE(run.reported) << run.err.toStdString() << readAll(appLogPathFor(dir.path())).toStdString();
      EXPECT_TRUE(run.injected) << run.err.toStdString();
      EXPECT_TRUE(run.clean);

      LocalStore store;
      store.init(support);
      const std::optional<ReadingProgress> p = store.progress(opened.text.hash);
      ASSERT_TRUE(p.has_value());
      EXPECT_EQ(p->pageIndex, 1);
      ASSERT_TRUE(p->scrollRatio.has_value());
      EXPECT_NEAR(*p->scrollRatio, 0.4, 0.05);
      EXPECT_EQ(p->charOffset, 55); // the text reader's place stays
      EXPECT_EQ(p->deviceName, thisDeviceName());
      EXPECT_EQ(epubModeOf(store, opened.text.hash), QStringLiteral("web"));
      EXPECT_TRUE(QFileInfo::exists(epubBookFolder(store.cacheDir(), opened.text.hash, path) + "/.done"));
    }
  }
}

// The engine is most of a cold start's library loading: a start that shows
// no web view never loads it, nor SDL without a game-pad input.
// What a start loads before its first window: a fresh profile (its first
// window waits for the sign-in check) and a returning user who reads without
// an account (the library screen with its tabs is the first window).
TEST(OpenEpubWebEndToEnd, AStartWithoutAWebViewLoadsNoWebEngine) {
  for (const bool libraryFirst : {false, true}) {
    SCOPED_TRACE(libraryFirst ? "library first" : "fresh profile");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString support = dir.filePath(QStringLiteral("support"));
    if (libraryFirst)
      test::seedLocalUser(support);
    QProcess app;
    QProcessEnvironment env = test::isolatedAppEnvironment(dir.path(), support);
    env.insert("PARVEL_STARTUP_TRACE", "1");
    app.setProcessEnvironment(env);
    QByteArray err;
    QObject::connect(&app, &QProcess::readyReadStandardError, [&] { err += app.readAllStandardError(); });
    app.start(QStringLiteral(PARVEL_APP_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(10'000));
    QDeadlineTimer deadline(120'000);
    while (!err.contains("window exposed") && !deadline.hasExpired() && app.state() == QProcess::Running)
      app.waitForReadyRead(200);
    const bool exposed = err.contains("window exposed");
    const QString maps = readAll(QStringLiteral("/proc/%1/maps").arg(app.processId()));
    ASSERT_TRUE(test::quitApp(app));
    ASSERT_TRUE(exposed) << err.toStdString();
    EXPECT_FALSE(maps.isEmpty());
    // The web engine, Poppler, SDL and QtNetwork come with their modules, on
    // the first web view, PDF, game-pad input and request; libzip (and the
    // libcrypto it links) on the first archive written; the image
    // format plugins on the first image decoded; the GL driver with the web
    // view's shared context.
    for (const char *library : {"libQt6WebEngine", "libparvel_webview", "libpoppler", "libparvel_pdf",
                                "libSDL2", "libparvel_gamepad", "libQt6Network", "libparvel_net", "libzip.so",
                                "libcrypto.so", "/imageformats/"})
      EXPECT_FALSE(maps.contains(QLatin1String(library))) << library << "\n" << maps.toStdString();
    EXPECT_EQ(app.exitCode(), 0);
  }
}

} // namespace
} // namespace parvel
