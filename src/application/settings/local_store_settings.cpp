/*
 * Hands out the library store behind the narrow AppSettingsStore interface.
 */
#include "application/settings/local_store_settings.h"

namespace parvel {

std::shared_ptr<AppSettingsStore> settingsOfStore(LocalStore &store) {
  return std::make_shared<LocalStoreSettings>(store);
}

} // namespace parvel
