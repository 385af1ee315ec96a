/*
 * Sets up a fresh reader environment for each test: a store in a temporary folder, providers with
 * the speech engine replaced, and a navigator in a window with an empty home page at its root.
 * open pushes a reader screen and returns its view once pages exist; shownPanel and closeSheets
 * wait for sheets to come and go, and shownAt and saveShot read the window's picture. Waiting is
 * done by running the event loop with a time limit, and a limit that passes records a failure
 * without ending the test, so callers check returned pointers themselves.
 */
#pragma once
// The reader as a user meets it: the application's look applied, the real
// panels, sheets and dialogs, a navigator in a main window. Only the speech
// engine is played by the test.

#include "application/providers/app_providers.h"
#include "application/settings/reader_settings_notifier.h"
#include "application/speech/speech_controller.h"
#include "core/text/text_open.h"
#include "data/local/store/local_store.h"
#include "data/platform/gamepad_input.h"
#include "presentation/reader/line_list/reader_line_list.h"
#include "presentation/reader/reader_bars.h"
#include "presentation/reader/reader_chrome.h"
#include "presentation/reader/reader_line_model.h"
#include "presentation/reader/reader_screen.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/navigator.h"
#include "presentation/ui/snack_bar.h"

#include "support/fake_tts_engine.h"
#include "support/screen_harness.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace parvel::test {

// Builds the same text on each call, so offsets into it are stable. A paragraph takes three
// neighbouring sentences of the four, starting one further each time: chapter 1 begins with
// sentences 1, 2, 3, then 2, 3, 0. Zero chapters give an empty text.
inline QString chapteredKoreanText(int chapters, int paragraphsEach) {
  const QString sentences[] = {
      QStringLiteral("아침 안개가 강물 위로 천천히 흩어지고 있었다."),
      QStringLiteral("그는 오래된 다리 난간에 기대어 멀리 산등성이를 바라보았다."),
      QStringLiteral("바람이 불 때마다 갈대밭이 은빛으로 출렁였다."),
      QStringLiteral("작은 찻집의 창가에는 어제 내린 빗방울이 아직 남아 있었다."),
  };
  QString t;
  for (int c = 1; c <= chapters; ++c) {
    t += QStringLiteral("제%1화 안개 낀 강\n\n").arg(c);
    for (int p = 0; p < paragraphsEach; ++p) {
      for (int s = 0; s < 3; ++s)
        t += sentences[(p + s + c) % 4] + u' ';
      t += u'\n';
    }
  }
  return t;
}

// One heading, then paragraphs whose three sentences follow each other without spaces. The first
// uses sentences 0, 1, 2 and the second 1, 2, 3.
inline QString chineseText(int paragraphs) {
  const QString sentences[] = {
      QStringLiteral("清晨的雾气慢慢从河面上散开。"),
      QStringLiteral("他靠在古老的桥栏上，远远望着山脊。"),
      QStringLiteral("每当风吹过，芦苇荡便泛起银色的波浪。"),
      QStringLiteral("小茶馆的窗边还留着昨天的雨滴。"),
  };
  QString t = QStringLiteral("第一章 雾中的河\n\n");
  for (int p = 0; p < paragraphs; ++p) {
    for (int s = 0; s < 3; ++s)
      t += sentences[(p + s) % 4];
    t += u'\n';
  }
  return t;
}

// An empty root page: when the reader has been popped, this is what leaves the navigator at depth
// 1.
class HomePage : public Page {};

struct WalkthroughTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.path() + QStringLiteral("/support"));
    std::vector<ProviderOverride> base{localStoreProvider.overrideWithValue(&store),
                                       syncServiceProvider.overrideWithValue(std::shared_ptr<SyncService>()),
                                       ttsControllerProvider.overrideWith([this](ProviderRef) {
                                         std::unique_ptr<TtsEngine> engine;
                                         // A test that wants its own engine sets makeEngine before
                                         // the controller is created; fakeEngine then stays null.
                                         // Otherwise the raw pointer is taken before the move,
                                         // because the controller owns the engine afterwards.
                                         if (makeEngine) {
                                           engine = makeEngine();
                                         } else {
                                           auto fake = std::make_unique<parvel::testing::FakeTtsEngine>();
                                           fakeEngine = fake.get();
                                           engine = std::move(fake);
                                         }
                                         return std::make_unique<TtsController>(std::move(engine), nullptr);
                                       })};
    // Called from SetUp, not from a constructor, so the override in a derived fixture is the one
    // that runs.
    for (ProviderOverride &o : moreOverrides())
      base.push_back(std::move(o));
    providers = std::make_unique<ProviderContainer>(std::move(base));
    gamepad = std::make_unique<test::GamepadStub>();
    // As the application starts: its scheme on every widget.
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
    window.resize(480, 720);
    window.setCentralWidget(nav = new Navigator);
    window.show();
    nav->setRoot(new HomePage);
    // Ten minutes, far beyond any wait in these tests, so neither time runs out in the middle of
    // one. open hands hooks to the screen, so changes have to be made before it.
    hooks.timings.chromeMs = 600000;
    hooks.timings.documentChromeMs = 600000;
  }
  void TearDown() override {
    nav->clear();
    test::drainQueue(); // the pushes and sheets answered by the tear-down resume while the fixture lives
    gamepad.reset();
    // The style sheet belongs to the application, which outlives the fixture, and would otherwise
    // carry over into the next test.
    qApp->setStyleSheet(QString());
  }

  // Providers a test adds to the application's.
  virtual std::vector<ProviderOverride> moreOverrides() { return {}; }

  void setSettings(const ReaderSettingsChange &c) { test::changeReaderSettings(*providers, c); }
  // Sends a change that names only the theme, so it can follow setSettings without repeating the
  // other values.
  void setTheme(ReaderThemeKind kind) {
    ReaderSettingsChange c;
    c.theme = kind;
    setSettings(c);
  }
  Book storeBook(const QString &text, const QString &name = QStringLiteral("book.txt"),
                 BookKind type = BookKind::text) {
    return test::storeTextBook(store, dir.path(), text, name, type);
  }
  ReaderView *open(const Book &b, std::optional<qint64> at = std::nullopt, bool showChrome = false,
                   std::optional<ReaderText> preloaded = std::nullopt) {
    screen = new ReaderScreen(*providers, b, std::move(preloaded), at, showChrome, hooks);
    // Not awaited, because the push gives its answer only when the screen leaves; waiting for it
    // here would keep open from returning.
    started(nav->push<FolderNeighbor>(screen));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->stage() != ReaderScreen::Stage::Loading; }, 10000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return screen->view() && screen->view()->position()->pageInfo(); }, 5000));
    EXPECT_TRUE(test::drainQueue()); // its layout is applied
    return screen->view();
  }
  // Empties result first, so an answer from an earlier screen cannot be mistaken for this one's.
  QCoro::Task<> started(QCoro::Task<std::optional<FolderNeighbor>> push) {
    result.reset();
    result = co_await push;
  }
  static void waitStill(ReaderView *v) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !v->list()->isAnimating(); }, 3000));
    EXPECT_TRUE(test::drainQueue()); // the position reports of the last frame have run
  }
  // The panel of the given type in the open sheet, once it is shown.
  template <class P> P *shownPanel() {
    P *found = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          // The panel and its overlay must both be visible, which rules out a sheet that exists
          // but is hidden. If several match, the last one found wins; if none appears in 5
          // seconds, the result is null.
          for (SheetOverlay *o : window.findChildren<SheetOverlay *>())
            if (o->isVisible())
              if (P *p = o->findChild<P *>(); p && p->isVisible())
                found = p;
          return found != nullptr;
        },
        5000));
    EXPECT_TRUE(test::drainQueue()); // its layout is applied
    return found;
  }
  bool sheetOpen() const {
    for (SheetOverlay *o : window.findChildren<SheetOverlay *>())
      if (o->isVisible())
        return true;
    return false;
  }
  void closeSheets() {
    // Finishes the sheets with an empty answer, as when nothing was chosen.
    for (SheetOverlay *o : window.findChildren<SheetOverlay *>())
      if (o->isVisible())
        o->finish(std::any());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheetOpen(); }, 3000));
    EXPECT_TRUE(test::drainQueue()); // the sheets' answers have run
  }
  // The colour the window shows at a point of a widget.
  QColor shownAt(QWidget *w, QPoint p) {
    // p is in the widget's own coordinates and must fall inside the window. The mapped point is
    // used directly as a pixel position, which holds at a device pixel ratio of 1. Each call
    // renders the whole window.
    const QImage shot = window.grab().toImage();
    const QPoint at = w->mapTo(&window, p);
    return shot.pixelColor(at);
  }
  static double luminance(const QColor &c) {
    // The weights add up to 1, so black gives 0 and white 1. They are applied to the stored
    // channel values without linearising them, which is enough for telling light from dark.
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
  }
  static QString artifacts() {
    const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
    QDir().mkpath(out);
    return out;
  }
  void saveShot(const QString &name) {
    parvel::test::savedShot(&window, artifacts() + u'/' + name + QStringLiteral(".png"));
  }

  // Members are destroyed in reverse order, so the folder declared first outlasts the store that
  // lives in it.
  QTemporaryDir dir;
  std::unique_ptr<test::GamepadStub> gamepad;
  LocalStore store;
  QMainWindow window;
  Navigator *nav = nullptr;
  // Declared after the store, whose address it holds, so it is destroyed first.
  std::unique_ptr<ProviderContainer> providers;
  std::function<std::unique_ptr<TtsEngine>()> makeEngine;
  parvel::testing::FakeTtsEngine *fakeEngine = nullptr;
  ReaderHooks hooks;
  // The screen opened last; the next open replaces the pointer.
  ReaderScreen *screen = nullptr;
  // The outer optional is empty while the push is pending; once it is set, an empty inner one
  // means that the screen left without naming a neighbour.
  std::optional<std::optional<FolderNeighbor>> result;
};

} // namespace parvel::test
