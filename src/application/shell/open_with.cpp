/*
 * Passes the open-with questions and changes on to a FileAssociation read once from the providers.
 * The pointer may be null where the desktop has no such lists, and both queries then answer false.
 */
#include "application/shell/open_with.h"

#include "application/providers/app_providers.h"
#include "data/platform/file_association.h"

namespace parvel {

OpenWithEntry::OpenWithEntry(ProviderContainer &ref) : association_(ref.read(fileAssociationProvider)) {}

OpenWithEntry::~OpenWithEntry() = default;

bool OpenWithEntry::registered() const {
  return association_ && association_->isRegistered();
}

bool OpenWithEntry::stale() const {
  return association_ && association_->isStale();
}

// Needs an association: available() has to be true before this or unregisterTypes is called.
void OpenWithEntry::registerTypes() {
  association_->registerTypes();
}

void OpenWithEntry::unregisterTypes() {
  association_->unregisterTypes();
}

QStringList OpenWithEntry::extensions() {
  return associatedExtensions();
}

QString OpenWithEntry::entryFileName() {
  return applicationDesktopFileName();
}

QStringList OpenWithEntry::mimeTypes() {
  return associatedMimeTypes();
}

} // namespace parvel
