// Poppler behind PdfEngineDocument, built as a module of its own
// (libparvel_pdf.so) that alone links Poppler. It links no layer.
//
// It drives Poppler's own document, text and Splash output classes rather
// than its Qt wrapper: the wrapper sets up a new output device for every
// render (fonts loaded and glyphs rasterised again on each page) and copies
// the document's object table for every page it shows, so that one document
// can be shown on several threads. A document here is only ever used by one
// thread, so it keeps one output device and its object cache for its life.
// The settings are the wrapper's with paper colour white and antialiasing on
// for vectors and text, so the pixels are the same.

#include "data/local/formats/pdf/pdf_engine.h"

#include <QFile>
#include <QRectF>

#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>
#include <splash/SplashBitmap.h>

#include <memory>

namespace parvel {

namespace {

// Poppler reports damaged input on its own channel; the callers report the
// outcome themselves.
void quietErrors(ErrorCategory, Goffset, const char *) {}

class PopplerDocument;

class PopplerPage final : public PdfEnginePage {
public:
  PopplerPage(PopplerDocument &doc, int number) : doc_(doc), number_(number) {}
  QSizeF size() const override;
  QImage render(QSize pixels) override;
  QList<PdfTextLine> textLines() override;

private:
  PopplerDocument &doc_;
  const int number_; // 1-based, as Poppler counts
};

class PopplerDocument final : public PdfEngineDocument {
public:
  explicit PopplerDocument(std::unique_ptr<PDFDoc> doc) : doc_(std::move(doc)) {}

  int pageCount() const override { return doc_->getNumPages(); }

  std::unique_ptr<PdfEnginePage> page(int index) override {
    if (index < 0 || index >= doc_->getNumPages() || !doc_->getPage(index + 1))
      return nullptr;
    return std::make_unique<PopplerPage>(*this, index + 1);
  }

  PDFDoc &doc() { return *doc_; }

  // Made on the first render and kept: its font engine and glyph caches
  // serve every later page.
  SplashOutputDev &splash() {
    if (!splash_) {
      SplashColor paper;
      paper[0] = paper[1] = paper[2] = 255;
      splash_ = std::make_unique<SplashOutputDev>(splashModeXBGR8, 4, false, paper, true,
                                                  splashThinLineDefault, false);
      splash_->setFontAntialias(true);
      splash_->setVectorAntialias(true);
      splash_->setFreeTypeHinting(false, false);
      splash_->startDoc(doc_.get());
    }
    return *splash_;
  }

private:
  // Declared first, so it goes last: Poppler's shared settings live while
  // any document does.
  GlobalParamsIniter params_{quietErrors};
  std::unique_ptr<PDFDoc> doc_;
  std::unique_ptr<SplashOutputDev> splash_;
};

QSizeF PopplerPage::size() const {
  ::Page *p = doc_.doc().getPage(number_);
  const int rotate = p->getRotate();
  if (rotate == 90 || rotate == 270)
    return {p->getCropHeight(), p->getCropWidth()};
  return {p->getCropWidth(), p->getCropHeight()};
}

QImage PopplerPage::render(QSize pixels) {
  const QSizeF points = size();
  const double xres = pixels.width() * 72.0 / points.width();
  const double yres = pixels.height() * 72.0 / points.height();
  SplashOutputDev &out = doc_.splash();
  doc_.doc().displayPageSlice(&out, number_, xres, yres, 0, false, true, false, 0, 0, pixels.width(),
                              pixels.height());
  // The image takes the bitmap over; the device starts the next page on a
  // bitmap of its own.
  SplashBitmap *bitmap = out.takeBitmap();
  if (!bitmap || !bitmap->convertToXBGR(SplashBitmap::conversionOpaque)) {
    delete bitmap;
    return {};
  }
  QImage image(
      bitmap->getDataPtr(), bitmap->getWidth(), bitmap->getHeight(), bitmap->getRowSize(),
      QImage::Format_RGB32, [](void *b) { delete static_cast<SplashBitmap *>(b); }, bitmap);
  if (image.isNull())
    delete bitmap;
  return image;
}

// The words of one line are chained by nextWord() and stand next to each
// other in the word list.
QList<PdfTextLine> PopplerPage::textLines() {
  TextOutputDev out(nullptr, false, 0, false, false);
  doc_.doc().displayPageSlice(&out, number_, 72, 72, 0, false, false, false, -1, -1, -1, -1);
  const std::unique_ptr<TextWordList> words = out.makeWordList();
  QList<PdfTextLine> lines;
  const int count = words ? words->getLength() : 0;
  QString text;
  QRectF box;
  bool open = false;
  for (int i = 0; i < count; ++i) {
    TextWord *w = words->get(i);
    double x0, y0, x1, y1;
    w->getBBox(&x0, &y0, &x1, &y1);
    const QRectF wordBox(x0, y0, x1 - x0, y1 - y0);
    if (!open) {
      text.clear();
      box = wordBox;
      open = true;
    } else {
      box = box.united(wordBox);
    }
    const std::unique_ptr<GooString> s(w->getText());
    text += QString::fromUtf8(s->c_str());
    const bool continues = w->nextWord() && i + 1 < count && w->nextWord() == words->get(i + 1);
    if (continues) {
      if (w->hasSpaceAfter())
        text += u' ';
      continue;
    }
    lines.append(PdfTextLine{text, box.left(), box.top(), box.right(), box.bottom()});
    open = false;
  }
  return lines;
}

} // namespace

} // namespace parvel

extern "C" Q_DECL_EXPORT parvel::PdfEngineDocument *
parvel_open_pdf_document_v1(const QString &path, parvel::PdfEngineStatus *status) {
  // Set up before the document, which needs Poppler's shared settings.
  GlobalParamsIniter params(parvel::quietErrors);
  auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(QFile::encodeName(path).toStdString()));
  if (!doc->isOk()) {
    *status = doc->getErrorCode() == errEncrypted ? parvel::PdfEngineStatus::locked
                                                  : parvel::PdfEngineStatus::unreadable;
    return nullptr;
  }
  *status = parvel::PdfEngineStatus::opened;
  return new parvel::PopplerDocument(std::move(doc));
}
