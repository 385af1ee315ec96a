#pragma once
// A book handed in at start is opened on a worker while the window is made,
// and the first open that asks for it takes the result instead of opening the
// file again, when the file is still the one read.

#include "core/async/await_job.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QMutex>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <optional>
#include <utility>

#include <sys/types.h>
#include <time.h>

namespace parvel {

// What tells a file apart from the one read earlier under the same path.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  bool operator==(const FileStamp &o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

// The stamp of a regular file; none for anything else or a missing path.
std::optional<FileStamp> fileStampOf(const QString &path);

// One early open of a kind of book. `Key` is what else the open must have
// been asked with (for instance where covers go) to be the same open.
template <class Result, class Key> class EarlyOpenSlot {
public:
  // Runs `open` on a worker; its result is kept only when the file kept its
  // stamp while it was read. A failure is dropped: the later open reads the
  // file itself and reports what fails.
  void start(const QString &path, Key key, std::function<Result()> open) {
    QFuture<Answer> job = QtConcurrent::run(&EarlyOpenSlot::run, path, std::move(open));
    QMutexLocker lock(&mutex_);
    held_ = Held{path, std::move(key), std::move(job)};
  }

  // Whatever is held goes: an early open serves one open only, the first.
  // The result when it was for `path` and `key`, it succeeded, and the file
  // still has the stamp it was read with; else none.
  QCoro::Task<std::optional<Result>> take(QString path, Key key) {
    std::optional<Held> held = release();
    if (!held || held->path != path || !(held->key == key))
      co_return std::nullopt;
    QCoro::Task<Answer> waiting = awaitJob(std::move(held->job));
    Answer got = co_await std::move(waiting);
    if (!got.result || fileStampOf(path) != got.stamp)
      co_return std::nullopt;
    co_return std::move(got.result);
  }

private:
  struct Answer {
    FileStamp stamp;
    std::optional<Result> result;
  };
  struct Held {
    QString path;
    Key key;
    QFuture<Answer> job;
  };

  static Answer run(const QString &path, const std::function<Result()> &open) {
    Answer out;
    try {
      const std::optional<FileStamp> before = fileStampOf(path);
      if (before) {
        Result result = open();
        if (fileStampOf(path) == before) {
          out.stamp = *before;
          out.result = std::move(result);
        }
      }
    } catch (...) {
    }
    return out;
  }

  std::optional<Held> release() {
    QMutexLocker lock(&mutex_);
    return std::exchange(held_, std::nullopt);
  }

  QMutex mutex_;
  std::optional<Held> held_;
};

} // namespace parvel
