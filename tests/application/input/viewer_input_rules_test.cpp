/*
 * Pins the rules that turn viewer input into the one step a viewer should take. Keys and pad
 * buttons go through tables that pair an event and a context with the expected ViewerStep, whose
 * last field says whether the input was taken or left for others. Wheel deltas, scroll distances
 * and tap positions are checked as plain calculations. The press tracker is the one part with
 * state, so its cases run whole sequences of press, move, long press and release, each on a fresh
 * tracker.
 */
#include "application/input/viewer_input_rules.h"

#include <gtest/gtest.h>

namespace parvel {
namespace {

using K = ViewerStepKind;
using P = KeyPhase;

// Logical ids of letters are their lower-case characters, here f and t.
constexpr qint64 kF = 0x66;
constexpr qint64 kT = 0x74;

// One key event with its setting and outcome. `bound` is the action already looked up for the key,
// so the rules under test never consult the bindings themselves; empty means the key is unbound.
struct KeyRow {
  const char *what;
  P phase;
  qint64 id;
  Qt::KeyboardModifiers mods;
  std::optional<KeyAction> bound;
  ViewerInputContext context;
  ViewerStep expected;
};

// The defaults describe a text reader with volume keys off, the pad on and a neighbour on both
// sides. The arguments are positional, so a row that changes a late one spells out those before
// it: ctx(false, true, true, false) differs only in having no next book.
ViewerInputContext ctx(bool volume = false, bool pad = true, bool prev = true, bool next = true,
                       ViewerInputProfile profile = ViewerInputProfile::reader()) {
  ViewerInputContext c;
  c.profile = profile;
  c.volumeKeyTurn = volume;
  c.gamepadInput = pad;
  c.hasPrev = prev;
  c.hasNext = next;
  return c;
}

// Without arguments this is an input that is swallowed but causes nothing, which differs from
// passed(): nobody else gets to act on it.
ViewerStep taken(K kind = K::none, int dir = 0) {
  return {kind, dir, true};
}
ViewerStep passed() {
  return {K::none, 0, false};
}

// The fixed keys are judged before the bindings: Space bound to ttsToggle still turns the page on
// key-down. Only where a fixed rule does not apply, as on Space's release, does the bound action
// decide.
TEST(ViewerInputRules, KeysDownRepeatAndUp) {
  const auto none = std::optional<KeyAction>();
  const Qt::KeyboardModifiers no = Qt::NoModifier;
  // Bindings fall into two groups. Scroll and page actions own the whole key stroke, so their
  // repeats and releases are taken even when nothing happens. Episode, speech and theme actions
  // are one-shot: they act on the down and pass the rest. A missing neighbour also differs by
  // source, since r1 without a next book is taken with no step, while a key bound to nextEpisode
  // is passed on.
  const KeyRow rows[] = {
      // Control+F opens search on key-down only; F alone goes to the bindings.
      {"ctrl+f down", P::down, kF, Qt::ControlModifier, none, ctx(), taken(K::openSearch)},
      {"ctrl+f repeat", P::repeat, kF, Qt::ControlModifier, none, ctx(), passed()},
      {"f alone", P::down, kF, no, none, ctx(), passed()},
      {"ctrl+f in the image viewer", P::down, kF, Qt::ControlModifier, none,
       ctx(false, true, true, true, ViewerInputProfile::imageWebtoon()), passed()},
      // Space pages on down and repeat, back with Shift, even when bound.
      {"space down", P::down, logical_keys::space, no, KeyAction::ttsToggle, ctx(), taken(K::pageStep, +1)},
      {"space repeat", P::repeat, logical_keys::space, no, none, ctx(), taken(K::pageStep, +1)},
      {"shift+space", P::down, logical_keys::space, Qt::ShiftModifier, none, ctx(), taken(K::pageStep, -1)},
      // Its release goes on to the bindings.
      {"space up unbound", P::up, logical_keys::space, no, none, ctx(), passed()},
      {"space up bound to scroll", P::up, logical_keys::space, no, KeyAction::scrollDown, ctx(),
       taken(K::stopKeyScroll)},
      {"space up bound to page", P::up, logical_keys::space, no, KeyAction::pageDown, ctx(), taken()},
      // Volume keys only with the setting on.
      {"volume down off", P::down, logical_keys::volumeDown, no, none, ctx(false), passed()},
      {"volume down on", P::down, logical_keys::volumeDown, no, none, ctx(true), taken(K::pageStep, +1)},
      {"volume up repeat on", P::repeat, logical_keys::volumeUp, no, none, ctx(true), taken(K::pageStep, -1)},
      {"volume up key-up on", P::up, logical_keys::volumeUp, no, none, ctx(true), passed()},
      // Game keys on key-down while the pad setting is on.
      {"game a", P::down, game_keys::a, no, none, ctx(), taken(K::pageStep, +1)},
      {"game b", P::down, game_keys::b, no, none, ctx(), taken(K::pageStep, -1)},
      {"game x", P::down, game_keys::x, no, none, ctx(), taken(K::toggleChrome)},
      {"game y", P::down, game_keys::y, no, none, ctx(), taken(K::ttsToggle)},
      {"game y in the viewer", P::down, game_keys::y, no, none,
       ctx(false, true, true, true, ViewerInputProfile::imagePaged()), passed()},
      {"game l1", P::down, game_keys::l1, no, none, ctx(), taken(K::openNeighbor, -1)},
      {"game r1 without next", P::down, game_keys::r1, no, none, ctx(false, true, true, false), taken()},
      {"game a repeat", P::repeat, game_keys::a, no, none, ctx(), passed()},
      {"game a pad off", P::down, game_keys::a, no, none, ctx(false, false), passed()},
      // The bindings.
      {"scroll down down", P::down, logical_keys::arrowDown, no, KeyAction::scrollDown, ctx(),
       taken(K::startKeyScroll, +1)},
      {"scroll down repeat", P::repeat, logical_keys::arrowDown, no, KeyAction::scrollDown, ctx(), taken()},
      {"scroll down up", P::up, logical_keys::arrowDown, no, KeyAction::scrollDown, ctx(),
       taken(K::stopKeyScroll)},
      {"scroll up down", P::down, logical_keys::arrowUp, no, KeyAction::scrollUp, ctx(),
       taken(K::startKeyScroll, -1)},
      {"paged viewer scroll down", P::down, logical_keys::arrowDown, no, KeyAction::scrollDown,
       ctx(false, true, true, true, ViewerInputProfile::imagePaged()), taken(K::pageStep, +1)},
      {"paged viewer scroll repeat", P::repeat, logical_keys::arrowDown, no, KeyAction::scrollDown,
       ctx(false, true, true, true, ViewerInputProfile::imagePaged()), taken(K::pageStep, +1)},
      {"paged viewer scroll up", P::up, logical_keys::arrowDown, no, KeyAction::scrollDown,
       ctx(false, true, true, true, ViewerInputProfile::imagePaged()), taken()},
      {"page down down", P::down, logical_keys::pageDown, no, KeyAction::pageDown, ctx(),
       taken(K::pageStep, +1)},
      {"page up repeat", P::repeat, logical_keys::pageUp, no, KeyAction::pageUp, ctx(),
       taken(K::pageStep, -1)},
      {"page up up", P::up, logical_keys::pageUp, no, KeyAction::pageUp, ctx(), taken()},
      {"next episode", P::down, logical_keys::arrowRight, no, KeyAction::nextEpisode, ctx(),
       taken(K::openNeighbor, +1)},
      {"next episode without next", P::down, logical_keys::arrowRight, no, KeyAction::nextEpisode,
       ctx(false, true, true, false), passed()},
      {"prev episode repeat", P::repeat, logical_keys::arrowLeft, no, KeyAction::prevEpisode, ctx(),
       passed()},
      {"tts toggle down", P::down, kT, no, KeyAction::ttsToggle, ctx(), taken(K::ttsToggle)},
      {"tts toggle up", P::up, kT, no, KeyAction::ttsToggle, ctx(), passed()},
      {"theme next down", P::down, kT, no, KeyAction::themeNext, ctx(), taken(K::themeNext)},
      {"theme next in the viewer", P::down, kT, no, KeyAction::themeNext,
       ctx(false, true, true, true, ViewerInputProfile::imageWebtoon()), passed()},
      {"unbound", P::down, kT, no, none, ctx(), passed()},
  };
  for (const KeyRow &r : rows) {
    SCOPED_TRACE(r.what);
    // The key is built from its id alone, so a row needs no Qt key code.
    const HardwareKeyEvent e{r.phase, LogicalKey::fromId(r.id), r.mods};
    EXPECT_EQ(viewerKeyStep(e, r.bound, r.context), r.expected);
  }
}

// Pad buttons come as pressed or released, with no repeat phase. Unlike keys, every row expects
// the input to be taken, even when the button has nothing to do, such as a release, y in the image
// viewer or dpad right without a next book.
TEST(ViewerInputRules, GamepadButtons) {
  using B = GamepadButton;
  const ViewerInputContext reader = ctx();
  // No previous and no next book, so the neighbour buttons have nowhere to go.
  const ViewerInputContext lonely = ctx(false, true, false, false);
  // In the paged viewer there is nothing to scroll continuously, so a dpad press becomes one page
  // step and its release stops nothing.
  const ViewerInputContext paged = ctx(false, true, true, true, ViewerInputProfile::imagePaged());
  struct Row {
    const char *what;
    B button;
    bool pressed;
    ViewerInputContext context;
    ViewerStep expected;
  } rows[] = {
      {"dpad down pressed", B::dpadDown, true, reader, taken(K::startKeyScroll, +1)},
      {"dpad down released", B::dpadDown, false, reader, taken(K::stopKeyScroll)},
      {"dpad up pressed", B::dpadUp, true, reader, taken(K::startKeyScroll, -1)},
      {"dpad up paged", B::dpadUp, true, paged, taken(K::pageStep, -1)},
      {"dpad up released paged", B::dpadUp, false, paged, taken()},
      {"a", B::a, true, reader, taken(K::pageStep, +1)},
      {"b", B::b, true, reader, taken(K::pageStep, -1)},
      {"a released", B::a, false, reader, taken()},
      {"x", B::x, true, reader, taken(K::toggleChrome)},
      {"y", B::y, true, reader, taken(K::ttsToggle)},
      {"y in the viewer", B::y, true, paged, taken()},
      {"lb", B::lb, true, reader, taken(K::openNeighbor, -1)},
      {"dpad left", B::dpadLeft, true, reader, taken(K::openNeighbor, -1)},
      {"rb", B::rb, true, reader, taken(K::openNeighbor, +1)},
      {"dpad right alone", B::dpadRight, true, lonely, taken()},
      {"rb released", B::rb, false, reader, taken()},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(viewerPadStep(r.button, r.pressed, r.context), r.expected);
  }
}

TEST(ViewerInputRules, WheelNotchesAndPixelDeltas) {
  using W = WheelInput::Kind;
  // Qt reports 120 angle units for a usual wheel notch, negative when turning down. The rule
  // halves the vertical angle and flips its sign, so -120 gives 60 and a fine step of -15 gives
  // 7.5. Pixel deltas, when present, replace the angle and keep both size and sign: 14 stays 14.
  // Purely horizontal input yields the default, empty WheelInput.
  struct Row {
    const char *what;
    QPoint angle;
    QPoint pixels;
    WheelInput expected;
  } rows[] = {
      {"one notch down", {0, -120}, {}, {W::wheel, 60.0}},
      {"one notch up", {0, 120}, {}, {W::wheel, -60.0}},
      {"two notches down", {0, -240}, {}, {W::wheel, 120.0}},
      {"a fine wheel step", {0, -15}, {}, {W::wheel, 7.5}},
      {"horizontal scroll", {120, 0}, {}, {}},
      {"touch-pad pixels win over the angle", {0, -120}, {0, 14}, {W::pan, 14.0}},
      {"touch-pad sideways", {0, 0}, {9, 0}, {}},
      {"nothing", {}, {}, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(wheelInputOf(r.angle, r.pixels), r.expected);
  }
  // With the defaults (3 lines, 17.0, 1.75) one notch is three rendered lines.
  EXPECT_DOUBLE_EQ(viewer_motion::wheel(60, 3, 17.0, 1.75), 89.25);
}

TEST(ViewerInputRules, Distances) {
  // A page step covers nine tenths of the given extent, so 1000 gives 900 and a tenth of the old
  // view stays visible.
  EXPECT_DOUBLE_EQ(viewer_motion::pageStep(+1, 1000), 900.0);
  EXPECT_DOUBLE_EQ(viewer_motion::pageStep(-1, 1000), -900.0);
  EXPECT_DOUBLE_EQ(viewer_motion::keyScrollTick(+1, 4), 19.2);
  // The stick's sign is reversed, so a positive deflection moves back. The response is not linear:
  // half deflection gives 14.4, a quarter of the 57.6 at full deflection.
  EXPECT_DOUBLE_EQ(viewer_motion::stickTick(0.5, 4), -14.4);
  EXPECT_DOUBLE_EQ(viewer_motion::stickTick(-1.0, 4), 57.6);
}

// Both axes split into back, middle and forward. For the reader the middle runs from 35% to 65% of
// the height with both ends included, so of 1000 pixels 349 is back, 350 and 650 are middle and
// 651 is forward.
TEST(ViewerInputRules, TapZones) {
  struct Row {
    double pos;
    TapZone expected;
  };
  // The reader: bands of a 1,000-pixel window height; the bounds belong to the middle.
  for (const Row &r : {Row{349, TapZone::back}, Row{350, TapZone::middle}, Row{500, TapZone::middle},
                       Row{650, TapZone::middle}, Row{651, TapZone::forward}}) {
    SCOPED_TRACE(r.pos);
    EXPECT_EQ(verticalTapZone(r.pos, 1000), r.expected);
  }
  // The image viewer: bands of the width, mirrored right to left.
  EXPECT_EQ(horizontalTapZone(200, 1000, false), TapZone::back);
  // The horizontal samples sit well inside their bands or at 300 and 700, so the exact edge
  // between 200 and 300 is not fixed here.
  EXPECT_EQ(horizontalTapZone(300, 1000, false), TapZone::middle);
  EXPECT_EQ(horizontalTapZone(700, 1000, false), TapZone::middle);
  EXPECT_EQ(horizontalTapZone(800, 1000, false), TapZone::forward);
  // Right to left swaps only the meaning of the outer bands: 200 goes forward where it went back
  // before.
  EXPECT_EQ(horizontalTapZone(200, 1000, true), TapZone::forward);
  EXPECT_EQ(horizontalTapZone(800, 1000, true), TapZone::back);
}

TEST(ViewerInputRules, PressTapLongPressAndLoss) {
  using R = PressTracker::Release;
  {
    SCOPED_TRACE("a still press is a tap");
    PressTracker p;
    p.press({10, 10});
    // move() tells whether the press still stands. From (10, 10) to (14, 14) is about 5.7 pixels,
    // which is tolerated; the 20 pixels of the next case are not.
    EXPECT_TRUE(p.move({14, 14})); // within the slop
    EXPECT_EQ(p.release(), R::tap);
    EXPECT_FALSE(p.pressed());
  }
  {
    SCOPED_TRACE("a press that moved away is neither tap nor long press");
    PressTracker p;
    p.press({10, 10});
    EXPECT_FALSE(p.move({10, 30}));
    // The long-press timer may still fire after the press has moved away; the empty result tells
    // the caller to start no selection.
    EXPECT_FALSE(p.longPressElapsed());
    EXPECT_FALSE(p.move({10, 11})); // coming back does not make it a tap again
    EXPECT_EQ(p.release(), R::none);
  }
  {
    SCOPED_TRACE("a long press selects and its release ends the selection");
    PressTracker p;
    p.press({10, 10});
    // The result is the point where the press began, which is where the selection should start.
    ASSERT_EQ(p.longPressElapsed(), QPointF(10, 10));
    // The caller has to report that a selection began. From then on a second timer result is empty
    // and movement no longer cancels the press.
    p.selectionStarted();
    EXPECT_FALSE(p.longPressElapsed());
    EXPECT_TRUE(p.move({200, 10})); // moving while selecting extends, it never cancels
    EXPECT_EQ(p.release(), R::endSelection);
  }
  {
    SCOPED_TRACE("a lost press leaves nothing to release");
    PressTracker p;
    p.press({10, 10});
    p.selectionStarted();
    // Cancelling clears the press and the selection together, so the late release ends nothing a
    // second time.
    p.cancel();
    EXPECT_FALSE(p.pressed());
    EXPECT_FALSE(p.selecting());
    EXPECT_FALSE(p.longPressElapsed());
    EXPECT_EQ(p.release(), R::none);
  }
  {
    SCOPED_TRACE("a release without a press");
    PressTracker p;
    EXPECT_EQ(p.release(), R::none);
  }
}

} // namespace
} // namespace parvel
