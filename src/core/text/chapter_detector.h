#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace parvel {

enum class ChapterKind { numbered, named };
QString chapterKindName(ChapterKind kind); // "ChapterKind.numbered"

struct ChapterHeader {
  QString title;                // trimmed line, one enclosing bracket pair removed
  std::optional<qint64> number; // none for named headers
  ChapterKind kind = ChapterKind::numbered;

  // ChapterHeader(12, "제12화")
  QString toString() const;
  bool operator==(const ChapterHeader &) const = default;
};

// Whether one line is a chapter or episode header of a serial novel. Pure;
// safe from any thread.
std::optional<ChapterHeader> matchChapterHeader(QStringView line);

// The steps of matchChapterHeader, open for tests.
namespace chapter {
inline constexpr qsizetype kMaxHeaderLength = 60;
QString unwrapBrackets(QStringView text);
std::optional<qint64> parseCjkNumeral(QStringView text);
std::optional<qint64> parseRomanNumeral(QStringView text);
} // namespace chapter

} // namespace parvel
