/*
 * Forwards the settings calls straight to the library store, adding no caching or error handling.
 */
#pragma once

#include "application/settings/app_settings_store.h"
#include "data/local/store/local_store.h"

namespace parvel {

// The shell's settings access over the one library store.
class LocalStoreSettings final : public AppSettingsStore {
public:
  explicit LocalStoreSettings(LocalStore &store) : store_(store) {}
  std::optional<QJsonObject> getSettings(const QString &key) override { return store_.readSettings(key); }
  void putSettings(const QString &key, const QJsonObject &value) override { store_.saveSettings(key, value); }
  void checkpoint() override { store_.checkpoint(); }

private:
  // Not owned: the store must outlive this object and every shared pointer to it.
  LocalStore &store_;
};

} // namespace parvel
