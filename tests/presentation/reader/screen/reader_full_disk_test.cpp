// Reading on a support folder whose disk fills up: the place (and a bookmark)
// the disk refuses is told once in the UI language, kept, and stored with the
// next write once there is room; nothing ends in the log as uncaught. The
// disk is a real one: a small tmpfs, mounted in a mount namespace of the
// child's own (root, as CI runs; the test says so and skips where it cannot
// mount).
#include "presentation/reader/reader_screen.h"

#include "application/providers/app_providers.h"
#include "application/shell/app_lang_state.h"
#include "core/text/text_open.h"
#include "core/util/app_log.h"
#include "presentation/reader/line_list/reader_line_list.h"
#include "presentation/root/write_failure_notice.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/snack_bar.h"

#include "support/screen_harness.h"
#include "support/screenshot.h"
#include "support/small_disk.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

constexpr const char *kChildEnv = "PARVEL_FULL_DISK_DIR";

QString bookText() {
  QString t = QStringLiteral("제1화 안개 낀 강\n\n");
  for (int p = 0; p < 600; ++p)
    t += QStringLiteral(
        "아침 안개가 강물 위로 천천히 흩어지고 있었다. 바람이 불 때마다 갈대밭이 은빛으로 출렁였다.\n");
  return t;
}

// The reader screen as the application shows it, its support folder on the
// small disk, the refused writes told as main() tells them.
class ReaderFullDisk : public ::testing::Test {
protected:
  class RootPage : public Page {};

  void SetUp() override {
    disk = qEnvironmentVariable(kChildEnv);
    if (disk.isEmpty())
      GTEST_SKIP() << "only runs as the child of TheReaderOnAFullDisk";
    store.init(disk + QStringLiteral("/support"));
    // As main() sets up the window: the colours and style, the notice.
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
    installWriteFailureNotice(store, &window);
    providers = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        localStoreProvider.overrideWithValue(&store),
        syncServiceProvider.overrideWithValue(std::shared_ptr<SyncService>()), test::fakeSpeech()});
    gamepad = std::make_unique<test::GamepadStub>();
    window.resize(480, 720);
    window.setCentralWidget(nav = new Navigator);
    window.show();
    nav->setRoot(new RootPage);
  }
  void TearDown() override {
    if (nav)
      nav->clear();
    test::drainQueue();
    gamepad.reset();
  }

  void wheelDown(ReaderView *view) {
    QWheelEvent wheel(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, -360), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->list()->viewport(), &wheel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->list()->isAnimating(); }, 3000));
    test::drainQueue(2);
  }

  QString disk;
  QTemporaryDir books;
  LocalStore store;
  QMainWindow window;
  Navigator *nav = nullptr;
  std::unique_ptr<ProviderContainer> providers;
  std::unique_ptr<test::GamepadStub> gamepad;
};

QCoro::Task<> pushed(QCoro::Task<std::optional<FolderNeighbor>> push) {
  co_await push;
}

TEST_F(ReaderFullDisk, TellsOnceKeepsThePlaceAndStoresItWhenThereIsRoom) {
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  ASSERT_TRUE(QDir().mkpath(out));
  const Book b = test::storeTextBook(store, books.path(), bookText());
  auto *screen = new ReaderScreen(*providers, b);
  pushed(nav->push<FolderNeighbor>(screen));
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->stage() == ReaderScreen::Stage::Reading; }, 10000));
  ReaderView *view = screen->view();
  test::drainQueue(2);
  SnackBarHost *snack = SnackBarHost::of(&window);

  for (const AppLang lang : {AppLang::ko, AppLang::en}) {
    SCOPED_TRACE(appLangCode(lang).toStdString());
    applyUiLanguage(lang);
    // Korean in the light look, English in the dark one (window and page).
    const bool dark = lang != AppLang::ko;
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
    ReaderSettingsChange look;
    look.theme = dark ? ReaderThemeKind::dark : ReaderThemeKind::light;
    test::changeReaderSettings(*providers, look);
    snack->removeAll();
    // The log emptied into the file: every commit from here must grow it.
    store.checkpoint();
    const QString filler = test::fillDisk(disk);

    wheelDown(view);
    const QString line = lang == AppLang::ko
                             ? QStringLiteral("읽던 위치를 저장하지 못했습니다: 저장 공간이 가득 찼습니다")
                             : QStringLiteral("Couldn't save your reading position: the disk is full");
    ASSERT_TRUE(QTest::qWaitFor([&] { return snack->currentText() == line; }, 5000))
        << snack->currentText().toStdString();
    EXPECT_GE(store.keptWrites(), 1);
    test::savedShot(&window, out + QStringLiteral("/reader_full_disk_%1.png").arg(appLangCode(lang)));

    // More refused writes, a bookmark among them: kept, and told no more.
    const qint64 refused = store.refusedWrites();
    view->addBookmark();
    EXPECT_GT(store.refusedWrites(), refused);
    const qint64 beforeWheel = store.refusedWrites();
    wheelDown(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.refusedWrites() > beforeWheel; }, 5000));
    EXPECT_EQ(store.keptWrites(), 2); // the newest place, the bookmark
    EXPECT_EQ(snack->waiting(), 0);
    EXPECT_EQ(snack->currentText(), line);
    EXPECT_EQ(store.bookmarks(b.hash).size(), lang == AppLang::ko ? 0 : 1);

    // Room again: the next save brings in the place and the bookmark.
    ASSERT_TRUE(QFile::remove(filler));
    wheelDown(view);
    const qint64 newest = view->position()->offset();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return store.keptWrites() == 0 && store.progress(b.hash) &&
                 store.progress(b.hash)->charOffset == newest;
        },
        5000));
    EXPECT_EQ(store.bookmarks(b.hash).size(), lang == AppLang::ko ? 1 : 2);
  }
  applyUiLanguage(AppLang::ko);
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
}

TEST(ReaderFullDiskParent, TheReaderOnAFullDisk) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString disk = root.filePath(QStringLiteral("disk"));
  ASSERT_TRUE(QDir().mkpath(disk));
  if (const QString why = test::smallDiskUnavailable(disk); !why.isEmpty())
    GTEST_SKIP() << why.toStdString();
  const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kChildEnv, disk);
  env.insert("TEMP", root.path()); // the log, off the full disk
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(unshare,
              {"-m", "--propagation", "private", "sh", "-c",
               "mount -t tmpfs -o size=4m tmpfs \"$1\" && exec \"$2\" --gtest_filter='ReaderFullDisk.*'",
               "sh", disk, QCoreApplication::applicationFilePath()});
  ASSERT_TRUE(child.waitForStarted(10000));
  ASSERT_TRUE(child.waitForFinished(180000));
  const QString out = QString::fromLocal8Bit(child.readAll());
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test."))) << out.toStdString();
  EXPECT_FALSE(out.contains(QStringLiteral("SKIPPED"))) << out.toStdString();
  QFile log(appLogPathFor(root.path()));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString logged = QString::fromUtf8(log.readAll());
  EXPECT_FALSE(logged.contains(QStringLiteral("UNCAUGHT"))) << logged.toStdString();
  EXPECT_TRUE(logged.contains(QStringLiteral("write not stored, kept to try again"))) << logged.toStdString();
}

} // namespace
