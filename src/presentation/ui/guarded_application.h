#pragma once

#include <QApplication>

namespace parvel {

// The application object: an exception that leaves an event handler, a slot
// or a timer is logged as uncaught and the event counts as handled, so the
// process goes on.
class GuardedApplication : public QApplication {
  Q_OBJECT
public:
  using QApplication::QApplication;
  bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace parvel
