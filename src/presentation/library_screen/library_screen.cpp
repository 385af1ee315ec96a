#include "presentation/library_screen/library_screen.h"

#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "application/shell/incoming_file_opens.h"
#include "application/shell/open_with.h"
#include "application/shell/sync_now.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "core/util/log_categories.h"
#include "core/util/native_names.h"
#include "core/util/startup_gate.h"
#include "core/util/startup_trace.h"
#include "presentation/account/account_screen.h"
#include "presentation/explorer/explorer_tab.h"
#include "presentation/library_screen/books_tab.h"
#include "presentation/library_screen/folder_tab.h"
#include "presentation/library_screen/open_routines.h"
#include "presentation/ocr/ocr_settings_screen.h"
#include "presentation/root/root_providers.h"
#include "presentation/shell/window_tray_service.h"
#include "presentation/stats/stats_screen.h"
#include "presentation/ui/dialogs.h"
#include "presentation/ui/icons.h"
#include "presentation/ui/snack_bar.h"

#include <QDebug>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <utility>

namespace parvel {

namespace {

using namespace std::chrono_literals;

QToolButton *barButton(QWidget *parent, const char *objectName, const QString &tooltip, const QIcon &icon) {
  auto *b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(objectName));
  b->setToolTip(tooltip);
  b->setAccessibleName(tooltip);
  b->setIcon(icon);
  b->setIconSize(QSize(24, 24));
  b->setAutoRaise(true);
  return b;
}

// A tab's content, built inside the slot the tab widget already holds: a tree
// built apart is styled again, widget by widget, when it is put in. A child
// added to a shown slot would show only later, so it is shown at once.
template <class Tab> Tab *buildInSlot(QTabWidget *tabs, int index, ProviderContainer &ref) {
  QWidget *slot = tabs->widget(index);
  auto *tab = new Tab(ref, slot);
  slot->layout()->addWidget(tab);
  tab->show();
  return tab;
}

// Runs fn once the window has next painted, after what that paint queued
// (its flush's follow-ups): a widget repaint comes as the window's
// low-priority update request, the first frame as its exposure; a queued
// call alone would run before either.
class AfterNextPaint : public QObject {
public:
  AfterNextPaint(QWidget *window, QObject *context, std::function<void()> fn)
      : QObject(context), window_(window), fn_(std::move(fn)) {
    window_->installEventFilter(this);
    window_->windowHandle()->installEventFilter(this);
  }

  bool eventFilter(QObject *watched, QEvent *event) override {
    const bool paints = (watched == window_ && event->type() == QEvent::UpdateRequest) ||
                        (event->type() == QEvent::Expose && window_ && window_->windowHandle() == watched &&
                         window_->windowHandle()->isExposed());
    if (paints && fn_) {
      window_->removeEventFilter(this);
      window_->windowHandle()->removeEventFilter(this);
      QObject *context = parent();
      QTimer::singleShot(0, context,
                         [context, fn = std::exchange(fn_, {})] { QTimer::singleShot(0, context, fn); });
      deleteLater();
    }
    return false;
  }

private:
  QPointer<QWidget> window_;
  std::function<void()> fn_;
};

QStringList droppedPaths(const QMimeData *mime) {
  QStringList out;
  if (!mime)
    return out;
  for (const QUrl &url : mime->urls())
    if (url.isLocalFile())
      out << url.toLocalFile();
  return out;
}

} // namespace

LibraryScreen::LibraryScreen(ProviderContainer &ref, QWidget *parent) : Page(parent), ref_(ref) {
  setObjectName(QStringLiteral("libraryScreen"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The tab area accepts dropped files.
  setAcceptDrops(true);

  explorerRequest_ = ref_.listen(explorerOpenRequestProvider, [this](const std::optional<QString> &path) {
    if (!path)
      return;
    ensureBody();
    if (switchTab_)
      switchTab_(explorerTab);
  });

  incoming_ = ref_.read(incomingFilesProvider);
  // A file handed in as the home is made (at start, from the command line)
  // is shown over it at once: what the home's first frame would hold is
  // built behind that file's screen instead of before it.
  // A name Qt cannot reach is refused by the open: the home stays in view.
  coveredAtStart_ = incoming_ && incoming_->pending() && !holdsForeignBytes(*incoming_->pending()) &&
                    QFileInfo(*incoming_->pending()).isFile();
  if (!coveredAtStart_)
    ensureBody();
  if (incoming_) {
    connect(incoming_, &IncomingFileOpens::pendingChanged, this, [this] { onIncoming(); });
    connect(incoming_, &IncomingFileOpens::refused, this, [this] { guarded([this] { tellRefusal(); }); });
  }
  // A path from the command line opens once the home screen is shown, in
  // the first turn: no notification is running then to wait for.
  QTimer::singleShot(0, this, [this] {
    guarded([this] { tellRefusal(); });
    if (!busy_ && incoming_ && incoming_->pending())
      spawn(consumeIncoming());
  });
}

// A path handed in that does not open is told, never dropped unseen.
void LibraryScreen::tellRefusal() {
  if (!incoming_)
    return;
  const std::optional<IncomingRefusal> refusal = incoming_->takeRefusal();
  if (!refusal)
    return;
  if (WindowTrayService *tray = ref_.read(windowTrayProvider))
    tray->showWindow(); // the window may be hidden in the tray
  showSnackBar(this, refusalText(*refusal));
}

void LibraryScreen::ensureBody() {
  if (bodyBuilt_)
    return;
  bodyBuilt_ = true;
  auto *layout = static_cast<QVBoxLayout *>(this->layout());
  layout->addWidget(buildAppBar());

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("homeTabs"));
  tabs_->setDocumentMode(true);
  for (const QString &label : {parvel::tr(QStringLiteral("서재")), parvel::tr(QStringLiteral("폴더")),
                               parvel::tr(QStringLiteral("탐색기"))}) {
    auto *slot = new QWidget(tabs_);
    auto *slotLayout = new QVBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    tabs_->addTab(slot, label);
  }
  booksTab_ = buildInSlot<BooksTab>(tabs_, booksTab, ref_);
  // The other two are built once the first frame is shown, or when one is
  // shown before that: the first frame waits only for the books tab.
  layout->addWidget(tabs_, 1);
  // A tab shown again starts afresh, as a tab that was never left.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    guarded([&] {
      if (index == booksTab)
        booksTab_->resetState();
      else if (index == folderTab && folderTab_)
        folderTab_->resetState();
      else if (index == folderTab)
        folderTabView(); // a new tab starts afresh
      else if (index == explorerTab)
        explorerTabView();
    });
  });
  StartupGate::whenOpen(this, [this] {
    QTimer::singleShot(0, this, [this] {
      guarded([this] {
        folderTabView();
        explorerTabView();
      });
    });
  });
  QPointer<QTabWidget> tabs(tabs_);
  switchTab_ = [tabs](int index) {
    if (tabs)
      tabs->setCurrentIndex(index);
  };
}

// The screen the handed-in file opened covers the home: the home's bar and
// tabs are built once that screen has painted, in a turn of their own.
void LibraryScreen::buildBodyBehindTop() {
  Navigator *nav = navigator();
  QWidget *shown = window();
  if (bodyBuilt_ || !nav || nav->top() == this || !shown || !shown->windowHandle() || !shown->isVisible()) {
    ensureBody();
    return;
  }
  new AfterNextPaint(shown, this, [this] { guarded([this] { ensureBody(); }); });
  // Painted once what the new screen queued has run, not at the window's
  // next frame tick.
  QTimer::singleShot(0, this, [shown = QPointer<QWidget>(shown)] {
    if (shown && shown->windowHandle() && shown->windowHandle()->isExposed())
      shown->repaint();
  });
}

void LibraryScreen::showEvent(QShowEvent *event) {
  Page::showEvent(event);
  // Shown without the file's screen over it (that open failed or stopped,
  // or its screen was closed at once).
  if (!coveredAtStart_)
    ensureBody();
}

QTabWidget *LibraryScreen::tabs() {
  ensureBody();
  return tabs_;
}

BooksTab *LibraryScreen::booksTabView() {
  ensureBody();
  return booksTab_;
}

QToolButton *LibraryScreen::syncButton() {
  ensureBody();
  return syncButton_;
}

QToolButton *LibraryScreen::statsButton() {
  ensureBody();
  return statsButton_;
}

QToolButton *LibraryScreen::accountButton() {
  ensureBody();
  return accountButton_;
}

QToolButton *LibraryScreen::settingsButton() {
  ensureBody();
  return settingsButton_;
}

QMenu *LibraryScreen::settingsMenu() {
  ensureBody();
  return settingsMenu_;
}

LibraryScreen::~LibraryScreen() {
  explorerRequest_.cancel();
}

FolderTab *LibraryScreen::folderTabView() {
  ensureBody();
  if (!folderTab_)
    folderTab_ = buildInSlot<FolderTab>(tabs_, folderTab, ref_);
  return folderTab_;
}

ExplorerTab *LibraryScreen::explorerTabView() {
  ensureBody();
  if (!explorerTab_)
    explorerTab_ = buildInSlot<ExplorerTab>(tabs_, explorerTab, ref_);
  return explorerTab_;
}

int LibraryScreen::currentTab() {
  ensureBody();
  return tabs_->currentIndex();
}

QWidget *LibraryScreen::buildAppBar() {
  auto *bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("appBar"));
  auto *row = new QHBoxLayout(bar);
  row->setContentsMargins(16, 8, 8, 8);
  auto *title = new QLabel(QStringLiteral("Parvel"), bar);
  title->setObjectName(QStringLiteral("appTitle"));
  QFont f = title->font();
  f.setPointSizeF(f.pointSizeF() * 1.4);
  title->setFont(f);
  row->addWidget(title);
  row->addStretch(1);

  syncButton_ = barButton(bar, "syncButton", parvel::tr(QStringLiteral("동기화")), icon(Icon::sync));
  statsButton_ = barButton(bar, "statsButton", parvel::tr(QStringLiteral("읽기 통계")), icon(Icon::insights));
  accountButton_ =
      barButton(bar, "accountButton", parvel::tr(QStringLiteral("내 계정")), icon(Icon::accountCircle));
  settingsButton_ =
      barButton(bar, "settingsButton", parvel::tr(QStringLiteral("설정")), icon(Icon::settings));
  settingsMenu_ = new QMenu(settingsButton_);
  settingsMenu_->setObjectName(QStringLiteral("settingsMenu"));
  settingsButton_->setMenu(settingsMenu_);
  settingsButton_->setPopupMode(QToolButton::InstantPopup);
  for (QToolButton *b : {syncButton_, statsButton_, accountButton_, settingsButton_})
    row->addWidget(b);

  connect(syncButton_, &QToolButton::clicked, this, [this] { spawn(syncNow()); });
  connect(statsButton_, &QToolButton::clicked, this, [this] { pushPage(new StatsScreen(ref_)); });
  connect(accountButton_, &QToolButton::clicked, this, [this] {
    pushPage(
        new AccountScreen(ref_, [](ProviderContainer &c) -> Page * { return new OcrSettingsScreen(c); }));
  });
  connect(settingsMenu_, &QMenu::aboutToShow, this, [this] { guarded([this] { buildSettingsMenu(); }); });
  connect(settingsMenu_, &QMenu::triggered, this, [this](QAction *action) {
    const QString value = action->data().toString();
    // The menu closes first; the dialog and the snack bar come after it.
    QTimer::singleShot(0, this, [this, value] { guarded([&] { onAssociationChoice(value); }); });
  });
  return bar;
}

void LibraryScreen::pushPage(Page *page) {
  Navigator *nav = navigator();
  if (!nav) {
    delete page;
    return;
  }
  spawn(nav->push<int>(page));
}

// The items follow the registration as it is now.
void LibraryScreen::buildSettingsMenu() {
  settingsMenu_->clear();
  const OpenWithEntry entry(ref_);
  const bool registered = entry.registered();
  const bool stale = registered && entry.stale();
  QString first = parvel::tr(QStringLiteral("파일 연결 등록 (텍스트·EPUB·PDF·CBZ)"));
  if (registered)
    first = stale ? parvel::tr(QStringLiteral("텍스트 파일 연결 재등록 (앱 위치 변경됨)"))
                  : parvel::tr(QStringLiteral("텍스트 파일 연결 다시 등록"));
  QAction *reg = settingsMenu_->addAction(first);
  reg->setData(QStringLiteral("register"));
  if (registered) {
    QAction *unreg = settingsMenu_->addAction(parvel::tr(QStringLiteral("텍스트 파일 연결 해제")));
    unreg->setData(QStringLiteral("unregister"));
  }
}

void LibraryScreen::onAssociationChoice(const QString &value) {
  OpenWithEntry entry(ref_);
  if (!entry.available())
    return;
  try {
    if (value == u"register") {
      entry.registerTypes();
      showInfo(window(), parvel::tr(QStringLiteral("텍스트 파일 연결 등록 완료")),
               trf(QStringLiteral(
                       "{exts} 파일의 \"연결 프로그램\" 목록에 Parvel이 나타납니다 (데스크톱 항목 "
                       "{entry}).\n\n더블클릭으로 열리게 하려면 파일 관리자에서 파일 우클릭 → 다른 "
                       "프로그램으로 열기 → Parvel을 기본값으로 지정하거나, 터미널에서 실행하세요:\nxdg-mime "
                       "default {entry} {types}"),
                   {{QStringLiteral("exts"), OpenWithEntry::extensions().join(QStringLiteral(", "))},
                    {QStringLiteral("entry"), OpenWithEntry::entryFileName()},
                    {QStringLiteral("types"), OpenWithEntry::mimeTypes().join(u' ')}}));
    } else if (value == u"unregister") {
      entry.unregisterTypes();
      showSnackBar(this, parvel::tr(QStringLiteral("파일 연결을 해제했습니다")));
    }
  } catch (const std::exception &e) {
    showSnackBar(this, trf(QStringLiteral("연결 설정 실패: {err}"), {{QStringLiteral("err"), errorText(e)}}));
  }
}

QCoro::Task<> LibraryScreen::syncNow() {
  QPointer<LibraryScreen> self(this);
  ProviderContainer &ref = ref_;
  // A press during a running synchronisation shares that run.
  QCoro::Task<std::optional<SyncResult>> running = parvel::syncNow(ref);
  const std::optional<SyncResult> synced = co_await std::move(running);
  if (!synced || !self)
    co_return;
  const SyncResult &result = *synced;
  const QString msg = result.message.value_or(QString());
  QString text;
  if (!result.ok)
    text = trf(QStringLiteral("동기화 실패: {msg}"), {{QStringLiteral("msg"), msg}});
  else if (result.message)
    text = trf(QStringLiteral("동기화 건너뜀 ({msg})"), {{QStringLiteral("msg"), msg}});
  else
    text = parvel::tr(QStringLiteral("동기화 완료"));
  showSnackBar(this, text, 2s);
  emit syncFinished();
}

void LibraryScreen::onIncoming() {
  if (busy_ || !incoming_ || !incoming_->pending())
    return;
  // The open never runs inside the notification that announced the path.
  QPointer<LibraryScreen> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self)
      spawn(self->consumeIncoming());
  });
}

QCoro::Task<> LibraryScreen::consumeIncoming() {
  if (busy_ || !incoming_)
    co_return;
  const std::optional<QString> path = incoming_->take();
  if (!path)
    co_return;
  startup_trace::mark("open: handed in");
  qCDebug(lcIncoming).noquote().nospace() << "[incoming] consume " << shownName(*path);
  QPointer<LibraryScreen> self(this);
  if (WindowTrayService *tray = ref_.read(windowTrayProvider))
    tray->showWindow(); // the window may be hidden in the tray
  if (!self)
    co_return;

  busy_ = true;
  // Back to the home screen: each page above it closes through its own close
  // path (the reader saves its position).
  if (Navigator *nav = navigator())
    nav->popToRoot();
  std::exception_ptr failure;
  try {
    OpenOptions o;
    o.waitReaderClosed = false;
    QCoro::Task<> opening = openPathAndRead(this, ref_, *path, o);
    co_await std::move(opening);
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    busy_ = false;
    if (coveredAtStart_) {
      coveredAtStart_ = false;
      buildBodyBehindTop();
    }
    emit incomingOpened(*path);
    onIncoming(); // a path handed in meanwhile is next
  }
  if (failure)
    std::rethrow_exception(failure); // to the uncaught-error log
}

void LibraryScreen::dragEnterEvent(QDragEnterEvent *event) {
  if (event->mimeData() && event->mimeData()->hasUrls())
    event->acceptProposedAction();
}

void LibraryScreen::dragMoveEvent(QDragMoveEvent *event) {
  if (event->mimeData() && event->mimeData()->hasUrls())
    event->acceptProposedAction();
}

void LibraryScreen::dropEvent(QDropEvent *event) {
  const QStringList paths = droppedPaths(event->mimeData());
  if (paths.isEmpty())
    return;
  event->acceptProposedAction();
  spawn(onDropped(paths));
}

QCoro::Task<> LibraryScreen::onDropped(QStringList paths) {
  if (paths.isEmpty())
    co_return;
  if (paths.size() > 1)
    showSnackBar(this,
                 trf(QStringLiteral("{n}개 중 첫 파일만 엽니다"), {{QStringLiteral("n"), paths.size()}}));
  QCoro::Task<> opening = openPathAndRead(this, ref_, paths.first());
  co_await std::move(opening);
}

} // namespace parvel
