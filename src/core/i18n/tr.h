#pragma once

#include <QLocale>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <utility>

namespace parvel {

// The UI languages, in this order.
enum class AppLang { ko, en, ja, zh };

QString appLangCode(AppLang lang);  // "ko", "en", "ja", "zh"
QString appLangLabel(AppLang lang); // the language's own name
QString appLangName(AppLang lang);  // "AppLang.ko"
AppLang appLangFromCode(QStringView code);
AppLang appLangFromDevice();
// The UI language for a locale: its language when it is one of ours, else English.
AppLang appLangFromLocale(const QLocale &locale);
QLocale appLangLocale(AppLang lang);

// The process-wide UI language; read from any thread, written on the GUI thread.
AppLang appLang();
void setAppLang(AppLang lang);

// Translates a Korean source text into the current language; a text without
// an entry stays Korean.
QString tr(const QString &source);
// The same in a given language, whatever the current one (texts written for
// every language at once, as a desktop entry's).
QString trIn(AppLang lang, const QString &source);

// tr, then fills "{name}" placeholders in the given order; non-text values are
// inserted in their text form.
using TrArg = std::pair<QString, QVariant>;
QString trf(const QString &source, std::initializer_list<TrArg> args);

} // namespace parvel
