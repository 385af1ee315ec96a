/*
 * Builds the reader's contents panel and the sheet that reorders a series folder's units. The
 * constructor copies the theme colours once, fills stack page 0 with the chapters or a notice and,
 * with two or more units, page 1 with a tree of units and their stored chapters. Scrolling to the
 * current place waits for the first show and happens once per list, so later tab switches keep the
 * user's position. A tap ends in the callbacks of args_ and dismisses the sheet. Pressing the
 * order button awaits the order sheet, saves its answer through library_ and relabels the button.
 */
#include "presentation/reader/toc_panel.h"

#include "application/async/spawn.h"
#include "application/reader/contents_logic.h"
#include "application/reader/reader_library.h"
#include "application/settings/reader_settings_notifier.h"
#include "core/i18n/tr.h"
#include "presentation/reader/reader_sheet.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/elided_label.h"
#include "presentation/ui/icons.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>

namespace parvel {

namespace {

// Replaces the colour's own alpha with the opacity (0 to 1) rather than multiplying the two.
QColor withAlpha(QRgb rgb, double opacity) {
  QColor c = QColor::fromRgba(rgb);
  c.setAlphaF(float(opacity));
  return c;
}

// The chapters of the open book, one 48-pixel row each; nothing per row is a widget.
class ChapterModel : public QAbstractListModel {
public:
  // Keeps its own copy of the index and has no setters, so it needs no change signals. A current
  // value that matches no row, such as -1, leaves each row in the plain style.
  ChapterModel(const TextIndex &index, int current, ReaderThemeColors colors, QObject *parent)
      : QAbstractListModel(parent), index_(index), current_(current), colors_(colors) {}
  // A flat list: a valid parent is a chapter, and chapters have no children here.
  int rowCount(const QModelIndex &parent) const override {
    return parent.isValid() ? 0 : int(index_.chapters.size());
  }
  QVariant data(const QModelIndex &i, int role) const override {
    if (!i.isValid() || i.row() >= index_.chapters.size())
      return {};
    const ChapterMark &c = index_.chapters.at(i.row());
    const bool current = i.row() == current_;
    switch (role) {
    case Qt::DisplayRole:
      return c.title;
    // progressOf is used as a fraction and rounded to a whole percent: 0.256 becomes 25.6, then
    // "26%".
    case Qt::UserRole:
      return QString::number(std::round(index_.progressOf(c.offset) * 100.0), 'f', 0) + QLatin1Char('%');
    case Qt::ForegroundRole:
      return QColor::fromRgba(current ? colors_.accent : colors_.foreground);
    case Qt::FontRole: {
      QFont f;
      f.setWeight(current ? QFont::Bold : QFont::Normal);
      return f;
    }
    case Qt::BackgroundRole:
      return current ? QVariant(withAlpha(colors_.accent, 0.12)) : QVariant();
    case Qt::SizeHintRole:
      return QSize(0, kTocRowHeight);
    default:
      return {};
    }
  }

private:
  TextIndex index_;
  int current_;
  ReaderThemeColors colors_;
};

// A row's title cut with an ellipsis on the left, its position (UserRole) at the right.
class TrailingTextDelegate : public QStyledItemDelegate {
public:
  TrailingTextDelegate(QColor faded, QObject *parent) : QStyledItemDelegate(parent), faded_(faded) {}
  // Draws the whole row itself without calling the base class, so the model's colours and weight
  // decide the look and no selection or hover state appears. The position is measured first,
  // because the title gets only the width it leaves over.
  void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    const QVariant bg = index.data(Qt::BackgroundRole);
    if (bg.isValid())
      p->fillRect(option.rect, bg.value<QColor>());
    const QRect r = option.rect.adjusted(16, 0, -16, 0);
    QFont small = option.font;
    small.setPixelSize(12);
    const QString trailing = index.data(Qt::UserRole).toString();
    const int trailingWidth = QFontMetrics(small).horizontalAdvance(trailing);
    p->save();
    p->setFont(small);
    p->setPen(faded_);
    p->drawText(r, Qt::AlignRight | Qt::AlignVCenter, trailing);
    QFont font = index.data(Qt::FontRole).value<QFont>();
    // pixelSize() is -1 for a font sized in points, hence the fallback of 14. The model's font
    // carries only the weight, so the size has to be set here.
    font.setPixelSize(option.font.pixelSize() > 0 ? option.font.pixelSize() : 14);
    p->setFont(font);
    p->setPen(index.data(Qt::ForegroundRole).value<QColor>());
    // In a row 360 wide, the 16-pixel margins leave 328. A position text 24 wide plus the gap of
    // 12 then leaves 292 for the title.
    const QRect titleRect = r.adjusted(0, 0, -(trailingWidth + 12), 0);
    p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, titleRect.width()));
    p->restore();
  }
  // The list is set to uniform item sizes, so this height must stay the same for each row.
  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
    return QSize(0, kTocRowHeight);
  }

private:
  QColor faded_;
};

// The leading mark of a unit row, drawn into a 34-pixel-wide icon.
QIcon markIcon(const UnitMark &mark, const ReaderThemeColors &colors) {
  // The same size as the tree's icon size, set in buildEpisodes. The centre below is half of it,
  // so a change of size has to be made in all three places.
  QPixmap pm(34, 22);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(17, 11);
  switch (mark.kind) {
  case UnitMarkKind::current: {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(colors.accent));
    // The corners land at (12, 4), (12, 18) and (24, 11): a triangle pointing right.
    const QPointF tri[3] = {centre + QPointF(-5, -7), centre + QPointF(-5, 7), centre + QPointF(7, 0)};
    p.drawPolygon(tri, 3);
    break;
  }
  case UnitMarkKind::unmatched:
    p.setPen(QPen(QColor::fromRgba(colors.faded), 1.5));
    p.drawEllipse(centre, 4.5, 4.5);
    break;
  case UnitMarkKind::done: {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(colors.accent));
    p.drawEllipse(centre, 8, 8);
    // The tick is drawn in the surface colour over the accent disc, so it looks cut out of it. The
    // disc has to be painted first.
    p.setPen(QPen(QColor::fromRgba(colors.surface), 2));
    p.drawPolyline(QPolygonF({centre + QPointF(-4, 0), centre + QPointF(-1, 3), centre + QPointF(4, -3)}));
    break;
  }
  case UnitMarkKind::percent: {
    QFont f;
    f.setPixelSize(10);
    p.setFont(f);
    p.setPen(QColor::fromRgba(colors.faded));
    p.drawText(pm.rect(), Qt::AlignCenter, QString::number(mark.percent) + QLatin1Char('%'));
    break;
  }
  }
  return QIcon(pm);
}

// The mark as plain text, stored under MarkRole beside the icon that markIcon draws from the same
// UnitMark. The percent case leaves the switch for the shared return at the end.
QString markText(const UnitMark &mark) {
  switch (mark.kind) {
  case UnitMarkKind::current:
    return QStringLiteral("play");
  case UnitMarkKind::unmatched:
    return QStringLiteral("hollow");
  case UnitMarkKind::done:
    return QStringLiteral("done");
  case UnitMarkKind::percent:
    break;
  }
  return QString::number(mark.percent) + QLatin1Char('%');
}

// A unit row: its mark and name, and under an expandable unit's name its chapter count.
class UnitDelegate : public QStyledItemDelegate {
public:
  UnitDelegate(QColor faded, QObject *parent) : QStyledItemDelegate(parent), faded_(faded) {}
  void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    // Only units with at least two chapters carry a subtitle. Other units, the order row and the
    // chapter rows take the base painting unchanged.
    const QString subtitle = index.data(TocPanel::SubtitleRole).toString();
    if (subtitle.isEmpty()) {
      QStyledItemDelegate::paint(p, option, index);
      return;
    }
    QStyleOptionViewItem top = option;
    // The upper three fifths hold the mark and name. In a 52-pixel row the split is at 31, and the
    // subtitle starts at 29, indented by 42: the icon's 34 plus a gap of 8.
    top.rect.setBottom(option.rect.top() + option.rect.height() * 3 / 5);
    const QVariant bg = index.data(Qt::BackgroundRole);
    if (bg.isValid())
      p->fillRect(option.rect, bg.value<QColor>());
    QStyledItemDelegate::paint(p, top, index);
    QFont small = option.font;
    small.setPixelSize(11);
    p->save();
    p->setFont(small);
    p->setPen(faded_);
    p->drawText(option.rect.adjusted(34 + 8, option.rect.height() * 3 / 5 - 2, -8, 0),
                Qt::AlignLeft | Qt::AlignTop, subtitle);
    p->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    const bool parentRow = !index.parent().isValid();
    // Top-level rows are 52 high with a subtitle and 40 without, the order row included; chapter
    // rows are 32. With heights this mixed, the tree must not be switched to uniform row heights.
    s.setHeight(parentRow ? (index.data(TocPanel::SubtitleRole).isValid() ? 52 : 40) : 32);
    return s;
  }

private:
  QColor faded_;
};

// A click toggles a checkable button before clicked() is sent, so pressing the active chip first
// unchecks it. selectTab then sets both chips again, which is what keeps exactly one checked.
QPushButton *chip(const QString &text, QWidget *parent) {
  auto *b = new QPushButton(text, parent);
  b->setCheckable(true);
  b->setAutoExclusive(false);
  b->setFlat(true);
  return b;
}

// The order list: a row drags only from its handle.
class OrderList : public QListWidget {
public:
  using QListWidget::QListWidget;

protected:
  void mousePressEvent(QMouseEvent *event) override {
    // Decided before the base class sees the press, because the view consults this flag when the
    // following mouse move could start a drag.
    setDragEnabled(onHandle(event->position().toPoint()));
    QListWidget::mousePressEvent(event);
  }
  // A quick second press arrives as a double click.
  void mouseDoubleClickEvent(QMouseEvent *event) override {
    setDragEnabled(onHandle(event->position().toPoint()));
    QListWidget::mouseDoubleClickEvent(event);
  }

private:
  // The position is in viewport coordinates, which itemAt expects, while the handle's geometry is
  // relative to its row, so it is mapped in between. Empty space below the rows, or an item
  // without a row widget, counts as off the handle.
  bool onHandle(QPoint pos) const {
    QListWidgetItem *item = itemAt(pos);
    QWidget *row = item ? itemWidget(item) : nullptr;
    QWidget *handle = row ? row->findChild<QWidget *>(QStringLiteral("orderHandle")) : nullptr;
    return handle && handle->geometry().contains(row->mapFrom(viewport(), pos));
  }
};

} // namespace

// ---- UnitOrderSheet ----

UnitOrderSheet::UnitOrderSheet(QStringList names, bool hasManualOrder, QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("unitOrderSheet"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 16);
  auto *header = new QHBoxLayout;
  auto *title = new QLabel(parvel::tr(QStringLiteral("순서 조정")), this);
  title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 500;"));
  header->addWidget(title, 1);
  // Without a manual order there is nothing to reset, so the button is left out.
  if (hasManualOrder) {
    auto *automatic = new QPushButton(parvel::tr(QStringLiteral("자동 정렬로")), this);
    automatic->setObjectName(QStringLiteral("automaticOrder"));
    automatic->setFlat(true);
    // An empty list is still an answer: pressOrder passes it on to be saved, whereas a dismissed
    // sheet gives no value and changes nothing.
    connect(automatic, &QPushButton::clicked, this, [this] { closeSheet(this, QStringList()); });
    header->addWidget(automatic);
  }
  auto *close = new QToolButton(this);
  close->setObjectName(QStringLiteral("closeOrder"));
  bindIcon(close, Icon::close);
  close->setIconSize(QSize(22, 22));
  close->setAutoRaise(true);
  close->setToolTip(parvel::tr(QStringLiteral("닫기")));
  connect(close, &QToolButton::clicked, this, [this] { dismissSheet(this); });
  header->addWidget(close);
  column->addLayout(header);
  auto *hint = new QLabel(
      parvel::tr(QStringLiteral("끌어서 순서를 바꾸세요. 나중에 추가되는 화는 뒤에 붙습니다.")), this);
  hint->setWordWrap(true);
  hint->setStyleSheet(QStringLiteral("font-size: 12px;"));
  hint->setProperty("role", QStringLiteral("readerFaded"));
  column->addWidget(hint);
  list_ = new OrderList(this);
  list_->setObjectName(QStringLiteral("orderList"));
  list_->setDragDropMode(QAbstractItemView::InternalMove);
  list_->setDefaultDropAction(Qt::MoveAction);
  // Must come after setDragDropMode, which switches dragging on for InternalMove. OrderList turns
  // it on again when a press lands on a handle.
  list_->setDragEnabled(false);
  list_->setUniformItemSizes(true);
  list_->addItems(names);
  // A drop moves a row: the positions are numbered again.
  const auto renumber = [this] { QTimer::singleShot(0, this, &UnitOrderSheet::showRows); };
  // Connected after addItems, so the first fill schedules nothing. A drop can arrive as a move, or
  // as an insert whose source row is removed only afterwards; the zero timer lets it finish before
  // the rows are counted. The timer is bound to the sheet and dies with it.
  connect(list_->model(), &QAbstractItemModel::rowsMoved, this, renumber);
  connect(list_->model(), &QAbstractItemModel::rowsInserted, this, renumber);
  showRows();
  column->addWidget(list_, 1);
  auto *save = new QPushButton(parvel::tr(QStringLiteral("이 순서로 저장")), this);
  save->setObjectName(QStringLiteral("saveOrder"));
  save->setDefault(true);
  connect(save, &QPushButton::clicked, this, [this] { closeSheet(this, items()); });
  column->addWidget(save);
}

// Brings the row widgets in line with the list's items and can be called at any time. Rows that
// still match keep their widget; an item that was taken out and put back, or dropped in anew, has
// none and gets a new one.
void UnitOrderSheet::showRows() {
  const QColor faded = palette().color(QPalette::PlaceholderText);
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem *item = list_->item(i);
    // A row still shown for its name only needs its new number.
    if (QWidget *shown = list_->itemWidget(item)) {
      auto *name = shown->findChild<ElidedLabel *>(QStringLiteral("orderName"));
      // Compares the full name, since the label may be showing a shortened one.
      if (name && name->fullText() == item->text()) {
        shown->findChild<QLabel *>(QStringLiteral("orderPosition"))->setText(QString::number(i + 1));
        continue;
      }
    }
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("orderRow"));
    // The item beneath paints its own text, so the row needs an opaque background to cover it.
    row->setAutoFillBackground(true);
    row->setBackgroundRole(QPalette::Base);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 4, 6);
    auto *number = new QLabel(QString::number(i + 1), row);
    number->setObjectName(QStringLiteral("orderPosition"));
    number->setFixedWidth(kPositionWidth);
    number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette np = number->palette();
    np.setColor(QPalette::WindowText, faded);
    number->setPalette(np);
    line->addWidget(number);
    line->addSpacing(12);
    auto *name = new ElidedLabel(item->text(), row);
    name->setObjectName(QStringLiteral("orderName"));
    name->setToolTip(item->text());
    line->addWidget(name, 1);
    auto *handle = new QLabel(QStringLiteral("≡"), row);
    handle->setObjectName(QStringLiteral("orderHandle"));
    handle->setAlignment(Qt::AlignCenter);
    handle->setFixedWidth(32);
    handle->setCursor(Qt::OpenHandCursor);
    QFont hf = handle->font();
    hf.setPixelSize(20);
    handle->setFont(hf);
    line->addWidget(handle);
    // Taken once all parts are in the layout, or the height would be too small. The width of 0
    // leaves the row's width to the list.
    item->setSizeHint(QSize(0, row->sizeHint().height()));
    // The row stands over the item, which keeps the name for the drag's own picture.
    list_->setItemWidget(item, row);
  }
}

// Null for a position outside the list.
QWidget *UnitOrderSheet::row(int index) const {
  QListWidgetItem *item = list_->item(index);
  return item ? list_->itemWidget(item) : nullptr;
}

// Reads the names from the items, not from the row widgets, so the result is right even while a
// renumbering is still pending.
QStringList UnitOrderSheet::items() const {
  QStringList out;
  for (int i = 0; i < list_->count(); ++i)
    out.append(list_->item(i)->text());
  return out;
}

// Positions outside the list, and a move onto itself, do nothing.
void UnitOrderSheet::moveItem(int from, int to) {
  if (from < 0 || from >= list_->count() || to < 0 || to >= list_->count() || from == to)
    return;
  QListWidgetItem *item = list_->takeItem(from);
  // The target counts after the removal, so no correction is needed when moving down: in A, B, C,
  // D a move from 0 to 2 leaves B, C, D, and inserting at 2 gives B, C, A, D.
  list_->insertItem(to, item);
  // Called directly so that the numbers are right on return. The insert also queues a second pass,
  // which finds the rows in place and only rewrites their numbers.
  showRows();
}

// ---- TocPanel ----

TocPanel::OrderAsker TocPanel::sheetOrderAsker(ProviderContainer &providers) {
  // The container is captured by reference and has to outlive the returned function. The function
  // lives in the panel, which may be gone when the sheet closes, so nothing after the co_await may
  // read the capture.
  return [&providers](QWidget *anchor, QStringList names,
                      bool manual) -> QCoro::Task<std::optional<QStringList>> {
    auto *sheet = new UnitOrderSheet(std::move(names), manual);
    std::optional<QStringList> result =
        co_await showReaderSheet<QStringList>(anchor, providers, sheet, ReaderSheetOptions{.expanded = true});
    co_return result;
  };
}

// The arguments are moved into args_, so the body must read args_ and not the parameter. The
// library is shared rather than owned outright, which lets a running pressOrder keep it alive.
TocPanel::TocPanel(ProviderContainer &providers, TocPanelArgs args, OrderAsker askOrder, QWidget *parent)
    : QWidget(parent), providers_(providers), args_(std::move(args)),
      askOrder_(askOrder ? std::move(askOrder) : sheetOrderAsker(providers)),
      library_(std::make_shared<ReaderLibrary>(providers)) {
  setObjectName(QStringLiteral("tocPanel"));
  const ReaderThemeColors colors = readerThemeColors(providers.read(readerSettingsProvider).state().theme);
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 0);
  auto *header = new QHBoxLayout;
  header->setContentsMargins(20, 4, 16, 4);
  auto *title = new QLabel(parvel::tr(QStringLiteral("목차")), this);
  title->setObjectName(QStringLiteral("panelTitle"));
  title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
  header->addWidget(title, 1);
  // Both chips exist or neither does. A single unit gets no second tab, and the panel shows the
  // chapters alone.
  if (hasEpisodes()) {
    chapterChip_ = chip(
        trf(QStringLiteral("챕터 {n}"), {{QStringLiteral("n"), int(args_.index.chapters.size())}}), this);
    unitChip_ =
        chip(trf(QStringLiteral("화 목록 {n}"), {{QStringLiteral("n"), int(args_.units.size())}}), this);
    header->addWidget(chapterChip_);
    header->addSpacing(8);
    header->addWidget(unitChip_);
    connect(chapterChip_, &QPushButton::clicked, this, [this] { selectTab(0); });
    connect(unitChip_, &QPushButton::clicked, this, [this] { selectTab(1); });
  }
  column->addLayout(header);
  stack_ = new QStackedWidget(this);
  column->addWidget(stack_, 1);

  currentChapter_ = currentChapterIndex(args_.index.chapters, args_.currentOffset);
  // Either branch adds exactly one page, which must be the first: selectTab addresses the pages by
  // index, 0 for chapters and 1 for episodes.
  if (args_.index.chapters.isEmpty()) {
    emptyChapters_ = new QLabel(parvel::tr(QStringLiteral("인식된 챕터가 없습니다")), this);
    emptyChapters_->setAlignment(Qt::AlignCenter);
    emptyChapters_->setProperty("role", QStringLiteral("readerFaded"));
    stack_->addWidget(emptyChapters_);
  } else {
    chapterList_ = new QListView(this);
    chapterList_->setObjectName(QStringLiteral("chapterList"));
    chapterList_->setUniformItemSizes(true);
    chapterList_->setFrameShape(QFrame::NoFrame);
    chapterList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    chapterList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Model and delegate are children of the list, because a view does not take ownership of
    // either.
    chapterList_->setModel(new ChapterModel(args_.index, currentChapter_, colors, chapterList_));
    chapterList_->setItemDelegate(new TrailingTextDelegate(QColor::fromRgba(colors.faded), chapterList_));
    connect(chapterList_, &QListView::clicked, this, [this](const QModelIndex &i) { tapChapter(i.row()); });
    stack_->addWidget(chapterList_);
  }
  if (hasEpisodes())
    buildEpisodes();
  // Comes last, as it needs the stack filled. The panel has not been shown yet, so this call does
  // not scroll.
  selectTab(0);
}

// Asks for 60% of the window's height: 540 in a window 900 high.
QSize TocPanel::sizeHint() const {
  const QWidget *w = window();
  const int height = w ? int(w->height() * 0.6) : 480;
  return QSize(QWidget::sizeHint().width(), height);
}

void TocPanel::selectTab(int tab) {
  // Out-of-range tabs are clamped, so 5 becomes 1; without episodes the answer is 0 whatever was
  // asked.
  tab_ = hasEpisodes() ? std::clamp(tab, 0, 1) : 0;
  if (chapterChip_) {
    chapterChip_->setChecked(tab_ == 0);
    unitChip_->setChecked(tab_ == 1);
  }
  stack_->setCurrentIndex(tab_ == 1 ? 1 : 0);
  // Before the first show the lists have no final size, so positioning is left to showEvent.
  // Afterwards this call places the episode list when its tab is first opened.
  if (positioned_)
    positionLists();
}

void TocPanel::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // Only the first show positions the lists; showing the panel again leaves the scrolling alone.
  if (positioned_)
    return;
  positioned_ = true;
  // Once the sheet has laid the panel out, the lists open at their positions.
  QPointer<TocPanel> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self)
      self->positionLists();
  });
}

// Each list has its own flag and is placed once. The episode list waits until its tab is chosen,
// since a page hidden in the stack has not been laid out at its real size.
void TocPanel::positionLists() {
  if (chapterList_ && !chapterPositioned_) {
    chapterPositioned_ = true;
    // The scroll bar clamps a value to its current range, so the layout is forced first; with the
    // range still at zero the list would stay at the top. The value is in pixels because the list
    // scrolls per pixel.
    chapterList_->doItemsLayout();
    chapterList_->verticalScrollBar()->setValue(chapterListScrollTop(currentChapter_));
  }
  if (episodeList_ && tab_ == 1 && !episodePositioned_) {
    episodePositioned_ = true;
    episodeList_->doItemsLayout();
    const int first = episodeListFirstItem(args_.currentUnit);
    episodeList_->scrollTo(episodeModel_->index(first, 0), QAbstractItemView::PositionAtTop);
  }
}

// Row 0 of the model is the order row and is added even when there is no series folder, so the
// unit at position u is at row u + 1. The order row carries no UnitRole, which is how tapEpisode
// knows to ignore it.
void TocPanel::buildEpisodes() {
  const ReaderThemeColors colors = readerThemeColors(providers_.read(readerSettingsProvider).state().theme);
  // Both tables keyed by the lower-cased local path, so letter case does not matter.
  const QHash<QString, ReaderLibrary::UnitBook> books = library_->booksByLowerPath();
  seriesDir_ = seriesDirOfUnits(args_.units);

  episodeModel_ = new QStandardItemModel(this);
  auto *orderItem = new QStandardItem;
  orderItem->setFlags(Qt::ItemIsEnabled);
  episodeModel_->appendRow(orderItem);
  for (int u = 0; u < args_.units.size(); ++u) {
    const FolderNeighbor &unit = args_.units.at(u);
    const QString key = unit.path.toLower();
    const bool current = u == args_.currentUnit;
    // A unit absent from the library has no progress at all, which is passed to unitMark as no
    // value and not as 0%. Its chapter list is empty too.
    const auto found = books.constFind(key);
    const std::optional<double> pct =
        found == books.constEnd() ? std::nullopt : std::optional<double>(found->progressPct);
    const UnitMark mark = unitMark(current, pct);
    const ChapterList chapters =
        found != books.constEnd() ? library_->bookChapters(found->hash) : ChapterList();
    auto *item = new QStandardItem(markIcon(mark, colors), unit.name);
    // Enabled is enough for the view to report clicks; leaving out the other flags keeps the row
    // from being selected, edited or dragged.
    item->setFlags(Qt::ItemIsEnabled);
    item->setData(u, UnitRole);
    item->setData(markText(mark), MarkRole);
    item->setForeground(QColor::fromRgba(current ? colors.accent : colors.foreground));
    QFont font;
    font.setPixelSize(13);
    font.setWeight(current ? QFont::Bold : QFont::Normal);
    item->setFont(font);
    // One stored chapter is not worth expanding: such a unit stays a plain row without subtitle or
    // children.
    if (chapters.size() >= 2) {
      item->setData(trf(QStringLiteral("{n}개 화"), {{QStringLiteral("n"), int(chapters.size())}}),
                    SubtitleRole);
      if (current)
        item->setBackground(withAlpha(colors.accent, 0.06));
      QFont childFont;
      childFont.setPixelSize(12);
      for (const ChapterEntry &c : chapters) {
        auto *child = new QStandardItem(c.title);
        child->setFlags(Qt::ItemIsEnabled);
        // A chapter repeats its unit's position and adds an offset. The presence of OffsetRole is
        // what tells it from a unit row in tapEpisode.
        child->setData(u, UnitRole);
        child->setData(c.offset, OffsetRole);
        child->setForeground(QColor::fromRgba(colors.foreground));
        child->setFont(childFont);
        item->appendRow(child);
      }
    } else if (current) {
      item->setBackground(withAlpha(colors.accent, 0.12));
    }
    episodeModel_->appendRow(item);
  }

  episodeList_ = new QTreeView(this);
  episodeList_->setObjectName(QStringLiteral("episodeList"));
  episodeList_->setHeaderHidden(true);
  episodeList_->setFrameShape(QFrame::NoFrame);
  episodeList_->setIconSize(QSize(34, 22));
  episodeList_->setIndentation(36);
  episodeList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  episodeList_->setSelectionMode(QAbstractItemView::NoSelection);
  // The model has to be set before the spanning, expanding and index widget calls below, which
  // address its rows.
  episodeList_->setModel(episodeModel_);
  episodeList_->setItemDelegate(new UnitDelegate(QColor::fromRgba(colors.faded), episodeList_));
  episodeList_->setTextElideMode(Qt::ElideRight);
  episodeList_->setFirstColumnSpanned(0, QModelIndex(), true);
  // The current unit may be out of range, in which case nothing is expanded. The added 1 skips the
  // order row: unit 3 is at row 4.
  if (args_.currentUnit >= 0 && args_.currentUnit < args_.units.size())
    episodeList_->setExpanded(episodeModel_->index(int(args_.currentUnit) + 1, 0), true);
  connect(episodeList_, &QTreeView::clicked, this, [this](const QModelIndex &i) { tapEpisode(i); });
  if (seriesDir_) {
    orderButton_ = new QPushButton(episodeList_);
    orderButton_->setObjectName(QStringLiteral("orderButton"));
    orderButton_->setFlat(true);
    orderButton_->setStyleSheet(QStringLiteral("text-align: left; color: %1;")
                                    .arg(QColor::fromRgba(colors.accent).name(QColor::HexArgb)));
    orderButton_->setIcon(icon(Icon::swapVert, QColor::fromRgba(colors.accent)));
    updateOrderButton();
    QPointer<TocPanel> self(this);
    connect(orderButton_, &QPushButton::clicked, this, [self] {
      if (self)
        spawn(self->pressOrder());
    });
    // The button covers the order row and from here on belongs to the view. Without a series
    // folder the row stays empty.
    episodeList_->setIndexWidget(episodeModel_->index(0, 0), orderButton_);
  }
  stack_->addWidget(episodeList_);
}

// Asks the library each time instead of remembering the state, so calling it after a save is
// enough to correct the label.
void TocPanel::updateOrderButton() {
  if (!orderButton_ || !seriesDir_)
    return;
  const bool manual = library_->hasSeriesOrder(*seriesDir_);
  orderButton_->setText(
      parvel::tr(manual ? QStringLiteral("순서 조정 (수동)") : QStringLiteral("순서 조정")));
}

void TocPanel::tapChapter(int row) {
  if (row < 0 || row >= args_.index.chapters.size())
    return;
  const qint64 offset = args_.index.chapters.at(row).offset;
  if (args_.onJump)
    args_.onJump(offset, 0.0, true);
  dismissSheet(this);
}

// A unit row opens that unit, even the current one. A chapter of the current unit jumps within the
// open book, and a chapter of another unit opens it with the offset attached.
void TocPanel::tapEpisode(const QModelIndex &index) {
  if (!index.isValid() || !index.data(UnitRole).isValid())
    return;
  const int u = index.data(UnitRole).toInt();
  if (u < 0 || u >= args_.units.size())
    return;
  // Everything needed later is copied before dismissSheet, because closing the sheet can take the
  // panel, args_ and the model with it. Nothing after that call may touch a member or the index.
  const FolderNeighbor unit = args_.units.at(u);
  const QVariant offset = index.data(OffsetRole);
  const JumpCallback jump = args_.onJump;
  const auto open = args_.onOpenUnit;
  const bool current = u == args_.currentUnit;
  dismissSheet(this);
  if (!offset.isValid()) {
    if (open)
      open(unit);
  } else if (current) {
    if (jump)
      jump(offset.toLongLong(), 0.0, true);
  } else if (open) {
    open(unit.withJump(offset.toLongLong()));
  }
}

QCoro::Task<> TocPanel::pressOrder() {
  if (!seriesDir_)
    co_return;
  QStringList names;
  for (const FolderNeighbor &u : args_.units)
    names.append(u.name);
  const QString folder = *seriesDir_;
  const bool manual = library_->hasSeriesOrder(folder);
  // The panel can be destroyed while the sheet is open, so what is needed after the wait is held
  // in locals: a guarded pointer, the folder and a share of the library.
  QPointer<TocPanel> self(this);
  std::shared_ptr<ReaderLibrary> library = library_;
  std::optional<QStringList> chosen = co_await askOrder_(this, names, manual);
  // Without an answer, or with the panel gone or hidden by now, nothing is saved. An empty list
  // does pass, since it is a value.
  if (!chosen || !self || !self->isVisible())
    co_return;
  // Refused by the disk: kept, told, and written with the next write.
  library->saveSeriesOrder(folder, *chosen);
  // Only the label changes. The tree keeps the order of args_.units, which the positions stored in
  // UnitRole depend on.
  self->updateOrderButton();
}

} // namespace parvel
