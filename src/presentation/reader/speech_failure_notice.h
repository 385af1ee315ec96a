#pragma once

#include <QMetaObject>

class QWidget;

namespace parvel {

class TtsController;

// Shows each failure of the controller's engine (a start refused, a run
// stopped) as one line in the window's snack bar; a line still shown is not
// queued again.
QMetaObject::Connection showSpeechEngineFailures(TtsController &controller, QWidget *window);

} // namespace parvel
