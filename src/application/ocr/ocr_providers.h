#pragma once

#include "application/providers/provider_container.h"

#include <memory>

namespace parvel {

class SecretStore;

// Where the recognition settings live: the desktop's Secret Service
// (QtKeychain, no plaintext fallback); tests put an in-memory store here.
extern const Provider<std::shared_ptr<SecretStore>> ocrSecretStoreProvider;

} // namespace parvel
