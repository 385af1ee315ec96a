#pragma once
// How the dictionary card of the highlight editor draws a result: the text of
// a section, cut to its limit, and the style of each of its lines.

#include "domain/models/dict_section.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace parvel {

class ProviderContainer;

// Looks the candidates up in the application's dictionary service, in the
// UI language; never throws. The service stays alive until the answer is in,
// even when the one who asked is gone.
QCoro::Task<DictLookup> lookUpWords(ProviderContainer &providers, QStringList candidates);

enum class DictLineKind { gap, tagged, pronunciation, sense, other };

struct DictLine {
  DictLineKind kind = DictLineKind::other;
  QString tag;  // tagged lines only
  QString text; // the trimmed line, or the text after the tag
};

// Decided on the trimmed line, first match wins: empty, "[tag] text", a
// pronunciation mark anywhere, a numbered or bulleted sense, anything else.
DictLine dictLine(const QString &line);

inline constexpr qsizetype kDictSectionChars = 600;
// The section's lines joined by line feeds, cut to its first 600 UTF-16 units
// followed by "…" when longer, and split again at the line feeds.
QStringList dictSectionLines(const DictSection &section);

} // namespace parvel
