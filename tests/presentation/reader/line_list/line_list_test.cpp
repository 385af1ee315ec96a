#include "presentation/reader/line_list/reader_line_list.h"
#include "presentation/reader/reader_line_model.h"

#include "core/text/text_index.h"

#include <QApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace parvel;

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 600;

QString sentence(int i) {
  static const QString words[] = {QStringLiteral("하늘은"), QStringLiteral("맑고"),  QStringLiteral("바람이"),
                                  QStringLiteral("분다"),   QStringLiteral("the"),   QStringLiteral("river"),
                                  QStringLiteral("길"),     QStringLiteral("위에서")};
  QString s;
  const int n = 3 + (i * 7) % 40;
  for (int k = 0; k < n; ++k) {
    if (k)
      s += u' ';
    s += words[(i + k) % 8];
  }
  return s;
}

// A text of `lines` lines of varied length; every 13th line is empty.
QString bookText(int lines) {
  QString t;
  for (int i = 0; i < lines; ++i) {
    if (i)
      t += u'\n';
    if (i % 13 != 5)
      t += sentence(i);
  }
  return t;
}

struct Fixture {
  explicit Fixture(QString text, int width = kWidth, int height = kHeight)
      : Fixture(text, buildTextIndex(text), width, height) {}
  Fixture(QString text, TextIndex index, int width = kWidth, int height = kHeight)
      : model(std::move(text), std::move(index)) {
    list.resize(width, height);
    list.setModel(&model);
    list.show();
  }
  ReaderLineModel model;
  ReaderLineList list;

  const ItemPosition *item(qint64 row) const {
    for (const ItemPosition &p : list.itemPositions())
      if (p.index == row)
        return &p;
    return nullptr;
  }
  double h() const { return list.viewport()->height(); }
};

void expectContiguous(const QList<ItemPosition> &items) {
  ASSERT_FALSE(items.isEmpty());
  for (qsizetype i = 0; i + 1 < items.size(); ++i) {
    EXPECT_EQ(items[i].index + 1, items[i + 1].index);
    EXPECT_NEAR(items[i].trailing, items[i + 1].leading, 1e-9);
    EXPECT_LT(items[i].leading, items[i].trailing);
  }
  EXPECT_LT(items.first().leading, 1.0);
  EXPECT_GT(items.first().trailing, 0.0);
  EXPECT_LT(items.last().leading, 1.0);
}

} // namespace

TEST(ReaderLineList, JumpPutsTheRowAtTheAlignmentAndReportsContiguousEdges) {
  Fixture f(bookText(2000));
  ASSERT_EQ(f.h(), kHeight);
  struct Case {
    qint64 row;
    double alignment;
  };
  for (const Case c :
       {Case{500, 0.0}, Case{500, 0.35}, Case{1234, 0.25}, Case{7, 0.5}, Case{1999 - 40, 0.0}}) {
    SCOPED_TRACE(c.row);
    SCOPED_TRACE(c.alignment);
    f.list.jumpTo(c.row, c.alignment);
    const ItemPosition *p = f.item(c.row);
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(p->leading, c.alignment, 1e-9);
    expectContiguous(f.list.itemPositions());
    EXPECT_LE(f.list.itemPositions().first().leading, 0.0);
    EXPECT_GE(f.list.itemPositions().last().trailing, 1.0);
  }
}

TEST(ReaderLineList, TheFirstAndLastRowsClampTheMovement) {
  Fixture f(bookText(300));
  const double pad = f.list.listStyle().edgePadding;
  const qint64 last = f.model.rowCount() - 1;

  // The first row never comes lower than the top padding.
  f.list.jumpTo(0, 0.0);
  EXPECT_NEAR(f.list.itemPositions().first().leading, 0.0, 1e-9);
  for (const double alignment : {0.5, 1.0}) {
    f.list.jumpTo(0, alignment);
    EXPECT_NEAR(f.list.itemPositions().first().leading, pad / f.h(), 1e-9);
  }
  f.list.jumpTo(2, 0.9);
  EXPECT_NEAR(f.list.itemPositions().first().leading, pad / f.h(), 1e-9);
  f.list.scrollBy(-5000);
  EXPECT_EQ(f.list.itemPositions().first().index, 0);
  EXPECT_NEAR(f.list.itemPositions().first().leading, pad / f.h(), 1e-9);

  // At the end the last row's bottom stays at the bottom padding.
  for (const double alignment : {0.0, 0.3}) {
    f.list.jumpTo(last, alignment);
    EXPECT_EQ(f.list.itemPositions().last().index, last);
    EXPECT_NEAR(f.list.itemPositions().last().trailing, (f.h() - pad) / f.h(), 1e-9);
  }
  f.list.jumpTo(last - 3);
  EXPECT_NEAR(f.list.itemPositions().last().trailing, (f.h() - pad) / f.h(), 1e-9);
  f.list.scrollBy(1e6);
  EXPECT_NEAR(f.list.itemPositions().last().trailing, (f.h() - pad) / f.h(), 1e-9);
  expectContiguous(f.list.itemPositions());

  // A text shorter than the viewport stays at the top.
  Fixture shortText(QStringLiteral("하나\n둘\n셋"));
  for (const qint64 row : {0, 1, 2}) {
    shortText.list.jumpTo(row, 0.4);
    ASSERT_EQ(shortText.list.itemPositions().size(), 3);
    EXPECT_NEAR(shortText.list.itemPositions().first().leading, pad / shortText.h(), 1e-9);
  }
  shortText.list.scrollBy(200);
  EXPECT_NEAR(shortText.list.itemPositions().first().leading, pad / shortText.h(), 1e-9);
}

TEST(ReaderLineList, MovesByPixelsAndReportsOncePerChange) {
  Fixture f(bookText(2000));
  f.list.jumpTo(800, 0.0);
  QSignalSpy spy(&f.list, &ReaderLineList::positionsChanged);
  f.list.jumpTo(800, 0.0);
  EXPECT_EQ(spy.count(), 0); // nothing moved
  f.list.scrollBy(30.0);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_NEAR(f.item(800)->leading, -30.0 / f.h(), 1e-9);

  // Across many rows the movement is exact in both directions.
  f.list.scrollBy(4321.5);
  f.list.scrollBy(-4321.5);
  EXPECT_NEAR(f.item(800)->leading, -30.0 / f.h(), 1e-9);
  EXPECT_EQ(spy.count(), 3);

  // An animated movement ends where the immediate one would.
  f.list.animateBy(250.0, 120);
  EXPECT_TRUE(f.list.isAnimating());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !f.list.isAnimating(); }, 3000));
  f.list.scrollBy(-250.0);
  EXPECT_NEAR(f.item(800)->leading, -30.0 / f.h(), 1e-6);

  // A new animation replaces the running one from where it stands.
  const int movesBefore = spy.count();
  f.list.animateBy(10000.0, 2000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() > movesBefore; }, 3000)); // under way
  f.list.animateBy(0.5, 1);
  EXPECT_FALSE(f.list.isAnimating());
}

TEST(ReaderLineList, RowHeightsFollowTheSpacingRules) {
  // One short body line, an empty line, a heading, a line of spaces and more body.
  Fixture f(QStringLiteral("가나다\n\n제1화 시작\n   \n사아자"));
  ASSERT_EQ(f.model.rowCount(), 5);
  ASSERT_TRUE(f.model.isHeading(2));
  const LineListStyle s = f.list.listStyle();
  const auto height = [&](qint64 row) { return (f.item(row)->trailing - f.item(row)->leading) * f.h(); };
  EXPECT_NEAR(height(0), s.fontSize * s.lineHeight + s.paragraphSpacing, 1e-6);
  EXPECT_NEAR(height(1), 0.7 * s.fontSize, 1e-6);
  EXPECT_NEAR(height(2), 24.0 + 1.2 * s.fontSize * s.lineHeight + s.paragraphSpacing + 8.0, 1e-6);
  EXPECT_NEAR(height(3), height(0), 1e-6); // white space is text

  LineListStyle wide = s;
  wide.lineHeight = 2.0;
  wide.paragraphSpacing = 10.0;
  f.list.setListStyle(wide);
  EXPECT_NEAR(height(0), wide.fontSize * 2.0 + 10.0, 1e-6);
}

TEST(ReaderLineList, AHugeLineIsOneRowLaidOutInPiecesNearTheView) {
  // Two million characters without a line feed, then one short line, as a
  // model whose rows are the text's line feeds alone (the text's own index
  // cuts such a line into rows: see below).
  QString huge;
  huge.reserve(2'000'010);
  while (huge.size() < 2'000'000)
    huge += QStringLiteral("가나다라마바사 ");
  huge.truncate(2'000'000);
  const QString text = huge + QStringLiteral("\n끝");
  {
    const TextIndex cut = buildTextIndex(text);
    EXPECT_GE(cut.lineStarts.size(), 2'000'000 / kMaxLineUnits + 1);
    Fixture rows(text, cut);
    for (const ItemPosition &p : rows.list.itemPositions())
      EXPECT_LE(rows.model.rowText(p.index).size(), kMaxLineUnits);
  }
  TextIndex byLineFeeds;
  byLineFeeds.lineStarts = {0, 2'000'001};
  byLineFeeds.length = text.size();
  Fixture f(text, byLineFeeds);
  ASSERT_EQ(f.model.rowCount(), 2);

  ASSERT_EQ(f.list.itemPositions().size(), 1);
  EXPECT_EQ(f.list.itemPositions().first().index, 0);
  EXPECT_GT(f.list.itemPositions().first().trailing, 100.0);
  const auto opened = f.list.cacheStats();
  EXPECT_LE(opened.chars, 4 * kPieceChars);

  // Scrolling deep into it lays out only the pieces passed and keeps one row.
  for (int i = 0; i < 50; ++i)
    f.list.scrollBy(f.h() * 0.9);
  ASSERT_EQ(f.list.itemPositions().size(), 1);
  EXPECT_LT(f.list.itemPositions().first().leading, -40.0);
  EXPECT_LE(f.list.cacheStats().chars, f.list.cacheStats().maxChars);
  const std::optional<qint64> mid = f.list.offsetAt(QPointF(60, f.h() / 2));
  ASSERT_TRUE(mid.has_value());
  EXPECT_GT(*mid, 5 * kPieceChars);
  EXPECT_LT(*mid, 2'000'000);

  // Its end meets the next row, and the end clamps there.
  f.list.jumpTo(1, 0.0);
  ASSERT_EQ(f.list.itemPositions().size(), 2);
  expectContiguous(f.list.itemPositions());
  const double pad = f.list.listStyle().edgePadding;
  EXPECT_NEAR(f.list.itemPositions().last().trailing, (f.h() - pad) / f.h(), 1e-9);
  EXPECT_LT(f.list.cacheStats().layouts, 200u);

  const QImage shot = f.list.grab().toImage();
  EXPECT_FALSE(shot.isNull());
}

TEST(ReaderLineList, PieceSeamsFallAfterASpaceAndNeverInsideASurrogatePair) {
  // No space near the seam: the cut stays at the nominal place unless that
  // would split a pair.
  QString pairs;
  while (pairs.size() < 3 * kPieceChars)
    pairs += QString::fromUtf8("😀");
  QString plain(3 * kPieceChars, u'가');
  QString spaced = plain;
  spaced[kPieceChars - 10] = u' ';
  struct Case {
    const QString *line;
    qint64 expectedFirstSeam;
  };
  for (const Case &c :
       {Case{&plain, kPieceChars}, Case{&spaced, kPieceChars - 9}, Case{&pairs, kPieceChars}}) {
    const qint64 n = pieceCountFor(c.line->size());
    EXPECT_EQ(n, 3);
    EXPECT_EQ(pieceStart(*c.line, 0, n), 0);
    EXPECT_EQ(pieceStart(*c.line, 1, n), c.expectedFirstSeam);
    EXPECT_EQ(pieceStart(*c.line, n, n), c.line->size());
    for (qint64 k = 1; k < n; ++k) {
      const qint64 at = pieceStart(*c.line, k, n);
      EXPECT_GT(at, pieceStart(*c.line, k - 1, n));
      EXPECT_FALSE(QChar::isLowSurrogate((*c.line)[at].unicode()));
    }
  }
  QString odd = QStringLiteral("a") + pairs; // every pair now straddles an even index
  const qint64 n = pieceCountFor(odd.size());
  EXPECT_EQ(pieceStart(odd, 1, n), kPieceChars - 1);
  EXPECT_EQ(pieceCountFor(kPieceChars), 1);
  EXPECT_EQ(pieceCountFor(kPieceChars + 1), 2);
}

TEST(ReaderLineList, TheLayoutCacheStaysWithinItsLimits) {
  Fixture f(bookText(20000));
  f.list.setCacheLimits(64, 20000);
  QRandomGenerator rng(7);
  for (int i = 0; i < 300; ++i) {
    f.list.jumpTo(rng.bounded(20000), rng.bounded(1.0));
    const auto s = f.list.cacheStats();
    ASSERT_LE(s.pieces, 64);
    ASSERT_LE(s.chars, 20000);
    expectContiguous(f.list.itemPositions());
  }
  // A jump lays out only what is in view and what the clamp walks over.
  const auto before = f.list.cacheStats().layouts;
  f.list.jumpTo(10000, 0.0);
  EXPECT_LE(f.list.cacheStats().layouts - before, quint64(f.list.itemPositions().size() + 1));
}

// A list given its text before it is shown (the reader's first page) lays
// it out once, at the size it shows at, not first at a widget's default size.
TEST(ReaderLineList, ATextGivenBeforeTheShowingIsLaidOutOnlyAtTheShownSize) {
  ReaderLineModel model(bookText(2000), buildTextIndex(bookText(2000)));
  QWidget page;
  auto *layout = new QVBoxLayout(&page);
  layout->setContentsMargins(0, 0, 0, 0);
  auto *list = new ReaderLineList(&page);
  layout->addWidget(list);
  list->setModel(&model, 500, 0);
  EXPECT_EQ(list->cacheStats().layouts, quint64(0));
  EXPECT_TRUE(list->itemPositions().isEmpty());
  page.resize(kWidth, kHeight);
  page.show();
  ASSERT_EQ(list->viewport()->height(), kHeight);
  expectContiguous(list->itemPositions());
  EXPECT_EQ(list->itemPositions().first().index, 500);
  EXPECT_LE(list->cacheStats().layouts, quint64(list->itemPositions().size() + 1));
}

TEST(ReaderLineList, DecorationsArePaintedWithoutLayingOutAgainAndHitsUseThePaintedLayout) {
  Fixture f(
      QStringLiteral("가나다라마바사아자차카타파하 가나다라마바사아자차카타파하\n두 번째 줄\n세 번째 줄"));
  const qint64 layouts = f.list.cacheStats().layouts;
  const QImage plain = f.list.grab().toImage();

  Highlight h;
  h.startOff = 0;
  h.endOff = 5;
  h.color = 2;
  f.model.setHighlights({h});
  f.model.setSelection(TextRange{0, 2});
  f.model.setColors({0xFF000000u, 0xFF00FF00u, 0xFF0000FFu});
  f.list.decorationsChanged();
  const QImage marked = f.list.grab().toImage();
  EXPECT_EQ(f.list.cacheStats().layouts, layouts);
  EXPECT_NE(plain, marked);

  // Hits: the first character of a row, and nothing in the top padding.
  const ItemPosition *second = f.item(1);
  ASSERT_NE(second, nullptr);
  const double y = second->leading * f.h() + 4;
  const double left = f.list.listStyle().horizontalMargin;
  EXPECT_EQ(f.list.offsetAt(QPointF(left + 0.5, y)), f.model.rowOffset(1));
  EXPECT_EQ(f.list.offsetAt(QPointF(kWidth - 1, y)), f.model.rowOffset(1) + f.model.rowText(1).size());
  EXPECT_EQ(f.list.offsetAt(QPointF(left, 2)), std::nullopt);
  EXPECT_EQ(f.list.rowAt(QPointF(left, y)), 1);
}

// A paint of part of the view (a bubble above the text asks for its own
// rect) draws only the pieces there, and exactly what the whole paint draws
// in that rect: at the top, across a seam between two rows, in the middle of
// a row, at the bottom; with marks on the text too.
TEST(ReaderLineList, APaintOfPartOfTheViewDrawsWhatTheWholePaintDrawsThere) {
  Fixture f(bookText(200));
  QWidget *vp = f.list.viewport();
  const QList<ItemPosition> items = f.list.itemPositions();
  ASSERT_GE(items.size(), 4);
  const int seam = int(std::lround(items[2].trailing * f.h()));
  const int mid = int(std::lround((items[1].leading + items[1].trailing) / 2 * f.h()));
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked" : "plain");
    if (marked) {
      Highlight h;
      h.startOff = f.model.rowOffset(items[1].index);
      h.endOff = f.model.rowOffset(items[3].index) + 3;
      h.color = 1;
      f.model.setHighlights({h});
      f.model.setColors({0xFF000000u, 0xFFFFD54Fu});
      f.list.decorationsChanged();
    }
    const QImage whole = vp->grab().toImage();
    for (const QRect &r : {QRect(0, 0, kWidth, 24), QRect(40, seam - 7, 200, 14), QRect(120, mid - 3, 160, 6),
                           QRect(0, vp->height() - 20, kWidth, 20)}) {
      SCOPED_TRACE(
          QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString());
      EXPECT_EQ(vp->grab(r).toImage(), whole.copy(r));
    }
  }
}

TEST(ReaderLineModel, HeadingsAreTheChapterLinesInTheOrderTheyCome) {
  QString text;
  for (int i = 0; i < 12; ++i)
    text += QStringLiteral("줄 %1\n").arg(i);
  struct HeadingCase {
    const char *what;
    QList<qint64> chapterLines;
  };
  for (const HeadingCase &c :
       {HeadingCase{"none", {}}, HeadingCase{"text order", {0, 3, 7, 12}},
        HeadingCase{"contents order", {7, 0, 12, 3}}, HeadingCase{"repeated", {3, 3, 7}}}) {
    TextIndex index = buildTextIndex(text);
    index.chapters.clear();
    for (qint64 line : c.chapterLines)
      index.chapters.append({index.lineStarts[line], line, QStringLiteral("장")});
    const ReaderLineModel m(text, index);
    for (qint64 row = -1; row <= m.rowCount(); ++row)
      EXPECT_EQ(m.isHeading(row), c.chapterLines.contains(row)) << c.what << " row " << row;
  }
}

TEST(ReaderLineModel, RowsFollowTheLinesAndStyleRunsReachAtMostTwoHundredOfThem) {
  struct RowCase {
    const char *text;
    qint64 rows;
    const char *lastRow;
  };
  for (const RowCase &c : {RowCase{"한 줄뿐", 1, "한 줄뿐"}, RowCase{"끝에 줄바꿈\n", 2, ""},
                           RowCase{"", 1, ""}, RowCase{"a\n\nb", 3, "b"}}) {
    const QString text = QString::fromUtf8(c.text);
    ReaderLineModel m(text, buildTextIndex(text));
    EXPECT_EQ(m.rowCount(), c.rows) << c.text;
    EXPECT_EQ(m.rowText(m.rowCount() - 1), QString::fromUtf8(c.lastRow)) << c.text;
  }

  QString text;
  for (int i = 0; i < 300; ++i)
    text += QStringLiteral("줄 %1\n").arg(i);
  ReaderLineModel m(text, buildTextIndex(text));
  const qint64 start = m.rowOffset(10);
  m.setStyleRuns({{start, m.rowOffset(260), QStringLiteral("b")}, {5, 5, QStringLiteral("i")}});
  EXPECT_EQ(m.styleRunsOf(9), nullptr);
  ASSERT_NE(m.styleRunsOf(10), nullptr);
  EXPECT_NE(m.styleRunsOf(209), nullptr);
  EXPECT_EQ(m.styleRunsOf(210), nullptr);
  EXPECT_EQ(m.styleRunsOf(0), nullptr); // an empty run is dropped
  const auto styled = m.rowStyles(100, SegmentStyle{17.0, 400, false});
  ASSERT_TRUE(styled.has_value());
  EXPECT_EQ(styled->first().style.weight, 700);
  EXPECT_EQ(m.rowStyles(250, SegmentStyle{17.0, 400, false}), std::nullopt);
}

TEST(ReaderLineModel, EachLineHasTheRunsThatTouchItInTheOrderTheyWereGiven) {
  QString text;
  for (int i = 0; i < 300; ++i)
    text += QStringLiteral("줄 %1\n").arg(i);
  ReaderLineModel m(text, buildTextIndex(text));
  const auto at = [&](qint64 line, qint64 into = 0) { return m.rowOffset(line) + into; };
  // As an EPUB's documents give them: an inner run closes, and so comes,
  // before the one around it; later runs may start before earlier ones end.
  const EpubStyleRange inner{at(5, 1), at(7, 2), QStringLiteral("i")};
  const EpubStyleRange outer{at(4), at(8, 3), QStringLiteral("b")};
  const EpubStyleRange heading{at(6), at(6, 2), QStringLiteral("h2")};
  const EpubStyleRange longRun{at(20, 1), at(290), QStringLiteral("b")};
  const EpubStyleRange empty{at(30), at(30), QStringLiteral("i")};
  const EpubStyleRange first{0, 2, QStringLiteral("i")};
  const EpubStyleRange last{at(299), text.size(), QStringLiteral("b")};
  m.setStyleRuns({inner, outer, heading, longRun, empty, first, last});
  struct LineCase {
    qint64 line;
    QList<EpubStyleRange> runs;
  };
  const QList<LineCase> cases{{0, {first}},
                              {1, {}},
                              {3, {}},
                              {4, {outer}},
                              {5, {inner, outer}},
                              {6, {inner, outer, heading}},
                              {7, {inner, outer}},
                              {8, {outer}},
                              {9, {}},
                              {19, {}},
                              {20, {longRun}},
                              {30, {longRun}},
                              {219, {longRun}},
                              {220, {}},
                              {299, {last}},
                              {300, {}},
                              {301, {}},
                              {-1, {}}};
  // Asked in order, then again the other way round: the same answers.
  for (int pass = 0; pass < 2; ++pass)
    for (qsizetype k = 0; k < cases.size(); ++k) {
      const LineCase &c = cases[pass ? cases.size() - 1 - k : k];
      const QList<EpubStyleRange> *got = m.styleRunsOf(c.line);
      ASSERT_EQ(got == nullptr, c.runs.isEmpty()) << "line " << c.line;
      if (got)
        EXPECT_EQ(*got, c.runs) << "line " << c.line;
    }
  const auto styled = m.rowStyles(6, SegmentStyle{17.0, 400, false});
  ASSERT_TRUE(styled.has_value());
  EXPECT_TRUE(std::any_of(styled->cbegin(), styled->cend(),
                          [](const LineSegment &s) { return s.style.italic && s.style.weight == 700; }));

  // Given again, the runs replace the earlier ones.
  m.setStyleRuns({heading});
  EXPECT_EQ(m.styleRunsOf(5), nullptr);
  ASSERT_NE(m.styleRunsOf(6), nullptr);
  EXPECT_EQ(*m.styleRunsOf(6), QList<EpubStyleRange>{heading});
}
