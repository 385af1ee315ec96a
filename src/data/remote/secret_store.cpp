#include "data/remote/secret_store.h"

#include "core/i18n/tr.h"
#include "core/util/module_loader.h"
#include "data/remote/keychain_module.h"

#include <coroutine>
#include <memory>

namespace parvel {

namespace {

// One job of the module, awaited: resumes the coroutine from the module's
// callback (or not at all suspending, when the callback came at once).
class KeychainJob {
public:
  KeychainJob(KeychainStart start, KeychainRequest request) : start_(start), request_(std::move(request)) {}

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> waiting) {
    auto state = state_;
    state->waiting = waiting;
    start_(request_, [state](KeychainResult result) {
      state->result = std::move(result);
      state->done = true;
      if (state->suspended)
        state->waiting.resume();
    });
    request_.value.clear();
    if (state->done)
      return false;
    state->suspended = true;
    return true;
  }
  KeychainResult await_resume() { return std::move(state_->result); }

private:
  struct State {
    std::coroutine_handle<> waiting;
    KeychainResult result;
    bool done = false;
    bool suspended = false;
  };
  KeychainStart start_;
  KeychainRequest request_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

[[noreturn]] void fail(const QString &detail) {
  throw SecretStoreError(
      trf(QStringLiteral("보안 저장소를 사용할 수 없습니다: {err}"), {{QStringLiteral("err"), detail}}));
}

QCoro::Task<KeychainResult> run(KeychainRequest request) {
  const QString module = QString::fromLatin1(kKeychainModule);
  auto start = reinterpret_cast<KeychainStart>(resolveModuleEntry(module, kKeychainStart));
  if (!start)
    fail(module + QStringLiteral(" not loaded")); // as a desktop without a secret service; the log says why
  // Named, not temporaries of the co_await expression (GCC 12 destroys those twice).
  KeychainJob job(start, std::move(request));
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
