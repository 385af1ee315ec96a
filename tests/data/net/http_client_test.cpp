#include "data/net/http_client.h"

#include "core/util/module_loader.h"
#include "support/async_wait.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace parvel;

namespace {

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

} // namespace
