/*
 * Gets a book's identity from the backend of its kind, on the calling thread or as a background
 * job.
 */
#include "data/local/formats/book_identity.h"

#include "core/async/await_job.h"
#include "data/local/formats/format_registry.h"
#include "domain/formats/book_formats.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace parvel {

std::optional<QString> bookHashForPathSync(const QString &path) {
  try {
    // The folder test comes first, so a folder named like an archive still counts as a folder
    // book.
    const BookKind kind = QFileInfo(path).isDir() ? folderBookKind() : bookKindOfFileName(path);
    return formatBackend(kind).identity(path);
  } catch (...) {
    return std::nullopt;
  }
}

QCoro::Task<std::optional<QString>> bookHashForPath(QString path) {
  QFuture<std::optional<QString>> job = QtConcurrent::run(&bookHashForPathSync, path);
  co_return co_await awaitJob(std::move(job));
}

} // namespace parvel
