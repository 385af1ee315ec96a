#include "application/settings/reader_settings_notifier.h"

#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "data/local/store/local_store.h"

namespace parvel {

namespace {

const QString kKey = QStringLiteral("reader");

ReaderSettings load(LocalStore &store) {
  try {
    return ReaderSettings::fromMap(store.readSettings(kKey));
  } catch (const std::exception &e) {
    // Only well-formed objects are ever written; anything else gives the defaults.
    appLogf(QStringLiteral("reader settings unreadable: %1"), errorText(e));
    return ReaderSettings();
  }
}

void mirrorCustomTheme(const ReaderSettings &s) {
  CustomReaderTheme::mirror(QRgb(s.customBg), QRgb(s.customFg));
}

} // namespace

ReaderSettingsNotifier::ReaderSettingsNotifier(LocalStore &store, QObject *parent)
    : StateNotifier<ReaderSettings>(load(store), parent), store_(store) {
  mirrorCustomTheme(state());
}

void ReaderSettingsNotifier::update(const std::function<ReaderSettings(const ReaderSettings &)> &transform) {
  ReaderSettings next = transform(state());
  // Listeners read the custom colours while they are told: mirror them first.
  mirrorCustomTheme(next);
  setState(std::move(next));
  // Refused by the disk: kept and written with the next write, and told.
  store_.writeOrKeep(
      LocalStore::KeptWrite::settings, kKey,
      [members = state().toMembers()](LocalStore &store) { store.saveSettings(kKey, members); });
}

} // namespace parvel
