/*
 * Turns the exceptions of account requests into translated lines for the screens. Special cases
 * such as a cancelled sign-in or an expired session are tested first. After them the service's own
 * "error" member, found by serviceErrorMember and worded by textForm, comes before texts built
 * from the connection state or the status. Exceptions that are not an HttpError fall back to
 * errorText.
 */
#include "application/account/failure_texts.h"

#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "data/remote/desktop_oauth.h"
#include "data/remote/http_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace parvel {

namespace {

QString textForm(const QJsonValue &v) {
  switch (v.type()) {
  case QJsonValue::String:
    return v.toString();
  case QJsonValue::Bool:
    return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  case QJsonValue::Double: {
    const double d = v.toDouble();
    // A whole number goes through qint64 so that 1000000 reads "1000000"; the default double
    // format keeps six digits and would give "1e+06".
    if (d == double(qint64(d)))
      return QString::number(qint64(d));
    return QString::number(d);
  }
  case QJsonValue::Array:
    return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
  case QJsonValue::Object:
    return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  default:
    return {};
  }
}

} // namespace

std::optional<QString> serviceErrorMember(const HttpError &e) {
  if (!e.hasResponse())
    return std::nullopt;
  const QJsonValue body = e.json();
  if (!body.isObject())
    return std::nullopt;
  const QJsonValue member = body.toObject().value(QLatin1String("error"));
  // An empty string still counts as a member, so callers, which test only for presence, pass it on
  // rather than use their fallback.
  if (member.isUndefined() || member.isNull())
    return std::nullopt;
  return textForm(member);
}

std::optional<QString> signInFailureText(const std::exception &e) {
  if (dynamic_cast<const AuthCancelled *>(&e))
    return std::nullopt;
  if (auto *http = dynamic_cast<const HttpError *>(&e)) {
    if (auto code = serviceErrorMember(*http))
      return tr(*code);
    if (!http->hasResponse())
      return tr(QStringLiteral("서버에 연결할 수 없습니다. 네트워크를 확인해 주세요."));
    // Reached when the service answered without an "error" member, for example a 503 with an HTML
    // body.
    return trf(QStringLiteral("요청 실패 (HTTP {code})"), {{QStringLiteral("code"), http->status()}});
  }
  return trf(QStringLiteral("로그인 실패: {err}"), {{QStringLiteral("err"), errorText(e)}});
}

QString signUpFailureText(const std::exception &e) {
  if (auto *http = dynamic_cast<const HttpError *>(&e)) {
    if (auto code = serviceErrorMember(*http))
      return tr(*code);
    return tr(QStringLiteral("서버에 연결할 수 없습니다. 네트워크를 확인해 주세요."));
  }
  return trf(QStringLiteral("가입 실패: {err}"), {{QStringLiteral("err"), errorText(e)}});
}

QString accountFailureText(const std::exception &e, bool &sessionExpired) {
  auto *http = dynamic_cast<const HttpError *>(&e);
  if (!http)
    return errorText(e);
  // Tested ahead of the "error" member, so a 401 always gets this wording. The flag is only ever
  // set to true here; the caller must start it at false.
  if (http->hasResponse() && http->status() == 401) {
    sessionExpired = true;
    return tr(QStringLiteral("세션이 만료되었습니다. 다시 로그인해 주세요."));
  }
  if (auto code = serviceErrorMember(*http))
    return tr(*code);
  if (!http->hasResponse())
    return tr(QStringLiteral("서버에 연결할 수 없습니다"));
  return trf(QStringLiteral("요청 실패 (HTTP {code})"), {{QStringLiteral("code"), http->status()}});
}

bool isSignInCancelled(const std::exception &e) {
  return dynamic_cast<const AuthCancelled *>(&e) != nullptr;
}

} // namespace parvel
