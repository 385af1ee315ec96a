/*
 * Runs the reader settings and key bindings notifiers against a real LocalStore in a temporary
 * folder. A test puts JSON in the store, reads a provider from a container, changes the state
 * through the notifier, and then looks at the state, the count of listener calls and the saved
 * object. Stored data has to be in place before the provider is first read, because the container
 * keeps one notifier and its state from then on. The custom theme colours are shared by the
 * process, so the fixture resets them after each test.
 */
#include "application/providers/provider_container.h"
#include "application/settings/key_bindings_notifier.h"
#include "application/settings/reader_settings_notifier.h"

#include "data/local/store/local_store.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvel {
namespace {

class SettingsNotifiersTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works on a store
    // without a folder.
    ASSERT_TRUE(dir.isValid());
    store.init(dir.path());
  }
  // These two values are the defaults of customBg and customFg. Without the reset, colours set by
  // one test would still be in force in the next.
  void TearDown() override { CustomReaderTheme::mirror(0xFFFFFDF5, 0xFF2B2B2B); }

  // The override is given the address of store, a fixture member, which outlives the containers
  // that are local to the tests.
  ProviderContainer container() { return ProviderContainer({localStoreProvider.overrideWithValue(&store)}); }

  // Declared before store so that it is destroyed after it: the folder must not be removed while
  // the store still exists.
  QTemporaryDir dir;
  LocalStore store;
};

TEST_F(SettingsNotifiersTest, ReaderSettingsAreReadAndWrittenWhole) {
  store.saveSettings("reader", QJsonObject{{"fontSize", 20}, {"theme", "sepia"}, {"stale", true}});
  ProviderContainer c = container();
  ReaderSettingsNotifier &n = c.read(readerSettingsProvider);
  EXPECT_EQ(n.state().fontSize, 20.0);
  EXPECT_EQ(n.state().theme, ReaderThemeKind::sepia);
  // One instance per container.
  EXPECT_EQ(&c.read(readerSettingsProvider), &n);

  int heard = 0;
  Subscription s = c.listen(readerSettingsProvider, [&](ReaderSettingsNotifier &) { ++heard; });
  n.update([](const ReaderSettings &cur) { return cur.copyWith({.autoScrollCpm = 900}); });
  EXPECT_EQ(heard, 1);
  const QJsonObject saved = *store.readSettings("reader");
  // Three members were stored, yet all 21 are written, because the save takes the whole state and
  // not just the changed field. "stale" is not part of that state and so disappears.
  EXPECT_EQ(saved.size(), 21);
  EXPECT_EQ(saved.value("autoScrollCpm").toInteger(), 900);
  EXPECT_EQ(saved.value("fontSize").toDouble(), 20.0);
  EXPECT_FALSE(saved.contains("stale"));

  // An update that changes nothing is still a change, and still saved.
  store.saveSettings("reader", QJsonObject());
  n.update([](const ReaderSettings &cur) { return cur; });
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(store.readSettings("reader")->size(), 21);

  // Two updates in a row each build on the previous one.
  n.update([](const ReaderSettings &cur) { return cur.copyWith({.fontSize = cur.fontSize + 1}); });
  n.update([](const ReaderSettings &cur) { return cur.copyWith({.fontSize = cur.fontSize + 1}); });
  // 20 + 1 + 1 = 22. Had the second update been given the state from before the first, the result
  // would be 21.
  EXPECT_EQ(store.readSettings("reader")->value("fontSize").toDouble(), 22.0);
}

TEST_F(SettingsNotifiersTest, DefaultsWhenNothingIsStored) {
  ProviderContainer c = container();
  EXPECT_EQ(c.read(readerSettingsProvider).state().toMap(), ReaderSettings().toMap());
  EXPECT_EQ(c.read(keyBindingsProvider).state().toStore(), KeyBindings::defaults().toStore());
  // Reading writes nothing.
  EXPECT_FALSE(store.readSettings("reader").has_value());
  EXPECT_FALSE(store.readSettings("keys").has_value());
}

TEST_F(SettingsNotifiersTest, CustomColoursAreMirroredAtOnce) {
  store.saveSettings("reader",
                     QJsonObject{{"customBg", qint64(0xFF17191C)}, {"customFg", qint64(0xFFD4D6D9)}});
  ProviderContainer c = container();
  ReaderSettingsNotifier &n = c.read(readerSettingsProvider);
  // Reading the provider is enough to pass the stored colours on; no update has run yet.
  EXPECT_EQ(CustomReaderTheme::background(), 0xFF17191Cu);
  EXPECT_EQ(readerThemeColors(ReaderThemeKind::custom).brightness, Brightness::dark);
  n.update([](const ReaderSettings &cur) { return cur.copyWith({.customBg = 0xFFFFFDF5}); });
  EXPECT_EQ(readerThemeColors(ReaderThemeKind::custom).background, 0xFFFFFDF5u);
  EXPECT_EQ(readerThemeColors(ReaderThemeKind::custom).brightness, Brightness::light);
  // The update gave only a background, so the foreground is still the one that was stored.
  EXPECT_EQ(CustomReaderTheme::foreground(), 0xFFD4D6D9u);
}

TEST_F(SettingsNotifiersTest, KeyBindingsSwapSaveAndReset) {
  store.saveSettings("keys", QJsonObject{{"pageDown", 32}});
  ProviderContainer c = container();
  KeyBindingsNotifier &n = c.read(keyBindingsProvider);
  EXPECT_EQ(n.state().keyOf(KeyAction::pageDown).id, 0x20);
  int heard = 0;
  Subscription s = c.listen(keyBindingsProvider, [&](KeyBindingsNotifier &) { ++heard; });

  // scrollUp holds arrowUp at this point, so it gets arrowDown, the key that scrollDown gives up.
  // The stored space key on pageDown takes no part and must survive the save.
  n.setKey(KeyAction::scrollDown, LogicalKey::fromId(logical_keys::arrowUp));
  EXPECT_EQ(n.state().keyOf(KeyAction::scrollUp).id, logical_keys::arrowDown);
  EXPECT_EQ(n.state().keyOf(KeyAction::scrollDown).id, logical_keys::arrowUp);
  QJsonObject saved = *store.readSettings("keys");
  EXPECT_EQ(saved.size(), 8);
  EXPECT_EQ(saved.value("scrollUp").toInteger(), logical_keys::arrowDown);
  EXPECT_EQ(saved.value("pageDown").toInteger(), 0x20);

  // Binding a key the action already holds still replaces the state and saves.
  store.saveSettings("keys", QJsonObject());
  n.setKey(KeyAction::scrollDown, LogicalKey::fromId(logical_keys::arrowUp));
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(store.readSettings("keys")->size(), 8);

  n.reset();
  EXPECT_EQ(heard, 3);
  EXPECT_EQ(*store.readSettings("keys"), KeyBindings::defaults().toStore());
  EXPECT_EQ(store.readSettings("keys")->value("ttsToggle").toInteger(), 116);
}

// Without an override the store provider has no value to give, and its error reaches the caller
// through the provider that depends on it.
TEST_F(SettingsNotifiersTest, ReadingAnUninjectedStoreFails) {
  ProviderContainer c;
  EXPECT_THROW(c.read(readerSettingsProvider), UnimplementedError);
}

} // namespace
} // namespace parvel
