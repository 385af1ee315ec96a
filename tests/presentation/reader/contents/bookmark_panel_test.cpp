/*
 * Drives a BookmarkPanel inside a real reader sheet and checks its rows, labels, stored records
 * and exported Markdown. Records are put in the store before open() builds the panel, hands it
 * stub callbacks and waits until the sheet is visible and laid out. The jump callback and the
 * sheet's coroutine report into one shared Calls object, which the tests read afterwards. Work
 * begun by a click or by spawn() has to be drained or polled for before asserting, whereas
 * runTask() is used where the test calls the panel's coroutine directly.
 */
#include "presentation/reader/bookmark_panel.h"

#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "application/settings/reader_settings_notifier.h"
#include "data/local/store/local_store.h"
#include "presentation/reader/reader_sheet.h"
#include "presentation/ui/snack_bar.h"

#include "support/run_task.h"
#include "support/screen_harness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// Held through shared_ptr by both the onJump lambda and awaitSheet(), so either may still write to
// it after the test body has dropped its own reference.
struct Calls {
  // The onJump arguments in call order; a list, so that a test can tell one jump from none or
  // several.
  QList<std::tuple<qint64, double, bool>> jumps;
  bool closed = false;
};

// Stays suspended while the sheet is open, so closed turns true only after dismissal. The raw
// pointers must stay valid until then; out is taken by value so that the coroutine frame owns a
// share of it.
QCoro::Task<> awaitSheet(QWidget *anchor, ProviderContainer *providers, QWidget *panel,
                         std::shared_ptr<Calls> out) {
  std::optional<bool> none = co_await showReaderSheet<bool>(anchor, *providers, panel);
  Q_UNUSED(none);
  out->closed = true;
}

// Shared by the seeded records and the panel's arguments; a record under another hash would belong
// to another book.
const QString kHash(64, u'b');

class BookmarkPanelTest : public test::PanelHarness {
protected:
  // Gives the provider a null sync service, so these tests work on the local store alone.
  std::vector<ProviderOverride> overrides() override {
    return {syncServiceProvider.overrideWithValue(std::shared_ptr<SyncService>())};
  }

  // Returns the stored record so that a caller can change a field and put it again under the same
  // id.
  Bookmark addBookmark(const QString &id, qint64 offset, const QString &preview,
                       std::optional<QString> memo = {}) {
    Bookmark b;
    b.id = id;
    b.bookHash = kHash;
    b.charOffset = offset;
    b.preview = preview;
    b.memo = memo;
    b.createdAt = b.updatedAt = Instant::now();
    store.putBookmark(b);
    return b;
  }
  // The range is five long, so a start of 30 ends at 35, which the export test relies on in its
  // quoted text.
  void addHighlight(const QString &id, qint64 start, int color, std::optional<QString> memo = {}) {
    Highlight h;
    h.id = id;
    h.bookHash = kHash;
    h.startOff = start;
    h.endOff = start + 5;
    h.color = color;
    h.preview = "hl " + id;
    h.memo = memo;
    h.createdAt = h.updatedAt = Instant::now();
    store.putHighlight(h);
  }

  // An asker left empty falls back to the panel's real dialog, so a test that reaches a memo or
  // save prompt must either pass its own or answer that dialog.
  BookmarkPanel *open(std::shared_ptr<Calls> calls, BookmarkPanel::SavePathAsker path = {},
                      BookmarkPanel::MemoAsker memo = {}) {
    BookmarkPanelArgs args;
    args.bookHash = kHash;
    args.onJump = [calls](qint64 o, double a, bool t) { calls->jumps.append({o, a, t}); };
    // These stubs put the offsets into the text itself: 30 gives "@30", and 30 with 35 gives "text
    // 30-35".
    args.locationLabel = [](qint64 o) { return QString("@%1").arg(o); };
    args.textOf = [](qint64 s, qint64 e) { return QString("text %1-%2").arg(s).arg(e); };
    auto *panel =
        new BookmarkPanel(*providers, std::move(args), path ? path : BookmarkPanel::dialogSavePathAsker(),
                          memo ? memo : BookmarkPanel::dialogMemoAsker());
    // Spawned rather than awaited, because awaitSheet() finishes only when the sheet closes. The
    // waits below matter to callers that take click positions from visualRect().
    spawn(awaitSheet(&window, providers.get(), panel, calls));
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 5000));
    EXPECT_TRUE(test::drainQueue()); // its layout is applied
    return panel;
  }

  // Reads titles in model order, so comparing the result checks sorting as well as filtering.
  QStringList shown(BookmarkPanel *panel) {
    QStringList out;
    for (int i = 0; i < panel->model()->rowCount(); ++i)
      out << panel->model()->item(i)->text();
    return out;
  }
};

TEST_F(BookmarkPanelTest, EmptyBookShowsZeroCountsAndNoExport) {
  auto calls = std::make_shared<Calls>();
  BookmarkPanel *panel = open(calls);
  EXPECT_EQ(panel->bookmarkChip()->text(), QString::fromUtf8("책갈피 0"));
  EXPECT_EQ(panel->highlightChip()->text(), QString::fromUtf8("하이라이트 0"));
  EXPECT_FALSE(panel->exportButton()->isVisible());
  EXPECT_TRUE(panel->emptyText()->isVisible());
  EXPECT_TRUE(panel->emptyText()->text().startsWith(QString::fromUtf8("책갈피가 없습니다.")));
  // The second tab has its own empty message, and its filter row stays hidden while there are no
  // highlights to filter.
  panel->selectTab(1);
  EXPECT_FALSE(panel->filterRow()->isVisible());
  EXPECT_TRUE(panel->emptyText()->text().startsWith(QString::fromUtf8("하이라이트가 없습니다.")));
}

TEST_F(BookmarkPanelTest, ListsJumpAndFilterByFoldedColour) {
  addBookmark("b2", 50, "second", QString("note"));
  addBookmark("b1", 10, "first");
  // h1 starts at 30 and h2 at 20, so the expected order h2, h1 can come from neither insertion nor
  // id.
  addHighlight("h1", 30, 0);
  addHighlight("h2", 20, 5); // from another device: counts as green
  auto calls = std::make_shared<Calls>();
  BookmarkPanel *panel = open(calls);
  EXPECT_EQ(shown(panel), QStringList({"first", "second"}));
  EXPECT_EQ(panel->model()->item(1)->data(BookmarkPanel::MemoRole).toString(),
            QString::fromUtf8("메모: note"));
  EXPECT_TRUE(panel->model()->item(0)->data(BookmarkPanel::MemoRole).toString().isEmpty());
  EXPECT_TRUE(panel->exportButton()->isVisible());

  QTest::mouseClick(panel->highlightChip(), Qt::LeftButton);
  EXPECT_EQ(panel->tab(), 1);
  EXPECT_TRUE(panel->filterRow()->isVisible());
  EXPECT_EQ(shown(panel), QStringList({"hl h2", "hl h1"}));
  // Filter 1 must find h2 although it is stored with colour 5. Filter 2 matches nothing and brings
  // up the empty text, and -1 comes last to show that the full list returns.
  const struct {
    int filter;
    QStringList rows;
    QString count;
  } cases[] = {{1, {"hl h2"}, QString::fromUtf8("1개")},
               {2, {}, QString::fromUtf8("0개")},
               {0, {"hl h1"}, QString::fromUtf8("1개")},
               {-1, {"hl h2", "hl h1"}, ""}};
  for (const auto &c : cases) {
    // Button 0 stands for filter -1, so the index is one above the filter: filter 1 is button 2.
    panel->filterButtons().at(c.filter + 1)->click();
    EXPECT_EQ(panel->filter(), c.filter);
    EXPECT_EQ(shown(panel), c.rows);
    EXPECT_EQ(panel->filterCount()->isVisible(), c.filter >= 0);
    if (c.filter >= 0) {
      EXPECT_EQ(panel->filterCount()->text(), c.count);
    }
    // The chip counts all highlights of the book, whatever the filter leaves in the list.
    EXPECT_EQ(panel->highlightChip()->text(), QString::fromUtf8("하이라이트 2"));
    EXPECT_EQ(panel->emptyText()->isVisible(), c.rows.isEmpty());
  }
  panel->setFilter(1);
  panel->selectTab(0);
  panel->selectTab(1);
  EXPECT_EQ(panel->filter(), 1); // switching tabs keeps the filter

  // Filter 1 is still set, so row 0 is h2 and the jump must carry its start, 20. The click goes to
  // the row's centre, away from the buttons at its right end.
  QListView *list = panel->list();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(panel->model()->index(0, 0)).center());
  // The jump is checked only once the sheet has closed, which shows that one row click does both.
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls->closed; }, 2000));
  ASSERT_EQ(calls->jumps.size(), 1);
  EXPECT_EQ(calls->jumps[0], std::make_tuple(qint64(20), 0.0, true));
}

TEST_F(BookmarkPanelTest, DeleteAndMemoAreStored) {
  addBookmark("b1", 10, "first", QString("old"));
  auto calls = std::make_shared<Calls>();
  // Captured by reference below, so assigning a new value changes the answer to the next memo
  // prompt. The surrounding blanks and newline must be trimmed before storing.
  std::optional<QString> memoAnswer = QString("  new memo \n");
  QString memoShown;
  auto askMemo = [&](QWidget *, QString memo) -> QCoro::Task<std::optional<QString>> {
    memoShown = memo;
    co_return std::optional<QString>(memoAnswer);
  };
  BookmarkPanel *panel = open(calls, {}, askMemo);
  QListView *list = panel->list();
  // Measured once and used for both button clicks, so row 0 must still lie under these points
  // after the memo edits. The memo click lands 62 pixels left of the right edge and the bin click
  // 26, which must match how the row is laid out.
  const QRect row = list->visualRect(panel->model()->index(0, 0));
  // The memo button is the second from the right.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    QPoint(row.right() - 8 - 36 - 18, row.center().y()));
  ASSERT_TRUE(test::drainQueue()); // the memo the click asks for is stored
  EXPECT_EQ(memoShown, QString("old"));
  EXPECT_EQ(store.bookmarkById("b1")->memo, QString("new memo"));
  EXPECT_EQ(panel->model()->item(0)->data(BookmarkPanel::MemoRole).toString(),
            QString::fromUtf8("메모: new memo"));
  memoAnswer = std::nullopt; // cancelled: nothing changes
  test::runTask(panel->editMemo(0));
  EXPECT_EQ(store.bookmarkById("b1")->memo, QString("new memo"));
  // Unlike a cancel, a blank answer is stored: it trims to an empty string, and the row then shows
  // no memo.
  memoAnswer = QString("   ");
  test::runTask(panel->editMemo(0));
  EXPECT_EQ(store.bookmarkById("b1")->memo, QString(""));
  EXPECT_TRUE(panel->model()->item(0)->data(BookmarkPanel::MemoRole).toString().isEmpty());

  // The bin at the right soft-deletes; the last annotation gone, the export button goes too.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(row.right() - 8 - 18, row.center().y()));
  ASSERT_TRUE(test::drainQueue()); // the deletion the click asks for is stored
  // The record can still be fetched by id with its flag set, while the model and the chip no
  // longer count it.
  EXPECT_TRUE(store.bookmarkById("b1")->deleted);
  EXPECT_EQ(panel->model()->rowCount(), 0);
  EXPECT_EQ(panel->bookmarkChip()->text(), QString::fromUtf8("책갈피 0"));
  EXPECT_FALSE(panel->exportButton()->isVisible());
  // Clicks on the row's buttons must not also act as a click on the row, which would jump and
  // close the sheet.
  EXPECT_TRUE(calls->jumps.isEmpty());
  EXPECT_FALSE(calls->closed);
}

// A PDF read both ways keeps page bookmarks (from its page view) beside its
// text bookmarks; the text reader lists and exports only the text ones.
TEST_F(BookmarkPanelTest, PageBookmarksOfTheSameBookStayOutOfTheListAndTheExport) {
  Book book;
  book.hash = kHash;
  book.title = "Paper";
  store.putBook(book);
  addBookmark("t1", 120, "text mark");
  // Stored twice under one id: the second put adds the page index to the same record instead of
  // creating another.
  Bookmark page = addBookmark("p1", 0, "page-007.jpg");
  page.pageIndex = 6;
  store.putBookmark(page);
  // Proves that both bookmarks are in the store, so the single row seen later is due to filtering.
  ASSERT_EQ(store.bookmarks(kHash).size(), 2);

  const QString target = dir.filePath("paper.md");
  auto askPath = [&](QWidget *, QString) -> std::optional<QString> { return target; };
  auto calls = std::make_shared<Calls>();
  BookmarkPanel *panel = open(calls, askPath);
  EXPECT_EQ(panel->bookmarkChip()->text(), QString::fromUtf8("책갈피 1"));
  EXPECT_EQ(shown(panel), QStringList({"text mark"}));
  spawn(panel->exportMarkdown());
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(target); }, 5000));
  QFile f(target);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(text.contains(QString::fromUtf8("- 하이라이트 0 · 책갈피 1\n")));
  EXPECT_TRUE(text.contains(QString::fromUtf8("> text mark")));
  EXPECT_FALSE(text.contains(QString::fromUtf8("page-007")));
}

TEST_F(BookmarkPanelTest, ExportWritesTheChosenFileOrReportsTheFailure) {
  Book book;
  book.hash = kHash;
  // The colon and question mark are kept in the exported heading but not in the suggested file
  // name. There the colon turns into a space next to the existing one, hence the two spaces in "My
  // Book".
  book.title = "My: Book?";
  store.putBook(book);
  // A memo of blanks only counts as no memo, so the export must not contain the memo label.
  addHighlight("h1", 30, 2, QString("  "));
  const QString target = dir.filePath("out.md");
  QString suggested;
  // Captured by reference, so one panel can be given a good path, a bad one and a cancel in turn.
  std::optional<QString> chosen = target;
  auto askPath = [&](QWidget *, QString name) -> std::optional<QString> {
    suggested = name;
    return chosen;
  };
  auto calls = std::make_shared<Calls>();
  BookmarkPanel *panel = open(calls, askPath);
  test::runTask(panel->exportMarkdown());
  EXPECT_EQ(suggested, QString::fromUtf8("My  Book 주석.md"));
  QFile f(target);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  f.close();
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("# My: Book? — 주석\n\n- 내보낸 시각: ")));
  EXPECT_TRUE(text.contains(QString::fromUtf8("- 하이라이트 1 · 책갈피 0\n")));
  // The quote comes from textOf over 30 to 35, not from the stored preview "hl h1".
  EXPECT_TRUE(text.contains(QString::fromUtf8("### 파랑 · @30\n\n> text 30-35\n\n")));
  EXPECT_FALSE(text.contains(QString::fromUtf8("메모")));
  EXPECT_FALSE(text.contains(QString::fromUtf8("## 책갈피")));
  EXPECT_TRUE(text.endsWith("\n"));
  // Joins the text of every label under the window, so a message can be searched for without
  // knowing which widget shows it.
  auto snackTexts = [&] {
    QStringList out;
    for (QLabel *l : window.findChildren<QLabel *>())
      out << l->text();
    return out.join("|");
  };
  EXPECT_TRUE(snackTexts().contains(QString::fromUtf8("내보냈습니다: ") + target));
  // Takes the success message away before the next export reports its own.
  SnackBarHost::of(&window)->removeAll();

  // The parent folder does not exist and the export does not create it; the message names that
  // folder, not the file.
  chosen = dir.filePath("missing/sub/out.md");
  test::runTask(panel->exportMarkdown());
  EXPECT_TRUE(snackTexts().contains(QString::fromUtf8("내보내기 실패: ")));
  // The reason in the UI language, not the system's words.
  EXPECT_TRUE(snackTexts().contains(
      QStringLiteral("내보내기 실패: 폴더가 없습니다 (%1)").arg(dir.filePath("missing/sub"))))
      << snackTexts().toStdString();

  // Taken just before the cancelled export, for a byte-for-byte comparison. The lambda uses EXPECT
  // because ASSERT macros need a function returning void.
  const QByteArray before = [&] {
    QFile g(target);
    EXPECT_TRUE(g.open(QIODevice::ReadOnly));
    return g.readAll();
  }();
  chosen = std::nullopt; // cancelled: nothing written
  test::runTask(panel->exportMarkdown());
  QFile g(target);
  ASSERT_TRUE(g.open(QIODevice::ReadOnly));
  EXPECT_EQ(g.readAll(), before);
}

TEST_F(BookmarkPanelTest, TheSaveDialogOpensInTheDocumentsFolderAndUserTextExportsLiterally) {
  const QString docs = dir.filePath("docs");
  ASSERT_TRUE(QDir().mkpath(docs));
  const QByteArray before = qgetenv("PARVEL_DOCUMENTS_DIR");
  // Set before the export starts, so that the save dialog opens in this temporary folder.
  qputenv("PARVEL_DOCUMENTS_DIR", docs.toUtf8());
  Book book;
  book.hash = kHash;
  book.title = "Paper";
  store.putBook(book);
  addBookmark("t1", 120, QString::fromUtf8("*별* [링크](x) 1. <i>첫</i>"), QString("memo-A <b>&"));
  auto calls = std::make_shared<Calls>();
  // No askers are passed, so the export goes through the real save dialog.
  BookmarkPanel *panel = open(calls);

  // The application's own save dialog, answered as the user would.
  QString shownDir;
  // Polls for the dialog, which appears only while the export is running; it therefore has to be
  // started before the export.
  QTimer answer;
  answer.setInterval(20);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) {
        // Stopped first, so a later tick cannot accept the dialog a second time.
        answer.stop();
        shownDir = d->directory().absolutePath();
        // accept() is protected in QFileDialog but public in QDialog; being virtual, the call
        // still runs the file dialog's own version.
        static_cast<QDialog *>(d)->accept(); // as the save button does
        return;
      }
  });
  answer.start();
  spawn(panel->exportMarkdown());
  // The dialog is accepted unedited, so the file must carry the suggested name.
  const QString written = QDir(docs).filePath(QString::fromUtf8("Paper 주석.md"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(written); }, 10000)) << shownDir.toStdString();
  qputenv("PARVEL_DOCUMENTS_DIR", before);
  EXPECT_EQ(shownDir, QDir(docs).absolutePath());
  QFile f(written);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  // Asterisks, square brackets and angle brackets gain a backslash, while "(x)", the slash and the
  // "1." in mid-line stay as typed.
  EXPECT_TRUE(text.contains(QString::fromUtf8("> \\*별\\* \\[링크\\](x) 1. \\<i\\>첫\\</i\\>\n")))
      << text.toStdString();
  // Memos are escaped too, including the ampersand; the hyphen in "memo-A" is left alone.
  EXPECT_TRUE(text.contains(QString::fromUtf8("메모: memo-A \\<b\\>\\&\n"))) << text.toStdString();
}

} // namespace
} // namespace parvel
