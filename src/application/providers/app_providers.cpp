#include "application/providers/app_providers.h"

#include "application/library/early_library.h"
#include "application/settings/local_store_settings.h"
#include "data/dict/dictionary_service.h"
#include "data/local/formats/format_registry.h"
#include "data/local/store/local_store.h"
#include "data/platform/file_association.h"
#include "data/remote/api_client.h"
#include "data/remote/auth_service.h"
#include "data/remote/secret_store.h"
#include "data/sync/store_series_sync.h"
#include "data/sync/sync_backend.h"
#include "data/sync/sync_service.h"
#include "data/tts/tts_audio_handler.h"

namespace parvel {

namespace {

// The client of the product's service together with the credential storage it reads.
struct ServiceClient {
  KeychainSecretStore secrets;
  ApiClient api{secrets};
};

QCoro::Task<bool> askSession(std::shared_ptr<AuthService> auth) {
  co_return co_await auth->hasSession();
}

QCoro::Task<bool> answer(bool value) {
  co_return value;
}

} // namespace

const Provider<LocalStore *> localStoreProvider{Provider<LocalStore *>::injected()};
const Provider<IncomingFileOpens *> incomingFilesProvider{Provider<IncomingFileOpens *>::injected()};
const Provider<TtsAudioHandlerPtr> ttsAudioHandlerProvider{[](ProviderRef) { return TtsAudioHandlerPtr(); }};
const Provider<std::shared_ptr<DictionaryService>> dictionaryProvider{
    [](ProviderRef) { return std::make_shared<DictionaryService>(); }};

const Provider<std::shared_ptr<ApiClient>> apiClientProvider{[](ProviderRef) {
  auto client = std::make_shared<ServiceClient>();
  return std::shared_ptr<ApiClient>(client, &client->api);
}};

const Provider<std::shared_ptr<AuthService>> authServiceProvider{[](ProviderRef ref) {
  std::shared_ptr<ApiClient> api = ref.watch(apiClientProvider);
  // The service keeps its client alive.
  return std::shared_ptr<AuthService>(new AuthService(*api), [api](AuthService *p) { delete p; });
}};

const Provider<std::shared_ptr<SyncBackend>> syncBackendProvider{[](ProviderRef ref) {
  std::shared_ptr<ApiClient> api = ref.watch(apiClientProvider);
  return std::shared_ptr<SyncBackend>(new RestSyncBackend(*api), [api](SyncBackend *p) { delete p; });
}};

const Provider<std::shared_ptr<SyncService>> syncServiceProvider{[](ProviderRef ref) {
  LocalStore *store = ref.watch(localStoreProvider);
  std::shared_ptr<SyncBackend> backend = ref.watch(syncBackendProvider);
  std::shared_ptr<AuthService> auth = ref.watch(authServiceProvider);
  auto series = std::make_shared<StoreSeriesSync>(*store);
  // Local-only mode has no session by definition: the credential storage (and
  // so the network) is never asked, whatever tokens an earlier sign-in left.
  auto session = [auth, store]() -> QCoro::Task<bool> {
    return store->localMode() ? answer(false) : auth->hasSession();
  };
  auto *sync =
      new SyncService(*store, *backend, session, QString::fromLatin1(kLegacyDeviceName), series.get());
  return std::shared_ptr<SyncService>(sync, [backend, auth, series](SyncService *p) { delete p; });
}};

const Provider<TextRereads> textRereadsProvider{[](ProviderRef) { return TextRereads(); }};

const Provider<std::shared_ptr<FileAssociation>> fileAssociationProvider{
    [](ProviderRef) { return std::shared_ptr<FileAssociation>(std::make_shared<DesktopFileAssociation>()); }};

const StateProvider<LibrarySort> librarySortProvider{[](ProviderRef ref) {
  LocalStoreSettings settings(*ref.watch(localStoreProvider));
  return readLibrarySort(settings);
}};

const Provider<QList<Book>> libraryProvider{[](ProviderRef ref) {
  LocalStore *store = ref.watch(localStoreProvider);
  const LibrarySort sort = ref.watch(librarySortProvider);
  // The list read while the window was made, while it is still the library's.
  std::optional<QList<Book>> books = EarlyLibrary::takeAll(sort, store->changeStamp());
  // Else one query for the books and the times the "recent" order needs.
  if (!books)
    books = sortLibrary(store->allBooksWithLastRead(), sort);
  // Its first rows are what the exit keeps for the next start.
  EarlyLibrary::noteListed(*store, sort, *books);
  return std::move(*books);
}};

const StateProvider<std::optional<QString>> explorerOpenRequestProvider{
    [](ProviderRef) { return std::optional<QString>(); }};

const FutureProvider<bool> signedInProvider{[](ProviderRef ref) {
  LocalStore *store = ref.watch(localStoreProvider);
  if (store->localMode())
    return answer(true); // the credential storage is not asked
  return askSession(ref.watch(authServiceProvider));
}};

} // namespace parvel
