#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace parvel {

// The pages of an image book as the viewer, the thumbnail grid and text
// recognition read them. Lives on the GUI thread.
class ImagePageSource {
public:
  virtual ~ImagePageSource() = default;

  virtual int count() const = 0;
  // The encoded image of page i (0-based). Concurrent requests for one page
  // share one load; a failed load reaches every waiter and is retried on the
  // next request.
  virtual QCoro::Task<QByteArray> page(int i) = 0;
  virtual QString nameOf(int i) const = 0;
  // Starts loading the neighbours of page i; failures are ignored.
  virtual void preloadAround(int i) = 0;
  virtual void dispose() = 0;
};

} // namespace parvel
