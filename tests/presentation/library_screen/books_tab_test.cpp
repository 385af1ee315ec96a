// The books tab on the home screen, driven through its widgets over a store
// filled by each test.

#include "tabs_fixture.h"

#include "application/library/early_library.h"
#include "application/shell/library_order.h"
#include "core/util/errors.h"
#include "core/util/startup_gate.h"
#include "presentation/ocr/ocr_run_screen.h"
#include "support/async_wait.h"
#include "support/screenshot.h"

#include <QCryptographicHash>
#include <QScrollBar>

using namespace parvel;
using namespace parvel::home_test;
using parvel::test::waitUntil;
using Kind = LibraryListModel::Kind;
using namespace Qt::StringLiterals;

namespace {

// Drives the books tab with clicks, key presses, row menus and dialog answers, and checks what
// follows in the row model, the labels, the store, the service, the snack bar and the page stack.
// A test usually fills the store first, then calls start(), which makes the tab read it; anything
// written to the store later needs a reload or a command. Commands end asynchronously, so the
// tests wait for a condition or for the next commandFinished signal before they assert. The signal
// counts add up over a test, so a step added in the middle shifts the numbers after it. The store,
// service, picker, page stack and window come from TabsFixture.
class BooksTabTest : public TabsFixture {
protected:
  // A real text book: its file on disk and its record with the content hash.
  Book textBook(const QString &title, const QString &text) {
    // The file gets the same UTF-8 bytes that are hashed below. If the two differed, the record
    // would no longer belong to the content of its file.
    const QString path = writeFile(QStringLiteral("books/") + title + QStringLiteral(".txt"), text.toUtf8());
    return addBook(title, path, BookKind::text, openTextBytes(text.toUtf8()).hash);
  }
  // Goes through the hash because a book's place in books() is not its row: labels, series and the
  // continue card take rows too. Needs at least one book in the model.
  int firstBookRow() { return books()->model()->rowOfBook(books()->model()->books().first().hash); }
};

// Adds the books in the order a, b, c, which is neither of the two orders expected below, so a
// list left in insertion order fails.
TEST_F(BooksTabTest, ListsInLibraryOrderSortsAndFilters) {
  const Book a = addBook(QStringLiteral("Banana road"), dir.filePath("a.txt"));
  const Book b = addBook(QStringLiteral("Apple tree"), dir.filePath("b.txt"));
  const Book c = addBook(QStringLiteral("Cherry lane"), dir.filePath("c.txt"));
  // The last argument is the age of the reading: c with 10 was read more recently than a with 300.
  // With b as the favourite the order becomes b, c, a.
  addProgress(a, 5, 300);
  addProgress(c, 9, 10);
  store.setFavorite(b.hash, true);
  start();
  ASSERT_EQ(home->currentTab(), LibraryScreen::booksTab);
  // Favourites first, then the most recently read.
  EXPECT_EQ(rowTitles(), (QStringList{b.title, c.title, a.title}));
  EXPECT_EQ(books()->countLabel()->text(), QStringLiteral("3권"));
  EXPECT_EQ(books()->sortButton()->text(), QStringLiteral("최근 읽은 순"));

  // The sort menu lists the three orders with the current one checked.
  QMenu *menu = books()->sortMenu();
  // popup() returns at once, while exec() would block the test until the menu closed.
  menu->popup(books()->sortButton()->mapToGlobal(QPoint(0, books()->sortButton()->height())));
  ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_TRUE(menu->actions()[0]->isChecked());
  EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("제목순"));
  menu->hide();
  // Triggering the action directly works on a hidden menu, so the choice does not depend on where
  // the menu was drawn.
  menu->actions()[1]->trigger();
  ASSERT_TRUE(waitUntil([&] { return books()->sortButton()->text() == QStringLiteral("제목순"); }));
  // Apple, Banana, Cherry: a now stands before c, because the time of reading no longer counts.
  EXPECT_EQ(rowTitles(), (QStringList{b.title, a.title, c.title}));
  // The setting is compared as exact text, so another key or a space in the stored JSON fails
  // here.
  EXPECT_EQ(store.settingsText(QStringLiteral("library")), QStringLiteral(R"({"sort":"title"})"));

  // The filter keeps the matching rows, letter case aside; the header still counts the library.
  // The field's clear button, from the application's icon set, shows only over a text.
  QToolButton *clear = nullptr;
  // The button belongs to the line edit and has no accessor, so it is picked out by the object
  // name of its default action.
  for (auto *b : books()->filterField()->findChildren<QToolButton *>())
    if (b->defaultAction() && b->defaultAction()->objectName() == u"clearAction")
      clear = b;
  ASSERT_NE(clear, nullptr);
  EXPECT_FALSE(clear->isVisible());
  QTest::keyClicks(books()->filterField(), QStringLiteral("LANE"));
  // Of the three titles only "Cherry lane" contains the typed word. The rows are checked without
  // waiting, so the filter has to act within the key events.
  EXPECT_EQ(rowTitles(), QStringList{c.title});
  EXPECT_EQ(books()->countLabel()->text(), QStringLiteral("3권"));
  ASSERT_TRUE(waitUntil([&] { return clear->isVisible(); }));
  EXPECT_EQ(clear->defaultAction()->toolTip(), QStringLiteral("지우기"));
  QTest::mouseClick(clear, Qt::LeftButton);
  EXPECT_TRUE(books()->filterField()->text().isEmpty());
  EXPECT_EQ(rowTitles().size(), 3);
  EXPECT_FALSE(clear->isVisible());
  QTest::keyClicks(books()->filterField(), QStringLiteral("nothing like it"));
  EXPECT_TRUE(rowTitles().isEmpty());
  // A filter that matches no book still leaves the history label as the last row, so rowCount() -
  // 1 is a valid row here.
  EXPECT_EQ(books()->model()->kindAt(books()->model()->rowCount() - 1), Kind::historyLabel);
}

// The rows are read after the first frame: until the start-up gate opens the
// list is empty and the empty library's words do not show.
TEST_F(BooksTabTest, TheRowsComeAfterTheFirstFrame) {
  // Keeps the gate closed for the length of the test. The destructor opens it even when a failed
  // ASSERT returns early; otherwise the closed gate would carry over into the tests that follow.
  // On the normal path open() runs twice, so a second call has to be harmless.
  struct Held {
    Held() { StartupGate::hold(); }
    ~Held() { StartupGate::open(); }
  } held;
  const Book a = addBook(QStringLiteral("Banana road"), dir.filePath("a.txt"));
  start();
  // Once the window is exposed, an empty list can no longer be explained by a window that is not
  // up yet; only the closed gate holds the rows back.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_TRUE(rowTitles().isEmpty());
  EXPECT_FALSE(books()->emptyLabel()->isVisible());
  EXPECT_FALSE(books()->filterField()->isVisible());

  StartupGate::open();
  ASSERT_TRUE(waitUntil([&] { return rowTitles() == QStringList{a.title}; }));
  EXPECT_TRUE(books()->filterField()->isVisible());
  EXPECT_EQ(books()->countLabel()->text(), QStringLiteral("1권"));
}

// With the library read on a worker while the window was made (as the
// application's start does), its first rows show before the start-up gate
// opens, with the whole library counted, and the whole list after it, each in
// the library order.
TEST_F(BooksTabTest, ALibraryReadAtStartShowsItsFirstRowsBeforeTheFirstFrame) {
  // Closed before the library is read and the window is made, so rows that show up before open()
  // can come only from the early read.
  struct Held {
    Held() { StartupGate::hold(); }
    ~Held() { StartupGate::open(); }
  } held;
  for (int i = 0; i < 12; ++i) {
    const Book b = addBook(QStringLiteral("책 %1").arg(i), dir.filePath(QStringLiteral("%1.txt").arg(i)));
    // Books 0, 3, 6 and 9 get the ages 100, 97, 94 and 91, so book 9 is the most recently read and
    // the other eight have no progress. The expected order therefore differs from the order of
    // adding.
    if (i % 3 == 0)
      addProgress(b, i, 100 - i);
  }
  store.setFavorite(store.allBooks().at(7).hash, true);
  QStringList order;
  // The expected order comes from sortLibrary itself: this test checks that both stages of the
  // list agree with it, not the sorting rules.
  for (const Book &b : sortLibrary(store.allBooksWithLastRead(), LibrarySort::recent))
    order << b.title;
  // Asks for 5 first rows. The change stamp is taken here, so writes to the store have to come
  // before this line; a later one would make the read outdated and the first rows would not show.
  EarlyLibrary::start(store.databaseFile(), LibrarySort::recent, 5, store.changeStamp());
  start();
  ASSERT_TRUE(waitUntil([&] { return !rowTitles().isEmpty(); }));
  // Five rows under a header that says twelve: the count comes from the whole library, not from
  // the rows in the list.
  EXPECT_EQ(rowTitles(), order.mid(0, 5));
  EXPECT_EQ(books()->countLabel()->text(), QStringLiteral("12권"));
  EXPECT_TRUE(books()->filterField()->isVisible());

  StartupGate::open();
  ASSERT_TRUE(waitUntil([&] { return rowTitles().size() == 12; }));
  EXPECT_EQ(rowTitles(), order);
  EXPECT_EQ(books()->countLabel()->text(), QStringLiteral("12권"));
}

// The first rows stand for the whole list in the scroll bar: what it shows
// does not change when the rest of the list comes.
TEST_F(BooksTabTest, ALibraryReadAtStartHasTheWholeListsScrollBarFromItsFirstRows) {
  struct Held {
    Held() { StartupGate::hold(); }
    ~Held() { StartupGate::open(); }
  } held;
  for (int i = 0; i < 60; ++i) {
    const Book b = addBook(QStringLiteral("책 %1").arg(i), dir.filePath(QStringLiteral("%1.txt").arg(i)));
    // Fifteen books, 0, 4, 8 and so on up to 56, get progress with ages from 100 down to 44.
    if (i % 4 == 0)
      addProgress(b, i, 100 - i);
  }
  EarlyLibrary::start(store.databaseFile(), LibrarySort::recent, 5, store.changeStamp());
  start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(waitUntil([&] { return rowTitles().size() == 5; }));
  // Lets queued work finish before the bar is measured, so that the values kept below are settled
  // ones.
  ASSERT_TRUE(test::drainQueue());
  QScrollBar *bar = books()->list()->verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  // The range, the page step and the picture are kept while only five rows are in, as the state to
  // compare with once all sixty are there.
  const int maximum = bar->maximum();
  const int page = bar->pageStep();
  const QImage shown = bar->grab().toImage();
  // 50 * 76 is 3800, a range that five rows alone would not need. Without this bound the
  // comparisons below could pass with a bar that was too short both times.
  EXPECT_GT(maximum, 50 * 76);

  StartupGate::open();
  ASSERT_TRUE(waitUntil([&] { return rowTitles().size() == 60; }));
  ASSERT_TRUE(test::drainQueue());
  EXPECT_EQ(bar->maximum(), maximum);
  EXPECT_EQ(bar->pageStep(), page);
  // Compares the pictures pixel by pixel, which also catches a handle that moved or changed its
  // look while the numbers stayed equal.
  EXPECT_EQ(bar->grab().toImage(), shown);
}

// A library read that the store changed under (a book stored meanwhile) is
// not shown: the rows come from the store after the first frame, as without it.
TEST_F(BooksTabTest, ALibraryReadAtStartIsDroppedWhenTheStoreChangedMeanwhile) {
  struct Held {
    Held() { StartupGate::hold(); }
    ~Held() { StartupGate::open(); }
  } held;
  const Book a = addBook(QStringLiteral("Banana road"), dir.filePath("a.txt"));
  EarlyLibrary::start(store.databaseFile(), LibrarySort::recent, 5, store.changeStamp());
  // Stored after the stamp was passed on, so the stamp of the early read no longer matches the
  // store.
  const Book b = addBook(QStringLiteral("Apple tree"), dir.filePath("b.txt"));
  // With the read finished before the window is made, the tab meets a complete but outdated
  // result. Without the wait the list could be empty just because the read was still running.
  EarlyLibrary::allRead().waitForFinished();
  start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(test::drainQueue());
  // The gate is still closed, so a row seen here would have come from the outdated read.
  EXPECT_TRUE(rowTitles().isEmpty());
  StartupGate::open();
  ASSERT_TRUE(waitUntil([&] { return rowTitles().size() == 2; }));
  EXPECT_EQ(rowTitles(), (QStringList{b.title, a.title}));
}

TEST_F(BooksTabTest, EmptyLibraryAndASeriesAlone) {
  start();
  EXPECT_TRUE(books()->emptyLabel()->isVisible());
  EXPECT_TRUE(books()->emptyLabel()->text().startsWith(QStringLiteral("아직 읽은 책이 없습니다.")));

  store.addSeries(QStringLiteral("연재"), dir.filePath(QStringLiteral("serial")));
  // The series went straight into the store, past the tab, so the tab has to be told to read
  // again.
  books()->reload();
  EXPECT_FALSE(books()->emptyLabel()->isVisible());
  EXPECT_EQ(books()->countLabel()->text(), QStringLiteral("0권 · 시리즈 1"));
  LibraryListModel *m = books()->model();
  // Series label, series, divider, history label: with no books there is neither a book row nor a
  // continue card.
  ASSERT_EQ(m->rowCount(), 4);
  EXPECT_EQ(m->kindAt(0), Kind::seriesLabel);
  EXPECT_EQ(m->kindAt(1), Kind::series);
  EXPECT_EQ(m->kindAt(2), Kind::divider);
  EXPECT_EQ(m->data(m->index(3)).toString(), QStringLiteral("읽은 기록"));
  // A series without any reading state shows its folder as the subtitle; one with a state shows
  // its position instead.
  EXPECT_EQ(m->data(m->index(1), LibraryListModel::SubtitleRole).toString(),
            dir.filePath(QStringLiteral("serial")));
}

TEST_F(BooksTabTest, TheSearchNarrowsTheSeriesAndTheContinueCardToo) {
  const Book scan = addBook(QStringLiteral("The long scan"), dir.filePath("scan.txt"));
  const Book sea = addBook(QStringLiteral("Sea story"), dir.filePath("sea.txt"));
  addProgress(scan, 5, 300);
  addProgress(sea, 9, 10); // read last: the continue card
  store.addSeries(QStringLiteral("One Piece"), dir.filePath(QStringLiteral("one")));
  store.addSeries(QStringLiteral("Long Way Down"), dir.filePath(QStringLiteral("long")));
  start();
  LibraryListModel *m = books()->model();
  // Turns the rows into strings that carry their kind, so one comparison covers kind, order and
  // title together. The divider and the history label are left out.
  auto shown = [&] {
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r) {
      const Kind k = m->kindAt(r);
      if (k == Kind::series)
        out << u"series: "_s + m->seriesAt(r)->title;
      else if (k == Kind::continueCard)
        out << u"card: "_s + m->bookAt(r)->title;
      else if (k == Kind::book)
        out << m->bookAt(r)->title;
      else if (k == Kind::seriesLabel)
        out << u"[series]"_s;
    }
    return out;
  };
  // The book read last appears twice, as the card and again as an ordinary row.
  ASSERT_EQ(shown(), (QStringList{u"[series]"_s, u"series: Long Way Down"_s, u"series: One Piece"_s,
                                  u"card: Sea story"_s, sea.title, scan.title}));
  // The label and the card follow their content. "long scan" matches just one book, so the series,
  // their label and the card go. "LONG" also matches a series, which brings the label back. "sea"
  // matches the card's own book, so both of its rows stay. "piece" leaves no book at all.
  const struct {
    QString query;
    QStringList rows;
  } cases[] = {
      {u"long scan"_s, {scan.title}},
      {u"LONG"_s, {u"[series]"_s, u"series: Long Way Down"_s, scan.title}},
      {u"sea"_s, {u"card: Sea story"_s, sea.title}},
      {u"piece"_s, {u"[series]"_s, u"series: One Piece"_s}},
  };
  for (const auto &c : cases) {
    // keyClicks adds to the text already in the field, so without clearing the second query would
    // become "long scanLONG".
    books()->filterField()->clear();
    QTest::keyClicks(books()->filterField(), c.query);
    EXPECT_EQ(shown(), c.rows) << c.query.toStdString();
    // The header still counts the whole library.
    EXPECT_EQ(books()->countLabel()->text(), QStringLiteral("2권 · 시리즈 2"));
  }
  books()->filterField()->clear();
  // Six entries again, as many as before the first query.
  EXPECT_EQ(shown().size(), 6);
}

TEST_F(BooksTabTest, TheKeyboardsCurrentRowIsDrawnInBothSchemes) {
  addBook(QStringLiteral("Banana road"), dir.filePath("a.txt"));
  addBook(QStringLiteral("Apple tree"), dir.filePath("b.txt"));
  const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(shots);
  start();
  LibraryListView *list = books()->list();
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // The rows read the scheme as they paint.
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
    // Focus given with the Tab reason arrives the way it does from the keyboard, which is the case
    // the ring is for.
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return list->hasFocus(); }));
    const int row = books()->model()->rowOfBook(books()->model()->books().last().hash);
    list->setCurrentIndex(books()->model()->index(row));
    // Lets pending events, such as a scroll to the new current row, be handled before the row's
    // rectangle is read.
    QCoreApplication::processEvents();
    const QRect rect = list->visualRect(list->currentIndex());
    // The same rectangle is grabbed again below with the focus elsewhere. The current row stays
    // the same in between, so the focus is what makes the difference.
    const QImage focused = list->viewport()->grab(rect).toImage();
    parvel::test::savedShot(list->viewport(), shots + (dark ? u"/library_current_row_dark.png"_s
                                                            : u"/library_current_row_light.png"_s));
    books()->filterField()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return !list->hasFocus(); }));
    const QImage plain = list->viewport()->grab(rect).toImage();
    int changed = 0;
    for (int y = 0; y < plain.height(); ++y)
      for (int x = 0; x < plain.width(); ++x)
        changed += plain.pixel(x, y) != focused.pixel(x, y);
    // A ring around the row: at least its two long sides.
    EXPECT_GE(changed, rect.width() * 2);
  }
  // The scheme applies to the whole application, so the light one is put back for the tests that
  // run later.
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
}

TEST_F(BooksTabTest, TheEmptyLibraryNamesTheWaysInThatExist) {
  const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(shots);
  for (AppLang lang : {AppLang::ko, AppLang::en, AppLang::ja, AppLang::zh}) {
    SCOPED_TRACE(appLangCode(lang).toStdString());
    // Set before start(), so that the screen is made in this language and its label can be
    // compared with texts looked up in the same one.
    setAppLang(lang);
    start();
    const QString text = books()->emptyLabel()->text();
    // The Folders tab and its add button, by the names they are shown with.
    EXPECT_TRUE(text.contains(tr(u"폴더"_s))) << text.toStdString();
    EXPECT_TRUE(text.contains(tr(u"서재 폴더 추가"_s))) << text.toStdString();
    // Opening a file with the application, from the file manager or the command line.
    EXPECT_TRUE(text.contains(u"Parvel"_s) && text.contains(u"parvel "_s)) << text.toStdString();
    // The empty library must not point to a file-opening entry by this name.
    EXPECT_FALSE(text.contains(tr(u"파일 열기"_s))) << text.toStdString();
    if (lang == AppLang::ko || lang == AppLang::en) {
      parvel::test::savedShot(&window, shots + u"/library_empty_%1.png"_s.arg(appLangCode(lang)));
    }
    // Takes the pages off the stack so that the next language starts with a fresh home screen.
    nav->clear();
    EXPECT_TRUE(parvel::test::drainQueue(2)); // the closed pages' pushes have resumed
  }
  // The language outlives the test, and the other tests compare against Korean texts.
  setAppLang(AppLang::ko);
}

TEST_F(BooksTabTest, ContinueCardAndRowsOpenTheirBooks) {
  const Book older = textBook(QStringLiteral("older"), serialText(2));
  const Book last = textBook(QStringLiteral("last read"), serialText(3));
  // 500 against 20 makes "last read" the more recent of the two, so the continue card has to
  // belong to it.
  addProgress(older, 0, 500);
  addProgress(last, 10, 20);
  start();
  LibraryListModel *m = books()->model();
  ASSERT_EQ(m->kindAt(0), Kind::continueCard);
  EXPECT_EQ(m->data(m->index(0)).toString(), QStringLiteral("이어읽기 — last read"));
  EXPECT_TRUE(m->data(m->index(0), LibraryListModel::SubtitleRole).toString().contains(thisDeviceName()));

  // Row 0 is the card, not the book's own row; both have to lead to the same file.
  tapRow(books()->list(), 0);
  ASSERT_NE(readerOf(last.localPath), nullptr);
  nav->maybePop();
  ASSERT_TRUE(waitUntil([&] { return nav->top() == home; }));

  // Looked up after the reader has closed, because reading a book can change the recent order and
  // with it the row numbers.
  const int row = m->rowOfBook(older.hash);
  tapRow(books()->list(), row);
  ASSERT_NE(readerOf(older.localPath), nullptr);
  nav->maybePop();
  ASSERT_TRUE(waitUntil([&] { return nav->top() == home; }));
}

TEST_F(BooksTabTest, SelectionModeSelectsAllAndRemovesAfterConfirming) {
  QList<Book> list;
  for (int i = 0; i < 5; ++i)
    list.append(addBook(QStringLiteral("Book %1").arg(i), dir.filePath(QStringLiteral("%1.txt").arg(i))));
  // Gives the first book a progress record, so that the removal at the end has one to delete.
  addProgress(list[0], 3, 10);
  start();
  EXPECT_FALSE(books()->selectMode());

  // A long press turns selection mode on with that row selected.
  const int row = books()->model()->rowOfBook(list[2].hash);
  const QRect r = rowRect(books()->list(), row);
  // The button stays down until selection mode is on; the wait takes the place of a fixed
  // long-press time. The point is in viewport coordinates, 90 pixels in from the row's left edge.
  QTest::mousePress(books()->list()->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 90, r.center().y()));
  ASSERT_TRUE(waitUntil([&] { return books()->selectMode(); }));
  // The release that ends the long press must not count as a tap, or it would deselect the row
  // that was just selected.
  QTest::mouseRelease(books()->list()->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 90, r.center().y()));
  EXPECT_EQ(books()->selected(), QStringList{list[2].hash});
  EXPECT_EQ(books()->selectedLabel()->text(), QStringLiteral("1개 선택"));

  // Tapping toggles; emptying the selection keeps the mode but disables removal.
  tapRow(books()->list(), row);
  EXPECT_TRUE(books()->selected().isEmpty());
  EXPECT_TRUE(books()->selectMode());
  EXPECT_FALSE(books()->removeSelectedButton()->isEnabled());
  EXPECT_EQ(books()->removeSelectedButton()->text(), QStringLiteral("제거 (0)"));

  // One button does both: it selects all five when not all are selected and clears the selection
  // when they are. Three clicks therefore end with five selected, ready for the removal below.
  books()->selectAllButton()->click();
  EXPECT_EQ(books()->selected().size(), 5);
  EXPECT_EQ(books()->selectAllButton()->text(), QStringLiteral("모두 해제"));
  books()->selectAllButton()->click();
  EXPECT_TRUE(books()->selected().isEmpty());
  EXPECT_EQ(books()->selectAllButton()->text(), QStringLiteral("모두 선택"));
  books()->selectAllButton()->click();
  EXPECT_EQ(books()->removeSelectedButton()->text(), QStringLiteral("제거 (5)"));

  // Cancelled: nothing changes.
  books()->removeSelectedButton()->click();
  answer(false);
  ASSERT_TRUE(waitUntil([&] { return !dialogShown(); }));
  ASSERT_TRUE(test::drainQueue()); // the removal resumed with the answer and ended
  EXPECT_EQ(store.allBooks().size(), 5);
  EXPECT_TRUE(books()->selectMode());

  // Confirmed: all go, the files stay, selection mode ends.
  books()->removeSelectedButton()->click();
  answer(true);
  ASSERT_TRUE(waitUntil([&] { return !books()->selectMode(); }));
  EXPECT_TRUE(store.allBooks().isEmpty());
  // The reading progress goes together with the book.
  EXPECT_FALSE(store.progress(list[0].hash).has_value());
  EXPECT_TRUE(books()->emptyLabel()->isVisible());
}

TEST_F(BooksTabTest, MenusOfferWhatEachKindOfBookAllows) {
  const Book text = addBook(QStringLiteral("Text"), writeFile("t.txt", "text"));
  // An empty path is what makes this book count as being in the cloud only.
  Book cloud = addBook(QStringLiteral("Cloud"), QString());
  const Book folder = addBook(QStringLiteral("Folder"), dir.filePath("pics"), BookKind::imageSeq);
  const Book archive = addBook(QStringLiteral("Archive"), writeFile("c.cbz", "zip"), BookKind::imageArchive);
  Book uploaded = addBook(QStringLiteral("Uploaded"), writeFile("u.cbz", "zip"), BookKind::imageArchive);
  // A storage key on the record marks the book as uploaded. It is set on the local copy, so
  // putBook has to store the record again before start() reads it.
  uploaded.storagePath = uploaded.hash;
  store.putBook(uploaded);
  start();
  books()->setFocus();
  // Upload needs a file on this device that has no storage key yet, and is not offered for a
  // folder of images. OCR is offered for the image books, and relink for the book without a path.
  const std::pair<Book, QStringList> cases[] = {
      {text, {"fav", "upload", "remove"}},  {cloud, {"fav", "relink", "remove"}},
      {folder, {"fav", "ocr", "remove"}},   {archive, {"fav", "upload", "ocr", "remove"}},
      {uploaded, {"fav", "ocr", "remove"}},
  };
  for (const auto &[b, values] : cases) {
    SCOPED_TRACE(b.title.toStdString());
    QMenu *menu = openRowMenu(books()->model()->rowOfBook(b.hash));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuValues(menu), values);
    menu->close();
    // Waits until the tab has let go of this menu, so that the next round does not pick up the old
    // one.
    ASSERT_TRUE(waitUntil([&] { return books()->openMenu() == nullptr; }));
  }
  const int cloudRow = books()->model()->rowOfBook(cloud.hash);
  EXPECT_EQ(
      books()->model()->data(books()->model()->index(cloudRow), LibraryListModel::SubtitleRole).toString(),
      QStringLiteral("클라우드에 있음 — 받기는 다음 단계 지원"));
  EXPECT_EQ(
      RowLeading(
          books()->model()->data(books()->model()->index(cloudRow), LibraryListModel::LeadingRole).toInt()),
      RowLeading::cloud);
}

TEST_F(BooksTabTest, FavouriteTogglesWithoutAChangeKey) {
  const Book b = addBook(QStringLiteral("Star"), writeFile("s.txt", "s"));
  // Adding the book can leave keys marked as changed. They are cleared so that a key found later
  // can only come from the favourite.
  store.clearDirty(store.dirtyKeys());
  start();
  QMenu *menu = openRowMenu(firstBookRow());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("즐겨찾기 추가"));
  choose(menu, QStringLiteral("fav"));
  ASSERT_TRUE(waitUntil([&] { return store.book(b.hash)->favorite; }));
  // The store and the list are waited for separately, because the list follows the store only
  // after it is read again.
  ASSERT_TRUE(waitUntil([&] { return books()->model()->books().first().favorite; }));
  EXPECT_TRUE(store.dirtyKeys().isEmpty());
  menu = openRowMenu(firstBookRow());
  EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("즐겨찾기 해제"));
  menu->close();
}

TEST_F(BooksTabTest, UploadSendsTheFileAndReportsTheServicesRefusalAndTheLimit) {
  const QByteArray bytes = "the whole book, as it is on disk";
  const Book b = addBook(QStringLiteral("Upload me"), writeFile("up.txt", bytes));
  const QString big = dir.filePath(QStringLiteral("big.txt"));
  // One byte over the limit is enough to be refused; a sparse file has that size without the bytes
  // being written.
  ASSERT_TRUE(test::sparseFile(big, kUploadLimitBytes + 1, QDateTime::currentDateTime()));
  const Book tooBig = addBook(QStringLiteral("Too big"), big);
  start();
  QSignalSpy done(books(), &BooksTab::commandFinished);

  // Refused by the service with 413: the limit message; the list is unchanged.
  service.addFault({.path = QStringLiteral("/files/") + b.hash, .status = 413});
  choose(openRowMenu(books()->model()->rowOfBook(b.hash)), QStringLiteral("upload"));
  ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 20s));
  EXPECT_EQ(snack(), QStringLiteral("서버 업로드 한도(300.0MB)를 넘는 파일입니다"));
  // No storage key is recorded for a refused upload, so the book keeps its upload item and the
  // next step can try again.
  EXPECT_FALSE(store.book(b.hash)->storagePath.has_value());
  EXPECT_EQ(books()->model()->books().size(), 2);

  // Another failure of the service: its message.
  SnackBarHost::of(&window)->removeAll();
  service.addFault({.path = QStringLiteral("/files/") + b.hash, .status = 500});
  choose(openRowMenu(books()->model()->rowOfBook(b.hash)), QStringLiteral("upload"));
  ASSERT_TRUE(waitUntil([&] { return done.count() == 2; }, 20s));
  EXPECT_TRUE(snack().startsWith(QStringLiteral("업로드 실패: "))) << snack().toStdString();

  // Too large: refused before anything is sent.
  SnackBarHost::of(&window)->removeAll();
  // Counted before the attempt and compared afterwards: an equal number shows that the size was
  // checked before any request went out.
  const qsizetype before = service.requestsTo(QStringLiteral("/files/") + tooBig.hash).size();
  choose(openRowMenu(books()->model()->rowOfBook(tooBig.hash)), QStringLiteral("upload"));
  ASSERT_TRUE(waitUntil([&] { return done.count() == 3; }, 20s));
  // Both sizes read 300.0MB because the file is a single byte over the limit and one decimal hides
  // the difference.
  EXPECT_EQ(snack(), QStringLiteral("300.0MB 파일은 올릴 수 없습니다 (한도 300.0MB)"));
  EXPECT_EQ(service.requestsTo(QStringLiteral("/files/") + tooBig.hash).size(), before);

  SnackBarHost::of(&window)->removeAll();
  // Accepted: the bytes arrive, the book records its storage key and loses its upload item.
  choose(openRowMenu(books()->model()->rowOfBook(b.hash)), QStringLiteral("upload"));
  ASSERT_TRUE(waitUntil([&] { return done.count() == 4; }, 20s));
  EXPECT_EQ(snack(), QStringLiteral("업로드 완료 — 다른 기기에서 받기 가능"));
  EXPECT_EQ(service.fileBytes(b.hash), bytes);
  // The storage key is the book's hash, the same key under which the service holds the bytes.
  EXPECT_EQ(store.book(b.hash)->storagePath, b.hash);
  QMenu *menu = openRowMenu(books()->model()->rowOfBook(b.hash));
  EXPECT_FALSE(menuValues(menu).contains(QStringLiteral("upload")));
  menu->close();
}

TEST_F(BooksTabTest, OcrPushesTheRunScreenForAnImageBook) {
  const QString pics = dir.filePath(QStringLiteral("pics"));
  for (int i = 1; i <= 2; ++i)
    ASSERT_TRUE(
        test::writeBytes(pics + QStringLiteral("/%1.png").arg(i), test::imageBytes("PNG", 40, 60, i)));
  const Book b = addBook(QStringLiteral("Pictures"), pics, BookKind::imageSeq);
  start();
  QSignalSpy done(books(), &BooksTab::commandFinished);
  choose(openRowMenu(firstBookRow()), QStringLiteral("ocr"));
  // The cast gives null for other pages, so this waits until the run screen itself is on top.
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<OcrRunScreen *>(nav->top()) != nullptr; }));
  nav->maybePop();
  // The command counts as finished only after the run screen has closed, so both conditions belong
  // together.
  ASSERT_TRUE(waitUntil([&] { return nav->top() == home && done.count() == 1; }));
  EXPECT_EQ(store.allBooks().size(), 1); // no text was written, nothing opened
  (void)b;
}

TEST_F(BooksTabTest, RelinkChecksTheContentOfThePickedFile) {
  const QString text = serialText(2);
  // The book is recorded with the hash of this text and no path. same.txt has another name than
  // the book, so it can match only by its content.
  const QString hash = openTextBytes(text.toUtf8()).hash;
  const Book cloud = addBook(QStringLiteral("Moved"), QString(), BookKind::text, hash);
  const QString same = writeFile("moved/same.txt", text.toUtf8());
  const QString other = writeFile("moved/other.txt", "another edition");
  start();
  QSignalSpy done(books(), &BooksTab::commandFinished);
  // One answer of the file picker and what has to follow from it. A pick without a value is the
  // cancelled dialog.
  struct Case {
    std::optional<QString> pick;
    QString message; // empty: nothing shown
    QString pathAfter;
  };
  // The match has to come last: once the book has a path, its menu no longer offers relink. The
  // three cases before it leave the path empty, so the item is still there for the next round.
  const Case cases[] = {
      {std::nullopt, QString(), QString()},
      {dir.filePath("moved/missing.txt"), QStringLiteral("이 파일은 열 수 없어 확인하지 못했습니다"),
       QString()},
      {other,
       QStringLiteral("내용이 달라 같은 책이 아닙니다. 이 파일을 따로 열면 새 책으로 서재에 담깁니다."),
       QString()},
      {same, QStringLiteral("파일을 다시 연결했습니다"), same},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pick.value_or(QStringLiteral("(cancelled)")).toStdString());
    // Clears the previous message. The cancelled case expects none, and an old one would also hide
    // that a new one is missing.
    SnackBarHost::of(&window)->removeAll();
    picker.answers = {c.pick};
    choose(openRowMenu(books()->model()->rowOfBook(hash)), QStringLiteral("relink"));
    ASSERT_TRUE(waitUntil([&] { return done.count() == n + 1; }, 20s));
    ++n;
    EXPECT_EQ(snack(), c.message);
    EXPECT_EQ(store.book(hash)->localPath, c.pathAfter);
  }
  // The prefix tells which dialog was asked for: a file for a text book, a folder for a book made
  // of images.
  EXPECT_EQ(picker.titles.first(), QStringLiteral("file:이 책의 파일 지정"));
  (void)cloud;
}

TEST_F(BooksTabTest, RelinkNeverFollowsAFolderLink) {
  const QString pics = dir.filePath(QStringLiteral("real"));
  ASSERT_TRUE(test::writeBytes(pics + QStringLiteral("/1.png"), test::imageBytes("PNG", 40, 60, 1)));
  // The hash is that of the real folder, so the content behind the link would match. A refusal can
  // then only be due to the link itself.
  const std::optional<QString> hash = bookHashForPathSync(pics);
  ASSERT_TRUE(hash);
  addBook(QStringLiteral("Pics"), QString(), BookKind::imageSeq, *hash);
  const QString link = dir.filePath(QStringLiteral("link"));
  ASSERT_TRUE(QFile::link(pics, link));
  start();
  QSignalSpy done(books(), &BooksTab::commandFinished);
  picker.answers = {link};
  choose(openRowMenu(firstBookRow()), QStringLiteral("relink"));
  ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }, 20s));
  // The same message as for a missing file: the link is treated as something that cannot be
  // opened, not as different content.
  EXPECT_EQ(snack(), QStringLiteral("이 파일은 열 수 없어 확인하지 못했습니다"));
  EXPECT_EQ(store.book(*hash)->localPath, QString());
  EXPECT_EQ(picker.titles.first(), QStringLiteral("folder:이 책의 이미지 폴더 지정"));
  // The folder itself, by its exact path.
  picker.answers = {pics};
  choose(openRowMenu(firstBookRow()), QStringLiteral("relink"));
  ASSERT_TRUE(waitUntil([&] { return done.count() == 2; }, 20s));
  EXPECT_EQ(store.book(*hash)->localPath, pics);
}

TEST_F(BooksTabTest, RemoveAsksFirstAndKeepsTheFileAndTheStatistics) {
  const Book b = textBook(QStringLiteral("Going"), serialText(1));
  addProgress(b, 4, 30);
  // One reading session of 60 seconds, which has to be still in the totals after the book is gone.
  store.addReadingSession(b.hash, Instant::now(), Instant::now(), 60, 500);
  start();
  ASSERT_EQ(books()->model()->kindAt(0), Kind::continueCard);
  QSignalSpy done(books(), &BooksTab::commandFinished);
  choose(openRowMenu(books()->model()->rowOfBook(b.hash)), QStringLiteral("remove"));
  QDialog *d = openConfirmation();
  ASSERT_NE(d, nullptr);
  bool named = false;
  // The text label is not known by name, so the dialog's labels are searched for one that begins
  // with the book's title.
  for (QLabel *l : d->findChildren<QLabel *>())
    named = named || l->text().startsWith(QStringLiteral("\"Going\"을(를) 서재 목록에서 제거합니다."));
  EXPECT_TRUE(named);
  answer(false);
  // A cancelled removal also reports the end of the command, so the confirmed one below is the
  // second.
  ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
  EXPECT_TRUE(store.book(b.hash).has_value());

  choose(openRowMenu(books()->model()->rowOfBook(b.hash)), QStringLiteral("remove"));
  answer(true);
  ASSERT_TRUE(waitUntil([&] { return done.count() == 2; }));
  EXPECT_FALSE(store.book(b.hash).has_value());
  EXPECT_TRUE(QFileInfo::exists(b.localPath));
  EXPECT_EQ(store.statsTotal().seconds, 60);
  EXPECT_TRUE(books()->model()->books().isEmpty());
  EXPECT_FALSE(books()->model()->lastRead().has_value()); // the continue card went too
}

// A store failure of a command is one line and leaves the list as it was.
TEST_F(BooksTabTest, StoreFailuresShowOneLineAndKeepTheList) {
  const Book a = addBook(QStringLiteral("Kept A"), writeFile("a.txt", "a"));
  const Book b = addBook(QStringLiteral("Kept B"), writeFile("b.txt", "b"));
  start();
  // Set up only after the books are stored and shown, so that the failures hit the commands and
  // not the preparation. DELETE stops the removals, UPDATE the favourite.
  refuse("DELETE", "books");
  refuse("UPDATE", "books");
  QSignalSpy done(books(), &BooksTab::commandFinished);

  choose(openRowMenu(books()->model()->rowOfBook(a.hash)), QStringLiteral("remove"));
  answer(true);
  ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
  EXPECT_TRUE(snack().startsWith(QStringLiteral("작업 실패: "))) << snack().toStdString();
  // Nothing is queued behind the message on screen, so the failure was reported once.
  EXPECT_EQ(SnackBarHost::of(&window)->waiting(), 0);
  EXPECT_EQ(rowTitles().size(), 2);
  EXPECT_TRUE(store.book(a.hash).has_value());

  SnackBarHost::of(&window)->removeAll();
  choose(openRowMenu(books()->model()->rowOfBook(b.hash)), QStringLiteral("fav"));
  ASSERT_TRUE(waitUntil([&] { return done.count() == 2; }));
  EXPECT_TRUE(snack().startsWith(QStringLiteral("작업 실패: ")));
  EXPECT_FALSE(store.book(b.hash)->favorite);

  SnackBarHost::of(&window)->removeAll();
  books()->selectModeButton()->click();
  books()->selectAllButton()->click();
  books()->removeSelectedButton()->click();
  answer(true);
  ASSERT_TRUE(waitUntil([&] { return done.count() == 3; }));
  EXPECT_TRUE(snack().startsWith(QStringLiteral("작업 실패: ")));
  EXPECT_EQ(rowTitles().size(), 2);
  // After a failed removal both books stay selected, so the user can try again without choosing
  // them anew.
  EXPECT_EQ(books()->selected().size(), 2);
}

TEST_F(BooksTabTest, SeriesRowsOpenAndTheirMenuLinksAndRemoves) {
  const QString serial = dir.filePath(QStringLiteral("연재"));
  const QString unit = writeFile(QStringLiteral("연재/제1화.txt"), serialText(1).toUtf8());
  const qint64 linkedId = store.addSeries(QStringLiteral("연재"), serial);
  // The unit index counts from 0 and the subtitle from 1: index 0 with a count of 3 reads as unit
  // 1 of 3. The count is taken from this state, as only one file lies in the folder.
  store.updateSeriesState(linkedId, {.unitCount = 3, .lastUnitPath = unit, .lastUnitIndex = 0});
  // An empty folder marks a series that is not linked on this device.
  const qint64 cloudId = store.addSeries(QStringLiteral("다른 기기"), QString());
  start();
  LibraryListModel *m = books()->model();
  const int linkedRow = m->rowOfSeries(linkedId);
  const int cloudRow = m->rowOfSeries(cloudId);
  EXPECT_EQ(m->data(m->index(linkedRow), LibraryListModel::SubtitleRole).toString(),
            QStringLiteral("전체 3화 중 1화 · 제1화.txt"));
  EXPECT_EQ(RowLeading(m->data(m->index(cloudRow), LibraryListModel::LeadingRole).toInt()),
            RowLeading::seriesUnlinked);

  // Opening a unit of the series; the tab reads the series again afterwards.
  QSignalSpy done(books(), &BooksTab::commandFinished);
  // Tapping the series opens the unit stored as its last one.
  tapRow(books()->list(), linkedRow);
  ASSERT_NE(readerOf(unit), nullptr);
  nav->maybePop();
  ASSERT_TRUE(waitUntil([&] { return nav->top() == home && done.count() == 1; }));

  // Linking the cloud series: the folder is stored and a push is scheduled.
  QMenu *menu = openRowMenu(m->rowOfSeries(cloudId));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("폴더 연결"));
  const QString there = dir.filePath(QStringLiteral("there"));
  QDir().mkpath(there);
  picker.answers = {there};
  choose(menu, QStringLiteral("link"));
  ASSERT_TRUE(waitUntil([&] { return done.count() == 2; }));
  // The series label takes row 0, so a series in row r is entry r - 1 of series(). The store is
  // then asked by the uuid to show that the folder was really saved.
  EXPECT_EQ(store.seriesByUuid(m->series()[m->rowOfSeries(cloudId) - 1].uuid)->dirPath, there);
  EXPECT_TRUE(sync->pushPending());
  // With a folder in place the same menu entry offers to set it again. The menu stays open after
  // this check and is closed on the next line.
  EXPECT_EQ(openRowMenu(m->rowOfSeries(cloudId))->actions()[0]->text(), QStringLiteral("폴더 위치 재설정"));
  books()->openMenu()->close();

  // Removing asks with "해제".
  choose(openRowMenu(m->rowOfSeries(linkedId)), QStringLiteral("remove"));
  QDialog *d = openConfirmation();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QPushButton *>(QStringLiteral("actionButton"))->text(), QStringLiteral("해제"));
  answer(true);
  ASSERT_TRUE(waitUntil([&] { return done.count() == 3; }));
  EXPECT_EQ(store.allSeries().size(), 1);
  // -1 means that the series has no row any more.
  EXPECT_EQ(m->rowOfSeries(linkedId), -1);

  // The header's series registration adds a series named after its folder.
  const QString more = dir.filePath(QStringLiteral("새 연재"));
  QDir().mkpath(more);
  picker.answers = {more};
  books()->addSeriesButton()->click();
  ASSERT_TRUE(waitUntil([&] { return done.count() == 4; }));
  EXPECT_EQ(books()->countLabel()->text(), QStringLiteral("1권 · 시리즈 2")); // the unit opened above
  bool found = false;
  // Checks title and folder on the same entry, so that two different series cannot satisfy the
  // check between them.
  for (const SeriesInfo &s : store.allSeries())
    found = found || (s.title == QStringLiteral("새 연재") && s.dirPath == more);
  EXPECT_TRUE(found);
}

// Covers decode in a worker, only for rows that are painted.
TEST_F(BooksTabTest, CoversLoadOnlyForVisibleRows) {
  QDir().mkpath(store.coversDir());
  QList<Book> list;
  for (int i = 0; i < 120; ++i) {
    Book b = addBook(QStringLiteral("Epub %1").arg(i, 3, 10, QChar(u'0')),
                     writeFile(QStringLiteral("e%1.epub").arg(i), "e"), BookKind::epub);
    // The cover lies ready under the book's hash. The epub itself holds a single letter, so a
    // cover that shows can only come from this file.
    ASSERT_TRUE(test::writeBytes(store.coversDir() + u'/' + b.hash + QStringLiteral(".img"),
                                 test::imageBytes("PNG", 300, 450, i)));
    list.append(b);
  }
  start();
  CoverLoader *covers = books()->covers();
  ASSERT_TRUE(waitUntil([&] { return covers->decodesStarted() > 0; }));
  // The lambda below copies both values into variables of its own, because C++17 does not let a
  // lambda capture structured bindings.
  const auto [first, last] = books()->list()->visibleRows();
  ASSERT_GE(first, 0);
  // The shown rows' covers are in. Each decode that ends starts the next one
  // still wanted, so one for a row out of view would have started by now.
  ASSERT_TRUE(waitUntil(
      [&, first = first, last = last] {
        // Rows that do not lead with a cover, such as a label, are passed over; waiting for a
        // cover there would never end.
        for (int row = first; row <= last; ++row) {
          const QModelIndex at = books()->model()->index(row);
          if (RowLeading(at.data(LibraryListModel::LeadingRole).toInt()) == RowLeading::cover &&
              covers->cover(at.data(LibraryListModel::HashRole).toString(), QString()).isNull())
            return false;
        }
        return true;
      },
      30s));
  ASSERT_TRUE(test::drainQueue());
  const int visible = last - first + 1;
  // With 8 rows in view at most 10 of the 120 covers may have been decoded; the 2 allow for a
  // small change in the visible rows.
  EXPECT_LE(covers->decodesStarted(), visible + 2);
  // The model, too, reads its rows as they are needed: fewer than 40 of the 120 books so far.
  EXPECT_LT(books()->model()->rowsRead(), 40);
  // Row 0 is passed over because it need not be a book, and the hash is read straight from the
  // returned pointer.
  const QString firstHash = books()->model()->bookAt(first < 1 ? 1 : first)->hash;
  ASSERT_TRUE(waitUntil([&] { return !covers->cover(firstHash, QString()).isNull(); }));
  // The stored picture is 450 pixels high, so this shows that the cover is kept at a reduced size
  // and not in full.
  EXPECT_LE(covers->cover(firstHash, QString()).height(), 104);
}

} // namespace
