#include "presentation/epub_web/web_view_module.h"

#include "core/util/app_log.h"
#include "core/util/module_loader.h"

#include <QCoreApplication>
#include <QOpenGLContext>

#include <utility>

QT_BEGIN_NAMESPACE
// Exported by QtGui for the web engine, which sets its shared context the
// same way when it starts after the application object.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

namespace parvel {

namespace {

const QString kModuleName = QStringLiteral("libparvel_webview.so");

QOpenGLContext *g_shareContext = nullptr;

// The web engine draws through a GL context shared with the widgets'. Made
// here, before the engine's first load, rather than at start, where the
// toolkit would load the GL driver before the first window.
void ensureSharedGlContext() {
  if (QOpenGLContext::globalShareContext())
    return;
  g_shareContext = new QOpenGLContext;
  g_shareContext->setFormat(QSurfaceFormat::defaultFormat());
  g_shareContext->create();
  qt_gl_set_global_share_context(g_shareContext);
  qAddPostRoutine([] {
    if (QOpenGLContext::globalShareContext() == g_shareContext)
      qt_gl_set_global_share_context(nullptr);
    delete std::exchange(g_shareContext, nullptr);
  });
  // What the toolkit's GL widgets look for to share with it.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace

QStringList webViewModuleCandidates() {
  return moduleCandidates(kModuleName);
}

void setWebViewModuleFile(const QString &file) {
  setModuleFile(kModuleName, file);
}

std::unique_ptr<BookWebView> createBookWebView(const BookWebView::Setup &setup) {
  ensureSharedGlContext();
  auto factory = reinterpret_cast<BookWebViewFactory>(resolveModuleEntry(kModuleName, kBookWebViewFactory));
  if (!factory)
    return nullptr; // logged by the loader
  if (BookWebView *view = factory(setup))
    return std::unique_ptr<BookWebView>(view);
  appLog(QStringLiteral("web view module made no view"));
  return nullptr;
}

} // namespace parvel
