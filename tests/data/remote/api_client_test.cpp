/*
 * Runs ApiClient against a fake HTTP service and an in-memory secret store, then checks what was
 * sent, what the store holds and which error the caller got. A request reads the access token from
 * the store; on a 401 the client trades the stored refresh token for a new pair, saves it and
 * repeats the request. The tests steer this path by making service and store disagree, or by
 * queuing faults that replace the service's normal answer for one path. Tokens set on the service
 * and values written to the store are separate, so a test that changes one must decide about the
 * other.
 */
#include "data/remote/api_client.h"

#include "support/async_wait.h"
#include "support/fake_service.h"
#include "support/memory_secret_store.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace parvel;
using namespace parvel::test;
using namespace std::chrono_literals;

namespace {

// Service and store both start with the pair A1/R1, so requests succeed without a refresh until a
// test upsets that. The client works on the fixture's own store and sees direct edits of its
// values; it is declared after the store and so is destroyed before it.
class ApiClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    service.setTokens(QStringLiteral("A1"), QStringLiteral("R1"));
    secrets.values = {{QStringLiteral("access"), QStringLiteral("A1")},
                      {QStringLiteral("refresh"), QStringLiteral("R1")}};
    // Timeouts are short because one test waits a timeout out for real.
    ApiClient::Options o;
    o.baseUrl = service.baseUrl();
    o.timeouts = {2s, 2s};
    o.uploadTimeouts = {2s, 2s};
    o.downloadTimeouts = {2s, 2s};
    api = std::make_unique<ApiClient>(secrets, o);
  }

  // Runs the task to its end and hands the HttpError back by value for inspection. Other exception
  // types pass through to the test. If the request succeeds, the failure is recorded without
  // leaving the test, and the caller goes on with a placeholder error.
  HttpError failureOf(QCoro::Task<ApiResponse> task) {
    try {
      wait(std::move(task));
    } catch (const HttpError &e) {
      return e;
    }
    ADD_FAILURE() << "the request did not fail";
    return HttpError(QString(), HttpError::Cause::Connection);
  }

  // Every call writes the same path, so a second call within one test replaces the first file. The
  // content is flushed when the QFile is destroyed on return, before an upload can open the path.
  QString file(const QByteArray &bytes) {
    const QString path = dir.filePath(QStringLiteral("book.bin"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }

  FakeService service;
  MemorySecretStore secrets;
  std::unique_ptr<ApiClient> api;
  QTemporaryDir dir;
};

TEST_F(ApiClientTest, EveryRequestCarriesTheTokenStoredAtThatMoment) {
  EXPECT_EQ(wait(api->get(QStringLiteral("/me"))).status, 200);
  // A token written between two requests is used by the next one: nothing is cached.
  service.setTokens(QStringLiteral("A2"), QStringLiteral("R1"));
  secrets.values[QStringLiteral("access")] = QStringLiteral("A2");
  EXPECT_EQ(wait(api->get(QStringLiteral("/me"))).status, 200);

  ASSERT_EQ(service.requests().size(), 2);
  EXPECT_EQ(service.requests()[0].header("authorization"), "Bearer A1");
  EXPECT_EQ(service.requests()[1].header("authorization"), "Bearer A2");
  // A client still sending A1 would have met a 401 and refreshed, so the zero confirms that A2 was
  // used straight away.
  EXPECT_EQ(service.refreshCount(), 0);
}

TEST_F(ApiClientTest, WithoutAccessTokenTheRequestGoesWithoutAuthorizationAndNoRefreshIsTried) {
  secrets.values.clear();
  const HttpError e = failureOf(api->get(QStringLiteral("/me")));
  EXPECT_EQ(e.status(), 401);
  ASSERT_EQ(service.requests().size(), 1);
  EXPECT_FALSE(service.requests()[0].hasHeader("authorization"));
  // A 401 to a request that carried no token says nothing about the session, so the store must not
  // be cleared over it.
  EXPECT_FALSE(secrets.log.contains(QStringLiteral("remove:access")));
  EXPECT_FALSE(wait(api->hasSession()));
}

TEST_F(ApiClientTest, ExpiredAccessIsRefreshedOnceAndTheRequestRepeatedWithTheNewToken) {
  service.expireAccess();
  const ApiResponse r = wait(api->get(QStringLiteral("/me")));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.object().value(QLatin1String("display_name")).toString(), QStringLiteral("Reader"));

  const auto &seen = service.requests();
  ASSERT_EQ(seen.size(), 3);
  EXPECT_EQ(seen[0].path, QStringLiteral("/me"));
  EXPECT_EQ(seen[1].path, QStringLiteral("/auth/refresh"));
  EXPECT_EQ(seen[1].method, "POST");
  // The refresh token travels in the body alone; the expired access token is not sent along.
  EXPECT_FALSE(seen[1].hasHeader("authorization"));
  EXPECT_EQ(seen[1].json(), QJsonObject({{QStringLiteral("refresh"), QStringLiteral("R1")}}));
  EXPECT_EQ(seen[2].path, QStringLiteral("/me"));
  EXPECT_EQ(seen[2].header("authorization"), "Bearer " + service.access().toUtf8());

  // The rotated pair is stored, access first.
  EXPECT_EQ(secrets.values.value(QStringLiteral("access")), service.access());
  EXPECT_EQ(secrets.values.value(QStringLiteral("refresh")), service.refresh());
  // indexOf gives -1 for a missing entry, so this order check counts only together with the two
  // value checks above.
  EXPECT_LT(secrets.log.indexOf(QStringLiteral("write:access")),
            secrets.log.indexOf(QStringLiteral("write:refresh")));

  // The next request needs no refresh.
  wait(api->get(QStringLiteral("/me")));
  EXPECT_EQ(service.refreshCount(), 1);
}

TEST_F(ApiClientTest, A401OfTheRepetitionReachesTheCallerWithoutASecondRefresh) {
  // The first 401 answers the original request and the second its repetition. The refresh between
  // them goes to another path, so it succeeds and leaves a valid session behind.
  service.addFault({.path = QStringLiteral("/me"),
                    .times = 2,
                    .status = 401,
                    .body = {{QStringLiteral("error"), QStringLiteral("unauthorized")}}});
  const HttpError e = failureOf(api->get(QStringLiteral("/me")));
  EXPECT_EQ(e.status(), 401);
  EXPECT_EQ(e.errorCode(), QStringLiteral("unauthorized"));
  EXPECT_EQ(service.refreshCount(), 1);
  EXPECT_EQ(service.requestsTo(QStringLiteral("/me")).size(), 2);
  EXPECT_TRUE(wait(api->hasSession()));
}

TEST_F(ApiClientTest, StatusesOtherThan401AreNeverRefreshed) {
  for (int status : {400, 403, 404, 500, 503}) {
    SCOPED_TRACE(status);
    // The request list starts empty for each status, so the size of 1 below means that this very
    // failure was not repeated.
    service.clearRequests();
    service.addFault({.path = QStringLiteral("/me"),
                      .status = status,
                      .body = {{QStringLiteral("error"), QStringLiteral("nope")}}});
    const HttpError e = failureOf(api->get(QStringLiteral("/me")));
    EXPECT_EQ(e.status(), status);
    EXPECT_TRUE(e.hasResponse());
    EXPECT_EQ(e.errorCode(), QStringLiteral("nope"));
    EXPECT_EQ(service.requests().size(), 1);
  }
  EXPECT_EQ(service.refreshCount(), 0);
}

// How the refresh ends decides whether the session survives; the caller always
// receives the first 401.
TEST_F(ApiClientTest, OnlyADefinitiveRefusalOfTheRefreshEndsTheSession) {
  // Pairs an outcome of the refresh with the fate of the session. A 400, 401 or 403, or a 200
  // whose body holds no usable pair, ends it. A 5xx or a lost connection says nothing about the
  // refresh token, so both tokens stay for a later attempt.
  struct Case {
    const char *name;
    Fault refreshFault;
    bool sessionKept;
  };
  const QString rp = QStringLiteral("/auth/refresh");
  const QJsonObject refused{{QStringLiteral("error"), QStringLiteral("invalid_refresh")}};
  const Case cases[] = {
      {"401", {.path = rp, .status = 401, .body = refused}, false},
      {"400", {.path = rp, .status = 400, .body = refused}, false},
      {"403", {.path = rp, .status = 403, .body = refused}, false},
      {"success without refresh",
       {.path = rp, .status = 200, .body = {{QStringLiteral("access"), QStringLiteral("A9")}}},
       false},
      {"success with a number",
       {.path = rp,
        .status = 200,
        .body = {{QStringLiteral("access"), QStringLiteral("A9")}, {QStringLiteral("refresh"), 7}}},
       false},
      {"500", {.path = rp, .status = 500}, true},
      {"503", {.path = rp, .status = 503}, true},
      {"connection dropped", {.path = rp, .times = -1, .drop = true}, true},
      {"not JSON", {.path = rp, .status = 200, .rawBody = "<html>"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs the whole setup again: the row before may have emptied the store, and a fault
    // with times -1 stays until it is cleared.
    service.clearFaults();
    service.clearRequests();
    service.setTokens(QStringLiteral("A1"), QStringLiteral("R1"));
    service.expireAccess();
    secrets.values = {{QStringLiteral("access"), QStringLiteral("A1")},
                      {QStringLiteral("refresh"), QStringLiteral("R1")}};
    service.addFault(c.refreshFault);

    const HttpError e = failureOf(api->get(QStringLiteral("/me")));
    EXPECT_EQ(e.status(), 401);
    // The code is that of the first 401, not the "invalid_refresh" some rows put into the refresh
    // answer.
    EXPECT_EQ(e.errorCode(), QStringLiteral("unauthorized"));
    // One request only: the call is repeated only after a refresh that brought a new pair.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/me")).size(), 1);
    EXPECT_EQ(wait(api->hasSession()), c.sessionKept);
    if (c.sessionKept) {
      EXPECT_EQ(secrets.values.value(QStringLiteral("access")), QStringLiteral("A1"));
      EXPECT_EQ(secrets.values.value(QStringLiteral("refresh")), QStringLiteral("R1"));
    } else {
      EXPECT_TRUE(secrets.values.isEmpty());
    }
  }
}

TEST_F(ApiClientTest, NoStoredRefreshTokenPassesThe401OnAndTouchesNothing) {
  // The access token stays in the store, so the request still carries it and gets its 401, but
  // there is nothing to refresh with.
  secrets.values.remove(QStringLiteral("refresh"));
  service.expireAccess();
  const HttpError e = failureOf(api->get(QStringLiteral("/me")));
  EXPECT_EQ(e.status(), 401);
  EXPECT_TRUE(service.requestsTo(QStringLiteral("/auth/refresh")).isEmpty());
  EXPECT_EQ(secrets.values.value(QStringLiteral("access")), QStringLiteral("A1"));
  for (const QString &op : secrets.log)
    EXPECT_TRUE(op.startsWith(u"read:")) << op.toStdString();
}

TEST_F(ApiClientTest, Concurrent401sShareOneRefresh) {
  service.expireAccess();
  // The delay keeps the refresh running while the other requests get their 401s, so they have to
  // join it instead of finding it finished.
  service.addFault({.path = QStringLiteral("/auth/refresh"), .delayMs = 300});
  // The coroutine reaches `this` through the lambda object, so `all` has to outlive the wait.
  auto all = [this]() -> QCoro::Task<int> {
    // A QCoro task starts running when it is created, so all three requests are under way before
    // the first co_await.
    auto a = api->get(QStringLiteral("/me"));
    auto b = api->get(QStringLiteral("/me"));
    auto c = api->get(QStringLiteral("/me"));
    int ok = 0;
    ok += (co_await std::move(a)).status == 200;
    ok += (co_await std::move(b)).status == 200;
    ok += (co_await std::move(c)).status == 200;
    co_return ok;
  };
  EXPECT_EQ(wait(all()), 3);
  EXPECT_EQ(service.refreshCount(), 1);
  EXPECT_EQ(service.requestsTo(QStringLiteral("/auth/refresh")).size(), 1);
  EXPECT_EQ(secrets.values.value(QStringLiteral("refresh")), service.refresh());
}

TEST_F(ApiClientTest, ARefusedRefreshKeepsTokensStoredWhileItRan) {
  service.expireAccess();
  service.addFault({.path = QStringLiteral("/auth/refresh"), .status = 401, .delayMs = 300});
  auto request = api->get(QStringLiteral("/me"));
  // Once the service has seen the refresh, R1 has been sent, and a change to the store can no
  // longer alter what is refused.
  ASSERT_TRUE(waitUntil([&] { return !service.requestsTo(QStringLiteral("/auth/refresh")).isEmpty(); }));
  // A sign-in lands while the refresh is on its way.
  secrets.values = {{QStringLiteral("access"), QStringLiteral("A7")},
                    {QStringLiteral("refresh"), QStringLiteral("R7")}};
  const HttpError e = failureOf(std::move(request));
  EXPECT_EQ(e.status(), 401);
  // The refusal was about R1, while the store now holds R7. Clearing it without comparing would
  // sign the user out right after signing in.
  EXPECT_EQ(secrets.values.value(QStringLiteral("access")), QStringLiteral("A7"));
  EXPECT_EQ(secrets.values.value(QStringLiteral("refresh")), QStringLiteral("R7"));
}

TEST_F(ApiClientTest, UploadStreamsTheFileAndARepetitionSendsItWholeAgain) {
  // That makes 300,003 bytes; the different tail shows a body that was cut short or begun in the
  // middle.
  const QByteArray content = QByteArray(300'000, 'x') + "end";
  service.expireAccess();
  // The first PUT meets a 401 after reading the file, so the repetition has to start again from
  // its first byte.
  wait(api->putFile(QStringLiteral("/files/abc"), file(content)));

  const auto puts = service.requestsTo(QStringLiteral("/files/abc"));
  ASSERT_EQ(puts.size(), 2);
  for (const SeenRequest &r : puts) {
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.header("content-type"), "application/octet-stream");
    EXPECT_EQ(r.header("content-length"), QByteArray::number(content.size()));
    EXPECT_EQ(r.body, content);
  }
  EXPECT_EQ(puts[1].header("authorization"), "Bearer " + service.access().toUtf8());
  EXPECT_EQ(service.fileBytes(QStringLiteral("abc")), content);
}

TEST_F(ApiClientTest, AnEmptyFileIsUploadedWithLengthZero) {
  // An empty file is a valid upload: the length is sent as an explicit 0 and the service stores
  // the file.
  wait(api->putFile(QStringLiteral("/files/empty"), file({})));
  const auto puts = service.requestsTo(QStringLiteral("/files/empty"));
  ASSERT_EQ(puts.size(), 1);
  EXPECT_EQ(puts[0].header("content-length"), "0");
  EXPECT_TRUE(puts[0].body.isEmpty());
  EXPECT_TRUE(service.hasFile(QStringLiteral("empty")));
}

TEST_F(ApiClientTest, UploadOfAMissingFileFailsBeforeAnyRequest) {
  EXPECT_THROW(wait(api->putFile(QStringLiteral("/files/x"), dir.filePath(QStringLiteral("gone")))),
               AppError);
  EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(ApiClientTest, RedirectsAreNotFollowed) {
  // The target lies on the same service, so a redirect that was followed would show up in its
  // request list.
  service.addFault(
      {.path = QStringLiteral("/me"), .status = 302, .location = service.baseUrl().toUtf8() + "/elsewhere"});
  const HttpError e = failureOf(api->get(QStringLiteral("/me")));
  EXPECT_EQ(e.status(), 302);
  EXPECT_TRUE(service.requestsTo(QStringLiteral("/elsewhere")).isEmpty());
}

TEST_F(ApiClientTest, FailuresWithoutAnswerAreNotRefreshedAndTimeOut) {
  // With times -1 the fault holds for every attempt, so a resend by the network layer would be
  // dropped too.
  service.addFault({.path = QStringLiteral("/me"), .times = -1, .drop = true});
  HttpError dropped = failureOf(api->get(QStringLiteral("/me")));
  EXPECT_FALSE(dropped.hasResponse());
  EXPECT_EQ(dropped.status(), 0);
  service.clearFaults();

  // This fault is used up by one request, which is why the last request of the test gets a normal
  // answer.
  service.addFault({.path = QStringLiteral("/me"), .hang = true});
  QElapsedTimer clock;
  clock.start();
  const HttpError hung = failureOf(api->get(QStringLiteral("/me")));
  EXPECT_EQ(hung.cause(), HttpError::Cause::Timeout);
  EXPECT_FALSE(hung.hasResponse());
  // The bound leaves room above the two-second timeouts of the fixture while still catching a
  // request that waits on without one.
  EXPECT_LT(clock.elapsed(), 8000);
  EXPECT_EQ(service.refreshCount(), 0);

  // The client is still usable afterwards.
  EXPECT_EQ(wait(api->get(QStringLiteral("/me"))).status, 200);
}

TEST_F(ApiClientTest, AStoppedServiceIsAConnectionFailure) {
  ApiClient::Options o;
  {
    // The service ends with this scope, leaving an address where nothing listens any more.
    FakeService gone;
    o.baseUrl = gone.baseUrl();
  }
  ApiClient client(secrets, o);
  try {
    wait(client.get(QStringLiteral("/me")));
    FAIL();
  } catch (const HttpError &e) {
    EXPECT_EQ(e.cause(), HttpError::Cause::Connection);
    EXPECT_FALSE(e.hasResponse());
  }
}

TEST_F(ApiClientTest, ErrorTextsNameOnlyTheMethodAndPath) {
  // The error code may appear in the text, but the detail field, which here repeats a token, may
  // not.
  service.addFault({.path = QStringLiteral("/me"),
                    .status = 500,
                    .body = {{QStringLiteral("error"), QStringLiteral("db_down")},
                             {QStringLiteral("detail"), QStringLiteral("A1 leaked")}}});
  const QString status = failureOf(api->get(QStringLiteral("/me"))).message();
  EXPECT_EQ(status, QStringLiteral("GET /me: HTTP 500 (db_down)"));

  service.addFault({.path = QStringLiteral("/me"), .times = -1, .drop = true});
  // The query holds a secret as well, so the text must stop at the path.
  const QString dropped =
      failureOf(api->get(QStringLiteral("/me"), QUrlQuery(QStringLiteral("key=K5")))).message();
  service.clearFaults();
  // An error code of an authentication answer is for the screens, not for the text.
  service.addFault({.path = QStringLiteral("/auth/login"),
                    .status = 400,
                    .body = {{QStringLiteral("error"), QStringLiteral("R1")}}});
  const QString auth = failureOf(api->post(QStringLiteral("/auth/login"), QJsonObject{})).message();
  EXPECT_EQ(auth, QStringLiteral("POST /auth/login: HTTP 400"));

  for (const QString &m : {status, dropped, auth}) {
    for (const char *secret : {"A1", "R1", "K5", "Bearer", "127.0.0.1", "leaked"})
      EXPECT_FALSE(m.contains(QLatin1String(secret))) << m.toStdString();
  }
}

TEST_F(ApiClientTest, ABrokenCredentialStorageFailsTheRequestClearly) {
  // The store is read before anything is sent, so its error reaches the caller in place of an
  // HttpError and the service sees no request.
  secrets.failing = true;
  EXPECT_THROW(wait(api->get(QStringLiteral("/me"))), SecretStoreError);
  EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(ApiClientTest, TokenBookkeeping) {
  EXPECT_TRUE(wait(api->hasSession()));
  EXPECT_EQ(wait(api->readRefresh()), QStringLiteral("R1"));
  wait(api->clearTokens());
  // The last two log entries show that both tokens are removed, access first.
  EXPECT_EQ(secrets.log.mid(secrets.log.size() - 2),
            QStringList({QStringLiteral("remove:access"), QStringLiteral("remove:refresh")}));
  EXPECT_FALSE(wait(api->hasSession()));
  // Any stored refresh string, also an empty one, is a session.
  wait(api->saveTokens(QStringLiteral("a"), QString()));
  EXPECT_TRUE(wait(api->hasSession()));
}

TEST_F(ApiClientTest, GetBytesFailsOnAnEmptyAnswer) {
  service.putFileBytes(QStringLiteral("full"), "bytes");
  service.putFileBytes(QStringLiteral("empty"), {});
  EXPECT_EQ(wait(api->getBytes(QStringLiteral("/files/full"))), QByteArray("bytes"));
  // A download without content counts as broken even though the service has the file.
  EXPECT_THROW(wait(api->getBytes(QStringLiteral("/files/empty"))), FormatError);
}

TEST(ApiClientAddress, TheEnvironmentOverridesTheBuiltInAddressAndPlainHttpIsOnlyForThisMachine) {
  // The variable is read on each call, so setting and unsetting it takes effect at once within
  // this process.
  qputenv("PARVEL_SERVICE_URL", "http://127.0.0.1:9/api");
  EXPECT_EQ(ApiClient::defaultBaseUrl(), QStringLiteral("http://127.0.0.1:9/api"));
  qunsetenv("PARVEL_SERVICE_URL");
  EXPECT_TRUE(ApiClient::defaultBaseUrl().startsWith(u"https://"));

  MemorySecretStore secrets;
  ApiClient::Options o;
  o.baseUrl = QStringLiteral("http://example.com");
  ApiClient plain(secrets, o);
  EXPECT_THROW(wait(plain.get(QStringLiteral("/me"))), AppError);
  // The address is refused before the store is even read, so no token is fetched for a plain HTTP
  // host elsewhere.
  EXPECT_TRUE(secrets.log.isEmpty());

  struct Case {
    const char *url;
    bool ok;
  };
  // Plain HTTP passes for the loopback addresses only, in IPv4 and IPv6 form. HTTPS passes for
  // other hosts, but not with a user name and password in the address.
  for (const Case &c : {Case{"https://files.example.com/a?sig=1", true}, Case{"http://127.0.0.1:8/a", true},
                        Case{"http://[::1]:8/a", true}, Case{"http://files.example.com/a", false},
                        Case{"ftp://files.example.com/a", false},
                        Case{"https://user:pw@example.com/a", false}, Case{"not a url", false}}) {
    EXPECT_EQ(ApiClient::isAcceptableExternalUrl(QUrl(QString::fromLatin1(c.url))), c.ok) << c.url;
  }
}

TEST_F(ApiClientTest, ABasePathPrefixesEveryRequest) {
  ApiClient::Options o;
  // The base ends in a slash and the path begins with one; they must join to /v1/me, not /v1//me.
  o.baseUrl = service.baseUrl() + QStringLiteral("/v1/");
  ApiClient prefixed(secrets, o);
  // The service answers this path with an error, which is expected and dropped here; only the
  // recorded request matters.
  failureOf(prefixed.get(QStringLiteral("/me"), QUrlQuery(QStringLiteral("a=1"))));
  ASSERT_EQ(service.requests().size(), 1);
  EXPECT_EQ(service.requests()[0].path, QStringLiteral("/v1/me"));
  EXPECT_EQ(service.requests()[0].query.queryItemValue(QStringLiteral("a")), QStringLiteral("1"));
}

} // namespace
