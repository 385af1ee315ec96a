#pragma once
// The home screen with its real explorer tab over folders built by the test,
// its drive list from a mount table the test gives, and helpers that click
// rows, open menus and answer dialogs the way a person does.

#include "presentation/library_screen/home_fixture.h"

#include "application/explorer/drive_list.h"
#include "application/explorer/explorer_services.h"
#include "data/platform/file_manager_reveal.h"
#include "presentation/explorer/explorer_list_model.h"
#include "presentation/explorer/explorer_tab.h"
#include "presentation/ui/color_scheme.h"

#include <QLineEdit>
#include <QListView>
#include <QPainter>

#include <unistd.h>

namespace parvel::explorer_test {

using namespace std::chrono_literals;
using namespace parvel::home_test;

class ExplorerFixture : public HomeFixture {
protected:
  void SetUp() override {
    HomeFixture::SetUp();
    explorer::Clipboard::instance().clear();
    root = dir.filePath(QStringLiteral("files"));
    QDir().mkpath(root);
    drives = {{QStringLiteral("/"), QStringLiteral("(root)")}, {root, QStringLiteral("TESTDISK")}};
  }
  void TearDown() override {
    explorer::Clipboard::instance().clear();
    HomeFixture::TearDown();
  }

  // The container the explorer runs in: the test's store, drives and file manager.
  std::vector<ProviderOverride> explorerOverrides() {
    return {localStoreProvider.overrideWithValue(&store),
            incomingFilesProvider.overrideWithValue(&incoming),
            windowTrayProvider.overrideWithValue(nullptr),
            syncServiceProvider.overrideWithValue(sync),
            fileAssociationProvider.overrideWithValue(std::shared_ptr<FileAssociation>(association)),
            ttsControllerProvider.overrideWith([](ProviderRef) {
              return std::make_unique<TtsController>(std::make_unique<parvel::testing::FakeTtsEngine>(),
                                                     nullptr);
            }),
            explorer::driveSourceProvider.overrideWith(
                [this](ProviderRef) { return explorer::DriveSource([this] { return drives; }); }),
            explorer::fileManagerRevealProvider.overrideWith([this](ProviderRef) { return reveal; })};
  }

  // The home screen on its explorer tab.
  ExplorerTab *startExplorer() {
    container = std::make_unique<ProviderContainer>(explorerOverrides());
    home = new LibraryScreen(*container);
    nav->setRoot(home);
    home->tabs()->setCurrentIndex(LibraryScreen::explorerTab);
    tab = home->findChild<ExplorerTab *>();
    EXPECT_NE(tab, nullptr);
    settle();
    return tab;
  }

  // Waits until no listing or search runs and no busy dialog is open.
  void settle() {
    drain();
    ASSERT_TRUE(test::waitUntil([&] { return !tab->listing() && !tab->searching() && !busyOpen(); }, 30s));
    EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
  }
  // Delivers what is posted (the tab runs a tap's action after the event).
  static void drain() {
    for (int i = 0; i < 3; ++i)
      QCoreApplication::processEvents();
  }
  bool busyOpen() const {
    for (const QString &name : {QStringLiteral("busyDialog"), QStringLiteral("transferDialog")})
      for (QDialog *d : window.findChildren<QDialog *>(name))
        if (d->isVisible())
          return true;
    return false;
  }

  void go(const QString &path) {
    tab->enter(path);
    settle();
  }

  QString make(const QString &rel, const QByteArray &bytes = "x") {
    const QString path = root + u'/' + rel;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  QString folder(const QString &rel) {
    QDir().mkpath(root + u'/' + rel);
    return root + u'/' + rel;
  }
  void link(const QString &target, const QString &rel) {
    ASSERT_EQ(
        ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(root + u'/' + rel).constData()),
        0);
  }

  QStringList rowTitles() const {
    QStringList out;
    for (int i = 0; i < tab->model()->rowCount(); ++i)
      out << tab->model()->row(i).title;
    return out;
  }
  int rowOf(const QString &title) const {
    for (int i = 0; i < tab->model()->rowCount(); ++i)
      if (tab->model()->row(i).title == title)
        return i;
    return -1;
  }
  QPoint rowPoint(int row, bool actions = false) {
    tab->list()->scrollTo(tab->model()->index(row));
    const QRect r = tab->list()->visualRect(tab->model()->index(row));
    return actions ? ExplorerRowDelegate::actionsRect(r).center() : QPoint(r.left() + 80, r.center().y());
  }
  // A tap on the row's title.
  void tap(const QString &title) {
    const int row = rowOf(title);
    ASSERT_GE(row, 0) << title.toStdString();
    QTest::mouseClick(tab->list()->viewport(), Qt::LeftButton, {}, rowPoint(row));
    drain();
  }
  // A press held until selection mode starts.
  void longPress(const QString &title) {
    const int row = rowOf(title);
    ASSERT_GE(row, 0);
    const QPoint at = rowPoint(row);
    QTest::mousePress(tab->list()->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(test::waitUntil([&] { return tab->selectMode(); }, 10s));
    QTest::mouseRelease(tab->list()->viewport(), Qt::LeftButton, {}, at);
    drain();
  }
  // The row's actions button, then one of its actions.
  QMenu *actionsOf(const QString &title) {
    const int row = rowOf(title);
    EXPECT_GE(row, 0) << title.toStdString();
    if (row < 0)
      return nullptr;
    QMenu *before = tab->actionMenu();
    QTest::mouseClick(tab->list()->viewport(), Qt::LeftButton, {}, rowPoint(row, true));
    EXPECT_TRUE(test::waitUntil(
        [&] { return tab->actionMenu() && tab->actionMenu() != before && tab->actionMenu()->isVisible(); }));
    return tab->actionMenu();
  }
  static QStringList values(QMenu *menu) {
    QStringList out;
    for (QAction *a : menu->actions())
      if (!a->isSeparator())
        out << a->data().toString();
    return out;
  }
  static void choose(QMenu *menu, const QString &value) {
    for (QAction *a : menu->actions())
      if (a->data().toString() == value) {
        a->trigger();
        menu->close();
        return;
      }
    ADD_FAILURE() << "no menu value " << value.toStdString();
  }
  void act(const QString &title, const QString &value) {
    if (QMenu *m = actionsOf(title))
      choose(m, value);
  }
  // A toolbar menu as it opens (its items are built then) and one choice.
  QMenu *toolbarMenu(const char *button) {
    QToolButton *b = tab->button(QString::fromLatin1(button));
    EXPECT_NE(b, nullptr);
    QMenu *menu = b->menu();
    emit menu->aboutToShow();
    return menu;
  }
  void pick(const char *button, const QString &value) {
    choose(toolbarMenu(button), value);
    EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
    settle();
  }
  void click(const char *button) {
    QToolButton *b = tab->button(QString::fromLatin1(button));
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isVisible()) << button;
    QTest::mouseClick(b, Qt::LeftButton);
    drain();
  }
  // Waits for the snack bar to show a line that begins so.
  bool snackStarts(const QString &start) {
    return test::waitUntil([&] { return snack().startsWith(start); }, 30s);
  }

  QDialog *dialogNamed(const QString &name) {
    QDialog *found = nullptr;
    test::waitUntil(
        [&] {
          for (QDialog *d : window.findChildren<QDialog *>(name))
            if (d->isVisible())
              found = d;
          return found != nullptr;
        },
        10s);
    return found;
  }
  // Types the answer into a text question and presses its action button.
  void answer(const QString &dialog, const QString &text) {
    QDialog *d = dialogNamed(dialog);
    ASSERT_NE(d, nullptr) << dialog.toStdString();
    auto *field = d->findChild<QLineEdit *>(QStringLiteral("field"));
    field->selectAll();
    QTest::keyClicks(field, text);
    EXPECT_EQ(field->text(), text);
    QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("actionButton")), Qt::LeftButton);
  }
  void confirmYes() {
    QDialog *d = openConfirmation();
    ASSERT_NE(d, nullptr);
    QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("actionButton")), Qt::LeftButton);
  }
  // Waits for the n-th busy job to end and its refresh to land.
  void jobDone(int n) {
    ASSERT_TRUE(test::waitUntil([&] { return tab->jobsDone() >= n; }, 60s)) << "job " << n;
    settle();
  }

  // The window with any open popup menus painted over it.
  QImage shot() {
    QImage image = window.grab().toImage();
    QPainter p(&image);
    for (QMenu *m : window.findChildren<QMenu *>())
      if (m->isVisible())
        p.drawPixmap(window.mapFromGlobal(m->mapToGlobal(QPoint(0, 0))), m->grab());
    return image;
  }
  static QString artifacts() {
    const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
    QDir().mkpath(out);
    return out;
  }

  QString root;
  QList<explorer::Drive> drives;
  std::shared_ptr<FileManagerReveal> reveal;
  ExplorerTab *tab = nullptr;
};

} // namespace parvel::explorer_test
