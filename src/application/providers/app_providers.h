#pragma once
// The providers through which screens reach the application's services. The
// three long-lived services are made by main and injected; every other value
// is made on first use and kept while the container lives.

#include "application/providers/provider_container.h"
#include "application/shell/library_order.h"
#include "domain/models/book.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace parvel {

class ApiClient;
class AuthService;
class DictionaryService;
class FileAssociation;
struct TextRereads;
class IncomingFileOpens;
class LocalStore;
class SyncBackend;
class SyncService;
class TtsAudioHandler;

// Injected at start; reading one without the injection fails with "main에서 주입".
extern const Provider<LocalStore *> localStoreProvider;
extern const Provider<IncomingFileOpens *> incomingFilesProvider;

// The speech media handler; none unless start-up supplies one (the session
// bus's media player when a bus is reachable).
using TtsAudioHandlerPtr = std::shared_ptr<TtsAudioHandler>;
extern const Provider<TtsAudioHandlerPtr> ttsAudioHandlerProvider;

// The one dictionary service, over the build's addresses.
extern const Provider<std::shared_ptr<DictionaryService>> dictionaryProvider;

extern const Provider<std::shared_ptr<ApiClient>> apiClientProvider;
extern const Provider<std::shared_ptr<AuthService>> authServiceProvider;
extern const Provider<std::shared_ptr<SyncBackend>> syncBackendProvider;
extern const Provider<std::shared_ptr<SyncService>> syncServiceProvider;

// How the reader reads a text book's file again (it holds nothing but the
// stand-ins of tests).
extern const Provider<TextRereads> textRereadsProvider;
// The place in the desktop's open-with lists (the home screen's settings menu).
extern const Provider<std::shared_ptr<FileAssociation>> fileAssociationProvider;

// Settings map "library", key "sort".
extern const StateProvider<LibrarySort> librarySortProvider;
// Every book of the store in the library order.
extern const Provider<QList<Book>> libraryProvider;
// A folder without images that the explorer tab is to enter.
extern const StateProvider<std::optional<QString>> explorerOpenRequestProvider;

// True at once in local-only mode, else whether a session is stored.
extern const FutureProvider<bool> signedInProvider;

} // namespace parvel
