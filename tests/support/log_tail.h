#pragma once

#include "core/util/app_log.h"

#include <QFile>
#include <QString>
#include <QStringList>

namespace parvel::test {

// What the application log gained since the reader was made.
class LogTail {
public:
  LogTail() : start_(QFile(appLogPath()).size()) {}
  QString text() const {
    QFile f(appLogPath());
    if (!f.open(QIODevice::ReadOnly) || !f.seek(start_))
      return {};
    return QString::fromUtf8(f.readAll());
  }
  // The messages of the lines gained, without their "[time level] " head.
  QStringList entries() const {
    QStringList out;
    for (const QString &line : text().split(u'\n'))
      if (line.startsWith(u'[') && line.contains(QStringLiteral("] ")))
        out << line.mid(line.indexOf(QStringLiteral("] ")) + 2);
    return out;
  }

private:
  qint64 start_;
};

} // namespace parvel::test
