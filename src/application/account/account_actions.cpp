/*
 * Runs the account screens' requests as coroutines over the services held by the provider
 * container. Each takes its service as a shared pointer before the first co_await, which keeps the
 * service alive across suspensions; the container reference is not used after that point. Signing
 * in or up only awaits the service, and beginSession is the separate step that refreshes the
 * signed-in state and syncs. Apart from deleteAccount, which turns HTTP errors into text, failures
 * pass through to the awaiting caller.
 */
#include "application/account/account_actions.h"

#include "application/providers/app_providers.h"
#include "application/providers/local_store_provider.h"
#include "core/i18n/tr.h"
#include "data/local/store/local_store.h"
#include "data/remote/auth_service.h"
#include "data/remote/http_error.h"
#include "data/sync/sync_service.h"

#include <memory>

namespace parvel::account {

namespace {
std::shared_ptr<AuthService> auth(ProviderContainer &ref) {
  return ref.read(authServiceProvider);
}
} // namespace

bool localMode(ProviderContainer &ref) {
  return ref.read(localStoreProvider)->localMode();
}

void setLocalMode(ProviderContainer &ref, bool on) {
  ref.read(localStoreProvider)->setLocalMode(on);
}

// The flag is stored first, so whatever reacts to the invalidation already finds local mode on.
void startLocalOnly(ProviderContainer &ref) {
  setLocalMode(ref, true);
  ref.invalidate(signedInProvider);
}

// The strings come in by value because a coroutine keeps reference parameters as references, and
// the caller's strings may be gone when it resumes.
QCoro::Task<> signInEmail(ProviderContainer &ref, QString email, QString password) {
  const std::shared_ptr<AuthService> service = auth(ref);
  co_await service->signInEmail(email, password);
}

QCoro::Task<> signInGoogle(ProviderContainer &ref) {
  const std::shared_ptr<AuthService> service = auth(ref);
  co_await service->signInGoogleDesktop();
}

QCoro::Task<> signUpEmail(ProviderContainer &ref, QString email, QString password, QString displayName) {
  const std::shared_ptr<AuthService> service = auth(ref);
  co_await service->signUpEmail(email, password, displayName);
}

QCoro::Task<> beginSession(ProviderContainer &ref) {
  const std::shared_ptr<SyncService> sync = ref.read(syncServiceProvider);
  ref.invalidate(signedInProvider);
  co_await sync->syncAll();
}

QCoro::Task<QJsonObject> profile(ProviderContainer &ref) {
  const std::shared_ptr<AuthService> service = auth(ref);
  co_return co_await service->me();
}

QCoro::Task<> updateDisplayName(ProviderContainer &ref, QString name) {
  const std::shared_ptr<AuthService> service = auth(ref);
  co_await service->updateDisplayName(name);
}

QCoro::Task<> changePassword(ProviderContainer &ref, QString current, QString next) {
  const std::shared_ptr<AuthService> service = auth(ref);
  co_await service->changePassword(current, next);
}

QCoro::Task<> linkEmail(ProviderContainer &ref, std::optional<QString> email, QString password) {
  const std::shared_ptr<AuthService> service = auth(ref);
  co_await service->linkEmail(email, password);
}

QCoro::Task<bool> linkGoogle(ProviderContainer &ref) {
  const std::shared_ptr<AuthService> service = auth(ref);
  co_return co_await service->linkGoogleDesktop();
}

// Local mode is cleared before the first suspension, so it stays off even when ending the session
// fails.
QCoro::Task<> signOut(ProviderContainer &ref) {
  setLocalMode(ref, false);
  const std::shared_ptr<AuthService> service = auth(ref);
  co_await service->signOut();
}

// Without a password the body is an empty JSON object. The session ends only after the delete
// request returns without throwing, so a refused request leaves it open.
QCoro::Task<std::optional<QString>> deleteAccount(ProviderContainer &ref, std::optional<QString> password) {
  QJsonObject body;
  if (password)
    body.insert(QStringLiteral("password"), *password);
  ApiRequest request;
  request.method = "DELETE";
  request.path = QStringLiteral("/me");
  request.json = body;
  const std::shared_ptr<AuthService> service = auth(ref);
  try {
    co_await service->api().send(request);
    co_await service->signOut();
  } catch (const HttpError &e) {
    // A 401 is worded as a wrong password; another status, or no answer at all, gives the general
    // text with the error's message.
    co_return e.hasResponse() && e.status() == 401
        ? tr(QStringLiteral("비밀번호가 일치하지 않습니다"))
        : trf(QStringLiteral("삭제 실패: {err}"), {{QStringLiteral("err"), e.message()}});
  }
  co_return std::nullopt;
}

} // namespace parvel::account
