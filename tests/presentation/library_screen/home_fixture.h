/*
 * Puts a LibraryScreen into a Navigator inside a real window, so tests act on it through clicks,
 * drops and dialogs. SetUp() prepares the store, the fakes and the window; a test then fills the
 * store and calls start(), which builds the container from overrides and the screen from the
 * container. Anything added to extraOverrides must be there before start(). Calling start() again
 * replaces the container, so the navigator has to be cleared and the queue drained first. The wait
 * helpers give null when nothing turns up in time.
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
#include "presentation/reader/encoding_panel.h"
#include "presentation/reader/reader_screen.h"
#include "presentation/root/root_providers.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/navigator.h"
#include "presentation/ui/snack_bar.h"

#include "support/async_wait.h"
#include "support/fake_tts_engine.h"
#include "support/screen_harness.h"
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

// The shared Korean serial.
inline QString serialText(int episodes, int paragraphs = 12, int firstEpisode = 1) {
  return test::sampleSerial(episodes, paragraphs, firstEpisode);
}

// Keeps the file association in plain flags, so no test touches the desktop's real settings. Tests
// set the flags to choose the starting state and read the two counters to see which calls were
// made.
class FakeAssociation : public FileAssociation {
public:
  bool registered = false;
  bool stale = false;
  bool failRegister = false;
  int registers = 0;
  int unregisters = 0;
  bool isRegistered() const override { return registered; }
  bool isStale() const override { return stale; }
  // A refused registration throws before anything changes, so the counter and both flags stay as
  // they were.
  void registerTypes() override {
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

class HomeFixture : public ::testing::Test {
protected:
  // The language is set before the store and the screen exist, since texts are made in whatever
  // language is current.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // An earlier test's account screen reads the language state, which follows the test locale.
    setAppLang(AppLang::ko);
    store.init(dir.filePath(QStringLiteral("support")));
    sync = std::make_shared<SyncService>(store, backend, [] { return test::noSession(); });
    association = std::make_shared<FakeAssociation>();
    gamepad.emplace();
    window.resize(640, 800);
    // The window owns the navigator from here on; nav is only a pointer to it.
    window.setCentralWidget(nav = new Navigator);
    window.show();
  }
  // Pages are closed while the store, the container and the fakes still exist, because a resumed
  // page may use them.
  void TearDown() override {
    nav->clear();
    test::drainQueue(); // the pushes and sheets answered by the tear-down resume while the fixture lives
    gamepad.reset();
  }

  // The home screen over a container like the application's.
  LibraryScreen *start() {
    std::vector<ProviderOverride> all{
        localStoreProvider.overrideWithValue(&store),
        incomingFilesProvider.overrideWithValue(&incoming),
        windowTrayProvider.overrideWithValue(nullptr),
        syncServiceProvider.overrideWithValue(sync),
        fileAssociationProvider.overrideWithValue(std::shared_ptr<FileAssociation>(association)),
        test::fakeSpeech()};
    for (const ProviderOverride &o : extraOverrides)
      all.push_back(o);
    // The extra overrides were copied into the list, so changing extraOverrides after this has no
    // effect on the running screen.
    container = std::make_unique<ProviderContainer>(std::move(all));
    home = new LibraryScreen(*container);
    nav->setRoot(home);
    return home;
  }

  // Creates missing parent folders, so a name such as "Library/a/b/deep.txt" works at once. An
  // existing file is overwritten.
  QString writeFile(const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }

  ReaderScreen *reader() const { return qobject_cast<ReaderScreen *>(nav->top()); }
  // Waits for a reader of that path to be reading on top.
  ReaderScreen *readerOf(const QString &path) {
    // A reader on top may still be loading, or belong to another book, so both its stage and its
    // path must match before it is handed out.
    const bool up = test::waitUntil(
        [&] {
          ReaderScreen *r = reader();
          return r && r->stage() == ReaderScreen::Stage::Reading && r->view()->book().localPath == path;
        },
        10s);
    return up ? reader() : nullptr;
  }

  // Sends the enter event before the drop, as a real drag does; the screen has to accept the first
  // one for the second to mean anything.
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
    // The events do not own the data, and sendEvent() has returned by now, so it is freed here. A
    // drop handler must have read the paths before it returns.
    delete mime;
  }

  QDialog *openConfirmation() {
    QDialog *found = nullptr;
    test::waitUntil(
        [&] {
          // An answered dialog can remain a child of the window for a while, so only a visible one
          // counts.
          for (QDialog *d : window.findChildren<QDialog *>(QStringLiteral("confirmDialog")))
            if (d->isVisible())
              found = d;
          return found != nullptr;
        },
        10s);
    return found;
  }

  QString snack() { return SnackBarHost::of(&window)->currentText(); }

  // Members are destroyed from the bottom up, so the folder, declared first, outlives the store
  // that keeps its files in it.
  QTemporaryDir dir;
  LocalStore store;
  IncomingFileOpens incoming;
  test::UnusedSyncBackend backend;
  std::optional<test::GamepadStub> gamepad;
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
