#pragma once

#include "domain/models/dict_section.h"

#include <QList>
#include <QStringView>

namespace parvel {

// Reads the plain-text extract of a Wiktionary edition into card sections:
// "=" and "==" headings open sections, deeper headings tag the next line.
QList<DictSection> parseWiktionaryExtract(QStringView extract);

// Whether the extract has any line that is not a heading.
bool hasDefinition(QStringView extract);

} // namespace parvel
