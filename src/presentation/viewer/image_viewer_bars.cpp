/*
 * Builds the translucent bars of an image viewer: a top row of page actions, a bottom bar with
 * page slider, neighbouring files and view modes, and a thin progress line. Clicks and slider
 * moves only go out as signals; the setters bring page, bookmark, mode and neighbours back in for
 * display. Pages count from 0 outside and from 1 on screen, so the conversion sits in the setPage
 * methods and the slider's signals.
 */
#include "presentation/viewer/image_viewer_bars.h"

#include "core/i18n/tr.h"
#include "presentation/ui/elided_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

namespace parvel {

namespace {

const QColor kWhite(255, 255, 255);
// Alpha comes first, so 0xFF means opaque. The slider's style sheet spells the same colour as
// #5C6BC0; change both together.
const QColor kAccent = QColor::fromRgba(0xFF5C6BC0);
const QColor kAmber = QColor::fromRgba(0xFFFFC107);

// Bare declarations without a selector: each bar wraps them in its own object name, which keeps
// the background from spreading to the child widgets.
QString barStyle() {
  return QStringLiteral("background: rgba(0,0,0,191); color: white;");
}

// The tool tip may be empty, as for the bookmark and file buttons, whose setters fill it in later.
QToolButton *iconButton(Icon glyph, const QString &tooltip, QWidget *parent) {
  auto *b = new QToolButton(parent);
  b->setIcon(icon(glyph, kWhite));
  b->setIconSize(QSize(22, 22));
  b->setAutoRaise(true);
  b->setToolTip(tooltip);
  b->setMinimumSize(40, 40);
  b->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; }"));
  return b;
}

// Comes without icon or text; setMode supplies both and changes them with the view mode.
QToolButton *commandButton(QWidget *parent) {
  auto *b = new QToolButton(parent);
  b->setIconSize(QSize(20, 20));
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setAutoRaise(true);
  b->setMinimumHeight(40);
  b->setStyleSheet(QStringLiteral(
      "QToolButton { background: transparent; border: none; color: white; font-size: 13px; }"));
  return b;
}

} // namespace

LabeledAction::LabeledAction(Icon glyph, const QString &label, const QString &tooltip, QWidget *parent)
    : QToolButton(parent), label_(label) {
  setIcon(parvel::icon(glyph, kWhite));
  setIconSize(QSize(18, 18));
  setToolTip(tooltip);
  setAutoRaise(true);
  setMinimumHeight(40);
  setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; color: white; "
                               "font-size: 13px; padding: 0 8px; }"));
  setWide(true);
}

// The narrow form empties the button's text, so label_ is kept as the source for widening it
// again. The tool tip stays in both forms and still names an action that shows only its icon.
void LabeledAction::setWide(bool wide) {
  wide_ = wide;
  setText(wide ? label_ : QString());
  setToolButtonStyle(wide ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
}

ImageTopBar::ImageTopBar(const QString &title, bool pdf, QWidget *parent) : QFrame(parent) {
  setObjectName(QStringLiteral("imageTopBar"));
  setAttribute(Qt::WA_StyledBackground);
  // The selector matches the object name set above; if the two differ, the bar loses its
  // background.
  setStyleSheet(QStringLiteral("#imageTopBar { %1 }").arg(barStyle()));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(0);
  back_ = iconButton(Icon::arrowBack, QString(), this);
  connect(back_, &QToolButton::clicked, this, &ImageTopBar::back);
  row->addWidget(back_);
  title_ = new ElidedLabel(title, this);
  title_->setStyleSheet(
      QStringLiteral("color: white; font-weight: 600; font-size: 15px; background: transparent;"));
  title_->setToolTip(title);
  // The only stretching item in the row: the title takes whatever width the buttons leave, and its
  // tool tip holds it in full.
  row->addWidget(title_, 1);
  // Only a PDF gets this button, which is why setWindowWidth tests each pointer before using it.
  if (pdf) {
    textMode_ = new LabeledAction(Icon::article, parvel::tr(QStringLiteral("텍스트 모드")),
                                  parvel::tr(QStringLiteral("텍스트 모드 (읽어주기·검색)")), this);
    connect(textMode_, &QToolButton::clicked, this, &ImageTopBar::textMode);
    row->addWidget(textMode_);
  }
  contents_ = new LabeledAction(Icon::toc, parvel::tr(QStringLiteral("목차")),
                                parvel::tr(QStringLiteral("목차 (폴더)")), this);
  // Hidden until setHasContents(true) says there is something to list.
  contents_->hide();
  connect(contents_, &QToolButton::clicked, this, &ImageTopBar::contents);
  row->addWidget(contents_);
  bookmark_ = iconButton(Icon::bookmarkBorder, QString(), this);
  connect(bookmark_, &QToolButton::clicked, this, &ImageTopBar::toggleBookmark);
  row->addWidget(bookmark_);
  bookmarks_ = new LabeledAction(Icon::bookmarks, parvel::tr(QStringLiteral("책갈피")),
                                 parvel::tr(QStringLiteral("페이지 책갈피 목록")), this);
  connect(bookmarks_, &QToolButton::clicked, this, &ImageTopBar::bookmarks);
  row->addWidget(bookmarks_);
  grid_ = new LabeledAction(Icon::gridView, parvel::tr(QStringLiteral("훑어보기")),
                            parvel::tr(QStringLiteral("페이지 훑어보기 (썸네일)")), this);
  connect(grid_, &QToolButton::clicked, this, &ImageTopBar::grid);
  row->addWidget(grid_);
  page_ = new QLabel(this);
  page_->setStyleSheet(
      QStringLiteral("color: rgba(255,255,255,179); background: transparent; padding: 0 12px;"));
  row->addWidget(page_);
  // Gives the bookmark button its first tool tip and puts flag and icon in step; it needs
  // bookmark_ to exist already.
  setBookmarked(false);
}

void ImageTopBar::setPage(int page, int total) {
  // setPage(0, 12) shows "1 / 12".
  page_->setText(QStringLiteral("%1 / %2").arg(page + 1).arg(total));
}

void ImageTopBar::setBookmarked(bool on) {
  bookmarked_ = on;
  bookmark_->setIcon(on ? icon(Icon::bookmark, kAmber) : icon(Icon::bookmarkBorder, kWhite));
  bookmark_->setToolTip(on ? parvel::tr(QStringLiteral("책갈피 빼기"))
                           : parvel::tr(QStringLiteral("이 쪽 책갈피")));
}

void ImageTopBar::setHasContents(bool on) {
  contents_->setVisible(on);
}

// Takes the window's width and switches all labelled buttons together; a width of exactly
// kLabelWidth still shows the labels.
void ImageTopBar::setWindowWidth(int width) {
  const bool wide = width >= LabeledAction::kLabelWidth;
  for (LabeledAction *a : {textMode_, contents_, bookmarks_, grid_})
    if (a)
      a->setWide(wide);
}

ImageBottomBar::ImageBottomBar(QWidget *parent) : QFrame(parent) {
  setObjectName(QStringLiteral("imageBottomBar"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#imageBottomBar { %1 }").arg(barStyle()));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(8, 4, 8, 8);
  column->setSpacing(2);
  row1_ = new QHBoxLayout;
  row1_->setSpacing(4);
  prev_ = iconButton(Icon::skipPrevious, QString(), this);
  connect(prev_, &QToolButton::clicked, this, &ImageBottomBar::prevUnit);
  slider_ = new QSlider(Qt::Horizontal, this);
  // The slider holds the page number as shown, from 1 to the total, so its signals below subtract
  // 1: a handle at 5 reports page 4.
  slider_->setMinimum(1);
  slider_->setStyleSheet(QStringLiteral(
      "QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,61); border-radius: 2px; }"
      "QSlider::sub-page:horizontal { background: #5C6BC0; border-radius: 2px; }"
      "QSlider::add-page:horizontal { background: rgba(255,255,255,61); border-radius: 2px; }"
      "QSlider::handle:horizontal { background: #5C6BC0; width: 16px; margin: -6px 0; border-radius: 8px; "
      "}"));
  // sliderMoved fires only while the user drags, unlike valueChanged, so setPage can move the
  // handle without sending a page request back.
  connect(slider_, &QSlider::sliderMoved, this, [this](int v) { emit sliderDragged(v - 1); });
  // sliderReleased carries no value, so the final position is read from the slider itself.
  connect(slider_, &QSlider::sliderReleased, this, [this] { emit sliderDropped(slider_->value() - 1); });
  count_ = new QLabel(this);
  // A fixed width keeps the slider's length steady as the page number gains digits.
  count_->setFixedWidth(76);
  count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  count_->setStyleSheet(
      QStringLiteral("color: rgba(255,255,255,179); font-size: 12px; background: transparent;"));
  next_ = iconButton(Icon::skipNext, QString(), this);
  connect(next_, &QToolButton::clicked, this, &ImageBottomBar::nextUnit);
  row1_->addWidget(prev_);
  row1_->addWidget(slider_, 1);
  row1_->addWidget(count_);
  row1_->addWidget(next_);
  column->addLayout(row1_);

  auto *row2 = new QHBoxLayout;
  mode_ = commandButton(this);
  fit_ = commandButton(this);
  dir_ = commandButton(this);
  connect(mode_, &QToolButton::clicked, this, &ImageBottomBar::toggleMode);
  connect(fit_, &QToolButton::clicked, this, &ImageBottomBar::cycleFit);
  connect(dir_, &QToolButton::clicked, this, &ImageBottomBar::toggleDirection);
  row2->addStretch(1);
  row2->addWidget(mode_);
  row2->addStretch(1);
  row2->addWidget(fit_);
  row2->addStretch(1);
  row2->addWidget(dir_);
  row2->addStretch(1);
  column->addLayout(row2);
  // No neighbours are known yet, so both file buttons start hidden.
  setNeighbors({});
}

void ImageBottomBar::setNeighbors(const FolderNeighbors &n) {
  // One neighbour is enough to show both buttons. At the first file of a folder the previous
  // button stays in place but disabled, with a tool tip saying there is none; a lone file shows
  // neither.
  const bool any = n.next || n.prev;
  prev_->setVisible(any);
  next_->setVisible(any);
  prev_->setEnabled(n.prev.has_value());
  next_->setEnabled(n.next.has_value());
  prev_->setIcon(icon(Icon::skipPrevious, kWhite));
  next_->setIcon(icon(Icon::skipNext, kWhite));
  prev_->setToolTip(n.prev ? trf(QStringLiteral("이전: {name}"), {{QStringLiteral("name"), n.prev->name}})
                           : parvel::tr(QStringLiteral("이전 파일 없음")));
  next_->setToolTip(n.next ? trf(QStringLiteral("다음: {name}"), {{QStringLiteral("name"), n.next->name}})
                           : parvel::tr(QStringLiteral("다음 파일 없음")));
}

void ImageBottomBar::setPage(int page, int total) {
  // At least 1, so the slider's maximum never drops below its minimum and std::clamp gets a valid
  // range even for a total of 0.
  total_ = std::max(1, total);
  // While the user holds the handle it is left alone, or a page change arriving during the drag
  // would pull it away; the count below still follows.
  if (!slider_->isSliderDown()) {
    // The maximum goes first because setValue cuts to the current range: growing from 10 to 20
    // pages with page index 14, the value 15 would otherwise end up as 10.
    slider_->setMaximum(total_);
    slider_->setValue(std::clamp(page + 1, 1, total_));
  }
  count_->setText(
      trf(QStringLiteral("{n} / {total}쪽"), {{QStringLiteral("n"), QString::number(page + 1)},
                                              {QStringLiteral("total"), QString::number(total)}}));
}

void ImageBottomBar::setMode(ImageViewMode mode, PagedFit fit, bool rtl) {
  const bool paged = mode == ImageViewMode::paged;
  // Icon and text name the mode a click leads to, not the current one: in paged mode the button
  // offers the webtoon mode.
  mode_->setIcon(icon(paged ? Icon::viewDay : Icon::menuBook, kWhite));
  mode_->setText(paged ? parvel::tr(QStringLiteral("웹툰 모드")) : parvel::tr(QStringLiteral("페이지 모드")));
  // Fit and direction are offered in paged mode only, but rtl turns row 1 below in either mode.
  fit_->setVisible(paged);
  dir_->setVisible(paged);
  fit_->setIcon(icon(Icon::fitScreen, kWhite));
  fit_->setText(pagedFitLabel(fit));
  dir_->setIcon(icon(rtl ? Icon::doubleArrowLeft : Icon::doubleArrowRight, kWhite));
  dir_->setText(rtl ? parvel::tr(QStringLiteral("우→좌")) : parvel::tr(QStringLiteral("좌→우")));
  // Row 1 reads in the book's direction: the previous file at the right, the slider growing leftward.
  setLayoutDirection(Qt::LeftToRight);
  // Reverses only this row's order; the second row keeps running left to right.
  row1_->setDirection(rtl ? QBoxLayout::RightToLeft : QBoxLayout::LeftToRight);
  // Appearance puts page 1 at the right end and controls reverse keys and wheel to match. The
  // slider's values stay the same, so the page conversion needs no case for rtl.
  slider_->setInvertedAppearance(rtl);
  slider_->setInvertedControls(rtl);
}

ImageProgressLine::ImageProgressLine(QWidget *parent) : QWidget(parent) {
  // Lets clicks on the line reach whatever lies beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedHeight(3);
}

void ImageProgressLine::setFraction(double f) {
  // Clamped so that a fraction outside 0 to 1 never draws a negative width or one past the track.
  frac_ = std::clamp(f, 0.0, 1.0);
  update();
}

void ImageProgressLine::paintEvent(QPaintEvent *) {
  QPainter p(this);
  // The strip sits on the bottom edge: in the fixed height of 3 it covers y from 0.5 to 3.
  const QRectF r(0, height() - 2.5, width(), 2.5);
  p.fillRect(r, QColor(255, 255, 255, 38));
  // Painted over the faint track: at width 400 and a fraction of 0.25 the first 100 px are
  // coloured.
  p.fillRect(QRectF(r.left(), r.top(), r.width() * frac_, r.height()), kAccent);
}

} // namespace parvel
