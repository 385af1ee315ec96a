/*
 * Swaps the application's Qt translator: the installed one is removed first, so a failed load
 * leaves none active and Qt's texts stay in their built-in English.
 */
#include "application/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace parvel {

namespace {
std::unique_ptr<QTranslator> g_installed;
}

bool installQtTranslations(AppLang lang) {
  if (g_installed) {
    QCoreApplication::removeTranslator(g_installed.get());
    g_installed.reset();
  }
  if (lang == AppLang::en)
    return true;
  auto translator = std::make_unique<QTranslator>();
  // The locale form finds "qtbase_zh_CN" for Chinese as well as "qtbase_ko".
  if (!translator->load(appLangLocale(lang), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  QCoreApplication::installTranslator(translator.get());
  // Kept here because installTranslator takes no ownership; the object must outlive its
  // installation.
  g_installed = std::move(translator);
  return true;
}

} // namespace parvel
