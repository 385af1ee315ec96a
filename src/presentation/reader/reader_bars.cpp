/*
 * Builds the control strips drawn over the reader's text: a top bar, a bottom bar and the mini
 * controls. Their owner pushes values in through setters and hears the user's actions back as
 * signals. Each strip keeps its own copy of the colours, from which restyle() makes both the style
 * sheet and the tinted icons, so a change in either colours or button state has to pass through
 * it. The bottom bar also tells slider moves made by the user from those made by setProgress(), so
 * that a progress update is not reported back as a jump.
 */
#include "presentation/reader/reader_bars.h"

#include "core/i18n/tr.h"
#include "presentation/reader/hint_action_button.h"
#include "presentation/ui/app_style.h"
#include "presentation/ui/elided_label.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {

namespace {

// A negative opacity keeps the colour's own alpha and any other value replaces it: 0xFF102030 with
// 0.12 gives rgba(16,32,48,0.12).
QString rgba(QRgb argb, double opacity = -1.0) {
  const QColor c = QColor::fromRgba(argb);
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(opacity >= 0 ? opacity : c.alphaF());
}

// The bars' buttons in the reader's own colours: a tint of the text's colour
// under the pointer and a ring of it for the keyboard's focus, whatever the
// application's scheme is (its light hover panel hid a light icon).
QString barButtonStyle(const ReaderThemeColors &c) {
  // The transparent border reserves two pixels at all times, so focus only recolours it and the
  // icon does not shift.
  return QStringLiteral("QToolButton { color: %1; background: transparent; border: 2px solid transparent;"
                        " border-radius: 8px; padding: 2px; }"
                        "QToolButton:hover { background: %2; }"
                        "QToolButton:pressed { background: %3; }"
                        "QToolButton:focus { border-color: %1; }")
      .arg(rgba(c.foreground), rgba(c.foreground, 0.12), rgba(c.foreground, 0.2));
}

// No icon is given here: icons are tinted with the theme's colours, so each bar's restyle() sets
// them. A button added to a bar needs a line there too.
QToolButton *iconButton(QWidget *parent, const QString &objectName, const QString &tooltip = {}) {
  auto *b = new QToolButton(parent);
  b->setObjectName(objectName);
  b->setAutoRaise(true);
  b->setToolTip(tooltip);
  b->setIconSize(QSize(22, 22));
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// A neighbour's name fills {name} in withName; without a neighbour the other text is used as it
// stands.
QString neighbourTip(const std::optional<FolderNeighbor> &n, const QString &withName, const QString &none) {
  return n ? trf(withName, {{QStringLiteral("name"), n->name}}) : parvel::tr(none);
}

} // namespace

// ---- top bar ----

ReaderTopBar::ReaderTopBar(const ReaderThemeColors &colors, QWidget *parent)
    : QFrame(parent), colors_(colors) {
  setObjectName(QStringLiteral("readerTopBar"));
  setAutoFillBackground(false);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(4, 4, 4, 4);
  back_ = iconButton(this, QStringLiteral("readerBack"));
  // Kept in a QLabel pointer, but setTitle() casts it back, so it must be created as an
  // ElidedLabel.
  title_ = new ElidedLabel(this);
  title_->setObjectName(QStringLiteral("readerTitle"));
  title_->setWordWrap(false);
  // Ignored makes the layout disregard the text's width, so a long title takes the space the
  // buttons leave instead of widening the bar.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  searchChip_ = new QToolButton(this);
  searchChip_->setObjectName(QStringLiteral("readerSearchChip"));
  searchChip_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  searchChip_->setLayoutDirection(Qt::RightToLeft); // the delete mark after the label
  // Stays hidden until setSearchCount() is given a number.
  searchChip_->hide();
  bookmark_ =
      iconButton(this, QStringLiteral("readerAddBookmark"), parvel::tr(QStringLiteral("책갈피 추가")));
  menu_ = iconButton(this, QStringLiteral("readerMenu"));
  // A press opens the menu at once, so what is connected below is the action inside it and not the
  // button's click.
  menu_->setPopupMode(QToolButton::InstantPopup);
  auto *menu = new QMenu(menu_);
  // The text is empty until setEncoding() fills it in.
  encodingAction_ = menu->addAction(QString());
  encodingAction_->setData(QStringLiteral("encoding"));
  menu_->setMenu(menu);
  // Removes the small arrow Qt draws on a button that has a menu. This sheet belongs to the button
  // itself, so restyling the bar does not replace it.
  menu_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  row->addWidget(back_);
  row->addWidget(title_, 1);
  row->addWidget(searchChip_);
  row->addWidget(bookmark_);
  row->addWidget(menu_);
  connect(back_, &QToolButton::clicked, this, &ReaderTopBar::back);
  connect(bookmark_, &QToolButton::clicked, this, &ReaderTopBar::addBookmark);
  connect(searchChip_, &QToolButton::clicked, this, &ReaderTopBar::clearSearch);
  connect(encodingAction_, &QAction::triggered, this, &ReaderTopBar::changeEncoding);
  // Comes last because it sets icons on buttons that must all exist by then.
  restyle();
}

void ReaderTopBar::setColors(const ReaderThemeColors &colors) {
  // Styling again is a new style sheet's polish of every button.
  if (colors == colors_)
    return;
  colors_ = colors;
  restyle();
}

void ReaderTopBar::restyle() {
  const QColor fg = QColor::fromRgba(colors_.foreground);
  // The chip's rules select by id and so outrank the general QToolButton rules from
  // barButtonStyle(). On focus its border grows from 1 to 2 pixels while the padding shrinks by 1,
  // so the sum stays at 3 vertically and 9 horizontally and the chip keeps its size.
  setStyleSheetIfChanged(
      this, barButtonStyle(colors_) +
                QStringLiteral("#readerTopBar { background: %1; }"
                               "#readerTitle { color: %2; font-weight: 600; }"
                               "#readerSearchChip { color: %2; border: 1px solid %3; border-radius: 8px;"
                               " padding: 2px 8px; }"
                               "#readerSearchChip:focus { border: 2px solid %2; padding: 1px 7px; }")
                    .arg(rgba(colors_.surface, 0.97), rgba(colors_.foreground), rgba(colors_.faded)));
  back_->setIcon(icon(Icon::arrowBack, fg));
  bookmark_->setIcon(icon(Icon::bookmarkAdd, fg));
  menu_->setIcon(icon(Icon::moreVert, fg));
  searchChip_->setIcon(icon(Icon::close, QColor::fromRgba(colors_.faded), 16));
}

void ReaderTopBar::setTitle(const QString &title) {
  static_cast<ElidedLabel *>(title_)->setFullText(title);
  // The tooltip carries the whole title for when the label has to shorten it.
  title_->setToolTip(title);
}

void ReaderTopBar::setSearchCount(std::optional<qsizetype> n) {
  // Zero is still a count and shows the chip; only an absent value hides it.
  searchChip_->setVisible(n.has_value());
  if (n)
    searchChip_->setText(trf(QStringLiteral("검색 {n}건"), {{QStringLiteral("n"), QString::number(*n)}}));
}

void ReaderTopBar::setEncoding(std::optional<QString> encoding) {
  // The encoding action is the menu's sole entry, so the button goes away along with it.
  menu_->setVisible(encoding.has_value());
  if (encoding)
    encodingAction_->setText(
        trf(QStringLiteral("인코딩 변경 ({enc})"), {{QStringLiteral("enc"), *encoding}}));
}

// ---- bottom bar ----

ReaderBottomBar::ReaderBottomBar(BookKind kind, bool showHint, const ReaderThemeColors &colors,
                                 QWidget *parent)
    : QFrame(parent), colors_(colors) {
  setObjectName(QStringLiteral("readerBottomBar"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(8, 4, 8, 4);
  column->setSpacing(2);

  auto *progress = new QHBoxLayout;
  prev_ = iconButton(this, QStringLiteral("readerPrevUnit"));
  next_ = iconButton(this, QStringLiteral("readerNextUnit"));
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName(QStringLiteral("readerSlider"));
  // The slider works in whole steps, so a fraction is scaled by 100000: 0.4217 of the book is step
  // 42170.
  slider_->setRange(0, kSliderSteps);
  percent_ = new QLabel(this);
  percent_->setObjectName(QStringLiteral("readerPercent"));
  // A fixed width keeps the slider from changing length when the text grows, as from 9.9% to
  // 10.0%.
  percent_->setFixedWidth(52);
  percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  page_ = new QLabel(this);
  page_->setObjectName(QStringLiteral("readerPages"));
  progress->addWidget(prev_);
  progress->addWidget(slider_, 1);
  progress->addWidget(percent_);
  progress->addWidget(page_);
  progress->addWidget(next_);
  column->addLayout(progress);

  remain_ = new QLabel(this);
  remain_->setObjectName(QStringLiteral("readerRemaining"));
  remain_->setAlignment(Qt::AlignCenter);
  remain_->hide();
  column->addWidget(remain_);

  commandRow_ = new QHBoxLayout;
  commandRow_->setSpacing(0);
  column->addLayout(commandRow_);
  // The order here is the order on screen. Labels are kept untranslated, and the button pointers
  // stay null until the loop below fills them.
  items_ = {{ReaderCommand::toc, Icon::toc, QStringLiteral("목차")},
            {ReaderCommand::bookmarks, Icon::bookmarkBorder, QStringLiteral("주석")},
            {ReaderCommand::search, Icon::search, QStringLiteral("검색")},
            {ReaderCommand::pageJump, Icon::readMore, QStringLiteral("이동")}};
  // At most one original-view command is added, giving seven or eight items in all, which is why a
  // single hintButton_ pointer is enough.
  switch (bookFormat(kind).original) {
  case BookOriginal::pdfPages:
    items_.append({ReaderCommand::pdfPages, Icon::pictureAsPdf, QStringLiteral("원본")});
    break;
  case BookOriginal::epubWeb:
    items_.append({ReaderCommand::epubWeb, Icon::menuBook, QStringLiteral("원본")});
    break;
  case BookOriginal::none:
    break;
  }
  items_.append({ReaderCommand::tts, Icon::headphones, QStringLiteral("듣기")});
  items_.append({ReaderCommand::textSettings, Icon::textFields, QStringLiteral("글자")});
  items_.append({ReaderCommand::behaviorSettings, Icon::settings, QStringLiteral("설정")});
  // One stretch before the first button and one after each spread the row evenly over the width.
  commandRow_->addStretch(1);
  // Taken by reference because the button is stored back into the item, where commandButton(),
  // restyle() and layoutCommands() find it.
  for (Item &item : items_) {
    const QString label = parvel::tr(item.label);
    if (item.command == ReaderCommand::pdfPages || item.command == ReaderCommand::epubWeb) {
      // Black is only a starting colour: restyle(), run before the constructor ends, sets the
      // themed icon and text colour.
      hintButton_ = new HintActionButton(icon(item.glyph, Qt::black), label, Qt::black,
                                         parvel::tr(QStringLiteral("다시 뷰어 모드로 가기")), showHint, this);
      item.button = hintButton_;
      commandRow_->addWidget(item.button, 2);
    } else {
      item.button = iconButton(this, QString(), label);
      item.button->setText(label);
      item.button->setMinimumSize(40, 44);
      commandRow_->addWidget(item.button);
    }
    // The number is the enum's value, so toc is readerCommand_0 and pageJump readerCommand_3.
    // Reordering ReaderCommand renames the buttons, and with them anything that looks them up by
    // name.
    item.button->setObjectName(QStringLiteral("readerCommand_") + QString::number(int(item.command)));
    commandRow_->addStretch(1);
    // Copied so that the lambda holds the command itself and not a reference to the loop's item.
    const ReaderCommand c = item.command;
    connect(item.button, &QToolButton::clicked, this, [this, c] { emit command(c); });
  }

  connect(prev_, &QToolButton::clicked, this, &ReaderBottomBar::prevUnit);
  connect(next_, &QToolButton::clicked, this, &ReaderBottomBar::nextUnit);
  // valueChanged fires for every change, so two tests narrow it to a drag: the change must not
  // come from setProgress(), and the handle must be held down.
  connect(slider_, &QSlider::valueChanged, this, [this] {
    if (!settingValue_ && slider_->isSliderDown())
      emit sliderDragged(sliderValue());
  });
  connect(slider_, &QSlider::sliderReleased, this, [this] { emit sliderDropped(sliderValue()); });
  // Key steps arrive here as well. SliderMove is left out because a drag is already reported by
  // the two handlers above.
  connect(slider_, &QSlider::actionTriggered, this, [this](int action) {
    // A click on the track: the value is set after this signal.
    if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction)
      QMetaObject::invokeMethod(
          this, [this] { emit sliderDropped(sliderValue()); }, Qt::QueuedConnection);
  });
  // With no neighbours given, both unit buttons start out hidden and disabled.
  setNeighbors({});
  restyle();
  // wide_ starts as true before any button has been styled for it, so the first pass is made here
  // and not left to a resize.
  layoutCommands();
}

double ReaderBottomBar::sliderValue() const {
  // The inverse of the scaling in setProgress(): step 42170 gives 0.4217. Without the cast,
  // integer division would give 0 for every step below the last.
  return double(slider_->value()) / kSliderSteps;
}

// Null when this book has no such command, so a caller asking for pdfPages or epubWeb must test
// the result.
QToolButton *ReaderBottomBar::commandButton(ReaderCommand command) const {
  for (const Item &item : items_)
    if (item.command == command)
      return item.button;
  return nullptr;
}

void ReaderBottomBar::setColors(const ReaderThemeColors &colors) {
  // Styling again is a new style sheet's polish of every button.
  if (colors == colors_)
    return;
  colors_ = colors;
  restyle();
}

// Run on a colour change, and also when the neighbours or the wide layout change, since icon
// colour and icon size depend on them.
void ReaderBottomBar::restyle() {
  const QColor fg = QColor::fromRgba(colors_.foreground);
  const QColor faded = QColor::fromRgba(colors_.faded);
  // The handle is a circle: the -7 margins stretch it past the 4 pixel groove to a height of 18,
  // its width is 14 plus two borders of 2, also 18, and the radius is half of that.
  setStyleSheetIfChanged(
      this,
      barButtonStyle(colors_) +
          QStringLiteral("#readerBottomBar { background: %1; }"
                         "#readerPercent { color: %2; font-size: 12px; }"
                         "#readerPages { color: %3; font-size: 12px; }"
                         "#readerRemaining { color: %3; font-size: 11px; }"
                         "QSlider::groove:horizontal { height: 4px; background: %4; border-radius: 2px; }"
                         "QSlider::sub-page:horizontal { background: %5; border-radius: 2px; }"
                         "QSlider::handle:horizontal { background: %5; width: 14px; margin: -7px 0;"
                         " border: 2px solid %6; border-radius: 9px; }"
                         "QSlider::handle:horizontal:focus { border-color: %2; }")
              .arg(rgba(colors_.surface, 0.97), rgba(colors_.foreground), rgba(colors_.faded),
                   rgba(colors_.foreground, 0.25), rgba(colors_.accent), rgba(colors_.surface)));
  for (Item &item : items_) {
    // With no hint button the pointer is null and matches no item, because every item has its
    // button by the time this runs.
    if (item.button == hintButton_) {
      hintButton_->setIcon(icon(item.glyph, fg));
      setStyleSheetIfChanged(
          hintButton_,
          QStringLiteral("QToolButton { color: %1; border: 2px solid transparent; border-radius: 8px;"
                         " padding: 2px 6px; }"
                         "QToolButton:hover { background: %2; }"
                         "QToolButton:focus { border-color: %1; }")
              .arg(fg.name(), rgba(colors_.foreground, 0.12)));
    } else {
      item.button->setIcon(icon(item.glyph, fg, wide_ ? 20 : 22));
    }
  }
  // The enabled flags choose the tint, so they must be set before this is called, as
  // setNeighbors() does.
  const bool prevOn = prev_->isEnabled();
  const bool nextOn = next_->isEnabled();
  prev_->setIcon(icon(Icon::skipPrevious, prevOn ? fg : faded));
  next_->setIcon(icon(Icon::skipNext, nextOn ? fg : faded));
}

void ReaderBottomBar::setNeighbors(const FolderNeighbors &n) {
  // The two buttons appear together: in a folder's first unit, previous is still shown, but
  // disabled, faded and with the tooltip for no neighbour.
  const bool any = n.prev || n.next;
  prev_->setVisible(any);
  next_->setVisible(any);
  prev_->setEnabled(n.prev.has_value());
  next_->setEnabled(n.next.has_value());
  prev_->setToolTip(neighbourTip(n.prev, QStringLiteral("이전 화: {name}"), QStringLiteral("이전 화 없음")));
  next_->setToolTip(neighbourTip(n.next, QStringLiteral("다음 화: {name}"), QStringLiteral("다음 화 없음")));
  restyle();
}

void ReaderBottomBar::setProgress(double fraction) {
  const double p = std::clamp(fraction, 0.0, 1.0);
  // The label follows even while the handle is held; only the handle is left alone then. A
  // fraction of 0.42168 reads 42.2% and sets step 42168.
  percent_->setText(QString::number(p * 100.0, 'f', 1) + u'%');
  if (slider_->isSliderDown())
    return;
  // setValue() emits valueChanged before it returns, so the flag needs to be up only around this
  // one call.
  settingValue_ = true;
  slider_->setValue(int(std::lround(p * kSliderSteps)));
  settingValue_ = false;
}

void ReaderBottomBar::setPage(std::optional<PageInfo> info) {
  page_->setVisible(info.has_value());
  if (info)
    page_->setText(
        trf(QStringLiteral("{n}/{total}쪽"), {{QStringLiteral("n"), QString::number(info->current)},
                                              {QStringLiteral("total"), QString::number(info->total)}}));
}

void ReaderBottomBar::setRemaining(std::optional<QString> text) {
  // A hidden label gives up its row in the layout, so the bar's preferred height differs with and
  // without it.
  remain_->setVisible(text.has_value());
  remain_->setText(text.value_or(QString()));
}

void ReaderBottomBar::setHintVisible(bool on) {
  // Null for books whose format has no original view.
  if (hintButton_)
    hintButton_->setShowHint(on);
}

void ReaderBottomBar::resizeEvent(QResizeEvent *event) {
  QFrame::resizeEvent(event);
  layoutCommands();
}

void ReaderBottomBar::layoutCommands() {
  // The switch is at 520 pixels inside the margins: 519 shows icons alone, 520 puts the labels
  // beside them.
  const bool wide = contentsRect().width() >= kWideRow;
  const bool changed = wide != wide_;
  wide_ = wide;
  for (Item &item : items_) {
    // The hint button keeps its own look at both widths.
    if (item.button == hintButton_)
      continue;
    item.button->setToolButtonStyle(wide ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    // These sizes match the ones restyle() draws the icons at; change both together.
    item.button->setIconSize(wide ? QSize(20, 20) : QSize(22, 22));
  }
  // Resizing calls this repeatedly, so icons are redrawn only when the limit is crossed. wide_ is
  // already updated, as restyle() reads it.
  if (changed)
    restyle();
}

// ---- mini controls ----

ReaderMiniControls::ReaderMiniControls(const ReaderThemeColors &colors, QWidget *parent)
    : QFrame(parent), colors_(colors) {
  setObjectName(QStringLiteral("readerMini"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(6, 4, 6, 4);
  row->setSpacing(2);
  open_ = iconButton(this, QStringLiteral("miniOpen"), parvel::tr(QStringLiteral("재생 컨트롤")));
  playPause_ = iconButton(this, QStringLiteral("miniPlayPause"));
  stop_ = iconButton(this, QStringLiteral("miniStop"), parvel::tr(QStringLiteral("정지")));
  fullMenu_ = iconButton(this, QStringLiteral("miniFullMenu"), parvel::tr(QStringLiteral("전체 메뉴")));
  close_ = iconButton(this, QStringLiteral("miniClose"), parvel::tr(QStringLiteral("닫기")));
  for (QToolButton *b : {open_, playPause_, stop_, fullMenu_, close_})
    row->addWidget(b);
  connect(open_, &QToolButton::clicked, this, &ReaderMiniControls::expand);
  connect(playPause_, &QToolButton::clicked, this, &ReaderMiniControls::playPause);
  connect(stop_, &QToolButton::clicked, this, &ReaderMiniControls::stop);
  connect(fullMenu_, &QToolButton::clicked, this, &ReaderMiniControls::fullMenu);
  connect(close_, &QToolButton::clicked, this, &ReaderMiniControls::collapse);
  // Starts collapsed. setState() ends in restyle(), so the first colours and icons come from this
  // call too.
  setState(false, false, false);
}

void ReaderMiniControls::setColors(const ReaderThemeColors &colors) {
  // Styling again is a new style sheet's polish of every button.
  if (colors == colors_)
    return;
  colors_ = colors;
  restyle();
}

void ReaderMiniControls::setState(bool expanded, bool speech, bool playing) {
  expanded_ = expanded;
  speech_ = speech;
  playing_ = playing;
  // Collapsed leaves only the open button. Expanded for automatic scrolling gives stop, full menu
  // and close; speech adds play/pause in front of them.
  open_->setVisible(!expanded);
  playPause_->setVisible(expanded && speech);
  stop_->setVisible(expanded);
  fullMenu_->setVisible(expanded);
  close_->setVisible(expanded);
  playPause_->setToolTip(parvel::tr(playing ? QStringLiteral("일시정지") : QStringLiteral("재개")));
  restyle();
  if (!isHidden()) // else measured as it is shown
    adjustSize();
}

// Expanded, the panel is rounder and more opaque, so setState() has to call this even when the
// colours are the same.
void ReaderMiniControls::restyle() {
  const QColor fg = QColor::fromRgba(colors_.foreground);
  setStyleSheetIfChanged(this, barButtonStyle(colors_) +
                                   QStringLiteral("#readerMini { background: %1; border-radius: %2px; }")
                                       .arg(rgba(colors_.surface, expanded_ ? 0.94 : 0.72))
                                       .arg(expanded_ ? 26 : 20));
  open_->setIcon(icon(Icon::menuOpen, fg, 20));
  // The icon shows what a click will do, so it is pause while playing, in line with the tooltip.
  playPause_->setIcon(icon(playing_ ? Icon::pause : Icon::playArrow, fg));
  stop_->setIcon(icon(Icon::stop, fg));
  fullMenu_->setIcon(icon(Icon::moreHoriz, fg));
  close_->setIcon(icon(Icon::close, QColor::fromRgba(colors_.faded), 18));
}

} // namespace parvel
