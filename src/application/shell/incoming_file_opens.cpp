#include "application/shell/incoming_file_opens.h"

#include "core/i18n/tr.h"
#include "core/util/log_categories.h"
#include "core/util/native_names.h"
#include "data/local/formats/format_registry.h"
#include "data/local/store/app_paths.h"
#include "data/local/store/local_store.h"
#include "domain/formats/book_formats.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvel {

namespace {

const QString kTrayFlag = QStringLiteral("--tray");

// The working folder as its bytes are; empty when it cannot be read.
QString workingFolder() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf))
    return {};
  return fromNativePath(QByteArrayView(buf, qsizetype(std::strlen(buf))));
}

// The path made absolute without going through Qt's file names, which
// would encode bytes that are not UTF-8 lossily.
QString absolutePath(const QString &p) {
  if (p.startsWith(u'/'))
    return QDir::cleanPath(p);
  return QDir::cleanPath(workingFolder() + u'/' + p);
}

// Whether the path opens, or why not; every test on its bytes.
std::optional<IncomingRefusal::Reason> problemOf(const QString &absolute) {
  const QByteArray native = nativePath(absolute);
  struct stat st {};
  if (::stat(native.constData(), &st) != 0)
    return errno == EACCES ? IncomingRefusal::Reason::unreadable : IncomingRefusal::Reason::missing;
  const bool dir = S_ISDIR(st.st_mode);
  if (!dir && !S_ISREG(st.st_mode))
    return IncomingRefusal::Reason::notAFile;
  if (::faccessat(AT_FDCWD, native.constData(), dir ? R_OK | X_OK : R_OK, AT_EACCESS) != 0)
    return IncomingRefusal::Reason::unreadable;
  return std::nullopt;
}

QString shownPaths(const QStringList &paths) {
  QStringList shown;
  for (const QString &p : paths)
    shown << shownName(p);
  return u'[' + shown.join(QStringLiteral(", ")) + u']';
}

} // namespace

QStringList argumentsWithoutTray(const QStringList &args) {
  QStringList out;
  for (const QString &a : args)
    if (a != kTrayFlag)
      out << a;
  return out;
}

bool startsInTray(const QStringList &args) {
  return args.contains(kTrayFlag);
}

bool startEarlyBookOpen(const QStringList &paths) {
  const std::optional<QString> path = IncomingFileOpens::firstExistingFile(paths);
  // A name Qt cannot reach is refused by the open, not read early.
  if (!path || holdsForeignBytes(*path) || !QFileInfo(*path).isFile())
    return false;
  const FormatBackend &backend = formatBackend(bookKindOfFileName(*path));
  if (!backend.openEarly)
    return false;
  std::optional<QString> coversDir;
  if (backend.savesCovers) {
    // Its cover is saved in the library's folder, so only once the library
    // is there: on a first start the store makes that folder (and moves an
    // older one in, which a folder made before it would stop).
    const QString support = app_paths::supportDir();
    if (!QFileInfo(LocalStore::databaseFileIn(support)).isFile())
      return false;
    coversDir = LocalStore::coversDirIn(support);
  }
  backend.openEarly(*path, coversDir);
  return true;
}

void IncomingFileOpens::init(const QStringList &paths) {
  qCDebug(lcIncoming).noquote().nospace() << "[incoming] init args=" << shownPaths(paths);
  accept(look(paths));
}

void IncomingFileOpens::handleCall(const QString &method, const QJsonValue &argument) {
  const QString text = argument.isString() ? shownName(argument.toString()) : QString();
  qCDebug(lcIncoming).noquote().nospace() << "[incoming] channel " << method << ": " << text;
  if (method != QLatin1String("openFile") || !argument.isString())
    return;
  IncomingLook found = look({argument.toString()});
  qCDebug(lcIncoming).noquote().nospace()
      << "[incoming] openable=" << (found.openable ? shownName(*found.openable) : QStringLiteral("null"));
  accept(std::move(found));
}

void IncomingFileOpens::accept(IncomingLook look) {
  if (look.openable) {
    setPending(std::move(look.openable));
    return;
  }
  if (!look.refusal)
    return;
  qCDebug(lcIncoming).noquote().nospace()
      << "[incoming] refused " << shownName(look.refusal->path) << " ("
      << (look.refusal->reason == IncomingRefusal::Reason::missing      ? "missing"
          : look.refusal->reason == IncomingRefusal::Reason::unreadable ? "unreadable"
                                                                        : "not a file")
      << ')';
  refusal_ = std::move(look.refusal);
  emit refused();
}

std::optional<IncomingRefusal> IncomingFileOpens::takeRefusal() {
  std::optional<IncomingRefusal> out = std::move(refusal_);
  refusal_.reset();
  return out;
}

std::optional<QString> IncomingFileOpens::take() {
  std::optional<QString> out = std::move(pending_);
  pending_.reset();
  if (out)
    emit pendingChanged();
  return out;
}

std::optional<QString> IncomingFileOpens::firstExistingFile(const QStringList &paths) {
  return look(paths).openable;
}

IncomingLook IncomingFileOpens::look(const QStringList &paths) {
  IncomingLook out;
  for (const QString &p : paths) {
    if (p.isEmpty() || p.contains(QChar(0)))
      continue;
    const QString absolute = absolutePath(p);
    const std::optional<IncomingRefusal::Reason> problem = problemOf(absolute);
    if (!problem) {
      out.openable = absolute;
      out.refusal.reset();
      return out;
    }
    // An option (Qt's own, such as "-style") is not a path the user asked for.
    if (!out.refusal && !p.startsWith(u'-'))
      out.refusal = IncomingRefusal{absolute, *problem};
  }
  return out;
}

QString refusalText(const IncomingRefusal &refusal) {
  const QString shown = shownName(refusal.path);
  switch (refusal.reason) {
  case IncomingRefusal::Reason::missing:
    return trf(QStringLiteral("파일을 찾을 수 없습니다: {path}"), {{QStringLiteral("path"), shown}});
  case IncomingRefusal::Reason::unreadable:
    return trf(QStringLiteral("파일을 읽을 권한이 없습니다: {path}"), {{QStringLiteral("path"), shown}});
  case IncomingRefusal::Reason::notAFile:
    break;
  }
  return trf(QStringLiteral("'{name}'을(를) 열 수 없습니다"), {{QStringLiteral("name"), shown}});
}

void IncomingFileOpens::setPending(std::optional<QString> path) {
  if (path == pending_)
    return;
  pending_ = std::move(path);
  emit pendingChanged();
}

} // namespace parvel
