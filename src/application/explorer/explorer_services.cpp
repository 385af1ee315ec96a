/*
 * Holds the one clipboard that tabs share, announcing each set or clear through changed(), and the
 * provider that makes the file manager object.
 */
#include "application/explorer/explorer_services.h"

#include "data/platform/file_manager_reveal.h"

namespace parvel::explorer {

Clipboard &Clipboard::instance() {
  static Clipboard clipboard;
  return clipboard;
}

// An empty list leaves the earlier value in place, so stored paths are never empty.
void Clipboard::set(bool cut, const QStringList &paths) {
  if (paths.isEmpty())
    return;
  value_ = ClipboardValue{cut, paths};
  emit changed();
}

void Clipboard::clear() {
  if (!value_)
    return;
  value_.reset();
  emit changed();
}

const Provider<std::shared_ptr<FileManagerReveal>> fileManagerRevealProvider{
    [](ProviderRef) { return std::make_shared<FileManagerReveal>(); }};

} // namespace parvel::explorer
