/*
 * Checks which CJK script is picked for a text, first on short samples and then on a whole book. A
 * few characters of another script must not tip the result: two Hangul syllables or a single kana
 * leave a Chinese sentence Chinese.
 */
#include "core/text/cjk_script.h"

#include <QString>

#include <gtest/gtest.h>

namespace parvel {
namespace {

TEST(CjkScript, TheScriptOfATextDecidesItsFont) {
  const struct {
    const char *name;
    const char *text;
    CjkScript script;
  } cases[] = {
      {"Korean", "그는 천천히 창밖을 바라보았다. 바람이 불었다.", CjkScript::korean},
      {"Korean with Hanja", "大韓民國 憲法 第一條: 대한민국은 민주공화국이다.", CjkScript::korean},
      {"Japanese", "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。", CjkScript::japanese},
      {"Simplified Chinese", "他说这个国家的人们都会来。我们还没有见过这样的事。",
       CjkScript::simplifiedChinese},
      {"Traditional Chinese", "他說這個國家的人們都會來。我們還沒有見過這樣的事。",
       CjkScript::traditionalChinese},
      {"Chinese of shared forms only", "天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。",
       CjkScript::simplifiedChinese},
      {"Chinese quoting a Korean name", "他说这是김치的做法，我们都会来吃这个国家的菜。",
       CjkScript::simplifiedChinese},
      {"Chinese with one kana", "他说这个国家的人们都会来の我们还没有见过这样的事。",
       CjkScript::simplifiedChinese},
      {"kana only", "ひらがな カタカナ", CjkScript::japanese},
      {"Latin", "It was a bright cold day in April.", CjkScript::none},
      {"empty", "", CjkScript::none},
  };
  for (const auto &c : cases)
    EXPECT_EQ(dominantCjkScript(QString::fromUtf8(c.text)), c.script) << c.name;
}

TEST(CjkScript, ABookIsJudgedBySpreadWindowsNotItsLatinFrontMatter) {
  QString book = QString(40000, u'a');
  for (int i = 0; i < 20000; ++i)
    book += QStringLiteral("他說這個國家的人們都會來。");
  // The book is 40,000 Latin letters followed by 20,000 × 13 = 260,000 units of Chinese, so its
  // first 16,384 units hold no CJK character. Judging it by its opening alone would therefore give
  // none.
  EXPECT_EQ(dominantCjkScript(QStringView(book).left(16384)), CjkScript::none);
  EXPECT_EQ(dominantCjkScriptOfBook(book), CjkScript::traditionalChinese);
  EXPECT_EQ(dominantCjkScriptOfBook(QStringLiteral("짧은 글")), CjkScript::korean);
}

} // namespace
} // namespace parvel
