#pragma once
// The text settings of the reader (theme, size, spacing, margins, weight,
// justification), edited while the book stays visible behind the sheet.
// Keeps no state: it shows the settings provider and writes every move
// through ReaderSettingsNotifier::update.

#include "application/providers/provider_container.h"
#include "application/settings/reader_settings.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

class QCheckBox;
class QPushButton;

namespace parvel {

class SettingsSliderRow;

// One theme chip, painted in its own theme's colours. It takes the focus:
// Space and Enter tap it, the arrows step to the chip beside it.
class ThemeChip : public QWidget {
  Q_OBJECT
public:
  ThemeChip(ReaderThemeKind kind, const QString &label, QWidget *parent = nullptr);
  ReaderThemeKind kind() const { return kind_; }
  bool isSelected() const { return selected_; }
  void display(bool selected, const ReaderThemeColors &current);
  QSize sizeHint() const override;

signals:
  void tapped(ReaderThemeKind kind);
  // An arrow key: -1 toward the first chip, 1 toward the last.
  void stepped(int direction);

protected:
  void paintEvent(QPaintEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  ReaderThemeKind kind_;
  QString label_;
  bool selected_ = false;
  QRgb border_ = 0;
  QRgb ring_ = 0;
};

class ReaderSettingsPanel : public QWidget {
  Q_OBJECT
public:
  // Opens the custom colour sheet over the panel; tests put their own in.
  using ColorSheetOpener = std::function<QCoro::Task<>(ReaderSettingsPanel *panel)>;

  explicit ReaderSettingsPanel(ProviderContainer &providers, QWidget *parent = nullptr);

  QList<ThemeChip *> chips() const { return chips_; }
  QPushButton *changeColorsButton() const { return changeColors_; }
  QList<SettingsSliderRow *> sliders() const { return sliders_; }
  QCheckBox *justifySwitch() const { return justify_; }
  void setColorSheetOpener(ColorSheetOpener opener) { openSheet_ = std::move(opener); }

  // The custom colour sheet as a modal bottom sheet with the settings of now.
  QCoro::Task<> openColorSheet();

private:
  void refresh(const ReaderSettings &s);
  void change(const std::function<ReaderSettings(const ReaderSettings &)> &transform);
  void chooseTheme(ReaderThemeKind kind);
  void stepTheme(ThemeChip *from, int direction);

  ProviderContainer &providers_;
  QList<ThemeChip *> chips_;
  QPushButton *changeColors_;
  QList<SettingsSliderRow *> sliders_;
  QCheckBox *justify_;
  ColorSheetOpener openSheet_;
  Subscription settings_;
};

QCoro::Task<> openCustomThemeSheet(ReaderSettingsPanel *panel);

} // namespace parvel
