#pragma once

#include "core/i18n/tr.h"

namespace parvel {

// Makes Qt's own texts (standard buttons, file dialogs, context menus) speak
// the given language, replacing the translation installed before. Answers
// whether a translation was found; English needs none.
bool installQtTranslations(AppLang lang);

} // namespace parvel
