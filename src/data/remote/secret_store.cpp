#include "data/remote/secret_store.h"

#include "core/i18n/tr.h"
#include "core/util/module_loader.h"
#include "core/util/startup_gate.h"
#include "data/remote/keychain_module.h"

#include <QCoreApplication>

#include <coroutine>
#include <memory>

namespace parvel {

namespace {

// One job of the module, awaited. It waits for the first window's frame
// (loading the module and the secret service's libraries is no part of
// it), then resumes the coroutine from the module's callback, or does not
// suspend at all when the answer came at once.
class KeychainJob {
public:
  explicit KeychainJob(KeychainRequest request) { state_->request = std::move(request); }

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> waiting) {
    state_->waiting = waiting;
    StartupGate::whenOpen(QCoreApplication::instance(), [state = state_] { begin(state); });
    if (state_->done)
      return false;
    state_->suspended = true;
    return true;
  }
  KeychainResult await_resume() { return std::move(state_->result); }

private:
  struct State {
    KeychainRequest request;
    std::coroutine_handle<> waiting;
    KeychainResult result;
    bool done = false;
    bool suspended = false;
  };

  static void begin(const std::shared_ptr<State> &state) {
    const QString module = QString::fromLatin1(kKeychainModule);
    auto start = reinterpret_cast<KeychainStart>(resolveModuleEntry(module, kKeychainStart));
    if (!start) {
      // As a desktop without a secret service; the log says why.
      finish(state, {KeychainResult::Status::failed, {}, module + QStringLiteral(" not loaded")});
      return;
    }
    const KeychainRequest request = std::exchange(state->request, {});
    start(request, [state](KeychainResult result) { finish(state, std::move(result)); });
  }

  static void finish(const std::shared_ptr<State> &state, KeychainResult result) {
    state->result = std::move(result);
    state->done = true;
    if (state->suspended)
      state->waiting.resume();
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

[[noreturn]] void fail(const QString &detail) {
  throw SecretStoreError(
      trf(QStringLiteral("보안 저장소를 사용할 수 없습니다: {err}"), {{QStringLiteral("err"), detail}}));
}

QCoro::Task<KeychainResult> run(KeychainRequest request) {
  // Named, not a temporary of the co_await expression (GCC 12 destroys those twice).
  KeychainJob job(std::move(request));
  KeychainResult result = co_await job;
  co_return result;
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key) {
  KeychainRequest request{KeychainRequest::Kind::read, service_, std::move(key), {}};
  const KeychainResult result = co_await run(std::move(request));
  if (result.status == KeychainResult::Status::notFound)
    co_return std::nullopt;
  if (result.status != KeychainResult::Status::ok)
    fail(result.error);
  co_return result.value;
}

QCoro::Task<> KeychainSecretStore::write(QString key, QString value) {
  KeychainRequest request{KeychainRequest::Kind::write, service_, std::move(key), std::move(value)};
  const KeychainResult result = co_await run(std::move(request));
  if (result.status != KeychainResult::Status::ok)
    fail(result.error);
}

QCoro::Task<> KeychainSecretStore::remove(QString key) {
  KeychainRequest request{KeychainRequest::Kind::remove, service_, std::move(key), {}};
  const KeychainResult result = co_await run(std::move(request));
  if (result.status == KeychainResult::Status::failed)
    fail(result.error);
}

} // namespace parvel
