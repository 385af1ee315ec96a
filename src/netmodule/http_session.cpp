// HTTP through QtNetwork, built into libparvel_net.so: the only code that
// links QtNetwork, so a start maps none of it.
#include "data/net/http_module.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <set>

namespace {

using parvel::HttpCall;
using parvel::HttpExchange;
using parvel::HttpOutcome;
using parvel::HttpSession;
using Failure = HttpOutcome::Failure;

QString failureReason(QNetworkReply::NetworkError e) {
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
    if (e >= QNetworkReply::ProxyConnectionRefusedError && e < QNetworkReply::ContentAccessDenied)
      return QStringLiteral("proxy failure");
    return QStringLiteral("network error %1").arg(int(e));
  }
}

class Session;

// One reply under our own watchdogs, so that a connection that never
// completes or stalls half-way cannot hold a caller forever.
class Call final : public HttpCall {
public:
  Call(Session &session, QNetworkReply *reply, const HttpExchange &exchange,
       std::function<void(HttpOutcome)> done);
  ~Call() override;

  void abort() override {
    if (!finished_) {
      aborted_ = true;
      abortSoon();
    }
  }
  // The session went first, and its replies with it. Nothing is reported:
  // the one waiting went with its client.
  void sessionGone() {
    session_ = nullptr;
    finished_ = true;
    connectTimer_.stop();
    idleTimer_.stop();
    if (reply_)
      reply_->disconnect(&watch_);
    reply_ = nullptr;
  }

private:
  // From the event loop, so that no timer or signal of the reply is still
  // running when the abort finishes it.
  void abortSoon() {
    QMetaObject::invokeMethod(
        &watch_,
        [this] {
          if (reply_ && !finished_)
            reply_->abort();
        },
        Qt::QueuedConnection);
  }
  void onFinished();

  Session *session_;
  QPointer<QNetworkReply> reply_;
  std::function<void(HttpOutcome)> done_;
  QUrl url_;
  qint64 maxAnswerBytes_;
  bool finished_ = false;
  bool aborted_ = false;
  bool timedOut_ = false;
  bool tooLarge_ = false;
  bool redirectRefused_ = false;
  QObject watch_; // the receiver of every connection: gone with the call
  QTimer connectTimer_;
  QTimer idleTimer_;
};

class Session final : public HttpSession {
public:
  ~Session() override {
    for (Call *call : std::set<Call *>(calls_))
      call->sessionGone();
  }

  std::unique_ptr<HttpCall> start(HttpExchange exchange, std::function<void(HttpOutcome)> done) override {
    QNetworkRequest nr(exchange.url);
    nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                    exchange.sameHostRedirects > 0 ? QNetworkRequest::UserVerifiedRedirectPolicy
                                                   : QNetworkRequest::ManualRedirectPolicy);
    if (exchange.sameHostRedirects > 0)
      nr.setMaximumRedirectsAllowed(exchange.sameHostRedirects);
    nr.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    nr.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    nr.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    nr.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    for (const auto &[name, value] : exchange.headers)
      nr.setRawHeader(name, value);
    if (exchange.bodyDevice)
      nr.setHeader(QNetworkRequest::ContentLengthHeader, exchange.bodyDevice->size());

    QNetworkReply *reply = nullptr;
    const QByteArray &method = exchange.method;
    QIODevice *device = exchange.bodyDevice;
    if (method == "GET" && !device && exchange.body.isEmpty())
      reply = network_.get(nr);
    else if (method == "POST")
      reply = device ? network_.post(nr, device) : network_.post(nr, exchange.body);
    else if (method == "PUT")
      reply = device ? network_.put(nr, device) : network_.put(nr, exchange.body);
    else if (device)
      reply = network_.sendCustomRequest(nr, method, device);
    else
      reply = network_.sendCustomRequest(nr, method, exchange.body);
    return std::make_unique<Call>(*this, reply, exchange, std::move(done));
  }

  void abortAll() override {
    for (Call *call : std::set<Call *>(calls_))
      call->abort();
  }

  void add(Call *call) { calls_.insert(call); }
  void remove(Call *call) { calls_.erase(call); }

private:
  QNetworkAccessManager network_;
  std::set<Call *> calls_;
};

Call::Call(Session &session, QNetworkReply *reply, const HttpExchange &exchange,
           std::function<void(HttpOutcome)> done)
    : session_(&session), reply_(reply), done_(std::move(done)), url_(exchange.url),
      maxAnswerBytes_(exchange.maxAnswerBytes) {
  session_->add(this);
  connectTimer_.setSingleShot(true);
  idleTimer_.setSingleShot(true);
  auto expire = [this] {
    timedOut_ = true;
    abortSoon();
  };
  QObject::connect(&connectTimer_, &QTimer::timeout, &watch_, expire);
  QObject::connect(&idleTimer_, &QTimer::timeout, &watch_, expire);
  auto connected = [this] { connectTimer_.stop(); };
  auto moved = [this] {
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
                     if (received > maxAnswerBytes_ || total > maxAnswerBytes_) {
                       tooLarge_ = true;
                       abortSoon();
                     }
                   });
  // Asked only of a request that follows redirects, as many as it allows: a
  // redirect stays on the host it was sent to.
  QObject::connect(reply, &QNetworkReply::redirected, &watch_, [this](const QUrl &to) {
    const QUrl target = url_.resolved(to);
    if (target.scheme() == url_.scheme() && target.host() == url_.host() && target.port() == url_.port()) {
      emit reply_->redirectAllowed();
    } else {
      redirectRefused_ = true;
      abortSoon();
    }
  });
  QObject::connect(reply, &QNetworkReply::finished, &watch_, [this] { onFinished(); });
  connectTimer_.start(exchange.connect);
  idleTimer_.start(exchange.inactivity);
}

Call::~Call() {
  if (session_)
    session_->remove(this);
  if (reply_) {
    reply_->disconnect(&watch_);
    if (!reply_->isFinished())
      reply_->abort();
    reply_->deleteLater();
  }
}

void Call::onFinished() {
  connectTimer_.stop();
  idleTimer_.stop();
  QNetworkReply &reply = *reply_;
  const QNetworkReply::NetworkError err = reply.error();
  const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  HttpOutcome out;
  if (err == QNetworkReply::OperationCanceledError) {
    if (tooLarge_)
      out = {Failure::tooLarge, 0, {}, QStringLiteral("answer too large")};
    else if (aborted_)
      out = {Failure::aborted, 0, {}, QStringLiteral("aborted")};
    else if (timedOut_)
      out = {Failure::timedOut, 0, {}, QStringLiteral("timed out")};
    else if (redirectRefused_)
      out = {Failure::connection, 0, {}, QStringLiteral("redirect to another host refused")};
    else
      out = {Failure::aborted, 0, {}, QStringLiteral("aborted")};
  } else if (status > 0 && (err == QNetworkReply::NoError || err >= QNetworkReply::ContentAccessDenied)) {
    // A whole answer with a status: content, protocol and server errors come with one.
    out.failure = Failure::none;
    out.status = status;
    out.body = reply.readAll();
  } else {
    out.failure = err == QNetworkReply::SslHandshakeFailedError ? Failure::tls
                  : err == QNetworkReply::TimeoutError          ? Failure::networkTimeout
                                                                : Failure::connection;
    out.reason = failureReason(err);
  }
  finished_ = true;
  // From the event loop: the caller may delete this call when it hears.
  QMetaObject::invokeMethod(
      &watch_, [this, out = std::move(out)]() mutable { done_(std::move(out)); }, Qt::QueuedConnection);
}

} // namespace

extern "C" Q_DECL_EXPORT parvel::HttpSession *parvel_http_session_v1() {
  return new Session;
}
