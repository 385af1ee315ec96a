/*
 * Defines the logging categories other code writes to, enabled by default from info level upwards.
 */
#include "core/util/log_categories.h"

namespace parvel {

Q_LOGGING_CATEGORY(lcIncoming, "parvel.incoming", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSync, "parvel.sync", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlatform, "parvel.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWebView, "parvel.webview", QtInfoMsg)

} // namespace parvel
