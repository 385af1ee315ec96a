#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>

namespace parvel {

// The user declined or abandoned the browser sign-in; callers show nothing.
class AuthCancelled : public std::exception {
public:
  const char *what() const noexcept override { return "sign-in cancelled"; }
};

// Starts the default browser at the address; false when none could be started.
using BrowserOpener = std::function<bool(const QUrl &)>;

struct DesktopOAuthOptions {
  QList<quint16> ports{8974, 8975}; // tried in this order
  std::chrono::milliseconds wait{180'000};
  BrowserOpener openBrowser; // QDesktopServices::openUrl when empty
};

// The OAuth authorisation-code flow for native applications: a one-shot HTTP
// server on the loopback address receives the browser's redirect. The code is
// exchanged by the product's service, never here.
class DesktopOAuth {
public:
  using Params = QMap<QString, QString>;
  using BrowserOpener = parvel::BrowserOpener;
  using UrlBuilder = std::function<QUrl(const QString &redirectUri)>;
  // Whether a callback belongs to this authorisation (its "state"); others are
  // answered and ignored, so a foreign request cannot end the wait.
  using CallbackFilter = std::function<bool(const Params &)>;

  static constexpr const char *kAuthEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
  static constexpr const char *kCallbackPath = "/callback";
  // RFC 3986 unreserved characters.
  static constexpr const char *kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

  using Options = DesktopOAuthOptions;

  // n characters drawn uniformly from kAlphabet with the system's secure generator.
  static QString randomString(int n);
  // The S256 code challenge: base64url of SHA-256 of the verifier, without "=".
  static QString pkceChallenge(const QString &verifier);

  // Listens on 127.0.0.1, opens the browser at buildUrl(redirect address) and
  // waits for the first request to the callback path that `isOurs` accepts
  // (any when empty). Returns its query parameters plus "redirectUri". The
  // server is closed on every way out.
  static QCoro::Task<Params> authorize(UrlBuilder buildUrl, CallbackFilter isOurs, Options options = {});

  // The page the browser shows after the callback, in the UI language.
  static QByteArray callbackPage();
};

} // namespace parvel
