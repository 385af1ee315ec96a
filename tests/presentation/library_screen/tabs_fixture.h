/*
 * Wires an API client, a REST backend and a sync service to a local fake server on top of the home
 * fixture, and collects provider overrides that lead the tabs to the fixture's own picker and key
 * store. Tests seed the shared store with addBook and addProgress, then press rows with mouse
 * events at computed points and read titles, menu values and dialogs back from the widgets. The
 * picker's answers have to be queued before the click that asks for them.
 */
#pragma once
// The home screen with its real books and folder tabs over a store filled by
// the test: the sync service talks to FakeService on 127.0.0.1, the pickers
// answer from a queue, the recognition keys come from memory.

#include "home_fixture.h"

#include "application/library/library_format.h"
#include "application/library/library_list_model.h"
#include "application/library/library_scans.h"
#include "application/library/scan_entry_model.h"
#include "application/ocr/ocr_providers.h"
#include "data/local/formats/book_identity.h"
#include "data/local/store/sqlite_db.h"
#include "data/remote/api_client.h"
#include "data/sync/sync_backend.h"
#include "presentation/library_screen/books_tab.h"
#include "presentation/library_screen/folder_tab.h"
#include "presentation/library_screen/library_rows.h"
#include "presentation/library_screen/path_picker.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/linear_progress.h"

#include "support/fake_service.h"
#include "support/memory_secret_store.h"
#include "support/page_fixtures.h"
#include "support/screenshot.h"

#include <QLineEdit>
#include <QList>
#include <QSignalSpy>

namespace parvel::home_test {

// Answers the pickers from a queue (none once it is empty) and records the titles asked.
class QueuePicker : public PathPicker {
public:
  // Taken from the front, one per question, by file and folder pickers alike, so they are queued
  // in the order asked. An entry may itself be nullopt, which the asker cannot tell from an empty
  // queue.
  QList<std::optional<QString>> answers;
  QStringList titles;
  QCoro::Task<std::optional<QString>> pickFolder(QWidget *, QString title) override {
    // The prefix keeps the two pickers apart in titles: asking for a folder with "Books" records
    // "folder:Books".
    return next(QStringLiteral("folder:") + title);
  }
  QCoro::Task<std::optional<QString>> pickFile(QWidget *, QString title) override {
    return next(QStringLiteral("file:") + title);
  }

private:
  // Holds no co_await, so the answer is there without a turn of the event loop.
  QCoro::Task<std::optional<QString>> next(QString title) {
    titles.append(title);
    std::optional<QString> a = answers.isEmpty() ? std::nullopt : answers.takeFirst();
    co_return a;
  }
};

class TabsFixture : public HomeFixture {
protected:
  void SetUp() override {
    HomeFixture::SetUp();
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
    // The fake and the client's secret store must hold the same pair, or the client would present
    // tokens the fake was never given.
    service.setTokens(QStringLiteral("A1"), QStringLiteral("R1"));
    secrets.values = {{QStringLiteral("access"), QStringLiteral("A1")},
                      {QStringLiteral("refresh"), QStringLiteral("R1")}};
    ApiClient::Options o;
    o.baseUrl = service.baseUrl();
    // One pair of limits serves plain requests, uploads and downloads.
    o.timeouts = o.uploadTimeouts = o.downloadTimeouts = {5s, 5s};
    api = std::make_unique<ApiClient>(secrets, o);
    rest = std::make_unique<RestSyncBackend>(*api);
    // Built in dependency order: the backend refers to the client and the service to the backend.
    // The lambda reads api at each call, not once here.
    sync = std::make_shared<SyncService>(store, *rest, [this] { return api->hasSession(); });
    // The empty deleters make these shared pointers non-owning: picker and ocrSecrets are members
    // of the fixture, and deleting them through a provider would free them twice.
    extraOverrides = {pathPickerProvider.overrideWith([this](ProviderRef) {
                        return std::shared_ptr<PathPicker>(&picker, [](PathPicker *) {});
                      }),
                      ocrSecretStoreProvider.overrideWith([this](ProviderRef) {
                        return std::shared_ptr<SecretStore>(&ocrSecrets, [](SecretStore *) {});
                      })};
  }
  // The pointer keeps its value while the base tear-down runs and is null afterwards.
  void TearDown() override {
    HomeFixture::TearDown();
    home = nullptr;
  }

  BooksTab *books() { return home->booksTabView(); }
  FolderTab *folders() { return home->folderTabView(); }

  Book addBook(const QString &title, const QString &path, BookKind type = BookKind::text,
               const QString &hash = QString()) {
    Book b;
    // Without a given hash the counter is written as 64 hex digits: the first book gets 63 zeros
    // and a 1, the tenth ends in "a". Pass a hash to make two entries share one.
    b.hash = hash.isEmpty() ? QStringLiteral("%1").arg(++seq_, 64, 16, QChar(u'0')) : hash;
    b.title = title;
    b.localPath = path;
    b.encoding = type == BookKind::epub ? QStringLiteral("epub") : QStringLiteral("utf-8");
    b.charCount = 1000;
    b.type = type;
    b.updatedAt = Instant::now();
    store.putBook(b);
    return b;
  }
  // The age is subtracted from the current UTC time, so 60 means a minute ago and a larger number
  // an older entry.
  void addProgress(const Book &b, qint64 offset, int secondsAgo) {
    ReadingProgress p;
    p.bookHash = b.hash;
    p.charOffset = offset;
    p.updatedAt = Instant::fromDateTime(QDateTime::currentDateTimeUtc().addSecs(-secondsAgo));
    store.putProgress(p);
  }

  // The titles of the book rows in list order.
  QStringList rowTitles() {
    QStringList out;
    for (const Book &b : books()->model()->books())
      out.append(b.title);
    return out;
  }
  // Scrolls first, because a row outside the visible part has no useful rectangle. The result is
  // in viewport coordinates and holds only until the next scroll.
  QRect rowRect(LibraryListView *list, int row) {
    list->scrollTo(list->model()->index(row, 0));
    return list->visualRect(list->model()->index(row, 0));
  }
  void tapRow(LibraryListView *list, int row) {
    const QRect r = rowRect(list, row);
    // Presses 90 pixels in from the left edge at half height, so the row has to be wider than
    // that.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 90, r.center().y()));
  }
  // Opens a row's menu through its button and gives the menu shown.
  QMenu *openRowMenu(int row) {
    const QRect r = rowRect(books()->list(), row);
    QTest::mouseClick(books()->list()->viewport(), Qt::LeftButton, {}, rowgeom::menuRect(r).center());
    // The wait's outcome is not reported: after a time-out this is null or a menu that is not
    // visible, so callers check it.
    QMenu *menu = nullptr;
    test::waitUntil([&] {
      menu = books()->openMenu();
      return menu && menu->isVisible();
    });
    return menu;
  }
  // Reads each action's data, not its label, so the values do not depend on the UI language.
  QStringList menuValues(QMenu *menu) {
    QStringList out;
    for (QAction *a : menu->actions())
      if (!a->isSeparator())
        out.append(a->data().toString());
    return out;
  }
  // Chooses the item with that value; waits for the command to end.
  void choose(QMenu *menu, const QString &value) {
    for (QAction *a : menu->actions())
      if (a->data().toString() == value) {
        // trigger() does not close the menu showing the action, so it is hidden by hand first.
        menu->hide();
        a->trigger();
        return;
      }
    ADD_FAILURE() << "no menu item " << value.toStdString();
  }
  // Answers the open confirmation.
  void answer(bool yes) {
    QDialog *d = openConfirmation();
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(d, nullptr);
    d->findChild<QPushButton *>(yes ? QStringLiteral("actionButton") : QStringLiteral("cancelButton"))
        ->click();
  }
  // Visibility is checked because a closed dialog can still be a child of the window.
  bool dialogShown() {
    for (QDialog *d : window.findChildren<QDialog *>(QStringLiteral("confirmDialog")))
      if (d->isVisible())
        return true;
    return false;
  }
  // Makes the store refuse a statement kind on a table from now on.
  void refuse(const char *when, const char *table) {
    // Opens a second connection to the store's file. The trigger becomes part of the schema, so it
    // also binds the store's own connection.
    SqliteDb raw = SqliteDb::open(store.supportPath() + QStringLiteral("/parvel.db"));
    // For INSERT on a table t this makes refuse_INSERT_t. ABORT undoes the refused statement and
    // makes it fail. The same pair twice is an error, as the name is taken.
    const QByteArray sql =
        QStringLiteral("CREATE TRIGGER refuse_%1_%2 BEFORE %1 ON %2 BEGIN SELECT RAISE(ABORT, "
                       "'refused by the test'); END")
            .arg(QString::fromLatin1(when), QString::fromLatin1(table))
            .toUtf8();
    raw.exec(sql.constData());
  }
  QString shotDir() {
    const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
    QDir().mkpath(out);
    return out;
  }
  void shoot(const QString &name) {
    EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
    parvel::test::savedShot(&window, shotDir() + u'/' + name + QStringLiteral(".png"));
  }

  test::FakeService service;
  test::MemorySecretStore secrets;
  test::MemorySecretStore ocrSecrets;
  // Members are destroyed from the bottom up, so rest goes before the client it refers to, and the
  // client before secrets.
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<RestSyncBackend> rest;
  QueuePicker picker;

private:
  // Raised before use, so the first generated hash is 1 and no two are alike within a test.
  int seq_ = 0;
};

} // namespace parvel::home_test
