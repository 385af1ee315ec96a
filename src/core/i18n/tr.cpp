/*
 * Keeps the UI language in one atomic and turns Korean source texts into that language. tr reads
 * the atomic and passes it to trIn, which falls back to the source text when the lookup finds
 * nothing; trf builds on tr and then fills in the values. The conversions from a code or a locale
 * compare against appLangCode, so the codes are spelled in that one switch.
 */
#include "core/i18n/tr.h"

#include "core/i18n/tr_tables.h"

#include <atomic>

namespace parvel {

namespace {
// Relaxed ordering is enough for this variable: it stands alone and no other data is published
// through it.
std::atomic<AppLang> g_lang{AppLang::ko};
}

QString appLangCode(AppLang lang) {
  switch (lang) {
  case AppLang::ko:
    return QStringLiteral("ko");
  case AppLang::en:
    return QStringLiteral("en");
  case AppLang::ja:
    return QStringLiteral("ja");
  case AppLang::zh:
    return QStringLiteral("zh");
  }
  return QStringLiteral("ko");
}

QString appLangLabel(AppLang lang) {
  switch (lang) {
  case AppLang::ko:
    return QStringLiteral("한국어");
  case AppLang::en:
    return QStringLiteral("English");
  case AppLang::ja:
    return QStringLiteral("日本語");
  case AppLang::zh:
    return QStringLiteral("中文");
  }
  return {};
}

QString appLangName(AppLang lang) {
  return QStringLiteral("AppLang.") + appLangCode(lang);
}

// The match is exact: "EN" or "en-US" gives Korean, whereas appLangFromLocale falls back to
// English.
AppLang appLangFromCode(QStringView code) {
  for (AppLang l : {AppLang::ko, AppLang::en, AppLang::ja, AppLang::zh})
    if (code == appLangCode(l))
      return l;
  return AppLang::ko;
}

AppLang appLangFromLocale(const QLocale &locale) {
  // QLocale already maps deprecated codes (iw, in, ji) to the current ones.
  const QString code = QLocale::languageToCode(locale.language());
  for (AppLang l : {AppLang::ko, AppLang::en, AppLang::ja, AppLang::zh})
    if (code == appLangCode(l))
      return l;
  return AppLang::en;
}

AppLang appLangFromDevice() {
  return appLangFromLocale(QLocale::system());
}

QLocale appLangLocale(AppLang lang) {
  return QLocale(appLangCode(lang));
}

AppLang appLang() {
  return g_lang.load(std::memory_order_relaxed);
}
void setAppLang(AppLang lang) {
  g_lang.store(lang, std::memory_order_relaxed);
}

QString tr(const QString &source) {
  return trIn(appLang(), source);
}

QString trIn(AppLang lang, const QString &source) {
  // Korean texts are themselves the lookup keys, so there is nothing to look up.
  if (lang == AppLang::ko)
    return source;
  const QString *hit = i18n::lookup(lang, source);
  return hit ? *hit : source;
}

QString trf(const QString &source, std::initializer_list<TrArg> args) {
  QString out = tr(source);
  // Each replacement works on the result of the previous one; a placeholder
  // without a value stays as it is.
  for (const auto &[name, value] : args)
    out.replace(QLatin1Char('{') + name + QLatin1Char('}'), value.toString());
  return out;
}

} // namespace parvel
