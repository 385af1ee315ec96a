#pragma once
// The frame shared by the GUI tests: a store in a temporary folder, provider
// overrides like the application's, a game pad and a sync transport that are
// never reached, a sample serial, and fixtures for a panel in a shown window
// and for a screen on a navigator. Header-only: only the GUI test programs,
// which link the presentation layer, include it.

#include "application/providers/app_providers.h"
#include "application/settings/reader_settings_notifier.h"
#include "application/speech/speech_controller.h"
#include "core/text/text_open.h"
#include "core/util/errors.h"
#include "data/local/store/local_store.h"
#include "data/platform/gamepad_input.h"
#include "data/sync/sync_service.h"
#include "presentation/ui/navigator.h"
#include "support/async_wait.h"
#include "support/fake_tts_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace parvel::test {

// A serial in Korean: an episode heading ("제n화") and then `paragraphs`
// two-sentence paragraphs per episode.
inline QString sampleSerial(int episodes, int paragraphs = 12, int firstEpisode = 1) {
  const QString sentences[] = {
      QStringLiteral("아침 안개가 강물 위로 천천히 흩어지고 있었다."),
      QStringLiteral("그는 오래된 다리 난간에 기대어 멀리 산등성이를 바라보았다."),
      QStringLiteral("바람이 불 때마다 갈대밭이 은빛으로 출렁였다."),
      QStringLiteral("작은 찻집의 창가에는 어제 내린 빗방울이 아직 남아 있었다."),
  };
  QString t;
  for (int e = 0; e < episodes; ++e) {
    t += QStringLiteral("제%1화\n\n").arg(firstEpisode + e);
    for (int p = 0; p < paragraphs; ++p)
      t += sentences[(e + p) % 4] + u' ' + sentences[(e + p + 1) % 4] + u'\n';
    t += u'\n';
  }
  return t;
}

// Writes `text` as UTF-8 under `folder` and stores its record, titled "강".
inline Book storeTextBook(LocalStore &store, const QString &folder, const QString &text,
                          const QString &name = QStringLiteral("book.txt"), BookKind type = BookKind::text) {
  const QString path = folder + u'/' + name;
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text.toUtf8());
  f.close();
  Book b;
  b.hash = contentHash(normalizeText(text));
  b.title = QStringLiteral("강");
  b.localPath = path;
  b.encoding = QStringLiteral("utf-8");
  b.charCount = text.size();
  b.updatedAt = Instant::now();
  b.type = type;
  store.putBook(b);
  return b;
}

inline void changeReaderSettings(ProviderContainer &providers, const ReaderSettingsChange &c) {
  providers.read(readerSettingsProvider).update([c](const ReaderSettings &s) { return s.copyWith(c); });
}

// A game pad that is always connected and never pressed.
class NoGamepad : public GamepadBackend {
public:
  bool open() override { return true; }
  void update() override {}
  std::optional<PadState> read(int) override { return std::nullopt; }
};

// Puts NoGamepad in place for its lifetime; polling is off again afterwards.
struct GamepadStub {
  GamepadStub() { GamepadInput::setBackend(std::make_unique<NoGamepad>()); }
  ~GamepadStub() {
    GamepadInput::setActive(false);
    GamepadInput::setBackend(nullptr);
  }
  GamepadStub(const GamepadStub &) = delete;
  GamepadStub &operator=(const GamepadStub &) = delete;
};

// A sync transport that is never reached: without a session a full sync skips.
class UnusedSyncBackend : public SyncBackend {
public:
  QCoro::Task<> push(PushPayload) override { throw AppError(QStringLiteral("unused")); }
  QCoro::Task<RemoteState> pull(std::optional<Instant>) override { throw AppError(QStringLiteral("unused")); }
  QCoro::Task<> uploadFilePath(QString, QString) override { throw AppError(QStringLiteral("unused")); }
  QCoro::Task<QByteArray> downloadFile(QString) override { throw AppError(QStringLiteral("unused")); }
};

inline QCoro::Task<bool> noSession() {
  co_return false;
}

// A speech controller over a FakeTtsEngine; the engine is also handed to
// `engine` when given, for tests that drive it.
inline ProviderOverride fakeSpeech(parvel::testing::FakeTtsEngine **engine = nullptr) {
  return ttsControllerProvider.overrideWith([engine](ProviderRef) {
    auto fake = std::make_unique<parvel::testing::FakeTtsEngine>();
    if (engine)
      *engine = fake.get();
    return std::make_unique<TtsController>(std::move(fake), nullptr);
  });
}

// A panel or sheet under test: a shown 720×1000 window, a store in a
// temporary folder and a provider container over it. overrides() adds what a
// test needs besides the store.
class PanelHarness : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.filePath("support"));
    std::vector<ProviderOverride> all{localStoreProvider.overrideWithValue(&store)};
    for (ProviderOverride &o : overrides())
      all.push_back(std::move(o));
    providers = std::make_unique<ProviderContainer>(std::move(all));
    window.resize(720, 1000);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void TearDown() override { providers.reset(); }
  virtual std::vector<ProviderOverride> overrides() { return {}; }

  QTemporaryDir dir;
  LocalStore store;
  std::unique_ptr<ProviderContainer> providers;
  QWidget window;
};

// A screen under test: a shown 480×720 window whose navigator holds a plain
// root page, a store in a temporary folder, providers with no sync service and
// a fake speech engine (engine_), and the game-pad stub.
class ScreenHarness : public ::testing::Test {
protected:
  class RootPage : public Page {};

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.path() + QStringLiteral("/support"));
    providers = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        localStoreProvider.overrideWithValue(&store),
        syncServiceProvider.overrideWithValue(std::shared_ptr<SyncService>()), fakeSpeech(&engine_)});
    gamepad = std::make_unique<GamepadStub>();
    window.resize(480, 720);
    window.setCentralWidget(nav = new Navigator);
    window.show();
    nav->setRoot(new RootPage);
  }
  void TearDown() override {
    nav->clear();
    test::drainQueue(); // the pushes and sheets answered by the tear-down resume while the fixture lives
    gamepad.reset();
  }

  QTemporaryDir dir;
  LocalStore store;
  QMainWindow window;
  Navigator *nav = nullptr;
  std::unique_ptr<ProviderContainer> providers;
  parvel::testing::FakeTtsEngine *engine_ = nullptr;
  std::unique_ptr<GamepadStub> gamepad;
};

} // namespace parvel::test
