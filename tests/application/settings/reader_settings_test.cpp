/*
 * Pins down the reader settings, their stored form and the theme colours derived from them.
 * Settings go from JSON through fromMap to fields and back through toMap, and the tests compare
 * whole objects where they can, so that a forgotten field is noticed. Further tests cover the
 * fixed themes, the custom theme, the colour arithmetic and the text style that joins settings
 * with a theme. The custom theme reads colours held for the whole process by CustomReaderTheme, so
 * a test that mirrors other colours must restore the defaults.
 */
#include "application/settings/reader_settings.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace parvel {
namespace {

QJsonObject parse(const char *json) {
  return QJsonDocument::fromJson(json).object();
}

TEST(ReaderSettings, DefaultsAndJsonKeys) {
  struct Row {
    const char *key;
    QJsonValue value;
  };
  // These keys and values are the stored format. Renaming a key here would mean that settings
  // already saved under the old name read as the default.
  const Row rows[] = {
      {"fontSize", 17.0},
      {"fontWeightIndex", 1},
      {"lineHeight", 1.75},
      {"paragraphSpacing", 6.0},
      {"horizontalMargin", 20.0},
      {"justify", false},
      {"wheelScrollLines", 3},
      {"keyScrollSpeed", 4},
      {"autoScrollCpm", 600},
      {"autoNextEpisode", false},
      {"tapZoneTurn", false},
      {"volumeKeyTurn", false},
      {"gamepadInput", true},
      {"immersiveMode", true},
      {"showScrubber", true},
      {"longPressHighlight", true},
      {"longPressDictionary", true},
      {"bilingual", false},
      {"theme", "light"},
      {"customBg", qint64(0xFFFFFDF5)},
      {"customFg", qint64(0xFF2B2B2B)},
  };
  // A missing object and an empty one must give the same defaults.
  for (const auto &stored : {std::optional<QJsonObject>(), std::optional<QJsonObject>(QJsonObject())}) {
    const QJsonObject m = ReaderSettings::fromMap(stored).toMap();
    EXPECT_EQ(m.size(), 21);
    for (const Row &r : rows)
      EXPECT_EQ(m.value(QLatin1String(r.key)), r.value) << r.key;
  }
  // Colours stay integers in the stored text.
  const QByteArray text = QJsonDocument(ReaderSettings().toMap()).toJson(QJsonDocument::Compact);
  // 4294966773 is 0xFFFFFDF5 in decimal. The compact format puts no space after the colon, which
  // the search text relies on.
  EXPECT_TRUE(text.contains("\"customBg\":4294966773")) << text.constData();
}

TEST(ReaderSettings, ReadsEachMemberByItsType) {
  struct Case {
    const char *json;
    std::function<void(const ReaderSettings &)> check;
  };
  // Fractions are cut toward zero, so 5.9 gives 5 and -2.7 gives -2, and no range is enforced on
  // the negative speed. Theme names must match exactly, including case: "Dark" and "sepiaa" both
  // fall back to light. The decimal colours are 0xFF17191C and 0xFFD4D6D9.
  const Case cases[] = {
      {R"({"fontSize": 20})",
       [](const ReaderSettings &s) {
         EXPECT_DOUBLE_EQ(s.fontSize, 20.0);
         EXPECT_EQ(s.lineHeight, 1.75);
         EXPECT_EQ(s.theme, ReaderThemeKind::light);
       }},
      {R"({"wheelScrollLines": 5.9, "keyScrollSpeed": -2.7, "autoScrollCpm": 1200})",
       [](const ReaderSettings &s) {
         EXPECT_EQ(s.wheelScrollLines, 5);
         EXPECT_EQ(s.keyScrollSpeed, -2);
         EXPECT_EQ(s.autoScrollCpm, 1200);
       }},
      {R"({"theme": "sepiaa"})", [](const ReaderSettings &s) { EXPECT_EQ(s.theme, ReaderThemeKind::light); }},
      {R"({"theme": 2})", [](const ReaderSettings &s) { EXPECT_EQ(s.theme, ReaderThemeKind::light); }},
      {R"({"theme": "Dark"})", [](const ReaderSettings &s) { EXPECT_EQ(s.theme, ReaderThemeKind::light); }},
      {R"({"theme": "amoledBlack"})",
       [](const ReaderSettings &s) { EXPECT_EQ(s.theme, ReaderThemeKind::amoledBlack); }},
      {R"({"justify": true, "gamepadInput": false, "bilingual": null, "showScrubber": false})",
       [](const ReaderSettings &s) {
         // bilingual is null in this case and reads as its default, false.
         EXPECT_TRUE(s.justify);
         EXPECT_FALSE(s.gamepadInput);
         EXPECT_FALSE(s.bilingual);
         EXPECT_FALSE(s.showScrubber);
       }},
      // Wrong types are never written; they read as the defaults.
      {R"({"fontSize": "20", "justify": 1, "customBg": "red"})",
       [](const ReaderSettings &s) {
         EXPECT_EQ(s.fontSize, 17.0);
         EXPECT_FALSE(s.justify);
         EXPECT_EQ(s.customBg, 0xFFFFFDF5);
       }},
      {R"({"customBg": 4279703836, "customFg": 4292138713, "theme": "custom"})",
       [](const ReaderSettings &s) {
         EXPECT_EQ(s.customBg, 0xFF17191C);
         EXPECT_EQ(s.customFg, 0xFFD4D6D9);
         EXPECT_EQ(s.theme, ReaderThemeKind::custom);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    c.check(ReaderSettings::fromMap(parse(c.json)));
  }
}

// The weight is 300 plus 100 for each index step, with the index held to 0 to 4 for that sum only.
// Index 9 gives 700 but is stored again as 9, and -2 gives 300 but stays -2, so reading and saving
// never alters the user's stored number.
TEST(ReaderSettings, WeightIndexIsKeptUnclampedAndOnlyTheWeightClamps) {
  struct Row {
    qint64 index;
    int weight;
  };
  for (const Row r :
       {Row{-2, 300}, Row{0, 300}, Row{1, 400}, Row{2, 500}, Row{3, 600}, Row{4, 700}, Row{9, 700}}) {
    QJsonObject stored{{"fontWeightIndex", r.index}};
    const ReaderSettings s = ReaderSettings::fromMap(stored);
    EXPECT_EQ(s.fontWeightIndex, r.index);
    EXPECT_EQ(s.toMap().value("fontWeightIndex").toInteger(), r.index);
    EXPECT_EQ(s.fontWeight(), r.weight) << r.index;
    EXPECT_EQ(s.bodyStyle().weight, r.weight);
  }
}

TEST(ReaderSettings, RoundTripDropsUnknownMembers) {
  // Each value given here differs from its default, so a member lost on the way through the stored
  // form would come back as the default and fail the comparison. The zero paragraph spacing also
  // shows that zero counts as a value and not as absent.
  ReaderSettings s = ReaderSettings().copyWith({.fontSize = 22.5,
                                                .fontWeightIndex = 3,
                                                .lineHeight = 2.0,
                                                .paragraphSpacing = 0.0,
                                                .horizontalMargin = 48.0,
                                                .justify = true,
                                                .wheelScrollLines = 7,
                                                .keyScrollSpeed = 9,
                                                .autoScrollCpm = 3000,
                                                .autoNextEpisode = true,
                                                .tapZoneTurn = true,
                                                .gamepadInput = false,
                                                .longPressHighlight = false,
                                                .longPressDictionary = false,
                                                .theme = ReaderThemeKind::sepia,
                                                .customBg = 0xFF102030,
                                                .customFg = 0xFFEEDDCC});
  QJsonObject stored = s.toMap();
  // copyWith above leaves these two at their defaults, so they are changed in the stored object
  // instead. That also shows that fromMap reads them.
  stored.insert("volumeKeyTurn", true);
  stored.insert("immersiveMode", false);
  stored.insert("somethingElse", 5);
  const QJsonObject again = ReaderSettings::fromMap(stored).toMap();
  EXPECT_FALSE(again.contains("somethingElse"));
  EXPECT_EQ(again.size(), 21);
  // The unknown member has to go before comparing, since the round trip has dropped it from the
  // other side.
  stored.remove("somethingElse");
  EXPECT_EQ(again, stored);
}

TEST(ReaderSettings, CopyWithReplacesOnlyTheGivenFields) {
  // Two members are set away from their defaults so that a copy which started from fresh settings,
  // rather than from base, would be caught.
  ReaderSettings base = ReaderSettings::fromMap(parse(R"({"volumeKeyTurn": true, "bilingual": true})"));
  const ReaderSettings s = base.copyWith({.autoScrollCpm = 800, .theme = ReaderThemeKind::dark});
  EXPECT_EQ(s.autoScrollCpm, 800);
  EXPECT_EQ(s.theme, ReaderThemeKind::dark);
  EXPECT_TRUE(s.volumeKeyTurn);
  EXPECT_TRUE(s.bilingual);
  // The expected object is base with just the two changes, so the final comparison also covers the
  // fields not checked by name.
  QJsonObject expected = base.toMap();
  expected.insert("autoScrollCpm", 800);
  expected.insert("theme", "dark");
  EXPECT_EQ(s.toMap(), expected);
}

TEST(ReaderTheme, FixedThemeColours) {
  struct Row {
    ReaderThemeKind kind;
    const char *name;
    QRgb bg, fg, surface, accent;
    Brightness brightness;
  };
  const Row rows[] = {
      {ReaderThemeKind::light, "light", 0xFFFFFFFF, 0xFF1F1F1F, 0xFFF4F4F6, 0xFF5C6BC0, Brightness::light},
      {ReaderThemeKind::dark, "dark", 0xFF17191C, 0xFFD4D6D9, 0xFF23262A, 0xFF5C6BC0, Brightness::dark},
      {ReaderThemeKind::sepia, "sepia", 0xFFF4ECD8, 0xFF5B4636, 0xFFEADFC6, 0xFF8A6D3B, Brightness::light},
      {ReaderThemeKind::amoledBlack, "amoledBlack", 0xFF000000, 0xFFB8B8B8, 0xFF141414, 0xFF5C6BC0,
       Brightness::dark},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const ReaderThemeColors c = readerThemeColors(r.kind);
    EXPECT_EQ(readerThemeName(r.kind), QString::fromLatin1(r.name));
    EXPECT_EQ(readerThemeFromName(QString::fromLatin1(r.name)), r.kind);
    EXPECT_EQ(c.background, r.bg);
    EXPECT_EQ(c.foreground, r.fg);
    EXPECT_EQ(c.surface, r.surface);
    EXPECT_EQ(c.accent, r.accent);
    EXPECT_EQ(c.brightness, r.brightness);
    // The faded colour keeps the foreground's red, green and blue and replaces the alpha with
    // 0x8C: the dark theme's 0xFFD4D6D9 becomes 0x8CD4D6D9.
    EXPECT_EQ(c.faded, (r.fg & 0x00FFFFFFu) | 0x8C000000u);
  }
  EXPECT_EQ(readerThemeColors(ReaderThemeKind::custom).accent, 0xFF5C6BC0u);
}

TEST(ReaderTheme, StepsInOrderAndWraps) {
  ReaderThemeKind k = ReaderThemeKind::light;
  QStringList seen;
  // Six names for five themes, so the last step has to wrap from custom back to light.
  for (int i = 0; i < 6; ++i) {
    seen << readerThemeName(k);
    k = nextReaderTheme(k);
  }
  EXPECT_EQ(seen, QStringList({"light", "dark", "sepia", "amoledBlack", "custom", "light"}));
}

TEST(ReaderTheme, CustomThemeFollowsItsBackground) {
  struct Row {
    QRgb bg;
    Brightness brightness;
    QRgb surface;
  };
  // Dark: 6 % toward white; light: 6 % toward black, per channel, rounded.
  for (const Row r :
       {Row{0xFF17191C, Brightness::dark, 0xFF25272A}, Row{0xFFFFFDF5, Brightness::light, 0xFFF0EEE6},
        Row{0xFF000000, Brightness::dark, 0xFF0F0F0F}}) {
    CustomReaderTheme::mirror(r.bg, 0xFF123456);
    const ReaderThemeColors c = readerThemeColors(ReaderThemeKind::custom);
    EXPECT_EQ(c.background, r.bg);
    EXPECT_EQ(c.foreground, 0xFF123456u);
    EXPECT_EQ(c.brightness, r.brightness) << std::hex << r.bg;
    EXPECT_EQ(c.surface, r.surface) << std::hex << c.surface;
    EXPECT_EQ(c.faded, 0x8C123456u);
  }
  // There is no fixture to do this here. The loop uses only EXPECTs, so the default colours are
  // restored even when a check fails.
  CustomReaderTheme::mirror(0xFFFFFDF5, 0xFF2B2B2B);
}

TEST(ReaderTheme, RelativeLuminanceAndLerp) {
  EXPECT_DOUBLE_EQ(relativeLuminance(0xFFFFFFFF), 1.0);
  EXPECT_DOUBLE_EQ(relativeLuminance(0xFF000000), 0.0);
  // The low segment of the sRGB curve: 10/255 <= 0.03928.
  EXPECT_NEAR(relativeLuminance(0xFF0A0A0A), 10.0 / 255 / 12.92, 1e-12);
  // In a grey all three channels are equal and their weights add up to 1, so the luminance is just
  // the curve's value for one channel. 128/255 lies above the threshold and takes the power
  // branch.
  EXPECT_NEAR(relativeLuminance(0xFF808080), std::pow((128.0 / 255 + 0.055) / 1.055, 2.4), 1e-12);
  // Alpha is interpolated like the other channels. Halfway from 0 to 255 is 127.5, which rounds up
  // to 128, or 0x80.
  EXPECT_EQ(lerpColor(0x00000000, 0xFFFFFFFF, 0.5), 0x80808080u);
  EXPECT_EQ(lerpColor(0xFF102030, 0xFF102030, 0.3), 0xFF102030u);
}

TEST(ReaderSettings, BodyStyleUsesTheThemeForeground) {
  const ReaderSettings s =
      ReaderSettings().copyWith({.fontSize = 19.0, .lineHeight = 1.5, .theme = ReaderThemeKind::dark});
  const BodyTextStyle b = s.bodyStyle();
  EXPECT_EQ(b.color, 0xFFD4D6D9u);
  EXPECT_EQ(b.fontSize, 19.0);
  // The weight was not given, so it comes from the default index 1, which means 400.
  EXPECT_EQ(b.weight, 400);
  EXPECT_EQ(b.lineHeight, 1.5);
}

} // namespace
} // namespace parvel
