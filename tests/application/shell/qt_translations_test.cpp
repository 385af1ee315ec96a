/*
 * Installs the translations of four languages in turn and checks that one of Qt's own texts
 * follows each switch.
 */
#include "application/qt_translations.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

QString qtCancel() {
  return QCoreApplication::translate("QPlatformTheme", "Cancel");
}

TEST(QtTranslations, QtsOwnTextsFollowTheLanguage) {
  ASSERT_TRUE(installQtTranslations(AppLang::ko));
  EXPECT_EQ(qtCancel(), "취소");
  ASSERT_TRUE(installQtTranslations(AppLang::ja));
  EXPECT_EQ(qtCancel(), "キャンセル");
  ASSERT_TRUE(installQtTranslations(AppLang::zh));
  EXPECT_EQ(qtCancel(), "取消");
  // English equals the source text, so this also shows that the Chinese translation no longer
  // answers.
  ASSERT_TRUE(installQtTranslations(AppLang::en));
  EXPECT_EQ(qtCancel(), "Cancel");
}

} // namespace
