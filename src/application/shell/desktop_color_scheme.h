#pragma once
// The desktop's light or dark preference, from the XDG desktop portal,
// followed while running.

#include "domain/models/color_scheme_preference.h"

#include <QDBusConnection>
#include <QObject>

#include <optional>

namespace parvel {

class SystemColorScheme;

class DesktopColorScheme : public QObject {
  Q_OBJECT
public:
  explicit DesktopColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
  ~DesktopColorScheme() override;

  // Subscribes to changes and asks for the current value without waiting for
  // the answer (a desktop without the portal simply never answers).
  void start();
  // None until the portal has answered or reported a change.
  std::optional<ColorSchemePreference> preference() const;

signals:
  void changed(parvel::ColorSchemePreference preference);

private:
  SystemColorScheme *system_;
};

} // namespace parvel
