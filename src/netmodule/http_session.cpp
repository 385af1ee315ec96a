// HTTP through QtNetwork, built into libparvel_net.so: the only code that
// links QtNetwork, so a start maps none of it.
#include "data/net/http_module.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstring>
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
  case QNetworkReply::ContentReSendError: // closed before the answer, and not sent again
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

// The body of a request that goes out once. Qt's HTTP layer sends a request
// again, after rewinding its body, when the peer closed the connection before
// answering; this body cannot be rewound, so that repeat fails instead and the
// caller hears of the failure (a repeated push could be counted twice).
class OnceBody final : public QIODevice {
public:
  OnceBody(QByteArray bytes, QIODevice *source) : bytes_(std::move(bytes)), source_(source) {
    open(QIODevice::ReadOnly);
  }
  bool isSequential() const override { return true; }
  bool reset() override { return false; }
  qint64 bytesAvailable() const override {
    const qint64 left = source_ ? source_->bytesAvailable() : bytes_.size() - pos_;
    return left + QIODevice::bytesAvailable();
  }
  qint64 length() const { return source_ ? source_->size() - source_->pos() : bytes_.size(); }

protected:
  qint64 readData(char *data, qint64 max) override {
    if (source_) {
      const qint64 n = source_->read(data, max);
      return n == 0 && source_->atEnd() ? -1 : n;
    }
    const qint64 n = std::min<qint64>(max, bytes_.size() - pos_);
    if (n <= 0)
      return -1;
    std::memcpy(data, bytes_.constData() + pos_, size_t(n));
    pos_ += n;
    return n;
  }
  qint64 writeData(const char *, qint64) override { return -1; }

private:
  QByteArray bytes_;
  QIODevice *source_;
  qint64 pos_ = 0;
};

// What the reply is asked to hold unread at a time. Qt does not always keep
// to it (a chunked answer is read on while this thread is busy), so the
// count below is what refuses an answer; this only keeps the common case small.
constexpr qint64 kReadWindow = 1 << 20;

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
    deadlineTimer_.stop();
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
  void take();

  Session *session_;
  QPointer<QNetworkReply> reply_;
  QByteArray answer_;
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
  QTimer deadlineTimer_;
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
    QNetworkReply *reply = nullptr;
    const QByteArray &method = exchange.method;
    std::unique_ptr<OnceBody> once;
    if (exchange.sameHostRedirects > 0) {
      // A look-up that may be redirected: its body, if any, is sent again on a redirect.
      QIODevice *device = exchange.bodyDevice;
      if (device)
        nr.setHeader(QNetworkRequest::ContentLengthHeader, device->size());
      if (method == "GET" && !device && exchange.body.isEmpty())
        reply = network_.get(nr);
      else if (device)
        reply = network_.sendCustomRequest(nr, method, device);
      else
        reply = network_.sendCustomRequest(nr, method, exchange.body);
    } else {
      // Every other request carries a body that goes out once, an empty one
      // included, streamed as it stands (a buffered copy could be rewound).
      once =
          std::make_unique<OnceBody>(exchange.bodyDevice ? QByteArray() : exchange.body, exchange.bodyDevice);
      nr.setHeader(QNetworkRequest::ContentLengthHeader, once->length());
      nr.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
      reply = network_.sendCustomRequest(nr, method, once.get());
    }
    // Read by the reply until it finishes, and gone with it.
    if (once)
      once.release()->setParent(reply);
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
  deadlineTimer_.setSingleShot(true);
  auto expire = [this] {
    timedOut_ = true;
    abortSoon();
  };
  QObject::connect(&connectTimer_, &QTimer::timeout, &watch_, expire);
  QObject::connect(&idleTimer_, &QTimer::timeout, &watch_, expire);
  QObject::connect(&deadlineTimer_, &QTimer::timeout, &watch_, expire);
  reply->setReadBufferSize(kReadWindow);
  auto connected = [this] { connectTimer_.stop(); };
  auto moved = [this] {
    if (idleTimer_.isActive())
      idleTimer_.start();
  };
  QObject::connect(reply, &QNetworkReply::requestSent, &watch_, connected);
  QObject::connect(reply, &QNetworkReply::encrypted, &watch_, connected);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &watch_, [=, this] {
    connected();
    moved();
    // A declared length over the limit is refused before its bytes come:
    // the layer below would read on into its own buffers meanwhile.
    bool known = false;
    const qint64 declared = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && declared > maxAnswerBytes_ && !tooLarge_) {
      tooLarge_ = true;
      reply_->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::uploadProgress, &watch_, [=](qint64 sent, qint64) {
    if (sent > 0)
      connected();
    moved();
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, &watch_, [=](qint64, qint64) {
    connected();
    moved();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, &watch_, [this] { take(); });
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
  deadlineTimer_.start(exchange.deadline);
}

// Every answer is taken as it arrives and counted, with or without a
// declared length (a chunked one has none).
void Call::take() {
  if (tooLarge_ || !reply_)
    return;
  const qint64 room = maxAnswerBytes_ - answer_.size();
  const qint64 available = reply_->bytesAvailable();
  if (available > room) {
    tooLarge_ = true;
    answer_.clear();
    // At once, not from the event loop: more of the answer may already be
    // queued for this thread, and the abort must not wait behind it.
    reply_->abort();
    return;
  }
  answer_ += reply_->read(available);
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
  deadlineTimer_.stop();
  QNetworkReply &reply = *reply_;
  const QNetworkReply::NetworkError err = reply.error();
  const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  HttpOutcome out;
  if (!tooLarge_ && err != QNetworkReply::OperationCanceledError)
    take();
  if (err == QNetworkReply::OperationCanceledError || tooLarge_) {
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
    out.body = std::move(answer_);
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
