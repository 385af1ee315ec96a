#pragma once
// The decoded pictures of an image book's pages, at the size they are shown:
// read from the page source, decoded in a background job, the recent ones
// kept. A page asked at a new size keeps its previous picture until the new
// one is ready, so a view never shows a blank frame in between.

#include "application/viewer/page_decode.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>

#include <memory>

namespace parvel {

class ImagePageSource;

class PageImages : public QObject {
  Q_OBJECT
public:
  PageImages(std::shared_ptr<ImagePageSource> source, int capacity, QObject *parent = nullptr);
  ~PageImages() override;

  struct Shown {
    QImage image;         // the newest picture (maybe of another size); null while none
    bool current = false; // it is of the size asked for
    bool broken = false;  // the page cannot be read or decoded
    QSize natural;        // the page's own size, once known
  };

  // What page i shows at this box and fit; starts its decode when needed.
  Shown get(int page, QSize box, DecodeFit fit);
  // What is known of page i, without asking for it.
  Shown peek(int page) const;
  // Starts decoding without asking for the picture (neighbours of the page shown).
  void prefetch(int page, QSize box, DecodeFit fit);
  // Forgets a broken page, so that the next get() asks the source again.
  void retryBroken(int page);
  bool isReady(int page, QSize box, DecodeFit fit) const;
  int decoding() const { return running_; }
  int capacity() const { return capacity_; }
  void setCapacity(int capacity);
  int cached() const { return int(entries_.size()); }
  qint64 cachedBytes() const;
  // Drops everything and ends the decodes' effects; the source is left alone.
  void clear();

signals:
  void ready(int page);

private:
  struct Entry {
    QImage image;
    QSize imageBox;
    DecodeFit imageFit = DecodeFit::inside;
    QSize wantBox;
    DecodeFit wantFit = DecodeFit::inside;
    QSize natural;
    bool broken = false;
    bool loading = false;
    quint64 token = 0;
    quint64 used = 0;
  };
  void start(int page, Entry &entry, QSize box, DecodeFit fit);
  QCoro::Task<> load(int page, quint64 token, QSize box, DecodeFit fit);
  void evict(int keep);

  std::shared_ptr<ImagePageSource> source_;
  int capacity_;
  QHash<int, Entry> entries_;
  quint64 nextToken_ = 1;
  quint64 clock_ = 0;
  int running_ = 0;
  bool starting_ = false; // inside start(): a load that ends at once waits for a later turn
};

} // namespace parvel
