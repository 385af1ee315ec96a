#pragma once
// The providers whose values are widgets-side services.

#include "application/providers/provider_container.h"
#include "application/shell/app_lang_state.h"

namespace parvel {

class WindowTrayService;

// Injected at start; reading it without the injection fails with "main에서 주입".
extern const Provider<WindowTrayService *> windowTrayProvider;
// The UI language, built from the store and the window/tray service.
extern const NotifierProvider<AppLangNotifier> appLangProvider;

} // namespace parvel
