// The secret service through QtKeychain, built into libparvel_keychain.so:
// the only code that links QtKeychain, so a start maps none of it.
#include "data/remote/keychain_module.h"

#include <qt6keychain/keychain.h>

namespace {

using parvel::KeychainRequest;
using parvel::KeychainResult;

QKeychain::Job *makeJob(const KeychainRequest &request) {
  QKeychain::Job *job = nullptr;
  switch (request.kind) {
  case KeychainRequest::Kind::read:
    job = new QKeychain::ReadPasswordJob(request.service);
    break;
  case KeychainRequest::Kind::write: {
    auto *write = new QKeychain::WritePasswordJob(request.service);
    write->setTextData(request.value);
    job = write;
    break;
  }
  case KeychainRequest::Kind::remove:
    job = new QKeychain::DeletePasswordJob(request.service);
    break;
  }
  job->setAutoDelete(false);
  // Never write secrets to a settings file when the secret service is missing.
  job->setInsecureFallback(false);
  job->setKey(request.key);
  return job;
}

KeychainResult resultOf(const QKeychain::Job &job) {
  KeychainResult result;
  if (job.error() == QKeychain::NoError) {
    result.status = KeychainResult::Status::ok;
    if (auto *read = qobject_cast<const QKeychain::ReadPasswordJob *>(&job))
      result.value = read->textData();
  } else if (job.error() == QKeychain::EntryNotFound) {
    result.status = KeychainResult::Status::notFound;
  } else {
    result.error = job.errorString();
    if (result.error.isEmpty())
      result.error = QString::number(int(job.error()));
  }
  return result;
}

} // namespace

extern "C" Q_DECL_EXPORT void parvel_keychain_start_v1(const KeychainRequest &request,
                                                       std::function<void(KeychainResult)> done) {
  QKeychain::Job *job = makeJob(request);
  // Connected before the start, so an early finish is not missed.
  QObject::connect(job, &QKeychain::Job::finished, job, [done = std::move(done)](QKeychain::Job *finished) {
    finished->deleteLater();
    done(resultOf(*finished));
  });
  job->start();
}
