#pragma once

#include "data/net/http_module.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>

#include <memory>

namespace parvel {

// Lets the caller abort a request in flight; once triggered, every later
// attempt of the request fails at once as well.
class RequestAbort : public QObject {
  Q_OBJECT
public:
  void trigger() {
    if (!triggered_) {
      triggered_ = true;
      emit aborted();
    }
  }
  bool isTriggered() const { return triggered_; }

signals:
  void aborted();

private:
  bool triggered_ = false;
};

// The requests of one client, through the network module, which is loaded
// on the first one. Used on the thread that made it.
class HttpClient {
public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient &) = delete;
  HttpClient &operator=(const HttpClient &) = delete;

  // One request; `abort`, when given, ends it as aborted. Without the module
  // the outcome is a connection failure that says so.
  QCoro::Task<HttpOutcome> send(HttpExchange exchange, std::shared_ptr<RequestAbort> abort = {});
  // Ends every request in flight as aborted.
  void abortAll();

  // Loads the network module on a worker, ahead of the jobs queued, so the
  // first request does not map its libraries on the calling thread. The
  // loader answers once: a request meanwhile waits for this load.
  static QFuture<void> preload();

  // https, or plain http to an address of this machine's loopback, never
  // with user info in it: a token or key never travels in clear.
  static bool isSafeAddress(const QUrl &url);
  // True when host is an IP address of this machine's loopback (127.0.0.0/8,
  // ::1, or 127.0.0.0/8 mapped into IPv6); never for a name.
  static bool isLoopbackAddress(const QString &host);

private:
  HttpSession *session();

  std::unique_ptr<HttpSession> session_;
  QString unavailable_; // why the module could not be loaded, once it could not
};

} // namespace parvel
