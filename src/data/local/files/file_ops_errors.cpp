// The failures of the file operations as the user reads them.
#include "data/local/files/file_ops_support.h"

#include "core/i18n/tr.h"
#include "core/util/app_log.h"

#include <cerrno>
#include <cstring>

namespace parvel::fileops {

QString failureReason(int err) {
  switch (err) {
  case ENOENT:
    return tr(QStringLiteral("항목이 없습니다"));
  case EACCES:
  case EPERM:
    return tr(QStringLiteral("권한이 없습니다"));
  case ENOSPC:
  case EDQUOT:
    return tr(QStringLiteral("저장 공간이 부족합니다"));
  case EROFS:
    return tr(QStringLiteral("읽기 전용 파일 시스템입니다"));
  case EEXIST:
  case ENOTEMPTY:
    return tr(QStringLiteral("같은 이름의 항목이 이미 있습니다"));
  case ENAMETOOLONG:
    return tr(QStringLiteral("이름이 너무 깁니다"));
  case EISDIR:
    return tr(QStringLiteral("폴더입니다"));
  case ENOTDIR:
    return tr(QStringLiteral("폴더가 아닙니다"));
  case EBUSY:
  case ETXTBSY:
    return tr(QStringLiteral("사용 중입니다"));
  default:
    return trf(QStringLiteral("시스템 오류 {code}"), {{QStringLiteral("code"), err}});
  }
}

namespace detail {

QString shownLast(const QString &path) {
  return shownName(nameOf(path));
}

AppError failure(const QString &what, const QString &path, int err) {
  appLogf(QStringLiteral("file operation: %1 '%2': %3"), what, path,
          QString::fromLocal8Bit(std::strerror(err)));
  const QString head = trf(what, {{QStringLiteral("name"), shownLast(path)}});
  return AppError(trf(QStringLiteral("{what}: {reason}"),
                      {{QStringLiteral("what"), head}, {QStringLiteral("reason"), failureReason(err)}}));
}

void fail(const QString &what, const QString &path, int err) {
  throw failure(what, path, err);
}

void refuseWithReason(const QString &what, const QString &path, const QString &reason) {
  const QString head = trf(what, {{QStringLiteral("name"), shownLast(path)}});
  throw AppError(trf(QStringLiteral("{what}: {reason}"),
                     {{QStringLiteral("what"), head}, {QStringLiteral("reason"), reason}}));
}

void refuse(const QString &what, const QString &path) {
  refuseName(what, nameOf(path));
}

void refuseName(const QString &what, const QString &name) {
  throw AppError(trf(what, {{QStringLiteral("name"), shownName(name)}}));
}

} // namespace detail

} // namespace parvel::fileops
