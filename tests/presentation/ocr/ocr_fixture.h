/*
 * Gives each test its own window, navigator and provider container, whose overrides hand out the
 * fixture's own members. A test writes its pages, calls open() and drives the screen through
 * object names. Behind open() runs a coroutine that waits for the screen to close and then fills
 * result and answered. There is room for one answer at a time, so a test closes a screen and waits
 * for answered before it opens the next.
 */
#pragma once
// The recognition screens in a window over a container like the
// application's: a store in a temporary folder, the product's service and the
// cloud services played by FakeService, the settings in an in-memory
// credential store, and a clock that records the job's waits.

#include "application/async/completer.h"
#include "application/ocr/ocr_job.h"
#include "application/ocr/ocr_providers.h"
#include "application/providers/app_providers.h"
#include "application/speech/speech_controller.h"
#include "core/i18n/tr.h"
#include "data/local/store/local_store.h"
#include "data/ocr/ocr_provider_factory.h"
#include "data/platform/gamepad_input.h"
#include "data/remote/api_client.h"
#include "data/sync/sync_service.h"
#include "presentation/ocr/ocr_run_screen.h"
#include "presentation/ocr/ocr_settings_screen.h"
#include "presentation/root/root_providers.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/linear_progress.h"
#include "presentation/ui/live_label.h"
#include "presentation/ui/navigator.h"
#include "presentation/ui/snack_bar.h"
#include "support/async_wait.h"
#include "support/fake_service.h"
#include "support/fake_tts_engine.h"
#include "support/manual_ocr_clock.h"
#include "support/memory_secret_store.h"
#include "support/screen_harness.h"
#include "support/screenshot.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>

namespace parvel::ocr_test {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

using ManualClock = test::ManualOcrClock;

// The result of save() is dropped, so a format Qt cannot write gives an empty array.
inline QByteArray encoded(const QImage &img, const char *format) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, format);
  return out;
}

// A page image that differs per number, so the fake's text names it.
inline QByteArray pageImage(int n, const char *format = "PNG") {
  // Both the width and the count of black pixels carry the number: page 3 is 63 by 40 with pixels
  // 0 to 2 of row 5 black. The same number gives the same bytes, which lets tests compare sent
  // pages with fresh ones.
  QImage img(60 + n, 40, QImage::Format_RGB32);
  img.fill(QColor(250, 250, 250));
  for (int x = 0; x < n && x < img.width(); ++x)
    img.setPixelColor(x, 5, Qt::black);
  return encoded(img, format);
}

class OcrFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    setAppLang(AppLang::ko);
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
    // The store lives in a subfolder, apart from the pages and output files tests put in dir.
    store.init(dir.filePath(QStringLiteral("support")));
    ApiClient::Options o;
    o.baseUrl = service.baseUrl();
    o.timeouts = {5s, 5s};
    api = std::make_shared<ApiClient>(tokens, o);
    service.setTokens(QStringLiteral("A1"), QStringLiteral("R1"));
    tokens.values = {{QStringLiteral("access"), QStringLiteral("A1")},
                     {QStringLiteral("refresh"), QStringLiteral("R1")}};
    // The session check is fixed to noSession() and does not follow the tokens set above.
    sync = std::make_shared<SyncService>(store, backend, [] { return test::noSession(); });
    gamepad.emplace();
    // The default setting; a test that wants another provider replaces secrets.values before
    // open().
    useAzure();
    container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        localStoreProvider.overrideWithValue(&store), windowTrayProvider.overrideWithValue(nullptr),
        apiClientProvider.overrideWith([this](ProviderRef) { return api; }),
        syncServiceProvider.overrideWithValue(sync), ocrSecretStoreProvider.overrideWith([this](ProviderRef) {
          // Non-owning, since secrets is a member and outlives the container.
          return std::shared_ptr<SecretStore>(&secrets, [](SecretStore *) {});
        }),
        test::fakeSpeech()});
    window.resize(560, 720);
    // The window owns the navigator, and nav is only a way to reach it.
    window.setCentralWidget(nav = new Navigator);
    root = new Page;
    root->setObjectName(QStringLiteral("rootPage"));
    nav->setRoot(root);
    window.show();
  }
  void TearDown() override {
    // The order matters: a job parked in a held wait is let go first, then the pages close, and
    // only then is the queue drained.
    clock->releaseAll();
    nav->clear();
    test::drainQueue(); // the pushes and sheets answered by the tear-down resume while the fixture lives
    gamepad.reset();
    // Language and colour scheme are global to the process, so they are put back for the next
    // test.
    setAppLang(AppLang::ko);
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
  }

  // Endpoint and key both come from the fake, so the two sides agree.
  void useAzure() {
    secrets.values = {{ocrkeys::provider, QStringLiteral("azure")},
                      {ocrkeys::azureEndpoint, service.baseUrl()},
                      {ocrkeys::azureKey, service.ocr().azureKey}};
  }
  // Evaluated at each open(), so a change to providerTimeouts counts only for screens opened after
  // it.
  OcrRunScreen::Options options() {
    OcrRunScreen::Options o;
    o.clock = clock;
    o.provider.timeouts = providerTimeouts;
    o.provider.visionUrl = service.baseUrl();
    return o;
  }
  // Sets the first two limits; the rest keep their defaults.
  OcrTimeouts providerTimeouts{5s, 5s};

  // Pushes the run screen through the routine other screens call and keeps
  // what it answers.
  OcrRunScreen *open(OcrSource source) {
    // Cleared first, or the answer of an earlier screen would pass for this one's.
    result.reset();
    answered = false;
    // Not awaited, because the routine ends only when the screen is closed.
    spawn(runAndKeep(std::move(source)));
    EXPECT_TRUE(test::waitUntil([&] { return qobject_cast<OcrRunScreen *>(nav->top()) != nullptr; }));
    auto *screen = qobject_cast<OcrRunScreen *>(nav->top());
    // A source that cannot be opened ends the wait too, so tests of failing sources also come
    // through here.
    EXPECT_TRUE(
        test::waitUntil([&] { return screen->pagesReady() || !screen->sourceError().isEmpty(); }, 20s));
    return screen;
  }
  // Takes the source by value, as the coroutine outlives the caller's argument. The result is
  // stored before answered is set, so whoever sees answered can read it; it is empty when the
  // screen closed without a path.
  QCoro::Task<> runAndKeep(OcrSource source) {
    result = co_await openOcrRun(*nav, *container, std::move(source), options());
    answered = true;
  }

  // The name may hold subfolders, which are created. The file is flushed and closed when f goes
  // out of scope.
  QString writeFile(const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  // The marker tells a missing file from an empty one.
  static QString readText(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
      return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
  }
  // Searches all descendants. A miss is recorded as a failure and gives null, which callers have
  // to expect.
  template <class W = QWidget> W *find(QWidget *in, const char *name) const {
    W *w = in->findChild<W *>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString labelText(QWidget *in, const char *name) const {
    auto *l = find<QLabel>(in, name);
    // A LiveLabel keeps its words in liveText(), so it is asked first; a missing label gives an
    // empty string.
    if (const auto *live = dynamic_cast<const LiveLabel *>(l))
      return live->liveText();
    return l ? l->text() : QString();
  }
  void click(QWidget *in, const char *name) const {
    // click() does nothing on a disabled button, so a press can be tried without checking first.
    if (auto *b = find<QAbstractButton>(in, name))
      b->click();
  }
  bool waitPhase(OcrRunScreen *s, OcrRunScreen::Phase p, milliseconds limit = 30s) const {
    // The phase alone is not enough: the job must have ended too, or the test would go on while it
    // winds down.
    return test::waitUntil([&] { return s->phase() == p && !s->isJobPending(); }, limit);
  }
  QString snack() { return SnackBarHost::of(&window)->currentText(); }
  // The images the fake received for recognition, in order.
  QList<QByteArray> sentImages() const {
    QList<QByteArray> out;
    // Covers the Azure path only; pages sent to the product's server are not in the list.
    for (const test::SeenRequest &r : service.requestsTo(test::FakeService::kAzurePath))
      out.append(r.body);
    return out;
  }
  void shoot(const QString &name) {
    const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
    QDir().mkpath(out);
    EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
    parvel::test::savedShot(&window, out + u'/' + name + QStringLiteral(".png"));
  }

  // Declared first and so destroyed last: the store lets go of its database before the folder is
  // removed.
  QTemporaryDir dir;
  LocalStore store;
  test::FakeService service;
  test::MemorySecretStore tokens;
  test::MemorySecretStore secrets;
  std::shared_ptr<ApiClient> api;
  test::UnusedSyncBackend backend;
  std::optional<test::GamepadStub> gamepad;
  std::shared_ptr<SyncService> sync;
  // Shared with each run screen through options(), so a test can hold and release the waits of a
  // job it has no handle on.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<ProviderContainer> container;
  // Declared after the container, so the screens inside it are destroyed while the container still
  // exists.
  QMainWindow window;
  Navigator *nav = nullptr;
  Page *root = nullptr;
  std::optional<QString> result;
  bool answered = false;
};

} // namespace parvel::ocr_test
