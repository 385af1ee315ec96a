/*
 * Shows the reading statistics as three summary cards, a range selector, the bar chart and a list
 * of books. The constructor builds the fixed widgets once and ends with rebuild, which reads the
 * store for the current range and hands the result to present. Choosing a segment goes through
 * setRange and takes the same path, so the cards, the chart and the list come from one read. Only
 * the book rows are deleted and made anew; the cards and the chart just receive new values.
 */
#include "presentation/stats/stats_screen.h"

#include "application/async/spawn.h"
#include "application/providers/local_store_provider.h"
#include "core/i18n/tr.h"
#include "presentation/stats/stats_bar_chart.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/icons.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {

namespace {

constexpr int kPad = 16;

// Returned without a parent, so the caller must put it in a layout, whose widget then owns it. The
// size is relative to the default label font: 0.85 of 10 points gives 8.5.
QLabel *mutedLabel(const QString &text, double scale) {
  auto *label = new QLabel(text);
  label->setProperty("role", QStringLiteral("muted"));
  QFont f = label->font();
  f.setPointSizeF(f.pointSizeF() * scale);
  label->setFont(f);
  return label;
}

} // namespace

// ---- card ----

StatsCard::StatsCard(const QString &caption, QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("statsCard"));
  auto *box = new QVBoxLayout(this);
  box->setContentsMargins(12, 10, 12, 10);
  box->setSpacing(2);
  caption_ = mutedLabel(caption, 0.85);
  caption_->setObjectName(QStringLiteral("caption"));
  value_ = new QLabel;
  value_->setObjectName(QStringLiteral("value"));
  QFont vf = value_->font();
  vf.setPointSizeF(vf.pointSizeF() * 1.3);
  vf.setWeight(QFont::DemiBold);
  value_->setFont(vf);
  extra_ = mutedLabel(QString(), 0.8);
  extra_->setObjectName(QStringLiteral("extra"));
  // Every card keeps room for the third line, so the row's cards match.
  extra_->setMinimumHeight(extra_->fontMetrics().height());
  box->addWidget(caption_);
  box->addWidget(value_);
  box->addWidget(extra_);
  // With Maximum the size hint is the greatest height, so the card does not stretch when the
  // layout has height to spare.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void StatsCard::setFigures(const QString &value, const QString &extra) {
  value_->setText(value);
  extra_->setText(extra);
}

QString StatsCard::caption() const {
  return caption_->text();
}
QString StatsCard::value() const {
  return value_->text();
}
QString StatsCard::extra() const {
  return extra_->text();
}

void StatsCard::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(currentColorScheme().surfaceContainer);
  p.drawRoundedRect(QRectF(rect()), 12, 12);
}

// ---- book row ----

StatsBookRow::StatsBookRow(QString title, QString trailing, QWidget *parent)
    : QWidget(parent), title_(std::move(title)), trailing_(std::move(trailing)) {
  setObjectName(QStringLiteral("statsBookRow"));
  setToolTip(title_);
}

QSize StatsBookRow::sizeHint() const {
  return {320, fontMetrics().height() + 20};
}

QSize StatsBookRow::minimumSizeHint() const {
  return {120, fontMetrics().height() + 20};
}

// The icon side takes 8 pixels plus the row's height and the trailing text its width plus 12, with
// 8 more at the right edge. A row 320 by 36 with a 60-pixel trailing text leaves 320 - 44 - 72 - 8
// = 196; a row too narrow gives width 0 rather than a negative one.
QRect StatsBookRow::titleRect() const {
  const int iconSpace = 8 + height();
  const int trailingWidth = fontMetrics().horizontalAdvance(trailing_) + 12;
  return QRect(iconSpace, 0, std::max(0, width() - iconSpace - trailingWidth - 8), height());
}

QString StatsBookRow::shownTitle() const {
  return fontMetrics().elidedText(title_, Qt::ElideRight, titleRect().width());
}

void StatsBookRow::paintEvent(QPaintEvent *) {
  const ColorScheme &cs = currentColorScheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The icon is at most 22 pixels and keeps 4 free above and below in a lower row: height 36 gives
  // 22 at y = 7, height 26 gives 18 at y = 4.
  const int iconSize = std::min(22, height() - 8);
  paintIcon(p, QRectF(8, (height() - iconSize) / 2.0, iconSize, iconSize), Icon::book, cs.onSurfaceVariant);
  p.setPen(cs.onSurface);
  p.drawText(titleRect(), Qt::AlignLeft | Qt::AlignVCenter, shownTitle());
  p.setPen(cs.onSurfaceVariant);
  p.drawText(rect().adjusted(0, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter, trailing_);
}

// ---- screen ----

StatsScreen::StatsScreen(ProviderContainer &container, QWidget *parent)
    : Page(parent), container_(container) {
  setObjectName(QStringLiteral("statsScreen"));
  const ColorScheme &cs = currentColorScheme();
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  addAppBar(this, outer, parvel::tr(QStringLiteral("읽기 통계")));

  auto *scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("statsScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto *content = new QWidget;
  content->setObjectName(QStringLiteral("statsContent"));
  auto *list = new QVBoxLayout(content);
  list->setContentsMargins(kPad, 4, kPad, kPad);
  list->setSpacing(12);

  auto *cardRow = new QHBoxLayout;
  cardRow->setSpacing(8);
  const QString captions[] = {QStringLiteral("오늘"), QStringLiteral("최근 7일"), QStringLiteral("누적")};
  // The order of the captions is tied to todayCard, weekCard and totalCard, which read cards_ by
  // fixed index.
  for (int i = 0; i < 3; ++i) {
    cards_[std::size_t(i)] = new StatsCard(parvel::tr(captions[i]));
    cardRow->addWidget(cards_[std::size_t(i)], 1);
  }
  list->addLayout(cardRow);

  // The range selector: three joined segments, exactly one checked.
  auto *segments = new QWidget;
  segments->setObjectName(QStringLiteral("rangeSelector"));
  // The colours are written into the sheet as text, so it keeps the scheme that was current at
  // construction. The # selectors match object names set in the loop below and round only the
  // outer ends of the row.
  segments->setStyleSheet(
      QStringLiteral(
          "QPushButton { border-radius: 0; padding: 6px 12px; color: %1; }"
          "QPushButton:checked { background: %2; color: %3; }"
          "QPushButton#rangeDay { border-top-left-radius: 18px; border-bottom-left-radius: 18px; }"
          "QPushButton#rangeMonth { border-top-right-radius: 18px; border-bottom-right-radius: 18px; }")
          .arg(cs.onSurface.name(), cs.secondaryContainer.name(), cs.onSecondaryContainer.name()));
  auto *segRow = new QHBoxLayout(segments);
  segRow->setContentsMargins(0, 0, 0, 0);
  segRow->setSpacing(0);
  auto *group = new QButtonGroup(this);
  group->setExclusive(true);
  const struct {
    StatsRange range;
    const char *name;
    QString label;
  } ranges[] = {{StatsRange::day, "rangeDay", QStringLiteral("일")},
                {StatsRange::week, "rangeWeek", QStringLiteral("주")},
                {StatsRange::month, "rangeMonth", QStringLiteral("월")}};
  for (const auto &r : ranges) {
    auto *button = new QPushButton(parvel::tr(r.label));
    button->setObjectName(QString::fromLatin1(r.name));
    button->setCheckable(true);
    button->setChecked(r.range == range_);
    group->addButton(button);
    segRow->addWidget(button, 1);
    // The enum value is the index here and in rangeButton, so day, week and month must lie within
    // 0 to 2.
    rangeButtons_[std::size_t(r.range)] = button;
    const StatsRange range = r.range;
    // setChecked does not emit clicked, so the setChecked call in setRange does not lead back
    // here. range is captured by value because r refers to an array that ends with the
    // constructor.
    connect(button, &QPushButton::clicked, this, [this, range] { setRange(range); });
  }
  list->addWidget(segments);

  chart_ = new StatsBarChart;
  list->addWidget(chart_);

  booksHeading_ = new QLabel(parvel::tr(QStringLiteral("책별 누적")));
  booksHeading_->setObjectName(QStringLiteral("booksHeading"));
  QFont hf = booksHeading_->font();
  hf.setWeight(QFont::DemiBold);
  booksHeading_->setFont(hf);
  list->addWidget(booksHeading_);
  // A layout of its own keeps the rows between the heading and the empty text however often they
  // are replaced.
  booksBox_ = new QVBoxLayout;
  booksBox_->setSpacing(0);
  list->addLayout(booksBox_);

  emptyText_ =
      mutedLabel(parvel::tr(QStringLiteral("아직 기록이 없습니다.\n책을 읽으면 자동으로 쌓입니다.")), 1.0);
  emptyText_->setObjectName(QStringLiteral("emptyHistory"));
  emptyText_->setAlignment(Qt::AlignCenter);
  emptyText_->setContentsMargins(0, 24, 0, 24);
  list->addWidget(emptyText_);
  list->addStretch();

  scroll->setWidget(content);
  outer->addWidget(scroll, 1);

  // This has to stay last: present writes to the cards, the chart, booksBox_ and both labels,
  // which must exist by then.
  rebuild();
}

void StatsScreen::setRange(StatsRange range) {
  range_ = range;
  rangeButtons_[std::size_t(range)]->setChecked(true);
  rebuild();
}

void StatsScreen::rebuild() {
  // A store failure must not escape a click; the screen keeps what it showed.
  guarded([this] {
    LocalStore *store = container_.read(localStoreProvider);
    present(readReadingStats(*store, range_, QDateTime::currentDateTime()));
  });
}

void StatsScreen::present(const ReadingStats &stats) {
  todayCard()->setFigures(formatReadDuration(stats.todaySeconds));
  weekCard()->setFigures(formatReadDuration(stats.lastSevenDaysSeconds));
  totalCard()->setFigures(formatReadDuration(stats.total.seconds), formatCharCount(stats.total.chars));
  chart_->setBars(stats.bars);

  // Deleting a widget takes it out of its layout and its parent, so no stale entry is left in
  // booksBox_; the old pointers are cleared before new ones are added.
  for (StatsBookRow *row : bookRows_)
    delete row;
  bookRows_.clear();
  for (const BookStat &b : stats.books) {
    QString trailing = formatReadDuration(b.seconds);
    // A book with time but no counted characters shows the time alone, without the separator.
    if (b.chars >= 1)
      trailing += QStringLiteral(" · ") + formatCharCount(b.chars);
    auto *row = new StatsBookRow(b.title, trailing);
    booksBox_->addWidget(row);
    bookRows_.push_back(row);
  }
  booksHeading_->setVisible(!stats.books.isEmpty());
  emptyText_->setVisible(stats.books.isEmpty());
}

} // namespace parvel
