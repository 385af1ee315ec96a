/*
 * Works out positions, marks and labels for the contents and annotations panels, and builds the
 * Markdown export. For the export, annotationsMarkdown filters the bookmarks, writes a header and
 * then one section each for highlights and bookmarks, passing the book's own texts through
 * markdownLiteral. Naming the file and putting it on disk are separate functions that know nothing
 * of the annotations.
 */
#include "application/reader/contents_logic.h"

#include "application/shell/failure_reasons.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "data/local/store/app_paths.h"

#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace parvel {

int currentChapterIndex(const QList<ChapterMark> &chapters, qint64 offset) {
  // The search needs chapters sorted by offset. With offsets 0, 0, 0, 500 and offset 120 it stops
  // at index 3, so the chapter is 2, and the loop below walks back to 0. An offset before the
  // first chapter, or an empty list, gives -1 and skips the loop.
  const auto after = std::upper_bound(chapters.begin(), chapters.end(), offset,
                                      [](qint64 off, const ChapterMark &c) { return off < c.offset; });
  int at = int(after - chapters.begin()) - 1;
  // Entries on one offset (a cover, a title page, the first text) are one
  // place: the first of them names it.
  while (at > 0 && chapters[at - 1].offset == chapters[at].offset)
    --at;
  return at;
}

int chapterListScrollTop(int currentChapter) {
  // Chapter 4 gives (4 - 2) * 48 = 96, which leaves rows 2 and 3 above it. The first chapters, and
  // -1 for none, stay at the top.
  return currentChapter < 4 ? 0 : (currentChapter - 2) * kTocRowHeight;
}

int episodeListFirstItem(qint64 currentUnit) {
  // Unit 5 is item 6; starting at item 4 leaves units 3 and 4 above it.
  return currentUnit <= 2 ? 0 : int(currentUnit - 1);
}

std::optional<QString> seriesDirOfUnits(const QList<FolderNeighbor> &units) {
  if (units.isEmpty())
    return std::nullopt;
  const QString &path = units.first().path;
  const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
  if (cut <= 0)
    return std::nullopt;
  return path.left(cut);
}

UnitMark unitMark(bool isCurrent, std::optional<double> progress) {
  if (isCurrent)
    return {UnitMarkKind::current, 0};
  if (!progress)
    return {UnitMarkKind::unmatched, 0};
  // From 99.5 on, rounding would give 100, so that range counts as done and a percent mark stops
  // at 99.
  if (*progress >= 99.5)
    return {UnitMarkKind::done, 100};
  return {UnitMarkKind::percent, int(std::lround(*progress))};
}

int colorSlot(int color) {
  // The remainder keeps the sign in C++: -1 % 4 is -1, plus 4 is 3. A positive 5 goes 1, 5, 1.
  // Adding after the first remainder cannot overflow.
  return ((color % 4) + 4) % 4;
}

quint32 highlightPaletteColor(int color) {
  static const quint32 palette[4] = {0x59FFEB3B, 0x594CAF50, 0x5942A5F5, 0x59EC407A};
  return palette[colorSlot(color)];
}

QString highlightColorName(int color) {
  static const char *const names[4] = {"노랑", "초록", "파랑", "분홍"};
  return tr(QString::fromUtf8(names[colorSlot(color)]));
}

QString markdownLiteral(QStringView text, bool startsLine) {
  QString out;
  out.reserve(text.size() + text.size() / 8);
  bool lineStart = startsLine;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\n') {
      out += c;
      lineStart = true;
      continue;
    }
    // Indentation doesn't end the line start, since a block mark may follow spaces or tabs.
    if (lineStart && c != u' ' && c != u'\t') {
      lineStart = false;
      // These matter just at a line start; "#", ">" and "*" are escaped everywhere by the set
      // below. A row of "=" would turn the line above into a heading.
      if (c == u'-' || c == u'+' || c == u'=') {
        out += u'\\';
      } else if (c.isDigit()) {
        // "12. " and "12) " start an ordered list.
        qsizetype j = i;
        while (j < text.size() && text[j].isDigit())
          ++j;
        if (j < text.size() && (text[j] == u'.' || text[j] == u')')) {
          // For "12. a" this copies "12" and a backslash, then steps i back so that the loop goes
          // on at the dot: "12\. a". Digits without a dot or bracket after them fall through and
          // are copied as they are.
          out += text.sliced(i, j - i);
          out += u'\\';
          i = j - 1;
          continue;
        }
      }
    }
    // The backslash is in the set too, or one in the user's text would swallow the escape added
    // after it.
    if (QStringView(u"\\`*_[]<>&#~|").contains(c))
      out += u'\\';
    out += c;
  }
  return out;
}

namespace {

void quoteLines(QString &out, const QString &text) {
  // Empty text still splits into one empty piece, so the quote is then a single bare "> " line.
  const QStringList pieces = text.trimmed().split(QLatin1Char('\n'));
  for (const QString &piece : pieces)
    out += QStringLiteral("> ") + markdownLiteral(piece, true) + QLatin1Char('\n');
}

void memoLines(QString &out, const std::optional<QString> &memo) {
  const QString trimmed = memo ? memo->trimmed() : QString();
  if (trimmed.isEmpty())
    return;
  // The blank line ends the quote above; without it Markdown would read the memo as a continuation
  // of the quoted paragraph.
  out += QLatin1Char('\n');
  out += trf(QStringLiteral("메모: {memo}"), {{QStringLiteral("memo"), markdownLiteral(trimmed, false)}}) +
         QLatin1Char('\n');
}

} // namespace

QList<Bookmark> textBookmarks(const QList<Bookmark> &all) {
  QList<Bookmark> out;
  for (const Bookmark &b : all)
    if (!b.pageIndex)
      out.append(b);
  return out;
}

QList<Bookmark> pageBookmarks(const QList<Bookmark> &all) {
  QList<Bookmark> out;
  for (const Bookmark &b : all)
    if (b.pageIndex)
      out.append(b);
  // Bookmarks on the same page keep their given order. The comparison may dereference pageIndex
  // because the loop above let in only those that have one.
  std::stable_sort(out.begin(), out.end(),
                   [](const Bookmark &a, const Bookmark &b) { return *a.pageIndex < *b.pageIndex; });
  return out;
}

QString annotationsMarkdown(const AnnotationExport &given) {
  AnnotationExport in = given;
  // Filtered before anything is written, so the count in the header matches the bookmarks listed
  // below.
  in.bookmarks = textBookmarks(given.bookmarks);
  QString out;
  const QChar lf(u'\n');
  out +=
      trf(QStringLiteral("# {title} — 주석"), {{QStringLiteral("title"), markdownLiteral(in.title, false)}}) +
      lf;
  const auto location = [&in](qint64 offset) {
    return in.locationLabel ? markdownLiteral(in.locationLabel(offset), false) : QString();
  };
  out += lf;
  // The first 16 characters of the ISO form reach to the minute; seconds and any zone suffix are
  // cut off.
  const QString time =
      in.exportedAt.toString(Qt::ISODate).left(16).replace(QLatin1Char('T'), QLatin1Char(' '));
  out += trf(QStringLiteral("- 내보낸 시각: {time}"), {{QStringLiteral("time"), time}}) + lf;
  out += trf(QStringLiteral("- 하이라이트 {hl} · 책갈피 {bm}"),
             {{QStringLiteral("hl"), QString::number(in.highlights.size())},
              {QStringLiteral("bm"), QString::number(in.bookmarks.size())}}) +
         lf;
  out += lf;
  if (!in.highlights.isEmpty()) {
    out += tr(QStringLiteral("## 하이라이트")) + lf + lf;
    for (const Highlight &h : in.highlights) {
      out += QStringLiteral("### ") + highlightColorName(h.color) + QStringLiteral(" · ") +
             location(h.startOff) + lf;
      out += lf;
      quoteLines(out, in.textOf ? in.textOf(h.startOff, h.endOff) : QString());
      memoLines(out, h.memo);
      out += lf;
    }
  }
  if (!in.bookmarks.isEmpty()) {
    out += tr(QStringLiteral("## 책갈피")) + lf + lf;
    for (const Bookmark &b : in.bookmarks) {
      out += QStringLiteral("### ") + location(b.charOffset) + lf;
      out += lf;
      quoteLines(out, b.preview);
      memoLines(out, b.memo);
      out += lf;
    }
  }
  return out;
}

QString annotationsFileName(const QString &title) {
  QString clean = title;
  for (QChar &c : clean)
    if (QStringView(u"\\/:*?\"<>|").contains(c))
      c = QLatin1Char(' ');
  return trf(QStringLiteral("{title} 주석.md"), {{QStringLiteral("title"), clean.trimmed()}});
}

void writeTextFileAtomically(const QString &path, const QString &text) {
  QSaveFile file(path);
  // Built at the moment of failure, so that the reason is read from the file's state then.
  // Throwing before the commit lets QSaveFile discard its temporary file and leaves an existing
  // target untouched.
  const auto failed = [&file] { return AppError(fileWriteReason(u"annotations export", file)); };
  if (!file.open(QIODevice::WriteOnly))
    throw failed();
  const QByteArray bytes = text.toUtf8();
  // Flushed here: a commit of what is still buffered reports no full disk
  // (it moves the short file into place).
  if (file.write(bytes) != bytes.size() || !file.flush())
    throw failed();
  if (!file.commit())
    throw failed();
}

QString exportFolder() {
  return app_paths::documentsDir();
}

} // namespace parvel
