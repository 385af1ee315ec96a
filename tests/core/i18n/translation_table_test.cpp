#include "core/i18n/tr.h"
#include "core/i18n/tr_tables.h"
#include "lang_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace parvel;
using i18n::TrRow;

namespace {

constexpr AppLang kTranslated[] = {AppLang::en, AppLang::ja, AppLang::zh};

QString q(std::u16string_view s) {
  return QString(reinterpret_cast<const QChar *>(s.data()), qsizetype(s.size()));
}

QSet<QString> placeholders(const QString &s) {
  static const QRegularExpression re(QStringLiteral("\\{([a-z]+)\\}"));
  QSet<QString> names;
  for (auto it = re.globalMatch(s); it.hasNext();)
    names.insert(it.next().captured(1));
  return names;
}

QJsonObject dataFile() {
  // __FILE__ may be relative to the build folder (ccache's base folder).
  const QString path = QStringLiteral(PARVEL_SOURCE_DIR "/core/i18n/translations.json");
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

TEST(TranslationTable, HoldsEveryUiTextAndTheEndpointHint) {
  // 538 texts of the screens, the hint of the image-analysis endpoint field,
  // the two size refusals of the text open, the failed start of read-aloud and
  // the reader's line for a panel that comes later; the statistics total's
  // own caption (month names come from the locale instead); the service,
  // secret-store and sync texts, the start failures and the association
  // removal; the web view's size refusal; the recognition screens' seven;
  // the web view's line when it cannot start; the highlight editor's two
  // refused writes; the library tabs' filter hint, scan progress and
  // folder-link refusal; the explorer's dangling-link line and its
  // home-folder drive label; the PDF module's line when it cannot be loaded;
  // the search fields' clear button; the file operations' failures, their
  // reasons and the paste's progress dialog; the dictionary card's line when
  // the dictionary cannot be reached, the recognition run's stopped line and
  // the refusal of a page over the page cap; the nine reasons read-aloud
  // gives when its engine fails, and its two lines for a run that stopped;
  // the text loader's refusal of a file written while it was read; the
  // damaged library's notice (its title and two texts); the four lines of a
  // write the disk refused and their five reasons; the two reasons a path
  // handed in does not open; the four reasons that name their folder, the
  // library's other failure, and the start's two lines when the library cannot
  // be opened for want of room; the separator of the library rows' parts; the
  // refusal of a special file (a FIFO, a device) as a book and as a reason.
  EXPECT_EQ(i18n::uiTexts().size(), 652u);
  bool hint = false;
  for (const TrRow &r : i18n::uiTexts())
    hint = hint || r.key == u"https://<리소스명>.cognitiveservices.azure.com";
  EXPECT_TRUE(hint);
}

TEST(TranslationTable, KeysAreUniqueAndInUtf16Order) {
  const auto rows = i18n::uiTexts();
  for (std::size_t i = 1; i < rows.size(); ++i)
    EXPECT_LT(rows[i - 1].key, rows[i].key) << q(rows[i].key).toStdString(); // char16_t compares by code unit
  const auto codes = i18n::serviceErrors();
  for (std::size_t i = 1; i < codes.size(); ++i)
    EXPECT_LT(codes[i - 1].key, codes[i].key) << q(codes[i].key).toStdString();
  QSet<QString> ui;
  for (const TrRow &r : rows)
    ui.insert(q(r.key));
  for (const TrRow &r : codes)
    EXPECT_FALSE(ui.contains(q(r.key))) << "service code shadows a UI text: " << q(r.key).toStdString();
}

TEST(TranslationTable, EveryTranslationIsPresentAndKeepsItsPlaceholders) {
  for (auto rows : {i18n::uiTexts(), i18n::serviceErrors()}) {
    for (const TrRow &r : rows) {
      const QString key = q(r.key);
      ASSERT_FALSE(key.isEmpty());
      for (AppLang lang : kTranslated) {
        const QString text = q(r.text(lang));
        SCOPED_TRACE((appLangCode(lang) + QStringLiteral(": ") + key).toStdString());
        EXPECT_FALSE(text.trimmed().isEmpty());
        EXPECT_EQ(placeholders(text), placeholders(key)) << text.toStdString();
        EXPECT_EQ(text.count(QLatin1Char('\n')), key.count(QLatin1Char('\n'))) << text.toStdString();
      }
    }
  }
}

TEST(TranslationTable, KeepsTheShapeOfItsSourceText) {
  for (const TrRow &r : i18n::uiTexts()) {
    const QString key = q(r.key);
    const QString en = q(r.en);
    SCOPED_TRACE(key.toStdString());
    // A leading space joins the text to what precedes it; Japanese and Chinese
    // may open with a full-width bracket instead, and Japanese with its own
    // separator "・" (full-width marks carry their own spacing).
    if (key.startsWith(QLatin1Char(' '))) {
      EXPECT_TRUE(en.startsWith(QLatin1Char(' '))) << en.toStdString();
      for (QString t : {q(r.ja), q(r.zh)})
        EXPECT_TRUE(t.startsWith(QLatin1Char(' ')) || t.startsWith(QChar(0xFF08)) ||
                    (t == q(r.ja) && t.startsWith(QChar(0x30FB))))
            << t.toStdString();
    }
    if (key.endsWith(QLatin1Char(' '))) {
      for (AppLang lang : kTranslated)
        EXPECT_TRUE(q(r.text(lang)).endsWith(QLatin1Char(' ')));
    }
    if (key.startsWith(QLatin1Char('#'))) { // Markdown heading marks stay
      for (AppLang lang : kTranslated)
        EXPECT_EQ(q(r.text(lang)).section(QLatin1Char(' '), 0, 0), key.section(QLatin1Char(' '), 0, 0));
    }
    // Japanese and Chinese use full-width brackets.
    for (QString t : {q(r.ja), q(r.zh)})
      EXPECT_FALSE(t.contains(QLatin1Char('(')) || t.contains(QLatin1Char(')'))) << t.toStdString();
  }
}

TEST(TranslationTable, GivenRowsAreExact) {
  struct Row {
    const char16_t *ko, *en, *ja, *zh;
  } rows[] = {
      {u" ({n}/{total}쪽)", u" ({n}/{total} pages)", u"（{n}/{total}ページ）", u"（第 {n}/{total} 页）"},
      {u" (5만 항목 상한)", u" (50,000 item cap)", u"（5万件の上限）", u"（上限 5 万项）"},
      {u" 이상", u" or more", u" 以上", u" 以上"},
      {u"(삭제된 책 {hash})", u"(deleted book {hash})", u"（削除された本 {hash}）", u"（已删除的书 {hash}）"},
      {u"(최상위)", u"(top level)", u"（最上位）", u"（最上层）"},
      {u"## 책갈피", u"## Bookmarks", u"## しおり", u"## 书签"},
      {u"#RRGGBB", u"#RRGGBB", u"#RRGGBB", u"#RRGGBB"},
  };
  for (const Row &row : rows) {
    const QString ko = QString::fromUtf16(row.ko);
    const std::u16string_view want[] = {row.en, row.ja, row.zh};
    for (int i = 0; i < 3; ++i) {
      const QString *got = i18n::lookup(kTranslated[i], ko);
      ASSERT_NE(got, nullptr) << ko.toStdString();
      EXPECT_EQ(*got, q(want[i])) << ko.toStdString();
    }
  }
}

TEST(TranslationTable, NoTextFailuresOfTheEpubLoaderAreRecognisableInEveryLanguage) {
  // The EPUB open routine tells these two failures from the loader's other
  // format errors by a fragment of the translated message.
  struct Case {
    const char16_t *message, *fragment;
  } cases[] = {
      {u"epub 본문을 추출하지 못했습니다", u"본문을 추출하지 못했습니다"},
      {u"epub spine 이 비어 있습니다 (본문 문서 없음)", u"본문 문서 없음"},
  };
  for (AppLang lang : kTranslated) {
    for (const Case &c : cases) {
      const QString *message = i18n::lookup(lang, QString::fromUtf16(c.message));
      const QString *fragment = i18n::lookup(lang, QString::fromUtf16(c.fragment));
      ASSERT_TRUE(message && fragment);
      EXPECT_TRUE(message->contains(*fragment)) << message->toStdString() << " / " << fragment->toStdString();
      for (const char16_t *other : {u"epub 본문 문서를 찾지 못했습니다", u"epub spine 이 비어 있습니다",
                                    u"epub 형식이 아닙니다 (container.xml 없음)"})
        EXPECT_FALSE(i18n::lookup(lang, QString::fromUtf16(other))->contains(*fragment))
            << fragment->toStdString();
    }
  }
}

TEST(TranslationTable, ServiceErrorCodesTranslate) {
  ASSERT_FALSE(i18n::serviceErrors().empty());
  for (const TrRow &r : i18n::serviceErrors()) {
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z]+(_[a-z]+)*$")).match(q(r.key)).hasMatch())
        << q(r.key).toStdString();
    for (AppLang lang : kTranslated) {
      LangGuard g(lang);
      EXPECT_EQ(tr(q(r.key)), q(r.text(lang)));
    }
    LangGuard g(AppLang::ko);
    EXPECT_EQ(tr(q(r.key)), q(r.key));
  }
  LangGuard g(AppLang::en);
  EXPECT_EQ(tr(QStringLiteral("invalid_credentials")), QStringLiteral("Incorrect email or password"));
  EXPECT_EQ(tr(QStringLiteral("some_new_code")), QStringLiteral("some_new_code"));
}

TEST(TranslationTable, MatchesTheDataFile) {
  const QJsonObject root = dataFile();
  ASSERT_FALSE(root.isEmpty()) << "translations.json not found beside the sources";
  struct Section {
    const char *member, *keyField;
    std::span<const TrRow> rows;
  } sections[] = {
      {"texts", "ko", i18n::uiTexts()},
      {"serviceErrors", "code", i18n::serviceErrors()},
  };
  for (const Section &s : sections) {
    const QJsonArray data = root.value(QLatin1String(s.member)).toArray();
    ASSERT_EQ(std::size_t(data.size()), s.rows.size()) << s.member;
    for (qsizetype i = 0; i < data.size(); ++i) {
      const QJsonObject row = data.at(i).toObject();
      const TrRow &built = s.rows[std::size_t(i)];
      const QString key = row.value(QLatin1String(s.keyField)).toString();
      EXPECT_EQ(q(built.key), key);
      for (AppLang lang : kTranslated) {
        const QString want = row.value(appLangCode(lang)).toString();
        EXPECT_EQ(q(built.text(lang)), want) << key.toStdString();
        const QString *hit = i18n::lookup(lang, key);
        ASSERT_NE(hit, nullptr) << key.toStdString();
        EXPECT_EQ(*hit, want) << key.toStdString();
      }
    }
  }
}

namespace {

// What a native reviewer would flag in one translation; empty when clean.
QStringList punctuationFaults(const TrRow &r) {
  QStringList faults;
  for (const auto &[lang, text] : {std::pair{"ja", q(r.ja)}, std::pair{"zh", q(r.zh)}}) {
    QString t = text;
    t.remove(QStringLiteral("://")); // an address keeps its scheme
    if (t.contains(u':'))
      faults << QStringLiteral("%1: half-width colon").arg(QLatin1String(lang));
    for (QChar c : {u'(', u')', u'[', u']'})
      if (t.contains(c))
        faults << QStringLiteral("%1: ASCII bracket %2").arg(QLatin1String(lang), c);
  }
  if (q(r.ja).contains(QChar(0x00B7)))
    faults << QStringLiteral("ja: Latin middle dot instead of ・");
  if (q(r.en).contains(QStringLiteral("(s)")))
    faults << QStringLiteral("en: \"(s)\" plural");
  static const QRegularExpression loneDash(QStringLiteral("(?<!\u2014)\u2014(?!\u2014)"));
  if (loneDash.match(q(r.zh)).hasMatch())
    faults << QStringLiteral("zh: single dash instead of ——");
  static const QRegularExpression loneEllipsis(QStringLiteral("(?<!\u2026)\u2026(?!\u2026)"));
  if (loneEllipsis.match(q(r.zh)).hasMatch())
    faults << QStringLiteral("zh: single ellipsis instead of ……");
  return faults;
}

} // namespace

TEST(TranslationTable, PunctuationLintCatchesEachFault) {
  struct Case {
    const char16_t *en, *ja, *zh;
    int faults;
  } cases[] = {
      {u"Saved: {path}", u"保存先：{path}", u"保存至：{path}", 0},
      {u"https://<name>.example", u"https://<名前>.example", u"https://<名称>.example", 0},
      {u"Saved: {path}", u"保存先: {path}", u"保存至：{path}", 1},
      {u"Saved", u"保存", u"保存 (x)", 2},
      {u"Saved", u"保存[x]", u"保存", 2},
      {u"Saved", u"本 · しおり", u"书 · 书签", 1},
      {u"{n} item(s)", u"{n}件", u"{n} 项", 1},
      {u"Done — ok", u"完了 — OK", u"完成 — 好", 1},
      {u"Done — ok", u"完了 — OK", u"完成——好", 0},
      {u"Loading…", u"読み込み中…", u"加载中…", 1},
      {u"Loading…", u"読み込み中…", u"加载中……", 0},
  };
  for (const Case &c : cases) {
    const TrRow row{u"k", c.en, c.ja, c.zh};
    EXPECT_EQ(punctuationFaults(row).size(), c.faults)
        << q(c.en).toStdString() << " / " << q(c.ja).toStdString() << " / " << q(c.zh).toStdString();
  }
}

TEST(TranslationTable, EveryRowPassesThePunctuationLint) {
  for (auto rows : {i18n::uiTexts(), i18n::serviceErrors()})
    for (const TrRow &r : rows)
      EXPECT_TRUE(punctuationFaults(r).isEmpty())
          << q(r.key).toStdString() << ": " << punctuationFaults(r).join(u"; ").toStdString();
}

TEST(TranslationTable, NoTextSpeaksOfAnotherSystem) {
  // The steps and places named are this platform's (desktop entries, the file
  // manager, mounted drives), in every language.
  static const QRegularExpression other(QStringLiteral("Windows|탐색기에서|エクスプローラーで|资源管理器"));
  for (const TrRow &r : i18n::uiTexts())
    for (std::u16string_view text : {r.key, r.en, r.ja, r.zh})
      EXPECT_FALSE(other.match(q(text)).hasMatch()) << q(text).toStdString();
}

TEST(TranslationTable, ReviewedRowsAreExact) {
  struct Row {
    const char16_t *ko, *en, *ja, *zh; // nullptr: not pinned here
  } rows[] = {
      {u"시작 시 자동 실행", nullptr, u"ログイン時に自動起動", nullptr},
      {u"다시 뷰어 모드로 가기", u"Back to original view", u"オリジナル表示に戻る", nullptr},
      {u"등록됨", nullptr, nullptr, u"已添加"},
      {u"챕터 {n}", u"Chapters ({n})", u"章（{n}）", nullptr},
      {u"{n}개 화", u"Episodes: {n}", nullptr, nullptr},
      {u"누적", u"All time", u"累計", u"累计"},
      {u"전체", u"All", u"すべて", u"全部"},
      {u"읽어주기를 시작하지 못했습니다: {err}", u"Couldn't start read aloud: {err}",
       u"読み上げを開始できませんでした：{err}", nullptr},
      {u"암호로 보호된 PDF는 열 수 없습니다", nullptr, u"パスワードで保護された PDF は開けません", nullptr},
      {u"끝에서 자동으로 다음 화", u"Auto-advance to next episode", nullptr, nullptr},
      {u"가입을 축하합니다, {who}님!", u"Welcome aboard, {who}!", nullptr, nullptr},
      {u"자동 넘김 취소", nullptr, u"自動移動をキャンセル", nullptr},
      {u"이 쪽 책갈피", nullptr, u"このページをしおりに追加", nullptr},
      {u"화 목록 {n}", nullptr, nullptr, u"选话（{n}）"},
      {u"실패한 페이지 {n}건 (계속 진행 중):", u"{n} pages failed so far (still running):", nullptr, nullptr},
      {u"주석", u"Notes", nullptr, nullptr},
  };
  for (const Row &row : rows) {
    const QString ko = QString::fromUtf16(row.ko);
    const char16_t *want[] = {row.en, row.ja, row.zh};
    for (int i = 0; i < 3; ++i) {
      if (!want[i])
        continue;
      const QString *got = i18n::lookup(kTranslated[i], ko);
      ASSERT_NE(got, nullptr) << ko.toStdString();
      EXPECT_EQ(*got, QString::fromUtf16(want[i])) << ko.toStdString();
    }
  }
  // Month names come from the locale, not from the table.
  EXPECT_EQ(i18n::lookup(AppLang::en, QStringLiteral("{n}월")), nullptr);
}
