/*
 * Tests the small functions behind the reader's labels and its bookmarks and highlights. The label
 * tests feed offsets, lengths and a chapter index to the functions for remaining time, location,
 * percentage and scroll speed. The annotation tests follow a press on the text: first which range
 * it selects, then what record the editor's answer turns into, and last how previews are cut. No
 * store is involved; each function returns its result.
 */
#include "application/reader/reader_annotations.h"
#include "application/reader/reader_labels.h"

#include "core/text/text_index.h"
#include "core/text/text_open.h"

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// Opens the text from UTF-8 bytes, so line starts and chapters come from the application's own
// parser and not from values set by hand.
TextIndex indexOf(const QString &text) {
  return openTextBytes(text.toUtf8()).index;
}

} // namespace

TEST(ReaderLabels, RemainingTimeInMinutesHoursAndTheChapterPart) {
  struct Case {
    qint64 offset, length, chapterEnd;
    std::optional<double> speed;
    std::optional<QString> expected;
  };
  // The speed is in characters a second: 30000 / 10 is 3000 seconds or 50 minutes, 90000 / 10 is
  // 9000 seconds or 2.5 hours, and the last 500 characters take 50 seconds, under a minute. The
  // chapter part appears only where the chapter ends before the text does. Without a speed, with
  // speed zero, at the end or in an empty text there is no label.
  const QList<Case> cases = {
      {0, 30000, 30000, 10.0, QStringLiteral("완독까지 50분")},
      {0, 90000, 90000, 10.0, QStringLiteral("완독까지 2.5시간")},
      {29500, 30000, 30000, 10.0, QStringLiteral("완독까지 1분 미만")},
      {0, 30000, 6000, 10.0, QStringLiteral("이 챕터 10분 · 완독까지 50분")},
      {0, 30000, 30000, std::nullopt, std::nullopt},
      {0, 30000, 30000, 0.0, std::nullopt},
      {30000, 30000, 30000, 10.0, std::nullopt},
      {0, 0, 0, 10.0, std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(remainingLabel(c.offset, c.length, c.chapterEnd, c.speed), c.expected)
        << c.offset << " " << c.length;
}

TEST(ReaderLabels, ChapterEndLocationAndProgress) {
  const QString text = QStringLiteral("제1화 시작\n본문 한 줄\n제2화 다음\n끝 문장\n");
  const TextIndex index = indexOf(text);
  ASSERT_EQ(index.chapters.size(), 2);
  const qint64 second = index.chapters[1].offset;
  EXPECT_EQ(chapterEndOffset(index, 0), second);
  EXPECT_EQ(chapterEndOffset(index, second), index.length); // the last chapter runs to the end
  EXPECT_EQ(locationLabel(index, second), QString::number(double(second) / index.length * 100, 'f', 1) +
                                              QStringLiteral("% · ") + index.chapters[1].title);
  // An empty text has no chapter to name and a length of zero, and must still give a plain 0.0%.
  EXPECT_EQ(locationLabel(indexOf(QString()), 0), QStringLiteral("0.0%"));
  // The flag overrides the offset: with it set, 5 of 10 already counts as fully read.
  EXPECT_EQ(readingFraction(5, 10, true), 1.0);
  EXPECT_EQ(readingFraction(5, 10, false), 0.5);
  // A length of zero gives 0 and not a division by zero.
  EXPECT_EQ(readingFraction(5, 0, false), 0.0);
  EXPECT_EQ(percentLabel(0.1234), QStringLiteral("12.3%"));
  // 600 characters a minute over a screen of 1,000 in 900 pixels: 9 pixels a second.
  EXPECT_DOUBLE_EQ(autoScrollPixelsPerSecond(900, 1000, 600), 9.0);
  // With no characters on the screen there is no height per character to work with, so a fixed 60
  // pixels a second is used.
  EXPECT_DOUBLE_EQ(autoScrollPixelsPerSecond(900, 0, 600), 60.0);
}

TEST(ReaderLabels, OfEntriesOnOneOffsetTheFirstTitleNamesThePlace) {
  TextIndex index = indexOf(QStringLiteral("표지 다음 본문\n둘째 장\n"));
  const qint64 second = index.lineStarts[1];
  // Replaces whatever the parser found with three entries on offset 0, a case that has to be built
  // by hand.
  index.chapters = {{0, 0, QStringLiteral("Cover")},
                    {0, 0, QStringLiteral("Title Page")},
                    {0, 0, QStringLiteral("Start reading")},
                    {second, 1, QStringLiteral("Two")}};
  // Tries both ends of the first stretch: its start and the last offset before the next entry.
  for (const qint64 at : {qint64(0), second - 1})
    EXPECT_TRUE(locationLabel(index, at).endsWith(QStringLiteral("% · Cover")))
        << locationLabel(index, at).toStdString();
  EXPECT_TRUE(locationLabel(index, second).endsWith(QStringLiteral("% · Two")));
}

TEST(ReaderAnnotations, APressAnnotatesTheHighlightElseTheSentenceOfItsLine) {
  const QString text = QStringLiteral("첫 문장이다. 둘째 문장이다.\n\n다음 줄.");
  const TextIndex index = indexOf(text);
  Highlight h;
  h.id = QStringLiteral("h1");
  h.startOff = 2;
  h.endOff = 10;
  // Offset 4 lies inside the highlight [2,10), so its own range is returned, not the sentence
  // around the press.
  const auto inHighlight = annotationTargetAt(text, index, {h}, 4);
  ASSERT_TRUE(inHighlight);
  EXPECT_EQ(inHighlight->existing->id, QStringLiteral("h1"));
  EXPECT_EQ((std::pair{inHighlight->start, inHighlight->end}), (std::pair<qint64, qint64>{2, 10}));

  const qint64 second = text.indexOf(u"둘째");
  const auto sentence = annotationTargetAt(text, index, {}, second + 1);
  ASSERT_TRUE(sentence);
  EXPECT_FALSE(sentence->existing);
  // Trimmed because the range may include the space between the two sentences.
  EXPECT_EQ(text.mid(sentence->start, sentence->end - sentence->start).trimmed(),
            QStringLiteral("둘째 문장이다."));
  EXPECT_LE(sentence->end, text.indexOf(u'\n'));                              // never beyond its line
  EXPECT_FALSE(annotationTargetAt(text, index, {}, text.indexOf(u'\n') + 1)); // the empty line
}

TEST(ReaderAnnotations, EditorAnswersBecomeNewChangedOrSoftDeletedHighlights) {
  const Instant t0 = Instant::fromMillis(1000);
  const Instant t1 = Instant::fromMillis(2000);
  // Palette index, memo and the delete flag, in this order.
  HighlightEditResult create{2, QStringLiteral("메모"), false};
  const auto fresh =
      highlightFromEdit(std::nullopt, create, QStringLiteral("hash"), 3, 9, QStringLiteral("p"), t0);
  ASSERT_TRUE(fresh);
  // 36 characters is the length of a UUID with hyphens and without braces.
  EXPECT_EQ(fresh->id.size(), 36);
  EXPECT_EQ(fresh->color, 2);
  EXPECT_EQ(fresh->memo, QStringLiteral("메모"));
  EXPECT_EQ((std::tuple{fresh->startOff, fresh->endOff, fresh->createdAt, fresh->updatedAt}),
            (std::tuple<qint64, qint64, Instant, Instant>{3, 9, t0, t0}));

  // Saving without a memo drops the old memo; offsets, preview and creation stay.
  const auto changed = highlightFromEdit(*fresh, HighlightEditResult{1, std::nullopt, false},
                                         QStringLiteral("x"), 0, 1, QStringLiteral("q"), t1);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->id, fresh->id);
  EXPECT_EQ(changed->color, 1);
  EXPECT_FALSE(changed->memo);
  EXPECT_EQ((std::tuple{changed->startOff, changed->preview, changed->createdAt, changed->updatedAt}),
            (std::tuple{fresh->startOff, fresh->preview, t0, t1}));

  const auto deleted =
      highlightFromEdit(*fresh, HighlightEditResult{0, std::nullopt, true}, {}, 0, 0, {}, t1);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->deleted);
  // The deletion moves the change time as well, so it counts as a later change than the creation
  // at t0.
  EXPECT_EQ(deleted->updatedAt, t1);
  // Deleting from an editor that had no highlight yet leaves nothing to store.
  EXPECT_FALSE(highlightFromEdit(std::nullopt, HighlightEditResult{0, std::nullopt, true}, {}, 0, 1, {}, t1));

  // The 201 characters are cut to the limit of 120.
  EXPECT_EQ(highlightPreview(QString(200, u'가') + u'\n', 0, 201).size(), 120);
  // The line feed becomes a space and the blanks at both ends go.
  EXPECT_EQ(highlightPreview(QStringLiteral(" 가\n나 "), 0, 5), QStringLiteral("가 나"));
}

TEST(ReaderAnnotations, ABookmarkAtTheEndHasAnEmptyPreview) {
  const QString text = QStringLiteral("한 줄\n") + QString(100, u'나');
  const Bookmark at = bookmarkAt(text, QStringLiteral("hash"), 0, Instant::fromMillis(5));
  // The first line takes 4 units, its line feed turned into a space, and 76 more fill the preview
  // to 80.
  EXPECT_EQ(at.preview, QStringLiteral("한 줄 ") + QString(76, u'나'));
  EXPECT_FALSE(at.pageIndex);
  EXPECT_FALSE(at.memo);
  // An offset equal to the text size is valid and simply has nothing after it.
  EXPECT_EQ(bookmarkAt(text, QStringLiteral("hash"), text.size(), Instant::fromMillis(5)).preview, QString());
}
