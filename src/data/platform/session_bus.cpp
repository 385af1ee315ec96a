/*
 * Decides from the environment and the runtime directory whether a session bus exists, and
 * disables the bus address when none does.
 */
#include "data/platform/session_bus.h"

#include <QFile>
#include <QString>
#include <QtGlobal>

#include <sys/stat.h>

namespace parvel {

bool sessionBusKnown() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
    return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty())
    return false;
  struct stat st {};
  // The type is checked too: a plain file named "bus" does not count.
  return ::stat(QFile::encodeName(runtime + QStringLiteral("/bus")).constData(), &st) == 0 &&
         S_ISSOCK(st.st_mode);
}

void keepLibrariesFromStartingASessionBus() {
  if (!sessionBusKnown())
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

} // namespace parvel
