#pragma once
// The behaviour settings of the reader: tap zones, long press, the automatic
// next unit, the gamepad, wheel and key scrolling. Keeps no state: it shows
// the settings provider and writes every change through
// ReaderSettingsNotifier::update.

#include "application/providers/provider_container.h"
#include "application/settings/reader_settings.h"

#include <QList>
#include <QWidget>

namespace parvel {

class SettingsSliderRow;
class SettingsToggleRow;

class ReaderBehaviorPanel : public QWidget {
  Q_OBJECT
public:
  explicit ReaderBehaviorPanel(ProviderContainer &providers, QWidget *parent = nullptr);

  QList<SettingsToggleRow *> toggles() const { return toggles_; }
  QList<SettingsSliderRow *> sliders() const { return sliders_; }

private:
  void refresh(const ReaderSettings &s);
  void change(const std::function<ReaderSettings(const ReaderSettings &)> &transform);

  ProviderContainer &providers_;
  QList<SettingsToggleRow *> toggles_;
  QList<SettingsSliderRow *> sliders_;
  Subscription settings_;
};

} // namespace parvel
