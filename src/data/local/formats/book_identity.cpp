#include "data/local/formats/book_identity.h"

#include "data/local/formats/images/archive_image_source.h"
#include "data/async/await_job.h"
#include "data/local/formats/epub/epub_loader.h"
#include "data/local/formats/text/file_loader.h"
#include "data/local/formats/images/folder_image_source.h"
#include "data/local/formats/pdf/pdf_file_hash.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace parvel {

std::optional<QString> bookHashForPathSync(const QString &path) {
  try {
    if (QFileInfo(path).isDir())
      return FolderImageLoader::openSync(path).hash;
    const QString lower = path.toLower();
    if (lower.endsWith(QStringLiteral(".zip")) || lower.endsWith(QStringLiteral(".cbz")))
      return ArchiveLoader::openSync(path).hash;
    if (lower.endsWith(QStringLiteral(".pdf")))
      return fileSha256Hex(path);
    if (lower.endsWith(QStringLiteral(".epub")))
      return openEpubSync(path).text.hash;
    return FileLoader::openSync(path).text.hash;
  } catch (...) {
    return std::nullopt;
  }
}

QCoro::Task<std::optional<QString>> bookHashForPath(QString path) {
  QFuture<std::optional<QString>> job = QtConcurrent::run(&bookHashForPathSync, path);
  co_return co_await awaitJob(std::move(job));
}

} // namespace parvel
