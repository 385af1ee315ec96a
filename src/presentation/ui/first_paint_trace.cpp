#include "presentation/ui/first_paint_trace.h"

#include "core/util/startup_trace.h"

#include <QCoreApplication>
#include <QEvent>

namespace parvel {

namespace {

// Prints a line as soon as the paint pass that posted it is over (its frame
// flushed): posted ahead of ordinary events, so that the work the first
// exposure queued behind that frame (the start-up gate's) is not counted in.
class LineEvent : public QEvent {
public:
  explicit LineEvent(const char *line) : QEvent(type()), line(line) {}
  static QEvent::Type type() {
    static const auto t = QEvent::Type(QEvent::registerEventType());
    return t;
  }
  const char *line;
};

class LinePrinter : public QObject {
public:
  using QObject::QObject;
  bool event(QEvent *e) override {
    if (e->type() != LineEvent::type())
      return QObject::event(e);
    const char *line = static_cast<LineEvent *>(e)->line;
    startup_trace::line(line);
    startup_trace::mark(line);
    return true;
  }
};

void postLine(const char *line) {
  static LinePrinter *printer = new LinePrinter(QCoreApplication::instance());
  QCoreApplication::postEvent(printer, new LineEvent(line), Qt::HighEventPriority);
}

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
      postLine(line_);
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
