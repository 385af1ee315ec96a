/*
 * Turns an exception or a failed file write into a short reason for the reader. classify sorts an
 * exception by type, SQLite cause or errno into a Cause and a folder; fileWriteReason does the
 * same from errno and the file's own error. Both lead to reasonText, which picks the translated
 * sentence or, for an unknown cause, the exception's own text. storeOpenFailure uses the same
 * classification to tell conditions of the machine from other failures.
 */
#include "application/shell/failure_reasons.h"

#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "core/util/native_names.h"
#include "data/local/store/sqlite_db.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include <sys/statvfs.h>

namespace parvel {

namespace {

// noFolder is set only by fileWriteReason, not by classify. libraryOther is a library error with
// no clearer cause; other means the exception's own text is shown.
enum class Cause { diskFull, readOnly, diskIo, noFolder, busy, damaged, libraryOther, other };

struct Classified {
  Cause cause = Cause::other;
  QString folder; // where it happened, when known
};

// Less than this left on a disk after a failed write: the write failed
// because the disk is full (SQLite and Qt do not always keep the errno).
constexpr qint64 kNearlyFull = 1024 * 1024;

// The folder a path lies in, or the nearest one of its parents that exists.
QString existingFolderOf(const QString &path) {
  QString folder = QFileInfo(path).absolutePath();
  while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
    const QString up = QFileInfo(folder).absolutePath();
    // The root is its own parent, so reaching it without finding a folder must end the climb, or
    // the loop would not stop.
    if (up == folder)
      return {};
    folder = up;
  }
  return folder;
}

bool nearlyFull(const QString &folder) {
  const QString there = folder.isEmpty() ? QString() : existingFolderOf(folder + QStringLiteral("/."));
  if (there.isEmpty())
    return false;
  struct statvfs st {};
  if (::statvfs(nativePath(there).constData(), &st) != 0)
    return false;
  // f_bavail leaves out blocks reserved for privileged users. With 4096-byte fragments, 255 free
  // ones are 1,044,480 bytes and count as nearly full; 256 are exactly 1 MiB and do not.
  return qint64(st.f_bavail) * qint64(st.f_frsize) < kNearlyFull;
}

std::optional<Cause> causeOfErrno(int e) {
  switch (e) {
  case ENOSPC:
  case EDQUOT:
    return Cause::diskFull;
  case EROFS:
  case EACCES:
  case EPERM:
    return Cause::readOnly;
  case EIO:
    return Cause::diskIo;
  default:
    return std::nullopt;
  }
}

// A write that failed for a reason the disk's state explains.
Cause diskCause(int systemErrno, Cause otherwise, const QString &folder) {
  // A known errno outranks the free space: EROFS gives readOnly even on a nearly full disk. With
  // errno 0 and 500 KB left the answer is diskFull; with 2 GB left it is `otherwise`.
  if (const std::optional<Cause> c = causeOfErrno(systemErrno))
    return *c;
  return nearlyFull(folder) ? Cause::diskFull : otherwise;
}

Classified classify(const std::exception &e) {
  if (const auto *sql = dynamic_cast<const SqlError *>(&e)) {
    // The library's folder, also when a failed start took it away again.
    const QString folder = sql->file().isEmpty() ? QString() : QFileInfo(sql->file()).absolutePath();
    switch (sql->cause()) {
    case SqlError::Cause::diskFull:
      return {Cause::diskFull, folder};
    case SqlError::Cause::readOnly:
      return {Cause::readOnly, folder};
    case SqlError::Cause::diskIo:
      return {diskCause(sql->systemErrno(), Cause::diskIo, folder), folder};
    case SqlError::Cause::busy:
      return {Cause::busy, folder};
    case SqlError::Cause::damaged:
      return {Cause::damaged, folder};
    case SqlError::Cause::other:
      return {Cause::libraryOther, folder};
    }
  }
  // filesystem_error derives from system_error, so it is tested first; the later branch would
  // match it too and lose the folder.
  if (const auto *fs = dynamic_cast<const std::filesystem::filesystem_error *>(&e)) {
    const QString folder = existingFolderOf(QString::fromStdString(fs->path1().string()));
    if (const std::optional<Cause> c = causeOfErrno(fs->code().value()))
      return {*c, folder};
    return {Cause::other, folder};
  }
  if (const auto *sys = dynamic_cast<const std::system_error *>(&e))
    if (const std::optional<Cause> c = causeOfErrno(sys->code().value()))
      return {*c, {}};
  return {};
}

QString shownFolder(const QString &folder) {
  return shownName(QDir::toNativeSeparators(folder));
}

QString reasonText(const Classified &c, FolderInReason folder, const std::exception &e) {
  // A folder is named only when asked for and known. The noFolder case ignores this and puts the
  // path in regardless.
  const bool named = folder == FolderInReason::named && !c.folder.isEmpty();
  const TrArg path{QStringLiteral("path"), shownFolder(c.folder)};
  switch (c.cause) {
  case Cause::diskFull:
    return named ? trf(QStringLiteral("저장 공간이 가득 찼습니다 ({path})"), {path})
                 : tr(QStringLiteral("저장 공간이 가득 찼습니다"));
  case Cause::readOnly:
    return named ? trf(QStringLiteral("폴더에 쓸 수 없습니다 ({path})"), {path})
                 : tr(QStringLiteral("저장 폴더에 쓸 수 없습니다"));
  case Cause::diskIo:
    return named ? trf(QStringLiteral("디스크에 쓰지 못했습니다 ({path})"), {path})
                 : tr(QStringLiteral("디스크에 쓰지 못했습니다"));
  case Cause::noFolder:
    return trf(QStringLiteral("폴더가 없습니다 ({path})"), {path});
  case Cause::busy:
    return tr(QStringLiteral("다른 작업이 서재를 쓰고 있습니다"));
  case Cause::damaged:
    return tr(QStringLiteral("서재 데이터베이스가 손상되었습니다"));
  case Cause::libraryOther:
    return tr(QStringLiteral("서재 데이터베이스 오류"));
  case Cause::other:
    break;
  }
  return errorText(e);
}

} // namespace

QString failureReason(const std::exception &e, FolderInReason folder) {
  return reasonText(classify(e), folder, e);
}

QString loggedFailureReason(QStringView what, const std::exception &e) {
  const QString reason = failureReason(e);
  // Equal texts mean the caller already gets the failure's own words, so nothing is lost by not
  // logging them.
  if (reason != errorText(e))
    appLogf(QStringLiteral("%1 failed: %2"), what, errorText(e));
  return reason;
}

QString fileWriteReason(QStringView what, const QFileDevice &file, FolderInReason folderInReason) {
  // Taken before anything else, because the calls and the logging below may overwrite errno.
  const int systemErrno = errno;
  const QString path = file.fileName();
  const QString folder = QFileInfo(path).absolutePath();
  appLogf(QStringLiteral("%1 failed: %2: %3 (file error %4, errno %5)"), what, path, file.errorString(),
          int(file.error()), systemErrno);
  Classified c{Cause::other, folder};
  // The order decides: a known errno, then a missing folder, then free space or Qt's resource
  // error, then Qt's permission error. What none of them explains counts as diskIo, so the cause
  // is never `other` here.
  if (const std::optional<Cause> known = causeOfErrno(systemErrno))
    c.cause = *known;
  else if (systemErrno == ENOENT || systemErrno == ENOTDIR)
    c.cause = Cause::noFolder;
  else if (nearlyFull(folder) || file.error() == QFileDevice::ResourceError)
    c.cause = Cause::diskFull;
  else if (file.error() == QFileDevice::PermissionsError)
    c.cause = Cause::readOnly;
  else
    c.cause = Cause::diskIo;
  // Only fills the exception parameter; reasonText reads it for Cause::other alone.
  const AppError none{QString()};
  return reasonText(c, folderInReason, none);
}

StoreOpenFailure storeOpenFailure(const std::exception &e) {
  const Classified c = classify(e);
  StoreOpenFailure out;
  // Busy, damaged and unclassified failures are not expected; they show errorText instead of a
  // reason.
  out.expected = c.cause == Cause::diskFull || c.cause == Cause::readOnly || c.cause == Cause::diskIo;
  if (!out.expected) {
    out.text =
        tr(QStringLiteral("서재 데이터베이스를 열 수 없습니다.")) + QStringLiteral("\n\n") + errorText(e);
    return out;
  }
  out.text = trf(QStringLiteral("서재 데이터베이스를 열 수 없습니다: {err}"),
                 {{QStringLiteral("err"), reasonText(c, FolderInReason::named, e)}});
  if (c.cause == Cause::diskFull)
    out.text += QStringLiteral("\n\n") + tr(QStringLiteral("공간을 확보한 뒤 Parvel을 다시 시작하세요."));
  return out;
}

} // namespace parvel
