/*
 * Runs the browser half of a sign-in: authorize opens a loopback listener, sends the browser to
 * the address built for it and suspends until CallbackServer has a matching callback or the time
 * runs out. The server parses each request head, stores the accepted parameters in params and then
 * signals arrived; authorize reads params after waking. The listener must be open before the
 * browser starts, or the redirect could find nobody listening. The random string and challenge
 * helpers supply the caller's one-time values.
 */
#include "data/remote/desktop_oauth.h"

#include "core/async/shared_task.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "data/net/local_sockets.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <memory>
#include <optional>

namespace parvel {

namespace {

// A request head larger than this is no browser redirect.
constexpr qsizetype kMaxRequestHead = 16 * 1024;

QString htmlEscaped(const QString &s) {
  return s.toHtmlEscaped();
}

// The loopback end of one authorisation: answers every request, keeps the
// parameters of the first callback that is ours and then reports once.
class CallbackServer : public SocketListener {
public:
  TaskCompletion arrived;
  std::optional<DesktopOAuth::Params> params;

  explicit CallbackServer(DesktopOAuth::CallbackFilter isOurs) : isOurs_(std::move(isOurs)) {
    QObject::connect(this, &SocketListener::accepted, this, [this](SocketConnection *c) { accept(c); });
  }

  // Connections are found as QObject children, so one with another parent would not be aborted
  // here.
  void shutDown() {
    close();
    for (SocketConnection *c : findChildren<SocketConnection *>())
      c->abort();
  }

private:
  void accept(SocketConnection *connection) {
    QObject::connect(connection, &SocketConnection::readyRead, this, [this, connection] {
      const QByteArray &buffer = connection->received();
      // A head may come in several pieces, so the whole buffer is searched on each signal. The
      // size limit applies only while the blank line is still missing.
      const qsizetype end = buffer.indexOf("\r\n\r\n");
      if (end < 0 && buffer.size() > kMaxRequestHead) {
        connection->abort();
        return;
      }
      if (end < 0)
        return;
      const QByteArray head = buffer.left(end + 4);
      // Disconnected before answering, so bytes arriving later on this connection cannot trigger a
      // second response.
      QObject::disconnect(connection, &SocketConnection::readyRead, this, nullptr);
      respond(connection, head);
    });
  }

  // Answers 404 for anything but the exact callback path, 400 for a callback the filter rejects,
  // and 200 with the page otherwise. A callback without a query string gives empty parameters,
  // which still go through the filter. If a key repeats, its last value stays.
  void respond(SocketConnection *connection, const QByteArray &head) {
    const QByteArray line = head.left(head.indexOf("\r\n"));
    const QList<QByteArray> parts = line.split(' ');
    std::optional<DesktopOAuth::Params> query;
    if (parts.size() == 3 && parts[1].startsWith('/')) {
      const QByteArray &target = parts[1];
      const qsizetype q = target.indexOf('?');
      const QByteArray path = q < 0 ? target : target.left(q);
      if (path == DesktopOAuth::kCallbackPath) {
        QByteArray raw = q < 0 ? QByteArray() : target.mid(q + 1);
        // Must happen before decoding: afterwards a plus that was sent as %2B would look the same
        // as one standing for a space.
        raw.replace('+', "%20"); // form encoding
        DesktopOAuth::Params p;
        const QUrlQuery items(QString::fromLatin1(raw));
        for (const auto &[key, value] : items.queryItems(QUrl::FullyDecoded))
          p.insert(key, value);
        query = std::move(p);
      }
    }
    if (!query) {
      connection->answerAndClose("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (!params && isOurs_ && !isOurs_(*query)) {
      connection->answerAndClose(
          "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const QByteArray page = DesktopOAuth::callbackPage();
    connection->answerAndClose(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
        QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
    if (params)
      return; // only the first callback counts
    params = std::move(query);
    // Reported from the event loop: the waiter closes this server, which must
    // not happen inside the socket's own signal.
    QMetaObject::invokeMethod(
        &arrived, [this] { emit arrived.done(); }, Qt::QueuedConnection);
  }

  DesktopOAuth::CallbackFilter isOurs_;
};

struct ServerCloser {
  CallbackServer *server;
  // Runs on normal return and on exceptions alike. The deletion is deferred because the coroutine
  // may be resumed from within the signal of arrived, which is a member of this server.
  ~ServerCloser() {
    server->shutDown();
    server->deleteLater();
  }
};

} // namespace

// The alphabet has 66 characters and bounded() excludes its limit, so the index runs from 0 to 65.
// A zero or negative n gives an empty string.
QString DesktopOAuth::randomString(int n) {
  static const QString alphabet = QString::fromLatin1(kAlphabet);
  QString out;
  out.reserve(qMax(n, 0));
  QRandomGenerator *rand = QRandomGenerator::system();
  for (int i = 0; i < n; ++i)
    out.append(alphabet.at(int(rand->bounded(quint32(alphabet.size())))));
  return out;
}

// Latin-1 loses nothing for a verifier drawn from kAlphabet. The 32-byte digest encodes to 44
// base64 characters, or 43 without the padding.
QString DesktopOAuth::pkceChallenge(const QString &verifier) {
  const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray DesktopOAuth::callbackPage() {
  // One arg() call fills all three places at once, so a "%1" inside a translated text would not be
  // substituted again.
  const QString html =
      QStringLiteral(
          "<!DOCTYPE html>\n<html lang=\"%1\"><head><meta charset=\"utf-8\"><title>Parvel</title></head>"
          "<body style=\"font-family:sans-serif;text-align:center;padding-top:88px\">"
          "<h2>%2</h2><p>%3</p></body></html>\n")
          .arg(appLangCode(appLang()), htmlEscaped(tr(QStringLiteral("로그인 처리가 끝났습니다"))),
               htmlEscaped(tr(QStringLiteral("이 창을 닫고 앱으로 돌아가세요."))));
  return html.toUtf8();
}

QCoro::Task<DesktopOAuth::Params> DesktopOAuth::authorize(UrlBuilder buildUrl, CallbackFilter isOurs,
                                                          Options options) {
  auto *server = new CallbackServer(std::move(isOurs));
  ServerCloser closer{server};
  std::optional<quint16> port;
  for (quint16 p : options.ports) {
    if (server->listenLoopback(p)) {
      port = server->port();
      break;
    }
  }
  if (!port)
    throw AppError(tr(QStringLiteral(
        "로그인 콜백 포트(8974/8975)를 열 수 없습니다. 다른 프로그램이 사용 중인지 확인해 주세요.")));

  const QString redirect =
      QStringLiteral("http://127.0.0.1:%1").arg(*port) + QString::fromLatin1(kCallbackPath);
  const QUrl target = buildUrl(redirect);
  const bool opened = options.openBrowser ? options.openBrowser(target) : QDesktopServices::openUrl(target);
  if (!opened)
    throw AppError(tr(QStringLiteral("브라우저를 열 수 없습니다")));

  // An opener that runs the event loop may let the callback arrive before it returns; waiting then
  // could miss the signal and last until the time-out.
  if (!server->params)
    co_await qCoro(&server->arrived, &TaskCompletion::done, options.wait);
  if (!server->params)
    throw AppError(tr(QStringLiteral("로그인 대기 시간 초과")));

  Params result = *server->params;
  // Inserted last, so it replaces any query parameter of the same name.
  result.insert(QStringLiteral("redirectUri"), redirect);
  co_return result;
}

} // namespace parvel
