#pragma once

#include "data/remote/api_client.h"

#include <QCoroTask>

namespace parvel {

// The account session as the shell sees it. Sign-in, sign-up and the account
// screens grow this class; start-up only asks whether a session exists.
class AuthService {
public:
  explicit AuthService(ApiClient &api) : api_(api) {}

  // True while a refresh token is stored in the credential storage.
  QCoro::Task<bool> hasSession() { return api_.hasSession(); }
  ApiClient &api() const { return api_; }

private:
  ApiClient &api_;
};

} // namespace parvel
