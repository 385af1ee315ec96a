#include "core/i18n/tr_tables.h"

#include <QHash>

namespace parvel::i18n {

// Filled from the translation data file.
const QString *lookup(AppLang, const QString &) { return nullptr; }

} // namespace parvel::i18n
