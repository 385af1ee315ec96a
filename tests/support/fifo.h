#pragma once
// A real FIFO (mkfifo) for the tests of reads that must never wait on one,
// and a bound on such a read: a call that still waits in its open after the
// limit fails the test, and the FIFO is then opened for writing (which lets
// a waiting open go on, to an empty read) so the test ends instead of hanging.

#include "core/util/native_names.h"

#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvel::test {

inline void makeFifo(const QString &path) {
  ASSERT_EQ(::mkfifo(nativePath(path).constData(), 0600), 0) << path.toStdString();
}

// Runs call on a thread of its own; true when it returned within the limit.
// Otherwise every FIFO in `fifos` is opened for writing and closed again until
// the call has returned, and false is given.
inline bool finishesWithin(const std::function<void()> &call, const QStringList &fifos,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread worker([&] {
    call();
    const std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  bool inTime;
  {
    std::unique_lock lock(m);
    inTime = cv.wait_for(lock, limit, [&] { return done; });
    while (!done) {
      lock.unlock();
      for (const QString &f : fifos) {
        const int fd = ::open(nativePath(f).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
          ::close(fd);
      }
      lock.lock();
      cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; });
    }
  }
  worker.join();
  return inTime;
}

} // namespace parvel::test
