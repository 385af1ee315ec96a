// HTTP through libcurl, built into libparvel_net.so: the only code that
// links it, so a start maps none of it. Each session carries out its
// requests on a thread of its own and hands every outcome back, from the
// event loop, to the thread that asked. Answers are counted on the session's
// thread as they come off the socket, so nothing reads on ahead of the limit.
#include "data/net/http_module.h"

#include <QMetaObject>
#include <QObject>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using parvel::HttpCall;
using parvel::HttpExchange;
using parvel::HttpOutcome;
using parvel::HttpSession;
using Failure = HttpOutcome::Failure;
using Clock = std::chrono::steady_clock;

HttpOutcome failed(Failure failure, const char *reason) {
  return {failure, 0, {}, QString::fromLatin1(reason)};
}

// Never the library's own error text: it may hold the address, and so a key
// in its query.
HttpOutcome failureOf(CURLcode code, long osError) {
  switch (code) {
  case CURLE_COULDNT_CONNECT:
    return failed(Failure::connection,
                  osError == ECONNREFUSED || osError == 0 ? "connection refused" : "network unavailable");
  case CURLE_COULDNT_RESOLVE_HOST:
    return failed(Failure::connection, "host not found");
  case CURLE_COULDNT_RESOLVE_PROXY:
    return failed(Failure::connection, "proxy failure");
  case CURLE_OPERATION_TIMEDOUT:
    return failed(Failure::networkTimeout, "timed out");
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
  case CURLE_SSL_INVALIDCERTSTATUS:
  case CURLE_SSL_ENGINE_INITFAILED:
  case CURLE_USE_SSL_FAILED:
    return failed(Failure::tls, "TLS handshake failed");
  // Closed before or during the answer; an abort by the request hook is a
  // request the library would have sent again.
  case CURLE_GOT_NOTHING:
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_PARTIAL_FILE:
  case CURLE_SEND_FAIL_REWIND:
  case CURLE_ABORTED_BY_CALLBACK:
    return failed(Failure::connection, "connection closed by the server");
  case CURLE_WEIRD_SERVER_REPLY:
  case CURLE_HTTP2:
  case CURLE_HTTP2_STREAM:
  case CURLE_BAD_CONTENT_ENCODING:
  case CURLE_UNSUPPORTED_PROTOCOL:
    return failed(Failure::connection, "malformed answer");
  case CURLE_OUT_OF_MEMORY:
    return failed(Failure::connection, "out of memory");
  default:
    return {Failure::connection, 0, {}, QStringLiteral("network error %1").arg(int(code))};
  }
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl &a, const QUrl &b) {
  const auto port = [](const QUrl &u) { return u.port(u.scheme() == u"https" ? 443 : 80); };
  return a.scheme() == b.scheme() && a.host() == b.host() && port(a) == port(b);
}

// One request as the session's thread carries it out. While it runs only
// that thread touches it, but for `cancelled` and `running`, which the
// session's lock guards; `report` is called under that lock, so the call
// it reports to is still there.
struct Transfer {
  HttpExchange ex;
  std::function<void(HttpOutcome)> report;
  bool cancelled = false;
  bool running = true;

  CURL *easy = nullptr;
  curl_slist *headers = nullptr;
  QUrl url;
  bool withBody = false;
  qint64 bodyStart = 0; // of the device
  qint64 bodyAt = 0;    // in ex.body
  QByteArray answer;
  qint64 headBytes = 0;
  bool tooLarge = false;
  int sends = 0; // of this address: more than one is the library sending it again
  int redirectsLeft = 0;
  bool connected = false;
  Clock::time_point begun;
  Clock::time_point moved;

  bool followsRedirects() const { return ex.sameHostRedirects > 0; }
  qint64 bodyLength() const {
    return ex.bodyDevice ? ex.bodyDevice->size() - bodyStart : qint64(ex.body.size());
  }
  // When a limit of the exchange runs out, the earliest of them.
  Clock::time_point expiry() const {
    Clock::time_point at = std::min(begun + ex.deadline, moved + ex.inactivity);
    if (!connected)
      at = std::min(at, begun + ex.connect);
    return at;
  }
};

size_t takeAnswer(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  const size_t n = size * count;
  t->moved = Clock::now();
  if (qint64(t->answer.size()) + qint64(n) > t->ex.maxAnswerBytes) {
    t->tooLarge = true;
    t->answer.clear();
    return CURL_WRITEFUNC_ERROR;
  }
  t->answer.append(data, qsizetype(n));
  return n;
}

// The library holds an answer's head until it ends, and cuts one past its
// own cap as a receive error; a head this long is refused before, as too large.
constexpr qint64 kMaxHeadBytes = 256 << 10;

size_t takeHead(char *, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  const size_t n = size * count;
  t->moved = Clock::now();
  t->headBytes += qint64(n);
  if (t->headBytes > std::min(t->ex.maxAnswerBytes, kMaxHeadBytes)) {
    t->tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

size_t giveBody(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  const qint64 max = qint64(size * count);
  t->moved = Clock::now();
  if (t->ex.bodyDevice) {
    const qint64 n = t->ex.bodyDevice->read(data, max);
    return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
  }
  const qint64 n = std::min<qint64>(max, t->ex.body.size() - t->bodyAt);
  std::memcpy(data, t->ex.body.constData() + t->bodyAt, size_t(n));
  t->bodyAt += n;
  return size_t(n);
}

// Only a look-up, which may be redirected, is ever rewound.
int rewindBody(void *user, curl_off_t offset, int origin) {
  auto *t = static_cast<Transfer *>(user);
  if (origin != SEEK_SET || offset != 0)
    return CURL_SEEKFUNC_CANTSEEK;
  if (t->ex.bodyDevice)
    return t->ex.bodyDevice->seek(t->bodyStart) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
  t->bodyAt = 0;
  return CURL_SEEKFUNC_OK;
}

// Called as each request is about to go out, the connection (and its TLS)
// made. The library sends a request again on a fresh connection when a kept
// one was closed before the answer; outside look-ups that repeat is refused
// here, and the failure reaches the caller (a repeated push could be
// counted twice).
int beforeSending(void *user, char *, char *, int, int) {
  auto *t = static_cast<Transfer *>(user);
  t->connected = true;
  t->moved = Clock::now();
  return ++t->sends > 1 && !t->followsRedirects() ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// The session's thread: its transfers, and the requests and cancels the
// calling thread hands it.
class Engine {
public:
  Engine() {
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)init;
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { run(); });
  }
  ~Engine() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    for (auto &[easy, t] : active_)
      release(*t);
    curl_multi_cleanup(multi_);
  }

  void add(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

  // Ends the transfer without a report, once its thread has let go of it
  // (and of the body it reads). False when it had ended already: its
  // outcome is then on its way.
  bool cancel(const std::shared_ptr<Transfer> &t) {
    std::unique_lock lock(mutex_);
    if (!t->running)
      return false;
    t->cancelled = true;
    cancels_.push_back(t);
    curl_multi_wakeup(multi_);
    ended_.wait(lock, [&] { return !t->running; });
    return true;
  }

private:
  void run() {
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> starting, cancelling;
      {
        std::lock_guard lock(mutex_);
        if (stop_)
          return;
        starting.swap(incoming_);
        cancelling.swap(cancels_);
      }
      for (auto &t : starting)
        begin(std::move(t));
      for (auto &t : cancelling) {
        if (t->easy)
          end(*t, {});
        else
          finish(*t, {});
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg *m = curl_multi_info_read(multi_, &queued))
        if (m->msg == CURLMSG_DONE)
          completed(m->easy_handle, m->data.result);
      expire();
      long wait = -1;
      curl_multi_timeout(multi_, &wait);
      wait = wait < 0 ? 60'000 : std::min(wait, 60'000L); // idle, until woken
      const Clock::time_point now = Clock::now();
      for (auto &[easy, t] : active_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t->expiry() - now).count();
        wait = std::min<long>(wait, std::max<long>(left + 1, 0));
      }
      curl_multi_poll(multi_, nullptr, 0, int(wait), nullptr);
    }
  }

  // A transfer cancelled before it began is ended by its cancel, after this.
  void begin(std::shared_ptr<Transfer> t) {
    // Kept to what the clock can add to now.
    for (std::chrono::milliseconds *limit : {&t->ex.connect, &t->ex.inactivity, &t->ex.deadline})
      *limit = std::clamp(*limit, std::chrono::milliseconds(0),
                          std::chrono::milliseconds(std::chrono::hours(24 * 365)));
    t->begun = t->moved = Clock::now();
    t->url = t->ex.url;
    t->redirectsLeft = t->ex.sameHostRedirects;
    t->withBody =
        !(t->ex.method == "GET" && !t->ex.bodyDevice && t->ex.body.isEmpty()) && t->ex.method != "HEAD";
    if (t->ex.bodyDevice)
      t->bodyStart = t->ex.bodyDevice->pos();
    CURL *e = curl_easy_init();
    if (!e) {
      finish(*t, failed(Failure::connection, "out of memory"));
      return;
    }
    t->easy = e;
    Transfer *raw = t.get();
    curl_easy_setopt(e, CURLOPT_PRIVATE, raw);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // No proxy from the environment, as before: none is configured.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    // A declared length over the limit is refused before its bytes come;
    // every other answer is counted as it is written.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t->ex.maxAnswerBytes));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, takeAnswer);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, raw);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, takeHead);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, raw);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, beforeSending);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, raw);
    for (const auto &[name, value] : t->ex.headers)
      t->headers =
          curl_slist_append(t->headers, (value.isEmpty() ? name + ';' : name + ": " + value).constData());
    // The peers do not answer "100 Continue"; the body follows its head at once.
    t->headers = curl_slist_append(t->headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    setRequest(*t, t->ex.method);
    if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
      release(*t);
      finish(*t, failed(Failure::connection, "out of memory"));
      return;
    }
    active_.emplace(e, std::move(t));
  }

  static void setRequest(Transfer &t, const QByteArray &method) {
    CURL *e = t.easy;
    t.sends = 0;
    t.answer.clear();
    t.headBytes = 0;
    curl_easy_setopt(e, CURLOPT_URL, t.url.toEncoded().constData());
    if (!t.withBody) {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
      if (method == "HEAD")
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
      else
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      return;
    }
    // Every other request carries a body, an empty one included, streamed
    // as it stands; outside look-ups it cannot be rewound, so it goes out once.
    t.bodyAt = 0;
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.bodyLength()));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, giveBody);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    if (t.followsRedirects()) {
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, rewindBody);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
    }
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method == "POST" ? nullptr : method.constData());
    if (t.bodyLength() == 0 && std::none_of(t.ex.headers.begin(), t.ex.headers.end(), [](const auto &h) {
          return h.first.compare("content-type", Qt::CaseInsensitive) == 0;
        }))
      t.headers = curl_slist_append(t.headers, "Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
  }

  void completed(CURL *easy, CURLcode code) {
    const auto it = active_.find(easy);
    if (it == active_.end())
      return;
    Transfer &t = *it->second;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK && t.followsRedirects() && isRedirect(status)) {
      char *location = nullptr;
      curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
      if (location) {
        const QUrl target = QUrl::fromEncoded(QByteArray(location));
        if (!sameOrigin(target, t.ex.url)) {
          end(t, failed(Failure::connection, "redirect to another host refused"));
          return;
        }
        if (t.redirectsLeft-- <= 0) {
          end(t, failed(Failure::connection, "too many redirects"));
          return;
        }
        curl_multi_remove_handle(multi_, easy);
        t.url = target;
        if (status == 303)
          t.withBody = false;
        else if (t.withBody && rewindBody(&t, 0, SEEK_SET) != CURL_SEEKFUNC_OK) {
          release(t);
          active_.erase(it);
          finish(t, failed(Failure::connection, "network error"));
          return;
        }
        setRequest(t, status == 303 ? QByteArray("GET") : t.ex.method);
        curl_multi_add_handle(multi_, easy);
        return;
      }
    }
    HttpOutcome out;
    if (code == CURLE_OK) {
      out.failure = Failure::none;
      out.status = int(status);
      out.body = std::move(t.answer);
    } else if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
      out = failed(Failure::tooLarge, "answer too large");
    } else {
      long osError = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
      out = failureOf(code, osError);
    }
    end(t, std::move(out));
  }

  // Every transfer past one of its limits ends as timed out.
  void expire() {
    const Clock::time_point now = Clock::now();
    std::vector<Transfer *> over;
    for (auto &[easy, t] : active_)
      if (t->expiry() <= now)
        over.push_back(t.get());
    for (Transfer *t : over)
      end(*t, failed(Failure::timedOut, "timed out"));
  }

  void release(Transfer &t) {
    if (!t.easy)
      return;
    curl_multi_remove_handle(multi_, t.easy);
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    curl_slist_free_all(t.headers);
    t.headers = nullptr;
  }

  void end(Transfer &t, HttpOutcome out) {
    const auto it = active_.find(t.easy);
    std::shared_ptr<Transfer> keep = it == active_.end() ? nullptr : std::move(it->second);
    if (it != active_.end())
      active_.erase(it);
    release(t);
    finish(t, std::move(out));
  }

  void finish(Transfer &t, HttpOutcome out) {
    {
      std::lock_guard lock(mutex_);
      if (!t.cancelled && t.report)
        t.report(std::move(out));
      t.running = false;
    }
    ended_.notify_all();
  }

  CURLM *multi_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool stop_ = false;
  std::vector<std::shared_ptr<Transfer>> incoming_;
  std::vector<std::shared_ptr<Transfer>> cancels_;
  std::map<CURL *, std::shared_ptr<Transfer>> active_; // the session's thread's own
};

class Session;

class Call final : public HttpCall {
public:
  Call(Session &session, HttpExchange exchange, std::function<void(HttpOutcome)> done);
  ~Call() override;

  void abort() override;
  // The session went first, and its transfers with it. Nothing is reported:
  // the one waiting went with its client.
  void sessionGone();

private:
  void finish(HttpOutcome out) {
    if (finished_)
      return;
    finished_ = true;
    done_(std::move(out));
  }

  Session *session_;
  std::shared_ptr<Transfer> transfer_;
  std::function<void(HttpOutcome)> done_;
  bool finished_ = false;
  bool aborting_ = false;
  QObject watch_; // receives every outcome on the caller's thread: gone with the call
};

class Session final : public HttpSession {
public:
  ~Session() override {
    for (Call *call : std::set<Call *>(calls_))
      call->sessionGone();
  }

  std::unique_ptr<HttpCall> start(HttpExchange exchange, std::function<void(HttpOutcome)> done) override {
    return std::make_unique<Call>(*this, std::move(exchange), std::move(done));
  }

  void abortAll() override {
    for (Call *call : std::set<Call *>(calls_))
      call->abort();
  }

  Engine &engine() { return engine_; }
  void add(Call *call) { calls_.insert(call); }
  void remove(Call *call) { calls_.erase(call); }

private:
  Engine engine_;
  std::set<Call *> calls_;
};

Call::Call(Session &session, HttpExchange exchange, std::function<void(HttpOutcome)> done)
    : session_(&session), transfer_(std::make_shared<Transfer>()), done_(std::move(done)) {
  session_->add(this);
  transfer_->ex = std::move(exchange);
  // From the session's thread, under its lock: this call is still there.
  transfer_->report = [this](HttpOutcome out) {
    QMetaObject::invokeMethod(
        &watch_, [this, out = std::move(out)]() mutable { finish(std::move(out)); }, Qt::QueuedConnection);
  };
  session_->engine().add(transfer_);
}

Call::~Call() {
  if (session_) {
    session_->engine().cancel(transfer_);
    session_->remove(this);
  }
}

void Call::abort() {
  if (finished_ || aborting_ || !session_)
    return;
  // Once the transfer let go; had it ended first, its own outcome is what
  // is on its way.
  if (session_->engine().cancel(transfer_)) {
    aborting_ = true;
    QMetaObject::invokeMethod(
        &watch_,
        [this] {
          finish({Failure::aborted, 0, {}, QStringLiteral("aborted")});
        },
        Qt::QueuedConnection);
  }
}

void Call::sessionGone() {
  session_->engine().cancel(transfer_);
  session_ = nullptr;
  finished_ = true;
}

} // namespace

extern "C" Q_DECL_EXPORT parvel::HttpSession *parvel_http_session_v1() {
  return new Session;
}
