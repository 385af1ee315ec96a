#include "application/shell/incoming_file_opens.h"

#include "core/util/log_categories.h"
#include "data/local/formats/format_registry.h"
#include "data/local/store/app_paths.h"
#include "data/local/store/local_store.h"
#include "domain/formats/book_formats.h"

#include <QDebug>
#include <QFileInfo>

namespace parvel {

namespace {
const QString kTrayFlag = QStringLiteral("--tray");
}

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
  if (!path || !QFileInfo(*path).isFile())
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
  qCDebug(lcIncoming).noquote().nospace() << "[incoming] init args=" << paths;
  if (auto found = firstExistingFile(paths))
    setPending(std::move(found));
}

void IncomingFileOpens::handleCall(const QString &method, const QJsonValue &argument) {
  qCDebug(lcIncoming).noquote().nospace() << "[incoming] channel " << method << ": " << argument;
  if (method != QLatin1String("openFile") || !argument.isString())
    return;
  const auto found = firstExistingFile({argument.toString()});
  qCDebug(lcIncoming).noquote().nospace()
      << "[incoming] openable=" << (found ? *found : QStringLiteral("null"));
  if (found)
    setPending(found);
}

std::optional<QString> IncomingFileOpens::take() {
  std::optional<QString> out = std::move(pending_);
  pending_.reset();
  if (out)
    emit pendingChanged();
  return out;
}

std::optional<QString> IncomingFileOpens::firstExistingFile(const QStringList &paths) {
  for (const QString &p : paths) {
    if (p.isEmpty() || p.contains(QChar(0)))
      continue;
    const QFileInfo info(p);
    if (info.isFile() || info.isDir())
      return info.absoluteFilePath();
  }
  return std::nullopt;
}

void IncomingFileOpens::setPending(std::optional<QString> path) {
  if (path == pending_)
    return;
  pending_ = std::move(path);
  emit pendingChanged();
}

} // namespace parvel
