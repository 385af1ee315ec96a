#include "data/local/formats/pdf/pdf_text_loader.h"

#include "core/async/await_job.h"
#include "core/i18n/tr.h"
#include "core/text/ocr_merge.h"
#include "core/util/cpus.h"
#include "core/util/file_open.h"
#include "core/util/memory_hint.h"
#include "core/util/text_util.h"
#include "data/local/formats/pdf/pdf_engine_module.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace parvel {

namespace {

// Files up to this size are read into memory once and parsed from there.
constexpr qint64 kReadWholeBytes = qint64(256) << 20;

// What the documents are opened from: the file's bytes, or for a larger
// file the path.
struct PdfSource {
  QString path;
  bool inMemory = false;
  QByteArray bytes;

  std::unique_ptr<PdfEngineDocument> open(PdfEngineStatus &status) const {
    return inMemory ? openPdfDocument(bytes, status) : openPdfDocument(path, status);
  }
};

// Fills pageTexts (sized to the page count) on several threads. A Poppler
// document is never shared between threads, so each thread opens its own
// (over the one copy of the file in memory) and takes the next page not yet
// taken; a page its copy lacks (a file read from disk changed meanwhile)
// stays empty, as a page Poppler cannot give does.
void extractPageTexts(const PdfSource &source, std::unique_ptr<PdfEngineDocument> first,
                      QStringList &pageTexts) {
  constexpr int kPagesPerThread = 8;
  constexpr int kMaxThreads = 8;
  // More than a thread's share of Poppler's working memory for a page.
  constexpr std::size_t kThreadHeapBytes = std::size_t(8) << 20;
  const int count = int(pageTexts.size());
  const int threads =
      std::clamp(std::min(usableCpus(), (count + kPagesPerThread - 1) / kPagesPerThread), 1, kMaxThreads);
  QString *const texts = pageTexts.data();
  std::atomic<int> next{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  auto work = [&](std::unique_ptr<PdfEngineDocument> doc) {
    try {
      PdfEngineStatus status;
      if (!doc) {
        reserveThreadHeap(kThreadHeapBytes);
        doc = source.open(status);
      }
      if (!doc)
        return;
      for (int i; (i = next.fetch_add(1)) < count;) {
        std::unique_ptr<PdfEnginePage> page(doc->page(i));
        if (page)
          texts[i] = pageTextInVisualOrder(page->textLines());
      }
    } catch (...) {
      std::lock_guard lock(failureMutex);
      if (!failure)
        failure = std::current_exception();
      next = count;
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(work, nullptr);
    } catch (const std::system_error &) {
      break; // the rest is done by fewer threads
    }
  }
  work(std::move(first));
  for (std::thread &t : pool)
    t.join();
  if (failure)
    std::rethrow_exception(failure);
}

[[noreturn]] void throwUnreadable(const QString &path, const QFile &file) {
  throw AppError(QStringLiteral("%1: %2").arg(path, file.errorString()));
}

// Poppler hands typographic ligatures on as one character (U+FB01 for
// "fi"); search and speech need the letters.
void appendExpandingLigatures(QString &out, QStringView t) {
  static constexpr const char16_t *kLetters[] = {u"ff", u"fi", u"fl", u"ffi", u"ffl", u"st", u"st"};
  for (QChar c : t) {
    const char16_t u = c.unicode();
    if (u >= 0xFB00 && u <= 0xFB06)
      out += QStringView(kLetters[u - 0xFB00]);
    else
      out += c;
  }
}

} // namespace

QString pageTextInVisualOrder(QList<PdfTextLine> lines) {
  if (lines.isEmpty())
    return {};
  std::stable_sort(lines.begin(), lines.end(), [](const PdfTextLine &a, const PdfTextLine &b) {
    return a.top != b.top ? a.top < b.top : a.left < b.left;
  });

  QList<QList<const PdfTextLine *>> rows;
  for (const PdfTextLine &line : lines) {
    if (!rows.isEmpty()) {
      const PdfTextLine &first = *rows.last().first();
      const double dy = std::abs(line.top - first.top);
      const double tolerance = ((line.bottom - line.top) + (first.bottom - first.top)) * 0.3 + 1.0;
      if (dy < tolerance) {
        rows.last().append(&line);
        continue;
      }
    }
    rows.append({&line});
  }

  QString out;
  for (QList<const PdfTextLine *> &row : rows) {
    std::stable_sort(row.begin(), row.end(),
                     [](const PdfTextLine *a, const PdfTextLine *b) { return a->left < b->left; });
    QString joined;
    for (const PdfTextLine *line : row) {
      const QStringView t = text::trimmedView(line->text);
      if (t.isEmpty())
        continue;
      if (!joined.isEmpty())
        joined += u' ';
      appendExpandingLigatures(joined, t);
    }
    if (!joined.isEmpty()) {
      out += joined;
      out += u'\n';
    }
  }
  return text::trim(out);
}

OpenedText pdfTextFromPages(const QStringList &pageTexts) {
  const qsizetype pages = pageTexts.size();
  QString joined;
  for (const QString &page : pageTexts) {
    if (page.isEmpty())
      continue;
    if (!joined.isEmpty())
      joined += QStringLiteral("\n\n");
    joined += page;
  }
  if (joined.size() < 10 * pages)
    throw PdfScannedError(int(pages));

  OpenedText out;
  out.text = normalizeText(mergeOcrLineBreaks(joined));
  out.encoding = QStringLiteral("pdf");
  out.detection =
      EncodingDetection{QStringLiteral("pdf"), 1.0, {EncodingCandidate{QStringLiteral("pdf"), 1.0}}};
  out.hash = contentHash(out.text);
  out.index = buildTextIndex(out.text);
  out.looksBinary = false;
  return out;
}

QList<qint64> pdfPageStarts(const QStringList &pageTexts, QStringView text) {
  QList<qint64> starts(pageTexts.size(), -1);
  qint64 at = 0;
  bool any = false;
  for (qsizetype i = 0; i < pageTexts.size(); ++i) {
    if (pageTexts[i].isEmpty())
      continue;
    const QString page = normalizeText(mergeOcrLineBreaks(pageTexts[i]));
    if (any) {
      if (text.sliced(at).startsWith(u"\n\n"))
        at += 2;
      else
        return {};
    }
    if (!text.sliced(at).startsWith(page))
      return {};
    starts[i] = at;
    at += page.size();
    any = true;
  }
  if (at != text.size())
    return {};
  return starts;
}

PdfOpenResult openPdfSync(const QString &path) {
  PdfSource source{path};
  {
    // Poppler only says "no document"; the file system can say why.
    QFile file;
    openRegularFileOrThrow(file, path);
    const qint64 size = file.size();
    if (size <= kReadWholeBytes) {
      // One byte more than the file's size: a file that grew meanwhile (or
      // a device that tells no size) is read by the documents from disk.
      source.bytes = file.read(size + 1);
      if (file.error() != QFileDevice::NoError)
        throwUnreadable(path, file);
      source.inMemory = source.bytes.size() <= size;
      if (!source.inMemory)
        source.bytes.clear();
    }
  }
  PdfEngineStatus status;
  std::unique_ptr<PdfEngineDocument> doc = source.open(status);
  if (status == PdfEngineStatus::locked)
    throw FormatError(tr(QStringLiteral("암호로 보호된 PDF는 열 수 없습니다")));
  if (!doc)
    throw FormatError(tr(QStringLiteral("열 수 없는 형식입니다")));
  const int count = doc->pageCount();
  if (count <= 0)
    throw FormatError(tr(QStringLiteral("빈 PDF 입니다")));

  QStringList pageTexts(count);
  extractPageTexts(source, std::move(doc), pageTexts);
  OpenedText text = pdfTextFromPages(pageTexts);
  QList<qint64> starts = pdfPageStarts(pageTexts, text.text);
  return PdfOpenResult{path, std::move(text), std::move(starts)};
}

QCoro::Task<PdfOpenResult> PdfLoader::open(QString path) {
  QFuture<PdfOpenResult> job = QtConcurrent::run(&openPdfSync, path);
  co_return co_await awaitJob(std::move(job));
}

} // namespace parvel
