#include "data/local/formats/pdf/pdf_file_hash.h"

#include "core/async/await_job.h"
#include "core/util/errors.h"
#include "core/util/file_open.h"
#include "core/util/sha256.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

namespace parvel {

QString fileSha256Hex(const QString &path) {
  QFile file;
  openRegularFileOrThrow(file, path);
  Sha256 sha;
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    const qint64 n = file.read(buffer.data(), buffer.size());
    if (n < 0)
      throw AppError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    if (n == 0)
      break;
    sha.add(buffer.constData(), n);
  }
  return sha.hexDigest();
}

QCoro::Task<QString> pdfFileHash(QString path) {
  co_return co_await awaitJob(QtConcurrent::run(fileSha256Hex, path));
}

} // namespace parvel
