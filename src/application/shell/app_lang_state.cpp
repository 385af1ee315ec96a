/*
 * Reads the stored or system language, puts it in force for the process and publishes it as state.
 * Both set and preview apply the language before setState, so whoever reacts to the new state
 * finds its texts ready.
 */
#include "application/shell/app_lang_state.h"

#include "application/async/spawn.h"
#include "application/qt_translations.h"
#include "application/settings/app_settings_store.h"

#include <QJsonObject>
#include <QJsonValue>

namespace parvel {

AppLangState readAppLang(AppSettingsStore &settings) {
  const auto map = settings.getSettings(QStringLiteral("lang"));
  if (map) {
    const QJsonValue code = map->value(QStringLiteral("code"));
    if (!code.isNull() && !code.isUndefined())
      return {appLangFromCode(code.toString()), true};
  }
  return {appLangFromDevice(), false};
}

void applyUiLanguage(AppLang lang) {
  setAppLang(lang);
  installQtTranslations(lang);
}

// The base class is initialised before the members, so settings is read there before it is moved
// into settings_; it must not be null.
AppLangNotifier::AppLangNotifier(std::shared_ptr<AppSettingsStore> settings,
                                 std::function<void()> refreshTrayMenu)
    : StateNotifier<AppLangState>(readAppLang(*settings)), settings_(std::move(settings)),
      refreshTrayMenu_(std::move(refreshTrayMenu)) {
  applyUiLanguage(state().lang);
}

void AppLangNotifier::set(AppLang lang) {
  // Stored first: if this throws, the language shown and the state stay as they were.
  settings_->putSettings(QStringLiteral("lang"), QJsonObject{{QStringLiteral("code"), appLangCode(lang)}});
  applyUiLanguage(lang);
  setState({lang, true});
  if (refreshTrayMenu_)
    guarded(refreshTrayMenu_);
}

void AppLangNotifier::preview(AppLang lang) {
  applyUiLanguage(lang);
  // Keeps the chosen flag as it was, so previewing does not confirm a language.
  setState({lang, state().chosen});
}

} // namespace parvel
