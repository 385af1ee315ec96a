/*
 * Runs the books page of the library screen: a filterable list of series, a continue card and
 * books, with a selection mode, row menus and the commands behind them. Data comes in through
 * reload, or first through a short early read, and is kept in members; applyFilter then narrows it
 * into the model and refreshes the header. Taps and menu picks start coroutines that ask the user,
 * call the library actions and then either invalidate the library provider, whose listener
 * reloads, or call reload directly. The selection is a list of book hashes shared by the header,
 * the model and the removal command, so code that changes it also passes it on to the model and
 * header. Coroutines keep a guarded pointer to the widget or snack bar host they need after a
 * wait, because it may be destroyed meanwhile.
 */
#include "presentation/library_screen/books_tab.h"

#include "application/async/spawn.h"
#include "application/library/book_records.h"
#include "application/library/library_actions.h"
#include "application/library/library_format.h"
#include "application/providers/app_providers.h"
#include "application/providers/local_store_provider.h"
#include "core/async/await_job.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "core/util/startup_gate.h"
#include "core/util/startup_trace.h"
#include "presentation/library_screen/library_opens.h"
#include "presentation/library_screen/library_rows.h"
#include "presentation/library_screen/open_routines.h"
#include "presentation/library_screen/path_picker.h"
#include "presentation/ocr/ocr_run_screen.h"
#include "presentation/ui/app_style.h"
#include "presentation/ui/clear_action.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/dialogs.h"
#include "presentation/ui/first_paint_trace.h"
#include "presentation/ui/icons.h"
#include "presentation/ui/snack_bar.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace parvel {

using namespace std::chrono_literals;
using Kind = LibraryListModel::Kind;

namespace {

// Used both for the star beside a favourite's title and for the star icon in the row menu, so the
// two match.
const QColor kAmber(0xFF, 0xC1, 0x07);
// The largest box a cover may fill. The loader is built with the same size, and painting fits each
// cover inside it with its proportions kept.
constexpr QSize kCoverSize(36, 52);
// Book rows must really have this height, because applyFilter reserves scroll space for rows still
// to come by multiplying with it.
constexpr int kBookRowHeight = 76;

// Takes the colour by value, so the scheme's own colour stays unchanged.
QColor withAlpha(QColor c, double a) {
  c.setAlphaF(float(a));
  return c;
}

// A row's glyph where it has no cover.
constexpr std::pair<RowLeading, Icon> kLeadingGlyphs[] = {
    {RowLeading::cloud, Icon::cloud},
    {RowLeading::seriesUnlinked, Icon::cloud},
    {RowLeading::cover, Icon::book},
    {RowLeading::book, Icon::book},
    {RowLeading::pdf, Icon::pictureAsPdf},
    {RowLeading::photos, Icon::photoLibrary},
    {RowLeading::seriesLinked, Icon::collectionsBookmark},
    {RowLeading::play, Icon::playArrow},
};

// Paints every kind of row of the books tab; the covers come from the loader.
class BookRowDelegate : public LibraryRowDelegate {
public:
  // The loader is borrowed, not owned, and may be null: rows then fall back to their glyphs.
  BookRowDelegate(CoverLoader *covers, QObject *parent) : LibraryRowDelegate(parent), covers_(covers) {}

  // The size depends on the row's kind alone, so no text is measured while a long list is laid
  // out. Book rows leave the switch and take the shared height constant.
  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
    switch (Kind(index.data(LibraryListModel::KindRole).toInt())) {
    case Kind::seriesLabel:
    case Kind::historyLabel:
      return {200, 36};
    case Kind::divider:
      return {200, 9};
    case Kind::continueCard:
      return {200, 76};
    case Kind::series:
      return {200, 64};
    case Kind::book:
      break;
    }
    return {200, kBookRowHeight};
  }

protected:
  // Labels, dividers and the continue card are drawn here; series and book rows share paintItem,
  // which leaves out the book-only parts for a series.
  void paintRow(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override {
    const ColorScheme &c = currentColorScheme();
    const QRect r = opt.rect;
    const Kind kind = Kind(index.data(LibraryListModel::KindRole).toInt());
    switch (kind) {
    case Kind::seriesLabel:
    case Kind::historyLabel:
      p->setPen(c.primary);
      p->setFont(pixelFont(opt.font, 13, QFont::DemiBold));
      p->drawText(r.adjusted(16, 0, -16, -4), Qt::AlignLeft | Qt::AlignBottom, index.data().toString());
      break;
    case Kind::divider:
      p->setPen(c.outlineVariant);
      p->drawLine(r.left() + 16, r.center().y(), r.right() - 16, r.center().y());
      break;
    case Kind::continueCard: {
      const QRect card = r.adjusted(12, 6, -12, -6);
      const bool hover = opt.state & QStyle::State_MouseOver;
      p->setPen(Qt::NoPen);
      p->setBrush(hover ? blendTo(c.secondaryContainer, c.onSecondaryContainer, 0.08) : c.secondaryContainer);
      p->drawRoundedRect(card, 12, 12);
      paintIcon(*p, QRectF(card.left() + 14, card.center().y() - 14, 28, 28), Icon::playArrow,
                c.onSecondaryContainer);
      // The inset of 56 clears the icon: 14 before it, 28 for its width and 14 after it.
      const QRect text = card.adjusted(56, 8, -12, -8);
      paintTexts(p, opt, text, index.data().toString(), index.data(LibraryListModel::SubtitleRole).toString(),
                 c.onSecondaryContainer, withAlpha(c.onSecondaryContainer, 0.8), false);
      break;
    }
    case Kind::series:
    case Kind::book:
      paintItem(p, opt, index, kind == Kind::book);
      break;
    }
  }

private:
  // Mixes each channel linearly: t = 0 gives a and t = 1 gives b. With red going from 0.5 to 1.0,
  // the hover value 0.08 gives 0.54. The result is opaque, since alpha is not carried over.
  static QColor blendTo(const QColor &a, const QColor &b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
  }

  // Adds this list's fonts and star colour, then calls the base painter. The base name must be
  // qualified, as this function hides it. An empty star colour stands for no star.
  static void paintTexts(QPainter *p, const QStyleOptionViewItem &opt, const QRect &area,
                         const QString &title, const QString &subtitle, const QColor &titleColor,
                         const QColor &subColor, bool star) {
    LibraryRowDelegate::paintTexts(p, area,
                                   {.title = title,
                                    .subtitle = subtitle,
                                    .titleFont = pixelFont(opt.font, 15, QFont::Medium),
                                    .subtitleFont = pixelFont(opt.font, 12),
                                    .titleColor = titleColor,
                                    .subtitleColor = subColor,
                                    .star = star ? std::optional<QColor>(kAmber) : std::nullopt});
  }

  // Draws from both ends towards the middle: the checkbox or cover on the left, the menu button
  // and progress ring on the right, and the texts in what remains. The book flag keeps selection,
  // progress and star away from series rows.
  void paintItem(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index, bool book) const {
    const ColorScheme &c = currentColorScheme();
    const QRect r = opt.rect;
    const bool selectMode = book && index.data(LibraryListModel::SelectModeRole).toBool();
    const bool selected = selectMode && index.data(LibraryListModel::SelectedRole).toBool();
    if (selected)
      p->fillRect(r, c.secondaryContainer);
    else
      paintHover(p, opt);
    const QColor text = selected ? c.onSecondaryContainer : c.onSurface;
    const QColor muted = selected ? c.onSecondaryContainer : c.onSurfaceVariant;

    // A fixed column 40 wide, a little more than the widest cover, so titles start at the same x
    // whether the row shows a cover, a glyph or a checkbox.
    const QRect lead(r.left() + 16, r.center().y() - kCoverSize.height() / 2, 40, kCoverSize.height());
    if (selectMode) {
      const QRectF box(lead.center().x() - 9, lead.center().y() - 9, 18, 18);
      p->setPen(QPen(selected ? c.primary : c.onSurfaceVariant, 2));
      p->setBrush(selected ? c.primary : Qt::transparent);
      p->drawRoundedRect(box, 2, 2);
      if (selected)
        paintIcon(*p, box.adjusted(1, 1, -1, -1), Icon::check, c.onPrimary);
    } else {
      const RowLeading leading = RowLeading(index.data(LibraryListModel::LeadingRole).toInt());
      QPixmap cover;
      // The loader is asked only for rows that are painted. A null pixmap drops through to the
      // book glyph below, and the loader's loaded signal later repaints the row.
      if (leading == RowLeading::cover && covers_)
        cover = covers_->cover(index.data(LibraryListModel::HashRole).toString(),
                               index.data(LibraryListModel::CoverPathRole).toString());
      if (!cover.isNull()) {
        // Fits the cover inside 36 by 52 without distortion: a 300 by 600 picture becomes 26 by 52
        // and is then centred in the column.
        const QSize s = cover.size().scaled(kCoverSize, Qt::KeepAspectRatio);
        const QRectF at(lead.center().x() - s.width() / 2.0, lead.center().y() - s.height() / 2.0, s.width(),
                        s.height());
        QPainterPath clip;
        clip.addRoundedRect(at, 4, 4);
        p->setClipPath(clip);
        p->drawPixmap(at.toRect(), cover);
        // The rounded clip must end here, or the menu icon, ring and texts drawn next would be cut
        // to the cover's outline.
        p->setClipping(false);
      } else if (const std::optional<Icon> g = glyphIn(kLeadingGlyphs, leading)) {
        paintIcon(*p, QRectF(lead.center().x() - 14, lead.center().y() - 14, 28, 28), *g,
                  leading == RowLeading::seriesLinked ? c.primary : muted);
      }
    }

    const QRect menu = rowgeom::menuRect(r);
    paintIcon(*p, QRectF(menu.center().x() - 11, menu.center().y() - 11, 22, 22), Icon::moreVert, muted);
    // The right edge still free for text. It moves further left when a progress ring is drawn, so
    // a long title cannot run under the ring.
    int right = menu.left() - 4;
    // A series counts as 0 percent, and so does a book without progress, so neither gets a ring.
    const double pct = book ? index.data(LibraryListModel::PctRole).toDouble() : 0;
    if (pct > 0) {
      const QRectF ring(right - 34, r.center().y() - 17, 34, 34);
      p->setPen(QPen(c.outlineVariant, 3));
      p->setBrush(Qt::NoBrush);
      p->drawEllipse(ring.adjusted(2, 2, -2, -2));
      p->setPen(QPen(c.primary, 3, Qt::SolidLine, Qt::RoundCap));
      // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
      // start is therefore the top, and the negative span runs clockwise: 25 percent gives -1440,
      // a quarter turn. The bound stops a value above 100 from passing a full circle.
      p->drawArc(ring.adjusted(2, 2, -2, -2), 90 * 16, -int(360 * 16 * qBound(0.0, pct / 100, 1.0)));
      p->setPen(text);
      p->setFont(pixelFont(p->font(), 10, QFont::DemiBold));
      p->drawText(ring, Qt::AlignCenter, QString::number(qRound(pct)));
      right = int(ring.left()) - 8;
    }
    const QRect area(lead.right() + 14, r.top() + 6, right - lead.right() - 14, r.height() - 12);
    paintTexts(p, opt, area, index.data().toString(), index.data(LibraryListModel::SubtitleRole).toString(),
               text, muted, book && index.data(LibraryListModel::FavoriteRole).toBool());
  }

  CoverLoader *covers_;
};

// The button shows only a glyph, so the tooltip text also serves as its accessible name.
QToolButton *iconButton(QWidget *parent, const char *name, Icon glyph, const QString &tip) {
  auto *b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoRaise(true);
  b->setIconSize(QSize(22, 22));
  bindIcon(b, glyph);
  b->setToolTip(tip);
  b->setAccessibleName(tip);
  return b;
}

} // namespace

// Builds the header, filter, list and empty text, then hides header and filter until applyFilter
// knows whether there is anything to show. No library is read here: the two loading coroutines
// started at the end bring the rows.
BooksTab::BooksTab(ProviderContainer &ref, QWidget *parent) : QWidget(parent), ref_(ref), actions_(ref) {
  setObjectName(QStringLiteral("booksTab"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildHeader());

  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("bookFilter"));
  filter_->setPlaceholderText(parvel::tr(QStringLiteral("제목·저자로 찾기")));
  addClearAction(filter_);
  filter_->addAction(icon(Icon::search), QLineEdit::LeadingPosition);
  auto *filterRow = new QHBoxLayout;
  filterRow->setContentsMargins(12, 0, 12, 6);
  filterRow->addWidget(filter_);
  layout->addLayout(filterRow);
  // Typing filters the lists already held in memory; the store is not read again for each
  // keystroke.
  connect(filter_, &QLineEdit::textChanged, this, [this] { guarded([this] { applyFilter(); }); });

  body_ = new QStackedWidget(this);
  covers_ = new CoverLoader(kCoverSize, this);
  model_ = new LibraryListModel(*ref.read(localStoreProvider), this);
  list_ = new LibraryListView(body_);
  list_->setObjectName(QStringLiteral("bookList"));
  list_->setModel(model_);
  list_->setItemDelegate(new BookRowDelegate(covers_, list_));
  // The condition holds only once the model has books, so painting the still empty list does not
  // meet it.
  traceFirstPaint(list_->viewport(), "library rows painted", [this] { return !model_->books().isEmpty(); });
  // Must agree with showRowMenu, which builds a menu for these two kinds and discards it for the
  // others.
  list_->setHasMenu([this](int row) {
    const Kind k = model_->kindAt(row);
    return k == Kind::book || k == Kind::series;
  });
  // Lets the loader ask whether a cover is still worth loading. It is not when the book has left
  // the model, for instance through the filter, or when its row has been scrolled out of view.
  covers_->setStillWanted([this](const QString &hash) {
    const auto [first, last] = list_->visibleRows();
    const int row = model_->rowOfBook(hash);
    return row >= 0 && row >= first && row <= last;
  });
  // Covers arrive later than the paint that asked for them. The row is looked up again by hash, as
  // it may have moved or gone since, and only that row is repainted.
  connect(covers_, &CoverLoader::loaded, this, [this](const QString &hash) {
    const int row = model_->rowOfBook(hash);
    if (row >= 0)
      list_->update(model_->index(row));
  });
  empty_ =
      new QLabel(parvel::tr(QStringLiteral(
                     "아직 읽은 책이 없습니다.\n폴더 탭의 \"서재 폴더 추가\"로 책이 있는 폴더를 지정해 책을 "
                     "열거나, 파일 관리자에서 파일을 Parvel로 열면(명령줄: parvel 파일) 여기에 "
                     "등록됩니다.")),
                 body_);
  empty_->setObjectName(QStringLiteral("booksEmpty"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  empty_->setProperty("role", QStringLiteral("muted"));
  // The first page added to a stacked widget becomes its current one, so the list and not the
  // empty text stands here until applyFilter chooses.
  body_->addWidget(list_);
  body_->addWidget(empty_);
  layout->addWidget(body_, 1);

  connect(list_, &LibraryListView::rowTapped, this, [this](int row) { guarded([&] { onTapped(row); }); });
  connect(list_, &LibraryListView::rowLongPressed, this,
          [this](int row) { guarded([&] { onLongPressed(row); }); });
  connect(list_, &LibraryListView::menuPressed, this,
          [this](int row, QPoint at) { guarded([&] { showRowMenu(row, at); }); });

  // The rows come after the first frame: reading, ordering and laying out a
  // library of tens of thousands of books would hold that frame back (a
  // listener makes the list at once too). Until then the list shows empty,
  // not the empty library's words.
  filter_->hide();
  normalHeader_->parentWidget()->hide();
  // A library read while the window was made shows its first screenful as
  // soon as that is read, the first frame most often; the whole list, read
  // on the same worker, comes after.
  if (const QFuture<LibraryFirstRows> early = EarlyLibrary::firstRows(); early.isValid())
    spawn(showEarlyRows(early));
  StartupGate::whenOpen(this, [this] { spawn(loadLibrary()); });
}

// Fills the page from the early partial read. The rows are dropped if the tab is gone, if
// loadLibrary has already put the whole list in place, if the read gave no valid total, or if the
// library changed after it was read.
QCoro::Task<> BooksTab::showEarlyRows(QFuture<LibraryFirstRows> first) {
  QPointer<BooksTab> self(this);
  const LibraryFirstRows rows = co_await awaitJob(std::move(first));
  startup_trace::mark("library: first rows taken");
  if (!self || listening_ || rows.total < 0 || !EarlyLibrary::stillCurrent(actions_.changeStamp()))
    co_return;
  library_ = rows.books;
  // The total stands in for the list's size until the whole list comes. With 20 books read out of
  // 5000, the header says 5000 and the scroll bar reserves room for 4980 more rows.
  earlyTotal_ = rows.total;
  lastRead_ = rows.lastRead;
  try {
    // The series do not come with the early rows and are read here. A failure is reported, and the
    // books are still shown.
    series_ = actions_.series();
  } catch (const std::exception &e) {
    failed(e);
  }
  applyFilter();
  startup_trace::mark("library: first rows shown");
}

// Puts the whole library in place once the early read has ended, and from then on follows its
// changes.
QCoro::Task<> BooksTab::loadLibrary() {
  QPointer<BooksTab> self(this);
  co_await awaitJob(EarlyLibrary::allRead()); // at once when no early read runs
  if (!self)
    co_return;
  guarded([this] {
    // Set before the reload, so early rows that arrive late find it true and do not overwrite the
    // full list.
    listening_ = true;
    // Minus one means that no partial list is shown: the header counts the real list again and
    // applyFilter reserves no extra rows.
    earlyTotal_ = -1;
    // Commands that only invalidate the library provider, such as the favourite toggle, rely on
    // this listener to bring the new rows to the screen.
    libraryWatch_ = ref_.listen(libraryProvider, [this](const QList<Book> &) { reload(); });
    reload();
    startup_trace::mark("library: whole list shown");
  });
}

// The listener's callback holds a bare pointer to this tab, so it is cancelled before the members
// go away.
BooksTab::~BooksTab() {
  libraryWatch_.cancel();
}

// Makes two headers in one frame, a normal one and one for selection. updateHeader shows one at a
// time, while applyFilter hides the frame itself for an empty library.
QWidget *BooksTab::buildHeader() {
  auto *header = new QWidget(this);
  header->setObjectName(QStringLiteral("booksHeader"));
  auto *stack = new QVBoxLayout(header);
  stack->setContentsMargins(16, 6, 8, 6);

  normalHeader_ = new QWidget(header);
  auto *row = new QHBoxLayout(normalHeader_);
  row->setContentsMargins(0, 0, 0, 0);
  countLabel_ = new QLabel(normalHeader_);
  countLabel_->setObjectName(QStringLiteral("bookCount"));
  row->addWidget(countLabel_, 1);
  selectModeButton_ = iconButton(normalHeader_, "selectModeButton", Icon::checklist,
                                 parvel::tr(QStringLiteral("선택 삭제 모드")));
  row->addWidget(selectModeButton_);
  addSeriesButton_ = new QPushButton(parvel::tr(QStringLiteral("시리즈 등록")), normalHeader_);
  addSeriesButton_->setObjectName(QStringLiteral("addSeriesButton"));
  addSeriesButton_->setProperty("role", QStringLiteral("text"));
  bindIcon(addSeriesButton_, Icon::folder);
  row->addWidget(addSeriesButton_);
  sortButton_ = new QToolButton(normalHeader_);
  sortButton_->setObjectName(QStringLiteral("sortButton"));
  sortButton_->setToolTip(parvel::tr(QStringLiteral("정렬")));
  sortButton_->setAutoRaise(true);
  sortButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bindIcon(sortButton_, Icon::sort);
  sortMenu_ = new QMenu(sortButton_);
  sortMenu_->setObjectName(QStringLiteral("sortMenu"));
  sortButton_->setMenu(sortMenu_);
  sortButton_->setPopupMode(QToolButton::InstantPopup);
  row->addWidget(sortButton_);

  selectHeader_ = new QWidget(header);
  auto *sel = new QHBoxLayout(selectHeader_);
  sel->setContentsMargins(0, 0, 0, 0);
  selectedLabel_ = new QLabel(selectHeader_);
  selectedLabel_->setObjectName(QStringLiteral("selectedCount"));
  sel->addWidget(selectedLabel_, 1);
  selectAllButton_ = new QPushButton(selectHeader_);
  selectAllButton_->setObjectName(QStringLiteral("selectAllButton"));
  selectAllButton_->setProperty("role", QStringLiteral("text"));
  sel->addWidget(selectAllButton_);
  removeSelectedButton_ = new QPushButton(selectHeader_);
  removeSelectedButton_->setObjectName(QStringLiteral("removeSelectedButton"));
  sel->addWidget(removeSelectedButton_);
  exitSelectButton_ = iconButton(selectHeader_, "exitSelectButton", Icon::close,
                                 parvel::tr(QStringLiteral("선택 모드 종료")));
  sel->addWidget(exitSelectButton_);
  selectHeader_->hide();

  stack->addWidget(normalHeader_);
  stack->addWidget(selectHeader_);

  connect(selectModeButton_, &QToolButton::clicked, this, [this] { setSelectMode(true); });
  // The selection is cleared first, because setSelectMode hands whatever is selected to the model
  // and the header.
  connect(exitSelectButton_, &QToolButton::clicked, this, [this] {
    selected_.clear();
    setSelectMode(false);
  });
  // Works on the model's books, which are those the filter let through. If as many are selected as
  // are listed, the selection is emptied; otherwise it is replaced by the listed books.
  connect(selectAllButton_, &QPushButton::clicked, this, [this] {
    const bool all = selected_.size() == model_->books().size();
    selected_.clear();
    if (!all)
      for (const Book &b : model_->books())
        selected_.append(b.hash);
    model_->setSelection(selectMode_, QSet<QString>(selected_.begin(), selected_.end()));
    updateHeader();
  });
  connect(removeSelectedButton_, &QPushButton::clicked, this, [this] { spawn(removeSelected()); });
  connect(addSeriesButton_, &QPushButton::clicked, this, [this] { spawn(addSeries()); });
  // The menu is filled anew each time it opens, so its check mark follows the current order.
  connect(sortMenu_, &QMenu::aboutToShow, this, [this] {
    openMenu_ = sortMenu_;
    guarded([this] { buildSortMenu(); });
  });
  // The value is taken from the action at once, but the sort runs from the event loop after the
  // menu has finished handling the click. With this tab as context, the call is dropped if the tab
  // is destroyed first.
  connect(sortMenu_, &QMenu::triggered, this, [this](QAction *a) {
    const int sort = a->data().toInt();
    QTimer::singleShot(0, this, [this, sort] { guarded([&] { chooseSort(sort); }); });
  });
  return header;
}

// Reads books, series and the last read book again and shows them. The books have their own try
// block, so a failure there keeps the previous list and still lets the series be refreshed.
void BooksTab::reload() {
  try {
    library_ = ref_.read(libraryProvider);
  } catch (const std::exception &e) {
    failed(e);
  }
  try {
    series_ = actions_.series();
    lastRead_ = actions_.lastRead();
  } catch (const std::exception &e) {
    failed(e);
  }
  // A selection keeps only books still listed; without one, no set of
  // every hash is made (300,000 of them held the GUI thread).
  if (!selected_.isEmpty()) {
    // A set makes each lookup cheap: testing every selected hash against the book list itself
    // would cost selected times listed comparisons.
    QSet<QString> listed;
    for (const Book &b : std::as_const(library_))
      listed.insert(b.hash);
    selected_.removeIf([&](const QString &h) { return !listed.contains(h); });
  }
  applyFilter();
}

// The one way from the members to the screen. It reads nothing from the store for the rows, so it
// can run on each change of the search text.
void BooksTab::applyFilter() {
  // A search narrows every block: the series, the continue card and the books.
  const QString query = filter_->text();
  // Works on a copy, so clearing the search brings the continue card back. Filtering it as a list
  // of one applies the same matching rule as for the books.
  std::optional<Book> lastRead = lastRead_;
  if (lastRead && filterBooks({*lastRead}, query).isEmpty())
    lastRead.reset();
  model_->reset(filterSeries(series_, query), std::move(lastRead), filterBooks(library_, query));
  // The first rows of a library read at start stand for the whole list: its
  // book rows still to come are in the scroll bar already.
  list_->setRowsToCome(earlyTotal_ >= 0 && query.trimmed().isEmpty() ? earlyTotal_ - library_.size() : 0,
                       kBookRowHeight);
  // Sent after the rows are replaced, so the marks belong to the new rows.
  model_->setSelection(selectMode_, QSet<QString>(selected_.begin(), selected_.end()));
  // Judged by the unfiltered lists. A search without hits therefore keeps the list page and the
  // search field, and the user can still change the text.
  const bool empty = library_.isEmpty() && series_.isEmpty();
  body_->setCurrentWidget(empty ? static_cast<QWidget *>(empty_) : list_);
  filter_->setVisible(!empty);
  // The parent is the frame around both headers, so this does not disturb which of the two
  // updateHeader shows.
  normalHeader_->parentWidget()->setVisible(!empty);
  updateHeader();
}

// Derives the header's texts and visibility from the members, and must be called after the
// selection, mode or library changes. The book count is that of the whole library, not of the
// filtered rows.
void BooksTab::updateHeader() {
  QString count =
      trf(QStringLiteral("{n}권"), {{QStringLiteral("n"), earlyTotal_ >= 0 ? earlyTotal_ : library_.size()}});
  if (!series_.isEmpty())
    count += trf(QStringLiteral(" · 시리즈 {n}"), {{QStringLiteral("n"), series_.size()}});
  countLabel_->setText(count);
  sortButton_->setText(librarySortLabel(ref_.read(librarySortProvider)));
  normalHeader_->setVisible(!selectMode_);
  selectHeader_->setVisible(selectMode_);
  selectedLabel_->setText(trf(QStringLiteral("{n}개 선택"), {{QStringLiteral("n"), selected_.size()}}));
  selectAllButton_->setText(selected_.size() == model_->books().size()
                                ? parvel::tr(QStringLiteral("모두 해제"))
                                : parvel::tr(QStringLiteral("모두 선택")));
  removeSelectedButton_->setText(
      trf(QStringLiteral("제거 ({n})"), {{QStringLiteral("n"), selected_.size()}}));
  removeSelectedButton_->setEnabled(!selected_.isEmpty());
}

// Leaves the selection alone, so a long press can select its book first and then switch the mode
// on. Callers that want an empty selection clear it themselves.
void BooksTab::setSelectMode(bool on) {
  selectMode_ = on;
  model_->setSelection(selectMode_, QSet<QString>(selected_.begin(), selected_.end()));
  updateHeader();
}

// removeOne returns false when the hash was not in the list, and only then is it added, so a hash
// is not held twice.
void BooksTab::toggle(const QString &hash) {
  if (!selected_.removeOne(hash))
    selected_.append(hash);
  model_->setSelection(selectMode_, QSet<QString>(selected_.begin(), selected_.end()));
  updateHeader();
}

// In selection mode a tap on a book changes its mark, while series and the continue card still
// open. Labels and dividers do nothing.
void BooksTab::onTapped(int row) {
  const Kind kind = model_->kindAt(row);
  if (kind == Kind::book && selectMode_) {
    toggle(model_->bookAt(row)->hash);
    return;
  }
  if (kind == Kind::book || kind == Kind::series || kind == Kind::continueCard)
    spawn(open(row));
}

// Starts selection mode with the pressed book marked. Once the mode is on, a long press does
// nothing.
void BooksTab::onLongPressed(int row) {
  if (selectMode_ || model_->kindAt(row) != Kind::book)
    return;
  const QString hash = model_->bookAt(row)->hash;
  // The hash may still be selected from before. A second copy would make the count in the header
  // too high, as that is the length of the list.
  if (!selected_.contains(hash))
    selected_.append(hash);
  setSelectMode(true);
}

// The row number is turned into a copied series or book before the first wait, because the rows
// may be reordered or filtered while the opened item is on screen.
QCoro::Task<> BooksTab::open(int row) {
  QPointer<BooksTab> self(this);
  ProviderContainer &ref = ref_;
  if (model_->kindAt(row) == Kind::series) {
    const SeriesInfo s = *model_->seriesAt(row);
    QCoro::Task<> opening = openLibrarySeries(this, ref, s);
    co_await std::move(opening);
    if (self) {
      reload();
      emit commandFinished(QStringLiteral("openSeries"));
    }
    co_return;
  }
  // Serves both book rows and the continue card. If there is no book behind the row, nothing opens
  // and no signal is sent.
  const std::optional<Book> book = model_->bookAt(row);
  if (!book)
    co_return;
  QCoro::Task<> opening = openLibraryBook(this, ref, *book);
  co_await std::move(opening);
  if (self)
    emit commandFinished(QStringLiteral("open"));
}

void BooksTab::showRowMenu(int row, QPoint globalPos) {
  const Kind kind = model_->kindAt(row);
  auto *menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("rowMenu"));
  // A new menu is made for each opening and deletes itself when closed, so nothing may rely on its
  // actions after that.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // The glyph and its colour are optional: an invalid colour, the default, takes the icon without
  // a colour of its own. The value is the word by which the command coroutine later picks its
  // branch.
  auto add = [menu](const QString &label, const char *value, std::optional<Icon> glyph = std::nullopt,
                    QColor color = {}) {
    QAction *a = menu->addAction(label);
    a->setData(QString::fromLatin1(value));
    if (glyph)
      a->setIcon(color.isValid() ? icon(*glyph, color) : icon(*glyph));
    return a;
  };
  if (kind == Kind::book) {
    const Book b = *model_->bookAt(row);
    // The path decides which entries appear. A book without a local file gets favourite, relink
    // and remove. Upload needs a local file that is not a folder and has no storage path yet, and
    // text extraction needs a local image book.
    const bool local = !b.localPath.isEmpty();
    add(b.favorite ? parvel::tr(QStringLiteral("즐겨찾기 해제"))
                   : parvel::tr(QStringLiteral("즐겨찾기 추가")),
        "fav", b.favorite ? Icon::star : Icon::starBorder, kAmber);
    if (local && !b.storagePath && !b.isFolderBook())
      add(parvel::tr(QStringLiteral("클라우드에 올리기")), "upload", Icon::cloud);
    if (local && b.isImageBook())
      add(parvel::tr(QStringLiteral("OCR 텍스트 추출")), "ocr", Icon::documentScanner);
    if (!local)
      add(parvel::tr(QStringLiteral("파일 다시 지정")), "relink", Icon::link);
    add(parvel::tr(QStringLiteral("서재에서 제거")), "remove", Icon::deleteOutline);
    // The book and the command word are captured by value, since the menu and its actions may be
    // gone when the zero timer fires, and the row may show another book by then.
    connect(menu, &QMenu::triggered, this, [this, b](QAction *a) {
      const QString value = a->data().toString();
      QTimer::singleShot(0, this, [this, value, b] { spawn(bookCommand(value, b)); });
    });
  } else if (kind == Kind::series) {
    const SeriesInfo s = *model_->seriesAt(row);
    add(s.linked() ? parvel::tr(QStringLiteral("폴더 위치 재설정")) : parvel::tr(QStringLiteral("폴더 연결")),
        "link", Icon::folder);
    add(parvel::tr(QStringLiteral("시리즈 등록 해제")), "remove", Icon::deleteOutline);
    connect(menu, &QMenu::triggered, this, [this, s](QAction *a) {
      const QString value = a->data().toString();
      QTimer::singleShot(0, this, [this, value, s] { spawn(seriesCommand(value, s)); });
    });
  } else {
    // This menu was never shown, so deletion on close would not happen and it has to be deleted by
    // hand.
    delete menu;
    return;
  }
  openMenu_ = menu;
  menu->popup(globalPos);
}

void BooksTab::buildSortMenu() {
  sortMenu_->clear();
  const LibrarySort current = ref_.read(librarySortProvider);
  for (const LibrarySort s : {LibrarySort::recent, LibrarySort::title, LibrarySort::added}) {
    QAction *a = sortMenu_->addAction(librarySortLabel(s));
    a->setData(int(s));
    a->setCheckable(true);
    a->setChecked(s == current);
  }
}

// The number is the enum value that buildSortMenu stored in the action. The signal is sent even
// when saving the order failed, after the message.
void BooksTab::chooseSort(int sort) {
  const auto s = LibrarySort(sort);
  try {
    actions_.setSort(s);
  } catch (const std::exception &e) {
    failed(e);
  }
  emit commandFinished(QStringLiteral("sort"));
}

void BooksTab::failed(const std::exception &e) {
  showSnackBar(this, trf(QStringLiteral("작업 실패: {err}"), {{QStringLiteral("err"), errorText(e)}}));
}

// The arguments are taken by value, because the coroutine goes on after its caller has returned.
// Exceptions from the branches end here as a message, so relink and confirmRemove need no handler
// of their own. The signal marks the end of the command, including a cancelled or failed one.
QCoro::Task<> BooksTab::bookCommand(QString value, Book book) {
  QPointer<BooksTab> self(this);
  try {
    if (value == u"fav") {
      actions_.toggleFavorite(book);
      ref_.invalidate(libraryProvider);
    } else if (value == u"upload") {
      QCoro::Task<> t = upload(book);
      co_await std::move(t);
    } else if (value == u"ocr") {
      QCoro::Task<> t = ocr(book);
      co_await std::move(t);
    } else if (value == u"relink") {
      QCoro::Task<> t = relink(book);
      co_await std::move(t);
    } else if (value == u"remove") {
      QCoro::Task<> t = confirmRemove(book);
      co_await std::move(t);
    }
  } catch (const std::exception &e) {
    if (self)
      failed(e);
  }
  if (self)
    emit commandFinished(value);
}

// After the wait this uses only the container, the local book and the snack bar host, not the
// tab's members, so the upload can finish and report even when the tab has been destroyed.
QCoro::Task<> BooksTab::upload(Book book) {
  QPointer<SnackBarHost> snacks(SnackBarHost::of(this));
  ProviderContainer &ref = ref_;
  const QString failedLine = QStringLiteral("업로드 실패: {err}");
  const QFileInfo file(book.localPath);
  // False for a missing file and for a folder alike; both end with the same message that the path
  // cannot be reached.
  if (!file.isFile()) {
    const QString err =
        trf(QStringLiteral("접근할 수 없습니다: {err}"), {{QStringLiteral("err"), book.localPath}});
    snacks->showMessage(trf(failedLine, {{QStringLiteral("err"), err}}));
    co_return;
  }
  const qint64 size = file.size();
  // Checked before anything is sent, so a file over the limit costs no transfer. The outcome below
  // can still be too large, which has its own message.
  if (!uploadAllowed(size)) {
    snacks->showMessage(trf(QStringLiteral("{size} 파일은 올릴 수 없습니다 (한도 {limit})"),
                            {{QStringLiteral("size"), formatByteSize(size)},
                             {QStringLiteral("limit"), formatByteSize(kUploadLimitBytes)}}));
    co_return;
  }
  // The 1800 seconds, half an hour, keep the message up while the transfer runs; it is removed by
  // hand once the result is known.
  snacks->showMessage(
      trf(QStringLiteral("클라우드에 올리는 중… ({size})"), {{QStringLiteral("size"), formatByteSize(size)}}),
      1800s);
  QCoro::Task<BookUpload> sending = LibraryActions::upload(ref, book);
  const BookUpload sent = co_await std::move(sending);
  QString result;
  switch (sent.outcome) {
  case BookUpload::Outcome::done:
    // Done before the check of the host below, so the library is refreshed even if there is
    // nowhere left to show the result.
    ref.invalidate(libraryProvider);
    result = parvel::tr(QStringLiteral("업로드 완료 — 다른 기기에서 받기 가능"));
    break;
  case BookUpload::Outcome::tooLarge:
    result = trf(QStringLiteral("서버 업로드 한도({limit})를 넘는 파일입니다"),
                 {{QStringLiteral("limit"), formatByteSize(kUploadLimitBytes)}});
    break;
  case BookUpload::Outcome::failed:
    result = trf(failedLine, {{QStringLiteral("err"), sent.error}});
    break;
  }
  if (!snacks)
    co_return;
  snacks->removeAll();
  snacks->showMessage(result);
}

// Runs text extraction and, if it gives a path, opens that path like any other library file. An
// empty result opens nothing.
QCoro::Task<> BooksTab::ocr(Book book) {
  QPointer<BooksTab> self(this);
  ProviderContainer &ref = ref_;
  Navigator *nav = navigatorOf(this);
  if (!nav)
    co_return;
  OcrSource source;
  source.kind = book.isFolderBook() ? OcrSourceKind::imageFolder : OcrSourceKind::imageArchive;
  source.path = book.localPath;
  source.title = book.title;
  QCoro::Task<std::optional<QString>> running = openOcrRun(*nav, ref, source);
  const std::optional<QString> text = co_await std::move(running);
  if (text && self) {
    QCoro::Task<> opening = openLibraryPath(self, ref, *text);
    co_await std::move(opening);
  }
  // Reached with or without a result, and through the local reference, because the tab may no
  // longer exist after the waits.
  ref.invalidate(libraryProvider);
}

// Gives a book a new path only if the picked file or folder has the same identity hash as the
// book, so its records cannot end up attached to different content.
QCoro::Task<> BooksTab::relink(Book book) {
  QPointer<BooksTab> self(this);
  const std::shared_ptr<PathPicker> picker = ref_.read(pathPickerProvider);
  QCoro::Task<std::optional<QString>> picking =
      book.isFolderBook() ? picker->pickFolder(this, parvel::tr(QStringLiteral("이 책의 이미지 폴더 지정")))
                          : picker->pickFile(this, parvel::tr(QStringLiteral("이 책의 파일 지정")));
  const std::optional<QString> picked = co_await std::move(picking);
  if (!picked || !self)
    co_return;
  // Stays empty both when the picked folder is a link and when no identity could be worked out, so
  // the two cases lead to the same message.
  std::optional<QString> hash;
  {
    // The inner block limits the dialog's life: it is gone before a result message appears.
    BusyDialog busy(window(), parvel::tr(QStringLiteral("파일을 확인하는 중…")));
    // A folder link is never followed: the book's folder must be the folder itself.
    if (!isFolderLink(*picked)) {
      QCoro::Task<std::optional<QString>> hashing = bookIdentityOfPath(*picked);
      hash = co_await std::move(hashing);
    }
    if (!self)
      co_return;
  }
  if (!hash) {
    showSnackBar(this, parvel::tr(QStringLiteral("이 파일은 열 수 없어 확인하지 못했습니다")));
  } else if (*hash == book.hash) {
    // Only the path is recorded anew. An exception from here is caught by bookCommand, which
    // started this coroutine.
    actions_.relinkBook(book, *picked);
    ref_.invalidate(libraryProvider);
    showSnackBar(this, parvel::tr(QStringLiteral("파일을 다시 연결했습니다")));
  } else {
    showSnackBar(this,
                 parvel::tr(QStringLiteral(
                     "내용이 달라 같은 책이 아닙니다. 이 파일을 따로 열면 새 책으로 서재에 담깁니다.")),
                 5s);
  }
}

QCoro::Task<> BooksTab::confirmRemove(Book book) {
  QPointer<BooksTab> self(this);
  QCoro::Task<bool> asking = confirm(
      window(), parvel::tr(QStringLiteral("서재에서 제거")),
      trf(QStringLiteral(
              "\"{title}\"을(를) 서재 목록에서 제거합니다.\n이 기기의 진행률·책갈피 기록도 함께 제거되며, "
              "파일 자체는 삭제되지 않습니다."),
          {{QStringLiteral("title"), book.title}}),
      parvel::tr(QStringLiteral("제거")), ConfirmAction::destroys);
  const bool yes = co_await std::move(asking);
  if (!yes || !self)
    co_return;
  actions_.removeBook(book.hash);
  // The book may also be marked in selection mode. Without this its hash would still count in the
  // header until the next reload.
  selected_.removeOne(book.hash);
  ref_.invalidate(libraryProvider);
}

// Removes the marked books after one question. With nothing selected it returns at once, without a
// question or a signal.
QCoro::Task<> BooksTab::removeSelected() {
  if (selected_.isEmpty())
    co_return;
  QPointer<BooksTab> self(this);
  QCoro::Task<bool> asking = confirm(
      window(), parvel::tr(QStringLiteral("서재에서 제거")),
      trf(QStringLiteral("{n}권을 서재에서 제거합니다.\n파일은 유지되고 이 기기의 기록(진행률·책갈피 등)만 "
                         "정리됩니다."),
          {{QStringLiteral("n"), selected_.size()}}),
      parvel::tr(QStringLiteral("제거")));
  const bool yes = co_await std::move(asking);
  if (!yes || !self)
    co_return;
  try {
    // A copy is needed because the callback takes hashes out of the selection while the removal is
    // under way. If 2 of 5 books are reported before a failure, the other 3 stay selected and the
    // mode stays on for another try.
    const QStringList hashes = selected_;
    actions_.removeBooks(hashes, [this](const QString &h) { selected_.removeOne(h); });
    selected_.clear();
    selectMode_ = false;
  } catch (const std::exception &e) {
    // The books removed before the failure are gone; the rest stay selected.
    failed(e);
  }
  // Runs after success and failure alike, since some books may be gone in either case.
  ref_.invalidate(libraryProvider);
  updateHeader();
  model_->setSelection(selectMode_, QSet<QString>(selected_.begin(), selected_.end()));
  emit commandFinished(QStringLiteral("removeSelected"));
}

// Registers a picked folder as a series. Cancelling the picker ends it silently, without a signal.
QCoro::Task<> BooksTab::addSeries() {
  QPointer<BooksTab> self(this);
  const std::shared_ptr<PathPicker> picker = ref_.read(pathPickerProvider);
  QCoro::Task<std::optional<QString>> picking = picker->pickFolder(this, QString());
  const std::optional<QString> picked = co_await std::move(picking);
  if (!picked || !self)
    co_return;
  if (isFolderLink(*picked)) {
    showSnackBar(this, parvel::tr(QStringLiteral("링크된 폴더는 쓸 수 없습니다. 실제 폴더를 고르세요")));
    co_return;
  }
  try {
    actions_.addSeries(*picked);
    // The listener watches only the library provider, so a change to the series is shown by
    // calling reload directly.
    reload();
  } catch (const std::exception &e) {
    failed(e);
  }
  emit commandFinished(QStringLiteral("addSeries"));
}

// Handles the two entries of a series row's menu. Both branches wait for the user, so they check
// that the tab still exists before touching it.
QCoro::Task<> BooksTab::seriesCommand(QString value, SeriesInfo series) {
  QPointer<BooksTab> self(this);
  try {
    if (value == u"link") {
      const std::shared_ptr<PathPicker> picker = ref_.read(pathPickerProvider);
      QCoro::Task<std::optional<QString>> picking = picker->pickFolder(this, QString());
      const std::optional<QString> picked = co_await std::move(picking);
      if (picked && self) {
        if (isFolderLink(*picked)) {
          showSnackBar(this,
                       parvel::tr(QStringLiteral("링크된 폴더는 쓸 수 없습니다. 실제 폴더를 고르세요")));
        } else {
          actions_.linkSeriesFolder(series.id, *picked);
          reload();
        }
      }
    } else if (value == u"remove") {
      QCoro::Task<bool> asking = confirm(
          window(), parvel::tr(QStringLiteral("시리즈 등록 해제")),
          trf(QStringLiteral(
                  "\"{title}\" 시리즈를 서재에서 해제합니다.\n각 화의 책·진행률 기록은 그대로 유지됩니다."),
              {{QStringLiteral("title"), series.title}}),
          parvel::tr(QStringLiteral("해제")));
      const bool yes = co_await std::move(asking);
      if (yes && self) {
        actions_.removeSeries(series.id);
        reload();
      }
    }
  } catch (const std::exception &e) {
    if (self)
      failed(e);
  }
  // The prefix keeps these signals apart from the book commands: removing a series sends
  // "series:remove", removing a book sends "remove".
  if (self)
    emit commandFinished(QStringLiteral("series:") + value);
}

// Selection and mode are cleared before the reload, because reload ends by passing both to the
// model and the header.
void BooksTab::resetState() {
  selectMode_ = false;
  selected_.clear();
  reload();
}

} // namespace parvel
