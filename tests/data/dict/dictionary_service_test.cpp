/*
 * Runs DictionaryService against a FakeService whose tables decide which words each source knows
 * and whose faults replace, delay or drop answers. A test fills the tables, builds a service on
 * the fixture's addresses, waits for a look-up, then checks the result and often the asks the fake
 * saw, written as source:word, such as ko:run or free:run. Those asks show the order of sources,
 * the use of the cache and where a look-up stopped, so they are cleared between steps that are
 * judged apart. The interface language is shared by the whole process and is reset around each
 * test.
 */
#include "core/i18n/tr.h"
#include "data/dict/dictionary_service.h"

#include "support/async_wait.h"
#include "support/fake_service.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace parvel;
using namespace parvel::test;
using namespace std::chrono_literals;

namespace {

const QString kRunExtract =
    QStringLiteral("== English ==\n=== Verb ===\nrun (third-person singular simple present "
                   "runs)\n\n(intransitive) To move swiftly on foot.\n");

QJsonObject sense(const QString &definition, QJsonArray translations = {}) {
  return {{QStringLiteral("definition"), definition},
          {QStringLiteral("tags"), QJsonArray{}},
          {QStringLiteral("examples"), QJsonArray{}},
          {QStringLiteral("translations"), translations}};
}

// The word is a QJsonValue rather than a string so that a test can also put a number where a word
// belongs.
QJsonObject translation(const QString &code, const QJsonValue &word) {
  return {{QStringLiteral("language"),
           QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("name"), code}}},
          {QStringLiteral("word"), word}};
}

QJsonObject freeAnswer(const QString &word, QJsonArray entries) {
  return {{QStringLiteral("word"), word},
          {QStringLiteral("entries"), entries},
          {QStringLiteral("source"),
           QJsonObject{{QStringLiteral("url"), QStringLiteral("https://en.wiktionary.org/wiki/") + word},
                       {QStringLiteral("license"),
                        QJsonObject{{QStringLiteral("name"), QStringLiteral("CC BY-SA 4.0")}}}}}};
}

QJsonObject freeEntry(const QString &partOfSpeech, const QJsonValue &pronunciation, QJsonArray senses) {
  QJsonObject e{
      {QStringLiteral("language"), QJsonObject{{QStringLiteral("code"), QStringLiteral("en")},
                                               {QStringLiteral("name"), QStringLiteral("English")}}},
      {QStringLiteral("partOfSpeech"), partOfSpeech},
      {QStringLiteral("senses"), senses}};
  // Only an undefined value leaves the list out. A default QJsonValue() is null, not undefined, so
  // it still adds an entry, whose text is null.
  if (!pronunciation.isUndefined())
    e.insert(QStringLiteral("pronunciations"),
             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("ipa")},
                                    {QStringLiteral("text"), pronunciation}}});
  return e;
}

class DictionaryServiceTest : public ::testing::Test {
protected:
  void SetUp() override { setAppLang(AppLang::ko); }
  // A failed ASSERT leaves a test at once, possibly while the interface is in English; resetting
  // here keeps that from reaching later tests.
  void TearDown() override { setAppLang(AppLang::ko); }

  // The first address leads to the Wiktionary editions, the second to the free dictionary, and the
  // third is the web address that the User-Agent header names.
  DictionaryAddresses addresses() const {
    return {fake.wiktionaryAddress(), fake.baseUrl(), QStringLiteral("https://parvel.example")};
  }
  // Drops the unreachable flag, so an empty result here may be a miss or a failed connection.
  // Tests that must tell the two apart use lookFully.
  std::optional<DictResult> look(DictionaryService &s, QStringList candidates, const QString &lang) {
    return wait(s.lookup(std::move(candidates), lang)).found;
  }
  DictLookup lookFully(DictionaryService &s, QStringList candidates, const QString &lang) {
    return wait(s.lookup(std::move(candidates), lang));
  }

  // GoogleTest builds a new fixture for each test, so tables, faults and seen requests never carry
  // over from one test to the next.
  FakeService fake;
};

TEST_F(DictionaryServiceTest, EachEditionAndTheFreeDictionaryAnswerWithTheirSourceLine) {
  fake.dictionary().extracts[QStringLiteral("ko")][QStringLiteral("달리다")] =
      QStringLiteral("== 한국어 ==\n=== 동사 ===\n# 빨리 뛰어가다.\n");
  fake.dictionary().extracts[QStringLiteral("ja")][QStringLiteral("走る")] =
      QStringLiteral("== 日本語 ==\n=== 動詞 ===\nはしる【走る】\n# 速く移動する。\n");
  fake.dictionary().extracts[QStringLiteral("zh")][QStringLiteral("跑")] =
      QStringLiteral("== 汉语 ==\n=== 动词 ===\n拼音：pǎo\n# 用脚迅速前进。\n");
  fake.dictionary().extracts[QStringLiteral("en")][QStringLiteral("run")] = kRunExtract;
  fake.dictionary().entries[QStringLiteral("sprint")] =
      freeAnswer(QStringLiteral("sprint"),
                 {freeEntry(QStringLiteral("verb"), QStringLiteral("/spɹɪnt/"),
                            {sense(QStringLiteral("To run at top speed."),
                                   {translation(QStringLiteral("ko"), QStringLiteral("전력 질주하다"))})})});
  // Each word is known to one source only, so the row shows how far the look-up goes: "run" is
  // missing from the Korean edition and falls to the English one, and "sprint" is missing from
  // both and falls to the free dictionary.
  struct Case {
    const char *name;
    QString word, lang;
    QString source;    // in Korean
    QString englishUi; // the same source with the English interface
    // Wiktionary answers are headed by the language section of the extract, free dictionary
    // answers by the part of speech.
    QString firstHeading;
  } cases[] = {
      {"Korean edition", QStringLiteral("달리다"), QStringLiteral("ko"),
       QStringLiteral("한국어 위키낱말사전"), QStringLiteral("Korean Wiktionary"), QStringLiteral("한국어")},
      {"Japanese edition", QStringLiteral("走る"), QStringLiteral("ja"),
       QStringLiteral("일본어 위키낱말사전"), QStringLiteral("Japanese Wiktionary"),
       QStringLiteral("日本語")},
      {"Chinese edition", QStringLiteral("跑"), QStringLiteral("zh"), QStringLiteral("중국어 위키낱말사전"),
       QStringLiteral("Chinese Wiktionary"), QStringLiteral("汉语")},
      {"English edition after the native one", QStringLiteral("run"), QStringLiteral("ko"),
       QStringLiteral("영어 위키낱말사전"), QStringLiteral("English Wiktionary"), QStringLiteral("English")},
      {"free dictionary last", QStringLiteral("sprint"), QStringLiteral("ko"),
       QStringLiteral("영어 위키낱말사전"), QStringLiteral("English Wiktionary"), QStringLiteral("verb")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const AppLang ui : {AppLang::ko, AppLang::en}) {
      setAppLang(ui);
      // A new service starts with an empty cache, so no round can be answered with a result made
      // under the other interface language.
      DictionaryService service(addresses());
      const std::optional<DictResult> r = look(service, {c.word}, c.lang);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->word, c.word);
      ASSERT_FALSE(r->sections.isEmpty());
      EXPECT_EQ(r->sections.first().heading, c.firstHeading);
      // The free dictionary is credited as the English Wiktionary, so its row expects the same
      // source text as the English edition's.
      EXPECT_EQ(r->source, ui == AppLang::ko ? c.source : c.englishUi);
    }
  }
  setAppLang(AppLang::ko);
  DictionaryService service(addresses());
  const std::optional<DictResult> free = look(service, {QStringLiteral("sprint")}, QStringLiteral("ko"));
  ASSERT_TRUE(free);
  // The translations into the look-up language come first, then the pronunciation, then the
  // definitions, each behind a middle dot.
  EXPECT_EQ(free->sections.first().lines,
            (QStringList{QStringLiteral("한국어 뜻: 전력 질주하다"), QStringLiteral("/spɹɪnt/"),
                         QStringLiteral("· To run at top speed.")}));
}

TEST_F(DictionaryServiceTest, AsksCandidatesInOrderAndRemembersHitsAndMisses) {
  fake.dictionary().extracts[QStringLiteral("en")][QStringLiteral("run")] = kRunExtract;
  DictionaryService service(addresses());
  const QStringList candidates{QStringLiteral("Running"), QStringLiteral("running"), QStringLiteral("run")};
  const std::optional<DictResult> r = look(service, candidates, QStringLiteral("ko"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->word, QStringLiteral("run"));
  // Every source is tried for one candidate before the next candidate starts. The first two words
  // cost three asks each, and "run" stops at the English edition after two, which makes eight.
  EXPECT_EQ(fake.dictionaryAsks(), (QStringList{"ko:Running", "en:Running", "free:Running", "ko:running",
                                                "en:running", "free:running", "ko:run", "en:run"}));
  // The cache holds one key per candidate, not per source: two misses and one hit.
  EXPECT_EQ(service.cacheSize(), 3);
  // Asked again: the misses are skipped and the hit answers, with no request.
  fake.clearRequests();
  EXPECT_EQ(look(service, candidates, QStringLiteral("ko")), r);
  EXPECT_TRUE(fake.dictionaryAsks().isEmpty());
  // In English only the English sources are asked; the keys are per language.
  EXPECT_EQ(look(service, {QStringLiteral("Running"), QStringLiteral("run")}, QStringLiteral("en")), r);
  // en:Running was already asked during the Korean look-up, but that miss was stored under Korean,
  // so it is asked again here.
  EXPECT_EQ(fake.dictionaryAsks(), (QStringList{"en:Running", "free:Running", "en:run"}));
  // No candidates, no request.
  fake.clearRequests();
  EXPECT_FALSE(look(service, {}, QStringLiteral("ko")));
  EXPECT_TRUE(fake.requests().isEmpty());
  // A language code without a name of its own is shown as the code itself.
  EXPECT_EQ(langLabel(QStringLiteral("de")), QStringLiteral("de"));
}

// A dictionary that does not answer in time was not reached: the look-up
// ends there (no later candidate or source is asked), says so, and remembers
// nothing, so the next look-up asks again.
TEST_F(DictionaryServiceTest, ATimeOutEndsTheLookUpAfterEightSecondsUnremembered) {
  fake.dictionary().extracts[QStringLiteral("ko")][QStringLiteral("침묵")] =
      QStringLiteral("== 한국어 ==\n# 아무 말도 없이 잠잠히 있음.\n");
  // With times set to 1 only the first request hangs; the second look-up below then gets the real
  // answer from the table.
  fake.addFault(
      {.method = "GET", .path = FakeService::wiktionaryPath(QStringLiteral("ko")), .times = 1, .hang = true});
  DictionaryService service(addresses());
  QElapsedTimer clock;
  clock.start();
  const DictLookup first =
      lookFully(service, {QStringLiteral("침묵"), QStringLiteral("다음")}, QStringLiteral("ko"));
  const qint64 waited = clock.elapsed();
  // The bound lies a little under eight seconds, so a timer that fires slightly early still
  // passes. There is no upper bound, so a slow machine does not fail the test.
  EXPECT_GE(waited, 7500);
  EXPECT_FALSE(first.found);
  EXPECT_TRUE(first.unreachable);
  // One ask in all: neither the English sources for the same word nor the second candidate
  // followed the time-out.
  EXPECT_EQ(fake.dictionaryAsks(), QStringList{"ko:침묵"});
  EXPECT_FALSE(service.remembers(QStringLiteral("ko"), QStringLiteral("침묵")));
  EXPECT_EQ(service.cacheSize(), 0);
  // Answered now: the word is found.
  fake.clearRequests();
  const DictLookup again =
      lookFully(service, {QStringLiteral("침묵"), QStringLiteral("다음")}, QStringLiteral("ko"));
  ASSERT_TRUE(again.found);
  EXPECT_FALSE(again.unreachable);
  EXPECT_EQ(again.found->word, QStringLiteral("침묵"));
  EXPECT_EQ(fake.dictionaryAsks(), QStringList{"ko:침묵"});
}

// A connection the dictionary dropped, or nobody listening: not reached,
// said so, not remembered; a dictionary that answers again is asked again.
TEST_F(DictionaryServiceTest, AnUnreachableDictionaryIsSaidSoAndNotRemembered) {
  fake.dictionary().extracts[QStringLiteral("ko")][QStringLiteral("강")] =
      QStringLiteral("== 한국어 ==\n# 큰 물줄기.\n");
  // Here times is -1, so the fault holds for every request, a repeated one included, until
  // clearFaults.
  fake.addFault({.method = "GET",
                 .path = FakeService::wiktionaryPath(QStringLiteral("ko")),
                 .times = -1,
                 .drop = true});
  DictionaryService service(addresses());
  const DictLookup dropped =
      lookFully(service, {QStringLiteral("강"), QStringLiteral("물")}, QStringLiteral("ko"));
  EXPECT_FALSE(dropped.found);
  EXPECT_TRUE(dropped.unreachable);
  // Neither the English sources nor the next candidate are asked (the network
  // layer may send a look-up once more on a fresh connection).
  ASSERT_FALSE(fake.dictionaryAsks().isEmpty());
  // Checks each ask instead of an exact list, because the number of repeats is not fixed, only the
  // word and the source.
  for (const QString &ask : fake.dictionaryAsks())
    EXPECT_EQ(ask, QStringLiteral("ko:강"));
  EXPECT_FALSE(service.remembers(QStringLiteral("ko"), QStringLiteral("강")));
  fake.clearFaults();
  fake.clearRequests();
  const std::optional<DictResult> found = look(service, {QStringLiteral("강")}, QStringLiteral("ko"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->word, QStringLiteral("강"));
  EXPECT_TRUE(service.remembers(QStringLiteral("ko"), QStringLiteral("강")));

  // Listening on port 0 lets the system pick a free port. Once the probe is closed nobody listens
  // there, so a connection to it is refused rather than left waiting.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(port);
  DictionaryService unreachable(
      {closed + QStringLiteral("/{lang}"), closed, QStringLiteral("https://parvel.example")});
  const DictLookup refused = lookFully(unreachable, {QStringLiteral("강")}, QStringLiteral("ko"));
  EXPECT_FALSE(refused.found);
  EXPECT_TRUE(refused.unreachable);
  EXPECT_EQ(unreachable.cacheSize(), 0);
  // A word the dictionary answered it does not know is a remembered miss, not a failure to reach it.
  const DictLookup miss = lookFully(service, {QStringLiteral("없는말")}, QStringLiteral("ko"));
  EXPECT_FALSE(miss.found);
  EXPECT_FALSE(miss.unreachable);
  EXPECT_TRUE(service.remembers(QStringLiteral("ko"), QStringLiteral("없는말")));
}

// The build's addresses give way to the environment's, as the service's do.
TEST(DictionaryAddressesTest, TheEnvironmentOverridesTheBuildsAddresses) {
  // Read before the variables are set, so it holds the build's own addresses for the comparisons
  // below. This needs an environment that does not already define them.
  const DictionaryAddresses built = defaultDictionaryAddresses();
  qputenv("PARVEL_WIKTIONARY_URL", "http://127.0.0.1:9/wiktionary/{lang}");
  // The spaces around the value are there to be trimmed, as the expected address has none.
  qputenv("PARVEL_FREE_DICTIONARY_URL", " http://127.0.0.1:9/free ");
  const DictionaryAddresses set = defaultDictionaryAddresses();
  // The environment belongs to the whole process, so the variables are removed before the checks,
  // and later tests see the build's addresses again.
  qunsetenv("PARVEL_WIKTIONARY_URL");
  qunsetenv("PARVEL_FREE_DICTIONARY_URL");
  EXPECT_EQ(set.wiktionary, QStringLiteral("http://127.0.0.1:9/wiktionary/{lang}"));
  EXPECT_EQ(set.freeDictionary, QStringLiteral("http://127.0.0.1:9/free"));
  EXPECT_EQ(set.webUrl, built.webUrl);
  // The variables are read on each call and not kept: once they are gone, the build's address is
  // back.
  EXPECT_EQ(defaultDictionaryAddresses().wiktionary, built.wiktionary);
  EXPECT_TRUE(built.wiktionary.startsWith(u"https://"));
}

TEST_F(DictionaryServiceTest, MalformedAnswersAndErrorStatusesAreMissesThatStopTheCandidate) {
  // The asks column shows where the candidate stopped. A bad Korean answer ends it at ko:x without
  // trying the English sources, and a bad English one ends it before the free dictionary. In the
  // free dictionary rows the English edition first answers properly that it does not know x.
  struct Case {
    const char *name;
    QString path;
    int status;
    QByteArray body;
    QString lang;
    QStringList asks;
  } cases[] = {
      {"not JSON", FakeService::wiktionaryPath("ko"), 200, "<html>busy</html>", "ko", {"ko:x"}},
      {"a JSON list", FakeService::wiktionaryPath("ko"), 200, "[1,2]", "ko", {"ko:x"}},
      {"cut off",
       FakeService::wiktionaryPath("ko"),
       200,
       R"({"query":{"pages":{"1":{"extract":"== a)",
       "ko",
       {"ko:x"}},
      {"pages as a list",
       FakeService::wiktionaryPath("ko"),
       200,
       R"({"query":{"pages":[{"extract":"a"}]}})",
       "ko",
       {"ko:x"}},
      {"an extract that is a number",
       FakeService::wiktionaryPath("ko"),
       200,
       R"({"query":{"pages":{"1":{"title":"x","extract":42}}}})",
       "ko",
       {"ko:x"}},
      {"a title that is a list",
       FakeService::wiktionaryPath("ko"),
       200,
       R"({"query":{"pages":{"1":{"title":[],"extract":"== 한국어 ==\n뜻"}}}})",
       "ko",
       {"ko:x"}},
      {"not found status", FakeService::wiktionaryPath("ko"), 404, R"({"error":"nope"})", "ko", {"ko:x"}},
      {"server error", FakeService::wiktionaryPath("en"), 500, R"({"error":"down"})", "en", {"en:x"}},
      {"entries that are not a list",
       FakeService::kFreeDictionaryPath + "x",
       200,
       R"({"word":"x","entries":{}})",
       "en",
       {"en:x", "free:x"}},
      {"an entry that is text",
       FakeService::kFreeDictionaryPath + "x",
       200,
       R"({"word":"x","entries":["x"]})",
       "en",
       {"en:x", "free:x"}},
      {"a definition that is a number",
       FakeService::kFreeDictionaryPath + "x",
       200,
       R"({"word":"x","entries":[{"partOfSpeech":"noun","senses":[{"definition":7}]}]})",
       "en",
       {"en:x", "free:x"}},
      {"senses that are an object",
       FakeService::kFreeDictionaryPath + "x",
       200,
       R"({"word":"x","entries":[{"partOfSpeech":"noun","senses":{"definition":"a"}}]})",
       "en",
       {"en:x", "free:x"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake.clearRequests();
    fake.clearFaults();
    fake.addFault({.method = "GET", .path = c.path, .times = -1, .status = c.status, .rawBody = c.body});
    // The rows share the word x and often the language, so a service kept from the row before
    // would remember the miss and send nothing.
    DictionaryService service(addresses());
    EXPECT_FALSE(look(service, {QStringLiteral("x")}, c.lang));
    EXPECT_EQ(fake.dictionaryAsks(), c.asks);
    // Any answer, even a broken one or a 500, means the dictionary was reached, so the miss is
    // remembered. A time-out or a dropped connection is not.
    EXPECT_TRUE(service.remembers(c.lang, QStringLiteral("x")));
  }
}

TEST_F(DictionaryServiceTest, FreeDictionaryEntriesKeepNineLinesAfterTheTranslationLine) {
  QJsonArray senses;
  // Odd senses translate to one Korean word and even ones to another, so each comes up six times
  // but must be shown once. The Japanese word, the empty one and the number must not appear.
  for (int i = 1; i <= 12; ++i)
    senses.append(
        sense(QStringLiteral("Sense %1.").arg(i),
              {translation(QStringLiteral("ko"), i % 2 ? QStringLiteral("달리다") : QStringLiteral("뛰다")),
               translation(QStringLiteral("ja"), QStringLiteral("走る")),
               translation(QStringLiteral("ko"), QString()), translation(QStringLiteral("ko"), 5)}));
  // Built by hand because freeEntry and sense always write a language and a definition, which this
  // entry must lack.
  QJsonObject onlyTranslations{
      {QStringLiteral("partOfSpeech"), QStringLiteral("noun")},
      {QStringLiteral("senses"),
       QJsonArray{QJsonObject{{QStringLiteral("translations"),
                               QJsonArray{translation(QStringLiteral("ko"), QStringLiteral("달리기"))}}}}}};
  fake.dictionary().entries[QStringLiteral("run")] =
      freeAnswer(QStringLiteral("run"), {freeEntry(QStringLiteral("verb"), QStringLiteral("/ɹʌn/"), senses),
                                         onlyTranslations, freeEntry(QStringLiteral("adjective"), 3, {})});
  DictionaryService service(addresses());
  const std::optional<DictResult> r = look(service, {QStringLiteral("run")}, QStringLiteral("ko"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->sections.size(), 2); // the adjective has nothing to show
  QStringList want{QStringLiteral("한국어 뜻: 달리다, 뛰다"), QStringLiteral("/ɹʌn/")};
  // The nine lines are the pronunciation and the first eight definitions; the translation line is
  // not counted, and senses 9 to 12 are cut.
  for (int i = 1; i <= 8; ++i)
    want.append(QStringLiteral("· Sense %1.").arg(i));
  EXPECT_EQ(r->sections[0], (DictSection{QStringLiteral("verb"), want}));
  // A sense without a definition gives only its translations.
  EXPECT_EQ(r->sections[1], (DictSection{QStringLiteral("noun"), {QStringLiteral("한국어 뜻: 달리기")}}));
  EXPECT_EQ(r->source, QStringLiteral("영어 위키낱말사전"));
}

TEST_F(DictionaryServiceTest, FiveHundredKeysEmptyTheCacheBeforeTheNext) {
  // An error from the Korean edition ends each candidate after one request and is still
  // remembered, so filling the cache takes 500 requests and not three times as many.
  fake.addFault({.method = "GET",
                 .path = FakeService::wiktionaryPath(QStringLiteral("ko")),
                 .times = -1,
                 .status = 503,
                 .rawBody = "{}"});
  DictionaryService service(addresses());
  QStringList many;
  for (int i = 0; i < DictionaryService::kCacheLimit; ++i)
    many.append(QStringLiteral("w%1").arg(i));
  // A single look-up walks through all 500 candidates, so it gets a much longer wait than the
  // default.
  EXPECT_FALSE(wait(service.lookup(many, QStringLiteral("ko")), 120s).found);
  EXPECT_EQ(service.cacheSize(), 500);
  EXPECT_FALSE(look(service, {QStringLiteral("new")}, QStringLiteral("ko")));
  // The full cache is emptied as a whole when key 501 arrives, and only that key is left. No
  // single older entry is picked for removal.
  EXPECT_EQ(service.cacheSize(), 1);
  EXPECT_TRUE(service.remembers(QStringLiteral("ko"), QStringLiteral("new")));
}

TEST_F(DictionaryServiceTest, SendsOnlyTheWordOverHttpsOrLoopbackAndStaysOnTheHost) {
  // The plus, ampersand, equals sign and space all have a meaning in a query. Left unencoded, the
  // ampersand would end the title at "a+b" and start a parameter named c.
  const QString word = QStringLiteral("a+b&c=d 가");
  fake.dictionary().extracts[QStringLiteral("ko")][word] = QStringLiteral("== 한국어 ==\n# 시험.\n");
  DictionaryService service(addresses());
  ASSERT_TRUE(look(service, {word}, QStringLiteral("ko")));
  ASSERT_EQ(fake.requests().size(), 1);
  const SeenRequest &seen = fake.requests().first();
  EXPECT_EQ(seen.method, "GET");
  QStringList names;
  for (const auto &[k, v] : seen.query.queryItems(QUrl::FullyDecoded))
    names.append(k + u'=' + v);
  // The whole list is compared, so an added parameter fails the test just as a missing one does.
  EXPECT_EQ(names, (QStringList{"action=query", "prop=extracts", "explaintext=1", "redirects=1",
                                "format=json", QStringLiteral("titles=") + word}));
  EXPECT_EQ(seen.header("user-agent"), "Parvel/1.0 (https://parvel.example)");
  for (const QByteArray h : {"cookie", "authorization", "referer"})
    EXPECT_FALSE(seen.hasHeader(h)) << h.constData();
  EXPECT_TRUE(seen.body.isEmpty());

  // The free dictionary's word is one encoded path segment.
  fake.clearRequests();
  // Sent as it is, the slash would split the word into two path segments and ask for something
  // else.
  fake.dictionary().entries[QStringLiteral("a/b")] =
      freeAnswer(QStringLiteral("a/b"),
                 {freeEntry(QStringLiteral("noun"), QJsonValue(), {sense(QStringLiteral("Slash."))})});
  const std::optional<DictResult> slash = look(service, {QStringLiteral("a/b")}, QStringLiteral("en"));
  ASSERT_TRUE(slash);
  EXPECT_EQ(fake.dictionaryAsks(), (QStringList{"en:a/b", "free:a/b"}));
  EXPECT_EQ(fake.requests().last().query.queryItemValue(QStringLiteral("translations")),
            QStringLiteral("true"));

  // Plain http elsewhere than this machine is refused before anything is sent.
  DictionaryService plain({QStringLiteral("http://{lang}.wiktionary.org"),
                           QStringLiteral("http://example.org"), QStringLiteral("https://parvel.example")});
  EXPECT_FALSE(look(plain, {QStringLiteral("run")}, QStringLiteral("en")));

  // A redirect to another host is not followed; one on the same host is.
  fake.clearRequests();
  // The address uses the fake's own port and asks for x, so a redirect that was followed would
  // show up as a further ask.
  const QByteArray elsewhere =
      QStringLiteral("http://localhost:%1/wiktionary/ko/w/api.php?titles=x").arg(fake.port()).toUtf8();
  fake.addFault({.method = "GET",
                 .path = FakeService::wiktionaryPath(QStringLiteral("ko")),
                 .times = 1,
                 .status = 302,
                 .rawBody = "{}",
                 .location = elsewhere});
  EXPECT_FALSE(look(service, {QStringLiteral("moved")}, QStringLiteral("ko")));
  // The refused redirect also ends the candidate: the English edition is not asked for the word.
  EXPECT_EQ(fake.dictionaryAsks(), QStringList{"ko:moved"});
  fake.clearRequests();
  fake.dictionary().extracts[QStringLiteral("ko")][QStringLiteral("도착")] =
      QStringLiteral("== 한국어 ==\n# 다다름.\n");
  // The location is relative, so it stays on the same host, and its encoded title is the word 도착
  // stored above.
  fake.addFault(
      {.method = "GET",
       .path = FakeService::wiktionaryPath(QStringLiteral("ko")),
       .times = 1,
       .status = 301,
       .rawBody = "{}",
       .location =
           "/wiktionary/ko/w/api.php?action=query&prop=extracts&format=json&titles=%EB%8F%84%EC%B0%A9"});
  const std::optional<DictResult> followed = look(service, {QStringLiteral("출발")}, QStringLiteral("ko"));
  ASSERT_TRUE(followed);
  // The result carries the word that was answered, not the one that was typed.
  EXPECT_EQ(followed->word, QStringLiteral("도착"));
  // The network stack may send a GET again on a fresh connection when the
  // peer closed the kept-alive one; the same ask twice in a row is that.
  QStringList asks = fake.dictionaryAsks();
  // std::unique joins only neighbours that are equal, so a return to the first word after the
  // redirect would still fail the comparison.
  asks.erase(std::unique(asks.begin(), asks.end()), asks.end());
  EXPECT_EQ(asks, (QStringList{"ko:출발", "ko:도착"}));
}

} // namespace
