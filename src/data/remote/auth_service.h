#pragma once

#include "data/remote/api_client.h"
#include "data/remote/desktop_oauth.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace parvel {

struct AuthDesktopOptions {
  QString clientId; // the build's desktop client identifier when empty
  QString endpoint; // DesktopOAuth::kAuthEndpoint when empty
  DesktopOAuthOptions oauth;
};

// The account operations of the product's service. It keeps no state: a
// session exists while a refresh token is stored. Failures are the client's
// HttpError (with the service's answer), FormatError for an answer without
// tokens, and, for the browser flows, AuthCancelled or an AppError with a
// translated message.
class AuthService {
public:
  using DesktopOptions = AuthDesktopOptions;

  explicit AuthService(ApiClient &api) : api_(api) {}
  AuthService(ApiClient &api, DesktopOptions desktop) : api_(api), desktop_(std::move(desktop)) {}

  // True while a refresh token is stored in the credential storage.
  QCoro::Task<bool> hasSession() { return api_.hasSession(); }
  ApiClient &api() const { return api_; }

  // "displayName" is sent only when not empty.
  QCoro::Task<> signUpEmail(QString email, QString password, QString displayName);
  QCoro::Task<> signInEmail(QString email, QString password);
  QCoro::Task<> signInGoogleDesktop();
  // True when the service merged an existing account of that Google identity.
  QCoro::Task<bool> linkGoogleDesktop();
  // No e-mail (or an empty one) when the account already has one.
  QCoro::Task<> linkEmail(std::optional<QString> email, QString password);
  QCoro::Task<> changePassword(QString current, QString next);
  QCoro::Task<> updateDisplayName(QString name);
  QCoro::Task<QJsonObject> me();
  // Tells the service when a refresh token is stored (ignoring any failure),
  // then always deletes both tokens.
  QCoro::Task<> signOut();

  // The browser authorisation: {"code", "codeVerifier", "redirectUri"}.
  QCoro::Task<QJsonObject> googleDesktopAuthorize();

private:
  QCoro::Task<> handleTokens(ApiResponse answer);

  ApiClient &api_;
  DesktopOptions desktop_;
};

} // namespace parvel
