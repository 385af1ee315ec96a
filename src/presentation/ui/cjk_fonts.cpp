/*
 * Maps the UI language to a script and the script to one Noto Sans CJK family, then sets that
 * family on the application font.
 */
#include "presentation/ui/cjk_fonts.h"

#include <QApplication>
#include <QFont>

namespace parvel {

QString cjkFamily(CjkScript script) {
  // There is no default label, so a compiler can warn when a new script is not handled here.
  switch (script) {
  case CjkScript::japanese:
    return QStringLiteral("Noto Sans CJK JP");
  case CjkScript::simplifiedChinese:
    return QStringLiteral("Noto Sans CJK SC");
  case CjkScript::traditionalChinese:
    return QStringLiteral("Noto Sans CJK TC");
  case CjkScript::korean:
  case CjkScript::none:
    break;
  }
  return QStringLiteral("Noto Sans CJK KR");
}

CjkScript uiScript(AppLang lang) {
  switch (lang) {
  case AppLang::ja:
    return CjkScript::japanese;
  case AppLang::zh:
    return CjkScript::simplifiedChinese;
  case AppLang::ko:
  case AppLang::en:
    break;
  }
  return CjkScript::korean;
}

void applyUiFont(AppLang lang) {
  QFont f = QApplication::font();
  const QString family = cjkFamily(uiScript(lang));
  // Skips the change when the font already has just this family, since setting an application font
  // makes the widgets update.
  if (f.families() == QStringList{family})
    return;
  f.setFamilies({family});
  QApplication::setFont(f);
}

} // namespace parvel
