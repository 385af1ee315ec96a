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

TEST(SpeechFailureNotice, AFailedEngineStartIsShownOnce) {
  const AppLang before = appLang();
  setAppLang(AppLang::ko);
  QWidget window;
  window.resize(600, 800);
  window.show();
  auto e = std::make_unique<testing::FakeTtsEngine>();
  e->initError = QStringLiteral("Connection to speech-dispatcher failed");
  testing::FakeTtsEngine *engine = e.get();
  TtsController controller(std::move(e), nullptr);
  showSpeechEngineFailures(controller, &window);
  for (int i = 0; i < 2; ++i) {
    spawn(controller.playFrom(0, QStringLiteral("One."), QStringLiteral("k")));
    // The engine was asked to start and refused; what its failure queued has run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->inits.size() > i; }, 5000));
    ASSERT_TRUE(parvel::test::drainQueue());
  }
  SnackBarHost *host = SnackBarHost::of(&window);
  EXPECT_EQ(host->currentText(),
            QString::fromUtf8("읽어주기를 시작하지 못했습니다: Connection to speech-dispatcher failed"));
  EXPECT_EQ(host->waiting(), 0);
  setAppLang(before);
}

} // namespace
} // namespace parvel
