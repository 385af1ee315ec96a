#pragma once

// The program's logging categories. Debug messages go nowhere unless a
// category is switched on (QT_LOGGING_RULES="parvel.sync.debug=true");
// warnings and worse also reach the application log (installErrorHooks).

#include <QLoggingCategory>

namespace parvel {

Q_DECLARE_LOGGING_CATEGORY(lcIncoming) // "parvel.incoming": paths handed in from outside
Q_DECLARE_LOGGING_CATEGORY(lcSync)     // "parvel.sync": synchronisation runs
Q_DECLARE_LOGGING_CATEGORY(lcPlatform) // "parvel.platform": desktop integration
Q_DECLARE_LOGGING_CATEGORY(lcWebView)  // "parvel.webview": the EPUB web view and what it refused

} // namespace parvel
