#include "presentation/ui/first_paint_trace.h"

#include "core/util/startup_trace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace parvel {

namespace {

class FirstPaint : public QObject {
public:
  FirstPaint(QWidget *widget, const char *line, std::function<bool()> ready)
      : QObject(widget), line_(line), ready_(std::move(ready)) {
    widget->installEventFilter(this);
  }

  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Paint && (!ready_ || ready_())) {
      watched->removeEventFilter(this);
      // After this paint pass, once the back buffer has been flushed.
      const char *line = line_;
      QTimer::singleShot(0, QCoreApplication::instance(), [line] {
        startup_trace::line(line);
        startup_trace::mark(line);
      });
      deleteLater();
    }
    return false;
  }

private:
  const char *line_;
  std::function<bool()> ready_;
};

} // namespace

void traceFirstPaint(QWidget *widget, const char *line, std::function<bool()> ready) {
  if (widget && startup_trace::enabled())
    new FirstPaint(widget, line, std::move(ready));
}

} // namespace parvel
