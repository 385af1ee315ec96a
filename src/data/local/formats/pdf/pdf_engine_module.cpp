#include "data/local/formats/pdf/pdf_engine_module.h"

#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <mutex>

namespace parvel {

namespace {

const QString kModuleName = QStringLiteral("libparvel_pdf.so");

struct ModuleState {
  std::mutex mutex;
  QString forcedFile;
  // The entry point found, and the candidates it was found among.
  QStringList resolvedFrom;
  PdfEngineOpen open = nullptr;
};

ModuleState &state() {
  static ModuleState s;
  return s;
}

QStringList candidatesLocked(const ModuleState &s) {
  if (!s.forcedFile.isEmpty())
    return {s.forcedFile};
  const QDir bin(QCoreApplication::applicationDirPath());
  return {bin.filePath(kModuleName),
          QDir::cleanPath(bin.filePath(QStringLiteral("../lib/parvel/") + kModuleName))};
}

PdfEngineOpen resolveEntry() {
  ModuleState &s = state();
  std::lock_guard lock(s.mutex);
  const QStringList candidates = candidatesLocked(s);
  if (s.open && s.resolvedFrom == candidates)
    return s.open;
  s.open = nullptr;
  QStringList failures;
  for (const QString &file : candidates) {
    if (!QFileInfo(file).isFile()) {
      failures << file + QStringLiteral(": missing");
      continue;
    }
    // Kept loaded for the rest of the process (its documents' code lives in it).
    QLibrary lib(file);
    lib.setLoadHints(QLibrary::PreventUnloadHint);
    if (auto entry = reinterpret_cast<PdfEngineOpen>(lib.resolve(kPdfEngineOpen))) {
      s.open = entry;
      s.resolvedFrom = candidates;
      return entry;
    }
    failures << lib.errorString();
  }
  appLogf(QStringLiteral("pdf module not loaded: %1"), failures.join(QStringLiteral("; ")));
  return nullptr;
}

} // namespace

QStringList pdfEngineModuleCandidates() {
  ModuleState &s = state();
  std::lock_guard lock(s.mutex);
  return candidatesLocked(s);
}

void setPdfEngineModuleFile(const QString &file) {
  ModuleState &s = state();
  std::lock_guard lock(s.mutex);
  s.forcedFile = file;
}

std::unique_ptr<PdfEngineDocument> openPdfDocument(const QString &path, PdfEngineStatus &status) {
  const PdfEngineOpen open = resolveEntry();
  if (!open)
    throw AppError(tr(QStringLiteral("PDF 엔진을 불러오지 못했습니다")));
  status = PdfEngineStatus::unreadable;
  return std::unique_ptr<PdfEngineDocument>(open(path, &status));
}

} // namespace parvel
