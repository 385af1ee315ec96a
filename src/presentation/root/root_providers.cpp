/*
 * Defines the provider for the injected tray service and the one that builds the language notifier
 * from the stored settings, with a callback that refreshes the tray menu.
 */
#include "presentation/root/root_providers.h"

#include "application/providers/app_providers.h"
#include "application/settings/app_settings_store.h"
#include "presentation/shell/window_tray_service.h"

#include <QPointer>

namespace parvel {

const Provider<WindowTrayService *> windowTrayProvider{Provider<WindowTrayService *>::injected()};

const NotifierProvider<AppLangNotifier> appLangProvider{[](ProviderRef ref) {
  LocalStore *store = ref.watch(localStoreProvider);
  // Guarded, so the callback does nothing once the service is gone.
  QPointer<WindowTrayService> tray = ref.watch(windowTrayProvider);
  return std::make_unique<AppLangNotifier>(settingsOfStore(*store), [tray] {
    if (tray)
      tray->refreshMenu();
  });
}};

} // namespace parvel
