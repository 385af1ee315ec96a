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
  const QString path = QFileInfo(QStringLiteral(__FILE__))
                           .dir()
                           .filePath(QStringLiteral("../../../src/core/i18n/translations.json"));
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

TEST(TranslationTable, HoldsEveryUiTextAndTheEndpointHint) {
  // 538 texts of the screens, the hint of the image-analysis endpoint field,
  // the two size refusals of the text open, the failed start of read-aloud and
  // the reader's line for a panel that comes later.
  EXPECT_EQ(i18n::uiTexts().size(), 544u);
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
    // may open with a full-width bracket instead.
    if (key.startsWith(QLatin1Char(' '))) {
      EXPECT_TRUE(en.startsWith(QLatin1Char(' '))) << en.toStdString();
      for (QString t : {q(r.ja), q(r.zh)})
        EXPECT_TRUE(t.startsWith(QLatin1Char(' ')) || t.startsWith(QChar(0xFF08))) << t.toStdString();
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
