#include "application/shell/write_failures.h"

#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "data/local/store/local_store.h"
#include "data/local/store/sqlite_db.h"

namespace parvel {

namespace {

QString reasonOf(const std::exception &error) {
  if (const auto *sql = dynamic_cast<const SqlError *>(&error)) {
    switch (sql->cause()) {
    case SqlError::Cause::diskFull:
      return tr(QStringLiteral("저장 공간이 가득 찼습니다"));
    case SqlError::Cause::readOnly:
      return tr(QStringLiteral("저장 폴더에 쓸 수 없습니다"));
    case SqlError::Cause::diskIo:
      return tr(QStringLiteral("디스크에 쓰지 못했습니다"));
    case SqlError::Cause::busy:
      return tr(QStringLiteral("다른 작업이 서재를 쓰고 있습니다"));
    case SqlError::Cause::damaged:
      return tr(QStringLiteral("서재 데이터베이스가 손상되었습니다"));
    case SqlError::Cause::other:
      break;
    }
  }
  return errorText(error);
}

QString writeFailureLine(LocalStore::KeptWrite kind, const std::exception &error) {
  const QString reason = reasonOf(error);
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
