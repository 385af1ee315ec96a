#pragma once

#include "data/local/formats/loader_types.h"
#include "data/local/formats/pdf/pdf_engine.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace parvel {

// A page's lines in reading order: rows by their tops (a line joins the row
// whose first line lies within 30% of their heights plus one unit), each row
// read left to right, one row per line of the result.
QString pageTextInVisualOrder(QList<PdfTextLine> lines);

// The extracted text of a document from its page texts (one per page, blank
// ones included): the non-empty pages joined by an empty line, refused as
// scanned (PdfScannedError) below 10 units per page, wrapped lines merged,
// then normalised, hashed and indexed.
OpenedText pdfTextFromPages(const QStringList &pageTexts);
// Where each page (blank ones -1) begins in the text pdfTextFromPages made of
// the same page texts. Wrapped lines are merged inside a page only, so each
// page's share of the text is found again; empty when it is not.
QList<qint64> pdfPageStarts(const QStringList &pageTexts, QStringView text);

// The whole text load on the calling thread. Fails with the file system's
// error for an unreadable file, a FormatError for a file that is not a PDF,
// is damaged, needs a password or has no page, and PdfScannedError for a PDF
// without text.
PdfOpenResult openPdfSync(const QString &path);

class PdfLoader {
public:
  // openPdfSync as a background job.
  static QCoro::Task<PdfOpenResult> open(QString path);
};

} // namespace parvel
