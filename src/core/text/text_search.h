#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace parvel {

struct SearchMatch {
  qint64 start = 0;
  qint64 end = 0; // exclusive

  friend bool operator==(const SearchMatch &, const SearchMatch &) = default;
};

struct SearchResult {
  QString query; // as the user typed it
  bool caseSensitive = false;
  QList<SearchMatch> matches; // in text order, never overlapping
  bool truncated = false;     // a further match exists beyond the cap
};

inline constexpr qsizetype kSearchMatchCap = 2000;

// Every occurrence of query, left to right, at most kSearchMatchCap. Without
// case sensitivity both sides are compared lower-cased code point by code
// point (simple mapping), so offsets are offsets in text. Meant for a
// background job.
SearchResult searchText(QStringView text, const QString &query, bool caseSensitive);

// The excerpt shown for a match: up to 40 code units either side, "…" where
// the text goes on, line feeds shown as spaces.
struct SearchPreview {
  QString before;
  QString match;
  QString after;

  friend bool operator==(const SearchPreview &, const SearchPreview &) = default;
};

SearchPreview searchPreview(QStringView text, const SearchMatch &match);

} // namespace parvel
