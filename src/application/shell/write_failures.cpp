/*
 * Turns a write the store could not make into one translated line for the user. The handler
 * installed here gets the kind of write and the exception; the kind picks the sentence, and the
 * text from failureReason fills {reason}.
 */
#include "application/shell/write_failures.h"

#include "application/shell/failure_reasons.h"

#include "core/i18n/tr.h"
#include "data/local/store/local_store.h"

namespace parvel {

namespace {

QString writeFailureLine(LocalStore::KeptWrite kind, const std::exception &error) {
  const QString reason = failureReason(error, FolderInReason::left);
  switch (kind) {
  case LocalStore::KeptWrite::place:
    return trf(QStringLiteral("읽던 위치를 저장하지 못했습니다: {reason}"),
               {{QStringLiteral("reason"), reason}});
  case LocalStore::KeptWrite::bookmark:
    return trf(QStringLiteral("책갈피를 저장하지 못했습니다: {reason}"),
               {{QStringLiteral("reason"), reason}});
  case LocalStore::KeptWrite::highlight:
    return trf(QStringLiteral("하이라이트를 저장하지 못했습니다: {reason}"),
               {{QStringLiteral("reason"), reason}});
  // Settings use the line after the switch, which also gives the function a result for a kind
  // without its own case.
  case LocalStore::KeptWrite::settings:
    break;
  }
  return trf(QStringLiteral("설정을 저장하지 못했습니다: {reason}"), {{QStringLiteral("reason"), reason}});
}

} // namespace

void tellWriteFailures(LocalStore &store, std::function<void(const QString &line)> tell) {
  store.setWriteFailureHandler(
      [tell = std::move(tell)](LocalStore::KeptWrite kind, const std::exception &error) {
        tell(writeFailureLine(kind, error));
      });
}

} // namespace parvel
