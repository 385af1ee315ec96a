/*
 * Computes a file's SHA-256 as lower-case hex, reading in blocks so that memory use does not grow
 * with the file; the coroutine runs this on a thread-pool thread and awaits the result.
 */
#include "data/local/pdf_file_hash.h"

#include "core/util/errors.h"
#include "data/local/await_job.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/evp.h>

#include <memory>

namespace parvel {

QString fileSha256Hex(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw AppError(QStringLiteral("%1: %2").arg(path, file.errorString()));
  // The deleter frees the context on the throwing paths too.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw AppError(QStringLiteral("SHA-256 is not available"));
  // 1 MiB blocks: a 2.5 MiB file takes three reads, and a fourth returning 0 ends the loop.
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    const qint64 n = file.read(buffer.data(), buffer.size());
    if (n < 0)
      throw AppError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    if (n == 0)
      break;
    EVP_DigestUpdate(ctx.get(), buffer.constData(), size_t(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Sets length to 32, which gives 64 hex digits.
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

QCoro::Task<QString> pdfFileHash(QString path) {
  co_return co_await awaitJob(QtConcurrent::run(fileSha256Hex, path));
}

} // namespace parvel
