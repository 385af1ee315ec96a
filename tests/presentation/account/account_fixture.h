/*
 * Builds the account stack afresh for each test: a store in a temporary folder, an API client that
 * talks to a local fake service, a sign-in service and a provider container that hands them to the
 * screens. SetUp wires them from the bottom up and shows a window with the navigator in it. A test
 * then seeds a session, opens a screen and reaches its widgets by object name, polling for
 * whatever arrives through the event loop. TearDown lets running work finish before the window and
 * the container go.
 */
#pragma once

#include "application/providers/app_providers.h"
#include "data/local/store/local_store.h"
#include "data/remote/api_client.h"
#include "data/remote/auth_service.h"
#include "data/sync/sync_service.h"
#include "presentation/root/root_providers.h"
#include "presentation/ui/navigator.h"
#include "presentation/ui/snack_bar.h"
#include "support/async_wait.h"
#include "support/fake_service.h"
#include "support/memory_secret_store.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace parvel::test {

using namespace std::chrono_literals;

// The window, the navigator and the services of the account screens, with the
// product's service played by FakeService and the browser by a request to the
// loopback callback.
struct AccountFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.path());
    ApiClient::Options o;
    o.baseUrl = service.baseUrl();
    o.timeouts = {3s, 3s};
    api = std::make_shared<ApiClient>(secrets, o);
    AuthService::DesktopOptions d;
    d.clientId = QStringLiteral("client");
    d.endpoint = QStringLiteral("https://accounts.example/o/oauth2/v2/auth");
    // Listening on port 0 makes the system pick a free port. The probe is closed again so that the
    // sign-in can listen on that port itself.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    d.oauth.ports = {probe.serverPort()};
    probe.close();
    d.oauth.wait = 10s;
    // Takes the callback address and the state out of the sign-in URL and requests the callback
    // directly, so the endpoint above is never contacted. With state xyz the default answer
    // becomes code=google-code&state=xyz.
    d.oauth.openBrowser = [this](const QUrl &url) {
      const QUrlQuery q(url);
      QUrl target(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
      QString query = browserAnswer;
      query.replace(QStringLiteral("{state}"), q.queryItemValue(QStringLiteral("state")));
      target.setQuery(query);
      lastVisit = net.get(QNetworkRequest(target));
      return true;
    };
    auth = std::make_shared<AuthService>(*api, d);
    // The functions capture the fixture and read its members when they are called, so a tray set
    // after SetUp is still picked up.
    std::vector<ProviderOverride> overrides = {
        localStoreProvider.overrideWithValue(&store),
        windowTrayProvider.overrideWith([this](ProviderRef) { return tray; }),
        apiClientProvider.overrideWith([this](ProviderRef) { return api; }),
        authServiceProvider.overrideWith([this](ProviderRef) { return auth; }),
    };
    container = std::make_unique<ProviderContainer>(std::move(overrides));
    window = std::make_unique<QWidget>();
    auto *box = new QVBoxLayout(window.get());
    box->setContentsMargins(0, 0, 0, 0);
    nav = new Navigator;
    box->addWidget(nav);
    window->resize(520, 720);
    window->show();
  }
  void TearDown() override {
    // A full sync started by a sign-in must end before the store goes.
    wait(container->read(syncServiceProvider)->waitIdle());
    drainQueue();
    // The screens were built on the container, so the window that holds them goes first.
    window.reset();
    container.reset();
  }

  // Gives the service and the secret store the same pair of tokens, so a session exists without a
  // sign-in being run. Call it before opening the screen.
  void signedInAs(const FakeService::Account &a) {
    service.addAccount(a, true);
    service.setTokens(QStringLiteral("A1"), QStringLiteral("R1"));
    secrets.values = {{QStringLiteral("access"), QStringLiteral("A1")},
                      {QStringLiteral("refresh"), QStringLiteral("R1")}};
  }
  // A missing widget is recorded as a failure but does not stop the test; null is returned, and
  // type and click then do nothing.
  template <class W = QWidget> W *find(QWidget *in, const char *name) const {
    W *w = in->findChild<W *>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void type(QWidget *in, const char *name, const QString &text) const {
    if (auto *f = find<QLineEdit>(in, name))
      f->setText(text);
  }
  void click(QWidget *in, const char *name) const {
    if (auto *b = find<QAbstractButton>(in, name))
      b->click();
  }
  QString snack() const { return SnackBarHost::of(window.get())->currentText(); }
  bool snackShows(const QString &text) const {
    return waitUntil([&] { return snack() == text; }, 5s);
  }
  bool signedIn() {
    // The provider answers asynchronously. If no value has come after 5 seconds, the result is
    // false, the same as signed out.
    waitUntil([&] { return container->read(signedInProvider).hasValue(); }, 5s);
    const AsyncValue<bool> &v = container->read(signedInProvider);
    return v.hasValue() && *v.value;
  }
  // The newest visible dialog of the given name under a widget.
  template <class D = QDialog> D *dialogOf(QWidget *in, const char *name) {
    D *found = nullptr;
    waitUntil(
        [&] {
          // Hidden dialogs of the same name are passed over, and a later match replaces an earlier
          // one.
          for (D *d : in->findChildren<D *>(QString::fromLatin1(name)))
            if (d->isVisible())
              found = d;
          return found != nullptr;
        },
        5s);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Members are destroyed in reverse order, so the store goes before its folder, and auth and api
  // go before the secrets and the service they work with.
  QTemporaryDir dir;
  LocalStore store;
  FakeService service;
  MemorySecretStore secrets;
  std::shared_ptr<ApiClient> api;
  std::shared_ptr<AuthService> auth;
  QNetworkAccessManager net;
  // The {state} mark is filled in from the running request. A test can put another query here to
  // play a refusal.
  QString browserAnswer = QStringLiteral("code=google-code&state={state}");
  QNetworkReply *lastVisit = nullptr; // the browser's last request to the callback, owned by net
  WindowTrayService *tray = nullptr;  // none unless a test sets one before opening a screen
  std::unique_ptr<ProviderContainer> container;
  std::unique_ptr<QWidget> window;
  Navigator *nav = nullptr;
};

} // namespace parvel::test
