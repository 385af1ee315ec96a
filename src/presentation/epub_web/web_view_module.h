#pragma once
// Loads the web engine module (libparvel_webview.so) on the first web view
// and makes its views. The product does not link the engine, so a start
// without a web view never loads it.

#include "presentation/epub_web/book_web_view.h"

#include <QStringList>

#include <memory>

namespace parvel {

// Where the module is looked for: beside the program (the build tree), then
// the installed layout (<prefix>/lib/parvel beside <prefix>/bin).
QStringList webViewModuleCandidates();

// Looks only at this file from now on (the test programs, which live apart
// from the module); empty restores the search.
void setWebViewModuleFile(const QString &file);

// A view from the module, or null (logged) when it cannot be loaded.
std::unique_ptr<BookWebView> createBookWebView(const BookWebView::Setup &setup);

} // namespace parvel
