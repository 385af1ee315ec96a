/*
 * Turns each POST into one exchange of the shared HTTP client and folds the outcome into a small
 * result: status and body when an answer came, otherwise a message and a status of 0. abort() sets
 * a flag that nothing resets and post() tests it before sending, so an aborted object stays
 * unusable.
 */
#include "data/ocr/ocr_http.h"

namespace parvel {

OcrHttpClient::OcrHttpClient(OcrTimeouts timeouts) : timeouts_(timeouts) {}

OcrHttpClient::~OcrHttpClient() {
  abort();
}

void OcrHttpClient::abort() {
  // Set before the running requests are ended, so a post() begun in response to that already finds
  // it.
  aborted_ = true;
  http_.abortAll();
}

QCoro::Task<OcrHttpResult> OcrHttpClient::post(QUrl url, QList<std::pair<QByteArray, QByteArray>> headers,
                                               QByteArray body) {
  OcrHttpResult out;
  if (aborted_) {
    out.aborted = true;
    out.problem = QStringLiteral("cancelled");
    co_return out;
  }
  HttpExchange ex;
  ex.method = "POST";
  ex.url = std::move(url);
  ex.headers = std::move(headers);
  ex.body = std::move(body);
  ex.connect = timeouts_.connect;
  ex.inactivity = timeouts_.inactivity;
  ex.deadline = timeouts_.deadline;
  ex.maxAnswerBytes = kMaxAnswerBytes;
  HttpOutcome outcome = co_await http_.send(std::move(ex));
  using Failure = HttpOutcome::Failure;
  switch (outcome.failure) {
  // Error statuses such as 404 or 503 land here too, so the caller must judge the status itself.
  case Failure::none:
    out.status = outcome.status;
    out.body = std::move(outcome.body);
    break;
  case Failure::tooLarge:
    out.problem = QStringLiteral("answer too large");
    break;
  case Failure::timedOut:
  case Failure::networkTimeout:
    out.problem = QStringLiteral("no response");
    break;
  case Failure::aborted:
    out.aborted = true;
    out.problem = QStringLiteral("cancelled");
    break;
  case Failure::tls:
  case Failure::connection:
    out.problem = outcome.reason;
    break;
  }
  co_return out;
}

} // namespace parvel
