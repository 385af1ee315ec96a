/*
 * Puts time and size limits on one network reply and words its failures. The constructor ties the
 * reply's signals to two timers, which start only in finished(). A timer that runs out or an
 * answer that grows too large sets its flag and queues an abort; the abort finishes the reply,
 * which resumes finished(), and the flags then tell the caller why.
 */
#include "data/net/reply_watch.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QPointer>

namespace parvel {

void abortReplySoon(QNetworkReply *reply) {
  QMetaObject::invokeMethod(
      reply,
      [guard = QPointer<QNetworkReply>(reply)] {
        if (guard)
          guard->abort();
      },
      Qt::QueuedConnection);
}

ReplyWatch::ReplyWatch(QNetworkReply *reply, std::chrono::milliseconds connect,
                       std::chrono::milliseconds inactivity, qint64 maxAnswerBytes)
    : reply_(reply), connect_(connect), inactivity_(inactivity) {
  connectTimer_.setSingleShot(true);
  idleTimer_.setSingleShot(true);
  auto expire = [this] {
    timedOut_ = true;
    abortSoon();
  };
  // watch_ is the context of all these connections, so they end with this object even if the reply
  // lives on.
  QObject::connect(&connectTimer_, &QTimer::timeout, &watch_, expire);
  QObject::connect(&idleTimer_, &QTimer::timeout, &watch_, expire);
  auto connected = [this] { connectTimer_.stop(); };
  auto moved = [this] {
    // Restarts with the interval finished() gave it. Signals that come before or after the wait
    // must not start it.
    if (idleTimer_.isActive())
      idleTimer_.start();
  };
  QObject::connect(reply, &QNetworkReply::requestSent, &watch_, connected);
  QObject::connect(reply, &QNetworkReply::encrypted, &watch_, connected);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &watch_, [=] {
    connected();
    moved();
  });
  QObject::connect(reply, &QNetworkReply::uploadProgress, &watch_, [=](qint64 sent, qint64) {
    if (sent > 0)
      connected();
    moved();
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, &watch_,
                   [=, this](qint64 received, qint64 total) {
                     connected();
                     moved();
                     // total is the declared length, or -1 when unknown. With a limit of 100, a
                     // declared 5000 aborts at the first progress signal, while exactly 100
                     // passes.
                     if (received > maxAnswerBytes || total > maxAnswerBytes) {
                       tooLarge_ = true;
                       abortSoon();
                     }
                   });
}

QCoro::Task<void> ReplyWatch::finished() {
  if (!reply_->isFinished()) {
    connectTimer_.start(connect_);
    idleTimer_.start(inactivity_);
    co_await reply_;
  }
  connectTimer_.stop();
  idleTimer_.stop();
}

bool replyAnswered(const QNetworkReply &reply) {
  const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QNetworkReply::NetworkError err = reply.error();
  // Qt numbers network and proxy errors below ContentAccessDenied. A 404 is therefore answered,
  // but a connection that closes midway after a 200 is not.
  return status > 0 && (err == QNetworkReply::NoError || err >= QNetworkReply::ContentAccessDenied);
}

QString networkFailureReason(int networkError) {
  const auto e = QNetworkReply::NetworkError(networkError);
  switch (e) {
  case QNetworkReply::ConnectionRefusedError:
    return QStringLiteral("connection refused");
  case QNetworkReply::RemoteHostClosedError:
    return QStringLiteral("connection closed by the server");
  case QNetworkReply::HostNotFoundError:
    return QStringLiteral("host not found");
  case QNetworkReply::TimeoutError:
    return QStringLiteral("timed out");
  case QNetworkReply::SslHandshakeFailedError:
    return QStringLiteral("TLS handshake failed");
  case QNetworkReply::TemporaryNetworkFailureError:
  case QNetworkReply::NetworkSessionFailedError:
    return QStringLiteral("network unavailable");
  default:
    // The proxy errors lie between these two values; other codes are reported by number only.
    if (e >= QNetworkReply::ProxyConnectionRefusedError && e < QNetworkReply::ContentAccessDenied)
      return QStringLiteral("proxy failure");
    return QStringLiteral("network error %1").arg(int(e));
  }
}

} // namespace parvel
