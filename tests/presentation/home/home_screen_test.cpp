/*
 * Runs the home screen in a real window against a temporary store and checks what opening a path
 * leaves behind. A path comes in either through the incoming-file object, before or after the
 * screen exists, or through a simulated drop. Opening goes on in the event loop, so the tests wait
 * for the expected page on top of the navigator and then compare the stored record with one
 * computed from the same text. The container and the screen exist once start() has run, so store
 * seeding may come before it but drops must come after.
 */
#include "presentation/library_screen/library_screen.h"

#include "application/providers/app_providers.h"
#include "application/shell/incoming_file_opens.h"
#include "application/speech/speech_controller.h"
#include "core/text/text_open.h"
#include "data/local/local_store.h"
#include "data/platform/file_association.h"
#include "data/platform/gamepad_input.h"
#include "data/sync/sync_service.h"
#include "presentation/library_screen/home_stand_ins.h"
#include "presentation/reader/encoding_panel.h"
#include "presentation/reader/reader_screen.h"
#include "presentation/root/root_providers.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/navigator.h"
#include "presentation/ui/snack_bar.h"

#include "support/async_wait.h"
#include "support/fake_tts_engine.h"
#include "support/zip_builder.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

using namespace parvel;
using namespace std::chrono_literals;

namespace {

// A serial in Korean: an episode heading every `perEpisode` paragraphs.
QString serialText(int episodes, int paragraphs = 12, int firstEpisode = 1) {
  // Paragraphs take two neighbouring sentences by (e + p) % 4, so episode 0 starts with sentences
  // 0 and 1, and episode 1 with 1 and 2.
  const QString sentences[] = {
      QStringLiteral("아침 안개가 강물 위로 천천히 흩어지고 있었다."),
      QStringLiteral("그는 오래된 다리 난간에 기대어 멀리 산등성이를 바라보았다."),
      QStringLiteral("바람이 불 때마다 갈대밭이 은빛으로 출렁였다."),
      QStringLiteral("작은 찻집의 창가에는 어제 내린 빗방울이 아직 남아 있었다."),
  };
  QString t;
  for (int e = 0; e < episodes; ++e) {
    // The heading number is the only thing firstEpisode changes: serialText(2) and serialText(2,
    // 12, 7) have the same paragraphs under 제1화, 제2화 and 제7화, 제8화. That is enough to give the two
    // texts different content hashes.
    t += QStringLiteral("제%1화\n\n").arg(firstEpisode + e);
    for (int p = 0; p < paragraphs; ++p)
      t += sentences[(e + p) % 4] + u' ' + sentences[(e + p + 1) % 4] + u'\n';
    t += u'\n';
  }
  return t;
}

// Opens successfully but reports no pad state for any index, so hardware attached to the test
// machine cannot steer a reader.
class GamepadStub : public GamepadBackend {
public:
  bool open() override { return true; }
  void update() override {}
  std::optional<PadState> read(int) override { return std::nullopt; }
};

// The transport is never reached: without a session a full sync skips.
class UnusedBackend : public SyncBackend {
public:
  // None of these four is a coroutine, so the error is thrown by the call itself and not when the
  // task is awaited.
  QCoro::Task<> push(PushPayload) override { throw AppError(QStringLiteral("unused")); }
  QCoro::Task<RemoteState> pull(std::optional<Instant>) override { throw AppError(QStringLiteral("unused")); }
  QCoro::Task<> uploadFilePath(QString, QString) override { throw AppError(QStringLiteral("unused")); }
  QCoro::Task<QByteArray> downloadFile(QString) override { throw AppError(QStringLiteral("unused")); }
};

// Keeps the registration in plain flags that a test sets directly to stage a state, and counts the
// calls so a test can tell that a menu action really arrived.
class FakeAssociation : public FileAssociation {
public:
  bool registered = false;
  bool stale = false;
  bool failRegister = false;
  int registers = 0;
  int unregisters = 0;
  bool isRegistered() const override { return registered; }
  bool isStale() const override { return stale; }
  void registerTypes() override {
    // Throws before anything is changed, so a failed registration leaves the counter and both
    // flags as they were.
    if (failRegister)
      throw AppError(QStringLiteral("no applications folder"));
    ++registers;
    registered = true;
    stale = false;
  }
  void unregisterTypes() override {
    ++unregisters;
    registered = false;
  }
};

// Answers the sync service's session question with no, which makes a full sync end as skipped
// before it needs the backend.
QCoro::Task<bool> noSession() {
  co_return false;
}

class HomeScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The store gets its own subfolder, apart from the books that the tests write beside it.
    store.init(dir.filePath(QStringLiteral("support")));
    sync = std::make_shared<SyncService>(store, backend, [] { return noSession(); });
    association = std::make_shared<FakeAssociation>();
    // Installed before any reader can be opened, so that no page starts polling a real pad.
    GamepadInput::setBackend(std::make_unique<GamepadStub>());
    window.resize(640, 800);
    // The window owns the navigator from here on; nav is just a shortcut to it.
    window.setCentralWidget(nav = new Navigator);
    window.show();
  }
  void TearDown() override {
    // Members are destroyed in reverse order, so the container goes before the window. Pages have
    // to leave the navigator here, or they could outlive the container they were built on.
    nav->clear();
    QTest::qWait(30); // pushes answered by the tear-down resume while the fixture lives
    // Input is switched off before its backend is taken away.
    GamepadInput::setActive(false);
    GamepadInput::setBackend(nullptr);
  }

  // The home screen over a container like the application's.
  LibraryScreen *start() {
    // The store and the incoming files are handed over as pointers to fixture members, so a test
    // can seed or inspect the same objects the screen uses. There is no tray, and speech runs on a
    // fake engine without audio output.
    container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        localStoreProvider.overrideWithValue(&store), incomingFilesProvider.overrideWithValue(&incoming),
        windowTrayProvider.overrideWithValue(nullptr), syncServiceProvider.overrideWithValue(sync),
        fileAssociationProvider.overrideWithValue(std::shared_ptr<FileAssociation>(association)),
        ttsControllerProvider.overrideWith([](ProviderRef) {
          return std::make_unique<TtsController>(std::make_unique<parvel::testing::FakeTtsEngine>(), nullptr);
        })});
    home = new LibraryScreen(*container);
    nav->setRoot(home);
    return home;
  }

  QString writeFile(const QString &name, const QByteArray &bytes) {
    // The name may contain folders, as in "books/x.txt"; missing ones are created first because
    // QFile does not create them.
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    // The file is closed when this object goes out of scope, so the bytes are flushed by the time
    // the caller has the path.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }

  // Null while another kind of page is on top, including the home screen itself.
  ReaderScreen *reader() const { return qobject_cast<ReaderScreen *>(nav->top()); }
  // Waits for a reader of that path to be reading on top.
  ReaderScreen *readerOf(const QString &path) {
    // The path is compared as well as the stage, since an earlier reader may still be on top while
    // the next one is being prepared. A timeout yields null, which callers have to check before
    // using the result.
    const bool up = test::waitUntil(
        [&] {
          ReaderScreen *r = reader();
          return r && r->stage() == ReaderScreen::Stage::Reading && r->view()->book().localPath == path;
        },
        10s);
    return up ? reader() : nullptr;
  }

  // Sends the enter and drop events straight to the home screen. The handlers run inside
  // sendEvent, but the opening they start goes on afterwards, so callers must wait for its
  // outcome.
  void drop(const QStringList &paths) {
    auto *mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString &p : paths)
      urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    const QPoint at(home->width() / 2, home->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(home, &enter);
    // In a real drag, a widget that refuses the enter event gets no drop. sendEvent would deliver
    // the drop regardless, so acceptance is checked here.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(home, &dropped);
    // The events do not own the mime data. Both have been handled by now, so nothing may read it
    // later.
    delete mime;
  }

  // Returns the visible confirmation, or null after ten seconds. Visibility matters because an
  // answered dialog can remain a child of the window for a while, and a second question must not
  // be mistaken for the first.
  QDialog *openConfirmation() {
    QDialog *found = nullptr;
    test::waitUntil(
        [&] {
          for (QDialog *d : window.findChildren<QDialog *>(QStringLiteral("confirmDialog")))
            if (d->isVisible())
              found = d;
          return found != nullptr;
        },
        10s);
    return found;
  }

  QString snack() { return SnackBarHost::of(&window)->currentText(); }

  // The order of these members counts: the directory is destroyed last, after the store that keeps
  // its files there, and the sync service goes before the store and backend it was built on.
  QTemporaryDir dir;
  LocalStore store;
  IncomingFileOpens incoming;
  UnusedBackend backend;
  std::shared_ptr<SyncService> sync;
  // Shared with the container, so flags changed by a test are seen by the running screen.
  std::shared_ptr<FakeAssociation> association;
  QMainWindow window;
  Navigator *nav = nullptr;
  std::unique_ptr<ProviderContainer> container;
  LibraryScreen *home = nullptr;
};

TEST_F(HomeScreenTest, FrameShowsItsTabsAndAppBar) {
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
  // Pages are pushed asynchronously, so the object name on top is polled instead of read right
  // after the click.
  ASSERT_TRUE(test::waitUntil([&] { return nav->top()->objectName() == u"statsScreen"; }));
  nav->top()->findChild<QToolButton *>(QStringLiteral("backButton"))->click();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top() == home; }));
  home->accountButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return nav->top()->objectName() == u"accountScreen"; }));
}

TEST_F(HomeScreenTest, ManualSyncWithoutAccountSaysSkippedAndRefreshesTheLibrary) {
  start();
  // Reading the provider now makes it build its list while the store is empty. The single book
  // seen at the end therefore comes from a refresh and not from a first read.
  const QList<Book> before = container->read(libraryProvider);
  EXPECT_TRUE(before.isEmpty());
  Book b;
  b.hash = QString(64, u'a');
  b.title = QStringLiteral("added meanwhile");
  b.updatedAt = Instant::now();
  store.putBook(b);
  bool finished = false;
  // Connected before the click so that a sync finishing at once is not missed.
  QObject::connect(home, &LibraryScreen::syncFinished, [&] { finished = true; });
  home->syncButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return finished; }));
  EXPECT_EQ(snack(), QStringLiteral("동기화 건너뜀 (not signed in)"));
  EXPECT_EQ(container->read(libraryProvider).size(), 1);
}

TEST_F(HomeScreenTest, AssociationMenuFollowsTheRegistration) {
  start();
  QMenu *menu = home->settingsMenu();
  // The entries are rebuilt when the menu is about to show, so this has to run after each change
  // of the association and before an action is triggered. Each entry is rendered as its text, an
  // equals sign and its command.
  auto items = [&] {
    emit menu->aboutToShow();
    QStringList texts;
    for (QAction *a : menu->actions())
      texts << a->text() + u'=' + a->data().toString();
    return texts;
  };
  EXPECT_EQ(items(), QStringList({QStringLiteral("텍스트 파일 연결 등록 (.txt/.md/.log)=register")}));
  // A registration that points to an old location offers both repairing and removing it.
  association->registered = true;
  association->stale = true;
  EXPECT_EQ(items(), QStringList({QStringLiteral("텍스트 파일 연결 재등록 (앱 위치 변경됨)=register"),
                                  QStringLiteral("텍스트 파일 연결 해제=unregister")}));
  association->stale = false;
  EXPECT_EQ(items(), QStringList({QStringLiteral("텍스트 파일 연결 다시 등록=register"),
                                  QStringLiteral("텍스트 파일 연결 해제=unregister")}));

  // Registering tells where the application now appears.
  items();
  // Registration is still set in the fake, so the menu has two entries: the first registers again
  // and the last one removes.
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
  // The entries were rebuilt just before, and the registration is still in place, so the last one
  // is the removal.
  menu->actions().last()->trigger();
  ASSERT_TRUE(test::waitUntil([&] { return association->unregisters == 1; }));
  EXPECT_EQ(snack(), QStringLiteral(".txt 연결을 해제했습니다"));

  // Clears the previous line; otherwise the wait below would end at once on the old text.
  SnackBarHost::of(&window)->removeAll();
  association->failRegister = true;
  items();
  // After the removal the menu holds just the register entry, which now runs into the staged
  // error. Its message is expected behind the prefix.
  menu->actions().first()->trigger();
  ASSERT_TRUE(test::waitUntil([&] { return !snack().isEmpty(); }));
  EXPECT_EQ(snack(), QStringLiteral("연결 설정 실패: no applications folder"));
}

TEST_F(HomeScreenTest, CommandLinePathOpensInTheReaderOnceTheHomeIsShown) {
  const QString text = serialText(3);
  const QString path = writeFile(QStringLiteral("books/강 이야기.txt"), text.toUtf8());
  // Both paths are handed over before the screen exists, so it has to collect them when it is
  // shown. The first does not exist and must not keep the second from opening.
  incoming.init({dir.filePath(QStringLiteral("missing.txt")), path});
  start();
  ReaderScreen *r = readerOf(path);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(incoming.pending().has_value());
  // The busy state may outlast the moment the reader appears, so it is waited for separately.
  EXPECT_TRUE(test::waitUntil([&] { return !home->busy(); }));
  // The home screen and one reader.
  EXPECT_EQ(nav->depth(), 2);

  // A text is keyed by the hash of its normalized characters, not of its file bytes, so the
  // expected key is computed the same way here.
  const QString hash = contentHash(normalizeText(text));
  const std::optional<Book> stored = store.book(hash);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->title, QStringLiteral("강 이야기"));
  EXPECT_EQ(stored->localPath, path);
  EXPECT_EQ(stored->encoding, QStringLiteral("utf-8"));
  EXPECT_EQ(stored->charCount, normalizeText(text).size());
  EXPECT_EQ(stored->type, QStringLiteral("text"));
  const ChapterList chapters = store.bookChapters(hash);
  // Three episodes give three chapters, so index 2 is the last one, 제3화.
  ASSERT_EQ(chapters.size(), 3);
  EXPECT_EQ(chapters[0].title, QStringLiteral("제1화"));
  EXPECT_EQ(chapters[2].title, QStringLiteral("제3화"));
  EXPECT_EQ(r->view()->book().hash, hash);
  EXPECT_FALSE(r->view()->chromeVisible()); // a handed-in file opens without forcing the bars
}

TEST_F(HomeScreenTest, SecondLaunchClosesTheOpenReaderAndOpensItsFile) {
  const QString first = writeFile(QStringLiteral("a.txt"), serialText(2).toUtf8());
  // Starting at episode 7 changes the headings and with them the hash; with equal text both files
  // would share one record.
  const QString second = writeFile(QStringLiteral("b.txt"), serialText(2, 12, 7).toUtf8());
  incoming.init({first});
  start();
  ReaderScreen *a = readerOf(first);
  ASSERT_NE(a, nullptr);
  const QString firstHash = a->view()->book().hash;
  // Nothing is cached while the reader is open, which makes the entry found later evidence of the
  // closing.
  EXPECT_FALSE(store.pageCache(firstHash).has_value());
  // Becomes null by itself when the widget is deleted, so the deletion can be waited for without
  // touching a dangling pointer.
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
  // The two calls follow each other without the event loop running in between, so the second
  // arrives before the first can finish opening.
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
  // The order of the list decides, not the names: README comes first here and has no ending at
  // all, yet it opens as text.
  drop({three, one, two});
  EXPECT_EQ(snack(), QStringLiteral("3개 중 첫 파일만 엽니다"));
  ASSERT_NE(readerOf(three), nullptr);
  // The two files that were passed over must not be stored either.
  EXPECT_EQ(store.allBooks().size(), 1);

  nav->popToRoot();
  // Starting from an empty line lets the last check show that a single file brings no message.
  SnackBarHost::of(&window)->removeAll();
  drop({one});
  ASSERT_NE(readerOf(one), nullptr);
  EXPECT_TRUE(snack().isEmpty());
}

TEST_F(HomeScreenTest, BinaryLookingFileAsksFirstBothWays) {
  start();
  // Control characters among letters: valid UTF-8, but no plain text.
  QByteArray bytes;
  // Every third byte is a control character from 1 to 8, the others are lower-case letters: i = 0
  // gives 1, i = 1 gives 'b', i = 3 gives 4. That makes 200 control characters in 600 bytes,
  // without a zero byte or line break.
  for (int i = 0; i < 600; ++i)
    bytes += char(i % 3 == 0 ? 1 + i % 8 : 'a' + i % 26);
  // Both conditions are needed: the file must look binary, but its encoding must be certain, or
  // the encoding sheet would come into play as well.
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
  // Nothing is expected to happen after a refusal, so there is no event to wait for; the pause
  // gives an unwanted reader time to show up.
  test::spin(100ms);
  EXPECT_EQ(nav->top(), home);
  EXPECT_TRUE(store.allBooks().isEmpty());

  // The refusal is not remembered, so the same file asks again.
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
  // Bytes such as E9 followed by a space are not valid UTF-8. Some plain letters are written as
  // hex escapes because an escape takes in all hex digits that follow: "\xE9" directly before an
  // 'e' would be read as one longer number.
  const QByteArray latin = "Caf\xE9 cr\xE8me br\xFBl\xE9\x65 na\xEF\x76\x65 fa\xE7\x61\x64\x65\n";
  ASSERT_TRUE(openTextBytes(latin).needsEncodingChoice());
  const QString path = writeFile(QStringLiteral("menu.txt"), latin);

  // Dismissing the sheet stores nothing.
  drop({path});
  EncodingPanel *panel = nullptr;
  // The panel loads the head of the file after it appears, so finding the widget alone is not
  // enough.
  ASSERT_TRUE(test::waitUntil([&] {
    panel = window.findChild<EncodingPanel *>();
    return panel && panel->headLoaded();
  }));
  // The key goes to the sheet around the panel, as the sheet is what closes.
  QTest::keyClick(sheetOf(panel), Qt::Key_Escape);
  ASSERT_TRUE(test::waitUntil([&] { return !hasOpenSheet(&window); }));
  test::spin(100ms);
  EXPECT_EQ(nav->top(), home);
  EXPECT_TRUE(store.allBooks().isEmpty());

  // Choosing latin1 opens the file again with it.
  drop({path});
  // The panel is looked up anew and must sit in a sheet, since the pointer from the dismissed one
  // is no longer valid to use.
  ASSERT_TRUE(test::waitUntil([&] {
    panel = window.findChild<EncodingPanel *>();
    return panel && panel->headLoaded() && sheetOf(panel);
  }));
  EncodingRow *latinRow = nullptr;
  for (EncodingRow *row : panel->rows())
    if (row->id() == u"latin1")
      latinRow = row;
  ASSERT_NE(latinRow, nullptr);
  // The preview is a single line, so the line break at the end shows as a space.
  EXPECT_EQ(latinRow->fullPreview(), QString::fromLatin1(latin).replace(u'\n', u' '));
  QTest::mouseClick(latinRow, Qt::LeftButton);
  ReaderScreen *r = readerOf(path);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->view()->book().encoding, QStringLiteral("latin1"));
  ASSERT_EQ(store.allBooks().size(), 1);
  EXPECT_EQ(store.allBooks().first().encoding, QStringLiteral("latin1"));
  // The hash is taken from the decoded characters, so the chosen encoding decides under which key
  // the file is stored.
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
  // Closing a reader with a neighbour as its result asks the home screen to open that file next.
  r->popRoute(next);
  ReaderScreen *n = readerOf(second);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(nav->depth(), 2);
  // Moving on inside a folder shows the bars, unlike a file handed in from outside.
  EXPECT_TRUE(n->view()->chromeVisible());
  // It opens at the line holding the jump offset.
  const QString secondText = normalizeText(serialText(1, 30, 2));
  // Searching backwards from 39 finds the last line break before offset 40, and the next character
  // starts the line. In the generated text the heading and blank line fill offsets 0 to 4 and the
  // first paragraph runs past 40, so the line starts at 5.
  EXPECT_EQ(n->view()->position()->offset(), secondText.lastIndexOf(u'\n', 39) + 1);
  // Rules out that the jump was ignored and the reader simply opened at the start.
  EXPECT_GT(n->view()->position()->offset(), 0);
  EXPECT_EQ(store.allBooks().size(), 2);
}

TEST_F(HomeScreenTest, FoldersOpenInTheExplorerTabOrAsImageBooks) {
  start();
  QDir().mkpath(dir.filePath(QStringLiteral("plain/sub")));
  // The folder holds a text and no image, which sends it to the explorer.
  writeFile(QStringLiteral("plain/sub/notes.txt"), QByteArray("x"));
  const QString plain = dir.filePath(QStringLiteral("plain"));
  auto *explorer = home->findChild<ExplorerTabStandIn *>();
  ASSERT_NE(explorer, nullptr);

  drop({plain});
  ASSERT_TRUE(test::waitUntil([&] { return explorer->folder() == plain; }));
  EXPECT_EQ(home->currentTab(), int(LibraryScreen::explorerTab));
  EXPECT_EQ(explorer->findChild<QLabel *>(QStringLiteral("explorerFolder"))->text(), plain);
  // The request is cleared once the explorer has taken it.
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
  EXPECT_EQ(static_cast<ImageBookStandIn *>(nav->top())->path(), dir.filePath(QStringLiteral("comic")));
}

TEST_F(HomeScreenTest, AFileThatCannotBeReadEndsInOneSnackBarLine) {
  start();
  const QString missing = dir.filePath(QStringLiteral("gone.txt"));
  drop({missing});
  ASSERT_TRUE(test::waitUntil([&] { return !snack().isEmpty(); }));
  EXPECT_TRUE(snack().startsWith(QStringLiteral("파일을 열지 못했습니다: "))) << snack().toStdString();
  // Something has to follow the prefix, so the reader learns the cause.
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
  // A record under the same hash as the file, with values that a fresh open would not write, such
  // as 5 characters and cp949. Finding them unchanged shows that the record was kept and not
  // rebuilt.
  Book b;
  b.hash = contentHash(normalizeText(text));
  b.title = QStringLiteral("my own title");
  b.localPath = QStringLiteral("/elsewhere/again.txt");
  b.encoding = QStringLiteral("cp949");
  b.charCount = 5;
  b.favorite = true;
  b.updatedAt = Instant::fromMillis(1577836800000);
  store.putBook(b);
  // The flag is set through its own call too, so the test does not depend on putBook storing it.
  store.setFavorite(b.hash, true);

  drop({path});
  ASSERT_NE(readerOf(path), nullptr);
  const std::optional<Book> now = store.book(b.hash);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->title, b.title);
  EXPECT_EQ(now->encoding, b.encoding);
  EXPECT_EQ(now->charCount, 5);
  EXPECT_TRUE(now->favorite);
  // Just the location and the time of change follow the file that was opened.
  EXPECT_EQ(now->localPath, path);
  EXPECT_GT(now->updatedAt, b.updatedAt);
}

} // namespace
