#include "data/local/formats/text/file_loader.h"

#include "core/async/await_job.h"
#include "core/encoding/text_codecs.h"
#include "core/i18n/tr.h"
#include "core/util/file_open.h"
#include "core/util/memory_hint.h"
#include "core/util/startup_gate.h"
#include "data/local/formats/early_open.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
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

[[noreturn]] void throwChanged() {
  throw FormatError(tr(QStringLiteral("파일이 여는 중에 바뀌었습니다. 쓰기가 끝난 뒤 다시 열어 주세요")));
}

std::optional<FileStamp> stampOf(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

std::function<void(const QString &)> &readHook() {
  static std::function<void(const QString &)> hook;
  return hook;
}

// Reads of one open: never past the size the file had when it was opened,
// and the test's hook once the first bytes are in.
class BoundedReads {
public:
  BoundedReads(int fd, qint64 size, const QString &path) : fd_(fd), size_(size), path_(path) {}

  // Reads [from, from + size) within the opened size into `out`; returns the
  // bytes read (fewer when the file ended first).
  qint64 read(char *out, qint64 from, qint64 size) {
    size = std::clamp<qint64>(size_ - from, 0, size);
    const qint64 got = readRange(fd_, out, from, size);
    if (got < 0)
      throw AppError(QStringLiteral("%1: %2").arg(path_, qt_error_string(errno)));
    if (got > 0 && !hooked_.exchange(true))
      if (const auto &hook = readHook())
        hook(path_);
    return got;
  }

private:
  const int fd_;
  const qint64 size_;
  const QString &path_;
  std::atomic<bool> hooked_{false};
};

// The whole of a regular file of `size` bytes, as it was opened. A large file
// is read in slices by several threads, each first touching the memory it
// fills. A file that came back shorter has changed.
QByteArray readRegular(BoundedReads &reads, qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  adviseLargeBuffer(bytes.data(), size_t(bytes.size()));
  constexpr qint64 kSliceBytes = qint64(8) << 20;
  const int slices = int(std::clamp<qint64>((size + kSliceBytes - 1) / kSliceBytes, 1, 8));
  const qint64 step = (size + slices - 1) / slices;
  std::vector<qint64> read(size_t(slices), 0);
  std::vector<std::exception_ptr> failed(static_cast<size_t>(slices));
  auto readSlice = [&](int k) {
    const qint64 from = std::min(size, k * step), len = std::min(step, size - from);
    try {
      read[size_t(k)] = reads.read(bytes.data() + from, from, len) == len ? 0 : -1;
    } catch (...) {
      failed[size_t(k)] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  for (int k = 1; k < slices; ++k) {
    try {
      pool.emplace_back(readSlice, k);
    } catch (const std::system_error &) {
      readSlice(k);
    }
  }
  readSlice(0);
  for (std::thread &t : pool)
    t.join();
  for (int k = 0; k < slices; ++k) {
    if (failed[size_t(k)])
      std::rethrow_exception(failed[size_t(k)]);
    if (read[size_t(k)] < 0)
      throwChanged();
  }
  return bytes;
}

OpenResult openBytes(const QString &path, QByteArray bytes, const std::optional<QString> &forcedEncoding,
                     TextOpenTuning tuning) {
  // The bytes are dropped right after: their pages go back as they are used up.
  tuning.releaseInput = true;
  OpenResult result{path, openTextBytesWith(bytes, forcedEncoding, tuning)};
  if (bytes.size() >= kStreamFromBytes) {
    bytes = QByteArray();
    releaseFreeHeapMemory();
  }
  return result;
}

// The text open pipeline over a file, with the tuning given.
OpenResult openFile(const QString &path, const std::optional<QString> &forcedEncoding,
                    const TextOpenTuning &tuning);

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
constexpr qint64 kEarlyFewThreadsBelowBytes = qint64(32) << 20;
constexpr int kEarlyFewThreads = 2;

OpenResult openEarly(const QString &path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size >= earlyWaitFromBytes.load())
    StartupGate::waitOpen(kEarlyWaitMostMs);
  // A text this small is decoded before the window is made even by two
  // threads; more of them only slow the making of the window (measured:
  // 10 MB on four CPUs held the window back by a third).
  TextOpenTuning tuning;
  if (st.st_size < kEarlyFewThreadsBelowBytes)
    tuning.threads = kEarlyFewThreads;
  return openFile(path, std::nullopt, tuning);
}

} // namespace

void FileLoader::setEarlyOpenWaitsForWindowFrom(qint64 bytes) {
  earlyWaitFromBytes.store(bytes);
}

void FileLoader::startEarlyOpen(const QString &path) {
  earlyTexts().start(path, {}, [path] { return openEarly(path); });
}

namespace {

OpenResult openFile(const QString &path, const std::optional<QString> &forcedEncoding,
                    const TextOpenTuning &tuning) {
  if (forcedEncoding && !TextCodecs::isSupported(*forcedEncoding))
    TextCodecs::decode({}, *forcedEncoding); // throws the codec's own error before the file is read
  QFile file;
  openRegularFileOrThrow(file, path);
  const int fd = file.handle();
  const std::optional<FileStamp> opened = stampOf(fd);
  if (!opened)
    throwUnreadable(path, file);

  // The file is read once, through this handle, as far as the size it had
  // now; when it is not the same file once read (written meanwhile), what was
  // read is no text of it and the open is refused rather than shown.
  const qint64 size = opened->size;
  ensureOpenableSize(size);
  BoundedReads reads(fd, size, path);
  auto unchanged = [&] { return stampOf(fd) == opened; };
  // A large UTF-8 file is read piece by piece by the threads decoding it: its
  // clean pieces are hashed as they were read, so the reading then overlaps
  // the one step that cannot be shared out, and the file is never all in
  // memory. Other encodings keep the whole read, which hands the input back
  // as it goes and, measured, keeps less memory.
  if (size >= kStreamFromBytes && (!forcedEncoding || *forcedEncoding == u"utf-8")) {
    const TextReadAt readAt = [&reads](qint64 offset, char *out, qsizetype n) {
      return qsizetype(reads.read(out, offset, n));
    };
    // The head is read and detected once, for the choice and for the open.
    const std::optional<TextStreamHead> head = readTextStreamHead(size, readAt);
    if (!head)
      throwChanged();
    if (forcedEncoding.value_or(head->detection.encoding) == u"utf-8") {
      std::optional<OpenedText> text = openTextStreamWith(size, readAt, *head, forcedEncoding, tuning);
      if (!text || !unchanged())
        throwChanged();
      releaseFreeHeapMemory();
      return OpenResult{path, std::move(*text)};
    }
  }
  QByteArray bytes = readRegular(reads, size);
  if (!unchanged())
    throwChanged();
  file.close();
  return openBytes(path, std::move(bytes), forcedEncoding, tuning);
}

} // namespace

OpenResult FileLoader::openSync(const QString &path, const std::optional<QString> &forcedEncoding) {
  return openFile(path, forcedEncoding, {});
}

void FileLoader::setReadHook(std::function<void(const QString &path)> hook) {
  readHook() = std::move(hook);
}

QByteArray FileLoader::readHeadSync(const QString &path) {
  QFile file;
  openRegularFileOrThrow(file, path);
  QByteArray head = file.read(kHeadBytes);
  if (file.error() != QFileDevice::NoError)
    throwUnreadable(path, file);
  return head;
}

QCoro::Task<OpenResult> FileLoader::open(QString path, std::optional<QString> forcedEncoding) const {
  // Any open drops the early one; only a plain open of the same path takes it.
  QCoro::Task<std::optional<OpenResult>> early =
      earlyTexts().take(!forcedEncoding && !openWith ? path : QString(), {});
  if (std::optional<OpenResult> got = co_await std::move(early)) {
    got->readEarly = true;
    co_return std::move(*got);
  }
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
