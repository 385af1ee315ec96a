#include "core/util/app_log.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace parvel {

namespace {

std::mutex &logMutex() {
  static std::mutex m;
  return m;
}

} // namespace

QString appLogPathFor(const QString &tempDir) {
  const QString dir = tempDir.isEmpty() ? QDir::tempPath() : tempDir;
  return dir + QStringLiteral("/parvel_errors.log");
}

QString appLogPath() {
  static const QString path = appLogPathFor(qEnvironmentVariable("TEMP"));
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

bool appendToLog(const QString &path, const QString &text) {
  const QByteArray name = QFile::encodeName(path);
  const QByteArray bytes = text.toUtf8();
  std::lock_guard lock(logMutex());
  const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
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
  if (ok && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
    ok = false;
  ::close(fd);
  return ok;
}

void appLog(const QString &message) {
  try {
    appendToLog(appLogPath(), formatLogEntry(Instant::now(), message));
  } catch (...) {
    // The log is the last resort; nothing to report a failure to.
  }
}

QString logValue(QStringView value) {
  QString out;
  out.reserve(value.size());
  for (QChar c : value) {
    const char16_t u = c.unicode();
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
