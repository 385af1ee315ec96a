/*
 * Runs the search panel in an expanded sheet and checks what it lists, what it reports and when
 * the sheet goes away. A test opens it with a text, optionally an earlier result and a searcher
 * coroutine of its own. Finished searches and clearing come back through the results callback,
 * where an empty optional means cleared; a tapped row comes back as an offset through the jump
 * callback. Searching and closing are both asynchronous, so tests wait for busy() to drop or for
 * the done flag, and drain the queue before they read the widgets.
 */
#include "panel_fixture.h"

#include "application/async/completer.h"
#include "application/reader/search_jump.h"
#include "presentation/reader/search_panel.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/snack_bar.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>

#include <stdexcept>

namespace parvel {
namespace {

class SearchPanelTest : public PanelTest {
protected:
  // Without a searcher the panel gets the background one, so the tests that pass none run the real
  // search. Passing last opens the panel as if an earlier result had been kept.
  SearchPanel *open(const QString &text, std::optional<SearchResult> last = std::nullopt,
                    std::optional<SearchPanel::Searcher> searcher = std::nullopt) {
    auto *panel = new SearchPanel(
        *providers, text, std::move(last),
        [this](qint64 offset) {
          jumps.append(offset);
          sheetOpenAtJump = hasOpenSheet(&window);
        },
        [this](std::optional<SearchResult> r) { results.append(std::move(r)); },
        searcher ? *searcher : SearchPanel::backgroundSearcher());
    done = show(panel, {.expanded = true});
    return panel;
  }

  // Waiting for busy() to drop works because the click sets it before returning; otherwise the
  // wait could end before the search began. A failed ASSERT here leaves only this helper, and the
  // calling test carries on.
  void search(SearchPanel *panel, const QString &query) {
    panel->queryField()->setText(query);
    QTest::mouseClick(panel->searchButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->busy(); }, 10000));
    ASSERT_TRUE(test::drainQueue()); // what the result updates is shown
  }

  // The rectangle is in viewport coordinates, so clicks based on it must go to the list's
  // viewport, not to the list itself.
  QRect rowRect(SearchPanel *panel, int row) {
    QListView *list = panel->matchList();
    return list->visualRect(list->model()->index(row, 0));
  }

  QList<qint64> jumps;
  // Starts false so that a test expecting true also proves the jump callback ran.
  bool sheetOpenAtJump = false;
  QList<std::optional<SearchResult>> results;
  std::shared_ptr<SheetDone> done;
};

TEST_F(SearchPanelTest, ListsMatchesWithContextAndATapJumpsThenCloses) {
  const QString text = QStringLiteral("Apple pie.\nThen an apple, then APPLE tart.");
  SearchPanel *panel = open(text);
  EXPECT_TRUE(panel->queryField()->hasFocus());
  EXPECT_EQ(panel->queryField()->placeholderText(), QStringLiteral("책 내 검색"));
  EXPECT_FALSE(panel->clearButton()->isVisible());
  EXPECT_FALSE(panel->countLine()->isVisible());
  EXPECT_EQ(panel->matchList()->model()->rowCount(), 0);

  search(panel, QStringLiteral("apple"));
  ASSERT_EQ(results.size(), 1);
  ASSERT_TRUE(results[0].has_value());
  // Ranges are half open and count the line feed: it sits at 10, the second line starts at 11, and
  // its apple therefore covers 19 up to 24.
  EXPECT_EQ(results[0]->matches, QList<SearchMatch>({{0, 5}, {19, 24}, {31, 36}}));
  EXPECT_FALSE(results[0]->caseSensitive);
  EXPECT_EQ(panel->countLine()->text(), QStringLiteral("3건"));
  EXPECT_TRUE(panel->clearButton()->isVisible());
  QAbstractItemModel *model = panel->matchList()->model();
  ASSERT_EQ(model->rowCount(), 3);
  // Line feeds show as spaces; the match at 0 has nothing before it.
  EXPECT_EQ(model->index(0, 0).data().toString(), QString(text).replace('\n', ' '));
  // The match at 19 in a text of 42 characters is 45.2 percent of the way, shown as 45%.
  EXPECT_EQ(model->index(1, 0).data(SearchMatchModel::PercentRole).toString(),
            searchMatchPercent(19, text.size()));
  EXPECT_EQ(model->index(0, 0).data(SearchMatchModel::PercentRole).toString(), QStringLiteral("0%"));

  QTest::mouseClick(panel->matchList()->viewport(), Qt::LeftButton, {}, rowRect(panel, 1).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return done->done; }, 2000));
  EXPECT_EQ(jumps, QList<qint64>({19}));
  // The reader moves first; then the sheet goes.
  EXPECT_TRUE(sheetOpenAtJump);
}

TEST_F(SearchPanelTest, ReopenedWithTheKeptResultAndClearingForgetsIt) {
  const QString text = QStringLiteral("ab AB ab");
  // With case respected only the AB at 3 matches; ignoring case there would be three. The
  // difference shows below which setting a search used.
  SearchResult last = searchText(text, QStringLiteral("AB"), true);
  ASSERT_EQ(last.matches.size(), 1);
  SearchPanel *panel = open(text, last);
  EXPECT_EQ(panel->queryField()->text(), QStringLiteral("AB"));
  EXPECT_TRUE(panel->caseBox()->isChecked());
  // With a kept result the field does not take the focus, unlike a panel opened without one.
  EXPECT_FALSE(panel->queryField()->hasFocus());
  EXPECT_EQ(panel->countLine()->text(), QStringLiteral("1건"));
  EXPECT_EQ(panel->matchList()->model()->rowCount(), 1);

  // Unticking changes only the next search.
  QTest::mouseClick(panel->caseBox(), Qt::LeftButton);
  EXPECT_FALSE(panel->caseBox()->isChecked());
  ASSERT_TRUE(test::drainQueue()); // a search it started would be under way by now
  EXPECT_EQ(panel->matchList()->model()->rowCount(), 1);
  EXPECT_TRUE(results.isEmpty());

  QTest::mouseClick(panel->clearButton(), Qt::LeftButton);
  ASSERT_EQ(results.size(), 1);
  EXPECT_FALSE(results[0].has_value());
  EXPECT_EQ(panel->matchList()->model()->rowCount(), 0);
  EXPECT_FALSE(panel->clearButton()->isVisible());
  EXPECT_FALSE(panel->countLine()->isVisible());
  EXPECT_EQ(panel->queryField()->text(), QStringLiteral("AB"));
  EXPECT_FALSE(panel->caseBox()->isChecked());

  search(panel, QStringLiteral("AB"));
  ASSERT_EQ(results.size(), 2);
  // Clearing left the box unticked, so this search ignores case and finds all three.
  EXPECT_EQ(results[1]->matches.size(), 3);
}

TEST_F(SearchPanelTest, CountLineAtTheCap) {
  struct Case {
    int occurrences;
    const char *line;
    int rows;
  };
  // Exactly 2000 matches leave nothing out and give the plain count; one more trips the cap, and
  // the list still holds 2000 rows.
  const Case cases[] = {{2000, "2000건", 2000}, {2001, "2000건 이상 (상위만 표시)", 2000}};
  for (const Case &c : cases) {
    QString text;
    for (int i = 0; i < c.occurrences; ++i)
      text += QStringLiteral("x. ");
    SearchPanel *panel = open(text);
    search(panel, QStringLiteral("x"));
    EXPECT_EQ(panel->countLine()->text(), QString::fromUtf8(c.line));
    EXPECT_EQ(panel->matchList()->model()->rowCount(), c.rows);
    // Each case opens its own panel, and open() replaces done, so this sheet must be finished
    // before the next one starts.
    dismissSheet(panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done->done; }, 2000));
  }
}

TEST_F(SearchPanelTest, QueryIsTakenAsTypedAndEmptyDoesNothing) {
  int calls = 0;
  QStringList queries;
  SearchPanel::Searcher counting = [&calls, &queries](QString text, QString query,
                                                      bool cs) -> QCoro::Task<SearchResult> {
    ++calls;
    queries << query;
    co_return searchText(text, query, cs);
  };
  SearchPanel *panel = open(QStringLiteral("a  b  c"), std::nullopt, counting);
  QTest::keyClick(panel->queryField(), Qt::Key_Return);
  ASSERT_TRUE(test::drainQueue()); // a search it started would be under way by now
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(results.isEmpty());
  // Spaces only, not trimmed; Enter submits.
  QTest::keyClicks(panel->queryField(), QStringLiteral("  "));
  QTest::keyClick(panel->queryField(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == 1; }, 2000));
  EXPECT_EQ(queries, QStringList({QStringLiteral("  ")}));
  // The pairs of spaces lie at 1 to 3 and 4 to 6. A trimmed query would have been empty and never
  // reached the searcher.
  EXPECT_EQ(results[0]->matches, QList<SearchMatch>({{1, 3}, {4, 6}}));
}

TEST_F(SearchPanelTest, BusyRefusesASecondSearchAndAClosedPanelDropsTheResult) {
  auto gate = std::make_shared<Completer<bool>>();
  int calls = 0;
  SearchPanel::Searcher held = [gate, &calls](QString text, QString query,
                                              bool cs) -> QCoro::Task<SearchResult> {
    ++calls;
    const bool go = co_await gate->wait();
    if (!go)
      throw std::runtime_error("stopped");
    // After the wait only the by-value parameters are read. They live in the coroutine frame, so
    // they stay valid even when the panel is gone.
    co_return searchText(text, query, cs);
  };
  SearchPanel *panel = open(QStringLiteral("one two one"), std::nullopt, held);
  QPointer<SearchPanel> watched = panel;
  panel->queryField()->setText(QStringLiteral("one"));
  QTest::mouseClick(panel->searchButton(), Qt::LeftButton);
  EXPECT_TRUE(panel->busy());
  EXPECT_FALSE(panel->searchButton()->isEnabled());
  EXPECT_TRUE(panel->spinnerShown());
  // The direct call bypasses the disabled button, so the refusal has to come from the panel's own
  // busy check. Enter is tried as well, and the count stays at one.
  panel->runSearch();
  QTest::keyClick(panel->queryField(), Qt::Key_Return);
  EXPECT_EQ(calls, 1);
  // Typing goes on while the search runs.
  QTest::keyClicks(panel->queryField(), QStringLiteral("s"));
  EXPECT_EQ(panel->queryField()->text(), QStringLiteral("ones"));

  dismissSheet(panel);
  ASSERT_TRUE(QTest::qWaitFor([&] { return done->done; }, 2000));
  // The gate may open only after the deletion; earlier, the result would reach a living panel and
  // the case of a deleted one would go untested.
  ASSERT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, 2000)); // the panel is deleted
  gate->complete(true);
  // The held search resumes from the queue and ends there.
  ASSERT_TRUE(test::drainQueue());
  EXPECT_TRUE(results.isEmpty());
}

TEST_F(SearchPanelTest, AFailureShowsASnackBarAndKeepsTheShownResult) {
  const QString text = QStringLiteral("cat hat cat");
  SearchPanel::Searcher failing = [](QString, QString, bool) -> QCoro::Task<SearchResult> {
    throw std::runtime_error("out of memory");
    // Never reached, but it makes the lambda a coroutine, so the exception is stored in the task
    // and surfaces when that is awaited. Without it the throw would escape from the call itself.
    co_return SearchResult{};
  };
  // The kept result has two matches for cat while hat occurs once, so the 2 rows checked below can
  // only be the old list.
  SearchPanel *panel = open(text, searchText(text, QStringLiteral("cat"), false), failing);
  search(panel, QStringLiteral("hat"));
  EXPECT_FALSE(panel->busy());
  EXPECT_TRUE(panel->searchButton()->isEnabled());
  EXPECT_FALSE(panel->spinnerShown());
  EXPECT_TRUE(results.isEmpty());
  EXPECT_EQ(SnackBarHost::of(&window)->currentText(), QStringLiteral("검색 실패: out of memory"));
  EXPECT_EQ(panel->matchList()->model()->rowCount(), 2);
  EXPECT_EQ(panel->countLine()->text(), QStringLiteral("2건"));
}

TEST_F(SearchPanelTest, TheSheetIsExpanded) {
  SearchPanel *panel = open(QStringLiteral("text"));
  QWidget *surface = panel;
  // Climbs to the enclosing sheet surface; without one the loop ends on null, which the ASSERT
  // catches before the height is read.
  while (surface && surface->objectName() != u"sheetPanel")
    surface = surface->parentWidget();
  ASSERT_NE(surface, nullptr);
  // In a window 800 high the surface must be taller than 450.
  EXPECT_GT(surface->height(), window.height() * 9 / 16);
}

} // namespace
} // namespace parvel
