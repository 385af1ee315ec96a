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
#include <goo/gmem.h>
#include <splash/SplashBitmap.h>
#include <splash/SplashFont.h>

#include <memory>

// Splash's own glyph cache entry. The type is private to SplashFont.cc and
// has kept this layout since xpdf; the cache below is only re-sized in it.
struct SplashFontCacheTag {
  int c;
  short xFrac, yFrac;
  int mru; // valid bit (0x80000000) and MRU index
  int x, y, w, h;
};

namespace parvel {

namespace {

// Poppler reports damaged input on its own channel; the callers report the
// outcome themselves.
void quietErrors(ErrorCategory, Goffset, const char *) {}

// Splash keeps at most 64 rasterised glyphs per font and size (128 KiB).
// A page of Korean text holds hundreds of distinct glyphs, so nearly every
// glyph was rasterised again by FreeType on every page. The cache of each
// font in use is grown to up to 1 MiB; cached glyphs are the very bitmaps
// FreeType gives, so the pixels do not change.
class GlyphCacheAccess : public SplashFont {
public:
  static constexpr qint64 kBudget = 1 << 20;
  static constexpr int kMaxSets = 1 << 12;

  static void grow(SplashFont *font) {
    unsigned char *&cache = font->*(&GlyphCacheAccess::cache);
    SplashFontCacheTag *&tags = font->*(&GlyphCacheAccess::cacheTags);
    int &sets = font->*(&GlyphCacheAccess::cacheSets);
    const int assoc = font->*(&GlyphCacheAccess::cacheAssoc);
    const int size = font->*(&GlyphCacheAccess::glyphSize);
    if (!cache || !tags || size <= 0 || assoc <= 0 || sets <= 0)
      return;
    int want = sets;
    while (want < kMaxSets && qint64(want) * 2 * assoc * size <= kBudget)
      want *= 2;
    if (want == sets)
      return;
    auto *newCache = static_cast<unsigned char *>(gmallocn_checkoverflow(want * assoc, size));
    auto *newTags =
        static_cast<SplashFontCacheTag *>(gmallocn_checkoverflow(want * assoc, sizeof(SplashFontCacheTag)));
    if (!newCache || !newTags) {
      gfree(newCache);
      gfree(newTags);
      return;
    }
    for (int i = 0; i < want * assoc; ++i)
      newTags[i] = SplashFontCacheTag{0, 0, 0, i & (assoc - 1), 0, 0, 0, 0};
    gfree(cache);
    gfree(tags);
    cache = newCache;
    tags = newTags;
    sets = want;
  }
};

// The output device with the larger glyph cache.
class PageOutputDev final : public SplashOutputDev {
public:
  using SplashOutputDev::SplashOutputDev;

  void drawChar(GfxState *state, double x, double y, double dx, double dy, double originX, double originY,
                CharCode code, int nBytes, const Unicode *u, int uLen) override {
    SplashOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, nBytes, u, uLen);
    SplashFont *font = getCurrentFont();
    if (font && font != grown_) {
      GlyphCacheAccess::grow(font);
      grown_ = font;
    }
  }

private:
  SplashFont *grown_ = nullptr;
};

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
  PageOutputDev &splash() {
    if (!splash_) {
      SplashColor paper;
      paper[0] = paper[1] = paper[2] = 255;
      splash_ = std::make_unique<PageOutputDev>(splashModeXBGR8, 4, false, paper, true,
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
  std::unique_ptr<PageOutputDev> splash_;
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
  PageOutputDev &out = doc_.splash();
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
