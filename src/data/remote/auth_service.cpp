/*
 * Turns account actions into requests to the product's service through one shared API client.
 * Sign-up and both sign-ins end in handleTokens, which checks the answer and stores its token
 * pair. The Google flows first await googleDesktopAuthorize, which creates the one-time secrets,
 * leaves the browser step to DesktopOAuth::authorize and returns the grant that is then posted.
 * Apart from the failures signOut tolerates, exceptions travel to the awaiting caller.
 */
#include "data/remote/auth_service.h"

#include "build_config.h"
#include "core/i18n/tr.h"

#include <QUrlQuery>
#include <QVariant>

namespace parvel {

namespace {

// A space becomes "+", so "openid email profile" gives "openid+email+profile". This stays
// unambiguous because a literal plus has already become %2B and a literal percent sign %25.
QByteArray formEncoded(const QList<std::pair<QString, QString>> &items) {
  QByteArray out;
  for (const auto &[key, value] : items) {
    if (!out.isEmpty())
      out += '&';
    out += QUrl::toPercentEncoding(key).replace("%20", "+");
    out += '=';
    out += QUrl::toPercentEncoding(value).replace("%20", "+");
  }
  return out;
}

ApiRequest patch(QString path, QJsonObject body) {
  ApiRequest r;
  r.method = "PATCH";
  r.path = std::move(path);
  r.json = std::move(body);
  return r;
}

} // namespace

// Both tokens are checked before anything is saved, so a malformed answer stores nothing. When the
// answer is no object, toObject() gives an empty one and both lookups are undefined.
QCoro::Task<> AuthService::handleTokens(ApiResponse answer) {
  const QJsonValue v = answer.json();
  const QJsonValue access = v.toObject().value(QLatin1String("access"));
  const QJsonValue refresh = v.toObject().value(QLatin1String("refresh"));
  if (!v.isObject() || !access.isString() || !refresh.isString())
    throw FormatError(tr(QStringLiteral("서버 응답 형식이 올바르지 않습니다")));
  co_await api_.saveTokens(access.toString(), refresh.toString());
}

QCoro::Task<> AuthService::signUpEmail(QString email, QString password, QString displayName) {
  QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
  if (!displayName.isEmpty())
    body.insert(QStringLiteral("displayName"), displayName);
  co_await handleTokens(co_await api_.post(QStringLiteral("/auth/signup"), body));
}

QCoro::Task<> AuthService::signInEmail(QString email, QString password) {
  const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
  co_await handleTokens(co_await api_.post(QStringLiteral("/auth/login"), body));
}

QCoro::Task<> AuthService::signInGoogleDesktop() {
  const QJsonObject grant = co_await googleDesktopAuthorize();
  co_await handleTokens(co_await api_.post(QStringLiteral("/auth/google/desktop"), grant));
}

// The answer is not read for tokens. Only a literal true under "merged" gives true; a missing
// member, the number 1 or an answer that is no object gives false, not an error.
QCoro::Task<bool> AuthService::linkGoogleDesktop() {
  const QJsonObject grant = co_await googleDesktopAuthorize();
  const ApiResponse answer = co_await api_.post(QStringLiteral("/me/link/google"), grant);
  const QJsonValue v = answer.json();
  co_return v.isObject() && v.toObject().value(QLatin1String("merged")) == QJsonValue(true);
}

QCoro::Task<> AuthService::linkEmail(std::optional<QString> email, QString password) {
  QJsonObject body;
  if (email && !email->isEmpty())
    body.insert(QStringLiteral("email"), *email);
  body.insert(QStringLiteral("password"), password);
  co_await api_.post(QStringLiteral("/me/link/email"), body);
}

QCoro::Task<> AuthService::changePassword(QString current, QString next) {
  const QJsonObject body{{QStringLiteral("current"), current}, {QStringLiteral("next"), next}};
  co_await api_.post(QStringLiteral("/auth/password"), body);
}

QCoro::Task<> AuthService::updateDisplayName(QString name) {
  QJsonObject body;
  body.insert(QStringLiteral("display_name"), name);
  co_await api_.send(patch(QStringLiteral("/me"), body));
}

QCoro::Task<QJsonObject> AuthService::me() {
  const ApiResponse answer = co_await api_.get(QStringLiteral("/me"));
  co_return answer.object();
}

QCoro::Task<> AuthService::signOut() {
  std::optional<QString> refresh;
  // A storage that cannot be read counts as holding no token: the service is not told, but the
  // deletion below still runs.
  try {
    refresh = co_await api_.readRefresh();
  } catch (const std::exception &) {
  }
  if (refresh) {
    try {
      QJsonObject body;
      body.insert(QStringLiteral("refresh"), *refresh);
      co_await api_.post(QStringLiteral("/auth/logout"), body);
    } catch (const std::exception &) {
      // The local session ends whatever the service says.
    }
  }
  // Stands outside both try blocks, so a failure to delete reaches the caller. It must follow the
  // logout request, which needs the refresh token.
  co_await api_.clearTokens();
}

QCoro::Task<QJsonObject> AuthService::googleDesktopAuthorize() {
  // The browser address carries only the SHA-256 challenge of the verifier; the verifier itself
  // leaves with the grant. Its 64 characters lie within the 43 to 128 that PKCE allows.
  const QString verifier = DesktopOAuth::randomString(64);
  const QString state = DesktopOAuth::randomString(24);
  const QString clientId =
      desktop_.clientId.isEmpty() ? QString::fromUtf8(build::kDesktopClientId) : desktop_.clientId;
  const QString endpoint =
      desktop_.endpoint.isEmpty() ? QString::fromLatin1(DesktopOAuth::kAuthEndpoint) : desktop_.endpoint;
  const QString challenge = DesktopOAuth::pkceChallenge(verifier);

  // A callback rather than a finished address, because the redirect depends on which port
  // authorize manages to open.
  auto build = [=](const QString &redirect) {
    const QByteArray query = formEncoded({{QStringLiteral("client_id"), clientId},
                                          {QStringLiteral("redirect_uri"), redirect},
                                          {QStringLiteral("response_type"), QStringLiteral("code")},
                                          {QStringLiteral("scope"), QStringLiteral("openid email profile")},
                                          {QStringLiteral("code_challenge"), challenge},
                                          {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                                          {QStringLiteral("state"), state},
                                          {QStringLiteral("prompt"), QStringLiteral("select_account")}});
    return QUrl::fromEncoded(endpoint.toUtf8() + '?' + query, QUrl::StrictMode);
  };

  // The state comes first: only a callback carrying it may end the wait, with
  // an error or a code; any other is some local process or page guessing.
  auto isOurs = [state](const DesktopOAuth::Params &p) { return p.value(QStringLiteral("state")) == state; };
  const DesktopOAuth::Params back = co_await DesktopOAuth::authorize(build, isOurs, desktop_.oauth);
  if (back.value(QStringLiteral("state")) != state)
    throw AppError(tr(QStringLiteral("로그인 응답 검증 실패(state)")));
  // Tested before the code: a refusal carries an error and no code, and would otherwise be
  // reported as a failed check. Whatever the error's value, it counts as a cancellation.
  if (back.contains(QStringLiteral("error")))
    throw AuthCancelled();
  const QString code = back.value(QStringLiteral("code"));
  if (!back.contains(QStringLiteral("code")))
    throw AppError(tr(QStringLiteral("로그인 응답 검증 실패(state)")));
  QJsonObject grant;
  grant.insert(QStringLiteral("code"), code);
  grant.insert(QStringLiteral("codeVerifier"), verifier);
  // OAuth expects the exchange to name the same redirect address as the authorisation request, so
  // the one authorize used is passed on.
  grant.insert(QStringLiteral("redirectUri"), back.value(QStringLiteral("redirectUri")));
  co_return grant;
}

} // namespace parvel
