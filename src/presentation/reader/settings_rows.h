#pragma once
// The rows the reader's settings panels are built of: a slider with its label
// and value, and a switch with a title and a subtitle. Each row only shows
// what it is given and reports the user's moves; the panel stores them.

#include "application/reader/settings_controls.h"
#include "application/settings/reader_settings.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QSlider;

namespace parvel {

class SettingsSliderRow : public QWidget {
  Q_OBJECT
public:
  using Formatter = std::function<QString(double)>;
  SettingsSliderRow(const QString &label, SliderSpec spec, Formatter format,
                    std::function<void(double)> onChanged, QWidget *parent = nullptr);

  // Shows a stored value: the slider clamped, the text unclamped.
  void display(double value, const ReaderThemeColors &colors);
  QSlider *slider() const { return slider_; }
  QString valueText() const;
  QString label() const;

private:
  SliderSpec spec_;
  Formatter format_;
  QLabel *label_;
  QSlider *slider_;
  QLabel *value_;
};

class SettingsToggleRow : public QWidget {
  Q_OBJECT
public:
  SettingsToggleRow(const QString &title, const QString &subtitle, std::function<void(bool)> onChanged,
                    QWidget *parent = nullptr);

  void display(bool value, const ReaderThemeColors &colors);
  QCheckBox *toggle() const { return switch_; }
  QString title() const;

private:
  QLabel *title_;
  QCheckBox *switch_;
};

// The style of sliders and switches in the theme's accent, inactive tracks
// in the foreground at 25 %.
QString settingsControlStyle(const ReaderThemeColors &colors);

// A panel's bold 16-px heading, inset like the rows below it.
QLabel *panelTitleLabel(const QString &text, QWidget *parent);

} // namespace parvel
