/*
 * Satisfies the two calls made while the database opens, changing nothing.
 */
#include "data/local/legacy_import.h"

namespace parvel {

void LegacyImport::moveSupportFolderIfNeeded(const QString &) {}

void LegacyImport::importBoxesIfNeeded(AppDatabase &) {}

} // namespace parvel
