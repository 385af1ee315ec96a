#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace parvel {

// The one name order: digit runs compare by value ("2" before "10"), a digit
// sorts before any other character, only ASCII capitals fold to lower case,
// and names that still tie are ordered by their code units (capitals first).
// Negative when a sorts first, zero when equal, positive when b does; only the
// sign counts. Allocates nothing, so runs of any length compare correctly.
int naturalCompare(QStringView a, QStringView b);

// Appends to `out` the sort key of a name under naturalCompare, built once so
// that a sort compares bytes instead of walking names: keys compared as
// unsigned bytes (a key that is a prefix of another first) order names as
// naturalCompare does, and names with equal keys (they differ only in ASCII
// case) are then ordered by their code units.
void appendNaturalSortKey(QStringView name, QByteArray &out);
// The order of two keys made by appendNaturalSortKey (only the sign counts).
int compareNaturalSortKeys(QByteArrayView a, QByteArrayView b);

// The episode number of a file name (extension cut off): the start of a range
// "12-15", a Korean mark "제12화", an "ep"/"episode" prefix, else the first number.
std::optional<double> episodeStartNumber(QStringView name);

// Series order: by episode number when both names have one and they differ,
// otherwise naturalCompare.
int episodeCompare(QStringView a, QStringView b);

// The saved names that are items come first, in saved order and each once;
// then every item not placed that way, in item order. An empty saved order
// leaves the items as they are.
QStringList applyManualOrder(const QStringList &items, const QStringList &savedOrder);

} // namespace parvel
