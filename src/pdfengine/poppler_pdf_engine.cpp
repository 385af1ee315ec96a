// Poppler-Qt6 behind PdfEngineDocument, built as a module of its own
// (libparvel_pdf.so) that alone links Poppler. It links no layer.

#include "data/local/formats/pdf/pdf_engine.h"

#include <QRectF>

#include <poppler-qt6.h>

#include <vector>

namespace parvel {

namespace {

class PopplerPage final : public PdfEnginePage {
public:
  explicit PopplerPage(std::unique_ptr<Poppler::Page> page) : page_(std::move(page)) {}

  QSizeF size() const override { return page_->pageSizeF(); }

  QImage render(QSize pixels) override {
    const QSizeF points = page_->pageSizeF();
    const double xres = pixels.width() * 72.0 / points.width();
    const double yres = pixels.height() * 72.0 / points.height();
    return page_->renderToImage(xres, yres, 0, 0, pixels.width(), pixels.height());
  }

  // Poppler hands out words; the words of one line are chained by
  // nextWord() and stand next to each other in its list.
  QList<PdfTextLine> textLines() override {
    const std::vector<std::unique_ptr<Poppler::TextBox>> words = page_->textList();
    QList<PdfTextLine> lines;
    QString text;
    QRectF box;
    bool open = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const Poppler::TextBox *w = words[i].get();
      if (!open) {
        text.clear();
        box = w->boundingBox();
        open = true;
      } else {
        box = box.united(w->boundingBox());
      }
      text += w->text();
      const bool continues = w->nextWord() && i + 1 < words.size() && w->nextWord() == words[i + 1].get();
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

private:
  std::unique_ptr<Poppler::Page> page_;
};

class PopplerDocument final : public PdfEngineDocument {
public:
  explicit PopplerDocument(std::unique_ptr<Poppler::Document> doc) : doc_(std::move(doc)) {}

  int pageCount() const override { return doc_->numPages(); }

  std::unique_ptr<PdfEnginePage> page(int index) override {
    if (index < 0)
      return nullptr;
    std::unique_ptr<Poppler::Page> p = doc_->page(index);
    if (!p)
      return nullptr;
    return std::make_unique<PopplerPage>(std::move(p));
  }

private:
  std::unique_ptr<Poppler::Document> doc_;
};

} // namespace

} // namespace parvel

extern "C" Q_DECL_EXPORT parvel::PdfEngineDocument *
parvel_open_pdf_document_v1(const QString &path, parvel::PdfEngineStatus *status) {
  std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(path);
  if (!doc) {
    *status = parvel::PdfEngineStatus::unreadable;
    return nullptr;
  }
  if (doc->isLocked()) {
    *status = parvel::PdfEngineStatus::locked;
    return nullptr;
  }
  doc->setPaperColor(Qt::white);
  doc->setRenderHint(Poppler::Document::Antialiasing);
  doc->setRenderHint(Poppler::Document::TextAntialiasing);
  *status = parvel::PdfEngineStatus::opened;
  return new parvel::PopplerDocument(std::move(doc));
}
