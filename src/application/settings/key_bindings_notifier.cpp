/*
 * Loads the key bindings once at construction and saves them whole after each change. setKey and
 * reset replace the state before calling save, which reads the state it is to write.
 */
#include "application/settings/key_bindings_notifier.h"

#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "data/local/store/local_store.h"

namespace parvel {

namespace {

const QString kKey = QStringLiteral("keys");

// Runs while the base class is being initialised, before store_ is set, so it takes the store as a
// parameter.
KeyBindings load(LocalStore &store) {
  try {
    return KeyBindings::fromStore(store.readSettings(kKey));
  } catch (const std::exception &e) {
    appLogf(QStringLiteral("key bindings unreadable: %1"), errorText(e));
    return KeyBindings::defaults();
  }
}

} // namespace

KeyBindingsNotifier::KeyBindingsNotifier(LocalStore &store, QObject *parent)
    : StateNotifier<KeyBindings>(load(store), parent), store_(store) {}

void KeyBindingsNotifier::setKey(KeyAction action, const LogicalKey &key) {
  setState(state().withKey(action, key));
  save();
}

void KeyBindingsNotifier::reset() {
  setState(KeyBindings::defaults());
  save();
}

// The callback owns its copy of the members, so later state changes do not alter it.
void KeyBindingsNotifier::save() {
  // Refused by the disk: kept and written with the next write, and told.
  store_.writeOrKeep(
      LocalStore::KeptWrite::settings, kKey,
      [members = state().toMembers()](LocalStore &store) { store.saveSettings(kKey, members); });
}

} // namespace parvel
