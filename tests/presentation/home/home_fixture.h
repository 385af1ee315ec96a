/*
 * SetUp prepares the store, sync, gamepad stub and window, but no screen. A test may first fill
 * `extraOverrides` or write files, then calls `start()`, which builds the container from the
 * fixture's own objects and makes the home screen the navigator's root. From there the helpers act
 * through real Qt events and find their results by polling the navigator and the window. TearDown
 * clears the navigator while the container and the store still exist, since the screens were built
 * over them.
 */
#pragma once
// The home screen over a container like the application's, in a window,
// with a store in a temporary folder and fakes for the sync and the desktop.

#include "presentation/library_screen/library_screen.h"

#include "application/providers/app_providers.h"
#include "application/shell/incoming_file_opens.h"
#include "application/speech/speech_controller.h"
#include "core/i18n/tr.h"
#include "core/text/text_open.h"
#include "data/local/store/local_store.h"
#include "data/platform/file_association.h"
#include "data/platform/gamepad_input.h"
#include "data/sync/sync_service.h"
#include "presentation/explorer/explorer_tab.h"
#include "presentation/library_screen/home_stand_ins.h"
#include "presentation/reader/encoding_panel.h"
#include "presentation/reader/reader_screen.h"
#include "presentation/root/root_providers.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/navigator.h"
#include "presentation/ui/snack_bar.h"

#include "support/async_wait.h"
#include "support/fake_tts_engine.h"
#include "support/zip_builder.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

namespace parvel::home_test {

using namespace std::chrono_literals;

// A serial in Korean: an episode heading every `perEpisode` paragraphs.
inline QString serialText(int episodes, int paragraphs = 12, int firstEpisode = 1) {
  const QString sentences[] = {
      QStringLiteral("아침 안개가 강물 위로 천천히 흩어지고 있었다."),
      QStringLiteral("그는 오래된 다리 난간에 기대어 멀리 산등성이를 바라보았다."),
      QStringLiteral("바람이 불 때마다 갈대밭이 은빛으로 출렁였다."),
      QStringLiteral("작은 찻집의 창가에는 어제 내린 빗방울이 아직 남아 있었다."),
  };
  QString t;
  for (int e = 0; e < episodes; ++e) {
    // Numbering starts at `firstEpisode`, so `serialText(2, 12, 5)` yields the headings 제5화 and
    // 제6화, and a second text can continue the first.
    t += QStringLiteral("제%1화\n\n").arg(firstEpisode + e);
    // Each paragraph joins two neighbouring sentences, and the episode number shifts the start:
    // episode 0 opens with sentences 0 and 1, episode 1 with 1 and 2. The remainder wraps the
    // index, so paragraph 3 of episode 0 joins 3 and 0.
    for (int p = 0; p < paragraphs; ++p)
      t += sentences[(e + p) % 4] + u' ' + sentences[(e + p + 1) % 4] + u'\n';
    t += u'\n';
  }
  return t;
}

// Opens successfully but has no pad at any index, so input from a real controller on the test
// machine can't reach the screens.
class GamepadStub : public GamepadBackend {
public:
  bool open() override { return true; }
  void update() override {}
  std::optional<PadState> read(int) override { return std::nullopt; }
};

// The transport is never reached: without a session a full sync skips.
class UnusedBackend : public SyncBackend {
public:
  // None of these four is a coroutine, so the exception leaves at the call itself and not when a
  // task is awaited.
  QCoro::Task<> push(PushPayload) override { throw AppError(QStringLiteral("unused")); }
  QCoro::Task<RemoteState> pull(std::optional<Instant>) override { throw AppError(QStringLiteral("unused")); }
  QCoro::Task<> uploadFilePath(QString, QString) override { throw AppError(QStringLiteral("unused")); }
  QCoro::Task<QByteArray> downloadFile(QString) override { throw AppError(QStringLiteral("unused")); }
};

// Keeps the registration in memory, so tests can set its state beforehand and count the calls
// afterwards without touching the desktop's settings.
class FakeAssociation : public FileAssociation {
public:
  bool registered = false;
  bool stale = false;
  bool failRegister = false;
  int registers = 0;
  int unregisters = 0;
  bool isRegistered() const override { return registered; }
  bool isStale() const override { return stale; }
  void registerTypes() override {
    // Thrown before anything changes, so a failed attempt leaves `registered` and `stale` as they
    // were and isn't counted in `registers`.
    if (failRegister)
      throw AppError(QStringLiteral("no applications folder"));
    ++registers;
    registered = true;
    stale = false;
  }
  void unregisterTypes() override {
    ++unregisters;
    registered = false;
  }
};

inline QCoro::Task<bool> noSession() {
  co_return false;
}

class HomeFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // An earlier test's account screen reads the language state, which follows the test locale.
    setAppLang(AppLang::ko);
    store.init(dir.filePath(QStringLiteral("support")));
    sync = std::make_shared<SyncService>(store, backend, [] { return noSession(); });
    association = std::make_shared<FakeAssociation>();
    GamepadInput::setBackend(std::make_unique<GamepadStub>());
    window.resize(640, 800);
    // The window takes ownership of the navigator; `nav` only borrows it and must not be deleted.
    window.setCentralWidget(nav = new Navigator);
    window.show();
  }
  void TearDown() override {
    nav->clear();
    QTest::qWait(30); // pushes answered by the tear-down resume while the fixture lives
    GamepadInput::setActive(false);
    GamepadInput::setBackend(nullptr);
  }

  // The home screen over a container like the application's.
  LibraryScreen *start() {
    // The store and the incoming files go in as plain addresses, so the fixture has to outlive the
    // container.
    std::vector<ProviderOverride> all{
        localStoreProvider.overrideWithValue(&store),
        incomingFilesProvider.overrideWithValue(&incoming),
        windowTrayProvider.overrideWithValue(nullptr),
        syncServiceProvider.overrideWithValue(sync),
        fileAssociationProvider.overrideWithValue(std::shared_ptr<FileAssociation>(association)),
        ttsControllerProvider.overrideWith([](ProviderRef) {
          return std::make_unique<TtsController>(std::make_unique<parvel::testing::FakeTtsEngine>(), nullptr);
        })};
    // Copied here, so an override added after `start()` has no effect on this container.
    for (const ProviderOverride &o : extraOverrides)
      all.push_back(o);
    // A second call would destroy the earlier container at this point, while the old home screen
    // is still the root.
    container = std::make_unique<ProviderContainer>(std::move(all));
    home = new LibraryScreen(*container);
    nav->setRoot(home);
    return home;
  }

  QString writeFile(const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    // Lets `name` carry subfolders, such as "books/a.txt".
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }

  ReaderScreen *reader() const { return qobject_cast<ReaderScreen *>(nav->top()); }
  // Waits for a reader of that path to be reading on top.
  ReaderScreen *readerOf(const QString &path) {
    const bool up = test::waitUntil(
        [&] {
          ReaderScreen *r = reader();
          // The order matters: the book is looked at only once the reader exists and has reached
          // the Reading stage.
          return r && r->stage() == ReaderScreen::Stage::Reading && r->view()->book().localPath == path;
        },
        10s);
    // Null after ten seconds without a match, so callers should check it before use.
    return up ? reader() : nullptr;
  }

  // Sends the enter and the drop straight to the home screen, aimed at its centre. Both are
  // handled before `sendEvent` returns, and the events don't own the mime data, so it is deleted
  // here afterwards.
  void drop(const QStringList &paths) {
    auto *mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString &p : paths)
      urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    const QPoint at(home->width() / 2, home->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(home, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(home, &dropped);
    delete mime;
  }

  QDialog *openConfirmation() {
    QDialog *found = nullptr;
    test::waitUntil(
        [&] {
          // Hidden dialogs are passed over, as a closed one may still be a child of the window.
          // With several visible, the last one found is returned; with none in time, null.
          for (QDialog *d : window.findChildren<QDialog *>(QStringLiteral("confirmDialog")))
            if (d->isVisible())
              found = d;
          return found != nullptr;
        },
        10s);
    return found;
  }

  QString snack() { return SnackBarHost::of(&window)->currentText(); }

  // Members are destroyed in reverse order: the container goes before the window, the sync service
  // and the store, and the temporary folder goes last, after the store that keeps its files there.
  QTemporaryDir dir;
  LocalStore store;
  IncomingFileOpens incoming;
  UnusedBackend backend;
  std::shared_ptr<SyncService> sync;
  std::shared_ptr<FakeAssociation> association;
  QMainWindow window;
  Navigator *nav = nullptr;
  // Added to the application's overrides by start().
  std::vector<ProviderOverride> extraOverrides;
  std::unique_ptr<ProviderContainer> container;
  LibraryScreen *home = nullptr;
};

} // namespace parvel::home_test
