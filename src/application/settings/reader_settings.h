#pragma once

#include "core/util/ordered_json.h"

#include <QJsonObject>
#include <QRgb>
#include <QString>

#include <optional>

namespace parvel {

// The reader's colour themes, in the order the theme key steps through them.
enum class ReaderThemeKind { light, dark, sepia, amoledBlack, custom };

inline constexpr int kReaderThemeCount = 5;

QString readerThemeName(ReaderThemeKind kind); // "light", "dark", ...
std::optional<ReaderThemeKind> readerThemeFromName(const QString &name);
// The next theme in order; custom wraps to light.
ReaderThemeKind nextReaderTheme(ReaderThemeKind kind);

enum class Brightness { light, dark };

// The colours of one theme, all ARGB.
struct ReaderThemeColors {
  QRgb background = 0;
  QRgb foreground = 0;
  QRgb surface = 0;
  QRgb accent = 0;
  QRgb faded = 0; // the foreground at 55 % opacity, for secondary text
  Brightness brightness = Brightness::light;

  friend bool operator==(const ReaderThemeColors &, const ReaderThemeColors &) = default;
};

// The colours of a theme now; custom ones read CustomReaderTheme.
ReaderThemeColors readerThemeColors(ReaderThemeKind kind);

// WCAG 2 relative luminance of an sRGB colour (alpha ignored).
double relativeLuminance(QRgb color);
// Each of the four channels moved t (0..1) of the way from a to b, rounded to 8 bits.
QRgb lerpColor(QRgb a, QRgb b, double t);

// The custom theme's colours, mirrored from the current settings because the
// colour look-ups receive only the theme kind. GUI thread only.
class CustomReaderTheme {
public:
  static QRgb background();
  static QRgb foreground();
  // The background moved 6 % toward black when it is light, else toward white.
  static QRgb surface();
  // Written by the settings notifier only.
  static void mirror(QRgb background, QRgb foreground);
};

// The body text style of the reader.
struct BodyTextStyle {
  QRgb color = 0;
  double fontSize = 0;
  int weight = 400; // 300..700
  double lineHeight = 1;
};

// The fields copyWith may change; the others keep their stored values.
struct ReaderSettingsChange {
  std::optional<double> fontSize;
  std::optional<qint64> fontWeightIndex;
  std::optional<double> lineHeight;
  std::optional<double> paragraphSpacing;
  std::optional<double> horizontalMargin;
  std::optional<bool> justify;
  std::optional<qint64> wheelScrollLines;
  std::optional<qint64> keyScrollSpeed;
  std::optional<qint64> autoScrollCpm;
  std::optional<bool> autoNextEpisode;
  std::optional<bool> tapZoneTurn;
  std::optional<bool> gamepadInput;
  std::optional<bool> longPressHighlight;
  std::optional<bool> longPressDictionary;
  std::optional<ReaderThemeKind> theme;
  std::optional<qint64> customBg;
  std::optional<qint64> customFg;
};

// The reader's display and input options, stored whole under "reader". No
// value is clamped on reading or writing; fontWeight() clamps its index.
struct ReaderSettings {
  double fontSize = 17.0;
  qint64 fontWeightIndex = 1;
  double lineHeight = 1.75;
  double paragraphSpacing = 6.0;
  double horizontalMargin = 20.0;
  bool justify = false;
  qint64 wheelScrollLines = 3;
  qint64 keyScrollSpeed = 4;
  qint64 autoScrollCpm = 600;
  bool autoNextEpisode = false;
  bool tapZoneTurn = false;
  bool volumeKeyTurn = false;
  bool gamepadInput = true;
  bool immersiveMode = true;
  bool showScrubber = true;
  bool longPressHighlight = true;
  bool longPressDictionary = true;
  bool bilingual = false;
  ReaderThemeKind theme = ReaderThemeKind::light;
  qint64 customBg = 0xFFFFFDF5;
  qint64 customFg = 0xFF2B2B2B;

  // Missing members take their defaults; none gives the defaults.
  static ReaderSettings fromMap(const std::optional<QJsonObject> &map);
  // All 21 members in field order.
  QJsonObject toMap() const;
  // The stored members, in field order.
  JsonMembers toMembers() const;
  ReaderSettings copyWith(const ReaderSettingsChange &c) const;

  int fontWeight() const;
  BodyTextStyle bodyStyle() const;
  ReaderThemeColors colors() const { return readerThemeColors(theme); }
};

} // namespace parvel
