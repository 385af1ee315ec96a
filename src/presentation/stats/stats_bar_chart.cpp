/*
 * Draws reading time per period as bars that split the widget's width into equal columns. setBars
 * stores the bars together with the scale value maxBarSeconds derives from them, and barRect turns
 * that pair into the geometry used for painting and tooltips alike. Painting and hit testing both
 * go through columnWidth, so the column under the pointer is the one that was drawn. A tooltip
 * comes either from Qt's hover event or from a half-second press, and both end in showTip.
 */
#include "presentation/stats/stats_bar_chart.h"

#include "application/async/spawn.h"
#include "presentation/ui/color_scheme.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

namespace parvel {

namespace {
constexpr double kBarWidthShare = 0.62;
constexpr double kBarMaxWidth = 36;
constexpr double kGap = 3;
constexpr int kHoldMs = 500;
} // namespace

StatsBarChart::StatsBarChart(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("statsBarChart"));
  setFixedHeight(kHeight);
  setMouseTracking(true);
  holdTimer_.setSingleShot(true);
  holdTimer_.setInterval(kHoldMs);
  connect(&holdTimer_, &QTimer::timeout, this,
          [this] { guarded([this] { showTip(barAt(holdPos_), mapToGlobal(holdPos_)); }); });
}

// max_ is derived from the same list in the same call because barRect and minutesOf scale by it; a
// stale value would draw the new bars at the old scale.
void StatsBarChart::setBars(QList<StatsBar> bars) {
  bars_ = std::move(bars);
  max_ = maxBarSeconds(bars_);
  update();
}

QFont StatsBarChart::smallFont() const {
  QFont f = font();
  f.setPointSizeF(f.pointSizeF() * 0.72);
  return f;
}

double StatsBarChart::columnWidth() const {
  return bars_.isEmpty() ? 0.0 : double(width()) / double(bars_.size());
}

// The bottom of the bars, above the row of labels.
double StatsBarChart::baseline() const {
  return double(height()) - QFontMetricsF(smallFont()).height() - 2 * kGap;
}

// A bar takes 62% of its column, but no more than 36 pixels and no less than 2. With 4 bars in 320
// pixels a column is 80, the share of 49.6 is cut to 36, and bar 1 starts at 80 + 22 = 102.
QRectF StatsBarChart::barRect(int i) const {
  if (i < 0 || i >= bars_.size())
    return {};
  const double cw = columnWidth();
  const double w = std::max(2.0, std::min(cw * kBarWidthShare, kBarMaxWidth));
  const double h = barHeight(bars_[i].seconds, max_);
  return QRectF(cw * i + (cw - w) / 2, baseline() - h, w, h);
}

int StatsBarChart::barAt(const QPoint &pos) const {
  const double cw = columnWidth();
  if (cw <= 0 || pos.x() < 0 || pos.x() >= width() || pos.y() < 0 || pos.y() >= height())
    return -1;
  // The cap keeps a quotient that rounds up to the bar count on the last bar; with 4 columns of
  // 80, x = 319 gives 3.
  return std::min(int(pos.x() / cw), int(bars_.size()) - 1);
}

std::optional<qint64> StatsBarChart::minutesOf(int i) const {
  if (i < 0 || i >= bars_.size())
    return std::nullopt;
  return barMinutes(bars_[i].seconds, max_);
}

QString StatsBarChart::toolTipOf(int i) const {
  if (i < 0 || i >= bars_.size())
    return {};
  return formatReadDuration(bars_[i].seconds);
}

QSize StatsBarChart::sizeHint() const {
  return {320, kHeight};
}

QSize StatsBarChart::minimumSizeHint() const {
  return {0, kHeight};
}

void StatsBarChart::showTip(int i, const QPoint &globalPos) {
  if (i < 0)
    QToolTip::hideText();
  else
    QToolTip::showText(globalPos, toolTipOf(i), this, barRect(i).toAlignedRect());
}

bool StatsBarChart::event(QEvent *event) {
  if (event->type() == QEvent::ToolTip) {
    guarded([&] {
      auto *help = static_cast<QHelpEvent *>(event);
      showTip(barAt(help->pos()), help->globalPos());
    });
    return true;
  }
  return QWidget::event(event);
}

void StatsBarChart::mousePressEvent(QMouseEvent *event) {
  // The position is kept from the press, so the tip names the bar first pressed even if the
  // pointer moves; a release within 500 ms stops the timer and the hold shows no tip.
  holdPos_ = event->position().toPoint();
  holdTimer_.start();
  QWidget::mousePressEvent(event);
}

void StatsBarChart::mouseReleaseEvent(QMouseEvent *event) {
  holdTimer_.stop();
  QWidget::mouseReleaseEvent(event);
}

void StatsBarChart::paintEvent(QPaintEvent *) {
  const ColorScheme &cs = currentColorScheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFont small = smallFont();
  const QFontMetricsF fm(small);
  p.setFont(small);
  const double cw = columnWidth();
  for (int i = 0; i < bars_.size(); ++i) {
    const QRectF bar = barRect(i);
    const QRectF column(cw * i, 0, cw, height());
    if (const auto minutes = minutesOf(i)) {
      p.setPen(cs.onSurface);
      p.drawText(QRectF(column.left(), bar.top() - kGap - fm.height(), cw, fm.height()),
                 Qt::AlignHCenter | Qt::AlignBottom, QString::number(*minutes));
    }
    // Only the upper corners are round.
    const double r = std::min({4.0, bar.width() / 2, bar.height()});
    // r is capped by the bar's height and half its width, so a bar 3 pixels high and 20 wide gets
    // corners of 3 and the curves end no lower than the baseline.
    QPainterPath path;
    path.moveTo(bar.bottomLeft());
    path.lineTo(bar.left(), bar.top() + r);
    path.quadTo(bar.topLeft(), QPointF(bar.left() + r, bar.top()));
    path.lineTo(bar.right() - r, bar.top());
    path.quadTo(bar.topRight(), QPointF(bar.right(), bar.top() + r));
    path.lineTo(bar.bottomRight());
    path.closeSubpath();
    p.fillPath(path, bars_[i].seconds >= 1 ? cs.primary : cs.surfaceVariant);
    p.setPen(cs.onSurfaceVariant);
    p.drawText(QRectF(column.left(), baseline() + kGap, cw, fm.height()), Qt::AlignHCenter | Qt::AlignTop,
               fm.elidedText(bars_[i].label, Qt::ElideRight, cw));
  }
}

} // namespace parvel
