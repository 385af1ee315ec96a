#pragma once
// Loads the PDF module (libparvel_pdf.so) on the first PDF and opens
// documents through it. The product does not link Poppler, so a start that
// opens no PDF never loads it.

#include "data/local/formats/pdf/pdf_engine.h"

#include <QStringList>

#include <memory>

namespace parvel {

// Where the module is looked for: beside the program (the build tree), then
// the installed layout (<prefix>/lib/parvel beside <prefix>/bin).
QStringList pdfEngineModuleCandidates();

// Looks only at this file from now on (the test and bench programs, which
// live apart from the module); empty restores the search.
void setPdfEngineModuleFile(const QString &file);

// The document at `path` through the module, or null with the reason in
// `status`. Throws an AppError ("PDF 엔진을 불러오지 못했습니다", the reasons
// logged) when the module cannot be loaded. Thread-safe.
std::unique_ptr<PdfEngineDocument> openPdfDocument(const QString &path, PdfEngineStatus &status);
// The same over the file's bytes (at most kPdfEngineMaxBytes), which the
// document shares and keeps.
std::unique_ptr<PdfEngineDocument> openPdfDocument(const QByteArray &bytes, PdfEngineStatus &status);

} // namespace parvel
