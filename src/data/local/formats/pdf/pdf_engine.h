#pragma once
// Poppler as the PDF code sees it: documents, the sizes of their pages,
// renders and text lines. No Poppler type crosses this line, so Poppler and
// the sixty-odd libraries it brings are loaded only with the module behind
// it (libparvel_pdf.so), on the first PDF, instead of at every start. No
// QtGui type crosses it either: the module links QtCore alone, so a process
// that only reads a PDF's text does not load QtGui and its libraries for it.

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <memory>
#include <utility>

namespace parvel {

// One text line of a PDF page, in page units with y growing down the page.
struct PdfTextLine {
  QString text;
  double left = 0, top = 0, right = 0, bottom = 0;
};

// The pixels of a rendered page, RGB888 with rows `stride` bytes apart, in
// memory the module lends until it is released: by this object, or by
// whoever it is handed over to (a QImage's cleanup, say).
class PdfPagePixels {
public:
  using Release = void (*)(void *owner);

  PdfPagePixels() = default;
  PdfPagePixels(uchar *data, int width, int height, qsizetype stride, Release release, void *owner)
      : data_(data), width_(width), height_(height), stride_(stride), release_(release), owner_(owner) {}
  PdfPagePixels(PdfPagePixels &&o) noexcept { *this = std::move(o); }
  PdfPagePixels &operator=(PdfPagePixels &&o) noexcept {
    if (this != &o) {
      reset();
      data_ = std::exchange(o.data_, nullptr);
      width_ = o.width_;
      height_ = o.height_;
      stride_ = o.stride_;
      release_ = std::exchange(o.release_, nullptr);
      owner_ = std::exchange(o.owner_, nullptr);
    }
    return *this;
  }
  PdfPagePixels(const PdfPagePixels &) = delete;
  PdfPagePixels &operator=(const PdfPagePixels &) = delete;
  ~PdfPagePixels() { reset(); }

  bool isNull() const { return !data_; }
  uchar *data() const { return data_; }
  int width() const { return width_; }
  int height() const { return height_; }
  qsizetype stride() const { return stride_; }
  Release releaser() const { return release_; }
  void *owner() const { return owner_; }
  // The memory now belongs to whoever calls releaser()(owner()).
  void handOver() {
    data_ = nullptr;
    release_ = nullptr;
    owner_ = nullptr;
  }

private:
  void reset() {
    if (release_)
      release_(owner_);
    handOver();
  }

  uchar *data_ = nullptr;
  int width_ = 0, height_ = 0;
  qsizetype stride_ = 0;
  Release release_ = nullptr;
  void *owner_ = nullptr;
};

// One page of a document; used only on the thread that uses its document.
class PdfEnginePage {
public:
  virtual ~PdfEnginePage() = default;
  // In points.
  virtual QSizeF size() const = 0;
  // The whole page scaled to exactly `pixels`, on white paper, antialiased;
  // null when the renderer gives nothing.
  virtual PdfPagePixels render(QSize pixels) = 0;
  // The words on the page chained into lines, in the renderer's order.
  virtual QList<PdfTextLine> textLines() = 0;
};

// One open document. Never shared between threads: a thread that needs the
// file opens a document of its own.
class PdfEngineDocument {
public:
  virtual ~PdfEngineDocument() = default;
  virtual int pageCount() const = 0;
  // Page `index` (0-based), or null when the document has no such page.
  virtual std::unique_ptr<PdfEnginePage> page(int index) = 0;
};

enum class PdfEngineStatus { opened, unreadable, locked };

// The module's one entry point, resolved by name: the document at `path`, or
// null with the reason in `status`.
using PdfEngineOpen = PdfEngineDocument *(*)(const QString &path, PdfEngineStatus *status);
inline constexpr char kPdfEngineOpen[] = "parvel_open_pdf_document_v1";

// The same over the whole file already in memory, which the document keeps
// (a shared copy) for its life; documents of several threads may share one
// buffer, which none of them writes. No more than kPdfEngineMaxBytes.
using PdfEngineOpenBytes = PdfEngineDocument *(*)(const QByteArray &bytes, PdfEngineStatus *status);
inline constexpr char kPdfEngineOpenBytes[] = "parvel_open_pdf_bytes_v1";
// Poppler's memory streams give their positions as int.
inline constexpr qsizetype kPdfEngineMaxBytes = 0x7FFFFFFF;

} // namespace parvel
