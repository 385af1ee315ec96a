#pragma once
// The reader's speech panel: transport, speed, pitch, the Chinese voice, the
// sleep limit, and constant-speed auto scrolling. Drives the speech
// controller directly and reaches the reader only through its callbacks.

#include "application/providers/provider_container.h"
#include "presentation/reader/reader_panels.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QCheckBox;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace parvel {

class SettingsSliderRow;
class TtsController;

class TtsPanel : public QWidget {
  Q_OBJECT
public:
  TtsPanel(ProviderContainer &providers, TtsPanelArgs args, QWidget *parent = nullptr);

  QToolButton *previousButton() const { return prev_; }
  QToolButton *playButton() const { return play_; }
  QToolButton *stopButton() const { return stop_; }
  QToolButton *nextButton() const { return next_; }
  SettingsSliderRow *rateRow() const { return rate_; }
  SettingsSliderRow *pitchRow() const { return pitch_; }
  SettingsSliderRow *cpmRow() const { return cpm_; }
  // "간체", "번체".
  QList<QPushButton *> zhChips() const { return zhChips_; }
  // "없음", 15, 30, 60 minutes, "챕터 끝".
  QList<QPushButton *> sleepChips() const { return sleepChips_; }
  QCheckBox *autoScrollSwitch() const { return auto_; }

private:
  // The panel's parts, top to bottom.
  void addTransport(QVBoxLayout *column, QPointer<TtsController> ctl);
  void addVoiceRows(QVBoxLayout *column, QPointer<TtsController> ctl);
  void addSleepRow(QVBoxLayout *column);
  QWidget *addChipRow(QVBoxLayout *column, const QString &label, const QString &name);
  void addAutoScrollRows(QVBoxLayout *column);
  void followState();

  void refresh();
  void chooseSleep(std::optional<int> minutes);
  void chooseChapterEnd();

  ProviderContainer &providers_;
  TtsPanelArgs args_;
  bool autoScroll_;
  std::optional<int> sleepMinutes_;
  bool untilChapterEnd_ = false;
  QToolButton *prev_;
  QToolButton *play_;
  QToolButton *stop_;
  QToolButton *next_;
  SettingsSliderRow *rate_;
  SettingsSliderRow *pitch_;
  SettingsSliderRow *cpm_;
  QList<QPushButton *> zhChips_;
  QList<QPushButton *> sleepChips_;
  QCheckBox *auto_;
  Subscription settings_;
  Subscription speech_;
};

} // namespace parvel
