#pragma once
// An in-memory stand-in for the library store's settings, for the shell's tests.

#include "application/settings/app_settings_store.h"
#include "core/util/errors.h"

#include <QHash>
#include <QJsonValue>

namespace parvel::test {

class MemorySettingsStore : public AppSettingsStore {
public:
  std::optional<QJsonObject> getSettings(const QString &key) override {
    if (broken.contains(key))
      throw FormatError(QStringLiteral("settings \"%1\" is not an object").arg(key));
    auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional<QJsonObject>(*it);
  }
  void putSettings(const QString &key, const QJsonObject &value) override {
    broken.remove(key);
    values.insert(key, value);
  }
  void checkpoint() override { ++checkpoints; }

  QHash<QString, QJsonObject> values;
  QSet<QString> broken; // keys whose stored value is not an object
  int checkpoints = 0;
};

} // namespace parvel::test
