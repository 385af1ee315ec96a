#pragma once
// The source of a recognition run: a scanned PDF, an image folder or an image
// archive, opened as a list of pages that each load their image off the GUI
// thread; and the rules for the run's names.

#include "application/ocr/ocr_job.h"
#include "domain/formats/book_formats.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace parvel {

class ImagePageSource;

// The kinds of book a run reads: the format table's rows of each.
struct OcrSourceKind {
  static constexpr BookKind pdf = BookKind::pdf;
  static constexpr BookKind imageFolder = BookKind::imageSeq;
  static constexpr BookKind imageArchive = BookKind::imageArchive;
};

struct OcrSource {
  // The book's kind; its backend's pages are read.
  BookKind kind = OcrSourceKind::pdf;
  QString path;
  QString title; // a book's title; empty for a PDF (named after its file)
};

struct OpenedOcrSource {
  QString hash; // the key of the stored page results
  QList<OcrPageInput> pages;
  // The pages' source, as the viewer reads it; disposed with the screen.
  std::shared_ptr<ImagePageSource> pageSource;
};

// PDF pages render at this width.
inline constexpr int kOcrPdfWidth = 2000;

// Opens the source and lists its pages, read through the same page source as
// the viewer's. Folder and archive pages are read (or extracted) and
// normalised in a background job each; PDF pages come from the renderer as
// JPEG. Fails with the loader's error.
QCoro::Task<OpenedOcrSource> openOcrSource(OcrSource source);

// JPEG, PNG and TIFF as they are; anything else decoded (first frame) and
// encoded as PNG. Throws a retryable OcrException when that fails. Runs on any
// thread.
QByteArray normalizeOcrImage(QByteArray bytes, const QString &name);

// "page_" and the 1-based number, at least four digits.
QString ocrPdfPageName(int index);
// The last path component without its extension (from its last ".", unless
// that "." is its first character).
QString ocrStem(const QString &path);
// The source path with its last component's extension replaced by "_ocr.txt".
QString ocrOutputPath(const QString &sourcePath);
// The screen's title: the book's title, or the PDF's file name without extension.
QString ocrTitle(const OcrSource &source);

// Writes the text as UTF-8 without a byte-order mark through a temporary file
// that replaces the target only when complete. Throws AppError.
void writeOcrOutput(const QString &path, const QString &text);

} // namespace parvel
