#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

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

// What a look-up gave: the first result any source knows, or none; with none,
// whether a source could not be reached (no answer, or none in time).
struct DictLookup {
  std::optional<DictResult> found;
  bool unreachable = false;
};

} // namespace parvel
