/*
 * Converts text offsets into page numbers by dividing by a number of characters per page. The
 * estimator learns that number from successive screens passed to update until enough samples lock
 * it, or gets it at once from calibrate; reset unlocks it again but leaves the last page position
 * in place until the next update.
 */
#include "application/reader/page_estimator.h"

#include <algorithm>
#include <cmath>

namespace parvel {

qint64 pageAtOffset(qint64 offset, qint64 textLength, qint64 total, bool atEnd) {
  if (total <= 1 || textLength <= 0)
    return 1;
  if (atEnd)
    return total;
  const double charsPerPage = double(textLength) / double(total);
  // With 1000 characters in 10 pages, offset 250 gives floor(2.5) + 1 = page 3. The clamp catches
  // the text's end, which would give page 11.
  return std::clamp<qint64>(qint64(std::floor(double(offset) / charsPerPage)) + 1, 1, total);
}

void PageEstimator::update(qint64 top, qint64 bottom, bool atEnd, qint64 textLength,
                           std::optional<qint64> pageTop) {
  const qint64 chars = bottom - top;
  if (chars <= 0 || textLength <= 0)
    return;
  if (!locked_) {
    // The first sample is due at once, as -1 marks that none was taken. Moves backwards count as
    // well.
    const bool due = lastSampleTop_ < 0 || std::abs(top - lastSampleTop_) >= chars / 2;
    if (due && !atEnd) {
      samples_.append(chars);
      lastSampleTop_ = top;
      if (samples_.size() >= kSamples)
        locked_ = true;
    }
    if (samples_.isEmpty()) {
      // Without a sample, as when the end is shown first, the current screen serves as a
      // provisional estimate.
      charsPerPage_ = double(chars);
    } else {
      QList<qint64> sorted = samples_;
      std::sort(sorted.begin(), sorted.end());
      // With an even count this is the upper of the two middle values: index 2 of 4.
      charsPerPage_ = double(sorted[sorted.size() / 2]);
    }
  }
  const qint64 total = std::max<qint64>(1, qint64(std::ceil(double(textLength) / charsPerPage_)));
  const qint64 current =
      atEnd ? total
            : std::clamp<qint64>(qint64(std::floor(double(pageTop.value_or(top)) / charsPerPage_)) + 1, 1,
                                 total);
  pageInfo_ = PageInfo{current, total};
}

void PageEstimator::calibrate(const QList<qint64> &samples) {
  QList<qint64> sorted;
  for (qint64 s : samples)
    if (s > 0)
      sorted.append(s);
  if (sorted.isEmpty())
    return;
  samples_ = sorted;
  std::sort(sorted.begin(), sorted.end());
  charsPerPage_ = double(sorted[sorted.size() / 2]);
  lastSampleTop_ = -1;
  locked_ = true;
}

void PageEstimator::reset() {
  // update never divides by this 0: while unlocked it sets a positive value first.
  charsPerPage_ = 0.0;
  samples_.clear();
  lastSampleTop_ = -1;
  locked_ = false;
}

qint64 PageEstimator::bigMoveChars() const {
  return charsPerPage_ > 0 ? qint64(std::llround(2.0 * charsPerPage_)) : 2000;
}

} // namespace parvel
