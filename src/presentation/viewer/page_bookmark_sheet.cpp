/*
 * Builds two list sheets that answer with a page counted from zero: bookmarks with thumbnails and
 * swipe-to-delete, and the chapters of a folder. A show function creates the sheet, gives it to
 * showSheet and waits; a tap on a row calls closeSheet with the page, which becomes the result. A
 * long enough swipe takes the row out at once and starts the delete callback while the sheet stays
 * open. Thumbnails load in the background from a cache owned by the viewer, so the sheet has to
 * let go of that cache when the viewer is destroyed.
 */
#include "presentation/viewer/page_bookmark_sheet.h"

#include "application/async/spawn.h"
#include "application/reader/contents_logic.h"
#include "application/viewer/page_thumbnails.h"
#include "core/i18n/tr.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/elided_label.h"
#include "presentation/ui/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {

namespace {

constexpr QSize kRowThumb(44, 62);
constexpr int kSwipeSlop = 8;       // a press that moves less is still a tap
constexpr double kSwipeShare = 0.4; // released past this share of the width: deleted
constexpr QRgb kContentsGround = 0xFF202124;

QLabel *titleLabel(const QString &text, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  QFont f = l->font();
  f.setPixelSize(16);
  f.setWeight(QFont::Medium);
  l->setFont(f);
  return l;
}

QToolButton *closeButtonFor(QWidget *parent) {
  auto *b = new QToolButton(parent);
  b->setObjectName(QStringLiteral("sheetCloseButton"));
  b->setAutoRaise(true);
  b->setToolTip(parvel::tr(QStringLiteral("닫기")));
  b->setIconSize(QSize(20, 20));
  bindIcon(b, Icon::close);
  // Leaves through dismissSheet, which is given no page, while a tapped row uses closeSheet with
  // one.
  QObject::connect(b, &QToolButton::clicked, parent, [parent] { dismissSheet(parent); });
  return b;
}

// The header of both viewer sheets: title, a flexible gap, a count, close.
QHBoxLayout *headerRow(QLabel *title, QLabel *count, QToolButton *close) {
  auto *row = new QHBoxLayout;
  row->setContentsMargins(16, 12, 8, 4);
  row->addWidget(title);
  row->addStretch(1);
  row->addWidget(count);
  row->addWidget(close);
  return row;
}

// The bytes as a picture that fills `box`, cropped at the centre.
QPixmap coverPixmap(const QByteArray &bytes, QSize box, qreal dpr) {
  QImage image;
  // Bytes that cannot be decoded give a null pixmap, which PageThumb::load reads as broken.
  if (!image.loadFromData(bytes) || image.isNull())
    return {};
  // Worked out in device pixels so the picture stays sharp. A box of 44 by 62 at ratio 2 is 88 by
  // 124; a 1000 by 1500 page is scaled to 88 by 132, and 4 pixels are cut off at the top and at
  // the bottom.
  const QSize target = box * dpr;
  image = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  const QRect crop((image.width() - target.width()) / 2, (image.height() - target.height()) / 2,
                   target.width(), target.height());
  QPixmap out = QPixmap::fromImage(image.copy(crop));
  // Without the ratio the pixmap would count as twice the box's size on a screen of ratio 2.
  out.setDevicePixelRatio(dpr);
  return out;
}

} // namespace

// ---- PageThumb ----

PageThumb::PageThumb(PageThumbnails *cache, int index, QSize size, QWidget *parent)
    : QWidget(parent), cache_(cache), index_(index) {
  // The size has to be fixed before loading starts, since load scales the picture to size().
  setFixedSize(size);
  spawn(load());
}

// Runs once per widget, from the constructor. The row may be deleted while the cache works, so
// members are left alone after the wait until self has been tested.
QCoro::Task<> PageThumb::load() {
  QPointer<PageThumb> self(this);
  std::optional<QByteArray> bytes;
  if (cache_) {
    try {
      QCoro::Task<std::optional<QByteArray>> asking = cache_->thumb(index_);
      bytes = co_await std::move(asking);
    } catch (const std::exception &) {
      // A failed build shows as broken, like a missing one.
    }
  }
  if (!self)
    co_return;
  if (bytes)
    picture_ = coverPixmap(*bytes, size(), devicePixelRatioF());
  // A dropped cache, missing bytes, a failed build and an unreadable picture all end in a null
  // pixmap, so one test covers them. Until this line runs the thumbnail counts as loading, not as
  // broken.
  broken_ = picture_.isNull();
  update();
}

// Three looks: the picture, a plain ground while loading, and the ground with an icon once loading
// has failed.
void PageThumb::paintEvent(QPaintEvent *) {
  const ColorScheme &scheme = currentColorScheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 3, 3);
  p.setClipPath(clip);
  if (!picture_.isNull()) {
    p.drawPixmap(rect(), picture_);
    return;
  }
  p.fillRect(rect(), scheme.surfaceContainerHigh);
  if (broken_)
    paintIcon(p, QRectF(QPointF(width() / 2.0 - 8, height() / 2.0 - 8), QSizeF(16, 16)), Icon::brokenImage,
              scheme.outline);
}

// ---- SwipeRow ----

SwipeRow::SwipeRow(QWidget *content, QWidget *parent) : QWidget(parent), content_(content) {
  // The row takes over the content and places it by hand without a layout, which is what lets it
  // slide sideways.
  content_->setParent(this);
  content_->setAttribute(Qt::WA_StyledBackground);
  content_->setAutoFillBackground(true);
  content_->installEventFilter(this);
  // The content's children let the mouse through, so presses land on content_, the one widget the
  // filter watches. This covers the children present now, so the content has to be complete before
  // it is wrapped.
  for (QWidget *w : content_->findChildren<QWidget *>())
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
  // With no layout to report the content's height, the row has to pass it on itself, here and in
  // sizeHint.
  setMinimumHeight(content_->sizeHint().height());
}

QSize SwipeRow::sizeHint() const {
  return content_->sizeHint();
}

// The ground has to be opaque in both states, because the delete colour is painted on the row
// right behind the content.
void SwipeRow::setSelected(bool selected) {
  selected_ = selected;
  QPalette pal = content_->palette();
  const ColorScheme &scheme = currentColorScheme();
  pal.setColor(QPalette::Window, selected ? scheme.secondaryContainer : scheme.surfaceContainerLow);
  content_->setPalette(pal);
  content_->setProperty("selected", selected);
}

void SwipeRow::resizeEvent(QResizeEvent *) {
  moveContent(offset_);
}

void SwipeRow::moveContent(int offset) {
  // Pulling the wrong way gives a negative offset and is held at 0, so the content cannot leave
  // its place on that side.
  offset_ = qMax(0, offset);
  // The start edge is the left one, or the right one right to left.
  const int x = layoutDirection() == Qt::RightToLeft ? offset_ : -offset_;
  // The content keeps the row's full size and is shifted, not shrunk: an offset of 120 puts it at
  // x -120, or at +120 right to left.
  content_->setGeometry(x, 0, width(), height());
  update();
}

// Follows one left-button press to its end: a release without a drag is a tap, a release after a
// drag either deletes or slides back. Once a row is deleted, done_ shuts this logic off, so swiped
// is emitted at most once.
bool SwipeRow::eventFilter(QObject *watched, QEvent *event) {
  if (watched != content_ || done_)
    return QWidget::eventFilter(watched, event);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  switch (event->type()) {
  case QEvent::MouseButtonPress: {
    auto *e = static_cast<QMouseEvent *>(event);
    if (e->button() != Qt::LeftButton)
      break;
    pressed_ = true;
    dragging_ = false;
    // Measured in the row's coordinates by way of the global position. The content moves under the
    // pointer during the drag, so its own coordinates would shift along with it.
    pressAt_ = mapFromGlobal(e->globalPosition().toPoint());
    return true;
  }
  case QEvent::MouseMove: {
    if (!pressed_)
      break;
    auto *e = static_cast<QMouseEvent *>(event);
    const QPoint at = mapFromGlobal(e->globalPosition().toPoint());
    // Positive means toward the start edge in both directions. From a press at 200, a pointer at
    // 150 gives 50 left to right, and -50 right to left, which moveContent holds at 0.
    const int toward = rtl ? at.x() - pressAt_.x() : pressAt_.x() - at.x();
    // The slop counts both ways, so a pull in the wrong direction is no tap either. Once set, the
    // flag stays until release, even if the pointer returns to where it began.
    if (!dragging_ && std::abs(at.x() - pressAt_.x()) > kSwipeSlop)
      dragging_ = true;
    if (dragging_)
      moveContent(toward);
    return true;
  }
  case QEvent::MouseButtonRelease: {
    if (!pressed_)
      break;
    pressed_ = false;
    if (!dragging_) {
      emit tapped();
      return true;
    }
    dragging_ = false;
    // In a row 300 px wide the limit is 120: released at 120 the bookmark is deleted, at 119 the
    // row slides back.
    if (offset_ >= width() * kSwipeShare) {
      // Set before the signal goes out, so further mouse events on a row about to be removed have
      // no effect.
      done_ = true;
      moveContent(width());
      emit swiped();
    } else {
      moveContent(0);
    }
    return true;
  }
  default:
    break;
  }
  return QWidget::eventFilter(watched, event);
}

void SwipeRow::paintEvent(QPaintEvent *) {
  if (offset_ <= 0)
    return;
  const ColorScheme &scheme = currentColorScheme();
  QPainter p(this);
  // Fills the whole row; the content is a child painted over it, so just the strip it has
  // uncovered can be seen.
  p.fillRect(rect(), scheme.errorContainer);
  // The delete mark at the end side, 20 px from the edge.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int size = 24;
  const int x = rtl ? 20 : width() - 20 - size;
  paintIcon(p, QRectF(x, (height() - size) / 2.0, size, size), Icon::deleteOutline, scheme.onErrorContainer);
}

// ---- PageBookmarkSheet ----

PageBookmarkSheet::PageBookmarkSheet(QList<Bookmark> bookmarks, PageThumbnails *thumbs, int current, bool rtl,
                                     DeleteAction onDelete, QWidget *parent)
    : QWidget(parent), items_(pageBookmarks(bookmarks)), thumbs_(thumbs), current_(current),
      onDelete_(std::move(onDelete)) {
  setObjectName(QStringLiteral("pageBookmarkSheet"));
  // The reading direction of the book sets the layout, not the language of the application. Child
  // widgets inherit it, and SwipeRow takes its swipe side from it.
  setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("bookmarkCount"));
  close_ = closeButtonFor(this);
  layout->addLayout(headerRow(titleLabel(parvel::tr(QStringLiteral("페이지 책갈피")), this), count_, close_));

  empty_ = new QLabel(
      parvel::tr(QStringLiteral("아직 책갈피가 없습니다. 상단의 책갈피 버튼으로 지금 쪽을 담아 두세요.")),
      this);
  empty_->setObjectName(QStringLiteral("bookmarkEmpty"));
  empty_->setWordWrap(true);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setForegroundRole(QPalette::PlaceholderText);
  empty_->setContentsMargins(16, 24, 16, 40);
  layout->addWidget(empty_);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("bookmarkList"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listBox_ = new QWidget(scroll_);
  listLayout_ = new QVBoxLayout(listBox_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(0);
  // The stretch stays the last item and keeps a short list at the top. Rows are therefore inserted
  // at count() - 1, just ahead of it.
  listLayout_->addStretch(1);
  scroll_->setWidget(listBox_);
  layout->addWidget(scroll_, 1);
  layout->addStretch(0);

  // Rows are made in the order of items_, so an index means the same bookmark in items_ and rows_.
  // removeRow depends on that.
  for (const Bookmark &b : items_) {
    const int page = pageOf(b);
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(16);
    row->addWidget(new PageThumb(thumbs_, page, kRowThumb, content));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(trf(QStringLiteral("{n}쪽"), {{QStringLiteral("n"), page + 1}}), content);
    title->setObjectName(QStringLiteral("bookmarkTitle"));
    QFont tf = title->font();
    tf.setPixelSize(15);
    title->setFont(tf);
    texts->addStretch(1);
    texts->addWidget(title);
    // A memo is preferred to the stored preview, and an empty memo counts as none. If both are
    // empty the row has just its title.
    const QString subtitle = b.memo && !b.memo->isEmpty() ? *b.memo : b.preview;
    if (!subtitle.isEmpty()) {
      auto *sub = new ElidedLabel(subtitle, content);
      sub->setObjectName(QStringLiteral("bookmarkSubtitle"));
      sub->setForegroundRole(QPalette::PlaceholderText);
      texts->addWidget(sub);
    }
    texts->addStretch(1);
    row->addLayout(texts, 1);

    // Wrapped after the labels and the thumbnail are in place, since SwipeRow looks through the
    // content's children once.
    auto *swipe = new SwipeRow(content, listBox_);
    swipe->setObjectName(b.id);
    swipe->setSelected(page == current_);
    listLayout_->insertWidget(listLayout_->count() - 1, swipe);
    rows_.append(swipe);
    connect(swipe, &SwipeRow::tapped, this, [this, page] { closeSheet(this, page); });
    connect(swipe, &SwipeRow::swiped, this, [this, swipe] { removeRow(swipe); });
  }
  showRows();
}

PageBookmarkSheet::~PageBookmarkSheet() = default;

// Clears the sheet's own pointer and those of the thumbnails it has made, since each keeps its
// own.
void PageBookmarkSheet::dropCache() {
  thumbs_ = nullptr;
  for (PageThumb *t : findChildren<PageThumb *>())
    t->dropCache();
}

// Run again after each removal, so deleting the last bookmark swaps the list for the empty text.
void PageBookmarkSheet::showRows() {
  count_->setText(trf(QStringLiteral("{n}개"), {{QStringLiteral("n"), items_.size()}}));
  empty_->setVisible(items_.isEmpty());
  scroll_->setVisible(!items_.isEmpty());
}

void PageBookmarkSheet::removeRow(SwipeRow *row) {
  const qsizetype at = rows_.indexOf(row);
  // A row that has already been taken out is ignored.
  if (at < 0)
    return;
  // Both lists lose the same index so they stay in step: swiping the second of three rows removes
  // index 1 from each.
  const Bookmark b = items_.takeAt(at);
  rows_.removeAt(at);
  // Hidden at once, but deleted later, because this runs inside the row's own swiped signal.
  row->hide();
  row->deleteLater();
  showRows();
  // The list is brought up to date first and the delete is not waited for, so its outcome does not
  // bring the row back.
  if (onDelete_)
    spawn(onDelete_(b));
}

// ---- FolderContentsSheet ----

FolderContentsSheet::FolderContentsSheet(QList<DirChapter> chapters, int current, QWidget *parent)
    : QWidget(parent), chapters_(std::move(chapters)), selected_(selectedDirChapter(chapters_, current)) {
  setObjectName(QStringLiteral("folderContentsSheet"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(kContentsGround));
  pal.setColor(QPalette::WindowText, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 8);
  layout->setSpacing(0);
  auto *scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll area and the box inside it paint their own ground, so the dark colour is given to
  // them as well as to the sheet's palette.
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: #202124; }"));
  auto *box = new QWidget(scroll);
  auto *rows = new QVBoxLayout(box);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  for (const DirChapter &c : chapters_) {
    auto *row = new QWidget(box);
    row->setObjectName(QStringLiteral("contentsRow"));
    // The row carries its page as a property, which eventFilter reads back on a click, so no
    // separate table is needed.
    row->setProperty("firstPage", c.firstPage);
    // A plain QWidget needs this attribute to paint a background from a style sheet.
    row->setAttribute(Qt::WA_StyledBackground);
    row->setCursor(Qt::PointingHandCursor);
    // selected_ holds a first page, not an index, so it is compared with pages.
    const bool selected = c.firstPage == selected_;
    row->setProperty("selected", selected);
    row->setStyleSheet(selected ? QStringLiteral("#contentsRow { background: rgba(63, 81, 181, 64); }")
                                : QStringLiteral("#contentsRow { background: transparent; }"));
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(16, 8, 16, 8);
    auto *label = new ElidedLabel(c.label, row);
    label->setObjectName(QStringLiteral("contentsLabel"));
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    auto *page = new QLabel(trf(QStringLiteral("{n}쪽"), {{QStringLiteral("n"), c.firstPage + 1}}), row);
    page->setObjectName(QStringLiteral("contentsPage"));
    QFont pf = page->font();
    pf.setPixelSize(12);
    page->setFont(pf);
    page->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 138); background: transparent;"));
    h->addWidget(label, 1);
    h->addWidget(page);
    // The labels let the mouse through, so a release over the text reaches the row that the filter
    // watches.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    page->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->installEventFilter(this);
    rows->addWidget(row);
    rows_.append(row);
  }
  rows->addStretch(1);
  scroll->setWidget(box);
  layout->addWidget(scroll, 1);
}

// Done on showing because the sheet is created without a parent and the panel is not above it
// until then. The nearest ancestor with that name is styled; if there is none, nothing changes.
void FolderContentsSheet::showEvent(QShowEvent *event) {
  // The whole sheet, handle and rounded edge included, takes the dark ground.
  for (QWidget *w = parentWidget(); w; w = w->parentWidget())
    if (w->objectName() == u"sheetPanel") {
      w->setStyleSheet(
          QStringLiteral("#sheetPanel { background: #202124; border-top-left-radius: 28px; "
                         "border-top-right-radius: 28px; } #sheetHandle { background: #9aa0a6; }"));
      break;
    }
  QWidget::showEvent(event);
}

// Adds up the rows because they sit inside a scroll area, whose own hint need not match their full
// height. The 12 is the layout's top and bottom margins, 4 and 8, so five rows of 36 px give 192.
QSize FolderContentsSheet::sizeHint() const {
  int h = 12;
  for (QWidget *r : rows_)
    h += r->sizeHint().height();
  return {360, h};
}

// Acts on the release of the left button over a known row; other events go on to the base class.
bool FolderContentsSheet::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    auto *row = qobject_cast<QWidget *>(watched);
    if (row && rows_.contains(row) && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
      closeSheet(this, row->property("firstPage").toInt());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- showing ----

QCoro::Task<std::optional<int>> showPageBookmarkSheet(QWidget *anchor, ProviderContainer &,
                                                      QList<Bookmark> bookmarks, PageThumbnails &thumbs,
                                                      int current, bool rtl,
                                                      std::function<QCoro::Task<>(Bookmark)> onDelete) {
  auto *sheet = new PageBookmarkSheet(std::move(bookmarks), &thumbs, current, rtl, std::move(onDelete));
  // Sheet and viewer can each go first, so the handler below holds the sheet weakly.
  QPointer<PageBookmarkSheet> guard(sheet);
  // The cache belongs to the viewer: when it goes, so does the sheet.
  QObject::connect(anchor, &QObject::destroyed, sheet, [guard] {
    if (guard) {
      // The cache is let go before the dismissal, so a thumbnail that starts loading while the
      // sheet closes finds no cache instead of a dead one.
      guard->dropCache();
      dismissSheet(guard);
    }
  });
  const SheetOptions options{.heightShare = 0.7};
  std::optional<int> page = co_await showSheet<int>(anchor, sheet, options);
  co_return page;
}

QCoro::Task<std::optional<int>> showFolderContentsSheet(QWidget *anchor, ProviderContainer &,
                                                        QList<DirChapter> chapters, int current) {
  // This sheet owns a copy of the chapters and uses no thumbnail cache, so it needs no handler for
  // the viewer's end.
  auto *sheet = new FolderContentsSheet(std::move(chapters), current);
  // The height comes from the sheet's own sizeHint, not from a share of the window as for the
  // bookmarks.
  const SheetOptions options{.fitContent = true};
  std::optional<int> page = co_await showSheet<int>(anchor, sheet, options);
  co_return page;
}

} // namespace parvel
