#include "data/ocr/ocr_http.h"

#include "core/i18n/tr.h"
#include "data/net/reply_watch.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace parvel {

OcrHttpClient::OcrHttpClient(OcrTimeouts timeouts)
    : timeouts_(timeouts), network_(std::make_unique<QNetworkAccessManager>()) {
  network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

OcrHttpClient::~OcrHttpClient() {
  abort();
}

bool OcrHttpClient::isSafeAddress(const QUrl &url) {
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
    return false;
  if (url.scheme() == u"https")
    return true;
  QHostAddress addr;
  return url.scheme() == u"http" && addr.setAddress(url.host()) && addr.isLoopback();
}

void OcrHttpClient::abort() {
  aborted_ = true;
  if (QNetworkReply *r = current_.data())
    abortReplySoon(r);
}

QCoro::Task<OcrHttpResult> OcrHttpClient::post(QUrl url, QList<std::pair<QByteArray, QByteArray>> headers,
                                               QByteArray body) {
  OcrHttpResult out;
  if (aborted_) {
    out.aborted = true;
    out.problem = QStringLiteral("cancelled");
    co_return out;
  }
  QNetworkRequest nr(url);
  nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  nr.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  nr.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  nr.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  nr.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  for (const auto &[name, value] : headers)
    nr.setRawHeader(name, value);

  QNetworkReply *raw = network_->post(nr, body);
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(raw,
                                                                  [](QNetworkReply *r) { r->deleteLater(); });
  current_ = raw;

  ReplyWatch watch(raw, timeouts_.connect, timeouts_.inactivity, kMaxAnswerBytes);
  co_await watch.finished();
  current_.clear();

  const QNetworkReply::NetworkError err = raw->error();
  const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (err == QNetworkReply::OperationCanceledError) {
    if (watch.tooLarge())
      out.problem = QStringLiteral("answer too large");
    else if (watch.timedOut())
      out.problem = QStringLiteral("no response");
    else {
      out.aborted = true;
      out.problem = QStringLiteral("cancelled");
    }
    co_return out;
  }
  if (!replyAnswered(*raw)) {
    out.problem =
        err == QNetworkReply::TimeoutError ? QStringLiteral("no response") : networkFailureReason(err);
    co_return out;
  }
  out.status = status;
  out.body = raw->readAll();
  co_return out;
}

} // namespace parvel
