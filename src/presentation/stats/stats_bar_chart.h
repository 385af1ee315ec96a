#pragma once

#include "application/stats/reading_stats.h"

#include <QTimer>
#include <QWidget>

namespace parvel {

// Reading time per period as bars of equal width side by side, aligned at the
// bottom: the minutes above a bar, the period's label below it. Hovering or
// holding a bar shows its time as a tooltip.
class StatsBarChart : public QWidget {
  Q_OBJECT
public:
  static constexpr int kHeight = 184;

  explicit StatsBarChart(QWidget *parent = nullptr);
  void setBars(QList<StatsBar> bars);
  const QList<StatsBar> &bars() const { return bars_; }

  // Where bar i is drawn, and the column it owns for hovering.
  QRectF barRect(int i) const;
  int barAt(const QPoint &pos) const;
  // The minute figure drawn above bar i, none when it has no time.
  std::optional<qint64> minutesOf(int i) const;
  QString toolTipOf(int i) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  QFont smallFont() const;
  double columnWidth() const;
  double baseline() const;
  void showTip(int i, const QPoint &globalPos);

  QList<StatsBar> bars_;
  qint64 max_ = 0;
  QTimer holdTimer_;
  QPoint holdPos_;
};

} // namespace parvel
