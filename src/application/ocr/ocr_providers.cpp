/*
 * Binds the secret store provider to a keychain-backed store, handed out as its SecretStore
 * interface.
 */
#include "application/ocr/ocr_providers.h"

#include "data/remote/secret_store.h"

namespace parvel {

const Provider<std::shared_ptr<SecretStore>> ocrSecretStoreProvider{
    [](ProviderRef) { return std::shared_ptr<SecretStore>(std::make_shared<KeychainSecretStore>()); }};

} // namespace parvel
