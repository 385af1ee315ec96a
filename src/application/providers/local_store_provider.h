#pragma once

#include "application/providers/provider_container.h"

namespace parvel {

class LocalStore;

// The one library store, injected at start-up.
inline const Provider<LocalStore *> localStoreProvider{Provider<LocalStore *>::injected()};

} // namespace parvel
