/*
 * The host name is read on the first call and kept until the process ends.
 */
#include "domain/models/reading_progress.h"

#include <QSysInfo>

namespace parvel {

QString thisDeviceName() {
  static const QString name = [] {
    const QString host = QSysInfo::machineHostName().trimmed();
    return host.isEmpty() ? QStringLiteral("Linux") : host;
  }();
  return name;
}

} // namespace parvel
