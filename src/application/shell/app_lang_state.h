#pragma once

#include "application/providers/notifier.h"
#include "core/i18n/tr.h"

#include <functional>
#include <memory>

namespace parvel {

class AppSettingsStore;

// The UI language in force and whether the user confirmed it.
struct AppLangState {
  AppLang lang = AppLang::ko;
  bool chosen = false; // false while it only follows the system or is previewed
  bool operator==(const AppLangState &) const = default;
};

// Settings map "lang" with its "code": that language, confirmed; without a
// code the system's language, unconfirmed.
AppLangState readAppLang(AppSettingsStore &settings);

// Keeps the UI language: a preview changes only what is shown, set stores and
// confirms it and rebuilds the tray menu.
class AppLangNotifier : public StateNotifier<AppLangState> {
public:
  AppLangNotifier(std::shared_ptr<AppSettingsStore> settings, std::function<void()> refreshTrayMenu);

  void set(AppLang lang);
  void preview(AppLang lang);

private:
  std::shared_ptr<AppSettingsStore> settings_;
  std::function<void()> refreshTrayMenu_;
};

// The process-wide language and Qt's own texts with it.
void applyUiLanguage(AppLang lang);

} // namespace parvel
