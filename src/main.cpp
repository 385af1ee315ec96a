#include "application/async/spawn.h"
#include "application/error_hooks.h"
#include "application/library/early_library.h"
#include "application/providers/app_providers.h"
#include "application/settings/local_store_settings.h"
#include "application/shell/app_lang_state.h"
#include "application/shell/broken_pipes.h"
#include "application/shell/command_line.h"
#include "application/shell/failure_reasons.h"
#include "application/shell/incoming_file_opens.h"
#include "application/shell/process_end.h"
#include "application/shell/second_launch.h"
#include "application/shell/sync_lifecycle_observer.h"
#include "build_config.h"
#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "core/util/memory_hint.h"
#include "core/util/startup_gate.h"
#include "core/util/startup_trace.h"
#include "data/local/files/file_ops.h"
#include "data/local/formats/epub/epub_extract.h"
#include "data/local/store/app_paths.h"
#include "data/local/store/local_store.h"
#include "data/platform/autostart_entry.h"
#include "data/platform/file_open_channel.h"
#include "data/platform/mpris_player.h"
#include "data/platform/session_bus.h"
#include "presentation/root/app_root.h"
#include "presentation/root/damaged_library_notice.h"
#include "presentation/root/root_providers.h"
#include "presentation/root/write_failure_notice.h"
#include "presentation/shell/window_tray_service.h"
#include "presentation/ui/cjk_fonts.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/font_set_up.h"
#include "presentation/ui/guarded_application.h"
#include "presentation/ui/navigator.h"
#include "presentation/ui/theme_follower.h"

#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace parvel;

// Tells why the start ends, then the process ends with a failure code (never
// a process without a window).
int endStart(const QString &text) {
  // Without a display (offscreen) nobody could close the box.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Parvel"), text);
    box.exec();
  }
  return 1;
}

// A start-up failure: logged like every uncaught error, then told to the user.
int failStart(const QString &what, std::exception_ptr error) {
  reportUncaught(error);
  QString text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    text = errorText(e);
  } catch (...) {
    text = tr(QStringLiteral("알 수 없는 오류"));
  }
  return endStart(what + QStringLiteral("\n\n") + text);
}

// The library cannot be opened. A condition of the machine (a full disk, a
// folder that cannot be written) is said as such and logged as a line; any
// other failure as every uncaught one.
int failStoreOpen(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    const StoreOpenFailure failure = storeOpenFailure(e);
    if (failure.expected)
      appLogf(QStringLiteral("library database not opened: %1\n%2"), errorText(e), failure.text);
    else
      reportUncaught(error);
    return endStart(failure.text);
  } catch (...) {
  }
  return failStart(tr(QStringLiteral("서재 데이터베이스를 열 수 없습니다.")), error);
}

// Rows of the library read before its first frame: more than a tall screen holds.
constexpr int kEarlyLibraryRows = 40;

// After the store's last write: the first screenful's order, for the next
// start's first frame. Most often the list this run sorted, kept at once;
// read again, quitting waits for it a little, not without end.
void keepLibraryOrder(LocalStore &store, LocalStoreSettings &settings) {
  try {
    auto done = std::make_shared<QSemaphore>();
    EarlyLibrary::keepFirstRowsOrder(store, readLibrarySort(settings), kEarlyLibraryRows,
                                     EarlyLibrary::keptOrderFileIn(store.cacheDir()))
        .then(QtFuture::Launch::Sync, [done](bool) { done->release(); });
    (void)done->tryAcquire(1, 3000);
  } catch (...) {
    reportUncaught(std::current_exception());
  }
}

int g_termPipe[2] = {-1, -1};

void onTerminate(int) {
  const char c = 1;
  [[maybe_unused]] auto n = ::write(g_termPipe[1], &c, 1);
}

// SIGTERM and SIGINT take the orderly quit path, as the tray's quit does.
void quitOnTerminate(WindowTrayService &tray) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_termPipe) != 0)
    return;
  auto *notifier = new QSocketNotifier(g_termPipe[0], QSocketNotifier::Read, &tray);
  QObject::connect(notifier, &QSocketNotifier::activated, &tray, [&tray, notifier] {
    char c;
    [[maybe_unused]] auto n = ::read(g_termPipe[0], &c, 1);
    notifier->setEnabled(false);
    guarded([&tray] { tray.quit(); });
  });
  struct sigaction sa = {};
  sa.sa_handler = onTerminate;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

// The window's first exposure opens the start-up gate: what the first frame
// does not need (the keyring) runs after it.
class FirstExposure : public QObject {
public:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Expose && !exposed_) {
      exposed_ = true;
      if (startup_trace::enabled())
        startup_trace::line("window exposed");
      startup_trace::mark("exposed");
      // The expose paints the first frame; the line after it is flushed.
      if (startup_trace::enabled())
        QTimer::singleShot(0, qApp, [] {
          startup_trace::line("window painted");
          startup_trace::mark("painted");
        });
      watched->removeEventFilter(this);
      StartupGate::open();
    }
    return false;
  }

private:
  bool exposed_ = false;
};

// With PARVEL_SNAPSHOT_FILE set, the window is written to that PNG each time
// "<file>.request" appears, after every page above the home screen closed
// through its close path, for the tests that start the built application
// (an offscreen window cannot be captured from outside).
class WindowSnapshots : public QObject {
public:
  WindowSnapshots(QMainWindow &window, QString file) : window_(window), file_(std::move(file)) {
    timer_.setInterval(200);
    connect(&timer_, &QTimer::timeout, this, [this] { guarded([this] { poll(); }); });
    timer_.start();
  }

private:
  void poll() {
    const QString request = file_ + QStringLiteral(".request");
    if (!QFile::exists(request))
      return;
    QFile::remove(request);
    for (Navigator *nav : window_.findChildren<Navigator *>())
      nav->popToRoot();
    // The pages go and the home screen lays out before the capture.
    QTimer::singleShot(300, this, [this] {
      QSaveFile out(file_);
      if (out.open(QIODevice::WriteOnly) && window_.grab().toImage().save(&out, "PNG"))
        out.commit();
    });
  }

  QMainWindow &window_;
  QString file_;
  QTimer timer_;
};

bool systemPrefersDark() {
  const QPalette p = QGuiApplication::palette();
  return p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness();
}

// A later launch hands its file over and leaves before any GUI is set up (the
// window system, fonts and style are most of its cost): true when it did.
// Otherwise `firstInstance` holds the lock when this is the first instance.
bool handOverToFirstInstance(int &argc, char **argv, const QStringList &args,
                             std::unique_ptr<InstanceLock> &firstInstance) {
  firstInstance = FileOpenChannel::claim();
  if (firstInstance)
    return false;
  QCoreApplication handOver(argc, argv);
  if (handOverToRunningInstance(args))
    return true;
  appLog(QStringLiteral("second-launch channel unavailable; starting on its own"));
  return false;
}

// What starts before the application object: the book handed in is read,
// decoded and hashed while the window is made (the open takes the result when
// the file is still the one read), and a returning user's fonts are set up.
// True when a book handed in opens as the first screen.
bool startBesideTheWindow(const QStringList &args) {
  // Set before the application object: the support folder's path needs it.
  QCoreApplication::setApplicationName(QStringLiteral("parvel"));
  // Held before the early open: a very large book waits for the window.
  StartupGate::hold();
  const bool bookOpensFirst = startEarlyBookOpen(argumentsWithoutTray(args));
  if (bookOpensFirst)
    startup_trace::mark("book open started");
  // A profile with a library is a returning user's, whose first window most
  // likely shows text: the fonts are set up beside the rest of the start.
  if (QFile::exists(LocalStore::databaseFileIn(app_paths::supportDir())))
    startFontSetUpAside();
  return bookOpensFirst;
}

// A second launch tries again until the channel listens: it is set up after
// the first frame (the lock already says who is first).
void listenAfterFirstFrame(FileOpenChannel &channel, std::unique_ptr<InstanceLock> firstInstance) {
  auto claimed = std::make_shared<std::unique_ptr<InstanceLock>>(std::move(firstInstance));
  StartupGate::whenOpen(&channel, [&channel, claimed] { channel.listen(std::move(*claimed)); });
}

// What a killed run left is cleared once the window is up.
void clearWhatAKilledRunLeft(const LocalStore &store, QObject *context) {
  // Copies and moves note their temporary names here; what a killed run
  // left is cleared in the background once the window is up.
  fileops::setTransferJournal(app_paths::supportDir() + QStringLiteral("/transfers.journal"));
  StartupGate::whenOpen(context, [] { (void)fileops::recoverTransfersJob(); });
  // Unpackings for the web view that a killed run left half done: listed
  // now, before this run unpacks anything, and removed in the background.
  QStringList unpackings = leftoverEpubUnpackings(store.cacheDir());
  if (!unpackings.isEmpty())
    StartupGate::whenOpen(context, [unpackings = std::move(unpackings)] {
      (void)QtConcurrent::run([unpackings] { return removeEpubUnpackingsSync(unpackings); });
    });
}

// The library list is read on a worker while the window is made: the home
// screen's first frame can show its first rows. Not when a book handed in is
// the first screen: the home is built behind it, once the book is stored.
void startEarlyLibrary(LocalStore &store, LocalStoreSettings &settings) {
  try {
    EarlyLibrary::start(store, readLibrarySort(settings), kEarlyLibraryRows,
                        EarlyLibrary::keptOrderFileIn(store.cacheDir()));
  } catch (...) {
    reportUncaught(std::current_exception()); // the tab reads the library itself
  }
}

// The stored language, its font and the colours; whether they start dark.
bool applyLanguageAndLook(LocalStoreSettings &settings) {
  try {
    applyUiLanguage(readAppLang(settings).lang);
  } catch (...) {
    reportUncaught(std::current_exception());
    applyUiLanguage(appLangFromDevice());
  }
  startup_trace::mark("language");
  applyUiFont(appLang());
  const bool startsDark = systemPrefersDark();
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, startsDark));
  startup_trace::mark("font and colours");
  return startsDark;
}

// Shows the window unless the start is in the tray; its first exposure (or,
// for a window the desktop does not expose, two seconds) opens the gate.
void showFirstWindow(QMainWindow &window, WindowTrayService &tray, const QStringList &args,
                     FirstExposure &firstExposure) {
  if (!(startsInTray(args) && tray.trayAvailable())) {
    window.winId(); // the native window, to watch its first exposure
    window.windowHandle()->installEventFilter(&firstExposure);
    window.show();
    startup_trace::mark("shown");
    // A window the desktop does not expose (started minimised) holds
    // nothing back for long.
    QTimer::singleShot(2000, &tray, [] { StartupGate::open(); });
  } else {
    StartupGate::open(); // no frame to wait for
  }
}

// The providers, the root view and the event loop; the exit code.
int runWindow(GuardedApplication &app, QMainWindow &window, LocalStore &store, IncomingFileOpens &incoming,
              WindowTrayService &tray, const QStringList &args) {
  ProviderContainer container({
      localStoreProvider.overrideWithValue(&store),
      incomingFilesProvider.overrideWithValue(&incoming),
      windowTrayProvider.overrideWithValue(&tray),
      // Read-aloud in the desktop's media controls, when a session bus is
      // there; connected on the first read-aloud, not before the window.
      ttsAudioHandlerProvider.overrideWith(
          [](ProviderRef) { return TtsAudioHandlerPtr(MprisPlayer::create()); }),
  });
  startup_trace::mark("providers");
  SyncLifecycleObserver observer(container);
  // Made inside the window: a tree given its parent later is styled again.
  auto *root = new App(container, &window);
  startup_trace::mark("first screen built");
  window.setCentralWidget(root);
  observer.start();
  FirstExposure firstExposure;
  std::unique_ptr<WindowSnapshots> snapshots;
  if (qEnvironmentVariableIsSet("PARVEL_SNAPSHOT_FILE"))
    snapshots = std::make_unique<WindowSnapshots>(window, qEnvironmentVariable("PARVEL_SNAPSHOT_FILE"));
  showFirstWindow(window, tray, args, firstExposure);
  // A damaged library moved aside at this start is told once, over the
  // first window (the next start opens the fresh file and says nothing).
  if (const std::optional<DamagedDatabase> &damaged = store.damagedAtStart())
    StartupGate::whenOpen(&window,
                          [&window, d = *damaged] { showDamagedLibraryNoticeWhenShown(&window, d); });
  startup_trace::mark("event loop");
  const int code = app.exec();
  // The view goes before the container it reads.
  delete window.takeCentralWidget();
  return code;
}

} // namespace

int main(int argc, char **argv) {
  keepBrokenPipesFromEndingTheProcess(); // before any thread
  startup_trace::mark("main");
  tuneAllocator();
  keepLibrariesFromStartingASessionBus(); // before any thread
  const QStringList args = commandLineArguments(argc, argv);
  if (asksForHelp(args)) {
    std::fputs(usageText().toLocal8Bit().constData(), stdout);
    return 0;
  }
  appLog(startLogLine(QCoreApplication::applicationPid(), args));
  startup_trace::mark("start logged");

  std::unique_ptr<InstanceLock> firstInstance;
  if (handOverToFirstInstance(argc, argv, args, firstInstance))
    return 0;
  startup_trace::mark("instance claimed");
  const bool bookOpensFirst = startBesideTheWindow(args);
  // No Qt::AA_ShareOpenGLContexts here: the shared GL context it makes at
  // once loads the GL driver (tens of ms on a desktop) before any window.
  // The EPUB web view, the only user of GL, makes it before its first view.
  GuardedApplication app(argc, argv);
  // The installed desktop entry's name: the window's application id on
  // Wayland, and how the desktop finds the entry's icon for the window.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(build::kAppId));
  startup_trace::mark("application made");
  installErrorHooks();
  FileOpenChannel channel;
  const bool answersLaunches = firstInstance != nullptr;
  if (firstInstance)
    listenAfterFirstFrame(channel, std::move(firstInstance));

  // The device's language until the stored choice can be read, so a failed
  // start is told in it.
  applyUiLanguage(appLangFromDevice());
  startup_trace::mark("device language");
  LocalStore store;
  try {
    store.init();
  } catch (...) {
    return failStoreOpen(std::current_exception());
  }
  startup_trace::mark("store open");
  if (answersLaunches)
    clearWhatAKilledRunLeft(store, &app);
  LocalStoreSettings settings(store);
  if (!bookOpensFirst)
    startEarlyLibrary(store, settings);
  const bool startsDark = applyLanguageAndLook(settings);
  DesktopThemeFollower themeFollower(startsDark);
  startup_trace::mark("desktop theme asked for later");
  IncomingFileOpens incoming;
  incoming.init(argumentsWithoutTray(args));

  QMainWindow window;
  // The title is the root view's (the product's name, or the open book's).
  // The first size fits the screen's free area (a 768-pixel laptop too).
  const QScreen *screen = QGuiApplication::primaryScreen();
  window.setGeometry(firstWindowGeometry(screen ? screen->availableGeometry() : QRect(), QSize(1100, 800)));
  // A write the disk refuses (full, read-only) is kept, tried again with the
  // next one, and told once in the window.
  installWriteFailureNotice(store, &window);
  XdgAutostartEntry autostart;
  WindowTrayService tray(settings, autostart);
  try {
    tray.init(&window);
  } catch (...) {
    return failStart(tr(QStringLiteral("창을 준비하지 못했습니다.")), std::current_exception());
  }
  startup_trace::mark("window and tray");
  if (answersLaunches)
    answerSecondLaunches(channel, incoming, [&tray] {
      tray.showWindow();
      if (startup_trace::enabled())
        startup_trace::line("file handed over");
    });
  quitOnTerminate(tray);

  const int code = runWindow(app, window, store, incoming, tray, args);
  store.checkpoint();
  keepLibraryOrder(store, settings);
  // Quitting never waits for a running open job (a loader on a huge file).
  return endProcessAfterJobs(code, std::chrono::milliseconds(500));
}
