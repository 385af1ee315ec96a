#include "presentation/epub_web/web_view_module.h"

#include "core/util/app_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace parvel {

namespace {

const QString kModuleName = QStringLiteral("libparvel_webview.so");

QString &forcedFile() {
  static QString file;
  return file;
}

} // namespace

QStringList webViewModuleCandidates() {
  if (!forcedFile().isEmpty())
    return {forcedFile()};
  const QDir bin(QCoreApplication::applicationDirPath());
  return {bin.filePath(kModuleName),
          QDir::cleanPath(bin.filePath(QStringLiteral("../lib/parvel/") + kModuleName))};
}

void setWebViewModuleFile(const QString &file) {
  forcedFile() = file;
}

std::unique_ptr<BookWebView> createBookWebView(const BookWebView::Setup &setup) {
  QStringList failures;
  for (const QString &file : webViewModuleCandidates()) {
    if (!QFileInfo(file).isFile()) {
      failures << file + QStringLiteral(": missing");
      continue;
    }
    // Kept loaded for the rest of the process (its objects' code lives in it).
    QLibrary lib(file);
    lib.setLoadHints(QLibrary::PreventUnloadHint);
    auto factory = reinterpret_cast<BookWebViewFactory>(lib.resolve(kBookWebViewFactory));
    if (!factory) {
      failures << lib.errorString();
      continue;
    }
    if (BookWebView *view = factory(setup))
      return std::unique_ptr<BookWebView>(view);
    failures << file + QStringLiteral(": no view");
  }
  appLogf(QStringLiteral("web view module not loaded: %1"), failures.join(QStringLiteral("; ")));
  return nullptr;
}

} // namespace parvel
