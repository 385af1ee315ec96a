#include "presentation/reader/speech_failure_notice.h"

#include "application/async/spawn.h"
#include "application/speech/speech_controller.h"
#include "core/i18n/tr.h"
#include "presentation/ui/snack_bar.h"
#include "support/async_wait.h"
#include "support/fake_tts_engine.h"

#include <QTest>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// Each press of play that the engine refuses is told, in the UI language;
// the same line still on screen is not stacked again.
TEST(SpeechFailureNotice, EveryRefusedStartIsShown) {
  const AppLang before = appLang();
  setAppLang(AppLang::en);
  QWidget window;
  window.resize(600, 800);
  window.show();
  auto e = std::make_unique<testing::FakeTtsEngine>();
  e->initError = QStringLiteral("Connection to speech-dispatcher failed");
  testing::FakeTtsEngine *engine = e.get();
  TtsController controller(std::move(e), nullptr);
  showSpeechEngineFailures(controller, &window);
  SnackBarHost *host = SnackBarHost::of(&window);
  const QString line = QStringLiteral("Couldn't start read aloud: Connection to speech-dispatcher failed");
  for (int i = 0; i < 3; ++i) {
    // The line of the press before has gone.
    host->removeAll();
    ASSERT_TRUE(host->currentText().isEmpty());
    spawn(controller.playFrom(0, QStringLiteral("One."), QStringLiteral("k")));
    // The engine was asked to start and refused; what its failure queued has run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->inits.size() > i; }, 5000));
    ASSERT_TRUE(parvel::test::drainQueue());
    EXPECT_EQ(host->currentText(), line) << "press " << i;
    EXPECT_EQ(host->waiting(), 0);
  }
  // Pressed again while the line is up: one line, not a queue of them.
  spawn(controller.playFrom(0, QStringLiteral("One."), QStringLiteral("k")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine->inits.size() == 4; }, 5000));
  ASSERT_TRUE(parvel::test::drainQueue());
  EXPECT_EQ(host->currentText(), line);
  EXPECT_EQ(host->waiting(), 0);
  setAppLang(before);
}

} // namespace
} // namespace parvel
