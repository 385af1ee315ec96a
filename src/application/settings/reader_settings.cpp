/*
 * Moves the reader's options between JSON and a plain struct, and works out the colours and text
 * style that follow from them. fromMap starts from the field defaults and replaces them with
 * usable stored values, while toMembers lists the members for writing. readerThemeColors turns a
 * theme kind into a palette; for the custom theme it reads two file-level colours, which
 * CustomReaderTheme::mirror must have brought up to date. copyWith builds a changed copy, and
 * bodyStyle joins the theme's foreground with the font options.
 */
#include "application/settings/reader_settings.h"

#include <QJsonValue>

#include <algorithm>
#include <array>
#include <cmath>

namespace parvel {

namespace {

// Indexed by ReaderThemeKind, so the order must match the enum. These names are also the stored
// form of the theme.
constexpr std::array<const char *, kReaderThemeCount> kThemeNames = {"light", "dark", "sepia", "amoledBlack",
                                                                     "custom"};

constexpr QRgb kAccent = 0xFF5C6BC0;
constexpr QRgb kSepiaAccent = 0xFF8A6D3B;

// Shared by the whole process without a lock. Until mirror is called, these equal the defaults of
// customBg and customFg in ReaderSettings, and the two places should stay in step.
QRgb customBackground = 0xFFFFFDF5;
QRgb customForeground = 0xFF2B2B2B;

// Replaces the alpha byte and keeps the other three: 0xFF1F1F1F with alpha 0x8C becomes
// 0x8C1F1F1F.
QRgb withAlpha(QRgb c, int alpha) {
  return (QRgb(alpha) << 24) | (c & 0x00FFFFFFu);
}

// 0.55 opacity as the 8-bit alpha the toolkit would store.
constexpr int kFadedAlpha = 0x8C;

double readDouble(const QJsonObject &m, const char *key, double def) {
  const QJsonValue v = m.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull())
    return def;
  return v.toDouble(def);
}

qint64 readInt(const QJsonObject &m, const char *key, qint64 def) {
  const QJsonValue v = m.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull() || !v.isDouble())
    return def;
  // Fractions are cut toward zero, so 3.9 reads as 3.
  const double d = std::trunc(v.toDouble());
  // A number beyond 64 bits cannot come from our own writes; keep the default.
  if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
    return def;
  return qint64(d);
}

bool readBool(const QJsonObject &m, const char *key, bool def) {
  const QJsonValue v = m.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull())
    return def;
  return v.toBool(def);
}

// Undoes the sRGB curve for a channel scaled to 0..1. Values near black take the straight part, so
// 0.03 gives about 0.0023; the rest take the power curve, where 1 stays 1.
double linearise(double c) {
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

QString readerThemeName(ReaderThemeKind kind) {
  return QLatin1String(kThemeNames[std::size_t(kind)]);
}

// The match is exact, including case: "Dark" gives none.
std::optional<ReaderThemeKind> readerThemeFromName(const QString &name) {
  for (std::size_t i = 0; i < kThemeNames.size(); ++i)
    if (name == QLatin1String(kThemeNames[i]))
      return ReaderThemeKind(i);
  return std::nullopt;
}

ReaderThemeKind nextReaderTheme(ReaderThemeKind kind) {
  // custom is 4, and (4 + 1) % 5 is 0, the value of light. A new theme must also raise
  // kReaderThemeCount, or the step never reaches it.
  return ReaderThemeKind((int(kind) + 1) % kReaderThemeCount);
}

double relativeLuminance(QRgb color) {
  // The weights add up to 1, so white gives 1 and black gives 0.
  return 0.2126 * linearise(qRed(color) / 255.0) + 0.7152 * linearise(qGreen(color) / 255.0) +
         0.0722 * linearise(qBlue(color) / 255.0);
}

QRgb lerpColor(QRgb a, QRgb b, double t) {
  // Moving 255 toward 0 by 0.06 gives 239.7, which rounds to 240. The clamp holds the channel
  // within 8 bits when t lies outside 0..1.
  auto ch = [t](int x, int y) {
    const double v = x / 255.0 + (y / 255.0 - x / 255.0) * t;
    return std::clamp(int(std::lround(v * 255.0)), 0, 255);
  };
  return qRgba(ch(qRed(a), qRed(b)), ch(qGreen(a), qGreen(b)), ch(qBlue(a), qBlue(b)),
               ch(qAlpha(a), qAlpha(b)));
}

QRgb CustomReaderTheme::background() {
  return customBackground;
}
QRgb CustomReaderTheme::foreground() {
  return customForeground;
}

QRgb CustomReaderTheme::surface() {
  const QRgb bg = customBackground;
  // Both targets are opaque, so an opaque background gives an opaque surface. Black moves toward
  // white by 15.3, giving 15 in each colour channel.
  return relativeLuminance(bg) > 0.5 ? lerpColor(bg, 0xFF000000, 0.06) : lerpColor(bg, 0xFFFFFFFF, 0.06);
}

void CustomReaderTheme::mirror(QRgb background, QRgb foreground) {
  customBackground = background;
  customForeground = foreground;
}

ReaderThemeColors readerThemeColors(ReaderThemeKind kind) {
  ReaderThemeColors c;
  // Set before the switch as the common accent; only sepia replaces it.
  c.accent = kAccent;
  switch (kind) {
  case ReaderThemeKind::light:
    c.background = 0xFFFFFFFF;
    c.foreground = 0xFF1F1F1F;
    c.surface = 0xFFF4F4F6;
    c.brightness = Brightness::light;
    break;
  case ReaderThemeKind::dark:
    c.background = 0xFF17191C;
    c.foreground = 0xFFD4D6D9;
    c.surface = 0xFF23262A;
    c.brightness = Brightness::dark;
    break;
  case ReaderThemeKind::sepia:
    c.background = 0xFFF4ECD8;
    c.foreground = 0xFF5B4636;
    c.surface = 0xFFEADFC6;
    c.accent = kSepiaAccent;
    c.brightness = Brightness::light;
    break;
  case ReaderThemeKind::amoledBlack:
    c.background = 0xFF000000;
    c.foreground = 0xFFB8B8B8;
    c.surface = 0xFF141414;
    c.brightness = Brightness::dark;
    break;
  case ReaderThemeKind::custom:
    // Read anew at each call, so colours fetched before a mirror call keep the old values and must
    // be fetched again.
    c.background = CustomReaderTheme::background();
    c.foreground = CustomReaderTheme::foreground();
    c.surface = CustomReaderTheme::surface();
    // At exactly 0.5 the theme counts as light while the surface is lightened.
    c.brightness = relativeLuminance(c.background) < 0.5 ? Brightness::dark : Brightness::light;
    break;
  }
  // Must follow the switch, because it is derived from the foreground chosen there.
  c.faded = withAlpha(c.foreground, kFadedAlpha);
  return c;
}

ReaderSettings ReaderSettings::fromMap(const std::optional<QJsonObject> &map) {
  ReaderSettings s;
  if (!map)
    return s;
  const QJsonObject &m = *map;
  // Each field passes its own current value as the fallback, so the defaults are written only in
  // the struct.
  s.fontSize = readDouble(m, "fontSize", s.fontSize);
  s.fontWeightIndex = readInt(m, "fontWeightIndex", s.fontWeightIndex);
  s.lineHeight = readDouble(m, "lineHeight", s.lineHeight);
  s.paragraphSpacing = readDouble(m, "paragraphSpacing", s.paragraphSpacing);
  s.horizontalMargin = readDouble(m, "horizontalMargin", s.horizontalMargin);
  s.justify = readBool(m, "justify", s.justify);
  s.wheelScrollLines = readInt(m, "wheelScrollLines", s.wheelScrollLines);
  s.keyScrollSpeed = readInt(m, "keyScrollSpeed", s.keyScrollSpeed);
  s.autoScrollCpm = readInt(m, "autoScrollCpm", s.autoScrollCpm);
  s.autoNextEpisode = readBool(m, "autoNextEpisode", s.autoNextEpisode);
  s.tapZoneTurn = readBool(m, "tapZoneTurn", s.tapZoneTurn);
  s.volumeKeyTurn = readBool(m, "volumeKeyTurn", s.volumeKeyTurn);
  s.gamepadInput = readBool(m, "gamepadInput", s.gamepadInput);
  s.immersiveMode = readBool(m, "immersiveMode", s.immersiveMode);
  s.showScrubber = readBool(m, "showScrubber", s.showScrubber);
  s.longPressHighlight = readBool(m, "longPressHighlight", s.longPressHighlight);
  s.longPressDictionary = readBool(m, "longPressDictionary", s.longPressDictionary);
  s.bilingual = readBool(m, "bilingual", s.bilingual);
  const QJsonValue theme = m.value(QLatin1String("theme"));
  // An unknown name gives light, just as a missing or non-string member does.
  s.theme = theme.isString() ? readerThemeFromName(theme.toString()).value_or(ReaderThemeKind::light)
                             : ReaderThemeKind::light;
  // Read as 64-bit because an opaque colour such as 0xFFFFFDF5 exceeds a signed 32-bit integer. A
  // double holds it exactly.
  s.customBg = readInt(m, "customBg", s.customBg);
  s.customFg = readInt(m, "customFg", s.customFg);
  return s;
}

// The names must match those fromMap reads; a member written under another name would come back as
// its default.
JsonMembers ReaderSettings::toMembers() const {
  // In the order of the fields, as they are stored.
  JsonMembers m;
  m.append({QStringLiteral("fontSize"), fontSize});
  m.append({QStringLiteral("fontWeightIndex"), fontWeightIndex});
  m.append({QStringLiteral("lineHeight"), lineHeight});
  m.append({QStringLiteral("paragraphSpacing"), paragraphSpacing});
  m.append({QStringLiteral("horizontalMargin"), horizontalMargin});
  m.append({QStringLiteral("justify"), justify});
  m.append({QStringLiteral("wheelScrollLines"), wheelScrollLines});
  m.append({QStringLiteral("keyScrollSpeed"), keyScrollSpeed});
  m.append({QStringLiteral("autoScrollCpm"), autoScrollCpm});
  m.append({QStringLiteral("autoNextEpisode"), autoNextEpisode});
  m.append({QStringLiteral("tapZoneTurn"), tapZoneTurn});
  m.append({QStringLiteral("volumeKeyTurn"), volumeKeyTurn});
  m.append({QStringLiteral("gamepadInput"), gamepadInput});
  m.append({QStringLiteral("immersiveMode"), immersiveMode});
  m.append({QStringLiteral("showScrubber"), showScrubber});
  m.append({QStringLiteral("longPressHighlight"), longPressHighlight});
  m.append({QStringLiteral("longPressDictionary"), longPressDictionary});
  m.append({QStringLiteral("bilingual"), bilingual});
  // Stored by name rather than number, so the stored value does not depend on the enum order.
  m.append({QStringLiteral("theme"), readerThemeName(theme)});
  m.append({QStringLiteral("customBg"), customBg});
  m.append({QStringLiteral("customFg"), customFg});
  return m;
}

QJsonObject ReaderSettings::toMap() const {
  return jsonObjectOf(toMembers());
}

// An empty optional means no change, so false and 0 can be set like other values.
ReaderSettings ReaderSettings::copyWith(const ReaderSettingsChange &c) const {
  ReaderSettings s = *this;
  if (c.fontSize)
    s.fontSize = *c.fontSize;
  if (c.fontWeightIndex)
    s.fontWeightIndex = *c.fontWeightIndex;
  if (c.lineHeight)
    s.lineHeight = *c.lineHeight;
  if (c.paragraphSpacing)
    s.paragraphSpacing = *c.paragraphSpacing;
  if (c.horizontalMargin)
    s.horizontalMargin = *c.horizontalMargin;
  if (c.justify)
    s.justify = *c.justify;
  if (c.wheelScrollLines)
    s.wheelScrollLines = *c.wheelScrollLines;
  if (c.keyScrollSpeed)
    s.keyScrollSpeed = *c.keyScrollSpeed;
  if (c.autoScrollCpm)
    s.autoScrollCpm = *c.autoScrollCpm;
  if (c.autoNextEpisode)
    s.autoNextEpisode = *c.autoNextEpisode;
  if (c.tapZoneTurn)
    s.tapZoneTurn = *c.tapZoneTurn;
  if (c.gamepadInput)
    s.gamepadInput = *c.gamepadInput;
  if (c.longPressHighlight)
    s.longPressHighlight = *c.longPressHighlight;
  if (c.longPressDictionary)
    s.longPressDictionary = *c.longPressDictionary;
  if (c.theme)
    s.theme = *c.theme;
  if (c.customBg)
    s.customBg = *c.customBg;
  if (c.customFg)
    s.customFg = *c.customFg;
  return s;
}

int ReaderSettings::fontWeight() const {
  static constexpr std::array<int, 5> kWeights = {300, 400, 500, 600, 700};
  // Index 9 gives 700 and -1 gives 300. The clamp works on 64 bits before the cast, so a huge or
  // negative index cannot wrap into a wrong element.
  return kWeights[std::size_t(std::clamp<qint64>(fontWeightIndex, 0, 4))];
}

// The colour is looked up at the time of the call, so under the custom theme it comes from the
// mirrored foreground, not from this object's customFg.
BodyTextStyle ReaderSettings::bodyStyle() const {
  return {
      .color = colors().foreground, .fontSize = fontSize, .weight = fontWeight(), .lineHeight = lineHeight};
}

} // namespace parvel
