#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace parvel {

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

} // namespace parvel
