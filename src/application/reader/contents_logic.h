#pragma once
// What the contents and annotations panels compute, apart from their widgets.

#include "core/text/text_index.h"
#include "domain/models/bookmark.h"
#include "domain/models/folder_units.h"
#include "domain/models/highlight.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace parvel {

constexpr int kTocRowHeight = 48;

// The last chapter starting at or before the offset, the first of those on
// its offset; -1 when the offset lies before the first.
int currentChapterIndex(const QList<ChapterMark> &chapters, qint64 offset);
// The chapter list's first scroll position: two rows stand above the current chapter.
int chapterListScrollTop(int currentChapter);
// The episode list's first item (item 0 is the order button, item k unit k - 1).
int episodeListFirstItem(qint64 currentUnit);
// The folder of the first unit's path (up to its last "/"); none without units,
// without a separator or when the separator starts the path.
std::optional<QString> seriesDirOfUnits(const QList<FolderNeighbor> &units);

enum class UnitMarkKind { current, unmatched, done, percent };
struct UnitMark {
  UnitMarkKind kind = UnitMarkKind::percent;
  int percent = 0; // rounded, halves away from zero
};
UnitMark unitMark(bool isCurrent, std::optional<double> progress);

// A colour index folded into the four palette slots, also for negative values.
int colorSlot(int color);
// 0x59FFEB3B, 0x594CAF50, 0x5942A5F5, 0x59EC407A by slot.
quint32 highlightPaletteColor(int color);
// The translated colour name of a slot.
QString highlightColorName(int color);

// A book's text bookmarks: those without a page index. Page bookmarks (a
// PDF's pages, an image book) belong to the page screen's sheet.
QList<Bookmark> textBookmarks(const QList<Bookmark> &all);
// A book's page bookmarks, by page index.
QList<Bookmark> pageBookmarks(const QList<Bookmark> &all);

struct AnnotationExport {
  QString title;
  QList<Highlight> highlights; // by start offset
  QList<Bookmark> bookmarks;   // by offset; page bookmarks are left out
  std::function<QString(qint64)> locationLabel;
  std::function<QString(qint64, qint64)> textOf;
  QDateTime exportedAt; // local time
};
// User text made literal for Markdown: characters read as markup anywhere
// (emphasis, code, links, HTML, entities, tables) get a backslash, and so
// do the marks that start a block at the beginning of a line (heading,
// list, quote, rule) — on every line after a line feed, and on the first one
// when the text starts a line itself.
QString markdownLiteral(QStringView text, bool startsLine);
// The Markdown text of a book's annotations; every line ends with a line feed.
// The book's own texts (title, passages, memos, locations) are literal.
QString annotationsMarkdown(const AnnotationExport &in);
// "{title} 주석.md" with the characters file systems refuse replaced by spaces.
QString annotationsFileName(const QString &title);
// Writes UTF-8 text to the path, replacing it whole or not at all; throws AppError.
void writeTextFileAtomically(const QString &path, const QString &text);
// The folder an export is first offered in: the user's documents folder.
QString exportFolder();

} // namespace parvel
