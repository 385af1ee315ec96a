/*
 * Reads box files whole and keeps each one locked while it is open. LegacyBoxReader::open settles
 * a left-over compacted copy, takes the lock, then opens the box file, passes its bytes to the
 * parser and cuts off an incomplete tail. The entries and the lock descriptor move into a
 * LegacyBox that the reader owns, so the references and pointers handed out last until closeAll or
 * the end of the reader.
 */
#include "data/local/legacy/legacy_box_reader.h"

#include "core/util/errors.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvel {

namespace {

// Reads errno at the moment of the call, so nothing that may change it can come between the
// failure and this.
QString errnoText() {
  return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString LegacyBoxFiles::boxFile(const QString &folder, const QString &name) {
  return folder + u'/' + name + QLatin1String(kExtension);
}
QString LegacyBoxFiles::compactedFile(const QString &folder, const QString &name) {
  return folder + u'/' + name + QLatin1String(kCompactedExtension);
}
QString LegacyBoxFiles::lockFile(const QString &folder, const QString &name) {
  return folder + u'/' + name + QLatin1String(kLockExtension);
}

LegacyBox::LegacyBox(QString name, LegacyBoxEntries entries, int lockFd, QString lockPath)
    : name_(std::move(name)), entries_(std::move(entries)), lockFd_(lockFd), lockPath_(std::move(lockPath)) {}

LegacyBox::~LegacyBox() {
  close();
}

QList<LegacyBoxKey> LegacyBox::keys() const {
  QList<LegacyBoxKey> out;
  out.reserve(qsizetype(entries_.size()));
  for (const auto &[k, v] : entries_)
    out.append(k);
  return out;
}

// The pointers lead into entries_ and die with the box. They come in the same order as keys(),
// since both walk entries_ from start to end.
std::vector<const LegacyBoxValue *> LegacyBox::values() const {
  std::vector<const LegacyBoxValue *> out;
  out.reserve(entries_.size());
  for (const auto &[k, v] : entries_)
    out.push_back(&v);
  return out;
}

const LegacyBoxValue *LegacyBox::get(const LegacyBoxKey &key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

void LegacyBox::close() {
  if (lockFd_ < 0)
    return;
  // Delete while still holding the lock, so nobody locks a file about to vanish.
  ::unlink(QFile::encodeName(lockPath_).constData());
  ::flock(lockFd_, LOCK_UN);
  ::close(lockFd_);
  // Turns a later close() into a no-op: the destructor calls it again after closeAll, when the
  // lock file at that path may already be another program's.
  lockFd_ = -1;
}

LegacyBoxReader::LegacyBoxReader(QString folder) : folder_(std::move(folder)) {}

LegacyBoxReader::~LegacyBoxReader() {
  closeAll();
}

void LegacyBoxReader::closeAll() {
  for (auto &b : open_)
    b->close();
  open_.clear();
}

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

bool existsNoFollow(const QByteArray &path) {
  struct stat st;
  return ::lstat(path.constData(), &st) == 0;
}

// Reads the whole regular file behind fd, refusing anything over the cap.
QByteArray readAll(int fd, const QString &path) {
  struct stat st;
  if (::fstat(fd, &st) != 0)
    throw AppError(QStringLiteral("Cannot read %1: %2").arg(path, errnoText()));
  if (!S_ISREG(st.st_mode))
    throw FormatError(QStringLiteral("%1 is not a regular file.").arg(path));
  if (st.st_size > kLegacyBoxMaxFileBytes)
    throw FormatError(QStringLiteral("%1 is too large for a box file.").arg(path));
  QByteArray data;
  data.resize(qsizetype(st.st_size));
  qsizetype got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw AppError(QStringLiteral("Cannot read %1: %2").arg(path, errnoText()));
    // The file became shorter after fstat; the buffer is cut to the bytes that were read.
    if (n == 0)
      break;
    got += n;
  }
  data.truncate(got);
  return data;
}

} // namespace

const LegacyBox &LegacyBoxReader::open(const QString &rawName) {
  const QString name = rawName.toLower();
  const QString boxPath = LegacyBoxFiles::boxFile(folder_, name);
  const QByteArray box = QFile::encodeName(boxPath);
  const QByteArray compacted = QFile::encodeName(LegacyBoxFiles::compactedFile(folder_, name));
  const QString lockPath = LegacyBoxFiles::lockFile(folder_, name);

  // An interrupted compaction leaves its copy behind; the box file wins when
  // both exist, since the copy only replaces it once complete. The copy is
  // kept as a backup rather than deleted; should that name be taken, it stays.
  if (existsNoFollow(box)) {
    if (existsNoFollow(compacted)) {
      const QByteArray backup = compacted + LegacyBoxFiles::kBackupSuffix;
      ::renameat2(AT_FDCWD, compacted.constData(), AT_FDCWD, backup.constData(), RENAME_NOREPLACE);
    }
  } else if (existsNoFollow(compacted)) {
    // Has to come before the open with O_CREAT below: that would create an empty box file, which
    // would then win over the copy holding the entries.
    if (::rename(compacted.constData(), box.constData()) != 0)
      throw AppError(QStringLiteral("Cannot restore %1: %2").arg(boxPath, errnoText()));
  }

  Fd lock;
  lock.fd =
      ::open(QFile::encodeName(lockPath).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (lock.fd < 0)
    throw AppError(QStringLiteral("Cannot open %1: %2").arg(lockPath, errnoText()));
  // Fails at once instead of waiting. The lock belongs to this one opening of the file, so opening
  // a box twice without closing it fails here too. The lock file stays, as it is the holder's.
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0)
    throw AppError(QStringLiteral("The box %1 is in use by another program.").arg(name));

  // Opened without following links: the file may be cut, and that must never
  // reach through a link to somewhere else.
  Fd file;
  file.fd = ::open(box.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (file.fd < 0) {
    // unlink may overwrite errno, which errnoText reads further down.
    const int err = errno;
    ::unlink(QFile::encodeName(lockPath).constData());
    errno = err;
    if (err == ELOOP)
      throw FormatError(QStringLiteral("%1 is a link, not a box file.").arg(boxPath));
    throw AppError(QStringLiteral("Cannot open %1: %2").arg(boxPath, errnoText()));
  }

  // From here on a failure removes the lock file while the lock is still held; the Fd destructors
  // then close both descriptors.
  try {
    const QByteArray data = readAll(file.fd, boxPath);
    LegacyBoxParse parsed = parseLegacyBox(data);
    // With 100 bytes read and the last complete frame ending at 80, the file is cut to 80 bytes.
    if (parsed.validLength < data.size() && ::ftruncate(file.fd, off_t(parsed.validLength)) != 0)
      throw AppError(QStringLiteral("Cannot repair %1: %2").arg(boxPath, errnoText()));
    // release() keeps the Fd destructor from closing the descriptor, which would drop the lock.
    // Each box has its own heap allocation, so growing open_ leaves earlier references valid.
    open_.push_back(std::make_unique<LegacyBox>(name, std::move(parsed.entries), lock.release(), lockPath));
    return *open_.back();
  } catch (...) {
    ::unlink(QFile::encodeName(lockPath).constData());
    throw;
  }
}

} // namespace parvel
