/*
 * Looks words up in online dictionaries and turns their JSON answers into results. lookup tries
 * each candidate from the cache first, then through ask, which goes from one dictionary to the
 * next; every request runs through getJson, and a parse function reads the object it returns. The
 * exception type decides what a failure means: DictionaryUnreachable ends the whole lookup and is
 * not remembered, while any other failure is stored as a miss.
 */
#include "data/dict/dictionary_service.h"

#include "build_config.h"
#include "core/i18n/tr.h"
#include "core/text/wiktionary.h"
#include "core/util/errors.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace parvel {

namespace {

// Callers append a path that begins with "/", so every trailing slash has to go.
QString withoutTrailingSlash(QString s) {
  while (s.endsWith(u'/'))
    s.chop(1);
  return s;
}

// No answer came: the dictionary was not reached.
class DictionaryUnreachable : public AppError {
public:
  using AppError::AppError;
};

// Throws a plain AppError, so an answer of the wrong shape counts as a miss for the candidate, not
// as an unreachable dictionary.
[[noreturn]] void unexpected(const char *what) {
  throw AppError(QStringLiteral("unexpected dictionary answer: %1").arg(QLatin1String(what)));
}

// A member that must be text when present (null counts as absent).
std::optional<QString> optionalText(const QJsonObject &o, QLatin1String key, const char *what) {
  const QJsonValue v = o.value(key);
  if (v.isUndefined() || v.isNull())
    return std::nullopt;
  if (!v.isString())
    unexpected(what);
  return v.toString();
}

// A member that must be a list when present; absent and null give an empty one.
QJsonArray optionalList(const QJsonObject &o, QLatin1String key, const char *what) {
  const QJsonValue v = o.value(key);
  if (v.isUndefined() || v.isNull())
    return {};
  if (!v.isArray())
    unexpected(what);
  return v.toArray();
}

QString wiktionarySource(const QString &lang) {
  return trf(QStringLiteral("{lang} 위키낱말사전"), {{QStringLiteral("lang"), langLabel(lang)}});
}

} // namespace

DictionaryAddresses defaultDictionaryAddresses() {
  auto address = [](const char *variable, const char *built) {
    const QString env = qEnvironmentVariable(variable).trimmed();
    // A variable that is unset or holds only blanks leaves the built-in address in force.
    return env.isEmpty() ? QString::fromUtf8(built) : env;
  };
  return {address("PARVEL_WIKTIONARY_URL", build::kWiktionaryUrl),
          address("PARVEL_FREE_DICTIONARY_URL", build::kFreeDictionaryUrl),
          QString::fromUtf8(build::kWebUrl)};
}

QString langLabel(const QString &code) {
  if (code == u"ko")
    return tr(QStringLiteral("한국어"));
  if (code == u"en")
    return tr(QStringLiteral("영어"));
  if (code == u"ja")
    return tr(QStringLiteral("일본어"));
  if (code == u"zh")
    return tr(QStringLiteral("중국어"));
  // A language without a label here is shown by its code.
  return code;
}

QString dictNativeLang() {
  return appLangCode(appLang());
}

DictionaryService::DictionaryService(DictionaryAddresses addresses) : addresses_(std::move(addresses)) {}

DictionaryService::~DictionaryService() = default;

// The arguments are taken by value so that the coroutine keeps its own copies while it is
// suspended.
QCoro::Task<DictLookup> DictionaryService::lookup(QStringList candidates, QString nativeLang) {
  for (const QString &candidate : candidates) {
    // The language is part of the key, because the same word gives other results for another
    // native language: "ko|run" and "en|run" are two entries.
    const QString key = nativeLang + u'|' + candidate;
    if (const auto hit = cache_.constFind(key); hit != cache_.constEnd()) {
      // An entry without a result is a remembered miss: the candidate is passed over without
      // asking again.
      if (*hit)
        co_return DictLookup{*hit};
      continue;
    }
    // Stays empty when asking fails for any reason but an unreachable dictionary, and is then
    // stored as a miss.
    std::optional<DictResult> outcome;
    try {
      outcome = co_await ask(candidate, nativeLang);
    } catch (const DictionaryUnreachable &) {
      // Not an answer about the word: nothing is remembered, and the other
      // candidates would go the same way.
      co_return DictLookup{std::nullopt, true};
    } catch (...) {
      // Asking is guarded as a whole: any other failure is a miss like any other.
    }
    // The cache is emptied as a whole when full, which bounds its size without tracking the age of
    // entries.
    if (cache_.size() >= kCacheLimit)
      cache_.clear();
    cache_.insert(key, outcome);
    if (outcome)
      co_return DictLookup{outcome};
  }
  // Reached when no candidate gave a result, or when there was none to try.
  co_return DictLookup{};
}

QCoro::Task<std::optional<DictResult>> DictionaryService::ask(QString candidate, QString nativeLang) {
  // For "ko" this holds ko and en; for "en" it holds en alone, so that Wiktionary is not asked
  // twice for the same thing.
  QStringList langs{nativeLang};
  if (nativeLang != u"en")
    langs.append(QStringLiteral("en"));
  // The first error ends the asking for this candidate.
  for (const QString &lang : langs) {
    std::optional<DictResult> found = co_await wiktionary(lang, candidate);
    if (found)
      co_return found;
    // The second English source is asked only after English Wiktionary had nothing. For "ko" the
    // order is Korean Wiktionary, English Wiktionary, then this one.
    if (lang == u"en") {
      found = co_await enFreeDictionary(candidate, nativeLang);
      if (found)
        co_return found;
    }
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<DictResult>> DictionaryService::wiktionary(QString lang, QString word) {
  QString base = addresses_.wiktionary;
  // An address without the placeholder is used unchanged for every language.
  base.replace(QStringLiteral("{lang}"), lang);
  QUrl url(withoutTrailingSlash(base) + QStringLiteral("/w/api.php"), QUrl::StrictMode);
  // Built by hand so that "+", "&" and "=" in the word stay the word's own.
  url.setQuery(QStringLiteral("action=query&prop=extracts&explaintext=1&redirects=1&format=json&titles=") +
                   QString::fromLatin1(QUrl::toPercentEncoding(word)),
               QUrl::StrictMode);
  const QJsonObject answer = co_await getJson(url);
  co_return parseWiktionary(answer, lang, word);
}

QCoro::Task<std::optional<DictResult>> DictionaryService::enFreeDictionary(QString word, QString nativeLang) {
  // As encodeURIComponent does; a word of dots alone is encoded whole so that
  // it stays one path segment.
  QByteArray segment = QUrl::toPercentEncoding(word, "!~*'()");
  // Percent encoding leaves dots alone, and a "." or ".." segment would be read as a step in the
  // path; ".." is sent as "%2E%2E".
  if (segment == "." || segment == "..")
    segment.replace(".", "%2E");
  QUrl url(withoutTrailingSlash(addresses_.freeDictionary) + QStringLiteral("/api/v1/entries/en/") +
               QString::fromLatin1(segment),
           QUrl::StrictMode);
  // parseFreeDictionary needs the translations to pick out the words in the native language.
  url.setQuery(QStringLiteral("translations=true"));
  const QJsonObject answer = co_await getJson(url);
  co_return parseFreeDictionary(answer, word, nativeLang);
}

QCoro::Task<QJsonObject> DictionaryService::getJson(QUrl url) {
  // Tested before anything is sent. The refusal is a plain AppError, so it ends as a miss.
  if (!HttpClient::isSafeAddress(url))
    throw AppError(QStringLiteral("dictionary address refused"));
  HttpExchange ex;
  ex.url = url;
  ex.headers = {{"User-Agent", "Parvel/1.0 (" + addresses_.webUrl.toUtf8() + ')'}};
  ex.connect = kTimeout;
  ex.inactivity = kTimeout;
  ex.deadline = kTimeout;
  ex.maxAnswerBytes = kMaxAnswerBytes;
  ex.sameHostRedirects = 3;
  HttpOutcome outcome = co_await http_.send(std::move(ex));
  using Failure = HttpOutcome::Failure;
  // An answer did come, so this is not "unreachable": the lookup goes on with the next candidate.
  if (outcome.failure == Failure::tooLarge)
    throw AppError(QStringLiteral("dictionary answer too large"));
  // Only these four failures stop the whole lookup and leave the cache alone.
  if (outcome.failure == Failure::connection || outcome.failure == Failure::timedOut ||
      outcome.failure == Failure::networkTimeout || outcome.failure == Failure::tls)
    throw DictionaryUnreachable(QStringLiteral("dictionary not reached: ") + outcome.reason);
  // A status such as 404 or 500 is an answer too: it becomes a remembered miss for this candidate.
  if (!outcome.answered() || outcome.status < 200 || outcome.status >= 300)
    throw AppError(QStringLiteral("dictionary request failed: status %1, %2")
                       .arg(outcome.status)
                       .arg(outcome.answered() ? QStringLiteral("answered") : outcome.reason));
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(outcome.body, &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject())
    unexpected("not a JSON object");
  co_return doc.object();
}

// Gives none when the answer holds no usable page and throws when a member has the wrong kind.
// lookup stores both as a miss, but only none lets ask go on to the next source.
std::optional<DictResult> DictionaryService::parseWiktionary(const QJsonObject &answer, const QString &lang,
                                                             const QString &candidate) {
  const QJsonValue query = answer.value(QLatin1String("query"));
  if (query.isUndefined() || query.isNull())
    return std::nullopt;
  if (!query.isObject())
    unexpected("query");
  const QJsonValue pagesValue = query.toObject().value(QLatin1String("pages"));
  if (pagesValue.isUndefined() || pagesValue.isNull())
    return std::nullopt;
  if (!pagesValue.isObject())
    unexpected("pages");
  const QJsonObject pages = pagesValue.toObject();
  // The first page is read through begin() below, which must not be done on an empty object.
  if (pages.isEmpty())
    return std::nullopt;
  // One title is asked, so one page answers.
  const QJsonValue pageValue = *pages.begin();
  if (!pageValue.isObject())
    unexpected("page");
  const QJsonObject page = pageValue.toObject();
  const std::optional<QString> extract = optionalText(page, QLatin1String("extract"), "extract");
  if (!extract || !hasDefinition(*extract))
    return std::nullopt;
  DictResult r;
  // The request follows redirects, so the page's title can differ from the word asked for.
  r.word = optionalText(page, QLatin1String("title"), "title").value_or(candidate);
  r.sections = parseWiktionaryExtract(*extract);
  if (r.sections.isEmpty())
    return std::nullopt;
  r.source = wiktionarySource(lang);
  return r;
}

// Makes one section of each entry that yields any line. Its lines are, in order, the translations,
// the first pronunciation and the definitions.
std::optional<DictResult> DictionaryService::parseFreeDictionary(const QJsonObject &answer,
                                                                 const QString &candidate,
                                                                 const QString &nativeLang) {
  const QJsonArray entries = optionalList(answer, QLatin1String("entries"), "entries");
  if (entries.isEmpty())
    return std::nullopt;
  DictResult r;
  for (const QJsonValue &entryValue : entries) {
    if (!entryValue.isObject())
      unexpected("entry");
    const QJsonObject entry = entryValue.toObject();
    QStringList lines;
    const QJsonArray pronunciations = optionalList(entry, QLatin1String("pronunciations"), "pronunciations");
    if (!pronunciations.isEmpty()) {
      // Only the first pronunciation is used, and one of an unexpected kind is passed over:
      // toObject then gives an empty object instead of an error.
      const QJsonValue text = pronunciations.first().toObject().value(QLatin1String("text"));
      if (text.isString() && !text.toString().isEmpty())
        lines.append(text.toString());
    }
    // Collected over the senses of the entry, each word once, for a single line.
    QStringList translated;
    for (const QJsonValue &senseValue : optionalList(entry, QLatin1String("senses"), "senses")) {
      if (!senseValue.isObject())
        unexpected("sense");
      const QJsonObject sense = senseValue.toObject();
      // A missing definition is no definition; only one of another kind is wrong.
      if (const std::optional<QString> def = optionalText(sense, QLatin1String("definition"), "definition");
          def && !def->isEmpty())
        lines.append(QStringLiteral("· ") + *def);
      for (const QJsonValue &t : optionalList(sense, QLatin1String("translations"), "translations")) {
        if (!t.isObject())
          unexpected("translation");
        const QJsonValue language = t.toObject().value(QLatin1String("language"));
        if (!language.isUndefined() && !language.isNull() && !language.isObject())
          unexpected("translation language");
        // A missing or null language gives an empty code here and so does not match a native
        // language code.
        if (language.toObject().value(QLatin1String("code")).toString() != nativeLang)
          continue;
        const QJsonValue w = t.toObject().value(QLatin1String("word"));
        if (w.isString() && !w.toString().isEmpty() && !translated.contains(w.toString()))
          translated.append(w.toString());
      }
      // Tested after a whole sense, and the pronunciation counts: with one, the eighth definition
      // makes nine lines and ends the entry; without, the ninth does. Translations of later senses
      // are then left out too.
      if (lines.size() > 8)
        break;
    }
    // Put in front only now, when the words of all senses read are known; it can make a tenth
    // line.
    if (!translated.isEmpty())
      lines.prepend(trf(QStringLiteral("{lang} 뜻: {words}"),
                        {{QStringLiteral("lang"), langLabel(nativeLang)},
                         {QStringLiteral("words"), translated.join(QStringLiteral(", "))}}));
    if (!lines.isEmpty())
      r.sections.append(DictSection{
          optionalText(entry, QLatin1String("partOfSpeech"), "partOfSpeech").value_or(QString()), lines});
  }
  // Entries were there, but none had a line to show, which is a miss like an empty list.
  if (r.sections.isEmpty())
    return std::nullopt;
  r.word = optionalText(answer, QLatin1String("word"), "word").value_or(candidate);
  // The language is fixed because the request asks for English entries only.
  r.source =
      trf(QStringLiteral("{lang} 위키낱말사전"), {{QStringLiteral("lang"), tr(QStringLiteral("영어"))}});
  return r;
}

} // namespace parvel
