#include "data/remote/secret_store.h"

#include "core/i18n/tr.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace parvel {

namespace {

struct JobDeleter {
  void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};
template <typename J> using JobPtr = std::unique_ptr<J, JobDeleter>;

template <typename J> JobPtr<J> makeJob(const QString &service, const QString &key) {
  JobPtr<J> job(new J(service));
  job->setAutoDelete(false);
  // Never write secrets to a settings file when the secret service is missing.
  job->setInsecureFallback(false);
  job->setKey(key);
  return job;
}

QCoro::Task<> run(QKeychain::Job *job) {
  // Connect before starting, so an early finish is not missed.
  auto finished = qCoro(job, &QKeychain::Job::finished);
  job->start();
  co_await std::move(finished);
}

[[noreturn]] void fail(const QKeychain::Job &job) {
  QString detail = job.errorString();
  if (detail.isEmpty())
    detail = QString::number(int(job.error()));
  throw SecretStoreError(
      trf(QStringLiteral("보안 저장소를 사용할 수 없습니다: {err}"), {{QStringLiteral("err"), detail}}));
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key) {
  auto job = makeJob<QKeychain::ReadPasswordJob>(service_, key);
  co_await run(job.get());
  if (job->error() == QKeychain::EntryNotFound)
    co_return std::nullopt;
  if (job->error() != QKeychain::NoError)
    fail(*job);
  co_return job->textData();
}

QCoro::Task<> KeychainSecretStore::write(QString key, QString value) {
  auto job = makeJob<QKeychain::WritePasswordJob>(service_, key);
  job->setTextData(value);
  co_await run(job.get());
  if (job->error() != QKeychain::NoError)
    fail(*job);
}

QCoro::Task<> KeychainSecretStore::remove(QString key) {
  auto job = makeJob<QKeychain::DeletePasswordJob>(service_, key);
  co_await run(job.get());
  if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
    fail(*job);
}

} // namespace parvel
