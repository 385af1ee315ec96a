#pragma once
// Word look-up in Wiktionary and the free dictionary for the highlight
// editor's card: candidate after candidate, every answer remembered in memory,
// never failing. Any error is "not found", except a dictionary that could not
// be reached at all: that is said as such and not remembered, so the next
// look-up asks again.

#include "data/net/http_client.h"
#include "domain/models/dict_section.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace parvel {

// Where the two services live. `wiktionary` holds "{lang}" where the edition's
// language code goes. https only; plain http is accepted to this machine.
struct DictionaryAddresses {
  QString wiktionary;
  QString freeDictionary;
  QString webUrl; // named in the User-Agent
};
// The build's addresses, each replaced by PARVEL_WIKTIONARY_URL or
// PARVEL_FREE_DICTIONARY_URL when that is set.
DictionaryAddresses defaultDictionaryAddresses();

// "ko" → 한국어 and so on, translated; any other code as it stands.
QString langLabel(const QString &code);
// The code of the current UI language: "ko", "en", "ja" or "zh".
QString dictNativeLang();

class DictionaryService {
public:
  // Each request's connect and inactivity limit, and its whole time.
  static constexpr std::chrono::milliseconds kTimeout{8000};
  static constexpr qsizetype kCacheLimit = 500;
  static constexpr qint64 kMaxAnswerBytes = 4LL << 20;

  explicit DictionaryService(DictionaryAddresses addresses = defaultDictionaryAddresses());
  ~DictionaryService();
  DictionaryService(const DictionaryService &) = delete;
  DictionaryService &operator=(const DictionaryService &) = delete;

  // The first candidate any source knows, or none. Never throws. A source
  // that cannot be reached ends the look-up at once. The caller keeps the
  // service alive until the look-up has completed.
  QCoro::Task<DictLookup> lookup(QStringList candidates, QString nativeLang);

  qsizetype cacheSize() const { return cache_.size(); }
  bool remembers(const QString &nativeLang, const QString &candidate) const {
    return cache_.contains(nativeLang + u'|' + candidate);
  }

  // The answers' readers, thrown AppError for a value of an unexpected kind.
  static std::optional<DictResult> parseWiktionary(const QJsonObject &answer, const QString &lang,
                                                   const QString &candidate);
  static std::optional<DictResult> parseFreeDictionary(const QJsonObject &answer, const QString &candidate,
                                                       const QString &nativeLang);

private:
  QCoro::Task<std::optional<DictResult>> ask(QString candidate, QString nativeLang);
  QCoro::Task<std::optional<DictResult>> wiktionary(QString lang, QString word);
  QCoro::Task<std::optional<DictResult>> enFreeDictionary(QString word, QString nativeLang);
  // One GET; the decoded JSON object, or AppError.
  QCoro::Task<QJsonObject> getJson(QUrl url);

  DictionaryAddresses addresses_;
  HttpClient http_;
  QHash<QString, std::optional<DictResult>> cache_;
};

} // namespace parvel
