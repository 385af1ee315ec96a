/*
 * Exercises the contents panel and the sheet for ordering units as live widgets. The panel tests
 * build TocPanelArgs, open the panel as a reader sheet in the harness window, and then click or
 * call its tap methods. Callbacks write into a shared Calls record, and its closed flag is set
 * once the coroutine awaiting the sheet resumes, so tests wait for that flag before reading the
 * results. Books, progress and saved orders go through the harness store, which the panel reads.
 * The sheet tests need no store and use windows of their own.
 */
#include "presentation/reader/toc_panel.h"

#include "application/async/spawn.h"
#include "application/reader/contents_logic.h"
#include "application/settings/reader_settings_notifier.h"
#include "data/local/store/local_store.h"
#include "presentation/reader/reader_sheet.h"

#include "support/run_task.h"
#include "support/screen_harness.h"
#include "support/screenshot.h"
#include <QCoreApplication>
#include <QDir>

#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// Held by shared pointer, because the panel's callbacks and the waiting coroutine each keep a copy
// and some tests end with the sheet still open. A jump is stored with its three callback arguments
// in order.
struct Calls {
  QList<std::tuple<qint64, double, bool>> jumps;
  QList<FolderNeighbor> opened;
  bool closed = false;
};

// Suspends until the sheet is gone, then sets closed. The sheet's own result is dropped, as the
// panel reports through its callbacks. The raw pointers live in the coroutine frame, so what they
// point to must stay alive while the sheet is open.
QCoro::Task<> awaitSheet(QWidget *anchor, ProviderContainer *providers, QWidget *panel,
                         std::shared_ptr<Calls> out) {
  std::optional<bool> none = co_await showReaderSheet<bool>(anchor, *providers, panel);
  Q_UNUSED(none);
  out->closed = true;
}

class TocPanelTest : public test::PanelHarness {
protected:
  // Chapter i starts at (i + 1) * step, which leaves a stretch before the first chapter where none
  // is current. The length adds one more step after the last start: 3000 chapters of 100 give
  // 300100.
  TextIndex indexWith(int chapters, qint64 step = 100) {
    TextIndex index;
    index.length = chapters * step + step;
    for (int i = 0; i < chapters; ++i)
      index.chapters.append({step * (i + 1), i, QString("Chapter %1").arg(i + 1)});
    return index;
  }

  // A library book for the path with progress (of 1000 characters) and stored chapters.
  void addBook(const QString &path, int hashSeed, std::optional<qint64> offset, int chapters = 0) {
    // Progress and chapters are stored under this hash, so each book in a test needs its own seed;
    // seeds 0, 1, 2 give 64 times a, b, c.
    Book b;
    b.hash = QString(64, QChar(u'a' + hashSeed));
    b.title = path;
    b.localPath = path;
    b.charCount = 1000;
    store.putBook(b);
    // Without an offset no progress record is written, which is a different state from progress at
    // 0.
    if (offset) {
      ReadingProgress p;
      p.bookHash = b.hash;
      p.charOffset = *offset;
      p.updatedAt = Instant::now();
      store.putProgress(p);
    }
    // Chapters start at 0, 10, 20 and so on. Those offsets differ from the ones indexWith makes,
    // so a jump tells which of the two sources it came from.
    ChapterList list;
    for (int i = 0; i < chapters; ++i)
      list.append({qint64(i * 10), QString("U%1C%2").arg(hashSeed).arg(i)});
    if (chapters)
      store.putBookChapters(b.hash, list);
  }

  // File names are padded to two digits and display names are not: the third entry is
  // "/lib/series/02.txt" with the name "Unit 2".
  QList<FolderNeighbor> unitsOf(int n, const QString &folder = "/lib/series") {
    QList<FolderNeighbor> out;
    for (int i = 0; i < n; ++i)
      out.append({folder + QString("/%1.txt").arg(i, 2, 10, QChar('0')), QString("Unit %1").arg(i)});
    return out;
  }

  // Replaces the jump and open callbacks in the arguments, shows the panel and returns once it is
  // visible and laid out. Geometry and scroll checks depend on that wait.
  TocPanel *open(TocPanelArgs args, std::shared_ptr<Calls> calls, TocPanel::OrderAsker ask = {}) {
    args.onJump = [calls](qint64 o, double a, bool t) { calls->jumps.append({o, a, t}); };
    args.onOpenUnit = [calls](FolderNeighbor u) { calls->opened.append(u); };
    // An empty asker selects the constructor without one, so the panel keeps its default way of
    // asking for an order.
    auto *panel = ask ? new TocPanel(*providers, std::move(args), std::move(ask))
                      : new TocPanel(*providers, std::move(args));
    spawn(awaitSheet(&window, providers.get(), panel, calls));
    // A fatal gtest assertion cannot be used in a function that returns a value, hence EXPECT
    // here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 5000));
    EXPECT_TRUE(test::drainQueue()); // its layout is applied
    return panel;
  }
};

// Offset 50 lies before the first chapter at 100, 400 is exactly the start of index 3, and 520
// falls into index 4. With rows 48 high the last one scrolls to (4 - 2) * 48 = 96, while index 3
// stays at the top.
TEST_F(TocPanelTest, ChapterListMarksTheCurrentAndOpensTwoRowsAboveIt) {
  const struct {
    qint64 offset;
    int current;
    int scroll;
  } cases[] = {{50, -1, 0}, {400, 3, 0}, {520, 4, 96}};
  for (const auto &c : cases) {
    auto calls = std::make_shared<Calls>();
    TocPanelArgs args;
    args.index = indexWith(3000);
    args.currentOffset = c.offset;
    args.units = unitsOf(1);
    args.currentUnit = 0;
    TocPanel *panel = open(args, calls);
    EXPECT_EQ(panel->chapterChip(), nullptr); // one unit: no chips, chapters only
    ASSERT_NE(panel->chapterList(), nullptr);
    EXPECT_EQ(panel->chapterList()->model()->rowCount(), 3000);
    EXPECT_EQ(panel->currentChapter(), c.current);
    EXPECT_EQ(panel->chapterList()->verticalScrollBar()->value(), c.scroll) << c.offset;
    EXPECT_EQ(panel->chapterList()->visualRect(panel->chapterList()->model()->index(0, 0)).height(), 48);
    const QModelIndex first = panel->chapterList()->model()->index(0, 0);
    EXPECT_EQ(first.data(Qt::UserRole).toString(), QString("0%")); // 100 / 300100
    // With no current chapter this looks at row 0 instead, which must then not be bold.
    const QModelIndex cur = panel->chapterList()->model()->index(std::max(0, c.current), 0);
    EXPECT_EQ(cur.data(Qt::FontRole).value<QFont>().weight(), c.current >= 0 ? QFont::Bold : QFont::Normal);
    // The next round opens its sheet on the same window, so this one has to be fully closed first.
    dismissSheet(panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls->closed; }, 2000));
  }
}

// Uses a real click, so the path from the list view to the callback is covered. Chapter 2 is row 1
// and starts at 200.
TEST_F(TocPanelTest, TappingAChapterJumpsWithAReturnPointAndCloses) {
  auto calls = std::make_shared<Calls>();
  TocPanelArgs args;
  args.index = indexWith(5);
  args.currentOffset = 0;
  TocPanel *panel = open(args, calls);
  QListView *list = panel->chapterList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->model()->index(1, 0).data().toString(), QString("Chapter 2"));
  // visualRect answers in viewport coordinates, so the click has to go to the viewport and not to
  // the list itself.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(1, 0)).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls->closed; }, 2000));
  ASSERT_EQ(calls->jumps.size(), 1);
  EXPECT_EQ(calls->jumps[0], std::make_tuple(qint64(200), 0.0, true));
}

// Default arguments hold an empty index. The label then takes the place of the list, and
// chapterList returns null rather than an empty view.
TEST_F(TocPanelTest, NoChaptersShowsTheEmptyText) {
  auto calls = std::make_shared<Calls>();
  TocPanel *panel = open(TocPanelArgs{}, calls);
  ASSERT_NE(panel->emptyChapters(), nullptr);
  EXPECT_EQ(panel->emptyChapters()->text(), QString::fromUtf8("인식된 챕터가 없습니다"));
  EXPECT_EQ(panel->chapterList(), nullptr);
}

// Each of the first units stands for one kind of row, and the marks are expected in the same
// order. Books are found by path, progress is measured against 1000 characters, and units without
// a book get the hollow mark.
TEST_F(TocPanelTest, EpisodeMarksChaptersAndTaps) {
  QList<FolderNeighbor> units = unitsOf(30);
  addBook(units[0].path.toUpper(), 0, 994);   // 99.4 %, matched despite letter case
  addBook(units[1].path, 1, 995);             // 99.5 %: done
  addBook(units[2].path, 2, std::nullopt, 2); // no progress: 0 %, two chapters
  addBook(units[3].path, 3, 999, 3);          // current: play mark whatever its progress
  addBook(units[4].path, 4, 100, 1);          // one chapter: a plain row
  // units[5] matches no book.
  auto calls = std::make_shared<Calls>();
  TocPanelArgs args;
  args.index = indexWith(4);
  args.units = units;
  args.currentUnit = 3;
  TocPanel *panel = open(args, calls);
  ASSERT_NE(panel->unitChip(), nullptr);
  EXPECT_EQ(panel->chapterChip()->text(), QString::fromUtf8("챕터 4"));
  EXPECT_EQ(panel->unitChip()->text(), QString::fromUtf8("화 목록 30"));
  EXPECT_EQ(panel->tab(), 0);
  EXPECT_TRUE(panel->chapterChip()->isChecked());
  QTest::mouseClick(panel->unitChip(), Qt::LeftButton);
  EXPECT_EQ(panel->tab(), 1);
  // A plain checkable button would switch itself off on a second click.
  QTest::mouseClick(panel->unitChip(), Qt::LeftButton);
  EXPECT_EQ(panel->tab(), 1); // the selected chip keeps its tab
  EXPECT_TRUE(panel->unitChip()->isChecked());

  QStandardItemModel *model = panel->episodeModel();
  // 30 units and one leading row, so unit u sits at row u + 1 in the checks below.
  ASSERT_EQ(model->rowCount(), 31);
  const QStringList marks = {"99%", "done", "0%", "play", "10%", "hollow"};
  for (int u = 0; u < 6; ++u)
    EXPECT_EQ(model->index(u + 1, 0).data(TocPanel::MarkRole).toString(), marks[u]) << u;
  // A unit with two or more stored chapters gets them as child rows and a subtitle with their
  // count.
  EXPECT_EQ(model->item(3)->rowCount(), 2);
  EXPECT_EQ(model->index(3, 0).data(TocPanel::SubtitleRole).toString(), QString::fromUtf8("2개 화"));
  EXPECT_EQ(model->item(5)->rowCount(), 0); // one stored chapter: plain row
  EXPECT_FALSE(model->index(5, 0).data(TocPanel::SubtitleRole).isValid());
  QTreeView *tree = panel->episodeList();
  EXPECT_TRUE(tree->isExpanded(model->index(4, 0))); // the current unit
  EXPECT_FALSE(tree->isExpanded(model->index(3, 0)));
  // Opens at item 2: units 1 and 2 above the current unit 3.
  EXPECT_EQ(tree->indexAt(QPoint(5, 2)).row(), 2);
  ASSERT_NE(panel->orderButton(), nullptr);
  EXPECT_TRUE(panel->orderButton()->text().endsWith(QString::fromUtf8("순서 조정")));

  // A chapter of the current unit jumps inside the open book.
  panel->tapEpisode(model->index(0, 0, model->index(4, 0)).siblingAtRow(1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls->closed; }, 2000));
  // Offset 10 is the second stored chapter of unit 3. The open book's index starts at 100, so the
  // value must come from the stored list. As the unit is already open, onOpenUnit must stay
  // silent.
  ASSERT_EQ(calls->jumps.size(), 1);
  EXPECT_EQ(calls->jumps[0], std::make_tuple(qint64(10), 0.0, true));
  EXPECT_TRUE(calls->opened.isEmpty());
}

// Taps on unit rows, and on a chapter of a unit that is not open, go through onOpenUnit. The
// chapter's start, 10 for child 1, travels in the unit's jump field, and a tap on the unit itself
// leaves that empty. The last case shows that the current unit's own row also reports an open and
// not a jump.
TEST_F(TocPanelTest, EpisodeTapsOpenUnits) {
  QList<FolderNeighbor> units = unitsOf(3);
  addBook(units[1].path, 1, 0, 2);
  struct Case {
    int row;
    int child; // -1: the unit itself
    std::optional<qint64> jump;
    int unit;
  };
  const Case cases[] = {{2, -1, std::nullopt, 1}, {2, 1, 10, 1}, {1, -1, std::nullopt, 0}};
  for (const Case &c : cases) {
    auto calls = std::make_shared<Calls>();
    TocPanelArgs args;
    args.units = units;
    args.currentUnit = 0;
    TocPanel *panel = open(args, calls);
    QStandardItemModel *model = panel->episodeModel();
    // A chapter row is addressed through its unit's index as parent; without the parent the row
    // number would mean a unit.
    const QModelIndex index =
        c.child < 0 ? model->index(c.row, 0) : model->index(c.child, 0, model->index(c.row, 0));
    panel->tapEpisode(index);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls->closed; }, 2000));
    ASSERT_EQ(calls->opened.size(), 1);
    EXPECT_EQ(calls->opened[0].path, units[c.unit].path);
    EXPECT_EQ(calls->opened[0].jump, c.jump);
    EXPECT_TRUE(calls->jumps.isEmpty());
  }
}

// The three answers of the asker have separate meanings: a filled list is saved, an empty list
// removes the saved order, and nullopt changes nothing. The steps share one panel and build on
// each other, so their order matters.
TEST_F(TocPanelTest, OrderButtonSavesClearsOrKeepsTheOrder) {
  const QList<FolderNeighbor> units = unitsOf(3);
  std::optional<QStringList> answer;
  QStringList askedNames;
  bool askedManual = false;
  // Captures by reference, so each step sets the answer before pressing the button and afterwards
  // reads what the panel passed in.
  auto ask = [&](QWidget *, QStringList names, bool manual) -> QCoro::Task<std::optional<QStringList>> {
    askedNames = names;
    askedManual = manual;
    co_return std::optional<QStringList>(answer);
  };
  auto calls = std::make_shared<Calls>();
  TocPanelArgs args;
  args.units = units;
  args.currentUnit = 0;
  TocPanel *panel = open(args, calls, ask);
  ASSERT_NE(panel->orderButton(), nullptr);

  answer = QStringList{"Unit 2", "Unit 0", "Unit 1"};
  // Runs the whole task to its end, so the store and the button text are already updated when the
  // checks follow.
  test::runTask(panel->pressOrder());
  EXPECT_EQ(askedNames, QStringList({"Unit 0", "Unit 1", "Unit 2"}));
  EXPECT_FALSE(askedManual);
  EXPECT_EQ(store.seriesOrder("/lib/series"), *answer);
  EXPECT_TRUE(panel->orderButton()->text().endsWith(QString::fromUtf8("순서 조정 (수동)")));
  // Rows keep their order while the panel is open.
  EXPECT_EQ(panel->episodeModel()->index(1, 0).data().toString(), QString("Unit 0"));

  answer = std::nullopt; // closed: nothing changes
  test::runTask(panel->pressOrder());
  // The flag is now true because the first step left a saved order for this folder.
  EXPECT_TRUE(askedManual);
  EXPECT_EQ(store.seriesOrder("/lib/series"), QStringList({"Unit 2", "Unit 0", "Unit 1"}));

  answer = QStringList(); // back to automatic order
  test::runTask(panel->pressOrder());
  EXPECT_TRUE(store.seriesOrder("/lib/series").isEmpty());
  EXPECT_TRUE(panel->orderButton()->text().endsWith(QString::fromUtf8("순서 조정")));
  EXPECT_FALSE(panel->orderButton()->text().contains(QString::fromUtf8("수동")));
}

// The saved order is keyed by the series folder. These paths have no folder part, so there is
// nothing to save under, yet the episode list is still built.
TEST_F(TocPanelTest, BareUnitNamesGiveNoOrderButton) {
  auto calls = std::make_shared<Calls>();
  TocPanelArgs args;
  args.units = {{"a.txt", "a"}, {"b.txt", "b"}};
  args.currentUnit = 0;
  TocPanel *panel = open(args, calls);
  ASSERT_NE(panel->episodeModel(), nullptr);
  EXPECT_EQ(panel->orderButton(), nullptr);
}

// The same move is made before each button, turning a, b, c into b, c, a. Saving returns the moved
// list, the automatic button returns an empty list whatever was moved, and closing returns
// nullopt.
TEST(UnitOrderSheetTest, ButtonsAnswerAndADropMovesTheName) {
  QWidget window;
  window.resize(600, 900);
  window.show();
  struct Case {
    const char *button;
    bool manual;
    std::optional<QStringList> expected;
  };
  const Case cases[] = {{"saveOrder", false, QStringList{"b", "c", "a"}},
                        {"automaticOrder", true, QStringList()},
                        {"closeOrder", true, std::nullopt}};
  for (const Case &c : cases) {
    auto *sheet = new UnitOrderSheet({"a", "b", "c"}, c.manual);
    // Going back to automatic order is offered only when a manual one exists.
    EXPECT_EQ(sheet->findChild<QPushButton *>("automaticOrder") != nullptr, c.manual);
    // Two optionals are needed: the outer one tells that the sheet has finished, the inner one is
    // its answer, where nullopt means closed without a choice.
    auto done = std::make_shared<std::optional<std::optional<QStringList>>>();
    // The lambda has no captures on purpose. Its temporary object dies at the end of this
    // statement, while parameters are copied into the coroutine frame and stay valid until the
    // sheet answers.
    spawn([](QWidget *w, QWidget *s, auto out) -> QCoro::Task<> {
      *out = co_await showSheet<QStringList>(w, s);
    }(&window, sheet, done));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, 5000));
    ASSERT_TRUE(test::drainQueue()); // its layout is applied
    sheet->moveItem(0, 2);
    EXPECT_EQ(sheet->items(), QStringList({"b", "c", "a"}));
    QAbstractButton *b = sheet->findChild<QAbstractButton *>(c.button);
    ASSERT_NE(b, nullptr);
    b->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done->has_value(); }, 2000));
    EXPECT_EQ(**done, c.expected) << c.button;
  }
}

} // namespace
} // namespace parvel

namespace parvel {
namespace {

// Checks the layout of a row, the renumbering after a move and the drag rule, once per theme. Each
// round also saves a picture for viewing by eye.
TEST(UnitOrderSheetTest, RowsShowTheirPositionAndOnlyTheHandleDrags) {
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  ASSERT_TRUE(QDir().mkpath(out));
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QWidget window;
    // Narrow enough that the long names below cannot fit, which the check for the ellipsis depends
    // on.
    window.resize(340, 640);
    const ReaderThemeColors colors = readerThemeColors(dark ? ReaderThemeKind::dark : ReaderThemeKind::light);
    // Child widgets inherit the window's palette, so setting the reader colours here reaches the
    // sheet as well.
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(colors.surface));
    pal.setColor(QPalette::Base, QColor::fromRgba(colors.surface));
    pal.setColor(QPalette::WindowText, QColor::fromRgba(colors.foreground));
    pal.setColor(QPalette::Text, QColor::fromRgba(colors.foreground));
    pal.setColor(QPalette::PlaceholderText, QColor::fromRgba(colors.faded));
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    QStringList names;
    for (int i = 1; i <= 12; ++i)
      names << QStringLiteral("제%1화 안개 낀 강가에서 만난 사람들의 아주 긴 이야기").arg(i);
    auto *sheet = new UnitOrderSheet(names, true);
    // Adding the sheet to the layout makes it a child of the window, which deletes it at the end
    // of each round.
    layout->addWidget(sheet);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(test::drainQueue()); // its layout is applied

    for (int i = 0; i < 3; ++i) {
      QWidget *row = sheet->row(i);
      ASSERT_NE(row, nullptr);
      auto *number = row->findChild<QLabel *>(QStringLiteral("orderPosition"));
      ASSERT_NE(number, nullptr);
      EXPECT_EQ(number->text(), QString::number(i + 1));
      // A fixed width with right alignment keeps the digits in one column when the numbers grow
      // from 9 to 10.
      EXPECT_EQ(number->width(), UnitOrderSheet::kPositionWidth);
      EXPECT_TRUE(number->alignment().testFlag(Qt::AlignRight));
      EXPECT_EQ(number->x(), 0);
      auto *name = row->findChild<QLabel *>(QStringLiteral("orderName"));
      ASSERT_NE(name, nullptr);
      EXPECT_GT(name->x(), number->geometry().right());
      EXPECT_TRUE(name->text().endsWith(QChar(0x2026))); // one line, cut
      auto *handle = row->findChild<QWidget *>(QStringLiteral("orderHandle"));
      ASSERT_NE(handle, nullptr);
      EXPECT_GT(handle->x(), name->geometry().right());
    }
    // After a move the positions are numbered again.
    sheet->moveItem(0, 2);
    EXPECT_EQ(sheet->items().at(2), names.at(0));
    EXPECT_EQ(sheet->row(2)->findChild<QLabel *>(QStringLiteral("orderPosition"))->text(),
              QStringLiteral("3"));
    // The visible text is shortened, so the full name is read from the tooltip. After the move the
    // former second name stands first.
    EXPECT_EQ(sheet->row(0)->findChild<QLabel *>(QStringLiteral("orderName"))->toolTip(), names.at(1));

    // A press on the name cannot start a drag; a press on the handle can.
    QListWidget *list = sheet->list();
    // Fetched after the move, so the positions belong to the rows as they are now.
    QWidget *row = sheet->row(1);
    // The label's geometry is relative to its row, and the press is sent to the viewport, so the
    // point has to be mapped between the two.
    const QPoint onName = row->mapTo(
        list->viewport(), row->findChild<QLabel *>(QStringLiteral("orderName"))->geometry().center());
    const QPoint onHandle = row->mapTo(
        list->viewport(), row->findChild<QWidget *>(QStringLiteral("orderHandle"))->geometry().center());
    // Dragging is switched per press, depending on what lies under the pointer. The name is tried
    // first, so the later true result must come from the press on the handle.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, onName);
    EXPECT_FALSE(list->dragEnabled());
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, onName);
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, onHandle);
    EXPECT_TRUE(list->dragEnabled());
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, onHandle);
    // The theme is part of the file name, otherwise the second round would overwrite the first
    // picture.
    parvel::test::savedShot(&window, out + (dark ? QStringLiteral("/unit_order_dark.png")
                                                 : QStringLiteral("/unit_order_light.png")));
  }
}

} // namespace
} // namespace parvel
