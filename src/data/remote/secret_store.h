#pragma once

#include "core/util/errors.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace parvel {

// The secure credential storage fails: no secret service, a locked keyring the
// user would not open, or a refused access. The message is meant for the user.
class SecretStoreError : public AppError {
public:
  using AppError::AppError;
};

// Reads, writes and deletes one string by key in the platform's secure
// credential storage. A key that is absent reads as none; deleting an absent
// key succeeds. Every other failure throws SecretStoreError.
class SecretStore {
public:
  virtual ~SecretStore() = default;
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<> write(QString key, QString value) = 0;
  virtual QCoro::Task<> remove(QString key) = 0;
};

// The desktop's Secret Service through QtKeychain, under one service name.
// There is no plaintext fallback: without a working secret service every call
// fails with a clear error.
class KeychainSecretStore : public SecretStore {
public:
  explicit KeychainSecretStore(QString service = QStringLiteral("parvel"));

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;

private:
  QString service_;
};

} // namespace parvel
