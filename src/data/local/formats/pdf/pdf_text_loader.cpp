#include "data/local/formats/pdf/pdf_text_loader.h"

#include "core/i18n/tr.h"
#include "core/text/ocr_merge.h"
#include "core/util/text_util.h"
#include "data/async/await_job.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace parvel {

namespace {

// Poppler hands out words; the words of one line are chained by nextWord()
// and stand next to each other in its list.
QList<PdfTextLine> pageLines(const Poppler::Page &page) {
  const std::vector<std::unique_ptr<Poppler::TextBox>> words = page.textList();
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

PdfOpenResult openPdfSync(const QString &path) {
  {
    // Poppler only says "no document"; the file system can say why.
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
      throwUnreadable(path, probe);
  }
  std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(path);
  if (!doc)
    throw FormatError(tr(QStringLiteral("열 수 없는 형식입니다")));
  if (doc->isLocked())
    throw FormatError(tr(QStringLiteral("암호로 보호된 PDF는 열 수 없습니다")));
  const int count = doc->numPages();
  if (count <= 0)
    throw FormatError(tr(QStringLiteral("빈 PDF 입니다")));

  QStringList pageTexts;
  pageTexts.reserve(count);
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<Poppler::Page> page(doc->page(i));
    pageTexts.append(page ? pageTextInVisualOrder(pageLines(*page)) : QString());
  }
  doc.reset();
  return PdfOpenResult{path, pdfTextFromPages(pageTexts)};
}

QCoro::Task<PdfOpenResult> PdfLoader::open(QString path) {
  QFuture<PdfOpenResult> job = QtConcurrent::run(&openPdfSync, path);
  co_return co_await awaitJob(std::move(job));
}

} // namespace parvel
