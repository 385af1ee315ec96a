// Names: checking typed names, free " (n)" names, rename and new folders.
#include "data/local/files/file_ops_support.h"

#include "core/util/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace parvel::fileops {

namespace detail {

namespace {

bool isDirFollowing(const QByteArray &p) {
  struct stat st;
  return statOf(p, st) && S_ISDIR(st.st_mode);
}

} // namespace

NameParts splitForSuffix(const QString &path) {
  NameParts p{parentOf(path), nameOf(path), {}};
  if (!isDirFollowing(fs(path))) {
    const qsizetype d = p.stem.lastIndexOf(u'.');
    if (d >= 1) {
      p.ext = p.stem.mid(d);
      p.stem.truncate(d);
    }
  }
  return p;
}

QString claimFolder(const QString &wanted, mode_t mode) {
  return claimFree(wanted, [mode](const QString &c) {
    if (::mkdir(fs(c).constData(), mode) == 0)
      return true;
    if (errno == EEXIST)
      return false;
    fail(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), c, errno);
  });
}

int systemRenameNoReplace(const QByteArray &from, const QByteArray &to) {
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
    return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
    return err;
  // The file system cannot refuse to replace by itself: claim the name with an
  // empty placeholder of the same kind, then rename over the placeholder.
  struct stat st;
  if (!lstatOf(from, st))
    return errno;
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.constData(), 0700) != 0)
      return errno;
  } else {
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
      return errno;
    ::close(fd);
  }
  if (::rename(from.constData(), to.constData()) == 0)
    return 0;
  const int renameErr = errno;
  if (S_ISDIR(st.st_mode))
    ::rmdir(to.constData());
  else
    ::unlink(to.constData());
  return renameErr;
}

QString childPath(const QString &parent, const QString &name) {
  checkEntryName(name);
  if (!safeJoin(parent, name))
    refuseName(QStringLiteral("'{name}'은(는) 쓸 수 없는 이름입니다"), name);
  return parent + u'/' + name;
}

} // namespace detail

using namespace detail;

void checkEntryName(const QString &name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(u'/') ||
      hasControlChars(name) || holdsForeignBytes(name))
    refuseName(QStringLiteral("'{name}'은(는) 쓸 수 없는 이름입니다"), name);
}

QString uniquePath(const QString &path) {
  return claimFree(path, [](const QString &c) { return !lexists(fs(c)); });
}

namespace {

// The control characters and the bytes that are not UTF-8 of a name.
QList<char16_t> oddUnitsOf(QStringView name) {
  QList<char16_t> out;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t u = name[i].unicode();
    const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F);
    const bool foreignByte =
        u >= 0xDC80 && u <= 0xDCFF && (i == 0 || !QChar::isHighSurrogate(name[i - 1].unicode()));
    if ((control || foreignByte) && !out.contains(u))
      out.append(u);
  }
  return out;
}

} // namespace

QString renameEntry(const QString &path, const QString &newName) {
  requireSeparator(path);
  // A new name may keep what the old one held (a line break, a byte that is
  // not UTF-8, as its escape in the field gave it back); nothing else odd.
  const QList<char16_t> odd = oddUnitsOf(newName);
  const QList<char16_t> kept = oddUnitsOf(nameOf(path));
  const bool keepsOnlyOwn = std::all_of(odd.begin(), odd.end(), [&](char16_t u) { return kept.contains(u); });
  if (odd.isEmpty() || !keepsOnlyOwn)
    checkEntryName(newName);
  else if (newName == QLatin1String(".") || newName == QLatin1String("..") || newName.contains(u'/'))
    refuseName(QStringLiteral("'{name}'은(는) 쓸 수 없는 이름입니다"), newName);
  const QString target = parentOf(path) + u'/' + newName;
  if (target == path)
    return path;
  if (odd.isEmpty() && !lexists(fs(target)))
    childPath(parentOf(path), newName);
  const int err = systemRenameNoReplace(fs(path), fs(target));
  if (err == EEXIST || err == ENOTEMPTY)
    refuseName(QStringLiteral("'{name}' 항목이 이미 있습니다"), newName);
  if (err != 0)
    fail(QStringLiteral("'{name}'의 이름을 바꿀 수 없습니다"), path, err);
  return target;
}

QString createFolder(const QString &parent, const QString &name) {
  return claimFolder(childPath(parent, name), 0777);
}

} // namespace parvel::fileops
