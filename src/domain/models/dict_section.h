#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace parvel {

// One section of a dictionary answer; the heading is empty for text that
// precedes the first heading.
struct DictSection {
  QString heading;
  QStringList lines;

  friend bool operator==(const DictSection &, const DictSection &) = default;
};

// A dictionary answer as the card shows it.
struct DictResult {
  QString word;
  QList<DictSection> sections; // never empty in an answer the service returns
  QString source;              // translated source label

  friend bool operator==(const DictResult &, const DictResult &) = default;
};

} // namespace parvel
