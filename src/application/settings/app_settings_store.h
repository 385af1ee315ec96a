#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

namespace parvel {

class LocalStore;

// The part of the library store that the shell's own settings need: one JSON
// object per settings key, read and written whole, and the log checkpoint of
// the quit path.
class AppSettingsStore {
public:
  virtual ~AppSettingsStore() = default;
  // None when the key holds nothing; a stored value that is not an object fails.
  virtual std::optional<QJsonObject> getSettings(const QString &key) = 0;
  virtual void putSettings(const QString &key, const QJsonObject &value) = 0;
  // Never fails.
  virtual void checkpoint() = 0;
};

// The same over the one library store.
std::shared_ptr<AppSettingsStore> settingsOfStore(LocalStore &store);

} // namespace parvel
