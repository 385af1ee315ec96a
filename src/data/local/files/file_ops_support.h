#pragma once

// Helpers shared by the explorer's file operations (file_ops_*.cpp); not for
// use outside them.

#include "core/util/errors.h"
#include "core/util/instant.h"
#include "core/util/native_names.h"
#include "data/local/files/file_ops.h"

#include <QFile>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace parvel::fileops::detail {

// Paths travel as text that keeps every byte of a name (native_names.h).
inline QByteArray fs(const QString &path) {
  return nativePath(path);
}
inline QString fromFs(const QByteArray &path) {
  return fromNativePath(path);
}

// A failure the user reads: `what` is a source text with "{name}" for the
// entry's shown name, followed by the reason in the user's language. The
// system's own text goes to the log.
[[noreturn]] void fail(const QString &what, const QString &path, int err);
// The same failure, to be thrown by the caller.
AppError failure(const QString &what, const QString &path, int err);
[[noreturn]] inline void fail(const QString &what, const QByteArray &path, int err) {
  fail(what, fromFs(path), err);
}
// The same failure with a reason already in the user's language.
[[noreturn]] void refuseWithReason(const QString &what, const QString &path, const QString &reason);
// The same failure without a system error behind it.
[[noreturn]] void refuse(const QString &what, const QString &path);
// The same with "{name}" filled by a whole name (not the last part of a path).
[[noreturn]] void refuseName(const QString &what, const QString &name);

// The name of a path as messages show it.
QString shownLast(const QString &path);

inline void requireSeparator(const QString &path) {
  if (!path.contains(u'/'))
    refuse(QStringLiteral("올바른 경로가 아닙니다: '{name}'"), path);
}

inline QString nameOf(const QString &path) {
  return path.mid(path.lastIndexOf(u'/') + 1);
}
inline QString parentOf(const QString &path) {
  return path.left(path.lastIndexOf(u'/'));
}

inline bool lstatOf(const QByteArray &p, struct stat &st) {
  return ::lstat(p.constData(), &st) == 0;
}
inline bool statOf(const QByteArray &p, struct stat &st) {
  return ::stat(p.constData(), &st) == 0;
}
inline bool lexists(const QByteArray &p) {
  struct stat st;
  return lstatOf(p, st);
}

inline Instant mtimeOf(const struct stat &st) {
  return Instant::fromMicros(qint64(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000);
}

// An open file descriptor, closed on scope exit.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

// ---------- free names (file_ops_names.cpp) ----------

struct NameParts {
  QString parent, stem, ext;
};

// Parent, stem and extension of a path; folders have no extension.
NameParts splitForSuffix(const QString &path);

// Tries the wanted path, then "stem (n)ext" for n = 1, 2, ... up to the bound.
// tryClaim takes a candidate and returns true when it now owns it, false when
// the name was taken; any other failure it throws.
template <class F> QString claimFree(const QString &wanted, F &&tryClaim) {
  requireSeparator(wanted);
  if (tryClaim(wanted))
    return wanted;
  const NameParts p = splitForSuffix(wanted);
  for (int n = 1; n <= kMaxNameSuffix; ++n) {
    const QString candidate = p.parent + u'/' + p.stem + QStringLiteral(" (%1)").arg(n) + p.ext;
    if (tryClaim(candidate))
      return candidate;
  }
  refuse(QStringLiteral("'{name}'에 쓸 빈 이름이 없습니다"), wanted);
}

// Either exactly the wanted path or, when exact is off, the first free one.
template <class F> QString claim(const QString &wanted, bool exact, F &&tryClaim) {
  if (!exact)
    return claimFree(wanted, std::forward<F>(tryClaim));
  requireSeparator(wanted);
  if (!tryClaim(wanted))
    refuse(QStringLiteral("'{name}' 항목이 이미 있습니다"), wanted);
  return wanted;
}

// Claims a new folder at a free name beside the wanted one.
QString claimFolder(const QString &wanted, mode_t mode);

// The system's rename that never replaces to; 0 or an errno value.
int systemRenameNoReplace(const QByteArray &from, const QByteArray &to);

// A typed name for a new entry in parent: checked on its own and by safeJoin.
QString childPath(const QString &parent, const QString &name);

// ---------- work folders (file_ops_transfer.cpp) ----------

// A folder under a temporary name (".parvel-part-…", a dot-file the explorer
// and the scan pass over) in `folder`, noted in the transfer journal before it
// is made, so what a killed run left is cleared at the next start. A job
// builds its result in it and places it under its real name at the end, so a
// failure leaves nothing under that name: what is still here when this goes
// is removed, and the note with it. `shownAs` is the path the user reads in a
// failure to make it.
class WorkFolder {
public:
  WorkFolder(const QString &folder, const QString &shownAs, mode_t mode = 0700);
  ~WorkFolder();
  WorkFolder(const WorkFolder &) = delete;
  WorkFolder &operator=(const WorkFolder &) = delete;

  const QString &path() const { return path_; }
  // Renames `from` (this folder or an entry in it) to wanted, else to the
  // first free " (n)" name beside it, never replacing an entry; returns the
  // name it took.
  QString place(const QString &from, const QString &wanted);

private:
  struct Journaled;
  std::unique_ptr<Journaled> note_;
  QString path_;
};

// ---------- jobs ----------

template <class R, class F> QFuture<R> runJob(F &&body) {
  return QtConcurrent::run([body = std::forward<F>(body)](QPromise<R> &promise) mutable {
    try {
      if constexpr (std::is_void_v<R>)
        body();
      else
        promise.addResult(body());
    } catch (...) {
      promise.setException(std::current_exception());
    }
  });
}

} // namespace parvel::fileops::detail
