#include "core/i18n/tr_tables.h"

#include <QHash>
#include <QStringView>

#include <array>

namespace parvel::i18n {

std::u16string_view TrRow::text(AppLang lang) const {
  switch (lang) {
  case AppLang::ko:
    return key;
  case AppLang::en:
    return en;
  case AppLang::ja:
    return ja;
  case AppLang::zh:
    return zh;
  }
  return key;
}

namespace {

// The rows are static data, so keys and values point into them without copies.
QString rawText(std::u16string_view s) {
  return QString::fromRawData(reinterpret_cast<const QChar *>(s.data()), qsizetype(s.size()));
}

struct Table {
  QHash<QStringView, std::array<QString, 3>> map;

  Table() {
    map.reserve(qsizetype(uiTexts().size() + serviceErrors().size()));
    for (auto rows : {uiTexts(), serviceErrors()})
      for (const TrRow &r : rows)
        map.insert(QStringView(r.key.data(), qsizetype(r.key.size())),
                   {rawText(r.en), rawText(r.ja), rawText(r.zh)});
  }
};

// Built on first use; a function-local static is safe to reach from any thread.
const Table &table() {
  static const Table t;
  return t;
}

} // namespace

const QString *lookup(AppLang lang, const QString &source) {
  if (lang == AppLang::ko)
    return nullptr;
  const auto &map = table().map;
  const auto it = map.constFind(QStringView(source));
  if (it == map.cend())
    return nullptr;
  return &(*it)[static_cast<std::size_t>(lang) - 1];
}

} // namespace parvel::i18n
