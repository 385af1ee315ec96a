#pragma once

#include "application/providers/local_store_provider.h"
#include "application/providers/notifier.h"
#include "application/providers/provider_container.h"
#include "application/settings/key_bindings.h"

namespace parvel {

class LocalStore;

// The key bindings of the reader and the image viewer, stored whole under "keys".
class KeyBindingsNotifier : public StateNotifier<KeyBindings> {
  Q_OBJECT
public:
  explicit KeyBindingsNotifier(LocalStore &store, QObject *parent = nullptr);

  // Binds key to action, swapping with the action that held it; saves. The
  // state is replaced (and listeners told) even when nothing moved.
  void setKey(KeyAction action, const LogicalKey &key);
  // The default bindings; saves all eight.
  void reset();

private:
  void save();
  LocalStore &store_;
};

inline const NotifierProvider<KeyBindingsNotifier> keyBindingsProvider{
    [](ProviderRef ref) { return std::make_unique<KeyBindingsNotifier>(*ref.watch(localStoreProvider)); }};

} // namespace parvel
