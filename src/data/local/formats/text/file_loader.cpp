#include "data/local/formats/text/file_loader.h"

#include "core/encoding/text_codecs.h"
#include "core/util/memory_hint.h"
#include "core/util/sha256.h"
#include "core/util/startup_gate.h"
#include "data/async/await_job.h"
#include "data/local/formats/early_open.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace parvel {

namespace {

// From this size on a regular file is read as it is decoded, and the memory
// its decoding threads freed is handed back afterwards: their heaps would keep
// it, several megabytes, for as long as the book is open.
constexpr qint64 kStreamFromBytes = qint64(4) << 20;

[[noreturn]] void throwUnreadable(const QString &path, const QFile &file) {
  throw AppError(QStringLiteral("%1: %2").arg(path, file.errorString()));
}

// Reads [from, from + size) of the file at `fd` into `out`; returns the bytes
// read (fewer when the file ended first) or -1.
qint64 readRange(int fd, char *out, qint64 from, qint64 size) {
  qint64 got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out + got, size_t(size - got), off_t(from + got));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (n == 0)
      break;
    got += n;
  }
  return got;
}

// The whole file. Its length is checked first, so an oversized file is refused
// before anything is allocated for it. A large file is read in slices by
// several threads, each first touching the memory it fills.
QByteArray readAllChecked(QFile &file, const QString &path) {
  ensureOpenableSize(file.size());
  const qint64 size = file.size();
  QByteArray bytes(size, Qt::Uninitialized);
  adviseLargeBuffer(bytes.data(), size_t(bytes.size()));
  qint64 got = 0;
  const int fd = file.handle();
  constexpr qint64 kSliceBytes = qint64(8) << 20;
  const int slices = fd >= 0 ? int(std::min<qint64>((size + kSliceBytes - 1) / kSliceBytes, 8)) : 0;
  if (slices >= 2) {
    const qint64 step = (size + slices - 1) / slices;
    std::vector<qint64> read(size_t(slices), 0);
    std::vector<std::thread> pool;
    for (int k = 1; k < slices; ++k) {
      const qint64 from = std::min(size, k * step), len = std::min(step, size - from);
      try {
        pool.emplace_back(
            [&, k, from, len] { read[size_t(k)] = readRange(fd, bytes.data() + from, from, len); });
      } catch (const std::system_error &) {
        read[size_t(k)] = readRange(fd, bytes.data() + from, from, len);
      }
    }
    read[0] = readRange(fd, bytes.data(), 0, std::min(step, size));
    for (std::thread &t : pool)
      t.join();
    // A slice that came back short means the file shrank: what follows it is not used.
    for (int k = 0; k < slices; ++k) {
      if (read[size_t(k)] < 0)
        throwUnreadable(path, file);
      got += read[size_t(k)];
      if (read[size_t(k)] < std::min(step, size - std::min(size, k * step)))
        break;
    }
    if (!file.seek(got))
      throwUnreadable(path, file);
  } else {
    while (got < bytes.size()) {
      const qint64 n = file.read(bytes.data() + got, bytes.size() - got);
      if (n < 0)
        throwUnreadable(path, file);
      if (n == 0)
        break;
      got += n;
    }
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

EarlyOpenSlot<OpenResult, std::monostate> &earlyTexts() {
  static EarlyOpenSlot<OpenResult, std::monostate> slot;
  return slot;
}

// A text this large takes seconds to open, and its reading and decoding on
// every core slow the making of the window by hundreds of milliseconds: it
// starts once the window is first exposed (a few tens of ms later), or after
// kEarlyWaitMostMs when no window shows.
std::atomic<qint64> earlyWaitFromBytes{qint64(256) << 20};
constexpr int kEarlyWaitMostMs = 1000;

OpenResult openEarly(const QString &path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size >= earlyWaitFromBytes.load())
    StartupGate::waitOpen(kEarlyWaitMostMs);
  // libcrypto and its configuration load beside the first read, not in the
  // hash that waits for the first piece.
  QFuture<void> crypto = QtConcurrent::run([] {
    try {
      Sha256::prepare();
    } catch (...) {
      // The hash reports it.
    }
  });
  struct Joined {
    QFuture<void> &job;
    ~Joined() { job.waitForFinished(); }
  } joined{crypto};
  return FileLoader::openSync(path);
}

} // namespace

void FileLoader::setEarlyOpenWaitsForWindowFrom(qint64 bytes) {
  earlyWaitFromBytes.store(bytes);
}

void FileLoader::startEarlyOpen(const QString &path) {
  earlyTexts().start(path, {}, [path] { return openEarly(path); });
}

OpenResult FileLoader::openSync(const QString &path, const std::optional<QString> &forcedEncoding) {
  if (forcedEncoding && !TextCodecs::isSupported(*forcedEncoding))
    TextCodecs::decode({}, *forcedEncoding); // throws the codec's own error before the file is read
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throwUnreadable(path, file);
  // A large regular UTF-8 file is read piece by piece by the threads decoding
  // it: its clean pieces are hashed as they were read, so the reading then
  // overlaps the one step that cannot be shared out, and the file is never all
  // in memory. Other encodings keep the whole read, which hands the input
  // back as it goes and, measured, keeps less memory.
  const int fd = file.handle();
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kStreamFromBytes &&
      (!forcedEncoding || *forcedEncoding == u"utf-8")) {
    ensureOpenableSize(st.st_size);
    const TextReadAt readAt = [fd, &path](qint64 offset, char *out, qsizetype size) {
      const qint64 got = readRange(fd, out, offset, size);
      if (got < 0)
        throw AppError(QStringLiteral("%1: %2").arg(path, qt_error_string(errno)));
      return qsizetype(got);
    };
    // The head is read and detected once, for the choice and for the open.
    const std::optional<TextStreamHead> head = readTextStreamHead(st.st_size, readAt);
    const bool utf8 = head && forcedEncoding.value_or(head->detection.encoding) == u"utf-8";
    if (utf8) {
      if (auto text = openTextStreamWith(st.st_size, readAt, *head, forcedEncoding, {})) {
        releaseFreeHeapMemory();
        return OpenResult{path, std::move(*text)};
      }
    }
    // Not UTF-8, or the file changed while it was read: read it whole.
    if (!file.seek(0))
      throwUnreadable(path, file);
  }
  QByteArray bytes = readAllChecked(file, path);
  file.close();
  // The bytes are dropped right after: their pages go back as they are used up.
  TextOpenTuning tuning;
  tuning.releaseInput = true;
  OpenResult result{path, openTextBytesWith(bytes, forcedEncoding, tuning)};
  if (bytes.size() >= kStreamFromBytes) {
    bytes = QByteArray();
    releaseFreeHeapMemory();
  }
  return result;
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
  // Any open drops the early one; only a plain open of the same path takes it.
  QCoro::Task<std::optional<OpenResult>> early =
      earlyTexts().take(!forcedEncoding && !openWith ? path : QString(), {});
  if (std::optional<OpenResult> got = co_await std::move(early))
    co_return std::move(*got);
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
