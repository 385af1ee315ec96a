/*
 * Wraps event delivery so that an escaping exception goes to reportUncaught() and the event is
 * returned as handled.
 */
#include "presentation/ui/guarded_application.h"

#include "application/async/spawn.h"

namespace parvel {

bool GuardedApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    reportUncaught(std::current_exception());
    return true;
  }
}

} // namespace parvel
