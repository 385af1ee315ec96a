#pragma once
// The colour sheet of the custom reader theme: preset swatches and a hex
// field for the background and the text, a live preview and a low-contrast
// warning. It stores nothing: every pick reports both colours to its owner.

#include "application/settings/reader_settings.h"

#include <QLineEdit>
#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace parvel {

// A colour entered as hex; reports only well-formed entries, on Enter and
// when the focus leaves it.
class ColorHexField : public QLineEdit {
  Q_OBJECT
public:
  ColorHexField(QRgb value, std::function<void(QRgb)> onChanged, QWidget *parent = nullptr);
  // The owner's value; shown unless the user is typing.
  void setValue(QRgb value);
  QRgb value() const { return value_; }

private:
  void submit();

  QRgb value_;
  std::function<void(QRgb)> onChanged_;
};

class CustomThemeSheet : public QWidget {
  Q_OBJECT
public:
  static const QList<QRgb> &backgroundPresets();
  static const QList<QRgb> &textPresets();

  CustomThemeSheet(const ReaderSettings &settings,
                   std::function<void(QRgb background, QRgb foreground)> onChanged,
                   QWidget *parent = nullptr);

  QRgb background() const { return bg_; }
  QRgb foreground() const { return fg_; }
  bool warningShown() const;
  QList<QToolButton *> swatches(bool background) const;
  // The swatch drawn as the current one in a section, or none.
  QToolButton *selectedSwatch(bool background) const;
  ColorHexField *hexField(bool background) const { return background ? bgHex_ : fgHex_; }
  QLabel *preview() const { return preview_; }

private:
  struct Section {
    QList<QToolButton *> swatches;
    QList<QRgb> presets;
    ColorHexField *hex = nullptr;
  };
  QWidget *buildSection(const QString &title, const QList<QRgb> &presets, QRgb current, bool background);
  void pick(bool background, QRgb value);
  void refresh();

  QRgb bg_;
  QRgb fg_;
  std::function<void(QRgb, QRgb)> onChanged_;
  QLabel *preview_ = nullptr;
  QWidget *warning_ = nullptr;
  Section bgSection_;
  Section fgSection_;
  ColorHexField *bgHex_ = nullptr;
  ColorHexField *fgHex_ = nullptr;
};

} // namespace parvel
