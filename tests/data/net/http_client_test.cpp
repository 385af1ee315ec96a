#include "data/net/http_client.h"

#include "core/util/module_loader.h"
#include "support/async_wait.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace parvel;
using namespace std::chrono_literals;

namespace {

// A peer on 127.0.0.1 in a thread of its own, so that it sends as fast as the
// socket takes, whatever the client's thread is doing. Each connection's
// requests are read whole (head and declared body) and counted; `serve` then
// does what the peer does with the connection (answer, drip, drop...).
class ThreadPeer {
public:
  using Serve = std::function<void(int fd)>;
  explicit ThreadPeer(Serve serve) : serve_(std::move(serve)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(listener_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~ThreadPeer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  QUrl url(const char *path = "/answer") const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path)));
  }
  int requests() const { return requests_; }
  qint64 sent() const { return sent_; }
  bool closed() const { return closed_; } // the last connection served has ended

  // Sends all of it, or stops where the client went; counted in sent().
  bool send(int fd, const QByteArray &bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      at += n;
      sent_ += n;
    }
    return true;
  }

private:
  void run() {
    while (!stop_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0)
        return;
      closed_ = false;
      if (readRequest(fd)) {
        ++requests_;
        serve_(fd);
      }
      ::close(fd);
      closed_ = true;
    }
  }
  static bool readRequest(int fd) {
    QByteArray in;
    char buf[4096];
    qsizetype headEnd = -1;
    while ((headEnd = in.indexOf("\r\n\r\n")) < 0) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0)
        return false;
      in.append(buf, n);
    }
    qint64 length = 0;
    for (const QByteArray &line : in.left(headEnd).split('\n'))
      if (line.toLower().startsWith("content-length:"))
        length = line.mid(15).trimmed().toLongLong();
    while (in.size() - headEnd - 4 < length) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0)
        return false;
      in.append(buf, n);
    }
    return true;
  }

  Serve serve_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<qint64> sent_{0};
  std::atomic<bool> closed_{false};
};

TEST(HttpClient, OnlyAnAddressOfTheLoopbackIsLoopback) {
  struct Case {
    const char *host;
    bool loopback;
  };
  for (const Case &c :
       {Case{"127.0.0.1", true}, Case{"127.200.3.4", true}, Case{"::1", true}, Case{"::ffff:127.0.0.1", true},
        Case{"localhost", false}, Case{"128.0.0.1", false}, Case{"0.0.0.0", false}, Case{"::", false},
        Case{"::2", false}, Case{"::ffff:10.0.0.1", false}, Case{"127.0.0.1.example.com", false},
        Case{"", false}})
    EXPECT_EQ(HttpClient::isLoopbackAddress(QString::fromLatin1(c.host)), c.loopback) << c.host;
}

// Without its module (a broken installation) a request fails as a network
// failure that says so; nothing else breaks.
TEST(HttpClient, AMissingModuleIsAFailedRequest) {
  const QString module = QString::fromLatin1(kNetModule);
  const QStringList normal = moduleCandidates(module);
  ASSERT_FALSE(normal.isEmpty());
  setModuleFile(module, QStringLiteral("/nonexistent/libparvel_net.so"));
  {
    HttpClient client;
    HttpExchange ex;
    ex.url = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    const HttpOutcome outcome = test::wait(client.send(ex));
    EXPECT_EQ(outcome.failure, HttpOutcome::Failure::connection);
    EXPECT_EQ(outcome.reason, QStringLiteral("network module not loaded"));
  }
  setModuleFile(module, normal.first());
}

// The module is mapped by a preload, before any request and without one.
TEST(HttpClient, APreloadMapsTheModuleBeforeTheFirstRequest) {
  const QString module = QString::fromLatin1(kNetModule);
  const QStringList normal = moduleCandidates(module);
  ASSERT_FALSE(normal.isEmpty());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A copy under a path of its own: the loader maps it apart from the module
  // other tests of this process loaded.
  const QString copy = dir.filePath(module);
  ASSERT_TRUE(QFile::copy(normal.first(), copy));
  auto mapped = [&copy] {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(copy.toUtf8());
  };
  setModuleFile(module, copy);
  ASSERT_FALSE(mapped());
  HttpClient::preload().waitForFinished();
  EXPECT_TRUE(mapped());
  setModuleFile(module, normal.first());
}

// A request that never gets an answer can be aborted, and a client can go
// while one is still waiting: neither calls into what is gone.
TEST(HttpClient, ARequestInFlightEndsByAbortOrWithItsClient) {
  QTcpServer silent; // accepts and never answers
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  QList<QTcpSocket *> held;
  QObject::connect(&silent, &QTcpServer::newConnection, [&] {
    while (QTcpSocket *s = silent.nextPendingConnection())
      held << s;
  });
  HttpExchange ex;
  ex.url = QUrl(QStringLiteral("http://127.0.0.1:%1/slow").arg(silent.serverPort()));

  HttpClient client;
  auto abort = std::make_shared<RequestAbort>();
  auto task = client.send(ex, abort);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !held.isEmpty(); }, 10'000));
  abort->trigger();
  const HttpOutcome aborted = test::wait(std::move(task));
  EXPECT_EQ(aborted.failure, HttpOutcome::Failure::aborted);
  // Once triggered, a later attempt fails at once.
  EXPECT_EQ(test::wait(client.send(ex, abort)).failure, HttpOutcome::Failure::aborted);

  held.clear();
  bool finished = false;
  {
    auto gone = std::make_unique<HttpClient>();
    auto waiting = [&](HttpClient &c) -> QCoro::Task<> {
      co_await c.send(ex);
      finished = true;
    };
    auto running = waiting(*gone);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !held.isEmpty(); }, 10'000));
    gone.reset();
    // Anything the module still had queued would run now.
    for (int i = 0; i < 3; ++i)
      QCoreApplication::processEvents();
  }
  EXPECT_FALSE(finished);
}

// An answer is counted as it arrives and refused at the limit as too large,
// whether it declares its length or comes in chunks without one, and also
// when it went over the limit while the client's thread was busy (as a GUI
// thread may be) and the client looks only afterwards.
TEST(HttpClient, AnAnswerOverItsLimitIsRefusedAsItArrivesWithOrWithoutALength) {
  constexpr qint64 kLimit = 1 << 20;
  constexpr qint64 kHostile = 256LL << 20;
  struct Case {
    const char *name;
    bool chunked;
    qint64 size;
    bool busy; // the client's thread waits until the peer has sent past the limit, or all
    HttpOutcome::Failure failure;
  };
  using F = HttpOutcome::Failure;
  for (const Case &c :
       {Case{"chunked, over", true, kHostile, false, F::tooLarge},
        Case{"declared, over", false, kHostile, false, F::tooLarge},
        Case{"chunked, over, past the limit before the client looks", true, 12 << 20, true, F::tooLarge},
        Case{"declared, over, begun before the client looks", false, 12 << 20, true, F::tooLarge},
        Case{"chunked, at the limit", true, kLimit, true, F::none},
        Case{"declared, at the limit", false, kLimit, false, F::none}}) {
    SCOPED_TRACE(c.name);
    ThreadPeer *self = nullptr;
    std::atomic<bool> allSent{false};
    ThreadPeer peer([&](int fd) {
      const QByteArray piece(64 << 10, 'x');
      if (!self->send(fd, c.chunked ? QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                                    : "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(c.size) +
                                          "\r\n\r\n"))
        return;
      for (qint64 left = c.size; left > 0; left -= piece.size()) {
        const QByteArray part = piece.left(qsizetype(std::min<qint64>(left, piece.size())));
        if (!self->send(fd, c.chunked ? QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n" : part))
          return;
      }
      if (c.chunked && !self->send(fd, "0\r\n\r\n"))
        return;
      allSent = true;
      char drain[256];
      while (::recv(fd, drain, sizeof drain, 0) > 0) {
      }
    });
    self = &peer;
    HttpClient client;
    HttpExchange ex;
    ex.url = peer.url();
    ex.maxAnswerBytes = kLimit;
    auto task = client.send(ex);
    if (c.busy) {
      ASSERT_TRUE(test::waitUntil([&] { return peer.sent() > 0; }));
      // Blocked without its event loop until more than the limit went out,
      // or all of an answer within it. The module counts on a thread of its
      // own and closes the connection at the limit, so a longer answer never
      // goes out whole; a declared length is refused at its head, so there
      // the head and a first piece having gone out is what can be waited for.
      const auto arrived = [&] { return allSent || peer.sent() > (c.chunked ? kLimit : 64 << 10); };
      QDeadlineTimer limit(20s);
      while (!arrived() && !limit.hasExpired())
        std::this_thread::sleep_for(10ms);
      ASSERT_TRUE(arrived());
    }
    const HttpOutcome outcome = test::wait(std::move(task));
    EXPECT_EQ(outcome.failure, c.failure) << outcome.reason.toStdString();
    if (c.failure == F::none) {
      EXPECT_EQ(outcome.body.size(), c.size);
    } else {
      EXPECT_TRUE(outcome.body.isEmpty());
      EXPECT_EQ(outcome.reason, QStringLiteral("answer too large"));
    }
  }
}

// The process's resident peak, in bytes, and its reset to what is resident now.
qint64 residentPeak() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:"))
      return line.mid(6).trimmed().split(' ').first().toLongLong() << 10;
  return -1;
}
bool resetResidentPeak() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// A peer that floods far more than the limit as fast as the socket takes it
// is cut at the limit whatever frames the answer (chunks, the connection's
// end or a declared length), and so is a head that never ends: the client
// never holds much more than the limit, as nothing reads on ahead of the count.
TEST(HttpClient, AFloodIsCutAtTheLimitInMemoryBoundedByTheLimit) {
  constexpr qint64 kLimit = 1 << 20;
  constexpr qint64 kFlood = 300LL << 20;
  constexpr qint64 kSlack = 32LL << 20;
  struct Case {
    const char *name;
    QByteArray head;
    enum { plain, chunks, headLines } piece;
  };
  // The module and its libraries are loaded first: only the answer's own
  // memory is measured.
  HttpClient client;
  {
    ThreadPeer *self = nullptr;
    ThreadPeer small([&](int fd) { self->send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); });
    self = &small;
    HttpExchange ex;
    ex.url = small.url();
    ASSERT_EQ(test::wait(client.send(ex)).failure, HttpOutcome::Failure::none);
  }
  for (const Case &c :
       {Case{"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", Case::chunks},
        Case{"until the connection ends", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", Case::plain},
        Case{"declared", "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kFlood) + "\r\n\r\n",
             Case::plain},
        Case{"an endless head", "HTTP/1.1 200 OK\r\n", Case::headLines}}) {
    SCOPED_TRACE(c.name);
    ThreadPeer *self = nullptr;
    ThreadPeer peer([&](int fd) {
      QByteArray piece(256 << 10, 'x');
      if (c.piece == Case::chunks)
        piece = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
      else if (c.piece == Case::headLines)
        piece = ("X-Filler: " + QByteArray(1000, 'x') + "\r\n").repeated(256);
      if (!self->send(fd, c.head))
        return;
      while (self->sent() < kFlood)
        if (!self->send(fd, piece))
          return;
    });
    self = &peer;
    HttpExchange ex;
    ex.url = peer.url();
    ex.maxAnswerBytes = kLimit;
    ASSERT_TRUE(resetResidentPeak());
    const qint64 before = residentPeak();
    QElapsedTimer clock;
    clock.start();
    const HttpOutcome outcome = test::wait(client.send(ex));
    const qint64 ms = clock.elapsed();
    const qint64 grown = residentPeak() - before;
    std::cout << c.name << ": peak resident growth " << (grown >> 20) << " MB, " << ms
              << " ms, the peer sent " << (peer.sent() >> 20) << " MB\n";
    EXPECT_EQ(outcome.failure, HttpOutcome::Failure::tooLarge) << outcome.reason.toStdString();
    EXPECT_EQ(outcome.reason, QStringLiteral("answer too large"));
    EXPECT_LT(grown, kLimit + kSlack);
  }
}

// A peer that drips its answer a byte at a time never lets the inactivity
// limit run out; the exchange's deadline ends it all the same, as timed out.
TEST(HttpClient, ADrippingAnswerEndsAtTheDeadlineAsTimedOut) {
  std::atomic<bool> stop{false};
  ThreadPeer *self = nullptr;
  ThreadPeer peer([&](int fd) {
    if (!self->send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"))
      return;
    // Far longer than the deadline below, and short of a whole answer.
    for (int i = 0; i < 4000 && !stop; ++i) {
      if (!self->send(fd, "x"))
        return;
      std::this_thread::sleep_for(5ms);
    }
  });
  self = &peer;
  HttpClient client;
  HttpExchange ex;
  ex.url = peer.url();
  ex.inactivity = 10s;
  ex.deadline = 500ms;
  const HttpOutcome outcome = test::wait(client.send(ex));
  stop = true;
  EXPECT_EQ(outcome.failure, HttpOutcome::Failure::timedOut);
  EXPECT_EQ(outcome.reason, QStringLiteral("timed out"));
  EXPECT_GT(peer.sent(), 50) << "the answer had begun";
}

// A peer that takes a request and closes the connection without answering:
// the failure reaches the caller, and the request went out once, for every
// kind of request that does not follow redirects (a repeat is the caller's).
TEST(HttpClient, ARequestDroppedBeforeItsAnswerFailsAndIsNotSentAgain) {
  struct Case {
    const char *name;
    QByteArray method;
    QByteArray body;
    bool device;
  };
  for (const Case &c : {Case{"POST", "POST", R"({"sessions":[1]})", false}, Case{"GET", "GET", {}, false},
                        Case{"PUT of a stream", "PUT", QByteArray(200'000, 'b'), true},
                        Case{"DELETE", "DELETE", {}, false}}) {
    SCOPED_TRACE(c.name);
    ThreadPeer peer([](int) {}); // closes at once
    HttpClient client;
    HttpExchange ex;
    ex.method = c.method;
    ex.url = peer.url("/sync/push");
    QBuffer stream;
    if (c.device) {
      stream.setData(c.body);
      stream.open(QIODevice::ReadOnly);
      ex.bodyDevice = &stream;
    } else {
      ex.body = c.body;
    }
    const HttpOutcome outcome = test::wait(client.send(ex));
    EXPECT_EQ(outcome.failure, HttpOutcome::Failure::connection);
    EXPECT_EQ(outcome.reason, QStringLiteral("connection closed by the server"));
    // Anything Qt would send again goes out before the failure is reported.
    EXPECT_EQ(peer.requests(), 1);
  }
}

// The same on a connection kept from an answered request, which the peer
// closes when the next request comes: that request fails, and is not sent
// again on a fresh connection.
TEST(HttpClient, ARequestDroppedOnAKeptConnectionFailsAndIsNotSentAgain) {
  struct Case {
    const char *name;
    QByteArray method;
    QByteArray body;
  };
  for (const Case &c :
       {Case{"GET", "GET", {}}, Case{"DELETE", "DELETE", {}}, Case{"POST", "POST", R"({"sessions":[1]})"}}) {
    SCOPED_TRACE(c.name);
    ThreadPeer *self = nullptr;
    ThreadPeer peer([&](int fd) {
      if (!self->send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"))
        return;
      char next[4096]; // the next request's first bytes, left unanswered
      (void)::recv(fd, next, sizeof next, 0);
    });
    self = &peer;
    HttpClient client;
    HttpExchange ex;
    ex.method = c.method;
    ex.body = c.body;
    ex.url = peer.url("/sync/state");
    const HttpOutcome first = test::wait(client.send(ex));
    ASSERT_EQ(first.failure, HttpOutcome::Failure::none) << first.reason.toStdString();
    EXPECT_EQ(first.body, "ok");
    const HttpOutcome second = test::wait(client.send(ex));
    EXPECT_EQ(second.failure, HttpOutcome::Failure::connection);
    EXPECT_EQ(second.reason, QStringLiteral("connection closed by the server"));
    // A repeat goes out before the failure is reported.
    EXPECT_EQ(peer.requests(), 1);
  }
}

// A peer whose certificate this machine does not trust gets no request: the
// exchange ends as a TLS failure.
TEST(HttpClient, APeerWithAnUntrustedCertificateIsATlsFailure) {
  static const char kCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBjzCCATagAwIBAgIULiJZ7F0r9bmIJIOaSTfcjyM98bAwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNzA4MDUyOVoYDzIxMjYxMTIz
MDgwNTI5WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAR09osGEjvQNuUuQjlDw3lCSUmWUkya7FBrpsAquyy1SwxGHJjc0TFj
CZ/jW7laL+cDEnVyL2ltSEZcumAolMfno2QwYjAdBgNVHQ4EFgQUE352KzAYYZ1e
Cq0PeRjwqfnqJLgwHwYDVR0jBBgwFoAUE352KzAYYZ1eCq0PeRjwqfnqJLgwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0cAMEQC
IG7JIP8PBRNWYd2k+TXNlbQb7/O9VhyIacRhHomV4HAuAiB1lD4a4eT0TdqXVNxR
J84O1VUq8DN832piUeT2QX+cSw==
-----END CERTIFICATE-----
)";
  static const char kKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgQUt6qXFoN/6eJhNR
mw4adhLQv8aFDdRY5EhSVR/n/wqhRANCAAR09osGEjvQNuUuQjlDw3lCSUmWUkya
7FBrpsAquyy1SwxGHJjc0TFjCZ/jW7laL+cDEnVyL2ltSEZcumAolMfn
-----END PRIVATE KEY-----
)";
  if (!QSslSocket::supportsSsl())
    GTEST_SKIP() << "no TLS backend for the test peer";
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setLocalCertificate(QSslCertificate(QByteArray(kCertificate)));
  config.setPrivateKey(QSslKey(QByteArray(kKey), QSsl::Ec));
  ASSERT_FALSE(config.privateKey().isNull());
  QSslServer server;
  server.setSslConfiguration(config);
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  bool attempted = false;
  QByteArray request;
  QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [&] {
    while (QTcpSocket *s = server.nextPendingConnection())
      QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] { request += s->readAll(); });
  });
  QObject::connect(&server, &QSslServer::startedEncryptionHandshake, [&] { attempted = true; });
  HttpClient client;
  HttpExchange ex;
  ex.url = QUrl(QStringLiteral("https://127.0.0.1:%1/me").arg(server.serverPort()));
  const HttpOutcome outcome = test::wait(client.send(ex));
  EXPECT_EQ(outcome.failure, HttpOutcome::Failure::tls) << outcome.reason.toStdString();
  EXPECT_EQ(outcome.reason, QStringLiteral("TLS handshake failed"));
  EXPECT_TRUE(attempted);
  EXPECT_TRUE(request.isEmpty());
}

// The same requests, answered, arrive whole: the body that goes out once
// is still the whole body.
TEST(HttpClient, ARequestThatGoesOutOnceCarriesItsWholeBody) {
  QByteArray seen;
  std::atomic<int> got{0};
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    QTcpSocket *s = server.nextPendingConnection();
    QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
      seen += s->readAll();
      const qsizetype head = seen.indexOf("\r\n\r\n");
      if (head < 0)
        return;
      qint64 length = 0;
      for (const QByteArray &line : seen.left(head).split('\n'))
        if (line.toLower().startsWith("content-length:"))
          length = line.mid(15).trimmed().toLongLong();
      if (seen.size() - head - 4 < length)
        return;
      ++got;
      s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
  });
  const QByteArray big(3 << 20, 'z');
  for (const QByteArray &method : {QByteArray("POST"), QByteArray("GET")}) {
    SCOPED_TRACE(method.constData());
    seen.clear();
    HttpClient client;
    HttpExchange ex;
    ex.method = method;
    ex.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(server.serverPort()));
    if (method == "POST")
      ex.body = big;
    const HttpOutcome outcome = test::wait(client.send(ex));
    ASSERT_EQ(outcome.failure, HttpOutcome::Failure::none) << outcome.reason.toStdString();
    EXPECT_EQ(outcome.body, "ok");
    const qsizetype head = seen.indexOf("\r\n\r\n");
    EXPECT_TRUE(seen.startsWith(method + ' '));
    EXPECT_EQ(seen.mid(head + 4), method == "POST" ? big : QByteArray());
  }
}

} // namespace
