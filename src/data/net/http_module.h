#pragma once
// HTTP (QtNetwork, and the Kerberos, proxy and resolver libraries it brings)
// lives in a module of its own, libparvel_net.so, loaded on the first
// request: no first window needs it. This header is all the module and the
// program share.

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace parvel {

// One request. No cookies are sent or kept and no cache is used.
struct HttpExchange {
  QByteArray method = "GET";
  QUrl url;
  QList<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
  // Streamed as the body instead, when set: open, and kept so until the end.
  QIODevice *bodyDevice = nullptr;
  // The connect limit runs until the request has been sent; the inactivity
  // limit restarts with every byte that moves either way; the deadline
  // bounds the whole exchange, however the bytes trickle in. Each ends the
  // request as timed out.
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds inactivity{60'000};
  std::chrono::milliseconds deadline{600'000};
  // An answer over this is aborted as it arrives, whether or not it
  // declared its length.
  qint64 maxAnswerBytes = 256LL << 20;
  // Redirects followed, each to the same scheme, host and port only; with
  // none a 3xx is an answer like any other, and a request the peer dropped
  // before answering fails rather than going out again on its own (a
  // repeat is the caller's decision). Only look-ups follow redirects.
  int sameHostRedirects = 0;
};

// How a request ended. With an answer (any status) `failure` is none.
struct HttpOutcome {
  enum class Failure {
    none,
    aborted,        // by the caller
    timedOut,       // a limit of the exchange ran out
    tooLarge,       // over maxAnswerBytes
    tls,            // the TLS handshake failed
    networkTimeout, // the network layer gave up waiting
    connection,     // anything else without an answer
  };
  Failure failure = Failure::connection;
  int status = 0;
  QByteArray body;
  // Without an answer: a short English reason, never the toolkit's own error
  // text (which may hold the address, and so a key in its query).
  QString reason;

  bool answered() const { return failure == Failure::none; }
};

// One request in flight. Deleting it aborts it without a call of `done`.
class HttpCall {
public:
  virtual ~HttpCall() = default;
  // Ends the request as aborted (through `done`, from the event loop).
  virtual void abort() = 0;
};

// The requests of one client, on the thread that made it.
class HttpSession {
public:
  virtual ~HttpSession() = default;
  // `done` runs once, from the event loop, after the call has returned, and
  // never after the call was deleted.
  virtual std::unique_ptr<HttpCall> start(HttpExchange exchange, std::function<void(HttpOutcome)> done) = 0;
  // Aborts every call of this session still running.
  virtual void abortAll() = 0;
};

using HttpSessionMaker = HttpSession *(*)();
inline constexpr char kNetModule[] = "libparvel_net.so";
inline constexpr char kNetSessionMaker[] = "parvel_http_session_v1";

} // namespace parvel
