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
#include <Stream.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>
#include <goo/gmem.h>
#include <splash/SplashBitmap.h>
#include <splash/SplashFont.h>

#include <sys/mman.h>
#include <tmmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#if PARVEL_SPLASH_GLYPH_CACHE_LAYOUT
// Splash's own glyph cache entry. The type is private to SplashFont.cc and
// has kept this layout since xpdf; the cache below is only re-sized in it.
// The build defines PARVEL_SPLASH_GLYPH_CACHE_LAYOUT only for the Poppler
// releases this was checked against; others keep Splash's own cache size.
struct SplashFontCacheTag {
  int c;
  short xFrac, yFrac;
  int mru; // valid bit (0x80000000) and MRU index
  int x, y, w, h;
};
#endif

namespace parvel {

namespace {

// Poppler reports damaged input on its own channel; the callers report the
// outcome themselves.
void quietErrors(ErrorCategory, Goffset, const char *) {}

#if PARVEL_SPLASH_GLYPH_CACHE_LAYOUT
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
#endif

// The memory of rendered pages, handed back when their image is dropped
// (after its encoding) and given to a later page of the same size, so a page
// is written into memory that is already present instead of fresh pages,
// which cost 25-40 us each to fault in on some machines.
class PixelPool {
public:
  static PixelPool &instance() {
    // Never destroyed: images may be dropped while statics go away.
    static auto *pool = new PixelPool;
    return *pool;
  }

  unsigned char *take(size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      for (auto it = free_.begin(); it != free_.end(); ++it)
        if (it->bytes == bytes) {
          unsigned char *data = it->data;
          kept_ -= it->bytes;
          free_.erase(it);
          return data;
        }
    }
    // Whole huge pages where the system offers them; small pages come from
    // the heap, where a huge page would be mostly waste.
    constexpr size_t kHuge = size_t(2) << 20;
    if (bytes < kHuge)
      return static_cast<unsigned char *>(std::malloc(bytes));
    const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    auto *data = static_cast<unsigned char *>(std::aligned_alloc(kHuge, rounded));
    if (data)
      madvise(data, rounded, MADV_HUGEPAGE);
    return data;
  }

  void give(unsigned char *data, size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      if (documents_ > 0 && free_.size() < kKeptBlocks && kept_ + bytes <= kKeptBytes) {
        free_.push_back({data, bytes});
        kept_ += bytes;
        return;
      }
    }
    std::free(data);
  }

  void documentOpened() {
    std::lock_guard lock(mutex_);
    ++documents_;
  }

  // With the last document closed nothing is kept.
  void documentClosed() {
    std::vector<Block> drop;
    {
      std::lock_guard lock(mutex_);
      if (--documents_ > 0)
        return;
      drop.swap(free_);
      kept_ = 0;
    }
    for (const Block &b : drop)
      std::free(b.data);
  }

private:
  // Enough for the pages a viewer has in flight at once.
  static constexpr size_t kKeptBlocks = 4;
  static constexpr size_t kKeptBytes = size_t(96) << 20;
  struct Block {
    unsigned char *data;
    size_t bytes;
  };
  std::mutex mutex_;
  std::vector<Block> free_;
  size_t kept_ = 0;
  int documents_ = 0;
};

struct PooledPixels {
  unsigned char *data;
  size_t bytes;
};

// Splash's div255.
inline unsigned char div255(int x) {
  return static_cast<unsigned char>((x + (x >> 8) + 0x80) >> 8);
}

// One row composited on the paper as Splash's compositeBackground does it,
// written as RGB888 on the way. For alpha 0 and 255 the blend gives the
// paper and the colour exactly, so one formula serves every pixel.
void compositeRowScalar(const unsigned char *p, const unsigned char *a, unsigned char *o, int from, int w,
                        const unsigned char paper[3]) {
  for (int x = from; x < w; ++x) {
    const int alpha = a[x];
    const int back = 255 - alpha;
    const unsigned char *c = p + 4 * x; // B, G, R, X
    unsigned char *d = o + 3 * x;
    d[0] = div255(back * paper[2] + alpha * c[2]);
    d[1] = div255(back * paper[1] + alpha * c[1]);
    d[2] = div255(back * paper[0] + alpha * c[0]);
  }
}

// The same, four pixels at a time; runs of untouched paper are filled.
__attribute__((target("ssse3"))) void compositeRowSsse3(const unsigned char *p, const unsigned char *a,
                                                        unsigned char *o, int w,
                                                        const unsigned char paper[3]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(255);
  const __m128i round = _mm_set1_epi16(0x80);
  const __m128i paper16 =
      _mm_setr_epi16(paper[0], paper[1], paper[2], 255, paper[0], paper[1], paper[2], 255);
  const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  const __m128i toRgb = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  unsigned char fill[48];
  for (int i = 0; i < 16; ++i) {
    fill[3 * i] = paper[2];
    fill[3 * i + 1] = paper[1];
    fill[3 * i + 2] = paper[0];
  }
  const auto blend = [&](__m128i c, __m128i alpha) {
    const __m128i back = _mm_sub_epi16(ones, alpha);
    __m128i x = _mm_add_epi16(_mm_mullo_epi16(back, paper16), _mm_mullo_epi16(alpha, c));
    x = _mm_add_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), round);
    return _mm_srli_epi16(x, 8);
  };
  int x = 0;
  // Each store writes 16 bytes for 12, so the last pixels go the scalar way.
  while (x + 6 <= w) {
    if (x + 16 <= w) {
      const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + x));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(sixteen, zero)) == 0xFFFF) {
        std::memcpy(o + 3 * x, fill, sizeof fill);
        x += 16;
        continue;
      }
    }
    int four;
    std::memcpy(&four, a + x, 4);
    const __m128i alpha8 = _mm_shuffle_epi8(_mm_cvtsi32_si128(four), spread);
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4 * x));
    const __m128i lo = blend(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(alpha8, zero));
    const __m128i hi = blend(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(alpha8, zero));
    const __m128i rgb = _mm_shuffle_epi8(_mm_packus_epi16(lo, hi), toRgb);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 3 * x), rgb);
    x += 4;
  }
  compositeRowScalar(p, a, o, x, w, paper);
}

bool haveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3") != 0;
  return have;
}

// The page composited on the paper, written as RGB888 into `out`: one pass
// over the page instead of Splash's pass in place, and the JPEG writer takes
// the rows as they are.
void compositeOnPaper(const SplashBitmap &bitmap, const unsigned char paper[3], unsigned char *out,
                      qsizetype outStride, bool vector) {
  const int w = bitmap.getWidth();
  for (int y = 0; y < bitmap.getHeight(); ++y) {
    const unsigned char *p = bitmap.getDataPtr() + qsizetype(y) * bitmap.getRowSize();
    const unsigned char *a = bitmap.getAlphaPtr() + qsizetype(y) * w;
    unsigned char *o = out + qsizetype(y) * outStride;
    if (vector)
      compositeRowSsse3(p, a, o, w, paper);
    else
      compositeRowScalar(p, a, o, 0, w, paper);
  }
}

// The output device with the larger glyph cache. Its bitmap stays with it
// from page to page; the page is composited on the paper while it is copied
// out, so Splash's own compositing pass is left out.
class PageOutputDev final : public SplashOutputDev {
public:
  explicit PageOutputDev(SplashColorPtr paper)
      : SplashOutputDev(splashModeXBGR8, 4, false, paper, true, splashThinLineDefault, false) {
    std::memcpy(paper_, paper, 3);
  }

  void startPage(int pageNum, GfxState *state, XRef *xref) override {
    SplashOutputDev::startPage(pageNum, state, xref);
    started_ = true;
  }

  void endPage() override {}

  // The page just rendered at `size`, on the paper, in memory of its own;
  // null when Splash gave nothing. A page that was never started leaves the
  // bitmap of the one before it, which is not handed out again.
  PdfPagePixels takePage(QSize size) {
    SplashBitmap *bitmap = getBitmap();
    const bool started = std::exchange(started_, false);
    if (!started || !bitmap || bitmap->getMode() != splashModeXBGR8 || !bitmap->getDataPtr() ||
        !bitmap->getAlphaPtr() || bitmap->getWidth() != size.width() ||
        bitmap->getHeight() != size.height() || bitmap->getRowSize() <= 0)
      return {};
    const int w = bitmap->getWidth();
    const int h = bitmap->getHeight();
    const qsizetype stride = (qsizetype(w) * 3 + 3) / 4 * 4;
    const size_t bytes = size_t(stride) * size_t(h);
    unsigned char *pixels = PixelPool::instance().take(bytes);
    if (!pixels)
      return {};
    PdfPagePixels page(
        pixels, w, h, stride,
        [](void *info) {
          auto *block = static_cast<PooledPixels *>(info);
          PixelPool::instance().give(block->data, block->bytes);
          delete block;
        },
        new PooledPixels{pixels, bytes});
    compositeOnPaper(*bitmap, paper_, pixels, stride, haveSsse3());
    return page;
  }

  void drawChar(GfxState *state, double x, double y, double dx, double dy, double originX, double originY,
                CharCode code, int nBytes, const Unicode *u, int uLen) override {
    SplashOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, nBytes, u, uLen);
#if PARVEL_SPLASH_GLYPH_CACHE_LAYOUT
    SplashFont *font = getCurrentFont();
    if (font && font != grown_) {
      GlyphCacheAccess::grow(font);
      grown_ = font;
    }
#endif
  }

private:
  unsigned char paper_[3];
  bool started_ = false;
  SplashFont *grown_ = nullptr;
};

class PopplerDocument;

class PopplerPage final : public PdfEnginePage {
public:
  PopplerPage(PopplerDocument &doc, int number) : doc_(doc), number_(number) {}
  QSizeF size() const override;
  PdfPagePixels render(QSize pixels) override;
  QList<PdfTextLine> textLines() override;

private:
  PopplerDocument &doc_;
  const int number_; // 1-based, as Poppler counts
};

class PopplerDocument final : public PdfEngineDocument {
public:
  // `bytes`: the file the document reads from memory, or none.
  PopplerDocument(std::unique_ptr<PDFDoc> doc, QByteArray bytes)
      : bytes_(std::move(bytes)), doc_(std::move(doc)) {
    PixelPool::instance().documentOpened();
  }
  ~PopplerDocument() override {
    splash_.reset();
    PixelPool::instance().documentClosed();
  }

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
      splash_ = std::make_unique<PageOutputDev>(paper);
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
  const QByteArray bytes_; // outlives the document reading it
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

PdfPagePixels PopplerPage::render(QSize pixels) {
  const QSizeF points = size();
  const double xres = pixels.width() * 72.0 / points.width();
  const double yres = pixels.height() * 72.0 / points.height();
  PageOutputDev &out = doc_.splash();
  doc_.doc().displayPageSlice(&out, number_, xres, yres, 0, false, true, false, 0, 0, pixels.width(),
                              pixels.height());
  return out.takePage(pixels);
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

namespace parvel {
namespace {

PdfEngineDocument *opened(std::unique_ptr<PDFDoc> doc, QByteArray bytes, PdfEngineStatus *status) {
  if (!doc->isOk()) {
    *status = doc->getErrorCode() == errEncrypted ? PdfEngineStatus::locked : PdfEngineStatus::unreadable;
    return nullptr;
  }
  *status = PdfEngineStatus::opened;
  return new PopplerDocument(std::move(doc), std::move(bytes));
}

} // namespace
} // namespace parvel

extern "C" Q_DECL_EXPORT parvel::PdfEngineDocument *
parvel_open_pdf_document_v1(const QString &path, parvel::PdfEngineStatus *status) {
  // Set up before the document, which needs Poppler's shared settings.
  GlobalParamsIniter params(parvel::quietErrors);
  auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(QFile::encodeName(path).toStdString()));
  return parvel::opened(std::move(doc), {}, status);
}

// Reading from memory spares the system call the file stream makes for every
// 256 bytes it reads, again for each object and page every document fetches.
extern "C" Q_DECL_EXPORT parvel::PdfEngineDocument *
parvel_open_pdf_bytes_v1(const QByteArray &bytes, parvel::PdfEngineStatus *status) {
  if (bytes.size() > parvel::kPdfEngineMaxBytes) {
    *status = parvel::PdfEngineStatus::unreadable;
    return nullptr;
  }
  GlobalParamsIniter params(parvel::quietErrors);
  auto doc = std::make_unique<PDFDoc>(new MemStream(bytes.constData(), 0, bytes.size(), Object(objNull)));
  return parvel::opened(std::move(doc), bytes, status);
}
