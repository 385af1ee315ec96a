#include "core/util/module_loader.h"
#include "core/util/startup_gate.h"
#include "data/platform/gamepad_core.h"
#include "data/platform/gamepad_input.h"
#include "gamepad/sdl_gamepad_backend.h"
#include "support/async_wait.h"
#include "support/module_files.h"

#include <SDL.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace parvel;
using namespace std::chrono_literals;

namespace {

const char *name(GamepadButton b) {
  static const char *names[] = {"up", "down", "left", "right", "lb", "rb", "a", "b", "x", "y"};
  return names[int(b)];
}

// Records the callbacks as text, so a table can say what it expects.
struct Recorder {
  std::vector<std::string> events;
  GamepadCore::ButtonFn button() {
    return [this](GamepadButton b, bool down) { events.push_back(std::string(down ? "+" : "-") + name(b)); };
  }
  GamepadCore::StickFn stick() {
    return [this](double v) {
      char text[32];
      std::snprintf(text, sizeof text, "stick %.2f", v);
      events.emplace_back(text);
    };
  }
  std::vector<std::string> take() { return std::exchange(events, {}); }
};

using Events = std::vector<std::string>;

qint16 rawFor(double value) {
  // The raw axis value whose rescaled value is `value` (positive up).
  const double dz = 7849.0 / 32767.0;
  const double v = value == 0 ? 0 : std::copysign(std::abs(value) * (1 - dz) + dz, value);
  return qint16(std::lround(v * 32767.0));
}

TEST(GamepadCore, StickValuesHaveADeadZoneAndRescale) {
  struct Case {
    qint16 raw;
    double value;
  };
  const Case cases[] = {
      {0, 0.0}, {7848, 0.0}, {-7848, 0.0}, {7849, 0.0}, {32767, 1.0}, {-32767, -1.0}, {-32768, -1.0},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(gamepadStickValue(c.raw), c.value, 1e-9) << c.raw;
  EXPECT_NEAR(gamepadStickValue(rawFor(0.5)), 0.5, 1e-4);
  EXPECT_GT(gamepadStickValue(7900), 0.0);
}

TEST(GamepadCore, ButtonEdgesStickSteps) {
  struct Step {
    const char *what;
    bool foreground;
    std::optional<PadState> pad;
    Events expected;
  };
  const quint16 A = 0x1000, Y = 0x8000, UP = 0x0001, START = 0x0010, BACK = 0x0020;
  const Step steps[] = {
      {"nothing held", true, PadState{}, {}},
      {"press A", true, PadState{A, 0}, {"+a"}},
      {"A held", true, PadState{A, 0}, {}},
      {"up joins, A stays", true, PadState{quint16(A | UP), 0}, {"+up"}},
      {"both let go, in table order", true, PadState{}, {"-up", "-a"}},
      {"start and back are not reported", true, PadState{quint16(START | BACK), 0}, {}},
      {"but count as held", true, PadState{quint16(START | BACK | Y), 0}, {"+y"}},
      {"stick to 0.50", true, PadState{Y, rawFor(0.50)}, {"stick 0.50"}},
      {"0.51 is too small a step", true, PadState{Y, rawFor(0.51)}, {}},
      {"0.53 is reported", true, PadState{Y, rawFor(0.53)}, {"stick 0.53"}},
      {"another window in front: all let go", false, PadState{Y, rawFor(0.53)}, {"-y", "stick 0.00"}},
      {"still behind: nothing more", false, PadState{Y, rawFor(0.53)}, {}},
      {"in front again, Y still down", true, PadState{Y, rawFor(0.53)}, {"+y", "stick 0.53"}},
      {"back into the dead zone: one report of 0", true, PadState{Y, 3000}, {"stick 0.00"}},
      {"dead zone again: nothing", true, PadState{Y, -3000}, {}},
      {"full down", true, PadState{Y, -32768}, {"stick -1.00"}},
      {"pad gone: let go once", true, std::nullopt, {"-y", "stick 0.00"}},
      {"still gone: nothing", true, std::nullopt, {}},
  };
  GamepadCore core;
  Recorder rec;
  for (const Step &s : steps) {
    core.tick(
        s.foreground, [&](int slot) { return slot == 0 ? s.pad : std::nullopt; }, rec.button(), rec.stick());
    EXPECT_EQ(rec.take(), s.expected) << s.what;
  }
}

TEST(GamepadCore, ThePadInUseIsTheLowestAnsweringSlotUntilItStopsAnswering) {
  std::array<std::optional<PadState>, 4> pads{};
  GamepadCore core;
  Recorder rec;
  auto tick = [&] {
    core.tick(
        true, [&](int s) { return pads[size_t(s)]; }, rec.button(), rec.stick());
  };
  pads[2] = PadState{0x1000, 0};
  pads[3] = PadState{0x2000, 0};
  tick();
  EXPECT_EQ(core.padSlot(), 2);
  EXPECT_EQ(rec.take(), Events{"+a"});
  pads[0] = PadState{0x4000, 0}; // a pad in a lower slot does not take over
  tick();
  EXPECT_EQ(core.padSlot(), 2);
  EXPECT_EQ(rec.take(), Events{});
  pads[2].reset();
  tick();
  EXPECT_EQ(core.padSlot(), 0);
  EXPECT_EQ(rec.take(), (Events{"-a", "+x"}));
  pads.fill(std::nullopt);
  tick();
  EXPECT_EQ(core.padSlot(), -1);
}

bool mapped(const QString &library) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library.toUtf8());
}

class FakeBackend : public GamepadBackend {
public:
  explicit FakeBackend(bool available, int *opens) : available_(available), opens_(opens) {}
  bool open() override {
    ++*opens_;
    return available_;
  }
  void update() override {}
  std::optional<PadState> read(int slot) override { return slot == 1 ? pad : std::nullopt; }
  static inline std::optional<PadState> pad;

private:
  bool available_;
  int *opens_;
};

class GamepadInputTest : public ::testing::Test {
protected:
  void SetUp() override {
    GamepadInput::setActive(false);
    GamepadInput::onButton = rec.button();
    GamepadInput::onStick = rec.stick();
    GamepadInput::setForegroundTest([this] { return front; });
    FakeBackend::pad = PadState{};
  }
  void TearDown() override {
    GamepadInput::setActive(false);
    GamepadInput::onButton = {};
    GamepadInput::onStick = {};
    GamepadInput::setForegroundTest({});
    GamepadInput::setBackend(nullptr);
  }
  Recorder rec;
  bool front = true;
  int opens = 0;
};

TEST_F(GamepadInputTest, PollsEvery16msOnceAndLetsGoWhenSwitchedOff) {
  GamepadInput::setBackend(std::make_unique<FakeBackend>(true, &opens));
  GamepadInput::setActive(true);
  GamepadInput::setActive(true);
  EXPECT_TRUE(GamepadInput::isPolling());
  EXPECT_EQ(opens, 1);

  FakeBackend::pad = PadState{0x0200, rawFor(-1.0)};
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.events.size() >= 2; }, 2000)) << "the timer polls";
  EXPECT_EQ(rec.take(), (Events{"+rb", "stick -1.00"}));

  GamepadInput::setActive(false);
  EXPECT_FALSE(GamepadInput::isPolling());
  EXPECT_EQ(rec.take(), (Events{"-rb", "stick 0.00"}));
  GamepadInput::setActive(false);
  EXPECT_EQ(rec.take(), Events{}) << "nothing held: no callbacks";
  // The poll timer stopped (not polling above); a poll already queued runs now.
  ASSERT_TRUE(parvel::test::drainQueue());
  EXPECT_EQ(rec.take(), Events{}) << "no poll after switching off";
}

TEST_F(GamepadInputTest, WithoutADeviceLibraryNothingHappensAndALaterCallTriesAgain) {
  GamepadInput::setBackend(std::make_unique<FakeBackend>(false, &opens));
  GamepadInput::setActive(true);
  EXPECT_FALSE(GamepadInput::isPolling());
  GamepadInput::setActive(true);
  EXPECT_EQ(opens, 2);
}

// SDL lives in a module loaded on the first switch-on. A module that is
// missing, is no library or lacks the entry point leaves no game pad and
// nothing else changed; the real one is loaded then.
TEST_F(GamepadInputTest, WithoutItsModuleThereIsNoGamePadAndNothingBreaks) {
  const QString module = QString::fromLatin1(kGamepadModule);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QStringList cases =
      test::unusableModuleFiles(dir.path(), module, QStringLiteral(PARVEL_KEYCHAIN_MODULE));
  for (const QString &file : cases) {
    SCOPED_TRACE(file.toStdString());
    setModuleFile(module, file);
    GamepadInput::setBackend(nullptr);
    GamepadInput::setActive(true);
    EXPECT_FALSE(GamepadInput::isPolling());
    GamepadInput::pollOnce();
    GamepadInput::setActive(false);
    EXPECT_EQ(rec.take(), Events{});
  }
  setModuleFile(module, QStringLiteral(PARVEL_GAMEPAD_MODULE));
  GamepadInput::setBackend(nullptr);
  GamepadInput::setActive(true);
  EXPECT_TRUE(mapped(QStringLiteral("libparvel_gamepad.so")));
}

// A viewer about to open has the module loaded ahead of its switch-on,
// without input being switched on; with a backend set there is nothing to
// load.
TEST_F(GamepadInputTest, APreloadLoadsTheModuleWithoutSwitchingInputOn) {
  const QString module = QString::fromLatin1(kGamepadModule);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Copies under paths of their own: the loader maps each apart from the
  // module other tests of this process loaded.
  auto copy = [&](const QString &folder) {
    const QString file = dir.filePath(folder + QStringLiteral("/") + module);
    EXPECT_TRUE(QDir().mkpath(dir.filePath(folder)));
    EXPECT_TRUE(QFile::copy(QStringLiteral(PARVEL_GAMEPAD_MODULE), file));
    return file;
  };
  const QString withBackend = copy(QStringLiteral("with-backend"));
  setModuleFile(module, withBackend);
  GamepadInput::setBackend(std::make_unique<FakeBackend>(true, &opens));
  GamepadInput::preload().waitForFinished();
  EXPECT_FALSE(mapped(withBackend));

  const QString preloaded = copy(QStringLiteral("preloaded"));
  setModuleFile(module, preloaded);
  GamepadInput::setBackend(nullptr);
  ASSERT_FALSE(mapped(preloaded));
  GamepadInput::preload().waitForFinished();
  EXPECT_TRUE(mapped(preloaded));
  EXPECT_FALSE(GamepadInput::isPolling());
  EXPECT_EQ(rec.take(), Events{});
  setModuleFile(module, QStringLiteral(PARVEL_GAMEPAD_MODULE));
}

// Before the window's first frame (a book handed in at start opens its
// reader then) neither the preload nor the reader's switch-on loads the
// module or opens the pad: both come once the frame is there.
TEST_F(GamepadInputTest, BeforeTheFirstFrameThePadWaitsForIt) {
  struct GateOpened {
    ~GateOpened() { StartupGate::open(); }
  } opened;
  const QString module = QString::fromLatin1(kGamepadModule);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString copy = dir.filePath(module);
  ASSERT_TRUE(QFile::copy(QStringLiteral(PARVEL_GAMEPAD_MODULE), copy));
  setModuleFile(module, copy);
  GamepadInput::setBackend(nullptr);
  StartupGate::hold();
  QFuture<void> preloading = GamepadInput::preload();
  ASSERT_TRUE(parvel::test::drainQueue());
  EXPECT_FALSE(mapped(copy));
  EXPECT_FALSE(preloading.isFinished());
  StartupGate::open();
  ASSERT_TRUE(parvel::test::waitUntil([&] { return preloading.isFinished(); }));
  EXPECT_TRUE(mapped(copy));
  setModuleFile(module, QStringLiteral(PARVEL_GAMEPAD_MODULE));

  GamepadInput::setBackend(std::make_unique<FakeBackend>(true, &opens));
  StartupGate::hold();
  GamepadInput::setActive(true);
  ASSERT_TRUE(parvel::test::drainQueue());
  EXPECT_FALSE(GamepadInput::isPolling());
  EXPECT_EQ(opens, 0);
  StartupGate::open();
  ASSERT_TRUE(parvel::test::waitUntil([] { return GamepadInput::isPolling(); }));
  EXPECT_EQ(opens, 1);

  // Switched off before the frame: nothing is switched on after it.
  GamepadInput::setActive(false);
  StartupGate::hold();
  GamepadInput::setActive(true);
  GamepadInput::setActive(false);
  StartupGate::open();
  ASSERT_TRUE(parvel::test::drainQueue(3));
  EXPECT_FALSE(GamepadInput::isPolling());
}

// The preload also starts SDL's controller part on its worker: the switch-on
// after it takes that backend as it is, opening nothing on the GUI thread.
TEST_F(GamepadInputTest, ASwitchOnAfterAPreloadTakesTheBackendThePreloadOpened) {
  GamepadInput::setBackend(nullptr);
  ASSERT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
  GamepadInput::preload().waitForFinished();
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0)
    GTEST_SKIP() << "SDL could not start its game-controller part here";
  EXPECT_FALSE(GamepadInput::isPolling());
  GamepadInput::setActive(true);
  EXPECT_TRUE(GamepadInput::isPolling());
  GamepadInput::setActive(false);
  // The backend goes with its SDL part.
  GamepadInput::setBackend(nullptr);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
}

TEST_F(GamepadInputTest, InputIsIgnoredWhileTheApplicationIsNotInFront) {
  GamepadInput::setBackend(std::make_unique<FakeBackend>(true, &opens));
  GamepadInput::setActive(true);
  front = false;
  FakeBackend::pad = PadState{0x1000, 0};
  GamepadInput::pollOnce();
  EXPECT_EQ(rec.take(), Events{});
  front = true;
  GamepadInput::pollOnce();
  EXPECT_EQ(rec.take(), Events{"+a"});
}

// The poll runs every frame only while a pad answers and the application is
// in front; otherwise every two seconds, so an idle reader without a pad does not
// wake the GUI thread 60 times a second. Each row is one poll after the last.
TEST_F(GamepadInputTest, ThePollSlowsToEveryTwoSecondsWithoutAPadOrOutOfFront) {
  using std::chrono::milliseconds;
  GamepadInput::setBackend(std::make_unique<FakeBackend>(true, &opens));
  FakeBackend::pad.reset();
  GamepadInput::setActive(true);
  ASSERT_EQ(GamepadInput::pollInterval(), milliseconds(16)) << "fast until the first poll";
  struct Step {
    const char *what;
    bool padThere;
    bool inFront;
    milliseconds interval;
    Events events;
  };
  const Step steps[] = {
      {"no pad", false, true, milliseconds(2000), {}},
      {"a pad comes, a held", true, true, milliseconds(16), {"+a"}},
      {"the window goes to the back", true, false, milliseconds(2000), {"-a"}},
      {"in front again", true, true, milliseconds(16), {"+a"}},
      {"the pad goes", false, true, milliseconds(2000), {"-a"}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    FakeBackend::pad = s.padThere ? std::optional(PadState{0x1000, 0}) : std::nullopt;
    front = s.inFront;
    GamepadInput::pollOnce();
    EXPECT_EQ(GamepadInput::pollInterval(), s.interval);
    EXPECT_EQ(rec.take(), s.events);
  }
  // The timer's own ticks set the pace too: without a pad it slows by itself.
  GamepadInput::setActive(false);
  FakeBackend::pad.reset();
  GamepadInput::setActive(true);
  EXPECT_TRUE(test::waitUntil([] { return GamepadInput::pollInterval() == milliseconds(2000); }));
  GamepadInput::setActive(false);
  EXPECT_EQ(GamepadInput::pollInterval(), std::nullopt);
}

// A pad whose node appears in a device folder when it is plugged in. Its X is
// held for a moment right after it arrives, as a hand presses it, and let go
// long before the two-second look would see it.
class PluggedBackend : public GamepadBackend {
public:
  explicit PluggedBackend(QString folder) : folder_(std::move(folder)) {}
  bool open() override { return true; }
  void update() override {}
  std::optional<PadState> read(int slot) override {
    if (slot != 0 || !plugged)
      return std::nullopt;
    return PadState{quint16(xHeld.hasExpired() ? 0 : 0x4000), 0};
  }
  QString deviceFolder() const override { return folder_; }

  static inline bool plugged = false;
  static inline QDeadlineTimer xHeld;

private:
  QString folder_;
};

TEST_F(GamepadInputTest, APadPluggedInIsSeenAtOnceAndItsFirstPressArrives) {
  using std::chrono::milliseconds;
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  // The folder is made with the first device, as the kernel's is.
  const QString folder = root.filePath(QStringLiteral("input"));
  GamepadInput::setBackend(std::make_unique<PluggedBackend>(folder));
  PluggedBackend::plugged = false;
  GamepadInput::setActive(true);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Idle: one look every two seconds, the last one just made.
    ASSERT_TRUE(test::waitUntil([] { return GamepadInput::pollInterval() == milliseconds(2000); }, 10s));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile node(QStringLiteral("%1/event%2").arg(folder).arg(round));
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();
    PluggedBackend::xHeld.setRemainingTime(1000);
    PluggedBackend::plugged = true;
    ASSERT_TRUE(test::waitUntil([&] { return rec.events.size() >= 2; }, 5s)) << "the press never arrived";
    EXPECT_EQ(rec.take(), (Events{"+x", "-x"}));
    // Unplugged: its node goes, and the poll slows down again.
    PluggedBackend::plugged = false;
    ASSERT_TRUE(node.remove());
  }
  ASSERT_TRUE(test::waitUntil([] { return GamepadInput::pollInterval() == milliseconds(2000); }, 10s));
  EXPECT_EQ(rec.take(), Events{});
}

TEST(SdlGamepad, ButtonsAndTheVerticalAxisMapToTheButtonsWord) {
  struct Case {
    SDL_GameControllerButton sdl;
    quint16 bit;
  };
  const Case cases[] = {
      {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0001},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0002},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0004},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0008},
      {SDL_CONTROLLER_BUTTON_START, 0x0010},
      {SDL_CONTROLLER_BUTTON_BACK, 0x0020},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0100},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
      {SDL_CONTROLLER_BUTTON_A, 0x1000},
      {SDL_CONTROLLER_BUTTON_B, 0x2000},
      {SDL_CONTROLLER_BUTTON_X, 0x4000},
      {SDL_CONTROLLER_BUTTON_Y, 0x8000},
      {SDL_CONTROLLER_BUTTON_GUIDE, 0x0000},
  };
  for (const Case &c : cases) {
    std::array<bool, 21> pressed{};
    pressed[size_t(c.sdl)] = true;
    EXPECT_EQ(buttonsWordFromSdl(pressed), c.bit) << int(c.sdl);
  }
  EXPECT_EQ(leftYFromSdl(32767), -32767) << "pushed down is negative";
  EXPECT_EQ(leftYFromSdl(-32768), 32767) << "pushed up, without overflow";
  EXPECT_EQ(leftYFromSdl(0), 0);
  EXPECT_EQ(gamepadStickValue(leftYFromSdl(32767)), -1.0);
}

TEST(SdlGamepad, OpensAndReadsNothingWithoutPads) {
  SdlGamepadBackend backend;
  if (!backend.open())
    GTEST_SKIP() << "SDL could not start its game-controller part here";
  backend.update();
  EXPECT_EQ(backend.read(-1), std::nullopt);
  EXPECT_EQ(backend.read(4), std::nullopt);
}

} // namespace
