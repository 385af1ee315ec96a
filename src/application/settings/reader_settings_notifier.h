#pragma once

#include "application/providers/local_store_provider.h"
#include "application/providers/notifier.h"
#include "application/providers/provider_container.h"
#include "application/settings/reader_settings.h"

#include <functional>

namespace parvel {

class LocalStore;

// The reader settings of the whole process, stored whole under "reader".
class ReaderSettingsNotifier : public StateNotifier<ReaderSettings> {
  Q_OBJECT
public:
  // Reads "reader" (the defaults when nothing or something unreadable is stored).
  explicit ReaderSettingsNotifier(LocalStore &store, QObject *parent = nullptr);

  // Replaces the state by transform(state) and tells every listener, also when
  // nothing differs; mirrors the custom colours; writes "reader" whole. A
  // failed write is logged and the new state stays.
  void update(const std::function<ReaderSettings(const ReaderSettings &)> &transform);

private:
  LocalStore &store_;
};

inline const NotifierProvider<ReaderSettingsNotifier> readerSettingsProvider{
    [](ProviderRef ref) { return std::make_unique<ReaderSettingsNotifier>(*ref.watch(localStoreProvider)); }};

} // namespace parvel
