#pragma once

#include "application/providers/provider_container.h"

namespace parvel {

class LocalStore;

// The one library store, injected at start-up.
// Defined with the other start-up providers (app_providers.cpp).
extern const Provider<LocalStore *> localStoreProvider;

} // namespace parvel
