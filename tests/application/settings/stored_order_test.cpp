/*
 * Checks the order in which settings members appear in the stored text. QJsonObject sorts its
 * keys, so an order can't be seen after parsing; the tests therefore fetch the raw text with
 * settingsText and pick out the names with memberOrder. Each test changes one value through a
 * notifier, which writes the whole state, and then also parses the text to confirm that it still
 * holds the same values as the notifier's state.
 */
#include "application/providers/provider_container.h"
#include "application/settings/key_bindings_notifier.h"
#include "application/settings/reader_settings_notifier.h"

#include "data/local/store/local_store.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// The member names of stored JSON text, in the order they were written.
QStringList memberOrder(const QString &json) {
  QStringList names;
  // A name counts only when a colon directly follows its closing quote. In "theme":"light" the
  // value is followed by a comma or a brace, so just theme is taken. Nested objects would add
  // their names to the same flat list.
  static const QRegularExpression member(QStringLiteral("\"(\\w+)\":"));
  for (auto it = member.globalMatch(json); it.hasNext();)
    names << it.next().captured(1);
  return names;
}

class StoredOrderTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.path());
  }
  // Reader settings pass their custom colours on to state shared by the process, so the defaults
  // are restored for whichever test runs next.
  void TearDown() override { CustomReaderTheme::mirror(0xFFFFFDF5, 0xFF2B2B2B); }

  QTemporaryDir dir;
  LocalStore store;
};

TEST_F(StoredOrderTest, ReaderSettingsAreWrittenInFieldOrder) {
  ProviderContainer c({localStoreProvider.overrideWithValue(&store)});
  // Nothing is stored beforehand and one field is changed, yet the text must list all the fields.
  c.read(readerSettingsProvider).update([](const ReaderSettings &s) {
    return s.copyWith({.fontSize = 19.5});
  });
  const std::optional<QString> text = store.settingsText(QStringLiteral("reader"));
  // Fatal, because the optional is dereferenced below.
  ASSERT_TRUE(text);
  const QStringList expected = {"fontSize",
                                "fontWeightIndex",
                                "lineHeight",
                                "paragraphSpacing",
                                "horizontalMargin",
                                "justify",
                                "wheelScrollLines",
                                "keyScrollSpeed",
                                "autoScrollCpm",
                                "autoNextEpisode",
                                "tapZoneTurn",
                                "volumeKeyTurn",
                                "gamepadInput",
                                "immersiveMode",
                                "showScrubber",
                                "longPressHighlight",
                                "longPressDictionary",
                                "bilingual",
                                "theme",
                                "customBg",
                                "customFg"};
  EXPECT_EQ(memberOrder(*text), expected);
  // Still one JSON object with the same values.
  const QJsonObject back = QJsonDocument::fromJson(text->toUtf8()).object();
  // Comparing objects ignores member order, so this checks the values alone; the order was settled
  // by the list above.
  EXPECT_EQ(back, c.read(readerSettingsProvider).state().toMap());
  EXPECT_EQ(back.value("fontSize").toDouble(), 19.5);
  EXPECT_EQ(back.value("theme").toString(), QStringLiteral("light"));
}

TEST_F(StoredOrderTest, KeyBindingsAreWrittenInActionOrder) {
  ProviderContainer c({localStoreProvider.overrideWithValue(&store)});
  KeyBindingsNotifier &n = c.read(keyBindingsProvider);
  n.setKey(KeyAction::themeNext, LogicalKey::fromId(0x31));
  const std::optional<QString> text = store.settingsText(QStringLiteral("keys"));
  ASSERT_TRUE(text);
  const QStringList expected = {"prevEpisode", "nextEpisode", "scrollUp",  "scrollDown",
                                "pageUp",      "pageDown",    "ttsToggle", "themeNext"};
  EXPECT_EQ(memberOrder(*text), expected);
  // 0x31 is 49. The closing brace in the search text ties themeNext to the last place, and the
  // number without quotes or a fraction shows that ids are written as integers.
  EXPECT_TRUE(text->endsWith(QStringLiteral("\"themeNext\":49}")));
  EXPECT_EQ(QJsonDocument::fromJson(text->toUtf8()).object(), n.state().toStore());
}

} // namespace
} // namespace parvel
