#pragma once
// A text as the reader shows it: the opened text and what an EPUB adds.

#include "core/text/text_open.h"

#include <QHash>
#include <QList>
#include <QString>

namespace parvel {

// Where an EPUB image stands in the joined text.
struct EpubImageAnchor {
  qint64 offset = 0; // start of the empty line that shows the image
  QString entry;     // the archive entry's own name (its own letter case), or a data: URL
  bool operator==(const EpubImageAnchor &) const = default;
};

// A bold, italic or heading run of an EPUB's joined text.
struct EpubStyleRange {
  qint64 start = 0;
  qint64 end = 0; // exclusive
  QString style;  // "b", "i", "h1" … "h6"
  bool operator==(const EpubStyleRange &) const = default;
};

// A text as the reader shows it, with what an EPUB adds.
struct ReaderText {
  OpenedText text;
  QList<EpubImageAnchor> images;
  QList<EpubStyleRange> styles;
  // An EPUB's document starts in the text (for the web view's place).
  QHash<QString, qint64> documentStarts;
};

} // namespace parvel
