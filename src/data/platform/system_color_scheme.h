#pragma once
// The desktop's light or dark preference, from the XDG desktop portal's
// "org.freedesktop.appearance" "color-scheme" setting, followed while running.

#include "domain/models/color_scheme_preference.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace parvel {

class SystemColorScheme : public QObject {
  Q_OBJECT
public:
  static constexpr const char *kService = "org.freedesktop.portal.Desktop";
  static constexpr const char *kPath = "/org/freedesktop/portal/desktop";
  static constexpr const char *kInterface = "org.freedesktop.portal.Settings";
  static constexpr const char *kNamespace = "org.freedesktop.appearance";
  static constexpr const char *kKey = "color-scheme";

  explicit SystemColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

  // Subscribes to changes and asks for the current value without waiting for
  // the answer (a desktop without the portal simply never answers).
  void start();
  // None until the portal has answered or reported a change.
  std::optional<ColorSchemePreference> preference() const { return preference_; }

signals:
  void changed(parvel::ColorSchemePreference preference);

private slots:
  void onSettingChanged(const QDBusMessage &message);

private:
  void take(QVariant value);

  QDBusConnection bus_;
  std::optional<ColorSchemePreference> preference_;
};

} // namespace parvel
