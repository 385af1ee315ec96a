#include "presentation/epub_web/web_view_module.h"

#include "core/util/app_log.h"
#include "core/util/module_loader.h"

namespace parvel {

namespace {

const QString kModuleName = QStringLiteral("libparvel_webview.so");

} // namespace

QStringList webViewModuleCandidates() {
  return moduleCandidates(kModuleName);
}

void setWebViewModuleFile(const QString &file) {
  setModuleFile(kModuleName, file);
}

std::unique_ptr<BookWebView> createBookWebView(const BookWebView::Setup &setup) {
  auto factory = reinterpret_cast<BookWebViewFactory>(resolveModuleEntry(kModuleName, kBookWebViewFactory));
  if (!factory)
    return nullptr; // logged by the loader
  if (BookWebView *view = factory(setup))
    return std::unique_ptr<BookWebView>(view);
  appLog(QStringLiteral("web view module made no view"));
  return nullptr;
}

} // namespace parvel
