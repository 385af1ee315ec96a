#pragma once
// For the tests that start the built application as a process: waiting on a
// condition the process brings about, and reading what it wrote.

#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QThread>

#include <functional>

namespace parvel::test {

// Polls cond every 50 ms for at most ms milliseconds, without running this
// process's event loop (the work happens in the other process).
inline bool waitFor(const std::function<bool()> &cond, int ms) {
  QDeadlineTimer deadline(ms);
  while (!cond()) {
    if (deadline.hasExpired())
      return false;
    QThread::msleep(50);
  }
  return true;
}

// A file's whole text as UTF-8; empty when it cannot be read.
inline QString readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace parvel::test
