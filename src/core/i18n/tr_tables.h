#pragma once

#include "core/i18n/tr.h"

namespace parvel::i18n {

// The translation of a source text in a non-Korean language, or null.
const QString *lookup(AppLang lang, const QString &source);

} // namespace parvel::i18n
