/*
 * Opens regular files for reading and words the reason when that fails. The native open does the
 * real work and returns either a descriptor or an errno with a flag for special files. The QFile
 * wrappers hand that descriptor to the file, or turn the result into a message or an exception.
 */
#include "core/util/file_open.h"

#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "core/util/native_names.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvel {

ReadOpen openRegularForReadingNative(const QByteArray &path, OpenLinks links) {
  ReadOpen out;
  // O_NOCTTY keeps a terminal opened by name from becoming the controlling terminal.
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                                              (links == OpenLinks::refuse ? O_NOFOLLOW : 0));
  if (fd < 0) {
    out.error = errno;
    return out;
  }
  struct stat st;
  // Asking the descriptor rather than the path means the file checked is the one opened, even if
  // the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    // Saved before close, which may overwrite errno.
    out.error = errno;
    ::close(fd);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.special = true;
    // EISDIR is how later code tells a folder from the other special files.
    out.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return out;
  }
  // Reads of a regular file block as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    out.error = errno;
    ::close(fd);
    return out;
  }
  out.fd = fd;
  return out;
}

ReadOpen openRegularForReading(const QString &path, OpenLinks links) {
  return openRegularForReadingNative(nativePath(path), links);
}

bool openRegularFile(QFile &file, const QString &path, QString *why, OpenLinks links) {
  ReadOpen opened = openRegularForReading(path, links);
  if (opened.ok()) {
    file.setFileName(path);
    // The file owns the descriptor only once this succeeds; otherwise it must be closed here.
    if (file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
      return true;
    ::close(opened.fd);
    // The open itself had left no error, so EIO gives the message below a reason.
    opened = {.fd = -1, .error = EIO};
  }
  if (why)
    *why = readOpenFailure(opened);
  return false;
}

void openRegularFileOrThrow(QFile &file, const QString &path, OpenLinks links) {
  const ReadOpen opened = openRegularForReading(path, links);
  // A folder is left to the general error below, which names the path and the reason.
  if (opened.special && opened.error != EISDIR)
    throw AppError(specialFileRefusal(path));
  file.setFileName(path);
  if (!opened.ok() || !file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    if (opened.ok())
      ::close(opened.fd);
    throw AppError(QStringLiteral("%1: %2").arg(shownName(path), readOpenFailure(opened)));
  }
}

QString specialFileRefusal(const QString &path) {
  // Without a slash, lastIndexOf gives -1, so mid(0) shows the whole path.
  return trf(QStringLiteral("'{name}'은(는) 일반 파일이 아니어서 열 수 없습니다 (파이프나 장치)"),
             {{QStringLiteral("name"), shownName(path.mid(path.lastIndexOf(u'/') + 1))}});
}

QString readOpenFailure(const ReadOpen &opened) {
  if (opened.special)
    return opened.error == EISDIR ? tr(QStringLiteral("폴더입니다"))
                                  : tr(QStringLiteral("일반 파일이 아닙니다 (파이프나 장치)"));
  return systemErrorReason(opened.error);
}

QString systemErrorReason(int err) {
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

bool isSpecialFile(const QString &path) {
  struct stat st;
  // A failed stat, as for a missing path, gives false.
  return ::stat(nativePath(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

} // namespace parvel
