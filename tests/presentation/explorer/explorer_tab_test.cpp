/*
 * Drives the explorer tab through its toolbar menus, row taps and key presses, over real files and
 * folders, and checks the rows, the status line, the snack line, the stored settings and what is
 * left on disk. A test builds its files first, then calls startExplorer and go, because a file
 * made behind the tab's back is not in a listing it already holds. Listing, searching and file
 * jobs finish later, so steps wait with settle, waitUntil or jobDone, whose argument is the
 * running count of finished jobs in the current tab. The clipboard, the language and the colour
 * scheme are shared by the whole process, so a test that changes the language or the scheme sets
 * it back at its end.
 */
#include "explorer_fixture.h"

#include "presentation/explorer/explorer_icons.h"

#include "support/async_wait.h"
#include "support/epub_builder.h"
#include "support/pdf_builder.h"
#include "support/screenshot.h"
#include "support/small_disk.h"
#include "support/zip_builder.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QRawFont>
#include <QScrollBar>
#include <QThreadPool>

using namespace parvel;
using namespace parvel::explorer_test;

namespace {

using ExplorerTabTest = ExplorerFixture;

// The System flag makes dangling links appear in the result. Hidden is not passed, so dot-files
// are left out, and a check that must also notice those has to build its own listing.
QStringList entriesIn(const QString &folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
}

// Expected lists are written out whole, so a change to hiding, to ordering or to how links are
// classed shows up as a difference in one place. Folders and links to folders come first, then
// files, and digits inside names compare as numbers: Sub9 before Sub10, b2.txt before b10.txt.
TEST_F(ExplorerTabTest, ListsFoldersFirstWithItsRulesSortAndFilter) {
  // The two larger sizes, 3000 bytes here and 9000 for c.epub, are what the size sort is checked
  // with; the other files hold one byte or whatever make writes by default.
  make(QStringLiteral("b10.txt"), QByteArray(3000, 'x'));
  make(QStringLiteral("b2.txt"), "x");
  make(QStringLiteral("c.epub"), QByteArray(9000, 'x'));
  make(QStringLiteral("pic.PNG"), "x");
  // Only dot-files are hidden on this platform; the status counts the rows.
  make(QStringLiteral(".hidden.txt"));
  make(QStringLiteral(".config/x"));
  make(QStringLiteral("$notes.txt"));
  make(QStringLiteral("$Recycle.Bin/x"));
  folder(QStringLiteral("Sub10"));
  folder(QStringLiteral("Sub9"));
  // One link has a folder as its target and the other has no target at all. The first must count
  // as a folder, which gives 4 folders, and the second must still be listed as a file, which gives
  // 6 files.
  link(root + QStringLiteral("/Sub9"), QStringLiteral("toSub"));
  link(root + QStringLiteral("/nowhere"), QStringLiteral("broken.txt"));
  startExplorer();
  go(root);
  EXPECT_EQ(rowTitles(), (QStringList{"$Recycle.Bin", "Sub9", "Sub10", "toSub", "$notes.txt", "b2.txt",
                                      "b10.txt", "broken.txt", "c.epub", "pic.PNG"}));
  EXPECT_EQ(tab->statusText(), QStringLiteral("폴더 4 · 파일 6"));
  EXPECT_EQ(tab->model()->row(rowOf(QStringLiteral("b10.txt"))).subtitle, QStringLiteral("3KB"));
  EXPECT_TRUE(tab->model()->row(rowOf(QStringLiteral("toSub"))).entry.isDir);

  pick("sortButton", QStringLiteral("size"));
  // The four folder rows stay on top under each sort, so the files start at index 4. The largest
  // comes first: 9000 bytes, then 3000.
  EXPECT_EQ(rowTitles().mid(4, 2), (QStringList{"c.epub", "b10.txt"}));
  // Sorting by type keeps name order inside a group, so the four .txt files follow one another as
  // $notes, b2, b10, broken.
  pick("sortButton", QStringLiteral("type"));
  EXPECT_EQ(rowTitles().mid(4),
            (QStringList{"c.epub", "pic.PNG", "$notes.txt", "b2.txt", "b10.txt", "broken.txt"}));
  // A filter applies to files and leaves the folders in place, so the reader can still walk on.
  // pic.PNG passes with its upper-case extension.
  pick("filterButton", QStringLiteral("image"));
  EXPECT_EQ(rowTitles(), (QStringList{"$Recycle.Bin", "Sub9", "Sub10", "toSub", "pic.PNG"}));
  pick("filterButton", QStringLiteral("all"));
  EXPECT_EQ(rowTitles().size(), 10);
  // The sort and filter are stored.
  const QJsonObject stored = *store.readSettings(QStringLiteral("explorer"));
  EXPECT_EQ(stored.value(QStringLiteral("sort")).toString(), QStringLiteral("type"));
  // Choosing "all" is stored as an empty list of kinds, so an empty list means no filtering rather
  // than nothing to show.
  EXPECT_EQ(stored.value(QStringLiteral("filter")).toArray().size(), 0);

  // A folder link opens as a folder; a dangling link fails to open with its line.
  tap(QStringLiteral("broken.txt"));
  ASSERT_TRUE(test::waitUntil([&] { return !snack().isEmpty(); }));
  EXPECT_EQ(snack(), QStringLiteral("링크 대상이 없어 열 수 없습니다: broken.txt"));
  EXPECT_EQ(nav->top(), home);
  tap(QStringLiteral("toSub"));
  // The tab keeps the path through the link, root/toSub, and does not replace it by the target
  // root/Sub9. Going up from here therefore depends on the link's own place.
  ASSERT_TRUE(test::waitUntil([&] { return tab->folder() == root + QStringLiteral("/toSub"); }));
}

// The history holds the places that were left, not the one being shown. Moving to root, a and b
// gives 3 entries, while a fresh tab has 0 even though it already shows a folder.
TEST_F(ExplorerTabTest, HistoryFavouritesAndTheStartFolder) {
  folder(QStringLiteral("a/b/c"));
  startExplorer();
  go(root);
  tap(QStringLiteral("a"));
  settle();
  tap(QStringLiteral("b"));
  settle();
  EXPECT_EQ(tab->folder(), root + QStringLiteral("/a/b"));
  tab->enter(root + QStringLiteral("/a/b")); // the same folder again adds nothing
  settle();
  ASSERT_EQ(tab->history().size(), 3);

  // Favourite and start folder from the star menu.
  EXPECT_EQ(values(toolbarMenu("favButton")), (QStringList{"fav", "home"}));
  pick("favButton", QStringLiteral("fav"));
  pick("favButton", QStringLiteral("home"));
  EXPECT_EQ(tab->favourites(), QStringList{root + QStringLiteral("/a/b")});
  EXPECT_EQ(tab->startFolder(), root + QStringLiteral("/a/b"));

  // Back twice with the keyboard's back key, then a favourite.
  tab->list()->setFocus();
  // Two different keys are used for the two steps back, Alt+Left and then Backspace, so both
  // bindings are covered. The list needs the focus first because the keys are sent to it.
  QTest::keyClick(tab->list(), Qt::Key_Left, Qt::AltModifier);
  settle();
  EXPECT_EQ(tab->folder(), root + QStringLiteral("/a"));
  QTest::keyClick(tab->list(), Qt::Key_Backspace);
  settle();
  EXPECT_EQ(tab->folder(), root);
  EXPECT_EQ(values(toolbarMenu("favButton")),
            (QStringList{"fav", "home", QStringLiteral("go:") + root + QStringLiteral("/a/b")}));
  pick("favButton", QStringLiteral("go:") + root + QStringLiteral("/a/b"));
  EXPECT_EQ(tab->folder(), root + QStringLiteral("/a/b"));
  // Leaves root as the last visited folder while a/b is the start folder, so the restart below has
  // two different candidates and shows which one is taken.
  tab->enter(root);
  settle();

  // A new home screen starts at the start folder, which wins over the last folder.
  nav->clear();
  // The settings live in store, which is kept, while the screens and the container are dropped.
  // Starting again therefore behaves like a new run of the application with its old settings.
  container.reset();
  startExplorer();
  EXPECT_EQ(tab->folder(), root + QStringLiteral("/a/b"));
  EXPECT_EQ(tab->history().size(), 0);
  // Without the start folder, a vanished last folder starts at the drive list.
  pick("favButton", QStringLiteral("home"));
  go(root + QStringLiteral("/a/b/c"));
  // The folder is removed after the visit has made it the last folder, so the next start reads a
  // path that no longer exists.
  QDir(root + QStringLiteral("/a/b/c")).removeRecursively();
  nav->clear();
  container.reset();
  startExplorer();
  EXPECT_EQ(tab->folder(), std::nullopt);
  EXPECT_EQ(tab->button(QStringLiteral("pathButton"))->toolTip(),
            QStringLiteral("파일 시스템과 마운트된 드라이브"));
}

// Each language gets a fresh tab, because the test checks texts set while the tab and its menu are
// built. The start page is recognised by an empty folder() together with the tooltip of the path
// button.
TEST_F(ExplorerTabTest, TheStartPageAndTheRevealCommandSpeakOfThisDesktop) {
  make(QStringLiteral("notes/a.txt"));
  const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(shots);
  const struct {
    AppLang lang;
    const char *start, *reveal;
  } cases[] = {{AppLang::ko, "파일 시스템과 마운트된 드라이브", "파일 관리자에서 보기"},
               {AppLang::en, "File systems and mounted drives", "Show in file manager"},
               {AppLang::ja, "ファイルシステムとマウント済みドライブ", "ファイルマネージャーで表示"},
               {AppLang::zh, "文件系统和已挂载的驱动器", "在文件管理器中显示"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.start);
    setAppLang(c.lang);
    store.saveSettings(QStringLiteral("explorer"), QJsonObject{}); // no last folder: the start page
    startExplorer();
    EXPECT_EQ(tab->folder(), std::nullopt);
    EXPECT_EQ(tab->button(QStringLiteral("pathButton"))->toolTip(), QString::fromUtf8(c.start));
    const QString code = appLangCode(c.lang);
    // All four languages have their texts compared, but pictures are taken for Korean and English
    // alone.
    if (c.lang == AppLang::ko || c.lang == AppLang::en) {
      parvel::test::checkedShot(&window, shot(), shots + QStringLiteral("/explorer_start_%1.png").arg(code));
    }
    go(root + QStringLiteral("/notes"));
    QMenu *menu = actionsOf(QStringLiteral("a.txt"));
    ASSERT_NE(menu, nullptr);
    // Stays empty when the menu has no "reveal" action, so a missing command fails the comparison
    // below just as a wrong text does.
    QString revealText;
    for (QAction *action : menu->actions())
      if (action->data().toString() == u"reveal")
        revealText = action->text();
    EXPECT_EQ(revealText, QString::fromUtf8(c.reveal));
    if (c.lang == AppLang::ko || c.lang == AppLang::en) {
      parvel::test::checkedShot(&window, shot(),
                                shots + QStringLiteral("/explorer_reveal_menu_%1.png").arg(code));
    }
    menu->close();
    nav->clear();
    container.reset();
  }
  // Later tests in this process compare Korean texts, so the language must not stay at the last
  // one of the table.
  setAppLang(AppLang::ko);
}

// Above the file system root stands one more level, the drive list, where folder() has no value.
// Climbing, going back and the stored path all have to treat it as a place without a path.
TEST_F(ExplorerTabTest, TheDriveListAndGoingUpToTheRoot) {
  folder(QStringLiteral("x/y"));
  startExplorer();
  go(root + QStringLiteral("/x/y"));
  QStringList climbed;
  // Ends when folder() has no value. How many steps lie between root and "/" depends on where the
  // temporary folder is, so the checks below look at the first two steps and the last one.
  while (tab->folder()) {
    climbed << *tab->folder();
    click("upButton");
    settle();
  }
  ASSERT_GE(climbed.size(), 3);
  EXPECT_EQ(climbed.mid(0, 2), (QStringList{root + QStringLiteral("/x/y"), root + QStringLiteral("/x")}));
  EXPECT_EQ(climbed.last(), QStringLiteral("/"));
  // The drive list: the test's own mount table, and the up button is off.
  EXPECT_EQ(rowTitles(), (QStringList{"/", root}));
  EXPECT_EQ(tab->model()->row(1).subtitle, QStringLiteral("TESTDISK"));
  EXPECT_FALSE(tab->button(QStringLiteral("upButton"))->isEnabled());
  EXPECT_TRUE(tab->statusText().isEmpty());
  // Going up to the drive list does not store it as the folder.
  EXPECT_EQ(store.readSettings(QStringLiteral("explorer"))->value(QStringLiteral("path")).toString(),
            QStringLiteral("/"));
  // Back returns to "/"; a drive row enters its folder.
  tab->goBack();
  settle();
  EXPECT_EQ(tab->folder(), QStringLiteral("/"));
  tab->goUp();
  settle();
  tap(root);
  ASSERT_TRUE(test::waitUntil([&] { return tab->folder() == root; }));

  // Favourites head the drive list.
  settle();
  pick("favButton", QStringLiteral("fav"));
  // One step up leaves root, and the loop then climbs the remaining levels, since the favourites
  // are shown on the drive list and not inside a folder.
  tab->goUp();
  settle();
  while (tab->folder()) {
    tab->goUp();
    settle();
  }
  // The favourites come as a heading row and the saved paths, followed by a row with an empty
  // title before the drives. root is therefore listed twice, once as a favourite and once as a
  // drive.
  EXPECT_EQ(rowTitles(), (QStringList{"즐겨찾기", root, QString(), "/", root}));
}

// The search walks the folders below the current one and matches names without regard to case. The
// files are laid out so that a hit in the folder itself, one deep below it, a folder hit and a
// possible double hit through a link can be told apart.
TEST_F(ExplorerTabTest, SearchFindsNamesBelowWithItsStatusLine) {
  make(QStringLiteral("sub/deeper/xABy.txt"));
  make(QStringLiteral("ab-top.epub"));
  folder(QStringLiteral("Abyss"));
  make(QStringLiteral("other.txt"));
  folder(QStringLiteral("real"));
  make(QStringLiteral("real/abc-in-real.txt"));
  // The link's own name does not match the query, but its target holds a file that does. Following
  // the link as well would list abc-in-real.txt a second time and give 5 rows instead of 4.
  link(root + QStringLiteral("/real"), QStringLiteral("linkToReal"));
  startExplorer();
  go(root);
  click("searchButton");
  ASSERT_TRUE(tab->searchField()->isVisible());
  // The typed spaces around the query are dropped: the status line quotes "ab", and with the
  // spaces kept no name here would match.
  QTest::keyClicks(tab->searchField(), QStringLiteral("  ab "));
  QTest::keyClick(tab->searchField(), Qt::Key_Return);
  ASSERT_TRUE(test::waitUntil([&] { return !tab->searching() && tab->shown().size() == 4; }));
  // Folders first, each by name; the link's folder is never walked twice.
  EXPECT_EQ(rowTitles(), (QStringList{"Abyss", "ab-top.epub", "abc-in-real.txt", "xABy.txt"}));
  // A hit from below shows its folder relative to the searched one before the size. A hit directly
  // in the searched folder, as in row 1, shows the size alone.
  EXPECT_EQ(tab->model()->row(3).subtitle, QStringLiteral("sub/deeper · 0KB"));
  EXPECT_EQ(tab->model()->row(1).subtitle, QStringLiteral("0KB"));
  EXPECT_EQ(tab->statusText(), QStringLiteral("검색 \"ab\" — 폴더 1 · 파일 3"));

  // A capped search says so.
  for (int i = 0; i < 310; ++i)
    make(QStringLiteral("many/ab%1.txt").arg(i));
  // Pressing Enter again runs the same query over the changed disk. The 310 new matches, added to
  // the earlier 4, are more than one search returns.
  QTest::keyClick(tab->searchField(), Qt::Key_Return);
  ASSERT_TRUE(test::waitUntil([&] { return !tab->searching() && tab->searchCapped(); }));
  EXPECT_TRUE(tab->statusText().endsWith(QStringLiteral(" (상한 도달 — 더 구체적으로)")))
      << tab->statusText().toStdString();
  // Closing the search shows the folder again.
  click("searchClose");
  settle();
  EXPECT_FALSE(tab->searchMode());
  // The folder "many" was created after this folder had been listed, so the count is 4 and not 5:
  // closing the search goes back to the earlier listing without reading the disk again.
  EXPECT_EQ(tab->statusText(), QStringLiteral("폴더 4 · 파일 2"));
}

// The clipboard outlives a change of folder, and its content decides what the paste button says
// and does. A copy stays after pasting, a finished cut empties the clipboard, and a failed job
// leaves it as it was. The five pastes are counted through by jobDone(1) to jobDone(5).
TEST_F(ExplorerTabTest, ClipboardAcrossFoldersPasteAndItsRefusals) {
  make(QStringLiteral("src/note.txt"), "hello");
  folder(QStringLiteral("dst"));
  folder(QStringLiteral("books/sub"));
  make(QStringLiteral("books/inside.txt"));
  link(root + QStringLiteral("/books/sub"), QStringLiteral("viaLink"));
  startExplorer();
  go(root + QStringLiteral("/src"));
  act(QStringLiteral("note.txt"), QStringLiteral("copy"));
  ASSERT_TRUE(test::waitUntil([&] { return explorer::Clipboard::instance().count() == 1; }));
  EXPECT_EQ(tab->statusText(), QStringLiteral("폴더 0 · 파일 1 · 클립보드 1개"));
  go(root + QStringLiteral("/dst"));
  ASSERT_TRUE(tab->button(QStringLiteral("pasteButton"))->isVisible());
  EXPECT_EQ(tab->button(QStringLiteral("pasteButton"))->toolTip(), QStringLiteral("붙여넣기 (1개)"));
  click("pasteButton");
  jobDone(1);
  // The second paste of the same file meets the first result. It takes the free name "note
  // (1).txt" and overwrites nothing.
  click("pasteButton");
  jobDone(2);
  EXPECT_EQ(entriesIn(root + QStringLiteral("/dst")), (QStringList{"note (1).txt", "note.txt"}));
  EXPECT_EQ(explorer::Clipboard::instance().count(), 1) << "a copy stays for more pastes";

  // Cut a folder, then paste it into its own subfolder reached through a link:
  // it is skipped, and the finished cut clears the clipboard.
  go(root);
  act(QStringLiteral("books"), QStringLiteral("cut"));
  // The count is 1 both before and after this cut, because the earlier copy is still held, so the
  // wait looks at the cut flag instead of the count.
  ASSERT_TRUE(test::waitUntil([&] { return explorer::Clipboard::instance().value()->cut; }));
  // The path root/viaLink does not begin with root/books, so comparing path texts would not notice
  // that the target lies inside the moved folder. The link has to be resolved before the paste can
  // be recognised as moving a folder into itself.
  go(root + QStringLiteral("/viaLink"));
  EXPECT_EQ(tab->button(QStringLiteral("pasteButton"))->toolTip(), QStringLiteral("이동 붙여넣기 (1개)"));
  click("pasteButton");
  jobDone(3);
  // Skipping is not a failure: the job counts as finished, no line is shown, and both folders keep
  // their content.
  EXPECT_TRUE(snack().isEmpty()) << snack().toStdString();
  EXPECT_TRUE(entriesIn(root + QStringLiteral("/books/sub")).isEmpty());
  EXPECT_EQ(entriesIn(root + QStringLiteral("/books")), (QStringList{"inside.txt", "sub"}));
  EXPECT_FALSE(explorer::Clipboard::instance().value().has_value());

  // Selection: long press, select all, cut; the paste moves them.
  go(root + QStringLiteral("/dst"));
  longPress(QStringLiteral("note.txt"));
  EXPECT_EQ(tab->selected(), QSet<QString>{root + QStringLiteral("/dst/note.txt")});
  click("selectAll");
  EXPECT_EQ(tab->statusText(), QStringLiteral("폴더 0 · 파일 2 · 2개 선택"));
  click("cutSelected");
  EXPECT_FALSE(tab->selectMode());
  ASSERT_TRUE(test::waitUntil([&] { return !snack().isEmpty(); }));
  EXPECT_EQ(snack(), QStringLiteral("2개 항목 잘라내기 — 대상 폴더에서 붙여넣기"));
  go(root + QStringLiteral("/src"));
  click("pasteButton");
  jobDone(4);
  // src already holds a note.txt, so two files moved into it must end as three. A collision gives
  // a new name, and neither the file already there nor a moved one is lost.
  EXPECT_EQ(entriesIn(root + QStringLiteral("/src")),
            (QStringList{"note (1).txt", "note (2).txt", "note.txt"}));
  EXPECT_TRUE(entriesIn(root + QStringLiteral("/dst")).isEmpty());

  // A vanished clipboard path fails the job and keeps the clipboard.
  explorer::Clipboard::instance().set(false, {root + QStringLiteral("/gone.txt")});
  click("pasteButton");
  jobDone(5);
  EXPECT_TRUE(snackStarts(QStringLiteral("작업 실패: "))) << snack().toStdString();
  EXPECT_EQ(explorer::Clipboard::instance().count(), 1);
  EXPECT_FALSE(busyOpen());
}

// Names typed by the reader are checked by the job and not by the dialog: the dialog closes in
// each case, and a refused name shows up as a finished job with a failure line.
TEST_F(ExplorerTabTest, RenameNewFolderAndTheirRefusals) {
  make(QStringLiteral("a.txt"), "A");
  make(QStringLiteral("b.txt"), "B");
  startExplorer();
  go(root);
  act(QStringLiteral("a.txt"), QStringLiteral("rename"));
  answer(QStringLiteral("renameDialog"), QStringLiteral("b.txt"));
  jobDone(1);
  EXPECT_TRUE(snackStarts(QStringLiteral("작업 실패: "))) << snack().toStdString();
  EXPECT_TRUE(snack().contains(QStringLiteral("b.txt"))) << snack().toStdString();
  QFile a(root + QStringLiteral("/a.txt")), b(root + QStringLiteral("/b.txt"));
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  // Reading both files back shows that the refused rename neither replaced b.txt nor moved the
  // content of a.txt.
  EXPECT_EQ(a.readAll(), "A");
  EXPECT_EQ(b.readAll(), "B");

  // A hostile typed name is refused; nothing lands outside the folder.
  for (const QString &bad :
       {QStringLiteral("../escaped.txt"), QStringLiteral("sub/x.txt"), QStringLiteral("..")}) {
    // A refused rename still raises jobsDone, so the count is read anew in each round and the wait
    // is for exactly one more.
    const int before = tab->jobsDone();
    act(QStringLiteral("a.txt"), QStringLiteral("rename"));
    answer(QStringLiteral("renameDialog"), bad);
    jobDone(before + 1);
    EXPECT_TRUE(snackStarts(QStringLiteral("작업 실패: "))) << bad.toStdString();
  }
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("escaped.txt"))));
  EXPECT_EQ(entriesIn(root), (QStringList{"a.txt", "b.txt"}));

  // A plain rename.
  const int before = tab->jobsDone();
  act(QStringLiteral("a.txt"), QStringLiteral("rename"));
  answer(QStringLiteral("renameDialog"), QStringLiteral("c.txt"));
  jobDone(before + 1);
  EXPECT_EQ(rowTitles(), (QStringList{"b.txt", "c.txt"}));

  // New folder: a free name when taken, a hostile one refused.
  pick("moreButton", QStringLiteral("newfolder"));
  answer(QStringLiteral("newFolderDialog"), QStringLiteral("box"));
  ASSERT_TRUE(test::waitUntil([&] { return rowOf(QStringLiteral("box")) >= 0; }));
  pick("moreButton", QStringLiteral("newfolder"));
  answer(QStringLiteral("newFolderDialog"), QStringLiteral("box"));
  ASSERT_TRUE(test::waitUntil([&] { return rowOf(QStringLiteral("box (1)")) >= 0; }));
  pick("moreButton", QStringLiteral("newfolder"));
  answer(QStringLiteral("newFolderDialog"), QStringLiteral("../out"));
  ASSERT_TRUE(snackStarts(QStringLiteral("생성 실패: ")));
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("out"))));
}

// Each deletion goes through a question that names the single item or gives the number of items,
// and says that it cannot be undone. The disk is checked afterwards for what had to go and for
// what had to stay.
TEST_F(ExplorerTabTest, DeleteIsPermanentAndItsDialogSaysSo) {
  make(QStringLiteral("doomed/inner.txt"));
  make(QStringLiteral("keep.txt"));
  make(QStringLiteral("one.txt"));
  make(QStringLiteral("two.txt"));
  folder(QStringLiteral("outside"));
  make(QStringLiteral("outside/precious.txt"));
  // The link sits inside the folder to be deleted and leads to one outside it. A recursive delete
  // that followed links would take precious.txt along.
  link(root + QStringLiteral("/outside"), QStringLiteral("doomed/linkOut"));
  startExplorer();
  go(root);
  act(QStringLiteral("doomed"), QStringLiteral("delete"));
  QDialog *d = openConfirmation();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLabel *>(QStringLiteral("message"))->text(),
            QStringLiteral("\"doomed\" 을(를) 삭제합니다. 되돌릴 수 없습니다."));
  confirmYes();
  jobDone(1);
  EXPECT_FALSE(QFile::exists(root + QStringLiteral("/doomed")));
  EXPECT_TRUE(QFile::exists(root + QStringLiteral("/outside/precious.txt")))
      << "a folder link is removed as a link";

  // The long press turns on selection, and after that a tap adds a row to the selection instead of
  // opening the file.
  longPress(QStringLiteral("one.txt"));
  tap(QStringLiteral("two.txt"));
  // selected() is a set without an order, while selectedOrdered() returns the paths in a fixed
  // order that can be compared as a list.
  EXPECT_EQ(tab->selectedOrdered(),
            (QStringList{root + QStringLiteral("/one.txt"), root + QStringLiteral("/two.txt")}));
  click("deleteSelected");
  d = openConfirmation();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLabel *>(QStringLiteral("message"))->text(),
            QStringLiteral("2개 항목을 삭제합니다. 되돌릴 수 없습니다."));
  confirmYes();
  jobDone(2);
  EXPECT_EQ(entriesIn(root), (QStringList{"keep.txt", "outside"}));
  // The job ends the selection, so the tab does not go on counting paths that no longer exist.
  EXPECT_FALSE(tab->selectMode());
  EXPECT_FALSE(busyOpen());
}

// Enter on the delete question presses the button that has the focus, and
// that is "취소" until the reader moves to "삭제": Enter alone deletes nothing.
TEST_F(ExplorerTabTest, EnterOnTheDeleteQuestionPressesTheFocusedButtonCancelFirst) {
  make(QStringLiteral("keep.txt"));
  make(QStringLiteral("gone.txt"));
  startExplorer();
  go(root);
  // Opens the question for one row and waits until its window is active and some widget has the
  // focus, since a key sent earlier could miss the button. It returns null on failure because a
  // fatal assertion cannot be used in a lambda that returns a value; the caller asserts on the
  // result.
  const auto ask = [&](const QString &row) -> QDialog * {
    act(row, QStringLiteral("delete"));
    QDialog *d = openConfirmation();
    if (!d || !test::waitUntil([&] { return d->isActiveWindow() && QApplication::focusWidget(); }))
      return nullptr;
    return d;
  };
  // A QPointer turns null when the dialog is destroyed, so the wait after the key press can accept
  // a dialog that is hidden or already deleted without touching freed memory.
  QPointer<QDialog> d = ask(QStringLiteral("keep.txt"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("cancelButton"));
  // The key goes to the window and not to a chosen button, so the focus decides which button
  // receives it, as with a real keyboard.
  QTest::keyClick(d->windowHandle(), Qt::Key_Return);
  ASSERT_TRUE(test::waitUntil([&] { return !d || !d->isVisible(); }));

  d = ask(QStringLiteral("gone.txt"));
  ASSERT_NE(d, nullptr);
  QTest::keyClick(d->windowHandle(), Qt::Key_Tab);
  ASSERT_TRUE(test::waitUntil(
      [&] { return QApplication::focusWidget()->objectName() == QStringLiteral("actionButton"); }));
  QTest::keyClick(d->windowHandle(), Qt::Key_Return);
  jobDone(1);
  // The one delete that ran was the second question's.
  EXPECT_EQ(tab->jobsDone(), 1);
  EXPECT_EQ(entriesIn(root), QStringList{"keep.txt"});
}

// Packing and unpacking run as jobs like a paste. The menu decides by name whether to offer
// unpacking, so a folder called x.zip gets the command too and the job is what reports the
// failure.
TEST_F(ExplorerTabTest, CompressExtractAndAHostileNameInsideAZip) {
  make(QStringLiteral("one.txt"), "1");
  make(QStringLiteral("two.txt"), "2");
  make(QStringLiteral("three.txt"), "3");
  folder(QStringLiteral("x.zip"));
  startExplorer();
  go(root);
  longPress(QStringLiteral("one.txt"));
  tap(QStringLiteral("three.txt"));
  tap(QStringLiteral("two.txt"));
  click("zipSelected");
  QDialog *z = dialogNamed(QStringLiteral("zipDialog"));
  ASSERT_NE(z, nullptr);
  // The suggested name is the first selected item without its extension plus the number of the
  // others: three items give "one" and 2. The extension stands in a label beside the field, so
  // answering "pack" produces pack.zip.
  EXPECT_EQ(z->findChild<QLineEdit *>(QStringLiteral("field"))->text(), QStringLiteral("one 외 2"));
  EXPECT_EQ(z->findChild<QLabel *>(QStringLiteral("suffix"))->text(), QStringLiteral(".zip"));
  answer(QStringLiteral("zipDialog"), QStringLiteral("pack"));
  jobDone(1);
  ASSERT_GE(rowOf(QStringLiteral("pack.zip")), 0);
  EXPECT_FALSE(tab->selectMode());

  // The archive's menu offers extraction; a folder named x.zip too, which fails.
  EXPECT_EQ(
      values(actionsOf(QStringLiteral("pack.zip"))),
      (QStringList{"open", "select", "rename", "copy", "cut", "zip", "unzip", "info", "reveal", "delete"}));
  tab->actionMenu()->close();
  EXPECT_EQ(values(actionsOf(QStringLiteral("one.txt"))),
            (QStringList{"open", "select", "rename", "copy", "cut", "zip", "info", "reveal", "delete"}));
  tab->actionMenu()->close();
  act(QStringLiteral("x.zip"), QStringLiteral("unzip"));
  jobDone(2);
  EXPECT_TRUE(snackStarts(QStringLiteral("작업 실패: "))) << snack().toStdString();

  // A ZIP whose entries climb out or are absolute: only the safe entry lands.
  ASSERT_TRUE(fixture::ZipBuilder()
                  .deflated(QStringLiteral("../../evil.txt"), "evil")
                  .deflated(QStringLiteral("/abs.txt"), "abs")
                  .deflated(QStringLiteral("ok/fine.txt"), "fine")
                  .writeTo(root + QStringLiteral("/hostile.cbz")));
  // The archive was written without the tab's knowledge, so the folder is read again before its
  // row can be pressed.
  tab->refresh();
  settle();
  longPress(QStringLiteral("hostile.cbz"));
  // The selection mixes an archive with a plain text file. The unpack button is still offered, and
  // the closing line counts one item because the text file is left out.
  tap(QStringLiteral("one.txt"));
  ASSERT_TRUE(tab->button(QStringLiteral("unzipSelected"))->isVisible());
  click("unzipSelected");
  jobDone(3);
  EXPECT_TRUE(snackStarts(QStringLiteral("1개 압축 해제 완료"))) << snack().toStdString();
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("evil.txt"))));
  EXPECT_FALSE(QFile::exists(QDir(root).filePath(QStringLiteral("../evil.txt"))));
  EXPECT_FALSE(QFile::exists(QStringLiteral("/abs.txt")));
  // The entries go into a folder named after the archive without its extension. "ok" is the sole
  // name in it, so the two other entries were not put there under a changed name either.
  EXPECT_EQ(entriesIn(root + QStringLiteral("/hostile")), QStringList{"ok"});

  // The information dialog of a folder.
  act(QStringLiteral("hostile"), QStringLiteral("info"));
  QDialog *info = dialogNamed(QStringLiteral("infoDialog"));
  ASSERT_NE(info, nullptr);
  // The size label does not exist until the folder's content has been counted, so its appearance
  // is the sign that the totals can be read.
  ASSERT_TRUE(
      test::waitUntil([&] { return info->findChild<QLabel *>(QStringLiteral("infoSize")) != nullptr; }));
  EXPECT_EQ(info->findChild<QLabel *>(QStringLiteral("infoPlace"))->text(), root);
  EXPECT_EQ(info->findChild<QLabel *>(QStringLiteral("infoType"))->text(), QStringLiteral("폴더"));
  EXPECT_EQ(info->findChild<QLabel *>(QStringLiteral("infoContentCounts"))->text(),
            QStringLiteral("폴더 1 · 파일 1"));
  // The folder holds one subfolder and one file, and the text "fine" is 4 bytes long.
  EXPECT_EQ(info->findChild<QLabel *>(QStringLiteral("infoSize"))->text(), QStringLiteral("4B"));
  QTest::mouseClick(info->findChild<QPushButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
}

// On a full disk (a real small tmpfs, in a child run of this test) the
// tab's compression and extraction fail with a line that says the disk is
// full, and the folder lists nothing they half-made.
TEST_F(ExplorerTabTest, OnAFullDiskCompressingAndExtractingSayWhyAndLeaveNothing) {
  // The test runs twice. The first run finds no small disk, starts itself again on one of 4 MiB
  // and takes over that run's result; the second run has the disk and carries out the rest of the
  // body.
  const std::optional<QString> disk = test::smallDiskOfThisRun();
  if (!disk) {
    QTemporaryDir where;
    ASSERT_TRUE(where.isValid());
    const test::SmallDiskRun run = test::runOnSmallDisk(where, QStringLiteral("4m"));
    if (!run.skipped.isEmpty())
      GTEST_SKIP() << run.skipped.toStdString();
    EXPECT_TRUE(run.passed) << run.output.toStdString();
    return;
  }
  const QString out = artifacts();
  struct Language {
    AppLang lang;
    QString failed, reason;
  };
  for (const Language &l :
       {Language{AppLang::ko, QStringLiteral("작업 실패: "), QStringLiteral("저장 공간이 부족합니다")},
        Language{AppLang::en, QStringLiteral("Operation failed: "), QStringLiteral("not enough space")}}) {
    SCOPED_TRACE(appLangCode(l.lang).toStdString());
    setAppLang(l.lang);
    // The second language reuses the same disk, so what the first round left is removed first.
    // Otherwise the old filler would leave no room for the new files.
    for (const QString &name : entriesIn(*disk))
      ASSERT_TRUE(QFileInfo(*disk + u'/' + name).isDir() ? QDir(*disk + u'/' + name).removeRecursively()
                                                         : QFile::remove(*disk + u'/' + name));
    // Points the fixture at the small disk before anything is made, so that make, go and the drive
    // list all work there.
    root = *disk;
    drives = {{QStringLiteral("/"), QStringLiteral("(root)")}, {root, QStringLiteral("TESTDISK")}};
    {
      // One MiB of random bytes hardly compresses, so its archive cannot fit into the 256 KiB left
      // free later. The fixed seed gives the same bytes in each run, and fillRange counts in
      // 32-bit words, hence the size divided by 4.
      QByteArray noise(1 << 20, Qt::Uninitialized);
      QRandomGenerator(9).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
      make(QStringLiteral("big.bin"), noise);
    }
    fixture::ZipBuilder packed;
    // Each entry is one byte value repeated for 512 KiB, which deflates to very little. The
    // archive fits on the disk, but already its first entry is twice as large as the free space.
    for (int i = 1; i <= 5; ++i)
      packed.deflated(QStringLiteral("p%1.bin").arg(i), QByteArray(512 << 10, char('0' + i)));
    ASSERT_TRUE(packed.writeTo(root + QStringLiteral("/book.zip")));
    {
      // The rest of the disk taken but for 256 KiB.
      QFile filler(root + QStringLiteral("/filler"));
      ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
      const QByteArray block(64 << 10, 'f');
      // QFile buffers what is written, so without the flush a full disk could go unnoticed for
      // some rounds. The loop ends at the first block that cannot be stored.
      while (filler.write(block) == block.size() && filler.flush()) {
      }
      filler.close();
      // Shortening the filler gives 256 KiB back: enough for a job to begin, too little for it to
      // finish. The lower bound of 0 keeps the new size valid if the filler is smaller than that.
      ASSERT_TRUE(filler.resize(std::max<qint64>(0, filler.size() - (256 << 10))));
    }
    // Hidden entries are included here, unlike in entriesIn, so a temporary dot-file left behind
    // by a failed job also breaks the comparison.
    const QStringList before =
        QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    nav->clear();
    container.reset();
    startExplorer();
    go(root);
    // Each round starts a new tab whose job count begins at zero, so the expected number starts
    // over too.
    int jobs = 0;

    // Packing a single item from its menu asks for no name. The archive is called after the item,
    // which is why the failure line is searched for big.zip.
    act(QStringLiteral("big.bin"), QStringLiteral("zip"));
    jobDone(++jobs);
    ASSERT_TRUE(snackStarts(l.failed)) << snack().toStdString();
    const QString zipLine = snack();
    EXPECT_TRUE(zipLine.contains(QStringLiteral("big.zip")) && zipLine.contains(l.reason))
        << zipLine.toStdString();
    EXPECT_LT(rowOf(QStringLiteral("big.zip")), 0);
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
              before);
    EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
    parvel::test::checkedShot(
        &window, shot(), out + QStringLiteral("/explorer_full_disk_zip_%1.png").arg(appLangCode(l.lang)));

    act(QStringLiteral("book.zip"), QStringLiteral("unzip"));
    jobDone(++jobs);
    // The earlier failure line may still be showing and begins with the same words. Waiting for a
    // text that differs from it makes sure the line read below belongs to the unpacking.
    ASSERT_TRUE(test::waitUntil([&] { return snack() != zipLine && snack().startsWith(l.failed); }, 30s))
        << snack().toStdString();
    EXPECT_TRUE(snack().contains(l.reason)) << snack().toStdString();
    EXPECT_LT(rowOf(QStringLiteral("book")), 0);
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
              before);
    EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
    parvel::test::checkedShot(
        &window, shot(), out + QStringLiteral("/explorer_full_disk_unzip_%1.png").arg(appLangCode(l.lang)));
  }
  setAppLang(AppLang::ko);
}

// One tap handler leads to a different screen for each kind of file, and each successful opening
// is reported through fileOpened. The signals are collected over the whole test and compared at
// the end, in the order of the taps.
TEST_F(ExplorerTabTest, OpensTextCbzPdfAndEpubThroughTheOpenRoutines) {
  const QString text = make(QStringLiteral("story.txt"), serialText(2).toUtf8());
  const QString cbz = root + QStringLiteral("/comic.cbz");
  // The page is not a real image. That is enough here, because the test checks that the comic's
  // screen is pushed and not what it draws.
  ASSERT_TRUE(fixture::ZipBuilder().stored(QStringLiteral("p1.png"), QByteArray("img")).writeTo(cbz));
  const QString pdf = root + QStringLiteral("/paper.pdf");
  ASSERT_TRUE(fixture::writeQtTextPdf(pdf, {{QStringLiteral("A page of plain words to read here.")}}));
  const QString epub = root + QStringLiteral("/novel.epub");
  ASSERT_TRUE(fixture::EpubBuilder()
                  .title(QStringLiteral("겨울 책"))
                  .chapter("c1.xhtml", fixture::EpubBuilder::xhtml(QStringLiteral("<p>첫 문단</p>")))
                  .writeTo(epub));
  make(QStringLiteral("letter.docx"));
  startExplorer();
  go(root);
  QStringList opened;
  QObject::connect(tab, &ExplorerTab::fileOpened, [&](const QString &p) { opened << p; });

  tap(QStringLiteral("story.txt"));
  ASSERT_NE(readerOf(text), nullptr);
  nav->popToRoot();
  // Each kind's own screen is pushed; the EPUB and PDF become records.
  for (const QString &path : {cbz, pdf, epub}) {
    tap(explorer::nameOf(path));
    // Going back to the root leaves home on top, so a depth of at least 2 with something else on
    // top means that this tap has pushed a screen.
    ASSERT_TRUE(test::waitUntil([&] { return nav->depth() >= 2 && nav->top() != home; }, 30s))
        << path.toStdString();
    if (path != cbz) {
      // The record can be stored after the screen has appeared, so the store is asked repeatedly
      // until a book with this path turns up.
      EXPECT_TRUE(test::waitUntil(
          [&] {
            for (const Book &b : store.allBooks())
              if (b.localPath == path)
                return true;
            return false;
          },
          10s))
          << path.toStdString();
    }
    nav->popToRoot();
  }
  // The report can arrive later than the screen, so all four are awaited before their order is
  // compared.
  ASSERT_TRUE(test::waitUntil([&] { return opened.size() == 4; }, 30s));
  EXPECT_EQ(opened, (QStringList{text, cbz, pdf, epub}));
  tap(QStringLiteral("letter.docx"));
  ASSERT_TRUE(test::waitUntil([&] { return snack() == QStringLiteral("열 수 없는 형식입니다"); }));
}

// A folder of 50,000 entries is listed in a background job: entering returns
// at once, the window keeps handling events, and every row arrives.
TEST_F(ExplorerTabTest, AHugeFolderIsListedOffTheGuiThread) {
  const QString big = folder(QStringLiteral("big"));
  for (int i = 0; i < 50'000; ++i) {
    QFile f(big + QStringLiteral("/f%1.txt").arg(i));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  startExplorer();
  tab->enter(big);
  // Checked before any event is handled: enter has started the listing and returned, and no row
  // has been added yet.
  EXPECT_TRUE(tab->listing());
  EXPECT_EQ(tab->model()->rowCount(), 0);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  // A timer with interval 0 fires whenever the event loop gets its turn. A listing that blocked
  // this thread until it was done would leave the counter at 0.
  timer.start(0);
  ASSERT_TRUE(test::waitUntil([&] { return !tab->listing(); }, 120s));
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(tab->model()->rowCount(), 50'000);
  // Plain text order would put f10.txt straight after f1.txt. Finding f2.txt in row 2 shows that
  // numeric order holds for a large folder as well.
  EXPECT_EQ(tab->model()->row(1).title, QStringLiteral("f1.txt"));
  EXPECT_EQ(tab->model()->row(2).title, QStringLiteral("f2.txt"));
}

// A big folder arrives in batches: its first rows are shown, arranged, while
// the listing still runs; the final sort then orders the whole folder once and
// keeps the current row, the selection and the scroll position.
TEST_F(ExplorerTabTest, TheFirstRowsShowWhileListingAndTheFinalSortKeepsSelectionAndScroll) {
  const QString big = folder(QStringLiteral("big"));
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    // 7919 and 3000 share no factor, so i * 7919 % 3000 gives each number from 0 to 2999 once, in
    // mixed order: 0, 1919, 838 and so on. The files are thus not created in the order that is
    // expected later.
    QFile f(big + QStringLiteral("/f%1.txt").arg((i * 7919) % kFiles));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  folder(QStringLiteral("big/sub"));
  startExplorer();
  QStringList firstRows;
  bool listingAtFirst = false;
  QString currentPath;
  int scrollAt = -1;
  // The handler runs while the first batch has just been applied, so its changes are in place
  // before the final sort. Later batches are ignored, or the remembered values would be
  // overwritten.
  QObject::connect(tab, &ExplorerTab::batchApplied, tab, [&] {
    if (tab->listingBatches() != 1)
      return;
    listingAtFirst = tab->listing();
    firstRows = rowTitles();
    // The person acts on the first rows: a current row, a selection, a scroll.
    const QModelIndex current = tab->model()->index(100);
    tab->list()->setCurrentIndex(current);
    currentPath = tab->model()->row(100).path;
    tab->enterSelect(currentPath);
    QScrollBar *bar = tab->list()->verticalScrollBar();
    // Half of the range the first batch offers. The range grows when the remaining rows arrive,
    // and the value has to stay the same all the same.
    bar->setValue(bar->maximum() / 2);
    scrollAt = bar->value();
  });
  tab->enter(big);
  ASSERT_TRUE(test::waitUntil([&] { return !tab->listing(); }, 120s));

  EXPECT_TRUE(listingAtFirst);
  ASSERT_EQ(firstRows.size(), explorer::kFirstBatch);
  // Rebuilds entries from the shown titles and arranges them again. The name order needs just the
  // name and whether it is a folder, and getting the same list back means the batch was already in
  // order. The rows are not compared with fixed names because the disk decides which files come
  // first.
  QList<explorer::Entry> firstEntries;
  for (const QString &name : firstRows) {
    explorer::Entry e;
    e.name = name;
    e.isDir = name == u"sub";
    firstEntries.append(e);
  }
  QStringList arrangedFirst;
  for (const explorer::Entry &e : explorer::arrange(firstEntries, QStringLiteral("name"), {}))
    arrangedFirst << e.name;
  EXPECT_EQ(firstRows, arrangedFirst) << "the first rows are shown in the folder's order";
  // One batch for the first rows and one for the whole folder: the rest does not trickle in, so
  // the rows are reordered a single time.
  EXPECT_EQ(tab->listingBatches(), 2);

  ASSERT_EQ(tab->model()->rowCount(), kFiles + 1);
  EXPECT_EQ(tab->model()->row(0).title, QStringLiteral("sub"));
  for (int i = 0; i < kFiles; ++i)
    ASSERT_EQ(tab->model()->row(i + 1).title, QStringLiteral("f%1.txt").arg(i));
  EXPECT_EQ(tab->list()->currentIndex().data(ExplorerListModel::PathRole).toString(), currentPath);
  EXPECT_TRUE(tab->selectMode());
  // The selection is held by path, so it still means the same file after that file has moved to
  // another row.
  EXPECT_EQ(tab->selected(), QSet<QString>{currentPath});
  EXPECT_EQ(tab->list()->verticalScrollBar()->value(), scrollAt);
  EXPECT_EQ(tab->statusText(), QStringLiteral("폴더 1 · 파일 3000 · 1개 선택"));
}

// A big folder is shown whole, in order, before the sizes of the rows out of
// view are read: the rows in view (at the top, or where a refresh keeps the
// scroll) have theirs when it is shown, and every row has its size once the
// tab is filled.
TEST_F(ExplorerTabTest, ABigFolderIsShownBeforeEverySizeIsReadAndTheRowsInViewHaveTheirs) {
  const QString big = folder(QStringLiteral("big"));
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    QFile f(big + QStringLiteral("/f%1.txt").arg(i));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The sizes run through seven values, from 1 byte for f0 to 6145 bytes for f6, and then
    // repeat, so neighbouring rows do not share one size and a label put on the wrong row can be
    // noticed.
    f.write(QByteArray(1 + (i % 7) * 1024, 'x'));
  }
  startExplorer();
  // Compares the row's subtitle with the label for the size the file has on disk now, looked up by
  // the row's own path.
  const auto sizeShown = [&](int row) {
    const ExplorerListModel::Row r = tab->model()->row(row);
    return r.subtitle == explorer::sizeLabel(QFileInfo(r.path).size());
  };
  QScrollBar *bar = tab->list()->verticalScrollBar();
  QList<int> unsized; // rows in view shown without their size
  int shownWhole = 0;
  QObject::connect(tab, &ExplorerTab::batchApplied, tab, [&] {
    if (tab->listing() || tab->folder() != big)
      return;
    ++shownWhole;
    // The scroll position divided by the row height gives the first row in view. One row is added
    // to the number that fits, for the row cut off at the lower edge, and the end is limited to
    // the rows that exist.
    const int top = bar->value() / ExplorerRowDelegate::kRowHeight;
    const int rows = tab->list()->viewport()->height() / ExplorerRowDelegate::kRowHeight + 1;
    for (int i = top; i < std::min(top + rows, tab->model()->rowCount()); ++i)
      if (!sizeShown(i))
        unsized << i;
  });
  for (const bool refresh : {false, true}) {
    SCOPED_TRACE(refresh ? "refreshed in the middle" : "entered");
    if (refresh) {
      bar->setValue(bar->maximum() / 2);
      // Makes sure the view has left the top rows behind. Otherwise reading the sizes of the first
      // rows would be enough to pass the second round.
      ASSERT_GT(bar->value() / ExplorerRowDelegate::kRowHeight, explorer::kRowsInView);
      tab->refresh();
    } else {
      tab->enter(big);
    }
    // Listing ends when the rows are shown, and filling ends when the remaining sizes have been
    // read. The loop over all rows below needs both.
    ASSERT_TRUE(test::waitUntil([&] { return !tab->listing() && !tab->filling(); }, 120s));
    // The counter runs on over both rounds: one complete showing for entering, a second for the
    // refresh.
    EXPECT_EQ(shownWhole, refresh ? 2 : 1);
    EXPECT_EQ(unsized, QList<int>{});
    ASSERT_EQ(tab->model()->rowCount(), kFiles);
    for (int i = 0; i < kFiles; ++i)
      ASSERT_TRUE(sizeShown(i)) << "row " << i;
  }
}

// Going elsewhere while a big folder is listing: the old listing's late
// batches are dropped and only the new folder is shown.
TEST_F(ExplorerTabTest, ANavigationDuringAListingDropsTheOldBatches) {
  const QString big = folder(QStringLiteral("big"));
  for (int i = 0; i < 3000; ++i) {
    QFile f(big + QStringLiteral("/f%1.txt").arg(i));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QString small = folder(QStringLiteral("small"));
  make(QStringLiteral("small/only.txt"));
  startExplorer();
  QStringList batchFolders;
  // The new folder is entered from inside the handler of the first batch, while the old listing is
  // still being delivered. Each applied batch notes its folder, so a late batch would show up as
  // an additional name in the list.
  QObject::connect(tab, &ExplorerTab::batchApplied, tab, [&] {
    batchFolders << tab->folder().value_or(QString());
    if (tab->folder() == big && tab->listingBatches() == 1)
      tab->enter(small); // while the big folder still lists
  });
  tab->enter(big);
  ASSERT_TRUE(test::waitUntil([&] { return !tab->listing() && tab->folder() == small; }, 120s));
  // Whatever the old job still delivers arrives now, and is dropped.
  QThreadPool::globalInstance()->waitForDone();
  // The thread pool has to finish first: only then are the old job's last results waiting in the
  // event queue, and this call handles them.
  drain();
  EXPECT_EQ(batchFolders, (QStringList{big, small}));
  EXPECT_EQ(rowTitles(), QStringList{QStringLiteral("only.txt")});
  EXPECT_EQ(tab->entries().size(), 1);
  EXPECT_EQ(tab->statusText(), QStringLiteral("폴더 0 · 파일 1"));
}

// Takes the list, a file's menu and a search result in two languages and two colour schemes, 12
// pictures in all. The sizes are chosen to give the rows different labels; the files are not
// opened, so filler bytes are enough.
TEST_F(ExplorerTabTest, ScreenshotsLightAndDarkInKoreanAndEnglish) {
  make(QStringLiteral("소설/제1화.txt"), serialText(1).toUtf8());
  make(QStringLiteral("소설/제2화.txt"), serialText(2).toUtf8());
  folder(QStringLiteral("만화"));
  make(QStringLiteral("논문.pdf"), QByteArray(300'000, 'x'));
  make(QStringLiteral("book.epub"), QByteArray(120'000, 'x'));
  make(QStringLiteral("comic.cbz"), QByteArray(5'000'000, 'x'));
  make(QStringLiteral("cover.png"), QByteArray(2'000, 'x'));
  make(QStringLiteral("notes.md"), "x");
  const QString out = artifacts();
  for (const AppLang lang : {AppLang::ko, AppLang::en}) {
    for (const bool dark : {false, true}) {
      setAppLang(lang);
      applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
      // The language and the colours are set before the tab is built anew, so no widget from the
      // previous round appears in the pictures.
      nav->clear();
      container.reset();
      startExplorer();
      go(root);
      // A filled clipboard adds the paste button and the clipboard count to the pictures.
      explorer::Clipboard::instance().set(false, {root + QStringLiteral("/notes.md")});
      const QString tag =
          QStringLiteral("%1_%2").arg(lang == AppLang::ko ? QStringLiteral("ko") : QStringLiteral("en"),
                                      dark ? QStringLiteral("dark") : QStringLiteral("light"));
      EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
      parvel::test::checkedShot(&window, shot(), out + QStringLiteral("/explorer_list_%1.png").arg(tag));
      QMenu *menu = actionsOf(QStringLiteral("comic.cbz"));
      ASSERT_NE(menu, nullptr);
      EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
      parvel::test::checkedShot(&window, shot(), out + QStringLiteral("/explorer_menu_%1.png").arg(tag));
      menu->close();
      click("searchButton");
      tab->searchField()->setText(QStringLiteral("화"));
      QTest::keyClick(tab->searchField(), Qt::Key_Return);
      // The query matches the two chapter files and the folder 만화, which makes 3 rows.
      ASSERT_TRUE(test::waitUntil([&] { return !tab->searching() && tab->shown().size() == 3; }));
      EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
      parvel::test::checkedShot(&window, shot(), out + QStringLiteral("/explorer_search_%1.png").arg(tag));
      // The clipboard is shared by the process and would otherwise carry its content over into the
      // tests that follow.
      explorer::Clipboard::instance().clear();
    }
  }
  setAppLang(AppLang::ko);
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
}

// A glyph missing from the font would be drawn as a blank or a box without any error, so each icon
// code the explorer uses is looked up in the font itself.
TEST(ExplorerIcons, EveryGlyphIsInTheBundledIconFont) {
  QFile font(QStringLiteral(":/icons/MaterialIcons-Regular.ttf"));
  ASSERT_TRUE(font.open(QIODevice::ReadOnly));
  // QRawFont reads the bundled file directly, so no other font of the system can stand in for a
  // missing character. The pixel size has no influence on which characters are found.
  const QRawFont raw(font.readAll(), 24);
  ASSERT_TRUE(raw.isValid());
  for (parvel::Icon glyph : explorerIcons::all())
    EXPECT_TRUE(raw.supportsCharacter(QChar(char16_t(glyph)))) << std::hex << int(glyph);
}

} // namespace
