#pragma once

#include "data/remote/secret_store.h"

#include <QMap>
#include <QStringList>

namespace parvel::test {

// The credential storage in memory. `failing` makes every call fail as a
// missing secret service would; `failWrites` only the writes.
class MemorySecretStore : public SecretStore {
public:
  QMap<QString, QString> values;
  QStringList log; // "read:key", "write:key", "remove:key" in call order
  bool failing = false;
  bool failWrites = false;

  QCoro::Task<std::optional<QString>> read(QString key) override {
    log.append(QStringLiteral("read:") + key);
    check(false);
    if (!values.contains(key))
      co_return std::nullopt;
    co_return values.value(key);
  }
  QCoro::Task<> write(QString key, QString value) override {
    log.append(QStringLiteral("write:") + key);
    check(true);
    values.insert(key, value);
    co_return;
  }
  QCoro::Task<> remove(QString key) override {
    log.append(QStringLiteral("remove:") + key);
    check(true);
    values.remove(key);
    co_return;
  }

private:
  void check(bool writing) const {
    if (failing || (writing && failWrites))
      throw SecretStoreError(QStringLiteral("secret service unavailable"));
  }
};

} // namespace parvel::test
