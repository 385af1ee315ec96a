#include "data/local/formats/text/file_loader.h"

#include "core/encoding/text_codecs.h"
#include "data/async/await_job.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

namespace parvel {

namespace {

[[noreturn]] void throwUnreadable(const QString &path, const QFile &file) {
  throw AppError(QStringLiteral("%1: %2").arg(path, file.errorString()));
}

// The whole file. Its length is checked first, so an oversized file is refused
// before anything is allocated for it.
QByteArray readAllChecked(QFile &file, const QString &path) {
  ensureOpenableSize(file.size());
  QByteArray bytes(file.size(), Qt::Uninitialized);
  qint64 got = 0;
  while (got < bytes.size()) {
    const qint64 n = file.read(bytes.data() + got, bytes.size() - got);
    if (n < 0)
      throwUnreadable(path, file);
    if (n == 0)
      break;
    got += n;
  }
  bytes.truncate(got);
  // A file that grew since its length was taken, or one without a length
  // (a pipe), is read on in pieces under the same limit.
  char chunk[65536];
  for (;;) {
    const qint64 n = file.read(chunk, sizeof chunk);
    if (n < 0)
      throwUnreadable(path, file);
    if (n == 0)
      break;
    ensureOpenableSize(bytes.size() + n);
    bytes.append(chunk, n);
  }
  return bytes;
}

} // namespace

OpenResult FileLoader::openSync(const QString &path, const std::optional<QString> &forcedEncoding) {
  if (forcedEncoding && !TextCodecs::isSupported(*forcedEncoding))
    TextCodecs::decode({}, *forcedEncoding); // throws the codec's own error before the file is read
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throwUnreadable(path, file);
  const QByteArray bytes = readAllChecked(file, path);
  file.close();
  return OpenResult{path, openTextBytes(bytes, forcedEncoding)};
}

QByteArray FileLoader::readHeadSync(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throwUnreadable(path, file);
  QByteArray head = file.read(kHeadBytes);
  if (file.error() != QFileDevice::NoError)
    throwUnreadable(path, file);
  return head;
}

QCoro::Task<OpenResult> FileLoader::open(QString path, std::optional<QString> forcedEncoding) const {
  // The job's arguments are passed by value, not captured: a capturing lambda
  // inside the awaited expression is destroyed twice by GCC 12.
  QFuture<OpenResult> job = openWith ? QtConcurrent::run(openWith, path, forcedEncoding)
                                     : QtConcurrent::run(&FileLoader::openSync, path, forcedEncoding);
  co_return co_await awaitJob(std::move(job));
}

QCoro::Task<QByteArray> FileLoader::readHead(QString path) const {
  QFuture<QByteArray> job = readHeadWith ? QtConcurrent::run(readHeadWith, path)
                                         : QtConcurrent::run(&FileLoader::readHeadSync, path);
  co_return co_await awaitJob(std::move(job));
}

} // namespace parvel
