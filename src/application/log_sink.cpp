/*
 * Appends time-stamped UTF-8 lines to a log in the temporary folder, opening and closing the file
 * for each entry.
 */
#include "application/log_sink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace parvel {

QString logFilePath() {
  const QString temp = qEnvironmentVariable("TEMP");
  return (temp.isEmpty() ? QDir::tempPath() : temp) + QStringLiteral("/parvel_errors.log");
}

void logLine(const QString &message) {
  QFile file(logFilePath());
  // An entry whose file cannot be opened is dropped silently.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
    return;
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  file.write(QStringLiteral("[%1] %2\n").arg(stamp, message).toUtf8());
  file.flush();
}

} // namespace parvel
