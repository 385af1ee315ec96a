#pragma once

#include <QList>

#include <optional>

namespace parvel {

// An estimated page position: current page (from 1) and total pages.
struct PageInfo {
  qint64 current = 1;
  qint64 total = 1;
  bool operator==(const PageInfo &) const = default;
};

// The page at an offset of a text of textLength that a reader counted in
// `total` pages: the same pages counted to that place, the last at the end.
qint64 pageAtOffset(qint64 offset, qint64 textLength, qint64 total, bool atEnd);

// Estimates pages of a text without pages from a calibrated number of
// characters per screen: the median of five samples, each taken once the top
// has moved by at least half a screen, never while the end is shown.
class PageEstimator {
public:
  static constexpr int kSamples = 5;

  // What the screen shows now: top and bottom offsets and whether the end is
  // in view. The current page is counted from pageTop when given (the exact
  // target of a jump inside the top line), else from top.
  void update(qint64 top, qint64 bottom, bool atEnd, qint64 textLength,
              std::optional<qint64> pageTop = std::nullopt);
  // The samples measured at once (characters per screen at fixed places of
  // the text): the estimate takes their median and stays there until reset.
  // No sample leaves the estimate as it was.
  void calibrate(const QList<qint64> &samples);
  // The settings or the window size changed: calibrate again.
  void reset();

  double charsPerPage() const { return charsPerPage_; }
  const QList<qint64> &samples() const { return samples_; }
  bool locked() const { return locked_; }
  std::optional<PageInfo> pageInfo() const { return pageInfo_; }
  // A move at least this far counts as a big move: two screens, or 2000
  // characters before anything was measured.
  qint64 bigMoveChars() const;

private:
  double charsPerPage_ = 0.0;
  QList<qint64> samples_;
  qint64 lastSampleTop_ = -1;
  bool locked_ = false;
  std::optional<PageInfo> pageInfo_;
};

} // namespace parvel
