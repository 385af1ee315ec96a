#include "home_fixture.h"

#include "application/library/library_scans.h"
#include "application/shell/command_line.h"
#include "application/shell/open_with.h"
#include "core/util/native_names.h"
#include "core/util/startup_gate.h"
#include "data/platform/file_association.h"
#include "presentation/library_screen/books_tab.h"
#include "presentation/library_screen/folder_tab.h"
#include "presentation/viewer/image_viewer_screen.h"
#include "support/raw_files.h"
#include "support/screenshot.h"

#include <QAbstractButton>
#include <QJsonValue>

using namespace parvel;
using namespace parvel::home_test;
using namespace std::chrono_literals;

using namespace Qt::StringLiterals;

namespace {

using HomeScreenTest = HomeFixture;

TEST_F(HomeScreenTest, FrameShowsItsTabsAndAppBar) {
  store.setLocalMode(true); // the account screen's settings without a service
  start();
  ASSERT_EQ(home->tabs()->count(), 3);
  EXPECT_EQ(home->tabs()->tabText(0), QStringLiteral("서재"));
  EXPECT_EQ(home->tabs()->tabText(1), QStringLiteral("폴더"));
  EXPECT_EQ(home->tabs()->tabText(2), QStringLiteral("탐색기"));
  EXPECT_EQ(home->currentTab(), 0);
  EXPECT_EQ(home->findChild<QLabel *>(QStringLiteral("appTitle"))->text(), QStringLiteral("Parvel"));
  EXPECT_EQ(home->syncButton()->toolTip(), QStringLiteral("동기화"));
  EXPECT_EQ(home->statsButton()->toolTip(), QStringLiteral("읽기 통계"));
  EXPECT_EQ(home->accountButton()->toolTip(), QStringLiteral("내 계정"));
  EXPECT_EQ(home->settingsButton()->toolTip(), QStringLiteral("설정"));

  // Statistics and account are ordinary pages above the home screen.
  home->statsButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top()->objectName() == u"statsScreen"; }));
  nav->top()->findChild<QToolButton *>(QStringLiteral("backButton"))->click();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }));
  home->accountButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top()->objectName() == u"accountScreen"; }));

  // The account screen's recognition row leads to the recognition settings.
  QWidget *account = nav->top();
  QAbstractButton *ocrRow = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    ocrRow = account->findChild<QAbstractButton *>(QStringLiteral("ocrSettingsRow"));
    return ocrRow && ocrRow->isVisible();
  }));
  ocrRow->click();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top()->objectName() == u"ocrSettingsScreen"; }));
  nav->top()->findChild<QToolButton *>(QStringLiteral("backButton"))->click();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == account; }));
}

// The first frame waits only for the books tab: the other two are built once
// the start-up gate opens (the first frame shown), or when one is shown
// before that; the folder tab's first scan of a root never scanned with it.
TEST_F(HomeScreenTest, TheFolderAndExplorerTabsAreBuiltAfterTheFirstFrameOrWhenShown) {
  struct Held {
    Held() { StartupGate::hold(); }
    ~Held() { StartupGate::open(); }
  } held;
  writeFile(QStringLiteral("root/a.txt"), QByteArray("a"));
  const qint64 root = store.addLibraryRoot(dir.filePath(QStringLiteral("root")));
  const auto scanned = [&] {
    for (const LibraryRoot &r : store.libraryRoots())
      if (r.id == root)
        return r.lastScannedAt.has_value();
    return false;
  };
  start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(test::drainQueue()); // what showing the screen queued has run
  EXPECT_EQ(container->read(libraryScansProvider)->walksStarted(), 0);
  EXPECT_EQ(home->findChild<FolderTab *>(), nullptr);
  EXPECT_EQ(home->findChild<ExplorerTab *>(), nullptr);
  EXPECT_FALSE(scanned());

  // Shown before the gate opens: built at once, and it scans.
  home->tabs()->setCurrentIndex(LibraryScreen::folderTab);
  auto *folders = home->findChild<FolderTab *>();
  ASSERT_NE(folders, nullptr);
  EXPECT_TRUE(folders->isVisible());
  ASSERT_TRUE(test::waitUntil(scanned));
  EXPECT_EQ(home->findChild<ExplorerTab *>(), nullptr);

  // The gate opens: the other one is built, hidden until shown.
  StartupGate::open();
  ASSERT_TRUE(test::waitUntil([&] { return home->findChild<ExplorerTab *>() != nullptr; }));
  auto *explorer = home->findChild<ExplorerTab *>();
  EXPECT_FALSE(explorer->isVisible());
  home->tabs()->setCurrentIndex(LibraryScreen::explorerTab);
  EXPECT_TRUE(explorer->isVisible());
  // Each is built once: shown again, the same tab starts afresh.
  home->tabs()->setCurrentIndex(LibraryScreen::folderTab);
  home->tabs()->setCurrentIndex(LibraryScreen::explorerTab);
  ASSERT_TRUE(test::drainQueue()); // a build the switches queued has run
  EXPECT_EQ(home->findChildren<FolderTab *>(), QList<FolderTab *>{folders});
  EXPECT_EQ(home->findChildren<ExplorerTab *>(), QList<ExplorerTab *>{explorer});
  EXPECT_EQ(home->explorerTabView(), explorer);
}

TEST_F(HomeScreenTest, ManualSyncWithoutAccountSaysSkippedAndRefreshesTheLibrary) {
  start();
  const QList<Book> before = container->read(libraryProvider);
  EXPECT_TRUE(before.isEmpty());
  Book b;
  b.hash = QString(64, u'a');
  b.title = QStringLiteral("added meanwhile");
  b.updatedAt = Instant::now();
  store.putBook(b);
  bool finished = false;
  QObject::connect(home, &LibraryScreen::syncFinished, [&] { finished = true; });
  home->syncButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return finished; }));
  EXPECT_EQ(snack(), QStringLiteral("동기화 건너뜀 (not signed in)"));
  EXPECT_EQ(container->read(libraryProvider).size(), 1);
}

TEST_F(HomeScreenTest, AssociationMenuFollowsTheRegistration) {
  start();
  QMenu *menu = home->settingsMenu();
  auto items = [&] {
    emit menu->aboutToShow();
    QStringList texts;
    for (QAction *a : menu->actions())
      texts << a->text() + u'=' + a->data().toString();
    return texts;
  };
  EXPECT_EQ(items(), QStringList({QStringLiteral("파일 연결 등록 (텍스트·EPUB·PDF·CBZ)=register")}));
  association->registered = true;
  association->stale = true;
  EXPECT_EQ(items(), QStringList({QStringLiteral("텍스트 파일 연결 재등록 (앱 위치 변경됨)=register"),
                                  QStringLiteral("텍스트 파일 연결 해제=unregister")}));
  association->stale = false;
  EXPECT_EQ(items(), QStringList({QStringLiteral("텍스트 파일 연결 다시 등록=register"),
                                  QStringLiteral("텍스트 파일 연결 해제=unregister")}));

  // Registering tells where the application now appears.
  items();
  menu->actions().first()->trigger();
  QDialog *info = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    info = window.findChild<QDialog *>(QStringLiteral("infoDialog"));
    return info && info->isVisible();
  }));
  EXPECT_EQ(association->registers, 1);
  EXPECT_EQ(info->findChild<QLabel *>(QStringLiteral("title"))->text(),
            QStringLiteral("텍스트 파일 연결 등록 완료"));
  EXPECT_TRUE(info->findChild<QLabel *>(QStringLiteral("message"))
                  ->text()
                  .startsWith(QStringLiteral(".txt, .md, .markdown, .log, .cbz, .epub, .pdf 파일의")));
  info->findChild<QPushButton *>(QStringLiteral("okButton"))->click();

  items();
  menu->actions().last()->trigger();
  ASSERT_TRUE(test::waitUntil([&] { return association->unregisters == 1; }));
  EXPECT_EQ(snack(), QStringLiteral("파일 연결을 해제했습니다"));

  SnackBarHost::of(&window)->removeAll();
  association->failRegister = true;
  items();
  menu->actions().first()->trigger();
  ASSERT_TRUE(test::waitUntil([&] { return !snack().isEmpty(); }));
  EXPECT_EQ(snack(), QStringLiteral("연결 설정 실패: no applications folder"));
}

TEST_F(HomeScreenTest, TheAssociationDialogGivesThisDesktopsSteps) {
  const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(shots);
  for (AppLang lang : {AppLang::ko, AppLang::en, AppLang::ja, AppLang::zh}) {
    SCOPED_TRACE(appLangCode(lang).toStdString());
    setAppLang(lang);
    start();
    QMenu *menu = home->settingsMenu();
    emit menu->aboutToShow();
    menu->actions().first()->trigger();
    QDialog *info = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
      info = window.findChild<QDialog *>(QStringLiteral("infoDialog"));
      return info && info->isVisible();
    }));
    const QString text = info->findChild<QLabel *>(QStringLiteral("message"))->text();
    // Every extension the desktop entry registers, and the command that makes
    // Parvel the default for each of its types.
    for (const QString &ext : associatedExtensions())
      EXPECT_TRUE(text.contains(ext)) << ext.toStdString();
    // The entry named is the one a registration writes.
    EXPECT_TRUE(
        text.contains(u"xdg-mime default app.parvel.Parvel.desktop "_s + associatedMimeTypes().join(u' ')))
        << text.toStdString();
    EXPECT_EQ(text.count(u"app.parvel.Parvel.desktop"_s), 2) << text.toStdString();
    EXPECT_EQ(OpenWithEntry::entryFileName(), QFileInfo(DesktopFileAssociation().filePath()).fileName());
    EXPECT_FALSE(text.contains(u" parvel.desktop"_s)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"Windows"_s)) << text.toStdString();
    if (lang == AppLang::ko || lang == AppLang::en) {
      parvel::test::savedShot(info, shots + u"/association_dialog_%1.png"_s.arg(appLangCode(lang)));
    }
    info->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return !window.findChild<QDialog *>(QStringLiteral("infoDialog")); }));
    nav->clear();
    container.reset();
  }
  setAppLang(AppLang::ko);
}

TEST_F(HomeScreenTest, CommandLinePathOpensInTheReaderOnceTheHomeIsShown) {
  const QString text = serialText(3);
  const QString path = writeFile(QStringLiteral("books/강 이야기.txt"), text.toUtf8());
  incoming.init({dir.filePath(QStringLiteral("missing.txt")), path});
  start();
  ReaderScreen *r = readerOf(path);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(incoming.pending().has_value());
  EXPECT_TRUE(test::waitUntil([&] { return !home->busy(); }));
  EXPECT_EQ(nav->depth(), 2);

  const QString hash = contentHash(normalizeText(text));
  const std::optional<Book> stored = store.book(hash);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->title, QStringLiteral("강 이야기"));
  EXPECT_EQ(stored->localPath, path);
  EXPECT_EQ(stored->encoding, QStringLiteral("utf-8"));
  EXPECT_EQ(stored->charCount, normalizeText(text).size());
  EXPECT_EQ(stored->type, BookKind::text);
  const ChapterList chapters = store.bookChapters(hash);
  ASSERT_EQ(chapters.size(), 3);
  EXPECT_EQ(chapters[0].title, QStringLiteral("제1화"));
  EXPECT_EQ(chapters[2].title, QStringLiteral("제3화"));
  EXPECT_EQ(r->view()->book().hash, hash);
  EXPECT_FALSE(r->view()->chrome()->visible()); // a handed-in file opens without forcing the bars
}

// A file handed in as the home is made covers it at once: the home's bar and
// tabs are built behind the file's screen once that has painted, not before
// it; a file that does not open leaves the home with its tabs and one line.
TEST_F(HomeScreenTest, AFileHandedInAtStartIsShownBeforeTheHomeBuildsItsTabsBehindIt) {
  const QString text = serialText(2);
  const QString path = writeFile(QStringLiteral("start.txt"), text.toUtf8());
  incoming.init({path});
  start();
  std::optional<bool> tabsWhenOpened;
  QObject::connect(home, &LibraryScreen::incomingOpened, home,
                   [&] { tabsWhenOpened = home->findChild<BooksTab *>() != nullptr; });
  ReaderScreen *r = readerOf(path);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return tabsWhenOpened.has_value(); }));
  EXPECT_FALSE(*tabsWhenOpened); // looked at as the open returned: the build behind it may follow any turn
  ASSERT_TRUE(test::waitUntil([&] { return home->findChild<BooksTab *>() != nullptr; }));
  EXPECT_EQ(nav->top(), r);

  // Back to the library: it lists the book the reader showed.
  const QString hash = r->view()->book().hash;
  nav->popToRoot();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home && home->isVisible(); }));
  EXPECT_TRUE(test::waitUntil([&] { return home->tabs()->isVisible(); }));
  EXPECT_TRUE(home->syncButton()->isVisible());
  ASSERT_TRUE(test::waitUntil([&] {
    const QList<Book> &books = home->booksTabView()->model()->books();
    return books.size() == 1 && books[0].hash == hash;
  }));
}

TEST_F(HomeScreenTest, AFileHandedInAtStartThatDoesNotOpenLeavesTheHomeWithItsTabs) {
  const QString path = writeFile(QStringLiteral("gone.txt"), QByteArray("soon gone\n"));
  incoming.init({path});
  start();
  std::optional<bool> tabsWhenOpened;
  QObject::connect(home, &LibraryScreen::incomingOpened, home,
                   [&] { tabsWhenOpened = home->findChild<BooksTab *>() != nullptr; });
  ASSERT_TRUE(QFile::remove(path)); // before the open, which comes in a later turn
  ASSERT_TRUE(test::waitUntil([&] { return tabsWhenOpened.has_value(); }));
  EXPECT_TRUE(*tabsWhenOpened);
  EXPECT_TRUE(snack().startsWith(QStringLiteral("파일을 열지 못했습니다: "))) << snack().toStdString();
  EXPECT_EQ(nav->top(), home);
  // Shown once the home's own show events have run, which may be a turn after the open returned.
  EXPECT_TRUE(test::waitUntil([&] { return home->findChild<QTabWidget *>()->isVisible(); }));
  EXPECT_TRUE(store.allBooks().isEmpty());
}

// Names handed in as the desktop hands them (argv bytes): one that is not
// UTF-8 is that file, refused with its reason rather than exchanged for the
// neighbour its lossy decoding names; a path that is not there is told, at
// start and from a second launch.
TEST_F(HomeScreenTest, AHandedInNameThatIsNotUtf8OrIsMissingIsToldInTheUiLanguage) {
  const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(shots);
  const QByteArray folder = QFile::encodeName(dir.path());
  const QByteArray mine = folder + "/twin-\xff.txt";
  const QByteArray neighbour = folder + "/twin-\xef\xbf\xbd.txt"; // "twin-\uFFFD.txt"
  test::writeRaw(mine, serialText(2).toUtf8());
  test::writeRaw(neighbour, serialText(2, 12, 5).toUtf8());
  const QByteArray gone = folder + "/gone-\xfe.txt";
  const QString goneShown = shownName(fromNativePath(gone));
  struct Case {
    AppLang lang;
    QString refused, missing;
  };
  const Case cases[] = {
      {AppLang::ko, u"이름이 UTF-8이 아니어서 열 수 없습니다. 이름을 바꾼 뒤 여세요: twin-\\xff.txt"_s,
       u"파일을 찾을 수 없습니다: "_s + goneShown},
      {AppLang::en, u"This name is not UTF-8 and can't be opened; rename it first: twin-\\xff.txt"_s,
       u"File not found: "_s + goneShown},
  };
  // The home goes before its container; the paths handed in next reach only the new one.
  const auto closeHome = [&] {
    QPointer<LibraryScreen> closed(home);
    nav->clear();
    delete closed.data();
    container.reset();
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(appLangCode(c.lang).toStdString());
    setAppLang(c.lang);
    const char *argv[] = {"parvel", mine.constData(), nullptr};
    incoming.init(commandLineArguments(2, argv));
    start();
    ASSERT_TRUE(test::waitUntil([&] { return !snack().isEmpty() && !home->busy(); }))
        << snack().toStdString();
    EXPECT_EQ(snack(), c.refused);
    EXPECT_EQ(nav->top(), home);
    EXPECT_TRUE(store.allBooks().isEmpty()) << "the neighbour was opened";
    parvel::test::savedShot(&window, shots + u"/handed_in_not_utf8_%1.png"_s.arg(appLangCode(c.lang)));

    // A second launch with a path that is not there.
    SnackBarHost::of(&window)->removeAll();
    const char *goneArgv[] = {"parvel", gone.constData(), nullptr};
    incoming.handleCall(QStringLiteral("openFile"), QJsonValue(commandLineArguments(2, goneArgv)[0]));
    ASSERT_TRUE(test::waitUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), c.missing);
    parvel::test::savedShot(&window, shots + u"/handed_in_missing_%1.png"_s.arg(appLangCode(c.lang)));
    SnackBarHost::of(&window)->removeAll();
    closeHome();

    // Handed in at start.
    incoming.init(commandLineArguments(2, goneArgv));
    start();
    ASSERT_TRUE(test::waitUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), c.missing);
    EXPECT_TRUE(test::waitUntil([&] { return home->tabs()->isVisible(); }));
    SnackBarHost::of(&window)->removeAll();
    closeHome();
  }
  setAppLang(AppLang::ko);
  EXPECT_TRUE(store.allBooks().isEmpty());
}

TEST_F(HomeScreenTest, SecondLaunchClosesTheOpenReaderAndOpensItsFile) {
  const QString first = writeFile(QStringLiteral("a.txt"), serialText(2).toUtf8());
  const QString second = writeFile(QStringLiteral("b.txt"), serialText(2, 12, 7).toUtf8());
  incoming.init({first});
  start();
  ReaderScreen *a = readerOf(first);
  ASSERT_NE(a, nullptr);
  const QString firstHash = a->view()->book().hash;
  EXPECT_FALSE(store.pageCache(firstHash).has_value());
  QPointer<ReaderScreen> firstReader(a);

  // What the channel does with a second launch's call.
  incoming.handleCall(QStringLiteral("openFile"), QJsonValue(second));
  ASSERT_NE(readerOf(second), nullptr);
  EXPECT_EQ(nav->depth(), 2); // the first reader was closed, not covered
  EXPECT_TRUE(test::waitUntil([&] { return firstReader.isNull(); }));
  // Its normal close path ran: it left its page position.
  EXPECT_TRUE(store.pageCache(firstHash).has_value());
  EXPECT_TRUE(test::waitUntil([&] { return !home->busy(); }));

  // Two paths handed in quickly: the last one is opened.
  const QString third = writeFile(QStringLiteral("c.txt"), QByteArray("third file\n"));
  const QString fourth = writeFile(QStringLiteral("d.txt"), QByteArray("fourth file\n"));
  incoming.handleCall(QStringLiteral("openFile"), QJsonValue(third));
  incoming.handleCall(QStringLiteral("openFile"), QJsonValue(fourth));
  ASSERT_NE(readerOf(fourth), nullptr);
  EXPECT_EQ(nav->depth(), 2);
}

TEST_F(HomeScreenTest, ADropOpensTheFirstFileAndWaitsForItsReader) {
  start();
  const QString one = writeFile(QStringLiteral("one.md"), QByteArray("# one\n\nfirst text\n"));
  const QString two = writeFile(QStringLiteral("two.txt"), QByteArray("second\n"));
  const QString three = writeFile(QStringLiteral("README"), QByteArray("third\n"));
  drop({three, one, two});
  EXPECT_EQ(snack(), QStringLiteral("3개 중 첫 파일만 엽니다"));
  ASSERT_NE(readerOf(three), nullptr);
  EXPECT_EQ(store.allBooks().size(), 1);

  nav->popToRoot();
  SnackBarHost::of(&window)->removeAll();
  drop({one});
  ASSERT_NE(readerOf(one), nullptr);
  EXPECT_TRUE(snack().isEmpty());
}

TEST_F(HomeScreenTest, BinaryLookingFileAsksFirstBothWays) {
  start();
  // Control characters among letters: valid UTF-8, but no plain text.
  QByteArray bytes;
  for (int i = 0; i < 600; ++i)
    bytes += char(i % 3 == 0 ? 1 + i % 8 : 'a' + i % 26);
  ASSERT_TRUE(openTextBytes(bytes).looksBinary);
  ASSERT_FALSE(openTextBytes(bytes).needsEncodingChoice());
  const QString path = writeFile(QStringLiteral("data.bin"), bytes);

  drop({path});
  QDialog *ask = openConfirmation();
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->findChild<QLabel *>(QStringLiteral("title"))->text(),
            QStringLiteral("평문 텍스트가 아닌 것 같습니다"));
  EXPECT_TRUE(
      ask->findChild<QLabel *>(QStringLiteral("message"))->text().startsWith(QStringLiteral("data\n\n")));
  EXPECT_EQ(ask->findChild<QPushButton *>(QStringLiteral("actionButton"))->text(), QStringLiteral("열기"));
  ask->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
  ASSERT_TRUE(test::drainQueue()); // the open resumed with the answer and ended
  EXPECT_EQ(nav->top(), home);
  EXPECT_TRUE(store.allBooks().isEmpty());

  drop({path});
  ask = openConfirmation();
  ASSERT_NE(ask, nullptr);
  ask->findChild<QPushButton *>(QStringLiteral("actionButton"))->click();
  ASSERT_NE(readerOf(path), nullptr);
  ASSERT_EQ(store.allBooks().size(), 1);
  EXPECT_EQ(store.allBooks().first().title, QStringLiteral("data"));
}

TEST_F(HomeScreenTest, UnsureEncodingAsksThroughTheSheet) {
  start();
  const QByteArray latin = "Caf\xE9 cr\xE8me br\xFBl\xE9\x65 na\xEF\x76\x65 fa\xE7\x61\x64\x65\n";
  ASSERT_TRUE(openTextBytes(latin).needsEncodingChoice());
  const QString path = writeFile(QStringLiteral("menu.txt"), latin);

  // Dismissing the sheet stores nothing.
  drop({path});
  EncodingPanel *panel = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    panel = window.findChild<EncodingPanel *>();
    return panel && panel->headLoaded();
  }));
  QTest::keyClick(sheetOf(panel), Qt::Key_Escape);
  ASSERT_TRUE(test::waitUntil([&] { return !hasOpenSheet(&window); }));
  ASSERT_TRUE(test::drainQueue()); // the open resumed with the answer and ended
  EXPECT_EQ(nav->top(), home);
  EXPECT_TRUE(store.allBooks().isEmpty());
  // The dismissed sheet, deleted later, is gone.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChild<EncodingPanel *>(); }, 5000));

  // Choosing latin1 opens the file again with it.
  drop({path});
  ASSERT_TRUE(test::waitUntil([&] {
    panel = window.findChild<EncodingPanel *>();
    return panel && panel->headLoaded() && sheetOf(panel);
  }));
  EncodingRow *latinRow = nullptr;
  for (EncodingRow *row : panel->rows())
    if (row->id() == u"latin1")
      latinRow = row;
  ASSERT_NE(latinRow, nullptr);
  EXPECT_EQ(latinRow->fullPreview(), QString::fromLatin1(latin).replace(u'\n', u' '));
  QTest::mouseClick(latinRow, Qt::LeftButton);
  ReaderScreen *r = readerOf(path);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->view()->book().encoding, QStringLiteral("latin1"));
  ASSERT_EQ(store.allBooks().size(), 1);
  EXPECT_EQ(store.allBooks().first().encoding, QStringLiteral("latin1"));
  EXPECT_EQ(store.allBooks().first().hash, contentHash(normalizeText(QString::fromLatin1(latin))));
}

TEST_F(HomeScreenTest, ReaderClosingWithANeighbourOpensItNextWithTheBars) {
  start();
  const QString first = writeFile(QStringLiteral("serial/001.txt"), serialText(1, 30).toUtf8());
  const QString second = writeFile(QStringLiteral("serial/002.txt"), serialText(1, 30, 2).toUtf8());
  drop({first});
  ReaderScreen *r = readerOf(first);
  ASSERT_NE(r, nullptr);
  FolderNeighbor next;
  next.path = second;
  next.name = QStringLiteral("002.txt");
  next.jump = 40;
  r->popRoute(next);
  ReaderScreen *n = readerOf(second);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(nav->depth(), 2);
  EXPECT_TRUE(n->view()->chrome()->visible());
  // It opens at the line holding the jump offset (past the heading).
  const TextIndex index = openTextBytes(serialText(1, 30, 2).toUtf8()).index;
  EXPECT_EQ(index.lineForOffset(n->view()->position()->offset()), index.lineForOffset(40));
  EXPECT_GT(index.lineForOffset(40), 0);
  EXPECT_EQ(store.allBooks().size(), 2);
}

TEST_F(HomeScreenTest, FoldersOpenInTheExplorerTabOrAsImageBooks) {
  start();
  QDir().mkpath(dir.filePath(QStringLiteral("plain/sub")));
  writeFile(QStringLiteral("plain/sub/notes.txt"), QByteArray("x"));
  const QString plain = dir.filePath(QStringLiteral("plain"));
  auto *explorer = home->explorerTabView();
  ASSERT_NE(explorer, nullptr);

  drop({plain});
  ASSERT_TRUE(test::waitUntil([&] { return explorer->folder() == plain; }));
  EXPECT_EQ(home->currentTab(), int(LibraryScreen::explorerTab));
  EXPECT_EQ(explorer->button(QStringLiteral("pathButton"))->toolTip(), plain);
  EXPECT_FALSE(container->read(explorerOpenRequestProvider).has_value());
  EXPECT_EQ(nav->top(), home);

  // Handed in from outside it ends in the same tab.
  home->tabs()->setCurrentIndex(0);
  incoming.handleCall(QStringLiteral("openFile"), QJsonValue(plain + QStringLiteral("/sub")));
  ASSERT_TRUE(test::waitUntil([&] { return explorer->folder() == plain + QStringLiteral("/sub"); }));
  EXPECT_EQ(home->currentTab(), int(LibraryScreen::explorerTab));

  // A folder with an image somewhere below is an image book.
  writeFile(QStringLiteral("comic/vol1/ch1/p001.JPG"), QByteArray("not really a jpeg"));
  drop({dir.filePath(QStringLiteral("comic"))});
  ASSERT_TRUE(test::waitUntil([&] { return nav->top()->objectName() == u"imageViewer"; }));
  EXPECT_EQ(static_cast<ImageViewerScreen *>(nav->top())->state()->book().localPath,
            dir.filePath(QStringLiteral("comic")));
}

TEST_F(HomeScreenTest, AFileThatCannotBeReadEndsInOneSnackBarLine) {
  start();
  const QString missing = dir.filePath(QStringLiteral("gone.txt"));
  drop({missing});
  ASSERT_TRUE(test::waitUntil([&] { return !snack().isEmpty(); }));
  EXPECT_TRUE(snack().startsWith(QStringLiteral("파일을 열지 못했습니다: "))) << snack().toStdString();
  EXPECT_GT(snack().size(), QStringLiteral("파일을 열지 못했습니다: ").size());
  EXPECT_EQ(nav->top(), home);
  EXPECT_TRUE(store.allBooks().isEmpty());
  // The spinner went with the failure.
  for (QDialog *d : window.findChildren<QDialog *>(QStringLiteral("busyDialog")))
    EXPECT_FALSE(d->isVisible());
}

TEST_F(HomeScreenTest, OpeningAStoredTextAgainKeepsItsRecord) {
  start();
  const QString text = serialText(2);
  const QString path = writeFile(QStringLiteral("again.txt"), text.toUtf8());
  Book b;
  b.hash = contentHash(normalizeText(text));
  b.title = QStringLiteral("my own title");
  b.localPath = QStringLiteral("/elsewhere/again.txt");
  b.encoding = QStringLiteral("cp949");
  b.charCount = 5;
  b.favorite = true;
  b.updatedAt = Instant::fromMillis(1577836800000);
  store.putBook(b);
  store.setFavorite(b.hash, true);

  drop({path});
  ASSERT_NE(readerOf(path), nullptr);
  const std::optional<Book> now = store.book(b.hash);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->title, b.title);
  EXPECT_EQ(now->encoding, b.encoding);
  EXPECT_EQ(now->charCount, 5);
  EXPECT_TRUE(now->favorite);
  EXPECT_EQ(now->localPath, path);
  EXPECT_GT(now->updatedAt, b.updatedAt);
}

} // namespace
