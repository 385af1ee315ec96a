/*
 * Gives the explorer one front for file operations, stored settings and the desktop's file
 * manager. The coroutines start a job and suspend until it ends, while the plain functions work in
 * the caller's thread or hand a future back. The settings and reveal functions look their service
 * up in the container on each call and do without it when it is null.
 */
#include "application/explorer/explorer_files.h"

#include "application/explorer/explorer_services.h"
#include "application/providers/local_store_provider.h"
#include "core/async/await_job.h"
#include "data/local/files/file_ops.h"
#include "data/local/files/scan_types.h"
#include "data/local/store/local_store.h"
#include "data/platform/file_manager_reveal.h"

namespace parvel::explorer {

// The coroutines here take their parameters by value, since these then live in the coroutine's
// frame; a reference could outlive its target while the job is awaited.
QCoro::Task<QString> zip(QString path) {
  co_return co_await awaitJob(fileops::zipPath(path));
}

QCoro::Task<QString> zipMany(QStringList paths, QString folder, QString baseName) {
  co_return co_await awaitJob(fileops::zipManyPaths(paths, folder, baseName));
}

QCoro::Task<QString> unzip(QString archive) {
  co_return co_await awaitJob(fileops::unzipPath(archive));
}

// The frame holds its own share of control until the job is done.
QCoro::Task<QString> copyInto(QString path, QString folder,
                              std::shared_ptr<fileops::TransferControl> control) {
  co_return co_await awaitJob(fileops::copyPath(path, folder, control));
}

QCoro::Task<QString> moveInto(QString path, QString folder,
                              std::shared_ptr<fileops::TransferControl> control) {
  co_return co_await awaitJob(fileops::movePath(path, folder, control));
}

QCoro::Task<> deletePermanently(QString path) {
  co_await awaitJob(fileops::deletePath(path));
}

QFuture<fileops::PathInfo> pathInfo(QString path) {
  return fileops::pathInfo(path);
}

QString rename(const QString &path, const QString &newName) {
  return fileops::renameEntry(path, newName);
}

QString createFolder(const QString &parent, const QString &name) {
  return fileops::createFolder(parent, name);
}

std::optional<Settings> storedSettings(ProviderContainer &ref) {
  LocalStore *store = ref.read(localStoreProvider);
  if (!store)
    return std::nullopt;
  Settings s;
  try {
    // The assignment happens only after both the read and the parsing succeed, so a throw in
    // either leaves s default-constructed.
    s = Settings::fromJson(store->readSettings(QStringLiteral("explorer")).value_or(QJsonObject()));
  } catch (const std::exception &) {
    // an unreadable map starts with the defaults
  }
  return s;
}

// The write captures the JSON by value, because a kept write may run after settings is gone.
void keepSettings(ProviderContainer &ref, const Settings &settings) {
  LocalStore *store = ref.read(localStoreProvider);
  if (!store)
    return;
  // Refused by the disk: told once, and written with the next write.
  store->writeOrKeep(
      LocalStore::KeptWrite::settings, QStringLiteral("explorer"),
      [value = settings.toJson()](LocalStore &st) { st.saveSettings(QStringLiteral("explorer"), value); });
}

void revealInFileManager(ProviderContainer &ref, const QString &path) {
  if (const auto reveal = ref.read(fileManagerRevealProvider))
    reveal->reveal(path);
}

} // namespace parvel::explorer
