/*
 * Shows a folder, the drive list or search results, and runs the file commands started there.
 * enter, goUp and goBack change path_ and end in refresh, which starts a listing whose batches
 * applyBatch puts into entries_ and the model. rebuildRows and updateChrome derive rows and
 * widgets from the members, so a change of state has to be followed by them. The commands are
 * coroutines that note their paths, ask where needed, do the work and refresh. The tab may be gone
 * after an await, so each coroutine holds a QPointer and tests it before it touches members again.
 */
#include "presentation/explorer/explorer_tab.h"

#include "application/async/spawn.h"
#include "application/explorer/drive_list.h"
#include "application/explorer/explorer_files.h"
#include "application/explorer/explorer_listing.h"
#include "application/explorer/explorer_services.h"
#include "application/providers/app_providers.h"
#include "core/async/await_job.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "core/util/native_names.h"
#include "core/util/text_util.h"
#include "domain/formats/entry_kinds.h"
#include "presentation/explorer/explorer_dialogs.h"
#include "presentation/explorer/explorer_icons.h"
#include "presentation/explorer/explorer_list_model.h"
#include "presentation/library_screen/open_routines.h"
#include "presentation/ui/clear_action.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/dialogs.h"
#include "presentation/ui/snack_bar.h"
#include "presentation/ui/spinner.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <utility>

namespace parvel {

namespace {

using namespace std::chrono_literals;
using explorer::Entry;

QToolButton *toolButton(QWidget *parent, const char *objectName, const QString &tip, Icon glyph,
                        std::optional<QColor> color = std::nullopt) {
  auto *b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(objectName));
  b->setToolTip(tip);
  b->setAccessibleName(tip);
  b->setIconSize(QSize(20, 20));
  b->setMinimumSize(36, 36);
  b->setAutoRaise(true);
  if (color)
    b->setIcon(icon(glyph, *color));
  else
    bindIcon(b, glyph);
  return b;
}

// QFileInfo follows links, so a link to a folder counts as one. This touches the file system on
// each call.
bool isFolder(const QString &path) {
  return !path.isEmpty() && QFileInfo(path).isDir();
}

// "/books/3.jpg" gives "/books"; "/3.jpg" gives "/", since cutting at slash 0 would leave an empty
// path.
QString parentFolder(const QString &path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The handlers compare this value and not the text, which is translated.
QAction *addValue(QMenu *menu, const QString &text, const QString &value) {
  QAction *a = menu->addAction(text);
  a->setData(value);
  return a;
}

// The menu closes before what it chose runs (dialogs, snack bars).
void afterMenu(QWidget *owner, std::function<void()> fn) {
  // The zero timer fires once control is back in the event loop. With owner as its context the
  // call is dropped when the tab is destroyed first, so fn may capture the tab's this.
  QPointer<QWidget> self(owner);
  QTimer::singleShot(0, owner, [self, fn = std::move(fn)] {
    if (self)
      guarded(fn);
  });
}

} // namespace

// The order counts: the widgets and the model exist before the clipboard is connected, the start
// folder is settled before the request listener is added, and the first listing starts last, when
// all that its batches touch is there.
ExplorerTab::ExplorerTab(ProviderContainer &ref, QWidget *parent) : QWidget(parent), ref_(ref) {
  setObjectName(QStringLiteral("explorerTab"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  toolbar_ = buildToolbar();
  selectionBar_ = buildSelectionBar();
  searchRow_ = buildSearchRow();
  layout->addWidget(toolbar_);
  layout->addWidget(selectionBar_);
  layout->addWidget(searchRow_);
  errorLabel_ = new QLabel(this);
  errorLabel_->setObjectName(QStringLiteral("explorerError"));
  errorLabel_->setTextFormat(Qt::PlainText);
  errorLabel_->setWordWrap(true);
  errorLabel_->setContentsMargins(16, 4, 16, 4);
  QFont ef = errorLabel_->font();
  ef.setPixelSize(12);
  errorLabel_->setFont(ef);
  layout->addWidget(errorLabel_);

  model_ = new ExplorerListModel(this);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("explorerList"));
  list_->setModel(model_);
  list_->setItemDelegate(new ExplorerRowDelegate(list_));
  // The view's own selection is off: what is selected is the set of paths in selected_, which
  // survives a refresh that moves rows.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setMouseTracking(true);
  list_->setFrameShape(QFrame::NoFrame);
  // Makes the scroll bar's value a number of pixels, which the handler below relies on.
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Rows take the list's width, whatever it becomes.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->viewport()->installEventFilter(this);
  list_->installEventFilter(this);
  // Tells the listing, which is given statsLater_, which row is on top: a position of 880 is row
  // 20 at 44 pixels each. The drive list has rows of several heights, so it reports 0. Relaxed
  // order is enough for one number that nothing else is tied to.
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int at) {
    statsLater_->firstShownRow.store(path_ ? at / ExplorerRowDelegate::kRowHeight : 0,
                                     std::memory_order_relaxed);
  });
  layout->addWidget(list_, 1);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("explorerStatus"));
  status_->setTextFormat(Qt::PlainText);
  status_->setContentsMargins(16, 4, 16, 6);
  QFont sf = status_->font();
  sf.setPixelSize(11);
  status_->setFont(sf);
  status_->setProperty("role", QStringLiteral("muted"));
  // Lets the window become narrower than the status text, which showStatus then elides.
  status_->setMinimumWidth(1);
  layout->addWidget(status_);

  actionMenu_ = new QMenu(this);
  actionMenu_->setObjectName(QStringLiteral("entryActions"));

  pressTimer_ = new QTimer(this);
  pressTimer_->setSingleShot(true);
  pressTimer_->setInterval(500);
  connect(pressTimer_, &QTimer::timeout, this, [this] {
    guarded([this] {
      // The list may have changed in the half second since the press, so the row is checked again.
      if (pressRow_ < 0 || pressRow_ >= model_->rowCount() || selectMode_)
        return;
      const auto &row = model_->row(pressRow_);
      if (row.kind != ExplorerListModel::RowKind::entry)
        return;
      // Tells the release that follows to do nothing; it would otherwise toggle the row just
      // selected.
      longPressed_ = true;
      enterSelect(row.path);
    });
  });

  // One clipboard serves the application, so a change made elsewhere also updates the marks and
  // the paste button here.
  connect(&explorer::Clipboard::instance(), &explorer::Clipboard::changed, this, [this] {
    updateMarks();
    updateChrome();
  });

  // Start: the stored settings, the start folder, a pending open request.
  if (const std::optional<explorer::Settings> stored = explorer::storedSettings(ref_)) {
    const explorer::Settings &s = *stored;
    favs_ = s.favs;
    home_ = s.home;
    sort_ = s.sort;
    filter_ = s.filter;
    // A stored home is the one candidate when it is set: if it is no folder any more, the tab
    // starts at the drive list and does not fall back to the last path.
    const std::optional<QString> candidate = s.home ? s.home : s.path;
    if (candidate && isFolder(*candidate))
      path_ = *candidate;
  }
  // A pending request outranks the stored folder. It is reset later through the event loop; the
  // listener added below sees that empty value and ignores it.
  const std::optional<QString> request = ref_.read(explorerOpenRequestProvider);
  if (request && isFolder(*request)) {
    path_ = *request;
    afterMenu(this, [this] { ref_.set(explorerOpenRequestProvider, std::optional<QString>()); });
  }
  request_ = ref_.listen(explorerOpenRequestProvider,
                         [this](const std::optional<QString> &path) { onRequest(path); });
  updateChrome();
  refresh();
}

ExplorerTab::~ExplorerTab() {
  // The listener goes first, so no request can reach a tab that is being taken down; then the
  // watcher is cut off and its job is asked to stop.
  request_.cancel();
  stopListing();
}

// The empty value set after a request comes back through here as well and ends at this first test.
void ExplorerTab::onRequest(const std::optional<QString> &path) {
  if (!path || path->isEmpty() || !isFolder(*path))
    return;
  // The reset waits until every listener of this request has seen it.
  const QString folder = *path;
  afterMenu(this, [this, folder] {
    enter(folder);
    ref_.set(explorerOpenRequestProvider, std::optional<QString>());
  });
}

QToolButton *ExplorerTab::button(const QString &objectName) const {
  return findChild<QToolButton *>(objectName);
}

// ---------- building ----------

QWidget *ExplorerTab::buildToolbar() {
  auto *bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("explorerToolbar"));
  auto *row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(2);
  upButton_ =
      toolButton(bar, "upButton", parvel::tr(QStringLiteral("상위 폴더")), explorerIcons::arrowUpward);
  connect(upButton_, &QToolButton::clicked, this, [this] { guarded([this] { goUp(); }); });
  row->addWidget(upButton_);
  pathButton_ = new QToolButton(bar);
  pathButton_->setObjectName(QStringLiteral("pathButton"));
  pathButton_->setAutoRaise(true);
  pathButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // The text's width is left out of the layout: the button takes the room that remains, and a long
  // path cannot push the others out.
  pathButton_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QFont pf = pathButton_->font();
  pf.setPixelSize(12);
  pathButton_->setFont(pf);
  // The path is elided to the width the button has now, each time it changes.
  pathButton_->installEventFilter(this);
  connect(pathButton_, &QToolButton::clicked, this, [this] {
    if (path_)
      spawn(editPath());
  });
  row->addWidget(pathButton_, 1);

  // The tooltip stays empty here because updateChrome writes it with the number of items.
  pasteButton_ =
      toolButton(bar, "pasteButton", QString(), explorerIcons::contentPaste, currentColorScheme().primary);
  connect(pasteButton_, &QToolButton::clicked, this, [this] { spawn(paste()); });
  row->addWidget(pasteButton_);
  searchButton_ = toolButton(bar, "searchButton", parvel::tr(QStringLiteral("이름 검색")), Icon::search);
  connect(searchButton_, &QToolButton::clicked, this, [this] {
    guarded([this] {
      if (searchMode_) {
        exitSearch();
      } else {
        searchMode_ = true;
        updateChrome();
        searchField_->setFocus();
      }
    });
  });
  row->addWidget(searchButton_);

  // Takes the member pointers by reference and fills them in. The menu belongs to its button and
  // stays empty until it is about to be shown.
  auto menuButton = [&](QToolButton *&b, QMenu *&menu, const char *name, const char *menuName,
                        const QString &tip, Icon glyph) {
    b = toolButton(bar, name, tip, glyph);
    menu = new QMenu(b);
    menu->setObjectName(QString::fromLatin1(menuName));
    b->setMenu(menu);
    b->setPopupMode(QToolButton::InstantPopup);
    b->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    row->addWidget(b);
  };
  menuButton(sortButton_, sortMenu_, "sortButton", "sortMenu", parvel::tr(QStringLiteral("정렬")),
             explorerIcons::sort);
  menuButton(filterButton_, filterMenu_, "filterButton", "filterMenu",
             parvel::tr(QStringLiteral("형식 필터")), explorerIcons::filterList);
  menuButton(favButton_, favMenu_, "favButton", "favMenu", parvel::tr(QStringLiteral("즐겨찾기")),
             explorerIcons::starBorder);
  menuButton(moreButton_, moreMenu_, "moreButton", "moreMenu", parvel::tr(QStringLiteral("더 보기")),
             Icon::moreVert);

  // The menus are refilled each time they open, so their check marks match the current state. The
  // triggered handlers below sit on the menus, not on the actions, and so survive the clearing.
  connect(sortMenu_, &QMenu::aboutToShow, this, [this] { guarded([this] { onSortMenu(); }); });
  connect(filterMenu_, &QMenu::aboutToShow, this, [this] { guarded([this] { onFilterMenu(); }); });
  connect(favMenu_, &QMenu::aboutToShow, this, [this] { guarded([this] { onFavMenu(); }); });
  connect(moreMenu_, &QMenu::aboutToShow, this, [this] { guarded([this] { onMoreMenu(); }); });

  connect(sortMenu_, &QMenu::triggered, this, [this](QAction *a) {
    // Read before the call is deferred, because the action may be deleted by then.
    const QString value = a->data().toString();
    afterMenu(this, [this, value] {
      sort_ = value;
      saveSettings();
      refresh();
    });
  });
  connect(filterMenu_, &QMenu::triggered, this, [this](QAction *a) {
    const QString value = a->data().toString();
    afterMenu(this, [this, value] { toggleFilter(value); });
  });
  connect(favMenu_, &QMenu::triggered, this, [this](QAction *a) {
    const QString value = a->data().toString();
    afterMenu(this, [this, value] {
      // Checked when the deferred call runs, not when the menu was used; the tab may have gone to
      // the drive list.
      if (!path_)
        return;
      if (value == u"fav") {
        if (favs_.contains(*path_))
          favs_.removeAll(*path_);
        else
          favs_.append(*path_);
        saveSettings();
      } else if (value == u"home") {
        // Choosing it where it is already home clears it; elsewhere it moves home to this folder.
        home_ = home_ == path_ ? std::nullopt : path_;
        saveSettings();
      } else if (value.startsWith(u"go:")) {
        // Drops the "go:" prefix: "go:/books" enters "/books". enter updates the widgets itself,
        // hence the return.
        enter(value.mid(3));
        return;
      }
      updateChrome();
    });
  });
  connect(moreMenu_, &QMenu::triggered, this, [this](QAction *a) {
    const QString value = a->data().toString();
    afterMenu(this, [this, value] {
      if (value == u"newfolder")
        spawn(newFolder());
      else if (value == u"refresh")
        refresh();
    });
  });
  return bar;
}

// Takes the toolbar's place in selection mode. Its commands work on selectedOrdered, that is on
// the selected paths in the order of the rows.
QWidget *ExplorerTab::buildSelectionBar() {
  auto *bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("selectionBar"));
  auto *row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(2);
  auto *cancel =
      toolButton(bar, "selectCancel", parvel::tr(QStringLiteral("선택 취소")), explorerIcons::close);
  connect(cancel, &QToolButton::clicked, this, [this] { guarded([this] { exitSelect(); }); });
  row->addWidget(cancel);
  selectCount_ = new QLabel(bar);
  selectCount_->setObjectName(QStringLiteral("selectCount"));
  QFont f = selectCount_->font();
  f.setPixelSize(13);
  f.setWeight(QFont::DemiBold);
  selectCount_->setFont(f);
  row->addWidget(selectCount_, 1);
  auto *all = toolButton(bar, "selectAll", parvel::tr(QStringLiteral("모두 선택")), explorerIcons::selectAll);
  connect(all, &QToolButton::clicked, this, [this] { guarded([this] { selectAll(); }); });
  row->addWidget(all);
  auto *zip =
      toolButton(bar, "zipSelected", parvel::tr(QStringLiteral("압축 (zip)")), explorerIcons::folderZip);
  connect(zip, &QToolButton::clicked, this, [this] { spawn(zipSelected()); });
  row->addWidget(zip);
  unzipSelButton_ =
      toolButton(bar, "unzipSelected", parvel::tr(QStringLiteral("압축 풀기")), explorerIcons::unarchive);
  connect(unzipSelButton_, &QToolButton::clicked, this, [this] { spawn(unzipSelected()); });
  row->addWidget(unzipSelButton_);
  auto *copy =
      toolButton(bar, "copySelected", parvel::tr(QStringLiteral("복사")), explorerIcons::contentCopy);
  connect(copy, &QToolButton::clicked, this, [this] { guarded([this] { clipSelected(false); }); });
  row->addWidget(copy);
  auto *cut =
      toolButton(bar, "cutSelected", parvel::tr(QStringLiteral("잘라내기")), explorerIcons::contentCut);
  connect(cut, &QToolButton::clicked, this, [this] { guarded([this] { clipSelected(true); }); });
  row->addWidget(cut);
  auto *del = toolButton(bar, "deleteSelected", parvel::tr(QStringLiteral("삭제")), Icon::deleteOutline);
  connect(del, &QToolButton::clicked, this, [this] { spawn(deleteSelected()); });
  row->addWidget(del);
  return bar;
}

// Enter and the search button both start runSearch. The button and the spinner share a place:
// updateChrome shows the one or the other by the number of running searches.
QWidget *ExplorerTab::buildSearchRow() {
  auto *bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("searchRow"));
  auto *row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 2, 8, 4);
  searchField_ = new QLineEdit(bar);
  searchField_->setObjectName(QStringLiteral("searchField"));
  searchField_->setPlaceholderText(parvel::tr(QStringLiteral("현재 폴더와 하위에서 이름 검색")));
  addClearAction(searchField_);
  connect(searchField_, &QLineEdit::returnPressed, this,
          [this] { guarded([this] { runSearch(searchField_->text()); }); });
  row->addWidget(searchField_, 1);
  searchSpinner_ = new Spinner(bar, 20);
  searchSpinner_->setObjectName(QStringLiteral("searchSpinner"));
  row->addWidget(searchSpinner_);
  searchGo_ = toolButton(bar, "searchGo", parvel::tr(QStringLiteral("검색")), Icon::search);
  connect(searchGo_, &QToolButton::clicked, this,
          [this] { guarded([this] { runSearch(searchField_->text()); }); });
  row->addWidget(searchGo_);
  auto *close = toolButton(bar, "searchClose", parvel::tr(QStringLiteral("검색 닫기")), explorerIcons::close);
  connect(close, &QToolButton::clicked, this, [this] { guarded([this] { exitSearch(); }); });
  row->addWidget(close);
  return bar;
}

// ---------- what is shown ----------

const QList<Entry> &ExplorerTab::shown() const {
  // Until a first result arrives, search mode still shows the folder. Counting, select all and
  // pruning go through here, so they agree with the rows.
  return searchMode_ && searchResults_ ? *searchResults_ : entries_;
}

QString ExplorerTab::statusText() const {
  return statusFull_;
}

void ExplorerTab::showStatus() {
  // The path is elided in the middle, which keeps its start and its last folder readable. A button
  // 300 pixels wide leaves 288 for text; the lower bounds cover the time before the first layout,
  // when widths can be tiny.
  pathButton_->setText(pathButton_->fontMetrics().elidedText(pathFull_, Qt::ElideMiddle,
                                                             std::max(120, pathButton_->width() - 12)));
  status_->setText(
      status_->fontMetrics().elidedText(statusFull_, Qt::ElideRight, std::max(40, width() - 32)));
}

void ExplorerTab::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  showStatus();
}

QString ExplorerTab::errorLine() const {
  return error_ ? errorLabel_->text() : QString();
}

// selected_ is a set without order, so the rows give it. Selected paths that are not shown are
// left out.
QStringList ExplorerTab::selectedOrdered() const {
  QStringList out;
  for (const Entry &e : shown())
    if (selected_.contains(e.path))
      out << e.path;
  return out;
}

// Works out each widget's look from the members, so it can be called as often as needed and after
// any change. It does not touch the rows. It walks the shown entries for the status line, so its
// cost grows with the folder.
void ExplorerTab::updateChrome() {
  const ColorScheme &scheme = currentColorScheme();
  const bool open = path_.has_value();
  toolbar_->setVisible(!selectMode_);
  selectionBar_->setVisible(selectMode_);
  searchRow_->setVisible(searchMode_ && !selectMode_);
  upButton_->setEnabled(open);
  pathFull_ = open ? shownName(*path_) : parvel::tr(QStringLiteral("파일 시스템과 마운트된 드라이브"));
  pathButton_->setToolTip(pathFull_); // the whole text where the button elides it
  pathButton_->setEnabled(open);
  const explorer::Clipboard &clip = explorer::Clipboard::instance();
  pasteButton_->setVisible(clip.value().has_value() && open);
  if (clip.value())
    pasteButton_->setToolTip(
        trf(clip.value()->cut ? QStringLiteral("이동 붙여넣기 ({n}개)") : QStringLiteral("붙여넣기 ({n}개)"),
            {{QStringLiteral("n"), clip.count()}}));
  pasteButton_->setIcon(icon(explorerIcons::contentPaste, scheme.primary));
  searchButton_->setVisible(open);
  if (searchMode_)
    searchButton_->setIcon(icon(Icon::search, scheme.primary));
  else
    bindIcon(searchButton_, Icon::search);
  sortButton_->setVisible(open);
  filterButton_->setVisible(open);
  if (filter_.isEmpty())
    bindIcon(filterButton_, explorerIcons::filterList);
  else
    filterButton_->setIcon(icon(explorerIcons::filterList, scheme.primary));
  favButton_->setVisible(open);
  if (open && favs_.contains(*path_))
    favButton_->setIcon(icon(explorerIcons::star, kAmber));
  else
    bindIcon(favButton_, explorerIcons::starBorder);
  searchSpinner_->setVisible(searching_ > 0);
  searchGo_->setVisible(searching_ == 0);
  selectCount_->setText(trf(QStringLiteral("{n}개 선택"), {{QStringLiteral("n"), int(selected_.size())}}));
  // One archive among the selected paths is enough to offer unpacking; unzipSelected skips the
  // others.
  bool anyArchive = false;
  for (const QString &p : selected_)
    anyArchive = anyArchive || explorer::isArchivePath(p);
  unzipSelButton_->setVisible(anyArchive);
  errorLabel_->setVisible(error_.has_value());
  if (error_)
    errorLabel_->setText(
        trf(QStringLiteral("접근할 수 없습니다: {err}"), {{QStringLiteral("err"), *error_}}));

  status_->setVisible(open);
  if (open) {
    explorer::StatusInput in;
    for (const Entry &e : shown())
      (e.isDir ? in.dirs : in.files)++;
    in.searchShown = searchMode_ && searchResults_.has_value();
    in.query = query_;
    in.capped = searchMode_ && searchCapped_;
    // -1 means no selection mode, which keeps it apart from a selection of 0 items.
    in.selected = selectMode_ ? int(selected_.size()) : -1;
    in.clipboard = clip.count();
    statusFull_ = explorer::statusLine(in);
    status_->setToolTip(statusFull_);
  } else {
    statusFull_.clear();
  }
  showStatus();
}

void ExplorerTab::rebuildRows() {
  // Folder rows share one height, so a huge folder is laid out without
  // asking every row; the drive list has headings and dividers.
  list_->setUniformItemSizes(path_.has_value());
  // The drive source may be unset; the list then holds the favourites alone. Search results get
  // the folder as their root, which turns on the relative folder in their subtitles.
  if (!path_) {
    const explorer::DriveSource source = ref_.read(explorer::driveSourceProvider);
    model_->setDriveList(favs_, source ? source() : QList<explorer::Drive>());
  } else if (searchMode_ && searchResults_) {
    model_->setEntries(*searchResults_, *path_);
  } else {
    model_->setEntries(entries_);
  }
  updateMarks();
}

// Hands the model fresh copies of both sets. A change to selected_ or selectMode_ is not seen in
// the rows until this has run.
void ExplorerTab::updateMarks() {
  model_->setSelectMode(selectMode_, selected_);
  QSet<QString> clip;
  if (const auto &v = explorer::Clipboard::instance().value())
    for (const QString &p : v->paths)
      clip.insert(p);
  model_->setClipboard(clip);
}

// The settings are written as a whole, so a caller changes its one member first and then calls
// this.
void ExplorerTab::saveSettings() {
  explorer::Settings s;
  s.path = path_;
  s.favs = favs_;
  s.home = home_;
  s.sort = sort_;
  s.filter = filter_;
  explorer::keepSettings(ref_, s);
}

void ExplorerTab::pruneSelection() {
  // Drops selected paths that are no longer shown, so that the selection never names a row the
  // person cannot see, and leaves selection mode when none remain. The model is not told here:
  // callers go on to rebuildRows or updateMarks.
  if (selected_.isEmpty()) {
    selectMode_ = false;
    return;
  }
  QSet<QString> shownPaths;
  for (const Entry &e : shown())
    shownPaths.insert(e.path);
  selected_.removeIf([&](const QString &p) { return !shownPaths.contains(p); });
  if (selected_.isEmpty())
    selectMode_ = false;
}

// ---------- navigation ----------

void ExplorerTab::enter(const QString &path) {
  // Done while path_ is still the old folder, since leaving a search may rebuild the rows of that
  // folder.
  exitSearch();
  // Entering the folder already shown is a refresh and adds nothing to the history.
  if (path_ == path) {
    refresh();
    return;
  }
  history_.push(path_);
  path_ = path;
  saveSettings();
  // Emptied on purpose: refresh takes an empty list as the sign to show rows while they arrive.
  entries_.clear();
  error_.reset();
  rebuildRows();
  updateChrome();
  refresh();
}

void ExplorerTab::goUp() {
  if (!path_)
    return;
  const std::optional<QString> up = explorer::upTarget(*path_);
  if (up) {
    enter(*up);
    return;
  }
  // No folder above: the drive list follows. It is not saved, so the stored path remains the last
  // folder. The rows need no rebuild here, because refresh does it at once when path_ is empty.
  exitSearch();
  history_.push(path_, false);
  path_.reset();
  entries_.clear();
  updateChrome();
  refresh();
}

void ExplorerTab::goBack() {
  // An empty result means that there is nothing to go back to, and the tab stays as it is. The
  // step itself is not pushed again.
  const auto back = history_.pop();
  if (!back)
    return;
  exitSearch();
  path_ = *back;
  saveSettings();
  entries_.clear();
  rebuildRows();
  updateChrome();
  refresh();
}

void ExplorerTab::refresh() {
  // Each listing gets its own number. A batch carrying an older one is dropped, even if it was
  // already queued when its listing was stopped.
  const quint64 generation = ++listGeneration_;
  stopListing();
  listingBatches_ = 0;
  filling_ = false;
  // The drive list needs no worker: its rows are built and listed is emitted before refresh
  // returns.
  if (!path_) {
    entries_.clear();
    error_.reset();
    listing_ = false;
    pruneSelection();
    rebuildRows();
    updateChrome();
    emit listed();
    return;
  }
  listing_ = true;
  // A folder entered afresh shows its first rows as soon as they are read; a
  // refresh of the folder shown keeps its rows until the new listing is whole.
  streamRows_ = entries_.isEmpty();
  auto *watch = new QFutureWatcher<explorer::ListingBatch>(this);
  listingWatch_ = watch;
  // Connected before setFuture, so results that are ready early are not missed. The number is
  // compared for each batch in the range, because applying one emits signals whose receivers may
  // start another listing.
  connect(watch, &QFutureWatcherBase::resultsReadyAt, this, [this, watch, generation](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      if (generation != listGeneration_)
        return; // a newer listing runs: this one's late batches are dropped
      const explorer::ListingBatch batch = watch->resultAt(i);
      guarded([&] { applyBatch(batch); });
    }
  });
  watch->setFuture(explorer::streamFolder(*path_, sort_, filter_, statsLater_));
}

void ExplorerTab::stopListing() {
  if (!listingWatch_)
    return;
  // Later left to the event loop: this may run inside the watcher's signal.
  listingWatch_->disconnect(this);
  listingWatch_->cancel();
  listingWatch_->deleteLater();
  listingWatch_ = nullptr;
}

// Takes three kinds of batch: some entries as delivered, the last one with the arranged list or an
// error, and, when the last one said so, a later one with the details filled in. While search
// results cover the folder, entries_ is still kept up to date but the model is left alone.
void ExplorerTab::applyBatch(const explorer::ListingBatch &batch) {
  const quint64 generation = listGeneration_;
  const bool rowsShown = !(searchMode_ && searchResults_);
  if (batch.filled) {
    filling_ = false;
    stopListing();
    // The watcher has done its work by now; the batch is the caller's own copy, so stopping the
    // listing does not pull it away.
    entries_ = batch.arranged;
    if (rowsShown) {
      if (batch.reordered) { // a child changed kind meanwhile: the folder as it is now
        pruneSelection();
        rebuildRows();
      } else {
        model_->fillEntries(batch.arranged);
      }
    }
    updateChrome();
    emit filled();
    return;
  }
  ++listingBatches_;
  if (!batch.last) {
    // On a refresh of a folder already shown these partial rows are passed over, because the last
    // batch brings the whole list.
    if (streamRows_) {
      entries_.append(batch.entries);
      if (rowsShown)
        model_->appendEntries(batch.entries);
      updateChrome();
    }
    emit batchApplied();
    return;
  }
  listing_ = false;
  // When details are still to come the watcher has to live on, though the listing counts as
  // finished.
  filling_ = batch.statsLater;
  if (!filling_)
    stopListing(); // else kept for the filled batch
  if (!batch.error.isEmpty()) {
    // A folder that cannot be read shows the error line and no stale rows; the selection empties
    // with them.
    entries_.clear();
    error_ = batch.error;
    pruneSelection();
    rebuildRows();
  } else {
    error_.reset();
    entries_ = batch.arranged; // arranged on the worker: shared, not copied
    if (streamRows_ && rowsShown) {
      // One resort: rows keep their identity, so the current row, the
      // selection and the scroll position stay where the person left them.
      model_->placeEntries(batch.arranged, batch.order);
      pruneSelection();
      updateMarks();
    } else {
      pruneSelection();
      rebuildRows();
    }
  }
  updateChrome();
  emit batchApplied();
  if (generation != listGeneration_)
    return; // what saw the batch moved on
  emit listed();
  // An active search is run again, since its results were found before this refresh.
  if (searchMode_ && !query_.isEmpty())
    runSearch(query_);
}

QCoro::Task<> ExplorerTab::editPath() {
  QPointer<ExplorerTab> self(this);
  TextQuestion q{QStringLiteral("pathDialog"),
                 parvel::tr(QStringLiteral("경로로 이동")),
                 path_.value_or(QString()),
                 parvel::tr(QStringLiteral("이동")),
                 {}};
  // The dialog can outlive the tab. After the wait nothing of this may be used until self has been
  // tested.
  const std::optional<QString> answer = co_await askText(window(), q);
  if (!self || !answer || answer->isEmpty())
    co_return;
  QString target = *answer;
  // Cuts slashes at the end but leaves the root: "/books//" becomes "/books" and "/" stays.
  // Otherwise enter would take "/books/" for another folder than "/books".
  while (target.size() > 1 && target.endsWith(u'/'))
    target.chop(1);
  if (isFolder(target))
    enter(target);
  else
    showSnackBar(this, parvel::tr(QStringLiteral("폴더를 찾을 수 없습니다")));
}

// ---------- search ----------

void ExplorerTab::runSearch(const QString &text) {
  const QString query = text::trim(text);
  if (!path_ || query.isEmpty())
    return;
  // Kept for the status line and for the repeat after a refresh; exitSearch empties it.
  query_ = query;
  spawn(searchTask(query));
}

// The query is taken by value, because the coroutine goes on after its caller has returned.
QCoro::Task<> ExplorerTab::searchTask(QString query) {
  QPointer<ExplorerTab> self(this);
  const QString folder = *path_;
  // A counter and not a flag: a second search may start before the first is done, and the spinner
  // has to stay until both have ended.
  ++searching_;
  updateChrome();
  std::optional<explorer::SearchOutcome> outcome;
  try {
    QFuture<explorer::SearchOutcome> job = explorer::search(folder, query, filter_);
    outcome = co_await awaitJob(std::move(job));
  } catch (const std::exception &) {
    // the earlier results stay
  }
  if (!self)
    co_return;
  --searching_;
  // Results for a folder left meanwhile, or after search mode ended, are dropped.
  if (outcome && searchMode_ && path_ == folder) {
    searchResults_ = std::move(outcome->entries);
    searchCapped_ = outcome->capped;
    pruneSelection();
    rebuildRows();
  }
  updateChrome();
  emit searchFinished();
}

void ExplorerTab::exitSearch() {
  if (!searchMode_)
    return;
  searchMode_ = false;
  query_.clear();
  // Asked before the results are dropped: without results the rows are the folder's own and need
  // no rebuild.
  const bool hadResults = searchResults_.has_value();
  searchResults_.reset();
  searchCapped_ = false;
  searchField_->clear();
  if (hadResults)
    rebuildRows();
  updateChrome();
}

// ---------- rows ----------

void ExplorerTab::activateRow(int row) {
  // Calls arrive late through the event loop, or with -1 when the list has no current row.
  if (row < 0 || row >= model_->rowCount())
    return;
  // row returns by value; binding it to a const reference keeps that copy alive to the end of the
  // function.
  const ExplorerListModel::Row &r = model_->row(row);
  switch (r.kind) {
  case ExplorerListModel::RowKind::favourite:
  case ExplorerListModel::RowKind::drive:
    enter(r.path);
    return;
  case ExplorerListModel::RowKind::entry:
    break;
  default:
    return;
  }
  // In selection mode a click never opens: it adds or removes the row.
  if (selectMode_) {
    toggleSelect(r.path);
    return;
  }
  const Entry e = r.entry;
  if (e.isDir)
    enter(e.path);
  else
    spawn(openFile(e));
}

// Checks run from the name to the target to the format, and each refusal shows its own line. The
// entry is taken by value, since the row it came from can vanish while the file opens.
QCoro::Task<> ExplorerTab::openFile(Entry entry) {
  QPointer<ExplorerTab> self(this);
  if (holdsForeignBytes(entry.path)) {
    // The readers reach files through Qt, which cannot name these bytes:
    // refused rather than opening whatever the lossy name would reach.
    showSnackBar(this,
                 trf(QStringLiteral("이름이 UTF-8이 아니어서 열 수 없습니다. 이름을 바꾼 뒤 여세요: {name}"),
                     {{QStringLiteral("name"), shownName(entry.name)}}));
    co_return;
  }
  if (entry.dangling || !QFileInfo::exists(entry.path)) {
    showSnackBar(this, trf(QStringLiteral("링크 대상이 없어 열 수 없습니다: {name}"),
                           {{QStringLiteral("name"), shownName(entry.name)}}));
    co_return;
  }
  QString target;
  switch (entryOpens(kindForFileName(entry.name))) {
  case EntryOpens::asBook:
    target = entry.path;
    break;
  case EntryOpens::asItsFolder:
    // "/books/3.jpg" opens "/books".
    target = parentFolder(entry.path); // the folder opens as an image book
    break;
  case EntryOpens::notAtAll:
    showSnackBar(this, parvel::tr(QStringLiteral("열 수 없는 형식입니다")));
    co_return;
  }
  QCoro::Task<> opening = openPathAndRead(this, ref_, target);
  co_await std::move(opening);
  // Opening may last long enough for the tab to be closed; the signal and the widgets are then
  // left alone.
  if (!self)
    co_return;
  updateChrome();
  emit fileOpened(target);
}

void ExplorerTab::openActionMenu(int row) {
  if (row < 0 || row >= model_->rowCount() || selectMode_)
    return;
  const ExplorerListModel::Row &r = model_->row(row);
  if (r.kind != ExplorerListModel::RowKind::entry)
    return;
  const Entry entry = r.entry;
  // The old menu may still be inside its own signal, so it is deleted later. A fresh menu per call
  // also keeps the handler below tied to this one entry.
  actionMenu_->deleteLater();
  actionMenu_ = new QMenu(this);
  actionMenu_->setObjectName(QStringLiteral("entryActions"));
  addValue(actionMenu_, parvel::tr(QStringLiteral("열기")), QStringLiteral("open"));
  addValue(actionMenu_, parvel::tr(QStringLiteral("선택 (여러 항목)")), QStringLiteral("select"));
  addValue(actionMenu_, parvel::tr(QStringLiteral("이름 바꾸기")), QStringLiteral("rename"));
  addValue(actionMenu_, parvel::tr(QStringLiteral("복사")), QStringLiteral("copy"));
  addValue(actionMenu_, parvel::tr(QStringLiteral("잘라내기")), QStringLiteral("cut"));
  addValue(actionMenu_, parvel::tr(QStringLiteral("압축 (zip)")), QStringLiteral("zip"));
  // Offered by the name alone; the file is not opened to find out.
  if (explorer::isArchivePath(entry.name))
    addValue(actionMenu_, parvel::tr(QStringLiteral("압축 풀기")), QStringLiteral("unzip"));
  addValue(actionMenu_, parvel::tr(QStringLiteral("정보")), QStringLiteral("info"));
  addValue(actionMenu_, parvel::tr(QStringLiteral("파일 관리자에서 보기")), QStringLiteral("reveal"));
  addValue(actionMenu_, parvel::tr(QStringLiteral("삭제")), QStringLiteral("delete"));
  connect(actionMenu_, &QMenu::triggered, this, [this, entry](QAction *a) {
    const QString value = a->data().toString();
    afterMenu(this, [this, entry, value] { itemMenu(entry, value); });
  });
  // Right-aligned under the row's button, so it opens inside the window.
  const QRect button = ExplorerRowDelegate::actionsRect(list_->visualRect(model_->index(row)));
  const QPoint at(button.right() - actionMenu_->sizeHint().width(), button.bottom());
  actionMenu_->popup(list_->viewport()->mapToGlobal(at));
}

// value is one of the strings given to addValue in openActionMenu; an unknown one does nothing.
// The entry is the one the menu was opened for, even if the row has moved since.
void ExplorerTab::itemMenu(const Entry &entry, const QString &value) {
  if (value == u"open") {
    const int row = model_->rowOfPath(entry.path);
    if (entry.isDir)
      enter(entry.path);
    else if (row >= 0 || !entry.path.isEmpty())
      spawn(openFile(entry));
  } else if (value == u"select") {
    enterSelect(entry.path);
  } else if (value == u"rename") {
    spawn(renameEntry(entry));
  } else if (value == u"copy" || value == u"cut") {
    // Replaces the clipboard with this one path; its changed signal updates the marks.
    explorer::Clipboard::instance().set(value == u"cut", {entry.path});
  } else if (value == u"zip") {
    const QString p = entry.path;
    // The path is captured by value. The lambda is a coroutine whose captures live in the lambda
    // object, and withBusy keeps its own copy of that object until the job has ended.
    auto job = [p]() -> QCoro::Task<> { co_await explorer::zip(p); };
    spawn(withBusy(job));
  } else if (value == u"unzip") {
    const QString p = entry.path;
    auto job = [p]() -> QCoro::Task<> { co_await explorer::unzip(p); };
    spawn(withBusy(job));
  } else if (value == u"info") {
    showEntryInfo(window(), entry);
  } else if (value == u"reveal") {
    explorer::revealInFileManager(ref_, entry.path);
  } else if (value == u"delete") {
    spawn(deleteEntry(entry));
  }
}

// ---------- selection ----------

void ExplorerTab::enterSelect(const QString &path) {
  selectMode_ = true;
  // The mode may be on already; the path then joins the others.
  selected_.insert(path);
  updateMarks();
  updateChrome();
}

void ExplorerTab::toggleSelect(const QString &path) {
  if (selected_.contains(path))
    selected_.remove(path);
  else
    selected_.insert(path);
  // Taking away the last path ends selection mode, so the toolbar comes back without a press on
  // cancel.
  if (selected_.isEmpty())
    selectMode_ = false;
  updateMarks();
  updateChrome();
}

void ExplorerTab::exitSelect() {
  selectMode_ = false;
  selected_.clear();
  updateMarks();
  updateChrome();
}

void ExplorerTab::selectAll() {
  // Adds to the selection. During a search these are the results and not the whole folder.
  for (const Entry &e : shown())
    selected_.insert(e.path);
  updateMarks();
  updateChrome();
}

// ---------- commands ----------

QCoro::Task<> ExplorerTab::withBusy(std::function<QCoro::Task<>()> job) {
  // Runs a job behind a busy dialog and turns an exception into a line at the bottom. Callers get
  // no result back: one that has to know whether the job succeeded sets its own flag, as
  // unzipSelected does.
  QPointer<ExplorerTab> self(this);
  std::optional<QString> failure;
  {
    // Closed through its own handle when this block ends, whatever the job did.
    BusyDialog busy(window(), QString());
    try {
      QCoro::Task<> running = job();
      co_await std::move(running);
    } catch (const std::exception &e) {
      // Kept for later: the message is shown once the busy dialog is closed and the tab is known
      // to exist.
      failure = errorText(e);
    }
    busy.close();
  }
  if (!self)
    co_return;
  if (failure) {
    // The job's outcome replaces whatever line was waiting.
    SnackBarHost::of(this)->removeAll();
    showSnackBar(this, trf(QStringLiteral("작업 실패: {err}"), {{QStringLiteral("err"), *failure}}));
  }
  // Reached after a failure too, because the job may have changed part of the folder before it
  // stopped.
  ++jobsDone_;
  refresh();
  emit jobFinished();
}

void ExplorerTab::clipSelected(bool cut) {
  // Taken before exitSelect, which empties the selection.
  const QStringList paths = selectedOrdered();
  if (paths.isEmpty())
    return;
  explorer::Clipboard::instance().set(cut, paths);
  exitSelect();
  showSnackBar(this,
               trf(QStringLiteral("{n}개 항목 {action} — 대상 폴더에서 붙여넣기"),
                   {{QStringLiteral("n"), int(paths.size())},
                    {QStringLiteral("action"),
                     cut ? parvel::tr(QStringLiteral("잘라내기")) : parvel::tr(QStringLiteral("복사"))}}),
               2s);
}

QCoro::Task<> ExplorerTab::paste() {
  // A copy, since the clipboard can change while the items are being transferred.
  const auto value = explorer::Clipboard::instance().value();
  if (!value || !path_)
    co_return;
  QPointer<ExplorerTab> self(this);
  const QString folder = *path_;
  const explorer::ClipboardValue clip = *value;
  // A folder never goes into itself or below itself, also not by a link.
  QStringList paths;
  // Unfit paths are passed over without a message and the rest go on, so the count in the dialog
  // is that of the paths kept.
  for (const QString &p : clip.paths)
    if (p != folder && !explorer::pastesIntoItself(p, folder))
      paths << p;
  std::optional<QString> failure;
  bool cancelled = false;
  {
    // Guarded, because the dialog deletes itself on close and also goes with its parent window.
    QPointer<TransferDialog> dialog = new TransferDialog(window(), clip.cut);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    transferDialog_ = dialog;
    dialog->open();
    try {
      // The flag is tested between items. Within an item the job's own control carries it, and the
      // job answers with TransferCancelled.
      for (int i = 0; i < int(paths.size()) && !(dialog && dialog->cancelled()); ++i) {
        const QString &p = paths[i];
        // A new control for each item, so progress starts from nothing and no old counter is read.
        auto control = std::make_shared<fileops::TransferControl>();
        if (dialog)
          dialog->setItem(shownName(explorer::nameOf(p)), i, int(paths.size()), control);
        if (clip.cut)
          co_await explorer::moveInto(p, folder, control);
        else
          co_await explorer::copyInto(p, folder, control);
      }
      cancelled = dialog && dialog->cancelled();
      // A cut is used up once the loop has gone through without cancel or error. After either the
      // clipboard stays, so the person can paste again; a copy stays in any case.
      if (clip.cut && !cancelled)
        explorer::Clipboard::instance().clear();
    } catch (const fileops::TransferCancelled &) {
      cancelled = true;
    } catch (const std::exception &e) {
      failure = errorText(e);
    }
    // Reached after success, cancel and failure alike: the dialog refuses to close until this
    // call.
    if (dialog)
      dialog->finish();
  }
  if (!self)
    co_return;
  if (failure || cancelled) {
    SnackBarHost::of(this)->removeAll();
    // A failure outranks a cancel, as its text says more.
    if (failure)
      showSnackBar(this, trf(QStringLiteral("작업 실패: {err}"), {{QStringLiteral("err"), *failure}}));
    else
      showSnackBar(this, parvel::tr(QStringLiteral("붙여넣기를 취소했습니다")));
  }
  ++jobsDone_;
  refresh();
  emit jobFinished();
}

QCoro::Task<> ExplorerTab::deleteEntry(Entry entry) {
  QPointer<ExplorerTab> self(this);
  // Named first: a braced list inside co_await does not compile with GCC 12.
  const QString message = trf(QStringLiteral("\"{name}\" 을(를) 삭제합니다. 되돌릴 수 없습니다."),
                              {{QStringLiteral("name"), shownName(entry.name)}});
  // With a no or a closed tab nothing has been touched yet. withBusy refreshes, so there is
  // nothing left to do after it.
  const bool yes = co_await confirm(window(), parvel::tr(QStringLiteral("삭제")), message,
                                    parvel::tr(QStringLiteral("삭제")), ConfirmAction::destroys);
  if (!self || !yes)
    co_return;
  const QString p = entry.path;
  auto job = [p]() -> QCoro::Task<> { co_await explorer::deletePermanently(p); };
  co_await withBusy(job);
}

QCoro::Task<> ExplorerTab::deleteSelected() {
  QPointer<ExplorerTab> self(this);
  // Fixed before the question, so that what is deleted is what the person was asked about, even if
  // the listing changes meanwhile.
  const QStringList paths = selectedOrdered();
  if (paths.isEmpty())
    co_return;
  const QString message = trf(QStringLiteral("{n}개 항목을 삭제합니다. 되돌릴 수 없습니다."),
                              {{QStringLiteral("n"), int(paths.size())}});
  const bool yes = co_await confirm(window(), parvel::tr(QStringLiteral("삭제")), message,
                                    parvel::tr(QStringLiteral("삭제")), ConfirmAction::destroys);
  if (!self || !yes)
    co_return;
  exitSelect();
  // One after the other: the first failure ends the loop, later paths stay, and withBusy reports
  // the error.
  auto job = [paths]() -> QCoro::Task<> {
    for (const QString &p : paths)
      co_await explorer::deletePermanently(p);
  };
  co_await withBusy(job);
}

QCoro::Task<> ExplorerTab::renameEntry(Entry entry) {
  QPointer<ExplorerTab> self(this);
  // The field holds the name as shown; left as it is, nothing is renamed.
  const QString asShown = shownName(entry.name);
  TextQuestion q{QStringLiteral("renameDialog"),
                 parvel::tr(QStringLiteral("이름 바꾸기")),
                 asShown,
                 parvel::tr(QStringLiteral("변경")),
                 {}};
  const std::optional<QString> answer = co_await askText(window(), q);
  if (!self || !answer || answer->isEmpty() || *answer == asShown)
    co_return;
  // The escapes the field showed stand for the name's own characters and bytes.
  const QString name = nameFromShown(*answer);
  // A second comparison, now with the real name: a different spelling may stand for the same
  // characters.
  if (name == entry.name)
    co_return;
  const QString p = entry.path;
  // Never replaces: an existing name fails with its own line.
  auto job = [p, name]() -> QCoro::Task<> {
    explorer::rename(p, name);
    co_return;
  };
  co_await withBusy(job);
}

QCoro::Task<> ExplorerTab::newFolder() {
  QPointer<ExplorerTab> self(this);
  if (!path_)
    co_return;
  // Noted before the question, so the new folder goes where the person was when asking.
  const QString folder = *path_;
  TextQuestion q{QStringLiteral("newFolderDialog"),
                 parvel::tr(QStringLiteral("새 폴더")),
                 parvel::tr(QStringLiteral("새 폴더")),
                 parvel::tr(QStringLiteral("만들기")),
                 {}};
  const std::optional<QString> answer = co_await askText(window(), q);
  if (!self || !answer || answer->isEmpty())
    co_return;
  try {
    explorer::createFolder(folder, *answer);
  } catch (const std::exception &e) {
    showSnackBar(this, trf(QStringLiteral("생성 실패: {err}"), {{QStringLiteral("err"), errorText(e)}}));
  }
  // Runs after a failure as well. There is no busy dialog here and jobFinished is not emitted,
  // since the folder is made in one direct call.
  refresh();
}

QCoro::Task<> ExplorerTab::zipSelected() {
  QPointer<ExplorerTab> self(this);
  const QStringList paths = selectedOrdered();
  if (!path_ || paths.isEmpty())
    co_return;
  const QString folder = *path_;
  // ".zip" is shown beside the field and is not part of the answer: what comes back is the base
  // name.
  TextQuestion q{QStringLiteral("zipDialog"),
                 trf(QStringLiteral("{n}개 항목 압축"), {{QStringLiteral("n"), int(paths.size())}}),
                 explorer::zipProposal(paths, isFolder(paths.first())), parvel::tr(QStringLiteral("압축")),
                 QStringLiteral(".zip")};
  const std::optional<QString> answer = co_await askText(window(), q);
  if (!self || !answer || answer->isEmpty())
    co_return;
  // Left until the name is given: closing the question keeps the selection for another try.
  exitSelect();
  const QString base = *answer;
  auto job = [paths, folder, base]() -> QCoro::Task<> { co_await explorer::zipMany(paths, folder, base); };
  co_await withBusy(job);
}

QCoro::Task<> ExplorerTab::unzipSelected() {
  QPointer<ExplorerTab> self(this);
  QStringList archives;
  // A mixed selection is allowed; paths that are no archives are skipped, and the count shown at
  // the end is that of the archives.
  for (const QString &p : selectedOrdered())
    if (explorer::isArchivePath(p))
      archives << p;
  if (archives.isEmpty())
    co_return;
  exitSelect();
  // withBusy swallows failures, so the job marks its own success. The flag is set after the loop
  // and is true when each archive was unpacked. It is shared because the job holds it in a copied
  // function object.
  auto ok = std::make_shared<bool>(false);
  auto job = [archives, ok]() -> QCoro::Task<> {
    for (const QString &p : archives)
      co_await explorer::unzip(p);
    *ok = true;
  };
  co_await withBusy(job);
  if (self && *ok) {
    SnackBarHost::of(this)->removeAll();
    showSnackBar(
        this, trf(QStringLiteral("{n}개 압축 해제 완료"), {{QStringLiteral("n"), int(archives.size())}}), 2s);
  }
}

// ---------- menus ----------

void ExplorerTab::onSortMenu() {
  sortMenu_->clear();
  // In the order of explorer::sortKeys(), which supplies the stored values by the same index.
  const QStringList labels = {parvel::tr(QStringLiteral("이름순")), parvel::tr(QStringLiteral("유형순")),
                              parvel::tr(QStringLiteral("크기순")), parvel::tr(QStringLiteral("수정일순"))};
  for (int i = 0; i < 4; ++i) {
    QAction *a = addValue(sortMenu_, labels[i], explorer::sortKeys()[i]);
    a->setCheckable(true);
    a->setChecked(sort_ == explorer::sortKeys()[i]);
  }
}

void ExplorerTab::onFilterMenu() {
  filterMenu_->clear();
  QAction *all = addValue(filterMenu_, parvel::tr(QStringLiteral("전체 보기")), QStringLiteral("all"));
  all->setCheckable(true);
  // An empty filter means that everything is shown, so this entry is checked when no class is.
  all->setChecked(filter_.isEmpty());
  filterMenu_->addSeparator();
  // In the order of explorer::filterClasses(), index by index.
  const QStringList labels = {parvel::tr(QStringLiteral("txt 문서")), QStringLiteral("pdf"),
                              QStringLiteral("epub"), parvel::tr(QStringLiteral("압축 (zip·cbz)")),
                              parvel::tr(QStringLiteral("이미지"))};
  for (int i = 0; i < 5; ++i) {
    QAction *a = addValue(filterMenu_, labels[i], explorer::filterClasses()[i]);
    a->setCheckable(true);
    a->setChecked(filter_.contains(explorer::filterClasses()[i]));
  }
}

// Several classes can be on at once. Taking the last one off leaves the filter empty, which shows
// everything again.
void ExplorerTab::toggleFilter(const QString &value) {
  if (value == u"all")
    filter_.clear();
  else if (filter_.contains(value))
    filter_.remove(value);
  else
    filter_.insert(value);
  saveSettings();
  updateChrome();
  refresh();
}

void ExplorerTab::onFavMenu() {
  favMenu_->clear();
  if (!path_)
    return;
  addValue(favMenu_,
           favs_.contains(*path_) ? parvel::tr(QStringLiteral("즐겨찾기 해제"))
                                  : parvel::tr(QStringLiteral("즐겨찾기 추가")),
           QStringLiteral("fav"));
  // The text names what a choice would do now, so it depends on whether this folder is the
  // favourite or home already.
  addValue(favMenu_,
           home_ == path_ ? parvel::tr(QStringLiteral("시작 위치 해제"))
                          : parvel::tr(QStringLiteral("이 위치를 시작 위치로")),
           QStringLiteral("home"));
  if (favs_.isEmpty())
    return;
  favMenu_->addSeparator();
  for (const QString &f : favs_) {
    // The last part of the path is the text and the whole path the tooltip, which tells folders of
    // the same name apart. The prefix keeps a path from being mistaken for another command.
    QAction *a = addValue(favMenu_, explorer::nameOf(f), QStringLiteral("go:") + f);
    a->setIcon(icon(explorerIcons::star, kAmber));
    a->setToolTip(f);
  }
}

void ExplorerTab::onMoreMenu() {
  moreMenu_->clear();
  QAction *nf = addValue(moreMenu_, parvel::tr(QStringLiteral("새 폴더")), QStringLiteral("newfolder"));
  // The drive list has no folder to create one in.
  nf->setEnabled(path_.has_value());
  addValue(moreMenu_, parvel::tr(QStringLiteral("새로고침")), QStringLiteral("refresh"));
}

// ---------- input ----------

bool ExplorerTab::eventFilter(QObject *watched, QEvent *event) {
  // Watches the path button, the list and its viewport. Returning false lets the widget handle the
  // event as usual; true ends it here.
  if (watched == pathButton_) {
    if (event->type() == QEvent::Resize)
      showStatus();
    return false;
  }
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      guarded([&] { activateRow(list_->currentIndex().row()); });
      return true;
    }
    if (key->key() == Qt::Key_Backspace ||
        (key->key() == Qt::Key_Left && key->modifiers() & Qt::AltModifier)) {
      guarded([&] { goBack(); });
      return true;
    }
    return false;
  }
  if (watched != list_->viewport())
    return false;
  switch (event->type()) {
  case QEvent::MouseButtonPress: {
    auto *m = static_cast<QMouseEvent *>(event);
    if (m->button() == Qt::BackButton) {
      guarded([&] { goBack(); });
      return true;
    }
    if (m->button() != Qt::LeftButton)
      return false;
    // Remembers where the press began. The view still gets the event, and the release decides
    // whether it was a click.
    pressAt_ = m->position().toPoint();
    pressRow_ = list_->indexAt(pressAt_).row();
    longPressed_ = false;
    secondOfDoubleClick_ = false;
    pressTimer_->start();
    return false;
  }
  case QEvent::MouseMove: {
    auto *m = static_cast<QMouseEvent *>(event);
    // More than 8 pixels in total stops the long press: 5 across and 4 down is 9. The click itself
    // is not lost, since the release compares rows and not positions.
    if (pressTimer_->isActive() && (m->position().toPoint() - pressAt_).manhattanLength() > 8)
      pressTimer_->stop();
    return false;
  }
  case QEvent::MouseButtonRelease: {
    auto *m = static_cast<QMouseEvent *>(event);
    if (m->button() != Qt::LeftButton)
      return false;
    pressTimer_->stop();
    if (longPressed_) {
      longPressed_ = false;
      return true;
    }
    // Reads and clears the mark in one step, so that the next single click counts again.
    if (std::exchange(secondOfDoubleClick_, false))
      return true;
    const QModelIndex at = list_->indexAt(m->position().toPoint());
    // A press on one row released on another, or on the empty space below, activates nothing.
    if (!at.isValid() || at.row() != pressRow_)
      return false;
    const QRect rect = list_->visualRect(at);
    // Has to agree with what paint draws: outside selection mode an entry row has its button at
    // the right end.
    const bool onActions = !selectMode_ && model_->row(at.row()).kind == ExplorerListModel::RowKind::entry &&
                           ExplorerRowDelegate::actionsRect(rect).contains(m->position().toPoint());
    const int row = at.row();
    // Lets the keyboard go on from the clicked row, as Enter activates the current one.
    list_->setCurrentIndex(at);
    // Opening may push a screen or a menu: not from inside the event.
    afterMenu(this, [this, row, onActions] {
      if (onActions)
        openActionMenu(row);
      else
        activateRow(row);
    });
    return true;
  }
  case QEvent::MouseButtonDblClick: {
    // Follows the second press of a double-click: one tap opens, the second
    // click of a double-click opens nothing (nor starts a long press).
    if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
      secondOfDoubleClick_ = true;
      pressTimer_->stop();
    }
    return true;
  }
  case QEvent::ContextMenu: {
    auto *c = static_cast<QContextMenuEvent *>(event);
    // -1 on empty space; openActionMenu returns for it.
    const int row = list_->indexAt(c->pos()).row();
    afterMenu(this, [this, row] { openActionMenu(row); });
    return true;
  }
  default:
    return false;
  }
}

} // namespace parvel
