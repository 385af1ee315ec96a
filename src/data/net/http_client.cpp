#include "data/net/http_client.h"

#include "core/async/await_job.h"
#include "core/util/module_loader.h"

#include <QMutex>
#include <QtConcurrent>

#include <arpa/inet.h>
#include <coroutine>
#include <cstring>
#include <netinet/in.h>
#include <utility>

namespace parvel {

namespace {

// The outcome of one call of the module, awaited. The module answers from
// the event loop, never from inside start, and never once the call is
// deleted, so a coroutine destroyed while it waits leaves nothing behind.
struct Pending {
  std::coroutine_handle<> waiting;
  HttpOutcome outcome;
  bool done = false;
};

class Awaited {
public:
  explicit Awaited(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}
  bool await_ready() const noexcept { return pending_->done; }
  void await_suspend(std::coroutine_handle<> waiting) { pending_->waiting = waiting; }
  HttpOutcome await_resume() { return std::move(pending_->outcome); }

private:
  std::shared_ptr<Pending> pending_;
};

// The preload last started, awaited by a request that comes before it ends.
struct Preload {
  QMutex mutex;
  QFuture<void> loading;
};

Preload &preloadState() {
  static Preload p;
  return p;
}

QFuture<void> runningPreload() {
  Preload &p = preloadState();
  QMutexLocker lock(&p.mutex);
  return p.loading.isValid() && !p.loading.isFinished() ? p.loading : QFuture<void>();
}

HttpOutcome failed(HttpOutcome::Failure failure, QString reason) {
  HttpOutcome out;
  out.failure = failure;
  out.reason = std::move(reason);
  return out;
}

} // namespace

HttpClient::HttpClient() = default;

HttpClient::~HttpClient() = default;

QFuture<void> HttpClient::preload() {
  QFuture<void> loading =
      QtConcurrent::task([] { resolveModuleEntry(QString::fromLatin1(kNetModule), kNetSessionMaker); })
          .onThreadPool(*QThreadPool::globalInstance())
          .withPriority(1)
          .spawn();
  Preload &p = preloadState();
  QMutexLocker lock(&p.mutex);
  p.loading = loading;
  return loading;
}

HttpSession *HttpClient::session() {
  if (!session_ && unavailable_.isEmpty()) {
    auto make = reinterpret_cast<HttpSessionMaker>(
        resolveModuleEntry(QString::fromLatin1(kNetModule), kNetSessionMaker)); // the log says why not
    if (make)
      session_.reset(make());
    else
      unavailable_ = QStringLiteral("network module not loaded");
  }
  return session_.get();
}

QCoro::Task<HttpOutcome> HttpClient::send(HttpExchange exchange, std::shared_ptr<RequestAbort> abort) {
  if (abort && abort->isTriggered())
    co_return failed(HttpOutcome::Failure::aborted, QStringLiteral("aborted"));
  // A load still under way is awaited, not waited for on this thread.
  QFuture<void> loading = runningPreload();
  if (loading.isValid())
    co_await awaitJob(std::move(loading));
  HttpSession *s = session();
  if (!s)
    co_return failed(HttpOutcome::Failure::connection, unavailable_);
  auto pending = std::make_shared<Pending>();
  std::unique_ptr<HttpCall> call = s->start(std::move(exchange), [pending](HttpOutcome outcome) {
    pending->outcome = std::move(outcome);
    pending->done = true;
    if (pending->waiting)
      std::exchange(pending->waiting, {}).resume();
  });
  QObject abortWatch;
  if (abort)
    QObject::connect(abort.get(), &RequestAbort::aborted, &abortWatch, [c = call.get()] { c->abort(); });
  // Named, not a temporary of the co_await expression (GCC 12 destroys those twice).
  Awaited answer(pending);
  HttpOutcome outcome = co_await answer;
  co_return outcome;
}

void HttpClient::abortAll() {
  if (session_)
    session_->abortAll();
}

bool HttpClient::isSafeAddress(const QUrl &url) {
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
    return false;
  if (url.scheme() == u"https")
    return true;
  return url.scheme() == u"http" && isLoopbackAddress(url.host());
}

bool HttpClient::isLoopbackAddress(const QString &host) {
  const QByteArray h = host.toLatin1();
  in_addr v4{};
  if (inet_pton(AF_INET, h.constData(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.constData(), &v6) != 1)
    return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6))
    return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

} // namespace parvel
