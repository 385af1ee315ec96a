#pragma once

#include "core/async/shared_task.h"
#include "data/net/http_client.h"
#include "data/remote/http_error.h"
#include "data/remote/secret_store.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace parvel {

using std::chrono::milliseconds;

// Time limits of one request. The connect limit runs until the request has been
// sent; the inactivity limit restarts with every byte that moves either way.
struct HttpTimeouts {
  milliseconds connect{15'000};
  milliseconds inactivity{60'000};
  milliseconds deadline{300'000}; // the whole exchange
};

// One request to the product's service.
struct ApiRequest {
  QByteArray method = "GET";
  QString path; // relative to the base address, beginning with "/"
  QUrlQuery query;
  std::optional<QJsonValue> json; // sent as a JSON body
  QString bodyFile;               // or: a file streamed as an octet-stream body
  QList<std::pair<QByteArray, QByteArray>> headers;
  std::optional<HttpTimeouts> timeouts; // the client's defaults when none
  qint64 maxAnswerBytes = 256LL << 20;
  std::shared_ptr<RequestAbort> abort; // none: the request cannot be aborted
};

// An answer with a status from 200 to 299.
struct ApiResponse {
  int status = 0;
  QByteArray body;

  // The body decoded as JSON; undefined when it is empty or not JSON.
  QJsonValue json() const;
  // The body as a JSON object; FormatError when it is not one.
  QJsonObject object() const;
};

// The one client of the product's service: puts the stored access token on
// every request, renews the tokens once when the service answers 401 and sends
// the request again. A session exists while a refresh token is stored.
class ApiClient {
public:
  struct Options {
    QString baseUrl; // defaultBaseUrl() when empty
    HttpTimeouts timeouts;
    HttpTimeouts uploadTimeouts{milliseconds(15'000), milliseconds(300'000), milliseconds(7'200'000)};
    HttpTimeouts downloadTimeouts{milliseconds(15'000), milliseconds(1'800'000), milliseconds(7'200'000)};
  };

  static constexpr const char *kAccessKey = "access";
  static constexpr const char *kRefreshKey = "refresh";
  static constexpr const char *kRefreshPath = "/auth/refresh";

  explicit ApiClient(SecretStore &secrets);
  ApiClient(SecretStore &secrets, Options options);
  ~ApiClient();
  ApiClient(const ApiClient &) = delete;
  ApiClient &operator=(const ApiClient &) = delete;

  // PARVEL_SERVICE_URL when set, else the address fixed at configuration.
  static QString defaultBaseUrl();
  QUrl baseUrl() const { return base_; }

  // Sends a request with the bearer token; a 401 (other than of the refresh
  // itself) renews the tokens once and repeats the request once. Throws
  // HttpError, or SecretStoreError when the credential storage fails.
  QCoro::Task<ApiResponse> send(ApiRequest request);
  QCoro::Task<ApiResponse> get(QString path, QUrlQuery query = {});
  QCoro::Task<ApiResponse> post(QString path, QJsonValue body);

  QCoro::Task<bool> hasSession();
  QCoro::Task<std::optional<QString>> readRefresh();
  QCoro::Task<> saveTokens(QString access, QString refresh);
  QCoro::Task<> clearTokens();

  // GET of a path with the answer as bytes; an empty answer fails.
  QCoro::Task<QByteArray> getBytes(QString path);
  // PUT of a file as a streamed octet-stream body; the answer is ignored.
  QCoro::Task<> putFile(QString path, QString filePath);

  // A GET of an address the service handed out, without the token, the base
  // address or a refresh: https only (plain http only to the loopback host).
  QCoro::Task<QByteArray> fetchExternal(QUrl url);
  static bool isAcceptableExternalUrl(const QUrl &url);

private:
  QCoro::Task<ApiResponse> transfer(const ApiRequest &request, QUrl url, std::optional<QString> bearer,
                                    QString label);
  QCoro::Task<bool> refreshAfter401(std::optional<QString> sentAccess);
  QCoro::Task<bool> refreshTokens();
  QUrl urlFor(const ApiRequest &request) const;

  SecretStore &secrets_;
  Options options_;
  QUrl base_;
  QString baseProblem_; // why the base address cannot be used, when it cannot
  HttpClient http_;
  SharedTask<bool> refreshing_;
};

} // namespace parvel
