// ZIP compression with libzip and streamed extraction through the ZIP reader.
#include "data/local/files/file_ops_support.h"

#include "core/archive/zip_reader.h"
#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/file_open.h"
#include "core/util/late_library.h"
#include "core/util/paths.h"
#include "data/local/files/tree_walk.h"
#include "late_sonames.h"

#include <zip.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace parvel::fileops {

using namespace detail;

namespace {

struct ZipItem {
  QByteArray source; // file to read, or empty for a folder entry
  QString name;      // entry name, "/" separated; folders end in "/"
  struct stat st;
};

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool valid = false;
};

bool sameFile(const struct stat &st, const FileId &id) {
  return id.valid && st.st_dev == id.dev && st.st_ino == id.ino;
}

// Pre-order walk of a folder for the archive. Directory links are not
// followed; file links are stored with their target's content; the folder
// the archive is written in is left out.
void collectTree(const QByteArray &dir, const QString &prefix, const FileId &archive,
                 std::vector<ZipItem> &out) {
  const auto children = listChildren(dir);
  if (!children)
    fail(QStringLiteral("'{name}' 폴더를 읽을 수 없습니다"), dir, errno);
  for (const DirChild &c : *children) {
    const QByteArray path = joinNative(dir, c.name);
    const QString name = prefix + fromFs(c.name);
    struct stat st;
    if (c.type == EntryType::Dir) {
      if (!lstatOf(path, st))
        fail(QStringLiteral("'{name}'을(를) 읽을 수 없습니다"), path, errno);
      if (sameFile(st, archive))
        continue;
      out.push_back({{}, name + u'/', st});
      collectTree(path, name + u'/', archive, out);
    } else if (c.type == EntryType::File || c.type == EntryType::Link) {
      if (!statOf(path, st) || !S_ISREG(st.st_mode) || sameFile(st, archive))
        continue;
      out.push_back({path, name, st});
    }
  }
}

// Opens a file by the exact bytes of its path (QFile would re-encode it).
bool openNative(QFile &f, const QString &path, QIODevice::OpenMode mode) {
  const int flags =
      (mode & QIODevice::WriteOnly) ? ((mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY) : O_RDONLY;
  const int fd =
      ::open(fs(path).constData(), flags | O_CLOEXEC | ((mode & QIODevice::Truncate) ? O_TRUNC : 0));
  if (fd < 0)
    return false;
  if (!f.open(fd, mode, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return false;
  }
  return true;
}

// Creates the folders from below `base` (which exists) down to dir, which
// must lie under it: anything else is refused, never walked up.
void makeFolders(const QString &base, const QString &dir) {
  if (dir == base)
    return;
  if (!dir.startsWith(base + u'/'))
    refuse(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), dir);
  for (qsizetype at = base.size() + 1; at <= dir.size();) {
    qsizetype slash = dir.indexOf(u'/', at);
    if (slash < 0)
      slash = dir.size();
    const QString step = dir.left(slash);
    if (::mkdir(fs(step).constData(), 0777) != 0 && errno != EEXIST)
      fail(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), step, errno);
    at = slash + 1;
  }
}

// libzip (and the libcrypto it links) is opened on the first archive written
// (see late_library.h).
struct LibZip {
  decltype(&zip_open) open = PARVEL_LATE_FUNCTION(PARVEL_LIBZIP_SONAME, zip_open);
  decltype(&zip_error_init_with_code) error_init_with_code =
      PARVEL_LATE_FUNCTION(PARVEL_LIBZIP_SONAME, zip_error_init_with_code);
  decltype(&zip_error_strerror) error_strerror =
      PARVEL_LATE_FUNCTION(PARVEL_LIBZIP_SONAME, zip_error_strerror);
  decltype(&zip_error_fini) error_fini = PARVEL_LATE_FUNCTION(PARVEL_LIBZIP_SONAME, zip_error_fini);
  decltype(&zip_error_system_type) error_system_type =
      PARVEL_LATE_FUNCTION(PARVEL_LIBZIP_SONAME, zip_error_system_type);
  decltype(&zip_error_code_system) error_code_system =
      PARVEL_LATE_FUNCTION(PARVEL_LIBZIP_SONAME, zip_error_code_system);
  decltype(&zip_get_error) get_error = PARVEL_LATE_FUNCTION(PARVEL_LIBZIP_SONAME, zip_get_error);
  decltype(&zip_discard) discard = PARVEL_LATE_FUNCTION(PARVEL_LIBZIP_SONAME, zip_discard);
  decltype(&zip_dir_add) dir_add = PARVEL_LATE_FUNCTION(PARVEL_LIBZIP_SONAME, zip_dir_add);
  decltype(&zip_source_file) source_file = PARVEL_LATE_FUNCTION(PARVEL_LIBZIP_SONAME, zip_source_file);
  decltype(&zip_file_add) file_add = PARVEL_LATE_FUNCTION(PARVEL_LIBZIP_SONAME, zip_file_add);
  decltype(&zip_source_free) source_free = PARVEL_LATE_FUNCTION(PARVEL_LIBZIP_SONAME, zip_source_free);
  decltype(&zip_set_file_compression) set_file_compression =
      PARVEL_LATE_FUNCTION(PARVEL_LIBZIP_SONAME, zip_set_file_compression);
  decltype(&zip_file_set_mtime) file_set_mtime =
      PARVEL_LATE_FUNCTION(PARVEL_LIBZIP_SONAME, zip_file_set_mtime);
  decltype(&zip_file_set_external_attributes) file_set_external_attributes =
      PARVEL_LATE_FUNCTION(PARVEL_LIBZIP_SONAME, zip_file_set_external_attributes);
  decltype(&zip_close) close = PARVEL_LATE_FUNCTION(PARVEL_LIBZIP_SONAME, zip_close);
};

const LibZip &zipLib() {
  static const LibZip z; // a failed load throws and is tried again next time
  return z;
}

QString zipErrorText(zip_error_t *e) {
  return QString::fromUtf8(zipLib().error_strerror(e));
}

// The system's error behind a failure of the writer (a full disk), 0 when
// the failure is the writer's own.
int zipSystemError(const zip_error_t *e) {
  return zipLib().error_system_type(e) == ZIP_ET_SYS ? zipLib().error_code_system(e) : 0;
}

// The writer only flags names that are not plain ASCII; every UTF-8 name
// written here gets the flag (bit 11) on its local and central header, found
// through the ZIP reader's index of the finished archive.
void flagNamesUtf8(const QString &archivePath, const std::vector<bool> &utf8) {
  const qsizetype expectedEntries = qsizetype(utf8.size());
  auto broken = [&]() -> AppError {
    return AppError(trf(QStringLiteral("'{name}' 압축 파일을 마무리하지 못했습니다"),
                        {{QStringLiteral("name"), shownLast(archivePath)}}));
  };
  QFile f;
  if (!openNative(f, archivePath, QIODevice::ReadWrite))
    throw broken();
  ZipIndex index;
  try {
    index = ZipIndex::read(f);
  } catch (const AppError &) {
    throw broken();
  }
  if (index.entries.size() != expectedEntries)
    throw broken();
  // Sets bit 11 of the flags at flagsAt in the header at `at` after checking its signature.
  auto flag = [&](quint64 at, QByteArrayView signature, qint64 flagsAt) {
    char head[10];
    const qint64 len = flagsAt + 2;
    if (!f.seek(qint64(at)) || f.read(head, len) != len || QByteArrayView(head, 4) != signature)
      throw broken();
    head[flagsAt + 1] = char(head[flagsAt + 1] | 0x08);
    if (!f.seek(qint64(at) + flagsAt + 1) || f.write(head + flagsAt + 1, 1) != 1)
      throw broken();
  };
  for (qsizetype i = 0; i < index.entries.size(); ++i) {
    const ZipEntryInfo &e = index.entries[i];
    if (!utf8[size_t(i)])
      continue;
    flag(e.localHeaderOffset, QByteArrayView("PK\x03\x04", 4), 6);
    flag(e.centralHeaderOffset, QByteArrayView("PK\x01\x02", 4), 8);
  }
  if (!f.flush())
    throw broken();
}

// Writes the items into a new archive file at archivePath; failures name the
// archive as shownAs. The archive is complete when this returns.
void writeArchive(const QString &archivePath, const QString &shownAs, const std::vector<ZipItem> &items) {
  if (items.empty()) {
    // The writer removes an archive without entries; write the empty directory ourselves.
    const QByteArray empty = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    Fd fd(::open(fs(archivePath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.fd < 0)
      fail(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), shownAs, errno);
    ssize_t w;
    do
      w = ::write(fd.fd, empty.constData(), size_t(empty.size()));
    while (w < 0 && errno == EINTR);
    if (w != empty.size())
      fail(QStringLiteral("'{name}'에 쓸 수 없습니다"), shownAs, w < 0 ? errno : ENOSPC);
    if (::close(std::exchange(fd.fd, -1)) != 0)
      fail(QStringLiteral("'{name}'에 쓸 수 없습니다"), shownAs, errno);
    return;
  }
  const LibZip &z = zipLib();
  int code = 0;
  zip_t *za = z.open(fs(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) {
    zip_error_t e;
    z.error_init_with_code(&e, code);
    const QString text = zipErrorText(&e);
    z.error_fini(&e);
    const int err = zipSystemError(&e);
    z.error_fini(&e);
    appLogf(QStringLiteral("zip: cannot create '%1': %2"), archivePath, text);
    if (err != 0)
      fail(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), shownAs, err);
    refuse(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), shownAs);
  }
  // The failure names the system's reason when there is one (a full disk).
  auto abandon = [&](const QString &what, const QString &name) -> AppError {
    zip_error_t *e = z.get_error(za);
    appLogf(QStringLiteral("zip: %1 '%2': %3"), what, name, zipErrorText(e));
    const int err = zipSystemError(e);
    z.discard(za);
    if (err != 0)
      return failure(what, name, err);
    return AppError(trf(what, {{QStringLiteral("name"), shownName(name)}}));
  };
  for (const ZipItem &it : items) {
    // A name that is not UTF-8 is stored as its bytes, without the flag.
    const QByteArray name = fs(it.name);
    const zip_flags_t enc = holdsForeignBytes(it.name) ? ZIP_FL_ENC_RAW : ZIP_FL_ENC_UTF_8;
    zip_int64_t idx;
    if (it.source.isEmpty()) {
      idx = z.dir_add(za, name.constData(), enc);
    } else {
      zip_source_t *src = z.source_file(za, it.source.constData(), 0, -1);
      if (!src)
        throw abandon(QStringLiteral("'{name}'을(를) 읽을 수 없습니다"), nameOf(fromFs(it.source)));
      idx = z.file_add(za, name.constData(), src, enc);
      if (idx < 0) {
        z.source_free(src);
      } else if (z.set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, 6) != 0) {
        throw abandon(QStringLiteral("'{name}'을(를) 압축 파일에 넣을 수 없습니다"), it.name);
      }
    }
    if (idx < 0)
      throw abandon(QStringLiteral("'{name}'을(를) 압축 파일에 넣을 수 없습니다"), it.name);
    if (z.file_set_mtime(za, zip_uint64_t(idx), it.st.st_mtime, 0) != 0 ||
        z.file_set_external_attributes(za, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX,
                                       zip_uint32_t(it.st.st_mode) << 16) != 0)
      throw abandon(QStringLiteral("'{name}'을(를) 압축 파일에 넣을 수 없습니다"), it.name);
  }
  if (z.close(za) != 0)
    throw abandon(QStringLiteral("'{name}'에 쓸 수 없습니다"), nameOf(shownAs));
  std::vector<bool> utf8;
  for (const ZipItem &it : items)
    utf8.push_back(!holdsForeignBytes(it.name));
  flagNamesUtf8(archivePath, utf8);
}

void addPath(const QString &path, const FileId &archive, std::vector<ZipItem> &items) {
  const QByteArray p = fs(path);
  struct stat st;
  if (!statOf(p, st))
    return;
  const QString name = nameOf(path);
  if (S_ISDIR(st.st_mode)) {
    collectTree(p, name + u'/', archive, items);
  } else if (S_ISREG(st.st_mode) && !sameFile(st, archive)) {
    items.push_back({p, name, st});
  }
}

// Writes the given paths into an archive in a work folder beside wanted and
// moves it to wanted, or a free name beside it, once complete: a failure
// (a full disk) leaves no archive, whole or not, under any real name.
QString writeArchiveOf(const QString &wanted, const QStringList &paths) {
  WorkFolder work(parentOf(wanted), wanted);
  FileId id;
  struct stat st;
  if (lstatOf(fs(work.path()), st))
    id = {st.st_dev, st.st_ino, true};
  std::vector<ZipItem> items;
  for (const QString &p : paths)
    addPath(p, id, items);
  const QString archive = work.path() + u'/' + nameOf(wanted);
  writeArchive(archive, wanted, items);
  return work.place(archive, wanted);
}

} // namespace

QString zipPathSync(const QString &path) {
  requireSeparator(path);
  struct stat st;
  if (!statOf(fs(path), st))
    fail(QStringLiteral("'{name}'을(를) 압축할 수 없습니다"), path, errno);
  QString name = nameOf(path);
  if (name.contains(u'.') && !S_ISDIR(st.st_mode))
    name.truncate(name.lastIndexOf(u'.'));
  return writeArchiveOf(parentOf(path) + u'/' + name + QStringLiteral(".zip"), {path});
}

QString zipManySync(const QStringList &paths, const QString &destinationFolder, const QString &baseName) {
  const QString wanted = childPath(destinationFolder, baseName + QStringLiteral(".zip"));
  // Two items of the same name would collide inside the archive.
  QStringList names;
  for (const QString &p : paths) {
    requireSeparator(p);
    if (!lexists(fs(p)))
      continue;
    if (names.contains(nameOf(p)))
      refuse(QStringLiteral("같은 이름의 항목이 둘 있습니다: '{name}'"), p);
    names.append(nameOf(p));
  }
  return writeArchiveOf(wanted, paths);
}

QString unzipSync(const QString &archive, quint64 maxTotalBytes) {
  requireSeparator(archive);
  // The index first: an archive that cannot be read leaves no empty folder behind.
  QFile in;
  if (QString why; !openRegularFile(in, archive, &why))
    refuseWithReason(QStringLiteral("'{name}'을(를) 열 수 없습니다"), archive, why);
  const ZipIndex index = ZipIndex::read(in);
  // Each entry is written under its name as the archive holds it.
  QList<std::pair<const ZipEntryInfo *, QString>> wanted;
  quint64 total = 0;
  for (const ZipEntryInfo &e : index.entries) {
    QString entryName = zipEntryFileName(e);
    if (entryName.endsWith(u'/') || entryName.contains(QLatin1String("..")) || entryName.startsWith(u'/'))
      continue;
    if (e.size > maxTotalBytes - total)
      throw AppError(
          trf(QStringLiteral("'{name}'을(를) 풀면 {size}을(를) 넘습니다"),
              {{QStringLiteral("name"), shownLast(archive)},
               {QStringLiteral("size"), QStringLiteral("%1 GB").arg(double(maxTotalBytes) / (1 << 30))}}));
    total += e.size;
    wanted.append({&e, std::move(entryName)});
  }

  QString name = nameOf(archive);
  if (const qsizetype d = name.lastIndexOf(u'.'); d >= 1)
    name.truncate(d);
  const QString wantedFolder = parentOf(archive) + u'/' + name;
  // Written in a work folder beside it and renamed into place when every
  // entry is whole: a failure (a full disk) leaves no folder, full or half.
  WorkFolder work(parentOf(archive), wantedFolder, 0777);
  const QString &folder = work.path();
  // The entries' paths lie under the folder's resolved form (it differs from
  // folder when the archive's folder was reached through a link).
  const QString base = resolvedPath(folder).value_or(folder);

  for (const auto &[e, entryName] : wanted) {
    // Also refuses control characters and any way out through a link.
    const std::optional<QString> target = safeJoin(folder, entryName);
    if (!target)
      continue;
    makeFolders(base, parentOf(*target));
    const QByteArray out = fs(*target);
    Fd fd(::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.fd < 0)
      fail(QStringLiteral("'{name}'을(를) 만들 수 없습니다"), *target, errno);
    try {
      streamZipEntry(in, *e, [&](QByteArrayView chunk) {
        for (qsizetype done = 0; done < chunk.size();) {
          const ssize_t w = ::write(fd.fd, chunk.data() + done, size_t(chunk.size() - done));
          if (w < 0 && errno == EINTR)
            continue;
          if (w < 0)
            fail(QStringLiteral("'{name}'에 쓸 수 없습니다"), *target, errno);
          done += w;
        }
      });
      if (::close(std::exchange(fd.fd, -1)) != 0)
        fail(QStringLiteral("'{name}'에 쓸 수 없습니다"), *target, errno);
    } catch (...) {
      ::unlink(out.constData()); // never leave an unchecked file behind
      throw;
    }
  }
  return work.place(folder, wantedFolder);
}

QFuture<QString> zipPath(QString path) {
  return runJob<QString>([path] { return zipPathSync(path); });
}
QFuture<QString> unzipPath(QString archive) {
  return runJob<QString>([archive] { return unzipSync(archive); });
}
QFuture<QString> zipManyPaths(QStringList paths, QString destinationFolder, QString baseName) {
  return runJob<QString>(
      [paths, destinationFolder, baseName] { return zipManySync(paths, destinationFolder, baseName); });
}

} // namespace parvel::fileops
