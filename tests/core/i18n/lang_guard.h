#pragma once

#include "core/i18n/tr.h"

// Sets the UI language for one test and puts the previous one back.
class LangGuard {
public:
  explicit LangGuard(parvel::AppLang lang) : old_(parvel::appLang()) { parvel::setAppLang(lang); }
  ~LangGuard() { parvel::setAppLang(old_); }
  LangGuard(const LangGuard &) = delete;
  LangGuard &operator=(const LangGuard &) = delete;

private:
  parvel::AppLang old_;
};
