/*
 * Checks how interface text is translated: tr looks a Korean source text up for the current
 * language and falls back to that text, and trf then fills named placeholders in the result. The
 * language is state shared by all threads, so tests that translate first put a LangGuard in place.
 * The AppLangTest cases pass the language, code or locale as an argument and need no guard.
 */
#include "core/i18n/tr.h"
#include "core/i18n/tr_tables.h"
#include "lang_guard.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace parvel;

TEST(Tr, KoreanReturnsTheSourceText) {
  LangGuard g(AppLang::ko);
  // Two table keys, one text that is no key and the empty text: Korean gives back all four, with
  // {hash} left unfilled because tr takes no values.
  for (const char16_t *s : {u"취소", u"(삭제된 책 {hash})", u"없는 문장", u""})
    EXPECT_EQ(tr(QString::fromUtf16(s)), QString::fromUtf16(s));
  // A null result for Korean does not mean the key is missing; the same key is found for the other
  // languages.
  EXPECT_EQ(i18n::lookup(AppLang::ko, QStringLiteral("취소")), nullptr);
}

TEST(Tr, TranslatesKeysAndLeavesOtherTextsKorean) {
  struct Case {
    AppLang lang;
    const char16_t *source, *want;
  } cases[] = {
      {AppLang::en, u"취소", u"Cancel"},
      {AppLang::ja, u"취소", u"キャンセル"},
      {AppLang::zh, u"취소", u"取消"},
      {AppLang::en, u"## 책갈피", u"## Bookmarks"},
      {AppLang::en, u"사전에 없는 문장", u"사전에 없는 문장"},
      {AppLang::ja, u"취소 ", u"취소 "}, // not a key: spacing is part of the key
      {AppLang::zh, u"", u""},
  };
  for (const auto &c : cases) {
    LangGuard g(c.lang);
    EXPECT_EQ(tr(QString::fromUtf16(c.source)), QString::fromUtf16(c.want))
        << appLangCode(c.lang).toStdString();
  }
}

TEST(Tr, ChangingTheLanguageChangesTheNextTranslation) {
  LangGuard g(AppLang::en);
  const QString source = QStringLiteral("닫기");
  // Has to be built before the switch below, since the last check compares it after the language
  // has changed.
  const QString en = tr(source);
  setAppLang(AppLang::ja);
  // The same source now gives another text, so a result must not be remembered by source alone.
  EXPECT_EQ(tr(source), QStringLiteral("閉じる"));
  EXPECT_EQ(en, QStringLiteral("Close")); // a text already built keeps its language
}

// The language is set before the threads start and stays fixed, so this covers 800 concurrent
// translations (4 threads of 200), not a switch during one.
TEST(Tr, BackgroundThreadsTranslateIntoTheCurrentLanguage) {
  LangGuard g(AppLang::zh);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&wrong] {
      for (int i = 0; i < 200; ++i)
        if (tr(QStringLiteral("검색")) != QStringLiteral("搜索"))
          ++wrong;
    });
  // Joining first makes the count final, keeps `wrong` alive while the threads use it, and avoids
  // std::terminate from destroying a joinable thread.
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Trf, FillsPlaceholders) {
  struct Case {
    AppLang lang;
    const char16_t *source;
    // Only refers to its elements; the braces in `cases` keep them alive as long as the array, but
    // a Case copied out of it would not.
    std::initializer_list<TrArg> args;
    const char16_t *want;
  } cases[] = {
      // The short hash of a removed book.
      {AppLang::en,
       u"(삭제된 책 {hash})",
       {{QStringLiteral("hash"), QStringLiteral("0123abcd")}},
       u"(deleted book 0123abcd)"},
      {AppLang::ko,
       u"(삭제된 책 {hash})",
       {{QStringLiteral("hash"), QStringLiteral("0123abcd")}},
       u"(삭제된 책 0123abcd)"},
      // Numbers in decimal, whatever their type.
      {AppLang::en, u"{n}쪽", {{QStringLiteral("n"), 1234567}}, u"Page 1234567"},
      {AppLang::ja, u"{n}쪽", {{QStringLiteral("n"), qint64(-12)}}, u"-12ページ"},
      {AppLang::zh, u"{n}쪽", {{QStringLiteral("n"), 9000000000LL}}, u"第 9000000000 页"},
      {AppLang::ko, u"{n}만자", {{QStringLiteral("n"), 1.2}}, u"1.2만자"},
      // A placeholder without a value keeps its braces; an unused value is ignored.
      {AppLang::ko, u"{n}/{total}쪽", {{QStringLiteral("n"), 3}, {QStringLiteral("x"), 1}}, u"3/{total}쪽"},
      {AppLang::en, u"{n}/{total}쪽", {{QStringLiteral("total"), 9}}, u"{n}/9 pages"},
      // Every occurrence is replaced, in the translation's own order.
      {AppLang::ko, u"{n}-{n}", {{QStringLiteral("n"), 7}}, u"7-7"},
      {AppLang::en,
       u"위치 승계: \"{episode}\" 화 내 {pct}% (전체 {overall}%)",
       {{QStringLiteral("episode"), QStringLiteral("3화")},
        {QStringLiteral("pct"), 40},
        {QStringLiteral("overall"), 12}},
       u"Position carried over: 40% into \"3화\" (12% overall)"},
      // Text values go in unchanged.
      {AppLang::ko, u"검색: {query}", {{QStringLiteral("query"), QStringLiteral(" {q} ")}}, u"검색:  {q} "},
  };
  for (const auto &c : cases) {
    LangGuard g(c.lang);
    // The template with its braces is the key, so translation has to come before filling: "{n}쪽"
    // is found, "3쪽" would not be.
    EXPECT_EQ(trf(QString::fromUtf16(c.source), c.args), QString::fromUtf16(c.want))
        << QString::fromUtf16(c.source).toStdString();
  }
}

TEST(Trf, ReplacesInInsertionOrderOnTheRunningResult) {
  LangGuard g(AppLang::ko);
  const QString source = QStringLiteral("{a}{b}");
  // Filling a gives "{b}{b}", and filling b then also reaches the inserted braces, giving "xx".
  EXPECT_EQ(
      trf(source, {{QStringLiteral("a"), QStringLiteral("{b}")}, {QStringLiteral("b"), QStringLiteral("x")}}),
      QStringLiteral("xx"));
  // Filling b first gives "{a}x", and a then brings in a "{b}" that no later step replaces. A
  // value that may contain braces is therefore best passed last.
  EXPECT_EQ(
      trf(source, {{QStringLiteral("b"), QStringLiteral("x")}, {QStringLiteral("a"), QStringLiteral("{b}")}}),
      QStringLiteral("{b}x"));
}

TEST(AppLangTest, CodesLabelsAndNames) {
  struct Case {
    AppLang lang;
    const char *code;
    const char16_t *label;
    const char *name;
  } cases[] = {
      {AppLang::ko, "ko", u"한국어", "AppLang.ko"},
      {AppLang::en, "en", u"English", "AppLang.en"},
      {AppLang::ja, "ja", u"日本語", "AppLang.ja"},
      {AppLang::zh, "zh", u"中文", "AppLang.zh"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(appLangCode(c.lang), QLatin1String(c.code));
    EXPECT_EQ(appLangLabel(c.lang), QString::fromUtf16(c.label));
    EXPECT_EQ(appLangName(c.lang), QLatin1String(c.name));
    EXPECT_EQ(appLangFromCode(QString::fromLatin1(c.code)), c.lang);
  }
}

// Codes match exactly, without case folding or region stripping: "EN" gives Korean, and "ko-KR"
// does so only through the fallback.
TEST(AppLangTest, UnknownCodesGiveKorean) {
  for (const char *code : {"jp", "", "EN", "ko-KR", "zh_CN", "fr"})
    EXPECT_EQ(appLangFromCode(QString::fromLatin1(code)), AppLang::ko) << code;
}

// The fallback here is English, unlike the Korean one for unknown codes. The region plays no part,
// so zh_TW and zh_CN share one Chinese.
TEST(AppLangTest, LocaleLanguageOrEnglish) {
  struct Case {
    const char *locale;
    AppLang want;
  } cases[] = {
      {"fr_FR", AppLang::en}, {"de", AppLang::en},    {"C", AppLang::en},
      {"ko_KR", AppLang::ko}, {"ja_JP", AppLang::ja}, {"zh_TW", AppLang::zh},
      {"zh_CN", AppLang::zh}, {"en_GB", AppLang::en}, {"he", AppLang::en},
  };
  for (const auto &c : cases)
    EXPECT_EQ(appLangFromLocale(QLocale(QLatin1String(c.locale))), c.want) << c.locale;
  // The device's language varies by machine, so it is compared with the system locale's result,
  // not a fixed value.
  EXPECT_EQ(appLangFromDevice(), appLangFromLocale(QLocale::system()));
}

TEST(AppLangTest, LocaleHasTheLanguage) {
  EXPECT_EQ(appLangLocale(AppLang::ko).language(), QLocale::Korean);
  EXPECT_EQ(appLangLocale(AppLang::en).language(), QLocale::English);
  EXPECT_EQ(appLangLocale(AppLang::ja).language(), QLocale::Japanese);
  EXPECT_EQ(appLangLocale(AppLang::zh).language(), QLocale::Chinese);
}
