/*
 * Lets the user browse the folders of a library root, search file names and open what is tapped.
 * Every change of place or search text ends in refresh, which sets the header, reads the entries
 * through actions_ and fills the model that EntryRowDelegate paints. The place is the pair root_
 * and relDir_, set together by showRoot, while scanning_ and scanningRoot_ describe the one scan
 * this tab may run at a time. Menu commands arrive in onMenu and run at once or as coroutines,
 * which hold a QPointer to the tab because it can be destroyed while they wait. A root is scanned
 * by rescan, and its rows are then read again.
 */
#include "presentation/library_screen/folder_tab.h"

#include "application/async/spawn.h"
#include "application/library/library_actions.h"
#include "application/library/library_format.h"
#include "application/library/library_list_model.h"
#include "application/library/library_scans.h"
#include "application/providers/app_providers.h"
#include "application/shell/failure_reasons.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "core/util/native_names.h"
#include "core/util/paths.h"
#include "domain/formats/entry_kinds.h"
#include "presentation/library_screen/library_opens.h"
#include "presentation/library_screen/library_rows.h"
#include "presentation/library_screen/path_picker.h"
#include "presentation/ui/app_style.h"
#include "presentation/ui/clear_action.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/dialogs.h"
#include "presentation/ui/icons.h"
#include "presentation/ui/linear_progress.h"
#include "presentation/ui/snack_bar.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {

namespace {

// An entry's glyph; a file of another kind has the plain file's.
constexpr std::pair<EntryKind, Icon> kEntryGlyphs[] = {
    {EntryKind::Dir, Icon::folder},        {EntryKind::Txt, Icon::description},
    {EntryKind::Archive, Icon::folderZip}, {EntryKind::Epub, Icon::autoStories},
    {EntryKind::Image, Icon::image},
};

// A dense entry row: kind icon, name (and folder of a hit), badge and size.
class EntryRowDelegate : public LibraryRowDelegate {
public:
  using LibraryRowDelegate::LibraryRowDelegate;

  // The height follows the subtitle: 44 for a name alone, 56 when a second line goes under it.
  // paintRow draws its subtitle from the same role, so the two must keep agreeing on it.
  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
    return {200, index.data(ScanEntryModel::SubtitleRole).toString().isEmpty() ? 44 : 56};
  }

protected:
  // Paints from the right edge inwards: size, badge, then the changed mark each move right further
  // left, and the name gets what remains. For a row from 0 to 399, right starts at 383; a size 40
  // wide leaves 333, a badge with text 20 wide (box 36) leaves 291, and the mark leaves 265. The
  // text then starts at 56 and is 209 wide. A part that is absent takes no space.
  void paintRow(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override {
    const ColorScheme &c = currentColorScheme();
    const QRect r = opt.rect;
    paintHover(p, opt);
    const auto kind = EntryKind(index.data(ScanEntryModel::KindRole).toInt());
    paintIcon(*p, QRectF(r.left() + 16, r.center().y() - 12, 24, 24),
              glyphIn(kEntryGlyphs, kind).value_or(Icon::insertDriveFile),
              kind == EntryKind::Dir ? c.primary : c.onSurfaceVariant);

    int right = r.right() - 16;
    const QFont small = pixelFont(opt.font, 12);
    const QFontMetrics sm(small);
    const QString size = index.data(ScanEntryModel::SizeRole).toString();
    if (!size.isEmpty()) {
      const int w = sm.horizontalAdvance(size);
      p->setFont(small);
      p->setPen(c.onSurfaceVariant);
      p->drawText(QRect(right - w, r.top(), w, r.height()), Qt::AlignRight | Qt::AlignVCenter, size);
      right -= w + 10;
    }
    const QString chip = index.data(ScanEntryModel::ChipRole).toString();
    if (!chip.isEmpty()) {
      const QFont cf = pixelFont(opt.font, 11, QFont::DemiBold);
      const QFontMetrics cm(cf);
      const int w = cm.horizontalAdvance(chip) + 16;
      const QRectF box(right - w, r.center().y() - 11, w, 22);
      p->setPen(Qt::NoPen);
      p->setBrush(c.secondaryContainer);
      p->drawRoundedRect(box, 8, 8);
      p->setFont(cf);
      p->setPen(c.onSecondaryContainer);
      p->drawText(box, Qt::AlignCenter, chip);
      right = int(box.left()) - 6;
    }
    if (index.data(ScanEntryModel::ChangedRole).toBool()) {
      paintIcon(*p, QRectF(right - 20, r.center().y() - 10, 20, 20), Icon::changeCircle, c.tertiary);
      right -= 26;
    }

    // The 56 on the left is the icon's 16 margin and 24 width plus a gap of 16. The names are
    // elided in the middle, so both the start and the extension of a long file name stay visible.
    const QRect text(r.left() + 56, r.top(), right - r.left() - 56, r.height());
    paintTexts(p, text,
               {.title = shownName(index.data().toString()),
                .subtitle = shownName(index.data(ScanEntryModel::SubtitleRole).toString()),
                .titleFont = pixelFont(opt.font, 14),
                .subtitleFont = small,
                .titleColor = c.onSurface,
                .subtitleColor = c.onSurfaceVariant,
                .elide = Qt::ElideMiddle});
  }
};

} // namespace

// Builds two pages, one for no root and one for the browser, and wires their signals. The order in
// which they are added to pages_ matters, since updateHeader picks them by index.
FolderTab::FolderTab(ProviderContainer &ref, QWidget *parent)
    : QWidget(parent), ref_(ref), actions_(ref), scans_(ref.read(libraryScansProvider)) {
  setObjectName(QStringLiteral("folderTab"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pages_ = new QStackedWidget(this);
  layout->addWidget(pages_);

  // Without a root.
  noRoot_ = new QWidget(pages_);
  auto *nr = new QVBoxLayout(noRoot_);
  nr->addStretch(1);
  noRootLabel_ = new QLabel(
      parvel::tr(QStringLiteral("서재 폴더를 지정하면 안의 txt/zip/epub 를\n바로 탐색해서 열 수 있습니다")),
      noRoot_);
  noRootLabel_->setObjectName(QStringLiteral("noRootLabel"));
  noRootLabel_->setAlignment(Qt::AlignCenter);
  noRootLabel_->setProperty("role", QStringLiteral("muted"));
  nr->addWidget(noRootLabel_);
  addRootButton_ = new QPushButton(parvel::tr(QStringLiteral("서재 폴더 추가")), noRoot_);
  addRootButton_->setObjectName(QStringLiteral("addRootButton"));
  addRootButton_->setProperty("role", QStringLiteral("filled"));
  bindIcon(addRootButton_, Icon::folder);
  auto *center = new QHBoxLayout;
  center->addStretch(1);
  center->addWidget(addRootButton_);
  center->addStretch(1);
  nr->addSpacing(12);
  nr->addLayout(center);
  nr->addStretch(1);
  pages_->addWidget(noRoot_);
  connect(addRootButton_, &QPushButton::clicked, this, [this] { spawn(addRoot()); });

  // With a root.
  auto *main = new QWidget(pages_);
  auto *ml = new QVBoxLayout(main);
  ml->setContentsMargins(0, 4, 0, 0);
  ml->setSpacing(4);
  auto *header = new QHBoxLayout;
  header->setContentsMargins(8, 0, 8, 0);
  upButton_ = new QToolButton(main);
  upButton_->setObjectName(QStringLiteral("upButton"));
  upButton_->setAutoRaise(true);
  upButton_->setIconSize(QSize(22, 22));
  bindIcon(upButton_, Icon::arrowUpward);
  upButton_->setToolTip(parvel::tr(QStringLiteral("상위 폴더")));
  upButton_->setAccessibleName(upButton_->toolTip());
  header->addWidget(upButton_);
  pathLabel_ = new QLabel(main);
  pathLabel_->setObjectName(QStringLiteral("folderPath"));
  // A path is shown as it is spelled; with automatic detection, a folder name that looks like
  // markup would be rendered as rich text.
  pathLabel_->setTextFormat(Qt::PlainText);
  pathLabel_->setMinimumWidth(40);
  // The width hint is ignored so that a long path cannot force the window wider; the label takes
  // the space the buttons leave it, down to its minimum of 40.
  pathLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  header->addWidget(pathLabel_, 1);
  scanLabel_ = new QLabel(main);
  scanLabel_->setObjectName(QStringLiteral("scanProgress"));
  scanLabel_->setProperty("role", QStringLiteral("muted"));
  header->addWidget(scanLabel_);
  spinner_ = new LinearProgress(main);
  spinner_->setObjectName(QStringLiteral("scanSpinner"));
  spinner_->setRange(0, 0);
  spinner_->setFixedSize(48, 6);
  header->addWidget(spinner_);
  menuButton_ = new QToolButton(main);
  menuButton_->setObjectName(QStringLiteral("rootMenuButton"));
  menuButton_->setAutoRaise(true);
  menuButton_->setIconSize(QSize(22, 22));
  bindIcon(menuButton_, Icon::moreVert);
  menuButton_->setToolTip(parvel::tr(QStringLiteral("더보기")));
  rootMenu_ = new QMenu(menuButton_);
  rootMenu_->setObjectName(QStringLiteral("rootMenu"));
  menuButton_->setMenu(rootMenu_);
  menuButton_->setPopupMode(QToolButton::InstantPopup);
  header->addWidget(menuButton_);
  ml->addLayout(header);

  search_ = new QLineEdit(main);
  search_->setObjectName(QStringLiteral("folderSearch"));
  search_->setPlaceholderText(parvel::tr(QStringLiteral("파일명 검색 (전체 폴더)")));
  search_->addAction(icon(Icon::search), QLineEdit::LeadingPosition);
  addClearAction(search_);
  auto *sr = new QHBoxLayout;
  sr->setContentsMargins(12, 0, 12, 4);
  sr->addWidget(search_);
  ml->addLayout(sr);

  content_ = new QStackedWidget(main);
  model_ = new ScanEntryModel(this);
  list_ = new LibraryListView(content_);
  list_->setObjectName(QStringLiteral("entryList"));
  list_->setModel(model_);
  list_->setItemDelegate(new EntryRowDelegate(list_));
  listEmpty_ = new QLabel(content_);
  listEmpty_->setObjectName(QStringLiteral("entriesEmpty"));
  listEmpty_->setAlignment(Qt::AlignCenter);
  listEmpty_->setProperty("role", QStringLiteral("muted"));
  content_->addWidget(list_);
  content_->addWidget(listEmpty_);
  ml->addWidget(content_, 1);
  pages_->addWidget(main);

  connect(upButton_, &QToolButton::clicked, this, [this] { guarded([this] { goUp(); }); });
  connect(search_, &QLineEdit::textChanged, this, [this] { guarded([this] { refresh(); }); });
  connect(list_, &LibraryListView::rowTapped, this, [this](int row) { guarded([&] { onTapped(row); }); });
  connect(rootMenu_, &QMenu::aboutToShow, this, [this] { guarded([this] { buildRootMenu(); }); });
  connect(rootMenu_, &QMenu::triggered, this, [this](QAction *a) {
    // The value is copied out of the action before the delay, because buildRootMenu clears the
    // menu and so deletes its actions. The command itself runs from the event loop, after the menu
    // has finished handling the click, and is dropped if the tab is destroyed first.
    const QString value = a->data().toString();
    QTimer::singleShot(0, this, [this, value] { guarded([&] { onMenu(value); }); });
  });
  connect(scans_.get(), &LibraryScans::progressed, this, [this](qint64 rootId, qint64 found) {
    // The scans object comes from a provider and can report on other roots, so only the root this
    // tab is scanning may change the label. With root 3 being scanned, a count for root 5 is
    // ignored.
    if (scanning_ && rootId == scanningRoot_)
      scanLabel_->setText(trf(QStringLiteral("스캔 중… {n}개"), {{QStringLiteral("n"), formatCount(found)}}));
  });

  // Must come last: it clears the search field and refreshes both pages, so all widgets and the
  // model have to exist by now.
  resetState();
}

FolderTab::~FolderTab() = default;

// Blanks alone do not count as a search, so a field holding only spaces still shows the folder.
// refresh passes on the same trimmed text.
bool FolderTab::searching() const {
  return !search_->text().trimmed().isEmpty();
}

void FolderTab::failed(const std::exception &e) {
  showSnackBar(this, trf(QStringLiteral("작업 실패: {err}"), {{QStringLiteral("err"), errorText(e)}}));
}

// Goes back to the top of the first root with no search. If the roots cannot be read, the failure
// is shown and the tab falls back to the page without a root.
void FolderTab::resetState() {
  std::optional<LibraryRoot> first;
  try {
    const QList<LibraryRoot> roots = actions_.roots();
    if (!roots.isEmpty())
      first = roots.first();
  } catch (const std::exception &e) {
    failed(e);
  }
  // Signals are held back because textChanged would call refresh for the root that is about to be
  // replaced. The field has to be empty before showRoot, whose refresh would otherwise show search
  // hits instead of the folder.
  search_->blockSignals(true);
  search_->clear();
  search_->blockSignals(false);
  showRoot(first);
  // A root without a scan time has never been scanned, so a scan is started for it. It waits for
  // the event loop, as this also runs inside the constructor.
  if (root_ && !root_->lastScannedAt) {
    QPointer<FolderTab> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self)
        spawn(self->rescan());
    });
  }
}

// The one place that changes the root shown, apart from rescan renewing its record. relDir_ is
// relative to root_, so it is emptied with each switch; a path kept from the old root would point
// into the wrong tree. An empty optional leads to the page without a root.
void FolderTab::showRoot(std::optional<LibraryRoot> root) {
  root_ = std::move(root);
  relDir_.clear();
  refresh();
}

void FolderTab::updateHeader() {
  // Index 0 is noRoot_ and 1 the browser, in the order the constructor added them. Everything
  // after the return may dereference root_.
  pages_->setCurrentIndex(root_ ? 1 : 0);
  if (!root_)
    return;
  const bool s = searching();
  upButton_->setEnabled(!relDir_.isEmpty() && !s);
  if (s)
    pathLabel_->setText(trf(QStringLiteral("검색: {query}"), {{QStringLiteral("query"), search_->text()}}));
  else
    pathLabel_->setText(shownName(relDir_.isEmpty() ? root_->path : relDir_));
  pathLabel_->setToolTip(root_->path);
  spinner_->setVisible(scanning_);
  scanLabel_->setVisible(scanning_);
  // Fills in a count of 0 only until the first progress arrives. A refresh in the middle of a
  // scan, from typing in the search field for example, therefore keeps the latest count.
  if (scanning_ && scanLabel_->text().isEmpty())
    scanLabel_->setText(trf(QStringLiteral("스캔 중… {n}개"), {{QStringLiteral("n"), formatCount(0)}}));
}

// Reads the rows again for the current root, folder and search text. The arguments are read before
// the model is called, so when a read throws, the model keeps its earlier rows and only the snack
// bar tells of the failure.
void FolderTab::refresh() {
  updateHeader();
  if (!root_) {
    model_->clear();
    return;
  }
  try {
    if (searching()) {
      // The search is given no root, unlike the folder listing below. This is why each row has a
      // root id of its own, which onTapped hands to openEntry.
      model_->showHits(actions_.search(search_->text().trimmed()));
      listEmpty_->setText(parvel::tr(QStringLiteral("일치하는 파일이 없습니다")));
    } else {
      model_->showFolder(root_->id, actions_.children(root_->id, relDir_),
                         actions_.badges(root_->id, relDir_));
      listEmpty_->setText(parvel::tr(
          QStringLiteral("비어 있거나 아직 스캔되지 않았습니다.\n메뉴에서 재스캔을 실행해 보세요.")));
    }
  } catch (const std::exception &e) {
    failed(e);
  }
  // Chosen last, from the rows the model really holds, so it is also right after a failed read.
  content_->setCurrentWidget(model_->rowCount() == 0 ? static_cast<QWidget *>(listEmpty_) : list_);
}

// Repeats the conditions that enable the up button: there is nothing above the root's top, and
// hits have no parent folder to go to.
void FolderTab::goUp() {
  if (relDir_.isEmpty() || searching())
    return;
  relDir_ = parentRel(relDir_);
  refresh();
}

// Built anew each time the menu opens, so the list of roots and the check mark are current. If the
// roots cannot be read the list stays empty, and the commands below are still offered.
void FolderTab::buildRootMenu() {
  rootMenu_->clear();
  QList<LibraryRoot> roots;
  try {
    roots = actions_.roots();
  } catch (const std::exception &e) {
    failed(e);
  }
  // With a single root there is nothing to switch to, so the list appears from two roots on.
  if (roots.size() >= 2) {
    for (const LibraryRoot &r : std::as_const(roots)) {
      QAction *a = rootMenu_->addAction(r.path);
      a->setData(QStringLiteral("root:%1").arg(r.id));
      a->setCheckable(true);
      a->setChecked(root_ && root_->id == r.id);
    }
    rootMenu_->addSeparator();
  }
  auto add = [this](const QString &label, const char *value) {
    rootMenu_->addAction(label)->setData(QString::fromLatin1(value));
  };
  add(parvel::tr(QStringLiteral("재스캔")), "rescan");
  add(parvel::tr(QStringLiteral("서재 폴더 추가")), "add");
  add(parvel::tr(QStringLiteral("현재 폴더를 시리즈로 등록")), "series");
  add(parvel::tr(QStringLiteral("폴더 위치 재설정 (이동한 폴더 다시 연결)")), "relocate");
  add(parvel::tr(QStringLiteral("이 폴더 제거")), "remove");
}

// Switching and registering finish here, so their end is signalled here. The other commands are
// coroutines that emit commandFinished themselves, since they are still running when spawn
// returns.
void FolderTab::onMenu(const QString &value) {
  if (value.startsWith(u"root:")) {
    // Takes the id after the five characters of the prefix: "root:12" gives 12.
    switchRoot(value.mid(5).toLongLong());
    emit commandFinished(QStringLiteral("root"));
  } else if (value == u"rescan") {
    spawn(rescan());
  } else if (value == u"add") {
    spawn(addRoot());
  } else if (value == u"series") {
    registerCurrentAsSeries();
    emit commandFinished(value);
  } else if (value == u"relocate") {
    spawn(relocateRoot());
  } else if (value == u"remove") {
    spawn(removeRoot());
  }
}

// Looks the id up in a fresh list, as the root may have gone since the menu was built; in that
// case nothing changes.
void FolderTab::switchRoot(qint64 id) {
  try {
    for (const LibraryRoot &r : actions_.roots())
      if (r.id == id) {
        showRoot(r);
        if (!r.lastScannedAt)
          spawn(rescan());
        return;
      }
  } catch (const std::exception &e) {
    failed(e);
  }
}

// Scans the root shown now and reports the result in a snack bar. It returns at once, without a
// signal, when there is no root or a scan is already running.
QCoro::Task<> FolderTab::rescan() {
  if (!root_ || scanning_)
    co_return;
  QPointer<FolderTab> self(this);
  // A copy, because the user can switch to another root during the wait. The id in scanningRoot_
  // and the comparison after the scan both refer to this root, not to whatever root_ holds by
  // then.
  const LibraryRoot scanned = *root_;
  scanning_ = true;
  scanningRoot_ = scanned.id;
  // Emptied before updateHeader, which writes the zero count only into an empty label; the last
  // count of an earlier scan would otherwise stay until the first progress.
  scanLabel_->clear();
  updateHeader();
  QString message;
  try {
    QCoro::Task<qint64> scanning = scans_->rescan(scanned);
    const qint64 n = co_await std::move(scanning);
    if (!self)
      co_return;
    // Only the record of the scanned root is renewed, and only if it is still the one shown. If
    // root 1 was scanned and the user has moved on to root 2, root_ stays as it is.
    for (const LibraryRoot &r : actions_.roots())
      if (root_ && r.id == scanned.id && root_->id == scanned.id)
        root_ = r; // the fresh record with its scan time; relDir stays
    message = trf(QStringLiteral("스캔 완료: {n}개 항목"), {{QStringLiteral("n"), formatCount(n)}});
  } catch (const std::exception &e) {
    if (!self)
      co_return;
    message =
        trf(QStringLiteral("스캔 실패: {err}"), {{QStringLiteral("err"), loggedFailureReason(u"scan", e)}});
  }
  // Reached after success and failure alike. The flag has to fall before refresh, which hides the
  // spinner and the count by it.
  scanning_ = false;
  scanningRoot_ = -1;
  showSnackBar(this, message);
  refresh();
  emit commandFinished(QStringLiteral("rescan"));
}

// Asks for a folder, registers it, shows it and scans it. With no folder picked it ends without a
// signal.
QCoro::Task<> FolderTab::addRoot() {
  QPointer<FolderTab> self(this);
  const std::shared_ptr<PathPicker> picker = ref_.read(pathPickerProvider);
  QCoro::Task<std::optional<QString>> picking = picker->pickFolder(this, QString());
  const std::optional<QString> picked = co_await std::move(picking);
  if (!picked || !self)
    co_return;
  if (isFolderLink(*picked)) {
    showSnackBar(this, parvel::tr(QStringLiteral("링크된 폴더는 쓸 수 없습니다. 실제 폴더를 고르세요")));
    emit commandFinished(QStringLiteral("add"));
    co_return;
  }
  try {
    const qint64 id = actions_.addRoot(*picked);
    for (const LibraryRoot &r : actions_.roots())
      if (r.id == id)
        showRoot(r);
  } catch (const std::exception &e) {
    failed(e);
    emit commandFinished(QStringLiteral("add"));
    co_return;
  }
  // rescan works on root_, so showRoot must have put the new root there first.
  QCoro::Task<> scanning = rescan();
  co_await std::move(scanning);
  if (self)
    emit commandFinished(QStringLiteral("add"));
}

QCoro::Task<> FolderTab::relocateRoot() {
  if (!root_)
    co_return;
  QPointer<FolderTab> self(this);
  const std::shared_ptr<PathPicker> picker = ref_.read(pathPickerProvider);
  QCoro::Task<std::optional<QString>> picking = picker->pickFolder(this, QString());
  const std::optional<QString> picked = co_await std::move(picking);
  // root_ is tested again because it may have changed while the picker was open, and the next line
  // dereferences it.
  if (!picked || !self || !root_)
    co_return;
  const qint64 id = root_->id;
  try {
    if (isFolderLink(*picked)) {
      showSnackBar(this, parvel::tr(QStringLiteral("링크된 폴더는 쓸 수 없습니다. 실제 폴더를 고르세요")));
      emit commandFinished(QStringLiteral("relocate"));
      co_return;
    }
    // A folder may belong to one root only. The root being moved is left out of the comparison, so
    // picking its present path again is accepted.
    for (const LibraryRoot &r : actions_.roots())
      if (r.id != id && paths::same(r.path, *picked)) {
        showSnackBar(this, parvel::tr(QStringLiteral("이미 다른 서재 폴더로 등록된 경로입니다")));
        emit commandFinished(QStringLiteral("relocate"));
        co_return;
      }
    actions_.relocateRoot(id, *picked);
    // Shows the record with its new path, from the top folder, before the scan below copies root_.
    for (const LibraryRoot &r : actions_.roots())
      if (r.id == id)
        showRoot(r);
  } catch (const std::exception &e) {
    failed(e);
    emit commandFinished(QStringLiteral("relocate"));
    co_return;
  }
  QCoro::Task<> scanning = rescan();
  co_await std::move(scanning);
  if (self)
    emit commandFinished(QStringLiteral("relocate"));
}

QCoro::Task<> FolderTab::removeRoot() {
  if (!root_)
    co_return;
  QPointer<FolderTab> self(this);
  // A copy, so the root removed is the one named in the question, even if another is shown by the
  // time it is answered.
  const LibraryRoot root = *root_;
  QCoro::Task<bool> asking = confirm(
      window(), parvel::tr(QStringLiteral("서재 폴더 제거")),
      trf(QStringLiteral("{path}\n\n탐색 목록에서만 제거됩니다. 이미 등록된 책·진행률은 그대로 유지됩니다."),
          {{QStringLiteral("path"), root.path}}),
      parvel::tr(QStringLiteral("제거")));
  const bool yes = co_await std::move(asking);
  if (!self)
    co_return;
  if (yes) {
    try {
      actions_.removeRoot(root.id);
      const QList<LibraryRoot> roots = actions_.roots();
      // The first remaining root takes over; with none left the tab returns to the page that
      // offers to add one.
      showRoot(roots.isEmpty() ? std::nullopt : std::optional<LibraryRoot>(roots.first()));
    } catch (const std::exception &e) {
      failed(e);
    }
  }
  emit commandFinished(QStringLiteral("remove"));
}

// Registers the folder being browsed, or the root itself at the top, where relDir_ is empty. The
// title is only for the message; addSeries gets the path alone.
void FolderTab::registerCurrentAsSeries() {
  if (!root_)
    return;
  const QString path = relDir_.isEmpty() ? root_->path : paths::join(root_->path, relDir_);
  const QString title = folderTitle(path);
  try {
    actions_.addSeries(path);
    showSnackBar(this, trf(QStringLiteral("시리즈로 등록했습니다: {title} — 서재 탭 상단에 표시됩니다"),
                           {{QStringLiteral("title"), title}}));
  } catch (const std::exception &e) {
    failed(e);
  }
}

// The row is checked against the model's present size. The entry goes to the coroutine by value,
// so its frame still holds it when a refresh replaces the rows during an open.
void FolderTab::onTapped(int row) {
  if (row < 0 || row >= model_->rowCount())
    return;
  spawn(openEntry(model_->entryAt(row), model_->rootIdAt(row)));
}

QCoro::Task<> FolderTab::openEntry(ScanEntry entry, qint64 rootId) {
  QPointer<FolderTab> self(this);
  ProviderContainer &ref = ref_;
  std::optional<LibraryRoot> root;
  try {
    for (const LibraryRoot &r : actions_.roots())
      if (r.id == rootId)
        root = r;
  } catch (const std::exception &e) {
    failed(e);
    co_return;
  }
  if (!root)
    co_return; // a hit of a root removed meanwhile
  const QString abs = paths::join(root->path, entry.relPath);
  if (entry.isDir || entry.kind == EntryKind::Dir) {
    // A folder is entered only if it lies in the root shown, since relDir_ has meaning only
    // together with root_.
    if (root_ && root_->id == rootId) {
      relDir_ = entry.relPath;
      refresh();
    }
    emit commandFinished(QStringLiteral("enter"));
    co_return;
  }
  switch (entryOpens(entry.kind)) {
  case EntryOpens::asBook: {
    QCoro::Task<> opening = openLibraryFile(this, ref, abs, rootId, entry.relPath);
    co_await std::move(opening);
    break;
  }
  case EntryOpens::asItsFolder: {
    // An image opens as the whole folder it lies in. An empty result stands for the root's own
    // folder, so the root path is used as it is.
    const QString rel = imageFolderRel(entry.relPath);
    QCoro::Task<> opening =
        openLibraryImageFolder(this, ref, rel.isEmpty() ? root->path : paths::join(root->path, rel));
    co_await std::move(opening);
    break;
  }
  case EntryOpens::notAtAll:
    co_return;
  }
  // The tab can be gone once the open has ended. If it is still there, the rows and their badges
  // are read again.
  if (self) {
    refresh();
    emit commandFinished(QStringLiteral("open"));
  }
}

} // namespace parvel
