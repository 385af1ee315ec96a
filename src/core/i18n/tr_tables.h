#pragma once

#include "core/i18n/tr.h"

#include <span>
#include <string_view>

namespace parvel::i18n {

// One row of the translation data: a source text (or a service error code)
// and its English, Japanese and Chinese (Simplified) texts.
struct TrRow {
  std::u16string_view key;
  std::u16string_view en;
  std::u16string_view ja;
  std::u16string_view zh;

  std::u16string_view text(AppLang lang) const;
};

// The rows built into the program from translations.json: the Korean UI texts
// in UTF-16 order, and the service's error codes that the account screens
// translate.
std::span<const TrRow> uiTexts();
std::span<const TrRow> serviceErrors();

// The translation of a source text in a non-Korean language, or null. The
// pointer stays valid for the life of the process.
const QString *lookup(AppLang lang, const QString &source);

} // namespace parvel::i18n
