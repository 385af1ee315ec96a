/*
 * Checks the logic behind the reader's contents views: which chapter is current, where a list
 * starts scrolling, how progress becomes a mark, and how highlights and bookmarks turn into a
 * Markdown export. The tests call free functions with small inputs and compare the results, so no
 * widget is built. The export tests fill an AnnotationExport, whose callbacks supply location
 * labels and highlighted text, and then inspect the returned string. The last test alone touches
 * the disk, inside a temporary folder.
 */
#include "application/reader/contents_logic.h"
#include "core/util/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// Titles are derived from the offsets (10 becomes "c10"), and the middle field stays 0 because the
// lookup tests using this helper depend on the offsets alone.
QList<ChapterMark> chaptersAt(std::initializer_list<qint64> offsets) {
  QList<ChapterMark> out;
  for (qint64 o : offsets)
    out.append({o, 0, QString("c%1").arg(o)});
  return out;
}

// The current chapter is the last one starting at or before the offset, and -1 stands for a
// position before the first. Rows count as 48 high: index 4 scrolls to (4 - 2) * 48 = 96 and index
// 5 to 144, leaving two rows above. Index 3 still gives 0, so the list does not move for a single
// hidden row.
TEST(ContentsLogic, CurrentChapterAndFirstScroll) {
  const QList<ChapterMark> chapters = chaptersAt({10, 20, 30, 40, 50, 60});
  const struct {
    qint64 offset;
    int current;
    int scroll;
  } cases[] = {{0, -1, 0}, {9, -1, 0}, {10, 0, 0}, {29, 1, 0}, {45, 3, 0}, {50, 4, 96}, {999, 5, 144}};
  for (const auto &c : cases) {
    const int current = currentChapterIndex(chapters, c.offset);
    EXPECT_EQ(current, c.current) << c.offset;
    EXPECT_EQ(chapterListScrollTop(current), c.scroll) << c.offset;
  }
  EXPECT_EQ(currentChapterIndex({}, 5), -1);
}

// Entries that land on one offset (a cover, a title page and the first text
// of a book) are one place: the first of them is the chapter there.
TEST(ContentsLogic, OfEntriesOnOneOffsetTheFirstIsCurrent) {
  // Offset 50 must give index 3 and not 4, although both entries start there. Offset 89 keeps that
  // same answer, so the choice of the first duplicate holds for the whole stretch up to the next
  // chapter.
  const QList<ChapterMark> chapters = {{0, 0, "Cover"}, {0, 0, "Title Page"}, {0, 0, "Start reading"},
                                       {50, 3, "One"},  {50, 3, "One again"}, {90, 5, "Two"}};
  const std::pair<qint64, int> cases[] = {{0, 0}, {49, 0}, {50, 3}, {89, 3}, {90, 5}, {500, 5}};
  for (const auto &[offset, current] : cases)
    EXPECT_EQ(currentChapterIndex(chapters, offset), current) << offset;
}

// Items are one ahead of units, because a leading row comes before unit 0. Unit 10 is therefore
// item 11, and two rows above it is item 9. Units up to 2, and -1 for no current unit, start at
// the top.
TEST(ContentsLogic, EpisodeListStartsTwoUnitsAboveTheCurrent) {
  const std::pair<qint64, int> cases[] = {{-1, 0}, {0, 0}, {2, 0}, {3, 2}, {10, 9}};
  for (const auto &[unit, item] : cases)
    EXPECT_EQ(episodeListFirstItem(unit), item) << unit;
}

// The folder is the part of the first unit's path before its last slash; the second unit lies in
// "/x" to show that it has no say. A path without a slash, or with its single slash at the very
// start, yields no folder, and neither does an empty list.
TEST(ContentsLogic, SeriesFolderOfTheFirstUnit) {
  auto units = [](QString path) { return QList<FolderNeighbor>{{path, "a"}, {"/x/b.txt", "b"}}; };
  EXPECT_EQ(seriesDirOfUnits(units("/books/series/01.txt")), QString("/books/series"));
  EXPECT_EQ(seriesDirOfUnits(units("C:/s/01.txt")), QString("C:/s"));
  EXPECT_EQ(seriesDirOfUnits(units("01.txt")), std::nullopt);
  EXPECT_EQ(seriesDirOfUnits(units("/01.txt")), std::nullopt);
  EXPECT_EQ(seriesDirOfUnits({}), std::nullopt);
}

// Being current wins over progress, even at 100 %. Otherwise a missing percentage means unmatched,
// which differs from 0.0, a known book with nothing read. Values are rounded to whole percents
// with halves going up (42.5 becomes 43), and from 99.5 the unit counts as done.
TEST(ContentsLogic, UnitMarks) {
  const struct {
    bool current;
    std::optional<double> pct;
    UnitMarkKind kind;
    int percent;
  } cases[] = {
      {true, 100.0, UnitMarkKind::current, 0},
      {true, std::nullopt, UnitMarkKind::current, 0},
      {false, std::nullopt, UnitMarkKind::unmatched, 0},
      {false, 99.4, UnitMarkKind::percent, 99},
      {false, 99.5, UnitMarkKind::done, 100},
      {false, 0.0, UnitMarkKind::percent, 0},
      {false, 42.5, UnitMarkKind::percent, 43},
  };
  for (const auto &c : cases) {
    const UnitMark m = unitMark(c.current, c.pct);
    EXPECT_EQ(m.kind, c.kind);
    // The number carries meaning for the percent kind alone, so the percent column of the other
    // rows is not compared.
    if (c.kind == UnitMarkKind::percent) {
      EXPECT_EQ(m.percent, c.percent);
    }
  }
}

// Indexes wrap around four slots, and negative ones wrap upwards: -1 gives 3 and -7 gives -7 + 8 =
// 1. A plain C++ remainder would give -1 and -3 there. Colour and name lookups fold the same way,
// so index 5 must answer like slot 1.
TEST(ContentsLogic, ColourSlotsFoldEveryIndex) {
  const std::pair<int, int> cases[] = {{0, 0}, {3, 3}, {5, 1}, {-1, 3}, {-4, 0}, {-7, 1}};
  for (const auto &[color, slot] : cases)
    EXPECT_EQ(colorSlot(color), slot) << color;
  EXPECT_EQ(highlightPaletteColor(5), 0x594CAF50u);
  EXPECT_EQ(highlightColorName(5), QString::fromUtf8("초록"));
}

// Characters that file systems reject turn into spaces, and then the ends are trimmed while inner
// runs of spaces stay. In the last case nothing remains of the title, so the name begins with the
// space that belongs to the suffix.
TEST(ContentsLogic, SuggestedFileName) {
  EXPECT_EQ(annotationsFileName(QString::fromUtf8("a/b:c?d")), QString::fromUtf8("a b c d 주석.md"));
  EXPECT_EQ(annotationsFileName(QString::fromUtf8(" *x  y| ")), QString::fromUtf8("x  y 주석.md"));
  EXPECT_EQ(annotationsFileName(QString::fromUtf8("\\\"<>")), QString::fromUtf8(" 주석.md"));
}

// Leaves the id and other fields at their defaults, since the export tests set up highlights by
// range, colour and memo.
Highlight hl(qint64 start, qint64 end, int color, std::optional<QString> memo = {}) {
  Highlight h;
  h.startOff = start;
  h.endOff = end;
  h.color = color;
  h.memo = memo;
  return h;
}

// Compares the whole document, so blank lines and the final newline are part of the contract. The
// time is cut to minutes: 09:05:33 prints as 09:05.
TEST(ContentsLogic, MarkdownOfHighlightsAndBookmarks) {
  AnnotationExport in;
  in.title = "Book";
  in.exportedAt = QDateTime(QDate(2025, 3, 7), QTime(9, 5, 33));
  const QString text = "\n\nline one\nline two\nline three\n\n";
  // The first memo is trimmed to "keep". The second holds spaces only and must produce no memo
  // line at all. Colours 5 and 0 also show that the heading uses the folded colour name.
  in.highlights = {hl(0, 100, 5, QString("  keep  ")), hl(200, 210, 0, QString("   "))};
  Bookmark b;
  b.charOffset = 300;
  b.preview = "  mark text ";
  b.memo = "m";
  in.bookmarks = {b};
  in.locationLabel = [](qint64 o) { return QString("L%1").arg(o); };
  // Text exists for the highlight starting at 0 only. Its outer blank lines are dropped and each
  // remaining line gets its own quote mark, while the highlight at 200 has no text and still
  // prints an empty quote.
  in.textOf = [&](qint64 s, qint64) { return s == 0 ? text : QString(); };
  const QString expected = QString::fromUtf8("# Book — 주석\n"
                                             "\n"
                                             "- 내보낸 시각: 2025-03-07 09:05\n"
                                             "- 하이라이트 2 · 책갈피 1\n"
                                             "\n"
                                             "## 하이라이트\n"
                                             "\n"
                                             "### 초록 · L0\n"
                                             "\n"
                                             "> line one\n"
                                             "> line two\n"
                                             "> line three\n"
                                             "\n"
                                             "메모: keep\n"
                                             "\n"
                                             "### 노랑 · L200\n"
                                             "\n"
                                             "> \n"
                                             "\n"
                                             "## 책갈피\n"
                                             "\n"
                                             "### L300\n"
                                             "\n"
                                             "> mark text\n"
                                             "\n"
                                             "메모: m\n"
                                             "\n");
  EXPECT_EQ(annotationsMarkdown(in), expected);
}

// User text must show up as typed when the Markdown is rendered, so characters with a meaning
// there get a backslash.
TEST(ContentsLogic, UserTextIsLiteralInTheMarkdown) {
  struct Case {
    const char *text;
    bool startsLine;
    const char *literal;
  };
  // Inline characters are escaped wherever they stand; list, heading, quote and underline markers
  // matter only at the start of a line. The flag speaks for the first line alone: with false, the
  // lines after a newline in "첫 줄" are still escaped. For a number, the dot or bracket is escaped
  // rather than the digits, and just the first one, as in "2025\. 3. 7.".
  const Case cases[] = {
      {"memo-A <b>&", false, "memo-A \\<b\\>\\&"},
      {"*em* _u_ `code` [a](b) ~s~ a|b \\x", false,
       "\\*em\\* \\_u\\_ \\`code\\` \\[a\\](b) \\~s\\~ a\\|b \\\\x"},
      {"# 제목", true, "\\# 제목"},
      {"- 항목", true, "\\- 항목"},
      {"  + 항목", true, "  \\+ 항목"},
      {"12. 항목", true, "12\\. 항목"},
      {"3) 항목", true, "3\\) 항목"},
      {"12.5% 지점", false, "12.5% 지점"},
      {"2025. 3. 7.", true, "2025\\. 3. 7."},
      {"===", true, "\\==="},
      {"첫 줄\n- 둘째 줄\n> 셋째", false, "첫 줄\n\\- 둘째 줄\n\\> 셋째"},
      {"plain words, 100 %", true, "plain words, 100 %"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(markdownLiteral(QString::fromUtf8(c.text), c.startsLine), QString::fromUtf8(c.literal))
        << c.text;

  // Title, location label, preview and memo each have to pass through the escaping. The label's
  // "1.0%" stays as it is because its dot does not form a list marker.
  AnnotationExport in;
  in.title = "A *Book*";
  in.exportedAt = QDateTime(QDate(2025, 1, 2), QTime(23, 0));
  Bookmark b;
  b.preview = "<b>mark</b>";
  b.memo = "memo-A <b>&";
  in.bookmarks = {b};
  in.locationLabel = [](qint64) { return QString("1.0% · [1장]"); };
  const QString md = annotationsMarkdown(in);
  EXPECT_TRUE(md.startsWith(QString::fromUtf8("# A \\*Book\\* — 주석\n"))) << md.toStdString();
  EXPECT_TRUE(md.contains(
      QString::fromUtf8("### 1.0% · \\[1장\\]\n\n> \\<b\\>mark\\</b\\>\n\n메모: memo-A \\<b\\>\\&\n")))
      << md.toStdString();
}

// A section heading appears only when its list has entries. No location callback is set here, so
// the export also has to work without one.
TEST(ContentsLogic, MarkdownLeavesOutEmptySections) {
  AnnotationExport in;
  in.title = "T";
  in.exportedAt = QDateTime(QDate(2025, 1, 2), QTime(23, 0));
  in.textOf = [](qint64, qint64) { return QString("x"); };
  in.highlights = {hl(0, 1, 1)};
  QString md = annotationsMarkdown(in);
  EXPECT_TRUE(md.contains(QString::fromUtf8("## 하이라이트\n")));
  EXPECT_FALSE(md.contains(QString::fromUtf8("## 책갈피")));
  // Reusing the same input with the lists swapped shows that each heading depends on its own list.
  in.highlights.clear();
  Bookmark b;
  b.preview = "p";
  in.bookmarks = {b};
  md = annotationsMarkdown(in);
  EXPECT_FALSE(md.contains(QString::fromUtf8("## 하이라이트")));
  EXPECT_TRUE(md.contains(QString::fromUtf8("## 책갈피\n")));
}

// A bookmark with a page index belongs to a page, one without it to the text. The marks are mixed
// and the pages given as 9, 2, 0, so that both the filter and the ordering show.
TEST(ContentsLogic, TextAndPageBookmarksAreKeptApart) {
  auto mark = [](const char *id, std::optional<qint64> page) {
    Bookmark b;
    b.id = id;
    b.preview = id;
    b.pageIndex = page;
    return b;
  };
  const QList<Bookmark> all = {mark("p9", 9), mark("t1", std::nullopt), mark("p2", 2),
                               mark("t2", std::nullopt), mark("p0", 0)};
  auto ids = [](const QList<Bookmark> &list) {
    QStringList out;
    for (const Bookmark &b : list)
      out << b.id;
    return out;
  };
  // Text bookmarks keep the order of the input, while page bookmarks come back sorted by page.
  EXPECT_EQ(ids(textBookmarks(all)), QStringList({"t1", "t2"}));
  EXPECT_EQ(ids(pageBookmarks(all)), QStringList({"p0", "p2", "p9"}));

  // The export counts and lists the text bookmarks only.
  AnnotationExport in;
  in.title = "T";
  in.exportedAt = QDateTime(QDate(2025, 1, 2), QTime(23, 0));
  in.bookmarks = all;
  const QString md = annotationsMarkdown(in);
  EXPECT_TRUE(md.contains(QString::fromUtf8("- 하이라이트 0 · 책갈피 2\n")));
  EXPECT_TRUE(md.contains(QString::fromUtf8("> t1\n")));
  EXPECT_FALSE(md.contains(QString::fromUtf8("p9")));
}

// The old content is longer than the new one, so writing over it without truncation would leave a
// tail and fail the comparison.
TEST(ContentsLogic, AtomicWriteReplacesOrFails) {
  QTemporaryDir dir;
  const QString path = dir.filePath("out.md");
  {
    // The inner scope closes the file before it is replaced, which flushes the old text and
    // releases the handle.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old old old old");
  }
  writeTextFileAtomically(path, QString::fromUtf8("새 글"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QString::fromUtf8("새 글").toUtf8());
  // Missing parent folders are not created; the failure reaches the caller as an AppError.
  EXPECT_THROW(writeTextFileAtomically(dir.filePath("missing/dir/out.md"), "x"), AppError);
}

} // namespace
} // namespace parvel
