#include "core/util/app_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace parvel {

namespace {

std::mutex &logMutex() {
  static std::mutex m;
  return m;
}

} // namespace

QString appLogDirFor(const QString &stateHome, const QString &home, const QString &runtimeDir) {
  // Relative values are to be ignored, as the base-directory rules say.
  if (QDir::isAbsolutePath(stateHome))
    return stateHome + QStringLiteral("/parvel");
  if (QDir::isAbsolutePath(home))
    return home + QStringLiteral("/.local/state/parvel");
  if (QDir::isAbsolutePath(runtimeDir))
    return runtimeDir + QStringLiteral("/parvel");
  return {};
}

QString appLogPathFor(const QString &tempDir) {
  QString dir = tempDir;
  if (dir.isEmpty())
    dir = appLogDirFor(qEnvironmentVariable("XDG_STATE_HOME"), qEnvironmentVariable("HOME"),
                       qEnvironmentVariable("XDG_RUNTIME_DIR"));
  if (dir.isEmpty())
    dir = QDir::tempPath();
  return dir + QStringLiteral("/parvel_errors.log");
}

QString appLogPath() {
  static const QString path = [] {
    const QString temp = qEnvironmentVariable("TEMP");
    const QString p = appLogPathFor(temp);
    // The user's own folder is made for the user alone; a given TEMP is
    // taken as it is.
    if (temp.isEmpty()) {
      const QByteArray dir = QFile::encodeName(QFileInfo(p).path());
      if (QDir().mkpath(QFileInfo(p).path()))
        ::chmod(dir.constData(), 0700);
    }
    return p;
  }();
  return path;
}

QString formatLogEntry(Instant at, const QString &message) {
  const qint64 ms = at.millis();
  const int subMicros = int(at.micros() - ms * 1000);
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
  const QDate d = local.date();
  const QTime t = local.time();
  QString stamp = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year(), d.month(), d.day(),
                                    t.hour(), t.minute(), t.second(), t.msec());
  if (subMicros != 0)
    stamp += QString::asprintf("%03d", subMicros);
  return QLatin1Char('[') + stamp + QStringLiteral("] ") + message + QLatin1Char('\n');
}

namespace {

// Opens the log for appending without following a link, and only when it is
// the user's own plain file with no other name: in a folder another user can
// write to, a planted link or file must never take the entries elsewhere.
int openOwnLog(const QByteArray &name, int flags) {
  const int fd =
      ::open(name.constData(), flags | O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0)
    return -1;
  struct stat st = {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Appends in one write; with `sync`, also syncs the file before closing it.
bool writeEntry(const QByteArray &name, const QByteArray &bytes, bool sync) {
  std::lock_guard lock(logMutex());
  const int fd = openOwnLog(name, O_CREAT);
  if (fd < 0)
    return false;
  // O_APPEND places every write at the current end, also for other processes.
  const char *p = bytes.constData();
  qsizetype left = bytes.size();
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, size_t(left));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= n;
  }
  if (ok && sync && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
    ok = false;
  ::close(fd);
  return ok;
}

// Syncs the log files written to on a thread of its own, a burst of entries
// in one sync. Made once and never destroyed: its thread may outlive the
// statics of a process that ends.
class LogSyncer {
public:
  static LogSyncer &instance() {
    static LogSyncer *syncer = new LogSyncer;
    return *syncer;
  }

  void request(const QByteArray &name) {
    std::lock_guard lock(mutex_);
    if (!pending_.contains(name))
      pending_.push_back(name);
    ++requested_;
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
      // A process that ends normally leaves its last entries on disk.
      std::atexit([] { LogSyncer::instance().waitSynced(std::chrono::seconds(1)); });
    }
    wake_.notify_one();
  }

  bool waitSynced(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const quint64 target = requested_;
    return done_.wait_for(lock, limit, [&] { return synced_ >= target; });
  }

private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !pending_.isEmpty(); });
      const QList<QByteArray> names = std::exchange(pending_, {});
      const quint64 covered = requested_;
      lock.unlock();
      for (const QByteArray &name : names) {
        const int fd = openOwnLog(name, 0);
        if (fd >= 0) {
          ::fsync(fd);
          ::close(fd);
        }
      }
      lock.lock();
      synced_ = covered;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  QList<QByteArray> pending_;
  quint64 requested_ = 0;
  quint64 synced_ = 0;
  bool started_ = false;
};

} // namespace

bool appendToLog(const QString &path, const QString &text) {
  return writeEntry(QFile::encodeName(path), text.toUtf8(), true);
}

void appLog(const QString &message) {
  try {
    const QByteArray name = QFile::encodeName(appLogPath());
    if (writeEntry(name, formatLogEntry(Instant::now(), message).toUtf8(), false))
      LogSyncer::instance().request(name);
  } catch (...) {
    // The log is the last resort; nothing to report a failure to.
  }
}

bool waitForAppLogSync(std::chrono::milliseconds limit) {
  return LogSyncer::instance().waitSynced(limit);
}

QString logValue(QStringView value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    const char16_t u = c.unicode();
    // A byte of a name that is not UTF-8 (see native_names), as that byte.
    const bool lone = (c.isHighSurrogate() && (i + 1 == value.size() || !value[i + 1].isLowSurrogate())) ||
                      (c.isLowSurrogate() && (i == 0 || !value[i - 1].isHighSurrogate()));
    if (lone) {
      out += u >= 0xDC80 && u <= 0xDCFF
                 ? QStringLiteral("\\x%1").arg(int(u - 0xDC00), 2, 16, QLatin1Char('0'))
                 : QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
      continue;
    }
    const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F);
    const bool breaking = u == 0x2028 || u == 0x2029;
    const bool direction = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
    if (u == u'\\') {
      out += QStringLiteral("\\\\");
    } else if (u == u'\n') {
      out += QStringLiteral("\\n");
    } else if (u == u'\r') {
      out += QStringLiteral("\\r");
    } else if (u == u'\t') {
      out += QStringLiteral("\\t");
    } else if (control) {
      out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
    } else if (breaking || direction) {
      out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

QString startLogLine(qint64 pid, const QStringList &args) {
  QStringList shown;
  shown.reserve(args.size());
  for (const QString &a : args)
    shown << logValue(a);
  return QStringLiteral("START pid=%1 args=[%2]").arg(pid).arg(shown.join(QStringLiteral(", ")));
}

} // namespace parvel
