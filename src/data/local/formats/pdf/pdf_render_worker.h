#pragma once

#include <QByteArray>
#include <QFuture>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace parvel {

class PdfEngineDocument;

// Pixel caps of one rendered page: a very tall page is rendered narrower
// rather than allocating gigabytes.
inline constexpr qint64 kRenderMaxPixels = 40'000'000;
inline constexpr int kRenderMaxHeight = 65'535;

// The size a page of the given size (any unit) is rendered at for a wanted
// width: the height follows the page's proportions, and the width is lowered
// until the area and the height fit the caps. Empty for a degenerate page.
QSize pdfRenderSize(QSizeF page, int width);

// PDF documents behind one worker thread. Every call is a job on that one
// thread, run in the order issued, so renders never overlap and a close issued
// while a render runs waits for it. Documents are known to callers only by
// their handle. Thread-safe.
class PdfRenderWorker {
public:
  PdfRenderWorker();
  ~PdfRenderWorker(); // waits for the queued calls
  PdfRenderWorker(const PdfRenderWorker &) = delete;
  PdfRenderWorker &operator=(const PdfRenderWorker &) = delete;

  // The one worker the page sources share.
  static PdfRenderWorker &shared();

  struct Opened {
    int document = 0;
    int pageCount = 0;
  };
  // Fails for a file that is not a readable PDF or needs a password, and
  // when the PDF module cannot be loaded.
  QFuture<Opened> open(const QString &path);
  // Page `index` (0-based) rendered at pdfRenderSize(its size in points,
  // width), composited on white and encoded as JPEG; empty when nothing was
  // rendered. Fails for an unknown document or page.
  QFuture<QByteArray> render(int document, int index, int width);
  // Releases the document; unknown handles are ignored.
  QFuture<void> close(int document);

  int openDocuments() const;

private:
  PdfEngineDocument *find(int document) const;

  QThreadPool pool_;
  mutable std::mutex mutex_;
  std::map<int, std::unique_ptr<PdfEngineDocument>> documents_;
  int next_ = 1;
};

} // namespace parvel
