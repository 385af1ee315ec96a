/*
 * Keeps the start-with-session setting as a desktop entry in the autostart folder, with the file
 * itself as the only state. isOn() reads it afresh on each call, so changes made by the desktop's
 * own settings are seen.
 */
#include "data/platform/autostart_entry.h"

#include "data/platform/desktop_entry.h"

#include <QCoreApplication>
#include <QFile>

namespace parvel {

// With an empty executable the QCoreApplication object must already exist, because the path is
// taken from it.
XdgAutostartEntry::XdgAutostartEntry(QString executable, QString configHome)
    : executable_(executable.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(executable)),
      configHome_(configHome.isEmpty() ? xdgConfigHome() : std::move(configHome)) {}

QString XdgAutostartEntry::filePath() const {
  return configHome_ + QStringLiteral("/autostart/parvel.desktop");
}

bool XdgAutostartEntry::isOn() const {
  const auto keys = readDesktopEntry(filePath());
  if (!keys)
    return false;
  // Desktops switch an entry off by marking it hidden rather than removing it.
  if (desktopValue(*keys, QStringLiteral("Hidden")) == QLatin1String("true") ||
      desktopValue(*keys, QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false"))
    return false;
  // An entry without a command can start nothing, so it counts as off.
  return !desktopValue(*keys, QStringLiteral("Exec")).value_or(QString()).isEmpty();
}

void XdgAutostartEntry::setOn(bool on) {
  if (!on) {
    QFile::remove(filePath());
    return;
  }
  // The whole file is replaced, so a Hidden=true left by the desktop disappears and isOn() gives
  // true again.
  writeDesktopEntry(
      filePath(), {
                      {QStringLiteral("Type"), QStringLiteral("Application")},
                      {QStringLiteral("Name"), QStringLiteral("Parvel")},
                      {QStringLiteral("Exec"), desktopExecArgument(executable_) + QStringLiteral(" --tray")},
                      {QStringLiteral("Terminal"), QStringLiteral("false")},
                      {QStringLiteral("X-GNOME-Autostart-enabled"), QStringLiteral("true")},
                  });
}

} // namespace parvel
