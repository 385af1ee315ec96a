#include "data/ocr/ocr_http.h"

#include "core/i18n/tr.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace parvel {

namespace {

QString problemOf(QNetworkReply::NetworkError e) {
  switch (e) {
  case QNetworkReply::ConnectionRefusedError:
    return QStringLiteral("connection refused");
  case QNetworkReply::RemoteHostClosedError:
    return QStringLiteral("connection closed by the server");
  case QNetworkReply::HostNotFoundError:
    return QStringLiteral("host not found");
  case QNetworkReply::TimeoutError:
    return QStringLiteral("no response");
  case QNetworkReply::SslHandshakeFailedError:
    return QStringLiteral("TLS handshake failed");
  case QNetworkReply::TemporaryNetworkFailureError:
  case QNetworkReply::NetworkSessionFailedError:
    return QStringLiteral("network unavailable");
  default:
    if (e >= QNetworkReply::ProxyConnectionRefusedError && e < QNetworkReply::ContentAccessDenied)
      return QStringLiteral("proxy failure");
    return QStringLiteral("network error %1").arg(int(e));
  }
}

} // namespace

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
    QMetaObject::invokeMethod(
        r,
        [guard = QPointer<QNetworkReply>(r)] {
          if (guard)
            guard->abort();
        },
        Qt::QueuedConnection);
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

  bool timedOut = false;
  bool tooLarge = false;
  QObject watch;
  QTimer connectTimer;
  QTimer idleTimer;
  connectTimer.setSingleShot(true);
  idleTimer.setSingleShot(true);
  auto abortSoon = [raw] {
    QMetaObject::invokeMethod(
        raw,
        [guard = QPointer<QNetworkReply>(raw)] {
          if (guard)
            guard->abort();
        },
        Qt::QueuedConnection);
  };
  auto expire = [&] {
    timedOut = true;
    abortSoon();
  };
  QObject::connect(&connectTimer, &QTimer::timeout, &watch, expire);
  QObject::connect(&idleTimer, &QTimer::timeout, &watch, expire);
  auto connected = [&] { connectTimer.stop(); };
  auto moved = [&] {
    if (idleTimer.isActive())
      idleTimer.start();
  };
  QObject::connect(raw, &QNetworkReply::requestSent, &watch, connected);
  QObject::connect(raw, &QNetworkReply::encrypted, &watch, connected);
  QObject::connect(raw, &QNetworkReply::metaDataChanged, &watch, [&] {
    connected();
    moved();
  });
  QObject::connect(raw, &QNetworkReply::uploadProgress, &watch, [&](qint64 sent, qint64) {
    if (sent > 0)
      connected();
    moved();
  });
  QObject::connect(raw, &QNetworkReply::downloadProgress, &watch, [&](qint64 received, qint64 total) {
    connected();
    moved();
    if (received > kMaxAnswerBytes || total > kMaxAnswerBytes) {
      tooLarge = true;
      abortSoon();
    }
  });
  if (!raw->isFinished()) {
    connectTimer.start(timeouts_.connect);
    idleTimer.start(timeouts_.inactivity);
    co_await raw;
  }
  connectTimer.stop();
  idleTimer.stop();
  current_.clear();

  const QNetworkReply::NetworkError err = raw->error();
  const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (err == QNetworkReply::OperationCanceledError) {
    if (tooLarge)
      out.problem = QStringLiteral("answer too large");
    else if (timedOut)
      out.problem = QStringLiteral("no response");
    else {
      out.aborted = true;
      out.problem = QStringLiteral("cancelled");
    }
    co_return out;
  }
  // Content, protocol and server errors come with a status; the others mean no
  // whole answer arrived.
  const bool answered =
      status > 0 && (err == QNetworkReply::NoError || err >= QNetworkReply::ContentAccessDenied);
  if (!answered) {
    out.problem = problemOf(err);
    co_return out;
  }
  out.status = status;
  out.body = raw->readAll();
  co_return out;
}

} // namespace parvel
