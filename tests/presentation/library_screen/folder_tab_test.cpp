// The folder tab on the home screen: library roots, their scans, the scan
// index's folders and search, badges and opening what it lists.

#include "tabs_fixture.h"

#include "application/viewer/image_viewer_state.h"
#include "core/util/native_names.h"
#include "data/local/files/file_ops.h"
#include "data/local/files/library_scanner.h"
#include "presentation/viewer/image_viewer_screen.h"
#include "support/async_wait.h"
#include "support/small_disk.h"

#include <QSemaphore>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parvel;
using namespace parvel::home_test;
using parvel::test::waitUntil;

namespace {

// Drives the folder tab through its own widgets, on top of the helpers of TabsFixture. Expected
// lists are read from the model, commands are chosen from the root menu by their data value, and
// their end is seen by counting commandFinished. A count covers everything since the spy was made,
// so where a test makes its spy decides the numbers it waits for.
class FolderTabTest : public TabsFixture {
protected:
  // Selects the tab and lets queued work run, so that a scan the tab asks for by itself can
  // already be under way on return. A test that wants to hold that scan calls holdWalks() first.
  void showFolderTab() {
    home->tabs()->setCurrentIndex(LibraryScreen::folderTab);
    EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
  }
  // The names listed now.
  QStringList names() {
    // Names come in row order and as the entry holds them, not escaped for display; a test of the
    // shown form passes them through shownName().
    QStringList out;
    ScanEntryModel *m = folders()->model();
    for (int i = 0; i < m->rowCount(); ++i)
      out.append(m->entryAt(i).name);
    return out;
  }
  // Gives -1 for a name that is not listed. The row is good only for the present listing, so ask
  // again after a rescan or a change of folder.
  int rowOf(const QString &name) { return int(names().indexOf(name)); }
  // Chooses a root-menu item by value after the menu was built.
  void popupRootMenu() {
    // popup() returns at once, where exec() would block the test inside the menu's own event loop.
    // Callers therefore wait for the menu to become visible before they read its actions.
    folders()->rootMenu()->popup(
        folders()->menuButton()->mapToGlobal(QPoint(0, folders()->menuButton()->height())));
  }
  // Picks the action whose data equals the value, so the choice does not depend on the UI language
  // or on positions, which shift when root items appear. The ASSERT leaves only this helper; the
  // calling test goes on.
  void menu(const QString &value) {
    popupRootMenu();
    ASSERT_TRUE(waitUntil([&] { return folders()->rootMenu()->isVisible(); }));
    for (QAction *a : folders()->rootMenu()->actions())
      if (a->data().toString() == value) {
        // Triggering an action from code does not close the popup, so it is hidden first;
        // otherwise it would still be open over a dialog that the action raises.
        folders()->rootMenu()->hide();
        a->trigger();
        return;
      }
    // The menu is closed on this path too, so that a missing item fails here and does not leave a
    // popup over the steps that follow.
    folders()->rootMenu()->hide();
    ADD_FAILURE() << "no item " << value.toStdString();
  }
  // Lists the menu as data values, with "-" for a separator, so one comparison checks items, order
  // and dividers in either language.
  QStringList menuValues() {
    popupRootMenu();
    EXPECT_TRUE(waitUntil([&] { return folders()->rootMenu()->isVisible(); }));
    QStringList out;
    for (QAction *a : folders()->rootMenu()->actions())
      out.append(a->isSeparator() ? QStringLiteral("-") : a->data().toString());
    folders()->rootMenu()->hide();
    return out;
  }
  // Writes a tree of 12 entries: the folders a, a/b and pics, seven text files and two images.
  // Tests expect that 12 in the scan message, so adding a file here changes them. "5000 off.txt"
  // and "axb.txt" are decoys that a search would hit if it took % or _ as a wildcard.
  QString library() {
    const QString root = dir.filePath(QStringLiteral("Library"));
    writeFile(QStringLiteral("Library/a/b/deep.txt"), serialText(1).toUtf8());
    writeFile(QStringLiteral("Library/a/one.txt"), serialText(2).toUtf8());
    writeFile(QStringLiteral("Library/top.txt"), QByteArray(600, 'x'));
    writeFile(QStringLiteral("Library/50% off.txt"), "percent");
    writeFile(QStringLiteral("Library/5000 off.txt"), "no percent");
    writeFile(QStringLiteral("Library/a_b.txt"), "underscore");
    writeFile(QStringLiteral("Library/axb.txt"), "no underscore");
    QDir().mkpath(root + QStringLiteral("/pics"));
    for (int i = 1; i <= 2; ++i)
      test::writeBytes(root + QStringLiteral("/pics/%1.png").arg(i), test::imageBytes("PNG", 40, 60, i));
    return root;
  }
  qint64 rootCount() { return store.libraryRoots().size(); }
  // Holds every walk in its worker until released (at most 60 s).
  std::shared_ptr<QSemaphore> holdWalks() {
    // The hook keeps its own reference to the gate, so a worker can still wait on it after the
    // test's variable is gone. Each walk takes one permit, and the hook stays set for later walks,
    // so release enough permits for those as well.
    auto gate = std::make_shared<QSemaphore>(0);
    container->read(libraryScansProvider)->setBeforeWalk([gate] { gate->tryAcquire(1, 60'000); });
    return gate;
  }
};

// Follows one add from the click to the listing, then adds the same folder again to show that a
// root is not doubled.
TEST_F(FolderTabTest, AddingAFolderScansItWithProgressAndListsIt) {
  const QString root = library();
  start();
  showFolderTab();
  EXPECT_TRUE(folders()->noRootLabel()->isVisible());
  QSignalSpy done(folders(), &FolderTab::commandFinished);
  // The gate has to be in place before the click, or the walk could end before the scanning state
  // is looked at.
  const auto gate = holdWalks();
  picker.answers = {root};
  folders()->addRootButton()->click();
  // The scan runs in a worker: the tab stays usable and shows it while it runs.
  ASSERT_TRUE(waitUntil([&] { return folders()->scanning(); }));
  EXPECT_TRUE(folders()->spinner()->isVisible());
  EXPECT_TRUE(folders()->spinner()->isAnimating());
  // The walk is held before it starts, so the count in the label is still 0 and the text can be
  // compared exactly.
  EXPECT_EQ(folders()->scanLabel()->text(), QStringLiteral("스캔 중… 0개"));
  // The search field must react while the worker is held, which shows that the scan does not block
  // the UI thread.
  folders()->searchField()->setText(QStringLiteral("top"));
  EXPECT_TRUE(folders()->searching());
  folders()->searchField()->clear();
  // One permit lets this walk go; the spare ones serve the walk of the second add below, which
  // passes the same hook.
  gate->release(10);
  ASSERT_TRUE(waitUntil([&] { return done.count() == 2; }, 30s)); // the scan, then the add
  EXPECT_FALSE(folders()->spinner()->isVisible());
  // A hidden bar has no frames to draw: its timer is off.
  EXPECT_FALSE(folders()->spinner()->isAnimating());
  // The message counts the whole tree, 12 entries with the nested ones, while the list below shows
  // just the seven directly under the root.
  EXPECT_EQ(snack(), QStringLiteral("스캔 완료: 12개 항목"));
  EXPECT_EQ(folders()->pathLabel()->text(), root);
  // Folders come before files. b, one.txt and the images are missing because they lie deeper.
  EXPECT_EQ(names(),
            (QStringList{"a", "pics", "50% off.txt", "5000 off.txt", "a_b.txt", "axb.txt", "top.txt"}));
  EXPECT_EQ(folders()->model()->data(folders()->model()->index(rowOf("top.txt")), ScanEntryModel::SizeRole),
            QStringLiteral("1KB")); // 600 bytes round up
  ASSERT_TRUE(store.libraryRoots().first().lastScannedAt.has_value());

  // The same folder again: no second root, scanned again.
  picker.answers = {root};
  menu(QStringLiteral("add"));
  // Two more on top of the first two: the repeated add also ends as a scan and an add.
  ASSERT_TRUE(waitUntil([&] { return done.count() == 4; }, 30s));
  EXPECT_EQ(rootCount(), 1);
  // One root: no root items and no divider.
  EXPECT_EQ(menuValues(), (QStringList{"rescan", "add", "series", "relocate", "remove"}));
}

// Asks for the same scan by three routes, the tab's own start, the menu and a return to the tab,
// and counts the walks that really started.
TEST_F(FolderTabTest, ASecondScanOfTheSameRootIsJoinedNotRunTwice) {
  const QString root = dir.filePath(QStringLiteral("Big"));
  // i / 10 runs from 0 to 29, so the 300 files fall into 30 folders of ten. Those 30 are the
  // root's direct children checked at the end.
  for (int i = 0; i < 300; ++i)
    writeFile(QStringLiteral("Big/d%1/%2.txt").arg(i / 10).arg(i), "x");
  const qint64 id = store.addLibraryRoot(root);
  start();
  // Showing the tab starts the scan of a root that was never scanned, so the gate comes first.
  const auto gate = holdWalks();
  showFolderTab();
  // The never-scanned root scans by itself; rescans asked meanwhile start no walk.
  ASSERT_TRUE(waitUntil([&] { return folders()->scanning(); }));
  LibraryScans *scans = container->read(libraryScansProvider).get();
  EXPECT_TRUE(scans->isScanning(id));
  menu(QStringLiteral("rescan"));
  home->tabs()->setCurrentIndex(LibraryScreen::booksTab);
  showFolderTab();                 // a fresh tab state asks for the never-finished scan again
  ASSERT_TRUE(test::drainQueue()); // what it asked for is under way
  // The first walk is still held and cannot have finished, so a count of 1 means that the later
  // requests joined it.
  EXPECT_EQ(scans->walksStarted(), 1);
  // There are more permits than one walk needs, so a walk started by mistake would run and be
  // counted, not sit in the gate until its time limit.
  gate->release(4);
  // The scan service and the tab each keep a scanning state, and the tab can lag behind; both must
  // have settled before the store is read.
  ASSERT_TRUE(waitUntil([&] { return !scans->isScanning(id) && !folders()->scanning(); }, 60s));
  EXPECT_EQ(scans->walksStarted(), 1);
  EXPECT_EQ(store.children(id, QString()).size(), 30);
}

// Removes the root while its walk is held, then lets the walk finish, so its result arrives for a
// root that no longer exists.
TEST_F(FolderTabTest, RemovingTheRootDuringItsScanWritesNothingForIt) {
  const QString root = dir.filePath(QStringLiteral("Big"));
  for (int i = 0; i < 300; ++i)
    writeFile(QStringLiteral("Big/d%1/%2.txt").arg(i / 10).arg(i), "x");
  const qint64 id = store.addLibraryRoot(root);
  start();
  const auto gate = holdWalks();
  showFolderTab();
  ASSERT_TRUE(waitUntil([&] { return folders()->scanning(); }));
  // The spy is made once the scan is running, so the removal is its first signal and the end of
  // the held scan its second.
  QSignalSpy done(folders(), &FolderTab::commandFinished);
  menu(QStringLiteral("remove"));
  answer(true);
  // The removal has to finish while the walk is still held; it does not wait for the scan.
  ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
  EXPECT_EQ(rootCount(), 0);
  gate->release(2);
  ASSERT_TRUE(waitUntil([&] { return done.count() == 2 && !folders()->scanning(); }, 60s));
  EXPECT_EQ(rootCount(), 0);
  // The old id is asked for directly, as rows left behind under a removed root would not show in
  // the tab.
  EXPECT_TRUE(store.children(id, QString()).isEmpty());
  // Every file of this tree ends in .txt, so any entry written late would be a hit here.
  EXPECT_TRUE(store.searchEntries(QStringLiteral("txt")).isEmpty());
  EXPECT_TRUE(folders()->noRootLabel()->isVisible());
}

TEST_F(FolderTabTest, FoldersGoDownAndUpAndSearchTakesPercentAndUnderscoreLiterally) {
  const QString root = library();
  store.addLibraryRoot(root);
  start();
  showFolderTab();
  // Not scanning is also true before the scan has begun, so the wait asks for a listed name as
  // well.
  ASSERT_TRUE(waitUntil([&] { return !folders()->scanning() && !names().isEmpty(); }, 30s));
  EXPECT_FALSE(folders()->upButton()->isEnabled());

  tapRow(folders()->list(), rowOf("a"));
  ASSERT_TRUE(waitUntil([&] { return folders()->relDir() == QStringLiteral("a"); }));
  tapRow(folders()->list(), rowOf("b"));
  ASSERT_TRUE(waitUntil([&] { return folders()->relDir() == QStringLiteral("a/b"); }));
  // Below the root the label shows the path relative to it; at the root it shows the root's full
  // path, as checked at the end.
  EXPECT_EQ(folders()->pathLabel()->text(), QStringLiteral("a/b"));
  EXPECT_EQ(names(), QStringList{"deep.txt"});
  EXPECT_TRUE(folders()->upButton()->isEnabled());

  // Blanks only are no search.
  QTest::keyClicks(folders()->searchField(), QStringLiteral("   "));
  EXPECT_FALSE(folders()->searching());
  EXPECT_TRUE(folders()->upButton()->isEnabled());
  folders()->searchField()->clear();

  // A search text with the names it must list, in order.
  struct Case {
    QString query;
    QStringList hits;
  };
  // As a LIKE pattern, "50%" would also match "5000 off.txt" and "a_b" would match "axb.txt",
  // while "%" or "_" alone would match every name. The single hits show that both are taken as
  // plain characters. "OFF" shows that case is ignored.
  const Case cases[] = {
      {QStringLiteral("50%"), {"50% off.txt"}},
      {QStringLiteral("a_b"), {"a_b.txt"}},
      {QStringLiteral("%"), {"50% off.txt"}},
      {QStringLiteral("_"), {"a_b.txt"}},
      {QStringLiteral("OFF"), {"50% off.txt", "5000 off.txt"}},
      {QStringLiteral("nothing here"), {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query.toStdString());
    folders()->searchField()->setText(c.query);
    EXPECT_TRUE(folders()->searching());
    // Hits come from the whole index and not from a/b, where the tab stands, so there is no parent
    // to go up to during a search.
    EXPECT_FALSE(folders()->upButton()->isEnabled());
    EXPECT_EQ(folders()->pathLabel()->text(), QStringLiteral("검색: ") + c.query);
    EXPECT_EQ(names(), c.hits);
    // Without hits there is no row 0 to ask for a subtitle, so the empty text is checked in its
    // place. With hits the subtitle names the folder, here the root.
    if (c.hits.isEmpty())
      EXPECT_EQ(folders()->listEmptyLabel()->text(), QStringLiteral("일치하는 파일이 없습니다"));
    else
      EXPECT_EQ(folders()->model()->data(folders()->model()->index(0), ScanEntryModel::SubtitleRole),
                QStringLiteral("(루트)"));
  }
  folders()->searchField()->clear();
  // The search left the current folder alone, so clearing the field brings back a/b and not the
  // root.
  EXPECT_EQ(folders()->relDir(), QStringLiteral("a/b"));
  folders()->upButton()->click();
  EXPECT_EQ(folders()->relDir(), QStringLiteral("a"));
  folders()->upButton()->click();
  EXPECT_EQ(folders()->relDir(), QString());
  EXPECT_EQ(folders()->pathLabel()->text(), root);
  EXPECT_FALSE(folders()->upButton()->isEnabled());
}

// Opens a text file, changes it on disk, rescans and then opens an image, checking what each step
// leaves on the row or on the navigator.
TEST_F(FolderTabTest, OpeningUnitsRecordsBadgesAndImagesOpenTheirFolder) {
  const QString root = library();
  const qint64 id = store.addLibraryRoot(root);
  start();
  showFolderTab();
  ASSERT_TRUE(waitUntil([&] { return !folders()->scanning() && !names().isEmpty(); }, 30s));
  // Takes away the message of the first scan, so that it cannot be mistaken for one from the steps
  // below.
  SnackBarHost::of(&window)->removeAll();
  QSignalSpy done(folders(), &FolderTab::commandFinished);

  // A text file opens in the reader with its mapping; back in the tab it carries a badge.
  tapRow(folders()->list(), rowOf("a"));
  ASSERT_TRUE(waitUntil([&] { return folders()->relDir() == QStringLiteral("a"); }));
  tapRow(folders()->list(), rowOf("one.txt"));
  // readerOf() returns only once the reader shows this very path, so the pop that follows leaves a
  // finished opening and not one half done.
  ASSERT_NE(readerOf(root + QStringLiteral("/a/one.txt")), nullptr);
  nav->maybePop();
  // Being back on the home screen is not enough: the badge is read next, so the commands must have
  // ended too. The count covers the step into a as well as the opening.
  ASSERT_TRUE(waitUntil([&] { return nav->top() == home && done.count() >= 2; }));
  const int row = rowOf("one.txt");
  ScanEntryModel *m = folders()->model();
  const QString chip = m->data(m->index(row), ScanEntryModel::ChipRole).toString();
  // A book may show as registered or with a percentage, depending on the progress stored for it,
  // so either chip passes.
  EXPECT_TRUE(chip == QStringLiteral("등록됨") || chip.endsWith(u'%')) << chip.toStdString();
  EXPECT_FALSE(m->data(m->index(row), ScanEntryModel::ChangedRole).toBool());
  EXPECT_TRUE(store.badgesFor(id, QStringLiteral("a")).contains(QStringLiteral("a/one.txt")));

  // The file changes on disk and is scanned again: the change mark shows beside the chip.
  writeFile(QStringLiteral("Library/a/one.txt"), serialText(3).toUtf8());
  menu(QStringLiteral("rescan"));
  // The first two signals came from going into a and opening the file, so the third tells that the
  // rescan has ended.
  ASSERT_TRUE(waitUntil([&] { return !folders()->scanning() && done.count() >= 3; }, 30s));
  // The row is looked up again because the rescan has refilled the list.
  EXPECT_TRUE(m->data(m->index(rowOf("one.txt")), ScanEntryModel::ChangedRole).toBool());
  EXPECT_EQ(m->data(m->index(rowOf("one.txt")), Qt::ToolTipRole).toString(),
            QStringLiteral("파일이 바뀌었습니다 — 열면 다시 인식합니다"));

  // An image opens its whole folder as an image book.
  folders()->upButton()->click();
  tapRow(folders()->list(), rowOf("pics"));
  ASSERT_TRUE(waitUntil([&] { return folders()->relDir() == QStringLiteral("pics"); }));
  tapRow(folders()->list(), rowOf("1.png"));
  // The top page may still be the home screen while the book opens; the cast then gives null and
  // the wait goes on. The book's path is the folder pics and not the tapped image.
  ASSERT_TRUE(waitUntil([&] {
    auto *viewer = qobject_cast<ImageViewerScreen *>(nav->top());
    return viewer && viewer->state()->book().localPath == root + QStringLiteral("/pics");
  }));
  nav->maybePop();
  ASSERT_TRUE(waitUntil([&] { return nav->top() == home; }));
}

// Shows that a search hit carries the root it came from, even when the tab stands in another one.
TEST_F(FolderTabTest, TwoRootsSwitchAndASearchHitOpensUnderItsOwnRoot) {
  const QString first = library();
  const QString second = dir.filePath(QStringLiteral("Second"));
  writeFile(QStringLiteral("Second/elsewhere.txt"), serialText(1).toUtf8());
  const qint64 id1 = store.addLibraryRoot(first);
  const qint64 id2 = store.addLibraryRoot(second);
  // Both roots are scanned straight into the store before the tab exists, so the second can be
  // searched without ever having been shown.
  store.applyScan(id1, scanFolderSync(first));
  store.applyScan(id2, scanFolderSync(second));
  start();
  showFolderTab();
  ASSERT_TRUE(waitUntil([&] { return !folders()->scanning() && !names().isEmpty(); }, 30s));
  EXPECT_EQ(folders()->root()->id, id1);
  // With two roots the menu starts with one item for each, in the order they were added, then a
  // divider and the usual commands.
  EXPECT_EQ(menuValues(), (QStringList{QStringLiteral("root:%1").arg(id1), QStringLiteral("root:%1").arg(id2),
                                       "-", "rescan", "add", "series", "relocate", "remove"}));
  // menuValues() has closed the menu again, so it is opened once more to read the check mark and
  // the full text.
  popupRootMenu();
  ASSERT_TRUE(waitUntil([&] { return folders()->rootMenu()->isVisible(); }));
  EXPECT_TRUE(folders()->rootMenu()->actions()[0]->isChecked());
  EXPECT_EQ(folders()->rootMenu()->actions()[1]->text(), second);
  folders()->rootMenu()->hide();

  // A hit in the other root opens that root's file, with that root's mapping.
  folders()->searchField()->setText(QStringLiteral("elsewhere"));
  ASSERT_TRUE(waitUntil([&] { return names() == QStringList{"elsewhere.txt"}; }, 30s));
  // The tab still stands in the first root. Opening must take the root id from the row, or the
  // path would be built under the wrong folder.
  EXPECT_EQ(folders()->model()->rootIdAt(0), id2);
  tapRow(folders()->list(), 0);
  ASSERT_NE(readerOf(second + QStringLiteral("/elsewhere.txt")), nullptr);
  nav->maybePop();
  ASSERT_TRUE(waitUntil([&] { return nav->top() == home; }));
  // The badge is stored under the second root, with the name relative to that root; the empty
  // folder stands for its top level.
  EXPECT_TRUE(store.badgesFor(id2, QString()).contains(QStringLiteral("elsewhere.txt")));

  folders()->searchField()->clear();
  menu(QStringLiteral("root:%1").arg(id2));
  // root() is tested for null first, since the tab can be without a root while it reloads.
  ASSERT_TRUE(waitUntil([&] { return folders()->root() && folders()->root()->id == id2; }));
  EXPECT_EQ(names(), QStringList{"elsewhere.txt"});
}

// Tries three targets in turn, two refused and one accepted, with a single spy counting through
// all of them.
TEST_F(FolderTabTest, RelocatingKeepsTheRootAndComparesPathsExactly) {
  const QString root = library();
  const QString other = dir.filePath(QStringLiteral("Other"));
  writeFile(QStringLiteral("Other/x.txt"), "x");
  const qint64 id = store.addLibraryRoot(root);
  store.addLibraryRoot(other);
  start();
  showFolderTab();
  ASSERT_TRUE(waitUntil([&] { return !folders()->scanning() && !names().isEmpty(); }, 30s));
  SnackBarHost::of(&window)->removeAll();
  QSignalSpy done(folders(), &FolderTab::commandFinished);

  // Onto another root's path: refused.
  picker.answers = {other};
  menu(QStringLiteral("relocate"));
  ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
  EXPECT_EQ(snack(), QStringLiteral("이미 다른 서재 폴더로 등록된 경로입니다"));
  // first() is the root added first, which is the one the tab shows and the menu acts on.
  EXPECT_EQ(store.libraryRoots().first().path, root);

  // Onto a folder link: refused, nothing followed.
  const QString link = dir.filePath(QStringLiteral("link-to-moved"));
  const QString moved = dir.filePath(QStringLiteral("Moved"));
  // The library really moves away from its stored path, so the link leads to the right files and
  // is refused only for being a link.
  ASSERT_TRUE(QDir().rename(root, moved));
  ASSERT_TRUE(QFile::link(moved, link));
  SnackBarHost::of(&window)->removeAll();
  picker.answers = {link};
  menu(QStringLiteral("relocate"));
  ASSERT_TRUE(waitUntil([&] { return done.count() == 2; }));
  EXPECT_EQ(snack(), QStringLiteral("링크된 폴더는 쓸 수 없습니다. 실제 폴더를 고르세요"));
  EXPECT_EQ(store.libraryRoots().first().path, root);

  // A path that differs from the other root only in letter case is a different folder.
  const QString cased = dir.filePath(QStringLiteral("OTHER"));
  // This needs a file system that tells OTHER from Other; on one that does not, the rename onto
  // the existing folder fails and the test stops here.
  ASSERT_TRUE(QDir().rename(moved, cased));
  picker.answers = {cased};
  menu(QStringLiteral("relocate"));
  // Two refusals came before, one signal each, and the accepted move adds two.
  ASSERT_TRUE(waitUntil([&] { return done.count() == 4; }, 30s)); // the scan, then the relocation
  // The id has to stay the same, since entries, mappings and badges are stored under it.
  EXPECT_EQ(store.libraryRoots().first().id, id);
  EXPECT_EQ(store.libraryRoots().first().path, cased);
  EXPECT_EQ(folders()->root()->path, cased);
  EXPECT_TRUE(names().contains(QStringLiteral("top.txt")));
}

// Covers registering a series from a subfolder, then a removal that is declined and one that the
// store refuses.
TEST_F(FolderTabTest, RemovingAsksFirstAndRegisteringASeriesUsesTheCurrentFolder) {
  const QString root = library();
  store.addLibraryRoot(root);
  start();
  showFolderTab();
  ASSERT_TRUE(waitUntil([&] { return !folders()->scanning() && !names().isEmpty(); }, 30s));
  SnackBarHost::of(&window)->removeAll();
  QSignalSpy done(folders(), &FolderTab::commandFinished);

  tapRow(folders()->list(), rowOf("a"));
  ASSERT_TRUE(waitUntil([&] { return folders()->relDir() == QStringLiteral("a"); }));
  menu(QStringLiteral("series"));
  // The spy was made before the step into a, so the count of 2 spans that step and the
  // registration.
  ASSERT_TRUE(waitUntil([&] { return done.count() == 2; }));
  EXPECT_EQ(snack(), QStringLiteral("시리즈로 등록했습니다: a — 서재 탭 상단에 표시됩니다"));
  ASSERT_EQ(store.allSeries().size(), 1);
  EXPECT_EQ(store.allSeries().first().dirPath, root + QStringLiteral("/a"));

  menu(QStringLiteral("remove"));
  answer(false);
  // A declined confirmation ends the command too, so the count rises although nothing was removed.
  ASSERT_TRUE(waitUntil([&] { return done.count() == 3; }));
  EXPECT_EQ(rootCount(), 1);

  // A store failure of the removal: one line, the tab as it was.
  SnackBarHost::of(&window)->removeAll();
  // From here on the store refuses deletes from library_roots, so the confirmed removal gets as
  // far as the store and fails there.
  refuse("DELETE", "library_roots");
  menu(QStringLiteral("remove"));
  answer(true);
  ASSERT_TRUE(waitUntil([&] { return done.count() == 4; }));
  // Only the start is compared, because the rest is the store's own error text.
  EXPECT_TRUE(snack().startsWith(QStringLiteral("작업 실패: "))) << snack().toStdString();
  EXPECT_EQ(rootCount(), 1);
  // The tab must not have left its folder ahead of a removal that then failed.
  EXPECT_EQ(folders()->relDir(), QStringLiteral("a"));
  EXPECT_FALSE(names().isEmpty());
}

TEST_F(FolderTabTest, RemovingTheOnlyRootReturnsToTheEmptyView) {
  const QString root = library();
  store.addLibraryRoot(root);
  start();
  showFolderTab();
  ASSERT_TRUE(waitUntil([&] { return !folders()->scanning() && !names().isEmpty(); }, 30s));
  SnackBarHost::of(&window)->removeAll();
  QSignalSpy done(folders(), &FolderTab::commandFinished);
  menu(QStringLiteral("remove"));
  // Waiting for the dialog separately makes a missing confirmation fail here, with the root still
  // in place.
  QDialog *d = openConfirmation();
  ASSERT_NE(d, nullptr);
  answer(true);
  ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
  EXPECT_EQ(rootCount(), 0);
  EXPECT_TRUE(folders()->noRootLabel()->isVisible());
  // Removing a root forgets it in the store; the user's files stay on disk.
  EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/top.txt")));
}

// Both tabs, light and dark, in Korean and English.
// Books whose names are not UTF-8 are listed, escaped as the explorer shows
// them; opening one says in the user's language why it cannot be opened
// (Qt's file classes, which every reader uses, cannot name those bytes),
// and a folder of such a name opens like any other.
TEST_F(FolderTabTest, NamesThatAreNotUtf8AreListedEscapedAndSayWhyTheyDoNotOpen) {
  const QString root = dir.filePath(QStringLiteral("Odd"));
  // The tree is made with system calls on raw bytes, because QFile and QDir cannot name these
  // files. The odd folder comes first, as a file is created inside it.
  const QByteArray raw = nativePath(root);
  ASSERT_EQ(::mkdir(raw.constData(), 0755), 0);
  ASSERT_EQ(::mkdir((raw + "/dir-\xff-bad").constData(), 0755), 0);
  for (const QByteArray &name : {QByteArray("cp949-\xc7\xd1\xb1\xdb.txt"), QByteArray("bad-\xff\xfe.txt"),
                                 QByteArray("dir-\xff-bad/in.txt"), QByteArray("fine.txt")}) {
    const int fd = ::open((raw + '/' + name).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "text\n", 5), 5);
    ::close(fd);
  }
  store.addLibraryRoot(root);
  // Four rounds over one store: only the first has to scan, the others list what is already
  // indexed.
  for (const AppLang lang : {AppLang::ko, AppLang::en})
    for (const bool dark : {false, true}) {
      const QString suffix = QStringLiteral("_%1_%2").arg(appLangCode(lang), dark ? u"dark" : u"light");
      SCOPED_TRACE(suffix.toStdString());
      setAppLang(lang);
      applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
      // start() replaces the container that the old pages were built on, so those pages are
      // cleared before it runs.
      nav->clear();
      EXPECT_TRUE(parvel::test::drainQueue(2)); // the closed pages' pushes have resumed
      start();
      showFolderTab();
      // Four names: the odd folder and the three files beside it. in.txt lies inside the folder
      // and does not count.
      ASSERT_TRUE(waitUntil([&] { return !folders()->scanning() && names().size() == 4; }, 30s))
          << names().size();
      SnackBarHost::of(&window)->removeAll();
      QStringList titles;
      ScanEntryModel *m = folders()->model();
      for (int i = 0; i < m->rowCount(); ++i)
        titles << shownName(m->entryAt(i).name);
      // Escaping works byte by byte: C7 is not followed by a continuation byte and is escaped, D1
      // B1 is a valid pair and stays one letter, and DB before the dot is escaped again.
      EXPECT_EQ(titles,
                (QStringList{QStringLiteral("dir-\\xff-bad"), QStringLiteral("bad-\\xff\\xfe.txt"),
                             QString::fromUtf8("cp949-\\xc7\xd1\xb1\\xdb.txt") /* D1 B1 reads as UTF-8 */,
                             QStringLiteral("fine.txt")}));
      const QString cannot =
          lang == AppLang::ko
              ? QStringLiteral("이름이 UTF-8이 아니어서 열 수 없습니다. 이름을 바꾼 뒤 여세요: ")
              : QStringLiteral("This name is not UTF-8 and can't be opened; rename it first: ");
      // A book of such a name: refused in one line, nothing opened or stored.
      const qsizetype booksBefore = store.allBooks().size();
      // Rows are found by the name as the entry holds it, so the bytes go through
      // fromNativePath(); the escaped title would give -1.
      tapRow(folders()->list(), rowOf(fromNativePath("bad-\xff\xfe.txt")));
      ASSERT_TRUE(waitUntil([&] { return !snack().isEmpty(); }));
      EXPECT_EQ(snack(), cannot + QStringLiteral("bad-\\xff\\xfe.txt"));
      EXPECT_EQ(nav->top(), home);
      EXPECT_EQ(store.allBooks().size(), booksBefore);
      shoot(QStringLiteral("folder_tab_odd_names") + suffix);
      // Its folder opens and lists what it holds; that book says the same.
      SnackBarHost::of(&window)->removeAll();
      tapRow(folders()->list(), rowOf(fromNativePath("dir-\xff-bad")));
      // relDir() keeps the form that leads back to the real bytes, while the path label shows the
      // escaped one.
      ASSERT_TRUE(waitUntil([&] { return folders()->relDir() == fromNativePath("dir-\xff-bad"); }));
      ASSERT_TRUE(waitUntil([&] { return names() == QStringList{QStringLiteral("in.txt")}; }));
      EXPECT_EQ(folders()->pathLabel()->text(), QStringLiteral("dir-\\xff-bad"));
      tapRow(folders()->list(), 0);
      ASSERT_TRUE(waitUntil([&] { return !snack().isEmpty(); }));
      // in.txt is a plain name, but its path runs through the odd folder, so it is refused all the
      // same. The message gives the file's name alone.
      EXPECT_EQ(snack(), cannot + QStringLiteral("in.txt"));
      EXPECT_EQ(nav->top(), home);
      folders()->upButton()->click();
      ASSERT_TRUE(waitUntil([&] { return names().size() == 4; }));
      // A plain name beside them still opens.
      tapRow(folders()->list(), rowOf(QStringLiteral("fine.txt")));
      ASSERT_NE(readerOf(root + QStringLiteral("/fine.txt")), nullptr);
      nav->maybePop();
      ASSERT_TRUE(waitUntil([&] { return nav->top() == home; }));
    }
  // Language and colours are global to the process, so the defaults are put back for the tests
  // that run after this one.
  setAppLang(AppLang::ko);
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
  fileops::deletePathSync(root); // the temporary folder cannot name these files
}

// Fills the store with one book of each look, then takes pictures of both tabs in four
// combinations of language and brightness.
TEST_F(FolderTabTest, ScreenshotsOfBothTabs) {
  const QString root = library();
  const qint64 id = store.addLibraryRoot(root);
  const Book a = addBook(QStringLiteral("겨울 역"), root + QStringLiteral("/a/one.txt"));
  addProgress(a, 400, 120);
  const Book b = addBook(QStringLiteral("The Long Road"), root + QStringLiteral("/top.txt"));
  store.setFavorite(b.hash, true);
  addBook(QStringLiteral("만화 1권"), root + QStringLiteral("/pics"), BookKind::imageSeq);
  addBook(QStringLiteral("Cloud only"), QString());
  store.addSeries(QStringLiteral("연재"), root + QStringLiteral("/a"));
  // The mapping ties top.txt to its book without opening it, so its row has a badge in the
  // pictures. 600 is the size that library() gave the file.
  store.putFileMapping({id, QStringLiteral("top.txt"), 600, 0, b.hash});
  for (const AppLang lang : {AppLang::ko, AppLang::en})
    for (const bool dark : {false, true}) {
      const QString suffix = QStringLiteral("_%1_%2").arg(appLangCode(lang), dark ? u"dark" : u"light");
      SCOPED_TRACE(suffix.toStdString());
      setAppLang(lang);
      applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
      nav->clear();
      EXPECT_TRUE(parvel::test::drainQueue(2)); // the closed pages' pushes have resumed
      start();
      // A window that is not exposed yet may have nothing painted to take a picture of.
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      shoot(QStringLiteral("books_tab") + suffix);
      showFolderTab();
      ASSERT_TRUE(waitUntil([&] { return !folders()->scanning() && !names().isEmpty(); }, 30s));
      // The busy bar while a rescan's walk is held.
      const auto gate = holdWalks();
      menu(QStringLiteral("rescan"));
      ASSERT_TRUE(waitUntil([&] { return folders()->scanning() && folders()->spinner()->isVisible(); }));
      shoot(QStringLiteral("folder_tab_scanning") + suffix);
      gate->release(1000);
      ASSERT_TRUE(waitUntil([&] { return !folders()->scanning(); }, 30s));
      // The finished scan leaves a message over the list, which would otherwise be in the next
      // picture.
      SnackBarHost::of(&window)->removeAll();
      shoot(QStringLiteral("folder_tab") + suffix);
    }
  setAppLang(AppLang::ko);
}

// Set by the parent test to the small disk's path and read by the child; when it is empty, the
// test below skips itself.
constexpr const char *kScanDiskEnv = "PARVEL_FOLDER_TAB_FULL_DISK";

// The child of FolderTabOnAFullDisk: every folder of the fixture (the store,
// the library) lies on the small disk.
TEST_F(FolderTabTest, ARescanOnAFullDiskNamesTheReasonInTheUiLanguage) {
  const QString disk = qEnvironmentVariable(kScanDiskEnv);
  if (disk.isEmpty())
    GTEST_SKIP() << "only runs as the child of FolderTabOnAFullDisk.ARescanNamesTheReason";
  // If the temporary folder did not land on the small disk, filling that disk would prove nothing,
  // so the test stops here.
  ASSERT_TRUE(dir.path().startsWith(disk)) << dir.path().toStdString();
  const QString root = library();
  start();
  showFolderTab();
  QSignalSpy done(folders(), &FolderTab::commandFinished);
  picker.answers = {root};
  folders()->addRootButton()->click();
  ASSERT_TRUE(waitUntil([&] { return done.count() == 2; }, 30s));
  ASSERT_EQ(snack(), QStringLiteral("스캔 완료: 12개 항목"));
  // More to index than the disk has room for.
  for (int i = 0; i < 400; ++i)
    writeFile(QStringLiteral("Library/more/%1 %2.txt").arg(i).arg(QString(60, u'가')), "x");
  // The 400 files are written before this, while there is still room. Each name holds 60 Hangul
  // letters of three UTF-8 bytes, 180 bytes before number and ending, so indexing them takes real
  // space.
  const QString filler = test::fillDisk(disk);
  const QString support = store.supportPath();
  for (const AppLang lang : {AppLang::ko, AppLang::en}) {
    SCOPED_TRACE(appLangCode(lang).toStdString());
    setAppLang(lang);
    SnackBarHost::of(&window)->removeAll();
    // The count is taken anew in each round, so the wait sees this rescan's end and not an earlier
    // one.
    const qsizetype before = done.count();
    menu(QStringLiteral("rescan"));
    ASSERT_TRUE(waitUntil([&] { return done.count() == before + 1; }, 30s));
    EXPECT_EQ(snack(), lang == AppLang::ko
                           ? QStringLiteral("스캔 실패: 저장 공간이 가득 찼습니다 (%1)").arg(support)
                           : QStringLiteral("Scan failed: the disk is full (%1)").arg(support));
  }
  setAppLang(AppLang::ko);
  QFile::remove(filler);
}

// Runs the test above in a child process with its temporary folder on a small disk, so that
// filling it touches nothing else. The child is chosen by name: renaming that test means changing
// the string here too.
TEST(FolderTabOnAFullDisk, ARescanNamesTheReason) {
  const test::SmallDiskPlace place;
  ASSERT_TRUE(place.made);
  // A machine that cannot offer such a disk skips the test, while a place that could not be made
  // fails it.
  if (!place.unavailable.isEmpty())
    GTEST_SKIP() << place.unavailable.toStdString();
  QProcessEnvironment env = place.childEnvironment();
  // QTemporaryDir takes its default place from TMPDIR, which is how the fixture's store and
  // library end up there without any change to it.
  env.insert("TMPDIR", place.disk); // the fixture's folders
  test::runOnSmallDisk(place.disk, kScanDiskEnv,
                       QStringLiteral("FolderTabTest.ARescanOnAFullDiskNamesTheReasonInTheUiLanguage"),
                       QStringLiteral("4m"), env);
}

} // namespace
