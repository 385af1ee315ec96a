// The explorer with names a lossy decode would confuse, a big paste with its
// progress dialog, and a window that narrows or changes its language.
#include "explorer_fixture.h"

#include "application/async/spawn.h"
#include "core/util/native_names.h"
#include "presentation/root/app_root.h"
#include "presentation/root/language_screen.h"
#include "support/async_wait.h"
#include "support/screenshot.h"

#include <QGuiApplication>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyleHints>
#include <QTabBar>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

using namespace parvel;
using namespace parvel::explorer_test;

namespace {

class ExplorerNamesTest : public ExplorerFixture {
protected:
  QByteArray nativeRoot() const { return nativePath(root); }
  void makeRaw(const QByteArray &name, const QByteArray &content) {
    const int fd = ::open((nativeRoot() + '/' + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
  }
  QByteArray readRaw(const QByteArray &name) {
    QFile f;
    const int fd = ::open((nativeRoot() + '/' + name).constData(), O_RDONLY);
    if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
      return "<missing>";
    return f.readAll();
  }
  // A desktop double-click on a row, as the window system hands it over:
  // press and release, then a second press and release at the same point
  // within the platform's double-click interval. The events carry their own
  // times, so none passes for real; `between`, when given, runs after the
  // first click has been handled (waiting, say, for what it opened to land);
  // without it the second click comes before the event loop turns again.
  void doubleClickRow(int row, const std::function<void()> &between = {}) {
    QWindow *w = window.windowHandle();
    ASSERT_NE(w, nullptr);
    const QPointF global = tab->list()->viewport()->mapToGlobal(rowPoint(row));
    const QPointF local = w->mapFromGlobal(global);
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    ASSERT_GT(interval, 20);
    const int t0 = QTest::lastMouseTimestamp + 10 * interval;
    const auto send = [&](QEvent::Type type, int at) {
      const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
      qt_handleMouseEvent(w, local, global, held, Qt::LeftButton, type, {}, at);
    };
    send(QEvent::MouseButtonPress, t0);
    send(QEvent::MouseButtonRelease, t0 + interval / 8);
    if (between) {
      drain();
      between();
    }
    send(QEvent::MouseButtonPress, t0 + interval / 2);
    send(QEvent::MouseButtonRelease, t0 + interval / 2 + interval / 8);
    drain();
    QTest::lastMouseTimestamp = t0 + 10 * interval; // later clicks are clicks of their own
  }
  // The window with its open dialogs painted where they stand.
  QImage shotWithDialogs() {
    QImage image = shot();
    QPainter p(&image);
    for (QDialog *d : window.findChildren<QDialog *>())
      if (d->isVisible())
        p.drawPixmap(window.mapFromGlobal(d->mapToGlobal(QPoint(0, 0))), d->grab());
    return image;
  }
};

// Deleting the row of a name that is not UTF-8 removes exactly that file,
// never its twin that holds a real U+FFFD (a lossy decode gave both rows the
// twin's path).
TEST_F(ExplorerNamesTest, DeletingTheRowOfANameThatIsNotUtf8RemovesExactlyThatFile) {
  makeRaw("twin-\xff.txt", "bytes");
  makeRaw("twin-\xef\xbf\xbd.txt", "replacement");
  makeRaw("rtl \xe2\x80\xae"
          "TXT.exe",
          "rtl");
  makeRaw("line\nbreak.txt", "line");
  startExplorer();
  go(root);
  EXPECT_EQ(rowTitles(),
            (QStringList{QStringLiteral("line\\nbreak.txt"), QStringLiteral("rtl \\u202eTXT.exe"),
                         QStringLiteral("twin-\\xff.txt"), QString::fromUtf8("twin-\xef\xbf\xbd.txt")}));
  act(QStringLiteral("twin-\\xff.txt"), QStringLiteral("delete"));
  QDialog *d = openConfirmation();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLabel *>(QStringLiteral("message"))->text(),
            QStringLiteral("\"twin-\\xff.txt\" 을(를) 삭제합니다. 되돌릴 수 없습니다."));
  confirmYes();
  jobDone(1);
  EXPECT_TRUE(snack().isEmpty()) << snack().toStdString();
  EXPECT_EQ(readRaw("twin-\xff.txt"), "<missing>");
  EXPECT_EQ(readRaw("twin-\xef\xbf\xbd.txt"), "replacement");
  EXPECT_EQ(rowTitles().size(), 3);

  // Opening a name Qt cannot reach is refused with its own line.
  makeRaw("other-\xfe.txt", "x");
  tab->refresh();
  settle();
  tap(QStringLiteral("other-\\xfe.txt"));
  ASSERT_TRUE(test::waitUntil([&] { return !snack().isEmpty(); }));
  EXPECT_EQ(snack(),
            QStringLiteral("이름이 UTF-8이 아니어서 열 수 없습니다. 이름을 바꾼 뒤 여세요: other-\\xfe.txt"));
  EXPECT_EQ(nav->top(), home);

  // The rename dialog holds the name as shown; renaming acts on the bytes.
  act(QStringLiteral("other-\\xfe.txt"), QStringLiteral("rename"));
  answer(QStringLiteral("renameDialog"), QStringLiteral("fixed.txt"));
  jobDone(2);
  EXPECT_EQ(readRaw("fixed.txt"), "x");
  EXPECT_EQ(readRaw("other-\xfe.txt"), "<missing>");

  EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
  parvel::test::checkedShot(&window, shot(), artifacts() + QStringLiteral("/explorer_odd_names_ko.png"));
}

// A double-click on a folder enters it and opens nothing of the listing
// that replaced the one clicked, though a file now lies under the pointer.
TEST_F(ExplorerNamesTest, ADoubleClickOnAFolderOpensNothingOfTheListingThatReplacedIt) {
  make(QStringLiteral("Series/first episode.txt"), "never chosen");
  make(QStringLiteral("Series/second episode.txt"), "never chosen either");
  make(QStringLiteral("chosen.txt"), "chosen");
  window.resize(900, 700);
  startExplorer();
  go(root);
  ASSERT_EQ(rowTitles(), (QStringList{QStringLiteral("Series"), QStringLiteral("chosen.txt")}));
  doubleClickRow(rowOf(QStringLiteral("Series")), [&] {
    // The folder's listing has replaced the one clicked: its first file
    // lies where the folder's row was.
    ASSERT_TRUE(test::waitUntil(
        [&] { return tab->folder() == root + QStringLiteral("/Series") && !tab->listing(); }));
    ASSERT_EQ(rowTitles().value(0), QStringLiteral("first episode.txt"));
  });
  settle();
  EXPECT_EQ(tab->folder(), root + QStringLiteral("/Series"));
  EXPECT_EQ(nav->top(), home) << "a file of the new listing was opened";
  EXPECT_EQ(nav->depth(), 1);
  EXPECT_TRUE(store.allBooks().isEmpty()) << "a file the user never chose went into the library";
  EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
  parvel::test::checkedShot(&window, shot(),
                            artifacts() + QStringLiteral("/explorer_double_click_folder_ko.png"));

  // A single click on a row of the new listing still opens it.
  tap(QStringLiteral("first episode.txt"));
  ASSERT_NE(readerOf(root + QStringLiteral("/Series/first episode.txt")), nullptr);
  nav->maybePop();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }));
  settle();
}

// A double-click on a file opens it once.
TEST_F(ExplorerNamesTest, ADoubleClickOnAFileOpensItOnce) {
  make(QStringLiteral("Series/first episode.txt"), "never chosen");
  make(QStringLiteral("chosen.txt"), "chosen");
  window.resize(900, 700);
  startExplorer();
  go(root);
  doubleClickRow(rowOf(QStringLiteral("chosen.txt")));
  ASSERT_NE(readerOf(root + QStringLiteral("/chosen.txt")), nullptr);
  EXPECT_TRUE(parvel::test::drainQueue(4)); // a second open would have been started by now
  EXPECT_FALSE(busyOpen());
  EXPECT_EQ(nav->depth(), 2) << "the file was opened twice";
  nav->maybePop();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }));
}

// The rename field shows the name with its escapes; edited with them kept,
// the new name keeps those very bytes (a real line break, a byte that is not
// UTF-8), and a name that spells an escape is shown apart from it.
TEST_F(ExplorerNamesTest, ARenameThatKeepsTheEscapesKeepsTheBytes) {
  makeRaw("line\nbreak.txt", "real line break");
  makeRaw("line\\nbreak.txt", "backslash and n");
  makeRaw("twin-\xff.txt", "byte");
  makeRaw("twin-\\xff.txt", "backslash, x, f, f");
  startExplorer();
  go(root);
  EXPECT_EQ(rowTitles(),
            (QStringList{QStringLiteral("line\\nbreak.txt"), QStringLiteral("line\\\\nbreak.txt"),
                         QStringLiteral("twin-\\\\xff.txt"), QStringLiteral("twin-\\xff.txt")}));
  const struct {
    QString shown, typed;
    QByteArray before, after, content;
  } cases[] = {
      {QStringLiteral("line\\nbreak.txt"), QStringLiteral("line\\nbreak 2.txt"), "line\nbreak.txt",
       "line\nbreak 2.txt", "real line break"},
      {QStringLiteral("line\\\\nbreak.txt"), QStringLiteral("line\\\\nbreak 2.txt"), "line\\nbreak.txt",
       "line\\nbreak 2.txt", "backslash and n"},
      {QStringLiteral("twin-\\xff.txt"), QStringLiteral("twin-\\xff 2.txt"), "twin-\xff.txt",
       "twin-\xff 2.txt", "byte"},
      {QStringLiteral("twin-\\\\xff.txt"), QStringLiteral("twin-\\\\xff 2.txt"), "twin-\\xff.txt",
       "twin-\\xff 2.txt", "backslash, x, f, f"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shown.toStdString());
    const int before = tab->jobsDone();
    act(c.shown, QStringLiteral("rename"));
    QDialog *d = dialogNamed(QStringLiteral("renameDialog"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QLineEdit *>(QStringLiteral("field"))->text(), c.shown);
    answer(QStringLiteral("renameDialog"), c.typed);
    jobDone(before + 1);
    EXPECT_TRUE(snack().isEmpty()) << snack().toStdString();
    EXPECT_EQ(readRaw(c.after), c.content);
    EXPECT_EQ(readRaw(c.before), "<missing>");
  }
  EXPECT_EQ(rowTitles(),
            (QStringList{QStringLiteral("line\\nbreak 2.txt"), QStringLiteral("line\\\\nbreak 2.txt"),
                         QStringLiteral("twin-\\\\xff 2.txt"), QStringLiteral("twin-\\xff 2.txt")}));

  // A line break or a stray byte that the old name did not hold is refused.
  for (const QString &typed : {QStringLiteral("new\\nline.txt"), QStringLiteral("new\\xfe.txt")}) {
    const int before = tab->jobsDone();
    act(QStringLiteral("twin-\\xff 2.txt"), QStringLiteral("rename"));
    answer(QStringLiteral("renameDialog"), typed);
    jobDone(before + 1);
    EXPECT_TRUE(snackStarts(QStringLiteral("작업 실패: "))) << typed.toStdString();
  }
  EXPECT_EQ(readRaw("twin-\xff 2.txt"), "byte");
  EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
  parvel::test::checkedShot(&window, shot(), artifacts() + QStringLiteral("/explorer_escaped_names_ko.png"));
}

// A failure reads in the user's language, with the name as shown.
TEST_F(ExplorerNamesTest, FailuresOfFileCommandsAreInTheUsersLanguage) {
  make(QStringLiteral("a.txt"), "A");
  make(QStringLiteral("b.txt"), "B");
  for (const AppLang lang : {AppLang::ko, AppLang::en}) {
    setAppLang(lang);
    nav->clear();
    container.reset();
    startExplorer();
    go(root);
    const int before = tab->jobsDone();
    act(QStringLiteral("a.txt"), QStringLiteral("rename"));
    answer(QStringLiteral("renameDialog"), QStringLiteral("b.txt"));
    jobDone(before + 1);
    ASSERT_TRUE(test::waitUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), lang == AppLang::ko
                           ? QStringLiteral("작업 실패: 'b.txt' 항목이 이미 있습니다")
                           : QStringLiteral("Operation failed: An item named 'b.txt' already exists"));
    explorer::Clipboard::instance().set(false, {root + QStringLiteral("/gone.txt")});
    click("pasteButton");
    jobDone(before + 2);
    EXPECT_EQ(snack(), lang == AppLang::ko
                           ? QStringLiteral("작업 실패: 'gone.txt'을(를) 복사할 수 없습니다: 항목이 없습니다")
                           : QStringLiteral("Operation failed: Can't copy 'gone.txt': no such item"));
    explorer::Clipboard::instance().clear();
  }
  setAppLang(AppLang::ko);
}

// A big paste shows what it copies and how far it is; Esc cancels it and no
// file is left under the destination name.
TEST_F(ExplorerNamesTest, ABigPasteShowsItsProgressAndEscCancelsIt) {
  const QString big = folder(QStringLiteral("src")) + QStringLiteral("/big.bin");
  const int fd = ::open(QFile::encodeName(big).constData(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, qint64(4) << 30), 0); // 4 GB, sparse
  ::close(fd);
  const QString dst = folder(QStringLiteral("dst"));
  for (const AppLang lang : {AppLang::ko, AppLang::en}) {
    for (const bool dark : {false, true}) {
      setAppLang(lang);
      applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
      nav->clear();
      container.reset();
      startExplorer();
      go(dst);
      explorer::Clipboard::instance().set(false, {big});
      const int before = tab->jobsDone();
      click("pasteButton");
      ASSERT_TRUE(test::waitUntil(
          [&] {
            TransferDialog *t = tab->transferDialog();
            return t && t->isVisible() && t->progressBar()->maximum() == 1000 &&
                   t->progressBar()->value() >= 5;
          },
          60s));
      TransferDialog *t = tab->transferDialog();
      EXPECT_EQ(t->itemText(), lang == AppLang::ko ? QStringLiteral("복사 중: big.bin")
                                                   : QStringLiteral("Copying: big.bin"));
      EXPECT_TRUE(t->progressText().contains(QStringLiteral(" / 4.00GB"))) << t->progressText().toStdString();
      const QString tag =
          QStringLiteral("%1_%2").arg(lang == AppLang::ko ? QStringLiteral("ko") : QStringLiteral("en"),
                                      dark ? QStringLiteral("dark") : QStringLiteral("light"));
      EXPECT_TRUE(
          shotWithDialogs().save(artifacts() + QStringLiteral("/explorer_paste_progress_%1.png").arg(tag)));
      EXPECT_FALSE(QFile::exists(dst + QStringLiteral("/big.bin")));
      QTest::keyClick(t, Qt::Key_Escape);
      jobDone(before + 1);
      EXPECT_EQ(snack(), lang == AppLang::ko ? QStringLiteral("붙여넣기를 취소했습니다")
                                             : QStringLiteral("Paste cancelled"));
      EXPECT_EQ(QDir(dst).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
      EXPECT_EQ(explorer::Clipboard::instance().count(), 1) << "a cancelled copy stays on the clipboard";
      explorer::Clipboard::instance().clear();
    }
  }
  setAppLang(AppLang::ko);
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
}

// Rows follow the list's width when the window narrows: the actions button
// stays in sight and no horizontal scroll bar appears.
TEST_F(ExplorerNamesTest, RowsFollowTheListWidthWhenTheWindowNarrows) {
  for (int i = 0; i < 30; ++i)
    make(QStringLiteral("a rather long file name for the row number %1.txt").arg(i, 2, 10, QLatin1Char('0')));
  window.resize(1100, 700);
  startExplorer();
  go(root);
  ASSERT_TRUE(test::waitUntil([&] { return tab->list()->viewport()->width() > 1000; }));
  window.resize(520, 700);
  ASSERT_TRUE(test::waitUntil([&] { return tab->list()->viewport()->width() < 540; }));
  QCoreApplication::processEvents();
  const int vw = tab->list()->viewport()->width();
  for (int row : {0, 10, 29})
    EXPECT_LE(tab->list()->visualRect(tab->model()->index(row)).right(), vw) << row;
  EXPECT_EQ(tab->list()->horizontalScrollBar()->maximum(), 0);
  EXPECT_FALSE(tab->list()->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
  parvel::test::checkedShot(&window, shot(), artifacts() + QStringLiteral("/explorer_narrow_ko.png"));
}

// After the language is switched on its settings page, the whole window is
// built again and the explorer tab waits, built, behind the books tab; when
// the reader opens it, the path is elided to the width its button has then,
// not to the width of a button not yet laid out.
TEST_F(ExplorerNamesTest, ThePathIsElidedToTheSpaceItHasAfterALanguageSwitch) {
  const QString deep = folder(QStringLiteral("Library/Novels/Fantasy/Series One/Volume 2"));
  store.saveSettings(QStringLiteral("lang"), QJsonObject{{QStringLiteral("code"), QStringLiteral("ko")}});
  std::vector<ProviderOverride> overrides = explorerOverrides();
  overrides.push_back(signedInProvider.overrideWith(
      [](ProviderRef) -> QCoro::Task<bool> { return []() -> QCoro::Task<bool> { co_return true; }(); }));
  container = std::make_unique<ProviderContainer>(std::move(overrides));
  window.resize(1100, 700);
  auto *app = new App(*container);
  window.setCentralWidget(app); // the fixture's own navigator goes
  nav = nullptr;
  const auto homeShown = [&] {
    return test::waitUntil([&] {
      nav = app->navigator();
      home = nav ? qobject_cast<LibraryScreen *>(nav->top()) : nullptr;
      return home && home->isVisible();
    });
  };
  ASSERT_TRUE(homeShown());
  // The reader goes to the deep folder.
  home->tabs()->setCurrentIndex(LibraryScreen::explorerTab);
  tab = home->explorerTabView();
  settle();
  go(deep);
  for (const AppLang lang : {AppLang::en, AppLang::ko}) {
    SCOPED_TRACE(lang == AppLang::ko ? "ko" : "en");
    // The language's own page, as its settings row opens it.
    spawn(nav->push<bool>(new LanguageScreen(*container, false)));
    LanguageScreen *languages = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
      languages = qobject_cast<LanguageScreen *>(nav->top());
      return languages && languages->isVisible();
    }));
    const int builds = app->builds();
    LanguageRow *row = nullptr;
    for (LanguageRow *r : languages->rows())
      if (r->lang() == lang)
        row = r;
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return app->builds() == builds + 1; }));
    ASSERT_TRUE(homeShown());
    EXPECT_EQ(appLang(), lang);
    // The explorer tab is built out of sight, then the reader opens it.
    ASSERT_TRUE(test::waitUntil([&] { return home->findChild<ExplorerTab *>() != nullptr; }));
    tab = home->findChild<ExplorerTab *>();
    ASSERT_TRUE(test::waitUntil([&] { return tab->folder() == deep && !tab->listing(); }));
    QTabBar *bar = home->tabs()->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(LibraryScreen::explorerTab).center());
    QToolButton *path = tab->button(QStringLiteral("pathButton"));
    // Laid out and its resize delivered.
    ASSERT_TRUE(test::waitUntil([&] {
      return tab->isVisible() && path->isVisible() && path->width() > 600 &&
             !path->testAttribute(Qt::WA_PendingResizeEvent);
    }));
    EXPECT_EQ(path->text(), deep) << "the path fits in " << path->width() << " px";
    EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
    parvel::test::checkedShot(
        &window, shot(),
        artifacts() + QStringLiteral("/explorer_path_%1.png")
                          .arg(lang == AppLang::ko ? QStringLiteral("ko") : QStringLiteral("en")));
  }
  window.setCentralWidget(nav = new Navigator);
  tab = nullptr;
  home = nullptr;
  container.reset();
  setAppLang(AppLang::ko);
}

} // namespace
