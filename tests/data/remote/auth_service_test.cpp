/*
 * Runs AuthService against a FakeService, covering e-mail accounts, profile changes, sign-out and
 * the desktop Google sign-in. The fixture points an ApiClient at the fake service and keeps tokens
 * in memory, so after a call a test can compare the request body the service logged, the stored
 * tokens and the error thrown. In the Google flow the code under test listens on a loopback port
 * and passes the authorisation address to FakeBrowser's opener, which sends the configured visits
 * back to that port. The opener reads those visits and flags when it runs, so a test sets them
 * before it starts a sign-in. One test outside the fixture checks the PKCE helpers by themselves.
 */
#include "core/i18n/tr.h"
#include "data/remote/auth_service.h"
#include "data/remote/desktop_oauth.h"

#include "support/async_wait.h"
#include "support/fake_service.h"
#include "support/memory_secret_store.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>

using namespace parvel;
using namespace parvel::test;
using namespace std::chrono_literals;

namespace {

// Listening on port 0 lets the system pick a free port. The probe closes when it goes out of
// scope, so the number can be bound by the code under test, but nothing reserves it after the
// return.
quint16 freePort() {
  QTcpServer probe;
  EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  return probe.serverPort();
}

// The probe lets go of the port on return, so a true result leaves it free and the call can be
// repeated inside waitUntil.
bool canBind(quint16 port) {
  QTcpServer probe;
  return probe.listen(QHostAddress::LocalHost, port);
}

// Name E explicitly and let T be deduced. An exception that is not an E passes through and fails
// the test by itself. If nothing is thrown, a non-fatal failure is recorded and the result is
// empty, so callers check it with ASSERT_TRUE before they read it.
template <class E, class T> std::optional<E> failureOf(QCoro::Task<T> task) {
  try {
    wait(std::move(task));
  } catch (const E &e) {
    // Returns a copy, because the caught object is gone once the handler ends.
    return e;
  }
  ADD_FAILURE() << "the operation did not fail as expected";
  return std::nullopt;
}

// Plays the browser: remembers the authorisation address and answers it with
// requests to the loopback server, as Google's redirect would.
struct FakeBrowser {
  QNetworkAccessManager net;
  QList<QUrl> opened;
  // In the order the requests were sent, so an index here matches the index in visits while a
  // single sign-in has run. The replies are children of net and live as long as it does.
  QList<QNetworkReply *> replies;
  // Each entry is a path and query sent to the redirect address's port, in order;
  // "{state}" becomes the state of the authorisation address.
  QStringList visits{QStringLiteral("/callback?code=google-code&state={state}")};
  // The opener's answer to whether the browser could be started. When false, the address is still
  // recorded but no visit is made.
  bool starts = true;
  // Each visit only after the previous one was answered, so the order is known.
  bool oneAfterAnother = false;

  // The returned function holds a pointer to this object, so the browser must stay in place and
  // outlive it. Because visits, starts and oneAfterAnother are read at call time, a test may
  // change them after the AuthService was built.
  DesktopOAuth::BrowserOpener opener() {
    return [this](const QUrl &url) {
      opened.append(url);
      if (!starts)
        return false;
      const QUrlQuery q(url);
      // The redirect address is percent-encoded inside the query and has to be fully decoded
      // before it parses as a URL with a port.
      const QUrl redirect(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
      const QString state = q.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
      QList<QUrl> targets;
      // Taken by value, since the placeholder is replaced in the copy and visits keeps its
      // "{state}" for the next sign-in.
      for (QString v : visits) {
        v.replace(QStringLiteral("{state}"), state);
        QUrl target = redirect;
        // Splits the entry at the first question mark. For "/callback?code=1" it is at 9, giving
        // the path "/callback" and the query "code=1"; "/favicon.ico" has none (-1), so the whole
        // entry is the path and the query is empty.
        const qsizetype at = v.indexOf(u'?');
        target.setPath(at < 0 ? v : v.left(at));
        target.setQuery(at < 0 ? QString() : v.mid(at + 1));
        targets.append(target);
      }
      if (oneAfterAnother)
        visitInTurn(targets, 0);
      else
        for (const QUrl &t : targets)
          replies.append(net.get(QNetworkRequest(t)));
      // Reports success before any visit is answered; the replies arrive later, when the event
      // loop runs.
      return true;
    };
  }
  // Sends one visit and starts the next from its finished signal, until i reaches the end of the
  // list. The lambda copies targets because the opener's local list is gone by the time the signal
  // fires. replies therefore grows step by step and is shorter than visits until the last one has
  // started.
  void visitInTurn(const QList<QUrl> &targets, qsizetype i) {
    if (i >= targets.size())
      return;
    QNetworkReply *r = net.get(QNetworkRequest(targets[i]));
    replies.append(r);
    QObject::connect(r, &QNetworkReply::finished, r, [this, targets, i] { visitInTurn(targets, i + 1); });
  }
  // Gives 0 when the request ended without an HTTP answer, since the attribute is then unset.
  int status(int i) const { return replies[i]->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
  // Looks only at requests already sent and is true for an empty list. With oneAfterAnother a test
  // must also check the number of replies. A request that failed counts as finished too.
  bool allAnswered() const {
    return std::all_of(replies.begin(), replies.end(), [](QNetworkReply *r) { return r->isFinished(); });
  }
};

class AuthServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ApiClient::Options o;
    o.baseUrl = service.baseUrl();
    o.timeouts = {2s, 2s};
    api = std::make_unique<ApiClient>(secrets, o);
    // Must be filled before desktopOptions() runs, which copies the list. The order matters: the
    // first port is the preferred one, the second the fallback.
    ports = {freePort(), freePort()};
    auth = std::make_unique<AuthService>(*api, desktopOptions());
  }

  // The options are handed over when an AuthService is constructed, so a test that needs another
  // wait or opener builds a new one and replaces auth.
  AuthService::DesktopOptions desktopOptions(std::chrono::milliseconds waitFor = 10s) {
    AuthService::DesktopOptions d;
    // The space is deliberate: it lets a test see how the client id is encoded in the address.
    d.clientId = QStringLiteral("client 1.apps");
    d.endpoint = QStringLiteral("https://accounts.example/o/oauth2/v2/auth");
    d.oauth.ports = ports;
    d.oauth.wait = waitFor;
    d.oauth.openBrowser = browser.opener();
    return d;
  }

  // Puts the same pair, A1 and R1, into the service and the store directly, so a test starts with
  // a session without a sign-in call of its own.
  void signedIn(const FakeService::Account &a) {
    service.addAccount(a, true);
    service.setTokens(QStringLiteral("A1"), QStringLiteral("R1"));
    secrets.values = {{QStringLiteral("access"), QStringLiteral("A1")},
                      {QStringLiteral("refresh"), QStringLiteral("R1")}};
  }

  // Returns an empty object when the path was never requested. Comparing it with a non-empty
  // expected body then fails cleanly instead of reading the last entry of an empty list.
  QJsonObject lastBody(const QString &path) const {
    const auto seen = service.requestsTo(path);
    return seen.isEmpty() ? QJsonObject() : seen.last().json();
  }

  // Members are destroyed in reverse order, so auth goes before the browser its opener points to,
  // and api goes before the secrets it was built on. Keep users below what they use.
  FakeService service;
  MemorySecretStore secrets;
  std::unique_ptr<ApiClient> api;
  FakeBrowser browser;
  QList<quint16> ports;
  std::unique_ptr<AuthService> auth;
};

TEST_F(AuthServiceTest, SignUpSendsTheDisplayNameOnlyWhenGivenAndStoresTheTokens) {
  // The outer spaces must reach the service unchanged, as a password may not be trimmed. The null
  // display name must leave the key out of the body altogether.
  wait(auth->signUpEmail(QStringLiteral("a@x.example"), QStringLiteral(" pass word "), QString()));
  EXPECT_EQ(lastBody(QStringLiteral("/auth/signup")),
            QJsonObject({{"email", "a@x.example"}, {"password", " pass word "}}));
  EXPECT_EQ(secrets.values.value(QStringLiteral("access")), service.access());
  EXPECT_EQ(secrets.values.value(QStringLiteral("refresh")), service.refresh());
  EXPECT_TRUE(wait(auth->hasSession()));

  wait(auth->signUpEmail(QStringLiteral("b@x.example"), QStringLiteral("12345678"), QStringLiteral("Bee")));
  EXPECT_EQ(lastBody(QStringLiteral("/auth/signup")),
            QJsonObject({{"email", "b@x.example"}, {"password", "12345678"}, {"displayName", "Bee"}}));
  // The name is sent as displayName at sign-up but read back from the profile as display_name.
  EXPECT_EQ(wait(auth->me()).value(QLatin1String("display_name")).toString(), QStringLiteral("Bee"));
}

TEST_F(AuthServiceTest, EmailSignInStoresTokensAndAFailedOneStoresNothing) {
  service.addAccount({.email = QStringLiteral("r@x.example"), .password = QStringLiteral("secret-88")});
  const auto refused =
      failureOf<HttpError>(auth->signInEmail(QStringLiteral("r@x.example"), QStringLiteral("wrong")));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status(), 401);
  EXPECT_EQ(refused->errorCode(), QStringLiteral("invalid_credentials"));
  // The error text may end up on screen or in a log, so it must not repeat the password that was
  // typed.
  EXPECT_FALSE(refused->message().contains(QStringLiteral("wrong")));
  EXPECT_TRUE(secrets.values.isEmpty());

  wait(auth->signInEmail(QStringLiteral("r@x.example"), QStringLiteral("secret-88")));
  EXPECT_EQ(lastBody(QStringLiteral("/auth/login")),
            QJsonObject({{"email", "r@x.example"}, {"password", "secret-88"}}));
  EXPECT_EQ(secrets.values.value(QStringLiteral("refresh")), service.refresh());
  EXPECT_EQ(wait(auth->me()).value(QLatin1String("email")).toString(), QStringLiteral("r@x.example"));
}

TEST_F(AuthServiceTest, ASignInAnswerWithoutBothTokensFailsAndKeepsTheStoredPair) {
  secrets.values = {{QStringLiteral("access"), QStringLiteral("old-a")},
                    {QStringLiteral("refresh"), QStringLiteral("old-r")}};
  // An empty answer, one without the refresh token, and one whose refresh token is a number, which
  // must not be turned into the string "5". All come with status 200, so only the check of the
  // body can reject them.
  const QJsonObject answers[] = {{}, {{"access", "a"}}, {{"access", "a"}, {"refresh", 5}}};
  for (const QJsonObject &body : answers) {
    service.addFault({.path = QStringLiteral("/auth/login"), .status = 200, .body = body});
    EXPECT_TRUE(
        failureOf<FormatError>(auth->signInEmail(QStringLiteral("r@x.example"), QStringLiteral("p"))));
    // If the access token were stored before the refresh token was checked, the last two answers
    // would leave "a" here.
    EXPECT_EQ(secrets.values.value(QStringLiteral("access")), QStringLiteral("old-a"));
    EXPECT_EQ(secrets.values.value(QStringLiteral("refresh")), QStringLiteral("old-r"));
  }
}

TEST_F(AuthServiceTest, ProfileOperationsSendTheirBodies) {
  signedIn({.email = QStringLiteral("r@x.example"), .password = QStringLiteral("current-1")});

  // Unlike at sign-up, an empty name is sent as an empty string and not left out.
  wait(auth->updateDisplayName(QStringLiteral("")));
  const auto patch = service.requestsTo(QStringLiteral("/me"));
  ASSERT_FALSE(patch.isEmpty());
  EXPECT_EQ(patch.last().method, "PATCH");
  EXPECT_EQ(patch.last().json(), QJsonObject({{"display_name", ""}}));

  wait(auth->changePassword(QStringLiteral("current-1"), QStringLiteral("next-pass-2")));
  EXPECT_EQ(lastBody(QStringLiteral("/auth/password")),
            QJsonObject({{"current", "current-1"}, {"next", "next-pass-2"}}));
  // The change above made "current-1" outdated, so giving it again as the current password must be
  // refused.
  const auto wrong =
      failureOf<HttpError>(auth->changePassword(QStringLiteral("current-1"), QStringLiteral("next-pass-3")));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->errorCode(), QStringLiteral("wrong_password"));

  // With the account's own e-mail fixed only the password goes; an empty e-mail counts as none.
  for (const std::optional<QString> &email : {std::optional<QString>(), std::optional<QString>(QString())}) {
    wait(auth->linkEmail(email, QStringLiteral("pw-123456")));
    EXPECT_EQ(lastBody(QStringLiteral("/me/link/email")), QJsonObject({{"password", "pw-123456"}}));
  }
  wait(auth->linkEmail(QStringLiteral("n@x.example"), QStringLiteral("pw-123456")));
  EXPECT_EQ(lastBody(QStringLiteral("/me/link/email")),
            QJsonObject({{"email", "n@x.example"}, {"password", "pw-123456"}}));

  const QJsonObject me = wait(auth->me());
  EXPECT_EQ(me.value(QLatin1String("created_at")).toString(), QStringLiteral("2024-03-05T10:20:30.000Z"));
  EXPECT_EQ(me.value(QLatin1String("providers")).toArray(), QJsonArray({"local"}));
}

TEST_F(AuthServiceTest, SignOutTellsTheServiceAndAlwaysClearsBothTokens) {
  signedIn({.email = QStringLiteral("r@x.example")});
  wait(auth->signOut());
  EXPECT_EQ(lastBody(QStringLiteral("/auth/logout")), QJsonObject({{"refresh", "R1"}}));
  EXPECT_TRUE(secrets.values.isEmpty());
  EXPECT_FALSE(wait(auth->hasSession()));

  // Without a refresh token nothing is sent, and the access token still goes.
  service.clearRequests();
  secrets.values = {{QStringLiteral("access"), QStringLiteral("A1")}};
  wait(auth->signOut());
  EXPECT_TRUE(service.requests().isEmpty());
  EXPECT_TRUE(secrets.values.isEmpty());

  // A failing or unreachable service does not keep the session.
  service.addFault({.path = QStringLiteral("/auth/logout"), .status = 500});
  secrets.values = {{QStringLiteral("access"), QStringLiteral("A1")},
                    {QStringLiteral("refresh"), QStringLiteral("R1")}};
  wait(auth->signOut());
  EXPECT_TRUE(secrets.values.isEmpty());

  ApiClient::Options o;
  // Nothing listens on this port once the probe has closed, which stands for an unreachable
  // service.
  o.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(freePort());
  o.timeouts = {2s, 2s};
  ApiClient offline(secrets, o);
  secrets.values = {{QStringLiteral("access"), QStringLiteral("A1")},
                    {QStringLiteral("refresh"), QStringLiteral("R1")}};
  // The temporary AuthService lives until the end of the full expression, so it is still there
  // while wait() runs the sign-out.
  wait(AuthService(offline).signOut());
  EXPECT_TRUE(secrets.values.isEmpty());
}

TEST(DesktopOAuthHelpers, PkceChallengeAndRandomStrings) {
  // Reference value computed independently (Python hashlib + urlsafe base64).
  EXPECT_EQ(DesktopOAuth::pkceChallenge(
                QStringLiteral("dBjftJeZ4CVP-mJ92IF0jmAhRtqEXrTBsKd-ZL7M93xkGRmzBkT1ZOYVFm0")),
            QStringLiteral("sFjDOA-T2ictlNvRH_Sg-JvZ5ROT4n_kUeR9vmGZWX0"));
  const QString alphabet = QString::fromLatin1(DesktopOAuth::kAlphabet);
  ASSERT_EQ(alphabet.size(), 66);
  QSet<QChar> seen;
  // 200 strings of 64 characters make 12,800 draws. With even odds each of the 66 characters comes
  // up about 194 times, so a missing one points to a fault in the selection and not to chance.
  for (int i = 0; i < 200; ++i) {
    const QString v = DesktopOAuth::randomString(64);
    ASSERT_EQ(v.size(), 64);
    for (QChar c : v) {
      ASSERT_TRUE(alphabet.contains(c)) << v.toStdString();
      seen.insert(c);
    }
    const QString challenge = DesktopOAuth::pkceChallenge(v);
    // A SHA-256 digest has 32 bytes, which base64 writes as 43 characters and one "=" of padding;
    // the padding is dropped.
    EXPECT_EQ(challenge.size(), 43);
    EXPECT_FALSE(challenge.contains(u'='));
  }
  EXPECT_EQ(seen.size(), 66); // 12,800 draws reach every character
  EXPECT_NE(DesktopOAuth::randomString(24), DesktopOAuth::randomString(24));
}

TEST_F(AuthServiceTest, GoogleSignInSendsTheCodeVerifierAndRedirectOfTheBrowserRound) {
  wait(auth->signInGoogleDesktop());

  ASSERT_EQ(browser.opened.size(), 1);
  const QUrl url = browser.opened[0];
  EXPECT_EQ(url.scheme() + "://" + url.host() + url.path(),
            QStringLiteral("https://accounts.example/o/oauth2/v2/auth"));
  const QUrlQuery q(url);
  QStringList keys;
  for (const auto &[k, v] : q.queryItems())
    keys.append(k);
  // Compares the whole list, so an added, missing or reordered parameter fails here.
  EXPECT_EQ(keys, QStringList({"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                               "code_challenge_method", "state", "prompt"}));
  // Form encoding: spaces are "+".
  EXPECT_TRUE(url.toEncoded().contains("scope=openid+email+profile"));
  EXPECT_TRUE(url.toEncoded().contains("client_id=client+1.apps"));
  const QString redirect = QStringLiteral("http://127.0.0.1:%1/callback").arg(ports[0]);
  EXPECT_EQ(q.queryItemValue("redirect_uri", QUrl::FullyDecoded), redirect);
  EXPECT_EQ(q.queryItemValue("response_type"), QStringLiteral("code"));
  EXPECT_EQ(q.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
  EXPECT_EQ(q.queryItemValue("prompt"), QStringLiteral("select_account"));
  EXPECT_EQ(q.queryItemValue("state").size(), 24);

  const QJsonObject sent = lastBody(QStringLiteral("/auth/google/desktop"));
  EXPECT_EQ(sent.keys(), QStringList({"code", "codeVerifier", "redirectUri"}));
  EXPECT_EQ(sent.value("code").toString(), QStringLiteral("google-code"));
  // The exchange must repeat the redirect address exactly as the browser was given it, port
  // included.
  EXPECT_EQ(sent.value("redirectUri").toString(), redirect);
  const QString verifier = sent.value("codeVerifier").toString();
  EXPECT_EQ(verifier.size(), 64);
  // The address carries only the challenge, while the verifier goes to the service. Hashing the
  // verifier again proves that both belong to the same round.
  EXPECT_EQ(DesktopOAuth::pkceChallenge(verifier), q.queryItemValue("code_challenge"));

  EXPECT_EQ(secrets.values.value(QStringLiteral("refresh")), service.refresh());
  // The sign-in can finish before the browser has received its page, so wait for the reply before
  // reading its status and text.
  EXPECT_TRUE(waitUntil([&] { return browser.allAnswered(); }));
  EXPECT_EQ(browser.status(0), 200);
  const QByteArray page = browser.replies[0]->readAll();
  EXPECT_TRUE(page.contains("<title>Parvel</title>"));
  EXPECT_TRUE(page.contains(tr(QStringLiteral("로그인 처리가 끝났습니다")).toUtf8()));
  EXPECT_TRUE(page.contains("lang=\"" + appLangCode(appLang()).toUtf8() + "\""));
  // The server is gone: the port binds again.
  EXPECT_TRUE(waitUntil([&] { return canBind(ports[0]); }, 3s));
}

TEST_F(AuthServiceTest, BadCallbacksEndTheFlowWithoutATokenExchange) {
  const QString verification = tr(QStringLiteral("로그인 응답 검증 실패(state)"));
  struct Case {
    // The state is right in each case, so these callbacks count as ours and end the wait. The last
    // one shows that the mere presence of error cancels, even when it is empty and a code comes
    // with it.
    const char *name;
    QString visit;
    bool cancelled;
  } cases[] = {
      {"no code", QStringLiteral("/callback?state={state}"), false},
      {"declined", QStringLiteral("/callback?error=access_denied&state={state}"), true},
      {"error with code", QStringLiteral("/callback?error=&code=google-code&state={state}"), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    browser.visits = {c.visit};
    if (c.cancelled) {
      EXPECT_TRUE(failureOf<AuthCancelled>(auth->signInGoogleDesktop()));
    } else {
      const auto e = failureOf<AppError>(auth->signInGoogleDesktop());
      ASSERT_TRUE(e);
      EXPECT_EQ(e->message(), verification);
    }
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/auth/google/desktop")).isEmpty());
    EXPECT_TRUE(secrets.values.isEmpty());
  }
}

// Any local process or web page may know the port: a callback without this
// sign-in's state is answered and ignored, error or not, and the wait goes on.
TEST_F(AuthServiceTest, ForeignCallbacksAreAnsweredAndIgnoredUntilOursArrives) {
  // Sent all at once, the valid callback might be handled first and end the wait before the forged
  // ones were judged.
  browser.oneAfterAnother = true;
  // The entry ending in "{state}x" begins with the right state, so a prefix comparison would
  // wrongly accept it.
  browser.visits = {QStringLiteral("/callback?code=forged-code&state=forged"),
                    QStringLiteral("/callback?code=forged-code"),
                    QStringLiteral("/callback?error=access_denied&state=forged"),
                    QStringLiteral("/callback?error=access_denied"),
                    QStringLiteral("/callback?error=access_denied&state={state}x"),
                    QStringLiteral("/callback?code=google-code&state={state}")};
  wait(auth->signInGoogleDesktop());
  EXPECT_EQ(lastBody(QStringLiteral("/auth/google/desktop")).value("code").toString(),
            QStringLiteral("google-code"));
  EXPECT_EQ(secrets.values.value(QStringLiteral("refresh")), service.refresh());
  // The list grows as the chain goes on, so all replies could be finished before the sixth exists;
  // the size is checked as well.
  ASSERT_TRUE(waitUntil([&] { return browser.allAnswered() && browser.replies.size() == 6; }));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(browser.status(i), 400) << i;
  EXPECT_EQ(browser.status(5), 200);
}

// Another local process on the port: one that floods a request head without
// its end is cut off, one that connects and says nothing holds nothing up,
// and the browser's callback still signs in.
TEST_F(AuthServiceTest, AFloodingOrSilentLocalClientDoesNotStopTheSignIn) {
  // Declared outside the opener so that both connections outlast it and the silent one stays open
  // while the real callback arrives.
  QTcpSocket flood, silent;
  bool floodCut = false, silentHeld = false;
  AuthService::DesktopOptions d = desktopOptions();
  // Wraps the usual opener, copied into browse. The other captures are references to locals of
  // this test, which stay alive because wait() returns before they go.
  d.oauth.openBrowser = [&, browse = browser.opener()](const QUrl &url) {
    const QUrl redirect(QUrlQuery(url).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    const auto port = quint16(redirect.port());
    silent.connectToHost(QHostAddress::LocalHost, port);
    flood.connectToHost(QHostAddress::LocalHost, port);
    // 40 KiB of query with no line end or blank line, so the request head never completes. The
    // socket is still connecting here and keeps the data until it can be sent.
    flood.write("GET /callback?code=" + QByteArray(40 * 1024, 'a'));
    // The server runs meanwhile: the flood is cut off, the silent one stays.
    floodCut = waitUntil([&] { return flood.state() == QAbstractSocket::UnconnectedState; }, 5s);
    silentHeld = silent.state() == QAbstractSocket::ConnectedState;
    return browse(url);
  };
  auth = std::make_unique<AuthService>(*api, d);
  wait(auth->signInGoogleDesktop());
  EXPECT_TRUE(floodCut);
  EXPECT_TRUE(silentHeld);
  EXPECT_EQ(lastBody(QStringLiteral("/auth/google/desktop")).value("code").toString(),
            QStringLiteral("google-code"));
}

TEST_F(AuthServiceTest, OnlyForeignCallbacksEndInTheTimeOut) {
  // Leaves time for both forged visits to be answered in turn and still ends the test soon.
  auth = std::make_unique<AuthService>(*api, desktopOptions(1500ms));
  browser.oneAfterAnother = true;
  browser.visits = {QStringLiteral("/callback?error=access_denied&state=forged"),
                    QStringLiteral("/callback?code=google-code&state=forged")};
  const auto e = failureOf<AppError>(auth->signInGoogleDesktop());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), tr(QStringLiteral("로그인 대기 시간 초과")));
  EXPECT_TRUE(service.requestsTo(QStringLiteral("/auth/google/desktop")).isEmpty());
  EXPECT_TRUE(secrets.values.isEmpty());
}

TEST_F(AuthServiceTest, OtherPathsGet404AndOnlyTheFirstCallbackCounts) {
  // "/callback/x" carries a valid state and a code, so it shows that the path must match as a
  // whole and not only at its start.
  browser.visits = {QStringLiteral("/favicon.ico"), QStringLiteral("/callback/x?code=1&state={state}"),
                    QStringLiteral("/callback?code=google-code&state={state}"),
                    QStringLiteral("/callback?code=other&state={state}")};
  wait(auth->signInGoogleDesktop());
  EXPECT_EQ(lastBody(QStringLiteral("/auth/google/desktop")).value("code").toString(),
            QStringLiteral("google-code"));
  // The fourth visit may be answered or cut off, depending on when the server closes. It only has
  // to finish, and its status is not checked.
  EXPECT_TRUE(waitUntil([&] { return browser.allAnswered(); }));
  EXPECT_EQ(browser.status(0), 404);
  EXPECT_EQ(browser.status(1), 404);
  EXPECT_EQ(browser.status(2), 200);
}

TEST_F(AuthServiceTest, PortFallbackAndBothPortsTaken) {
  QTcpServer first;
  // Holds the preferred port for the rest of the test, which forces the sign-in onto the second
  // one.
  ASSERT_TRUE(first.listen(QHostAddress::LocalHost, ports[0]));
  wait(auth->signInGoogleDesktop());
  EXPECT_EQ(lastBody(QStringLiteral("/auth/google/desktop")).value("redirectUri").toString(),
            QStringLiteral("http://127.0.0.1:%1/callback").arg(ports[1]));

  QTcpServer second;
  // The server of the finished sign-in may need a moment to let go of the port, so listening is
  // retried.
  ASSERT_TRUE(waitUntil([&] { return second.listen(QHostAddress::LocalHost, ports[1]); }, 3s));
  // Forgets the first round, so the last check shows that with no port to listen on the browser is
  // not opened at all.
  browser.opened.clear();
  const auto e = failureOf<AppError>(auth->signInGoogleDesktop());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(),
            tr(QStringLiteral(
                "로그인 콜백 포트(8974/8975)를 열 수 없습니다. 다른 프로그램이 사용 중인지 확인해 주세요.")));
  EXPECT_TRUE(browser.opened.isEmpty());
}

TEST_F(AuthServiceTest, TimeOutAndFailedBrowserStartCloseTheServer) {
  auth = std::make_unique<AuthService>(*api, desktopOptions(300ms));
  browser.visits.clear(); // the browser never comes back
  auto e = failureOf<AppError>(auth->signInGoogleDesktop());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), tr(QStringLiteral("로그인 대기 시간 초과")));
  // The wait is over, but the port may be freed only after further event processing, hence the
  // polling.
  EXPECT_TRUE(waitUntil([&] { return canBind(ports[0]); }, 3s));

  // The opener reads this flag at call time, so the same AuthService now sees a browser that does
  // not start. The different message shows that the flow ended for that reason and not through the
  // time-out.
  browser.starts = false;
  e = failureOf<AppError>(auth->linkGoogleDesktop());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), tr(QStringLiteral("브라우저를 열 수 없습니다")));
  EXPECT_TRUE(waitUntil([&] { return canBind(ports[0]); }, 3s));
}

TEST_F(AuthServiceTest, LinkGoogleCountsOnlyTheJsonTrueAsMerged) {
  signedIn({.email = QStringLiteral("r@x.example")});
  // body is used when set and raw otherwise, because "[true]" is valid JSON but no object. Each
  // answer has status 200, so merged depends on the content alone.
  const struct {
    const char *name;
    std::optional<QJsonObject> body;
    QByteArray raw;
    bool merged;
  } cases[] = {{"true", QJsonObject{{"merged", true}}, {}, true},
               {"false", QJsonObject{{"merged", false}}, {}, false},
               {"integer 1", QJsonObject{{"merged", 1}}, {}, false},
               {"absent", QJsonObject{{"ok", true}}, {}, false},
               {"not an object", std::nullopt, "[true]", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Fault f{.path = QStringLiteral("/me/link/google"), .status = 200};
    if (c.body)
      f.body = *c.body;
    else
      f.rawBody = c.raw;
    service.addFault(f);
    // An integer 1, a missing key and a non-object answer must all give false and not throw. Each
    // pass runs a complete browser round, since visits still holds the default callback.
    EXPECT_EQ(wait(auth->linkGoogleDesktop()), c.merged);
    const QJsonObject sent = lastBody(QStringLiteral("/me/link/google"));
    EXPECT_EQ(sent.keys(), QStringList({"code", "codeVerifier", "redirectUri"}));
  }
}

} // namespace
