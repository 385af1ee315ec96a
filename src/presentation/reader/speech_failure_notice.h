#pragma once

#include <QMetaObject>

class QWidget;

namespace parvel {

class TtsController;

// Shows the controller's failed engine start in the window's snack bar. The
// controller announces only its first failure, so the user sees it once.
QMetaObject::Connection showSpeechEngineFailures(TtsController &controller, QWidget *window);

} // namespace parvel
