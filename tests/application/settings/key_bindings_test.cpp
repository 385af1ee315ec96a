/*
 * Checks how key bindings map eight actions to key ids and back, using literal tables of ids and
 * stored JSON. Most tests build a KeyBindings from the defaults or from a stored object, flatten
 * it with ids() into a list in action order and compare that whole list, so a change to an action
 * that was not meant to move also shows. The reverse lookup, actionFor, is checked apart, since
 * two actions may share one key in stored data.
 */
#include "application/settings/key_bindings.h"

#include "core/i18n/tr.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace parvel {
namespace {

using namespace logical_keys;

// Malformed text gives a null document, whose object() is empty, so a typing slip in a case's JSON
// behaves like "{}" and reads as the defaults instead of failing here.
QJsonObject parse(const char *json) {
  return QJsonDocument::fromJson(json).object();
}

// The key ids of all eight actions, in order.
std::vector<qint64> ids(const KeyBindings &b) {
  std::vector<qint64> out;
  for (KeyAction a : kKeyActions)
    out.push_back(b.keyOf(a).id);
  return out;
}

// In the order of kKeyActions. The last two are plain character codes, 0x74 for T and 0x6D for M.
const std::vector<qint64> kDefaultIds = {arrowLeft, arrowRight, arrowUp, arrowDown,
                                         pageUp,    pageDown,   0x74,    0x6D};

TEST(KeyBindings, DefaultsNamesAndLabels) {
  struct Row {
    KeyAction action;
    const char *name;
    qint64 id;
    const char *label;
  };
  const Row rows[] = {
      {KeyAction::prevEpisode, "prevEpisode", 0x100000302, "이전 화"},
      {KeyAction::nextEpisode, "nextEpisode", 0x100000303, "다음 화"},
      {KeyAction::scrollUp, "scrollUp", 0x100000304, "위로 스크롤 / 이전 페이지"},
      {KeyAction::scrollDown, "scrollDown", 0x100000301, "아래로 스크롤 / 다음 페이지"},
      {KeyAction::pageUp, "pageUp", 0x100000308, "한 화면 위"},
      {KeyAction::pageDown, "pageDown", 0x100000307, "한 화면 아래"},
      {KeyAction::ttsToggle, "ttsToggle", 0x74, "읽어주기 재생/일시정지"},
      {KeyAction::themeNext, "themeNext", 0x6D, "테마 전환"},
  };
  // The language is shared by the whole process, so it is put back at the end. The checks between
  // are EXPECTs, which do not return early and skip that.
  const AppLang before = appLang();
  setAppLang(AppLang::ko);
  const KeyBindings &d = KeyBindings::defaults();
  const QJsonObject stored = d.toStore();
  EXPECT_EQ(stored.size(), 8);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(keyActionName(r.action), QString::fromLatin1(r.name));
    EXPECT_EQ(d.keyOf(r.action).id, r.id);
    EXPECT_FALSE(d.keyOf(r.action).label.isEmpty());
    // The ids of the arrow and page keys, such as 0x100000302, need more than 32 bits, hence
    // toInteger and qint64 rather than toInt.
    EXPECT_EQ(stored.value(QLatin1String(r.name)).toInteger(), r.id);
    EXPECT_EQ(keyActionLabel(r.action), QString::fromUtf8(r.label));
    EXPECT_EQ(d.actionFor(LogicalKey::fromId(r.id)), r.action);
  }
  // Labels follow the UI language.
  setAppLang(AppLang::en);
  EXPECT_NE(keyActionLabel(KeyAction::themeNext), QString::fromUtf8("테마 전환"));
  setAppLang(before);
}

TEST(KeyBindings, ReadingTheStoredObject) {
  struct Case {
    const char *json;
    std::vector<qint64> ids;
  };
  // 32 is the space key. In the third case 112.9 is cut to 112, which is 0x70, null leaves
  // themeNext at 0x6D, and the unknown member is ignored.
  const Case cases[] = {
      {"{}", kDefaultIds},
      // Only one member: the rest keep their defaults.
      {R"({"pageDown": 32})", {arrowLeft, arrowRight, arrowUp, arrowDown, pageUp, space, 0x74, 0x6D}},
      {R"({"ttsToggle": 112.9, "themeNext": null, "nonsense": 5})",
       {arrowLeft, arrowRight, arrowUp, arrowDown, pageUp, pageDown, 0x70, 0x6D}},
      // A value that is not a number keeps the default.
      {R"({"scrollUp": "w", "scrollDown": true})", kDefaultIds},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    const KeyBindings b = KeyBindings::fromStore(parse(c.json));
    EXPECT_EQ(ids(b), c.ids);
    // Written back with all eight members.
    EXPECT_EQ(b.toStore().size(), 8);
    // A second pass through the stored form must change nothing, so what was cut or defaulted on
    // the first read stays settled.
    EXPECT_EQ(ids(KeyBindings::fromStore(b.toStore())), c.ids);
  }
  EXPECT_EQ(ids(KeyBindings::fromStore(std::nullopt)), kDefaultIds);
}

TEST(KeyBindings, UnknownIdIsKeptWithAnEmptyLabel) {
  const qint64 unknown = 0x100000999;
  const KeyBindings b = KeyBindings::fromStore(QJsonObject{{"ttsToggle", unknown}});
  EXPECT_EQ(b.keyOf(KeyAction::ttsToggle).id, unknown);
  EXPECT_TRUE(b.keyOf(KeyAction::ttsToggle).label.isEmpty());
  EXPECT_EQ(b.toStore().value("ttsToggle").toInteger(), unknown);
  EXPECT_EQ(b.actionFor(LogicalKey{unknown, {}}), KeyAction::ttsToggle);
}

// Both actions are stored with 120, which is 0x78, and reading does not separate them. The lookup
// then answers with the one that comes first in action order, and a key that nobody holds, 0x79,
// gives nullopt.
TEST(KeyBindings, EarlierActionWinsASharedKey) {
  const KeyBindings b = KeyBindings::fromStore(parse(R"({"prevEpisode": 120, "nextEpisode": 120})"));
  EXPECT_EQ(b.actionFor(LogicalKey::fromId(0x78)), KeyAction::prevEpisode);
  EXPECT_EQ(b.actionFor(LogicalKey::fromId(0x79)), std::nullopt);
}

TEST(KeyBindings, BindingSwapsWithTheActionThatHeldTheKey) {
  struct Case {
    const char *what;
    KeyAction action;
    qint64 key;
    std::vector<qint64> ids;
  };
  // The key's former holder receives the key that the action gives up. In the last case
  // prevEpisode takes T from ttsToggle, which gets arrowLeft in return. With an unbound key there
  // is nobody to swap with, so the old key simply drops out.
  const Case cases[] = {
      {"up to scrollDown",
       KeyAction::scrollDown,
       arrowUp,
       {arrowLeft, arrowRight, arrowDown, arrowUp, pageUp, pageDown, 0x74, 0x6D}},
      {"the key it holds", KeyAction::scrollUp, arrowUp, kDefaultIds},
      {"an unbound key",
       KeyAction::themeNext,
       0x6E,
       {arrowLeft, arrowRight, arrowUp, arrowDown, pageUp, pageDown, 0x74, 0x6E}},
      {"T to prevEpisode",
       KeyAction::prevEpisode,
       0x74,
       {0x74, arrowRight, arrowUp, arrowDown, pageUp, pageDown, arrowLeft, 0x6D}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const KeyBindings b = KeyBindings::defaults().withKey(c.action, LogicalKey::fromId(c.key));
    EXPECT_EQ(ids(b), c.ids);
    // Guards the table itself: each expected list must hold eight different ids, and as b equals
    // that list, binding has left no key shared.
    std::set<qint64> distinct(c.ids.begin(), c.ids.end());
    EXPECT_EQ(distinct.size(), 8u);
  }
  // M is left unbound after binding N to themeNext.
  const KeyBindings b = KeyBindings::defaults().withKey(KeyAction::themeNext, LogicalKey::fromId(0x6E));
  EXPECT_EQ(b.actionFor(LogicalKey::fromId(0x6D)), std::nullopt);
  // The defaults stay as they were.
  EXPECT_EQ(ids(KeyBindings::defaults()), kDefaultIds);
}

} // namespace
} // namespace parvel
