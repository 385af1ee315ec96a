/*
 * Passes a speech controller's engine failures on to a window's snack bar, skipping a message that
 * is already on display.
 */
#include "presentation/reader/speech_failure_notice.h"

#include "application/speech/speech_controller.h"
#include "presentation/ui/snack_bar.h"

#include <QPointer>
#include <QWidget>

namespace parvel {

// The window is the connection's context object, so the connection ends with it; the returned
// handle lets a caller disconnect earlier.
QMetaObject::Connection showSpeechEngineFailures(TtsController &controller, QWidget *window) {
  return QObject::connect(&controller, &TtsController::engineFailed, window,
                          [w = QPointer<QWidget>(window)](const QString &message) {
                            if (!w)
                              return;
                            // The same line while it is still up is not queued again.
                            SnackBarHost *host = SnackBarHost::of(w);
                            if (host->currentText() != message)
                              host->showMessage(message);
                          });
}

} // namespace parvel
