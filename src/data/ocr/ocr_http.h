#pragma once
// The HTTP client of one cloud recognition provider: POST only, no redirects,
// a connect and an inactivity limit, a capped answer, and an abort.

#include "data/net/http_client.h"
#include "data/ocr/ocr_provider.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <utility>

namespace parvel {

// What one exchange gave. Without an answer the status is 0 and `problem` is
// the client's own message, made from the kind of failure (never from Qt's
// error text, which names the address, and so a key in its query).
struct OcrHttpResult {
  int status = 0;
  QByteArray body;
  QString problem;
  bool aborted = false;

  bool answered() const { return status > 0; }
};

class OcrHttpClient {
public:
  static constexpr qint64 kMaxAnswerBytes = 16LL << 20;

  explicit OcrHttpClient(OcrTimeouts timeouts = {});
  ~OcrHttpClient();
  OcrHttpClient(const OcrHttpClient &) = delete;
  OcrHttpClient &operator=(const OcrHttpClient &) = delete;

  // One POST. The caller has checked the address (HttpClient::isSafeAddress). A 3xx is an answer like any
  // other status, never followed.
  QCoro::Task<OcrHttpResult> post(QUrl url, QList<std::pair<QByteArray, QByteArray>> headers,
                                  QByteArray body);
  void abort();
  bool isAborted() const { return aborted_; }

private:
  OcrTimeouts timeouts_;
  HttpClient http_;
  bool aborted_ = false;
};

} // namespace parvel
