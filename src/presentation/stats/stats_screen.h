#pragma once

#include "application/providers/provider_container.h"
#include "application/stats/reading_stats.h"
#include "presentation/ui/navigator.h"

#include <QWidget>

#include <array>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace parvel {

class StatsBarChart;

// One summary figure: a small muted caption, the value, and an optional third line.
class StatsCard : public QWidget {
  Q_OBJECT
public:
  explicit StatsCard(const QString &caption, QWidget *parent = nullptr);
  void setFigures(const QString &value, const QString &extra = {});
  QString caption() const;
  QString value() const;
  QString extra() const; // empty when the card has no third line

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QLabel *caption_;
  QLabel *value_;
  QLabel *extra_;
};

// One book of the per-book totals: a book icon, the title cut to one line and
// the time (with the characters when there are any) on the right.
class StatsBookRow : public QWidget {
  Q_OBJECT
public:
  StatsBookRow(QString title, QString trailing, QWidget *parent = nullptr);
  const QString &title() const { return title_; }
  const QString &trailing() const { return trailing_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The title as drawn at the current width.
  QString shownTitle() const;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QRect titleRect() const;

  QString title_;
  QString trailing_;
};

// How much the user has read: today, the last seven days and in total, time
// per day, week or month, and the books read longest. It only reads the store.
// Pushed from the home screen: nav->push<int>(new StatsScreen(container)); it
// closes with no result.
class StatsScreen : public Page {
  Q_OBJECT
public:
  explicit StatsScreen(ProviderContainer &container, QWidget *parent = nullptr);

  StatsRange range() const { return range_; }
  // Selects a range and reads the store again, as choosing a segment does.
  void setRange(StatsRange range);

  StatsCard *todayCard() const { return cards_[0]; }
  StatsCard *weekCard() const { return cards_[1]; }
  StatsCard *totalCard() const { return cards_[2]; }
  QPushButton *rangeButton(StatsRange range) const { return rangeButtons_[std::size_t(range)]; }
  StatsBarChart *chart() const { return chart_; }
  const std::vector<StatsBookRow *> &bookRows() const { return bookRows_; }
  // The empty-history text; hidden while there are books to list.
  QLabel *emptyText() const { return emptyText_; }
  QLabel *booksHeading() const { return booksHeading_; }

private:
  void rebuild();
  void present(const ReadingStats &stats);

  ProviderContainer &container_;
  StatsRange range_ = StatsRange::day;
  std::array<StatsCard *, 3> cards_{};
  std::array<QPushButton *, 3> rangeButtons_{};
  StatsBarChart *chart_ = nullptr;
  QLabel *booksHeading_ = nullptr;
  QVBoxLayout *booksBox_ = nullptr;
  std::vector<StatsBookRow *> bookRows_;
  QLabel *emptyText_ = nullptr;
};

} // namespace parvel
