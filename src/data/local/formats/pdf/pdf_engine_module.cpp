#include "data/local/formats/pdf/pdf_engine_module.h"

#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "core/util/module_loader.h"

namespace parvel {

namespace {

const QString kModuleName = QStringLiteral("libparvel_pdf.so");

QFunctionPointer moduleEntry(const char *name) {
  QString failure;
  const QFunctionPointer entry = resolveModuleEntry(kModuleName, name, &failure);
  if (!entry) {
    // Each refused open is logged, beside the loader's one line.
    appLogf(QStringLiteral("pdf module not loaded: %1"), failure);
    throw AppError(tr(QStringLiteral("PDF 엔진을 불러오지 못했습니다")));
  }
  return entry;
}

} // namespace

QStringList pdfEngineModuleCandidates() {
  return moduleCandidates(kModuleName);
}

void setPdfEngineModuleFile(const QString &file) {
  setModuleFile(kModuleName, file);
}

std::unique_ptr<PdfEngineDocument> openPdfDocument(const QString &path, PdfEngineStatus &status) {
  const auto open = reinterpret_cast<PdfEngineOpen>(moduleEntry(kPdfEngineOpen));
  status = PdfEngineStatus::unreadable;
  return std::unique_ptr<PdfEngineDocument>(open(path, &status));
}

std::unique_ptr<PdfEngineDocument> openPdfDocument(const QByteArray &bytes, PdfEngineStatus &status) {
  const auto open = reinterpret_cast<PdfEngineOpenBytes>(moduleEntry(kPdfEngineOpenBytes));
  status = PdfEngineStatus::unreadable;
  if (bytes.size() > kPdfEngineMaxBytes)
    return nullptr;
  return std::unique_ptr<PdfEngineDocument>(open(bytes, &status));
}

} // namespace parvel
