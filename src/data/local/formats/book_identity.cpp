#include "data/local/formats/book_identity.h"

#include "data/async/await_job.h"
#include "data/local/formats/epub/epub_loader.h"
#include "data/local/formats/images/archive_image_source.h"
#include "data/local/formats/images/folder_image_source.h"
#include "data/local/formats/pdf/pdf_file_hash.h"
#include "data/local/formats/text/file_loader.h"
#include "domain/formats/book_formats.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace parvel {

std::optional<QString> bookHashForPathSync(const QString &path) {
  try {
    const BookKind kind = QFileInfo(path).isDir() ? folderBookKind() : bookKindOfFileName(path);
    switch (bookFormat(kind).loader) {
    case BookLoader::imageFolder:
      return FolderImageLoader::openSync(path).hash;
    case BookLoader::imageArchive:
      return ArchiveLoader::openSync(path).hash;
    case BookLoader::pdfText:
      return fileSha256Hex(path);
    case BookLoader::epub:
      return openEpubSync(path).text.hash;
    case BookLoader::text:
      break;
    }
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
