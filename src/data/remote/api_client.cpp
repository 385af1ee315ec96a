/*
 * Talks to the service and keeps its token pair usable. The request helpers fill an ApiRequest for
 * send, which reads the access token and runs transfer; on a 401 it asks refreshAfter401 for new
 * tokens and runs transfer once more. transfer performs a single exchange and turns transport
 * failures and statuses outside 200 to 299 into HttpError. Requests that meet a 401 together wait
 * on one refreshTokens run through refreshing_. fetchExternal calls transfer directly, which keeps
 * the token and the renewal out of it.
 */
#include "data/remote/api_client.h"

#include "build_config.h"
#include "core/i18n/tr.h"
#include "core/util/file_open.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace parvel {

namespace {

// Never reports why decoding failed: empty, malformed and unexpected bodies all give Undefined, so
// callers need only a check such as isObject().
QJsonValue decodeJson(const QByteArray &body) {
  if (body.isEmpty())
    return QJsonValue(QJsonValue::Undefined);
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
  if (err.error != QJsonParseError::NoError)
    return QJsonValue(QJsonValue::Undefined);
  if (doc.isObject())
    return doc.object();
  if (doc.isArray())
    return doc.array();
  return QJsonValue(QJsonValue::Undefined);
}

// A short code such as "invalid_token" may appear in a message; anything else
// from an answer never does.
bool isPlainCode(const QString &code) {
  // \z, unlike $, does not allow a trailing newline, so the whole string must fit. An empty code
  // fails as well.
  static const QRegularExpression re(QStringLiteral("\\A[A-Za-z0-9_.-]{1,64}\\z"));
  return re.match(code).hasMatch();
}

} // namespace

QJsonValue HttpError::json() const {
  return decodeJson(body_);
}

// {"error":"invalid_token"} gives invalid_token; a body whose "error" is an object or is absent
// gives an empty string.
QString HttpError::errorCode() const {
  const QJsonValue v = json();
  if (!v.isObject())
    return {};
  const QJsonValue e = v.toObject().value(QLatin1String("error"));
  return e.isString() ? e.toString() : QString();
}

QJsonValue ApiResponse::json() const {
  return decodeJson(body);
}

// An empty body throws too, so this is not for requests that may be answered without content.
QJsonObject ApiResponse::object() const {
  const QJsonValue v = json();
  if (!v.isObject())
    throw FormatError(tr(QStringLiteral("서버 응답 형식이 올바르지 않습니다")));
  return v.toObject();
}

ApiClient::ApiClient(SecretStore &secrets) : ApiClient(secrets, Options{}) {}

ApiClient::ApiClient(SecretStore &secrets, Options options)
    : secrets_(secrets), options_(std::move(options)) {
  if (options_.baseUrl.isEmpty())
    options_.baseUrl = defaultBaseUrl();
  base_ = QUrl(options_.baseUrl, QUrl::StrictMode);
  // A bad address does not fail construction; send throws the kept message before it reads a token
  // or connects.
  if (!HttpClient::isSafeAddress(base_))
    baseProblem_ = tr(QStringLiteral("서비스 주소가 올바르지 않습니다 (https 주소가 필요합니다)"));
}

ApiClient::~ApiClient() = default;

QString ApiClient::defaultBaseUrl() {
  // Trimmed first, so a variable holding only spaces counts as unset.
  const QString env = qEnvironmentVariable("PARVEL_SERVICE_URL").trimmed();
  return env.isEmpty() ? QString::fromUtf8(build::kServiceBaseUrl) : env;
}

bool ApiClient::isAcceptableExternalUrl(const QUrl &url) {
  return HttpClient::isSafeAddress(url);
}

// Trailing slashes are cut because request paths begin with one: "/v1/" and "/books" give
// "/v1/books". The base address's own query and fragment are replaced.
QUrl ApiClient::urlFor(const ApiRequest &request) const {
  QUrl url = base_;
  QString basePath = url.path();
  while (basePath.endsWith(u'/'))
    basePath.chop(1);
  url.setPath(basePath + request.path);
  url.setQuery(request.query);
  url.setFragment(QString());
  return url;
}

// The request is held by reference across suspension, so the caller must keep it alive until the
// task ends; callers here await it from the frame that owns it. A body file takes precedence over
// JSON.
QCoro::Task<ApiResponse> ApiClient::transfer(const ApiRequest &request, QUrl url,
                                             std::optional<QString> bearer, QString label) {
  const HttpTimeouts limits = request.timeouts.value_or(options_.timeouts);

  HttpExchange ex;
  ex.method = request.method;
  ex.url = std::move(url);
  ex.headers = request.headers;
  ex.connect = limits.connect;
  ex.inactivity = limits.inactivity;
  ex.deadline = limits.deadline;
  ex.maxAnswerBytes = request.maxAnswerBytes;
  if (bearer)
    ex.headers.append({"Authorization", "Bearer " + bearer->toUtf8()});

  // Declared at this level so the file outlives the exchange, which holds only a raw pointer to
  // it.
  std::unique_ptr<QFile> file;
  if (!request.bodyFile.isEmpty()) {
    // Opened anew for every attempt: a repeated request must send the whole file again.
    file = std::make_unique<QFile>();
    if (!openRegularFile(*file, request.bodyFile))
      throw AppError(
          trf(QStringLiteral("파일을 열 수 없습니다: {path}"), {{QStringLiteral("path"), request.bodyFile}}));
    ex.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/octet-stream"));
    ex.bodyDevice = file.get();
  } else if (request.json) {
    // The value must be an array or an object: toObject() turns anything else into an empty
    // object, sent as {}.
    ex.body = request.json->isArray()
                  ? QJsonDocument(request.json->toArray()).toJson(QJsonDocument::Compact)
                  : QJsonDocument(request.json->toObject()).toJson(QJsonDocument::Compact);
    ex.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
  }

  using Failure = HttpOutcome::Failure;
  HttpOutcome outcome = co_await http_.send(std::move(ex), request.abort);
  switch (outcome.failure) {
  case Failure::none:
    break;
  case Failure::tooLarge:
    throw HttpError(label + QStringLiteral(": answer too large"), HttpError::Cause::TooLarge);
  // Shares its cause with a lost connection, so the cause alone does not tell a caller that the
  // request was aborted.
  case Failure::aborted:
    throw HttpError(label + QStringLiteral(": aborted"), HttpError::Cause::Connection);
  case Failure::timedOut:
    throw HttpError(label + QStringLiteral(": timed out"), HttpError::Cause::Timeout);
  case Failure::tls:
    throw HttpError(label + QStringLiteral(": ") + outcome.reason, HttpError::Cause::Tls);
  case Failure::networkTimeout:
    throw HttpError(label + QStringLiteral(": ") + outcome.reason, HttpError::Cause::Timeout);
  case Failure::connection:
    throw HttpError(label + QStringLiteral(": ") + outcome.reason, HttpError::Cause::Connection);
  }
  const int status = outcome.status;
  QByteArray body = std::move(outcome.body);
  if (status < 200 || status > 299) {
    // Built only to read the error code; the body is copied here because the error thrown below
    // still needs it.
    HttpError probe(QString(), HttpError::Cause::Status, status, body);
    QString message = label + QStringLiteral(": HTTP ") + QString::number(status);
    const QString code = probe.errorCode();
    // Gives messages such as "GET /books: HTTP 404 (not_found)". Under /auth/ the code stays out
    // of the text, though the error still carries the body.
    if (!request.path.startsWith(u"/auth/") && isPlainCode(code))
      message += QStringLiteral(" (") + code + u')';
    throw HttpError(message, HttpError::Cause::Status, status, std::move(body));
  }
  co_return ApiResponse{status, std::move(body)};
}

QCoro::Task<ApiResponse> ApiClient::send(ApiRequest request) {
  if (!baseProblem_.isEmpty())
    throw AppError(baseProblem_);
  const QUrl url = urlFor(request);
  const QString label = QString::fromLatin1(request.method) + u' ' + request.path;

  const std::optional<QString> access = co_await secrets_.read(QString::fromLatin1(kAccessKey));
  // C++ forbids co_await inside a catch handler, so the error is kept here and the renewal happens
  // after the block.
  std::optional<HttpError> first;
  try {
    co_return co_await transfer(request, url, access, label);
  } catch (const HttpError &e) {
    if (!e.hasResponse() || e.status() != 401 || request.path == QLatin1String(kRefreshPath))
      throw;
    first = e;
  }
  // When renewal returns false, the caller sees the original 401 and not the refresh's own error.
  if (!co_await refreshAfter401(access))
    throw *first;
  // Exactly one repetition; its failure, a 401 included, is the caller's.
  const std::optional<QString> renewed = co_await secrets_.read(QString::fromLatin1(kAccessKey));
  co_return co_await transfer(request, url, renewed, label);
}

QCoro::Task<ApiResponse> ApiClient::get(QString path, QUrlQuery query) {
  ApiRequest r;
  r.method = "GET";
  r.path = std::move(path);
  r.query = std::move(query);
  co_return co_await send(std::move(r));
}

QCoro::Task<ApiResponse> ApiClient::post(QString path, QJsonValue body) {
  ApiRequest r;
  r.method = "POST";
  r.path = std::move(path);
  r.json = std::move(body);
  co_return co_await send(std::move(r));
}

QCoro::Task<bool> ApiClient::refreshAfter401(std::optional<QString> sentAccess) {
  for (;;) {
    // Concurrent 401s share the refresh that is already running.
    if (refreshing_.isValid() && !refreshing_.isFinished())
      co_return co_await refreshing_.wait();
    // Reading the store suspends, and another request may start a refresh meanwhile, hence the
    // second check. Nothing suspends between that check and the start below, so requests on one
    // thread cannot start two refreshes with the same token.
    const std::optional<QString> current = co_await secrets_.read(QString::fromLatin1(kAccessKey));
    if (refreshing_.isValid() && !refreshing_.isFinished())
      continue;
    // Tokens renewed (or newly stored) after this request went out: just repeat.
    if (current && current != sentAccess)
      co_return true;
    refreshing_ = SharedTask<bool>::start(refreshTokens());
    co_return co_await refreshing_.wait();
  }
}

// True means the request is worth repeating. False leaves the stored tokens alone after a passing
// fault, but removes them after a refusal, an unusable answer or a failed save.
QCoro::Task<bool> ApiClient::refreshTokens() {
  const QString refreshKey = QString::fromLatin1(kRefreshKey);
  const std::optional<QString> sent = co_await secrets_.read(refreshKey);
  if (!sent)
    co_return false;

  ApiRequest r;
  r.method = "POST";
  r.path = QString::fromLatin1(kRefreshPath);
  r.json = QJsonObject{{QStringLiteral("refresh"), *sent}};

  bool refused = false;
  std::optional<ApiResponse> answer;
  try {
    // No bearer token and no interceptor: the refresh's own 401 is never refreshed.
    answer = co_await transfer(r, urlFor(r), std::nullopt, QStringLiteral("POST ") + r.path);
  } catch (const HttpError &e) {
    const int s = e.status();
    // These statuses are taken as a verdict on the token, so the code goes on to clear it; a 500
    // or a timeout returns below with the session kept.
    refused = e.hasResponse() && (s == 400 || s == 401 || s == 403);
    if (!refused)
      co_return false; // no connection or a passing server fault: the session stays
  }

  std::optional<std::pair<QString, QString>> fresh;
  if (answer) {
    const QJsonValue v = answer->json();
    const QJsonValue a = v.toObject().value(QLatin1String("access"));
    const QJsonValue f = v.toObject().value(QLatin1String("refresh"));
    // A successful answer lacking either string leaves fresh empty and ends like a refusal, with
    // the tokens cleared.
    if (v.isObject() && a.isString() && f.isString())
      fresh.emplace(a.toString(), f.toString());
  }

  // Someone signed in or out while the refresh was on its way: their tokens win.
  const std::optional<QString> now = co_await secrets_.read(refreshKey);
  // After a sign-out now is empty and the result is false; after a new sign-in it is true, and
  // send repeats with the new access token.
  if (now != sent)
    co_return now.has_value();

  if (fresh) {
    bool saved = true;
    try {
      co_await saveTokens(fresh->first, fresh->second);
    } catch (const SecretStoreError &) {
      saved = false;
    }
    if (saved)
      co_return true;
    // The old refresh token is spent; a half-written pair is of no use.
  }
  // A failed removal is ignored, since the result is false either way.
  try {
    co_await clearTokens();
  } catch (const SecretStoreError &) {
  }
  co_return false;
}

// Asks only the store, so a token the service would refuse still counts as a session.
QCoro::Task<bool> ApiClient::hasSession() {
  co_return (co_await secrets_.read(QString::fromLatin1(kRefreshKey))).has_value();
}

QCoro::Task<std::optional<QString>> ApiClient::readRefresh() {
  co_return co_await secrets_.read(QString::fromLatin1(kRefreshKey));
}

// The two writes are not atomic: if the second throws, a new access token sits beside the old
// refresh token, which refreshTokens answers by clearing both.
QCoro::Task<> ApiClient::saveTokens(QString access, QString refresh) {
  co_await secrets_.write(QString::fromLatin1(kAccessKey), access);
  co_await secrets_.write(QString::fromLatin1(kRefreshKey), refresh);
}

QCoro::Task<> ApiClient::clearTokens() {
  co_await secrets_.remove(QString::fromLatin1(kAccessKey));
  co_await secrets_.remove(QString::fromLatin1(kRefreshKey));
}

QCoro::Task<QByteArray> ApiClient::getBytes(QString path) {
  ApiRequest r;
  r.method = "GET";
  r.path = std::move(path);
  r.timeouts = options_.downloadTimeouts;
  // 4 GiB in place of the 256 MiB default; LL keeps the shift from overflowing an int.
  r.maxAnswerBytes = 4LL << 30;
  ApiResponse answer = co_await send(std::move(r));
  if (answer.body.isEmpty())
    throw FormatError(tr(QStringLiteral("서버가 빈 파일을 보냈습니다")));
  // A member is not moved implicitly on return, so without std::move the whole download would be
  // copied.
  co_return std::move(answer.body);
}

QCoro::Task<> ApiClient::putFile(QString path, QString filePath) {
  const QFileInfo info(filePath);
  // Fails early, before any token is read; transfer still opens the file itself for each attempt.
  if (!info.isFile())
    throw AppError(
        trf(QStringLiteral("파일을 열 수 없습니다: {path}"), {{QStringLiteral("path"), filePath}}));
  ApiRequest r;
  r.method = "PUT";
  r.path = std::move(path);
  r.bodyFile = filePath;
  r.timeouts = options_.uploadTimeouts;
  co_await send(std::move(r));
}

// A 401 goes straight to the caller, and an empty body is accepted, unlike in getBytes. The fixed
// label keeps the address out of the error text that transfer composes.
QCoro::Task<QByteArray> ApiClient::fetchExternal(QUrl url) {
  if (!isAcceptableExternalUrl(url))
    throw AppError(tr(QStringLiteral("다운로드 주소가 안전하지 않습니다")));
  ApiRequest r;
  r.method = "GET";
  r.timeouts = options_.downloadTimeouts;
  r.maxAnswerBytes = 4LL << 30;
  ApiResponse answer = co_await transfer(r, url, std::nullopt, QStringLiteral("GET (download address)"));
  co_return std::move(answer.body);
}

} // namespace parvel
