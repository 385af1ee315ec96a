#pragma once
// Bottom sheets: a panel that rises from the bottom of the window over a
// scrim, and closes with a value or is dismissed.

#include "application/async/completer.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <any>
#include <optional>

class QVBoxLayout;

namespace parvel {

struct SheetOptions {
  // Up to the full height instead of at most nine sixteenths of it.
  bool expanded = false;
  // As tall as the panel wants, up to the full height.
  bool fitContent = false;
  // A scrim tap and Escape close the sheet with none.
  bool dismissible = true;
  // Above 0: this share of the window height, whatever the panel wants.
  double heightShare = 0;
};

// One open sheet: covers its window and holds the panel.
class SheetOverlay : public QWidget {
  Q_OBJECT
public:
  SheetOverlay(QWidget *window, QWidget *panel, SheetOptions options);
  ~SheetOverlay() override;

  QWidget *panel() const { return panel_; }
  // Closes with the value; later calls do nothing.
  void finish(std::any value);
  // What the waiting call gets; the awaiter is taken once.
  Completer<std::any>::Awaiter result() const { return done_.wait(); }

protected:
  // Tab and Shift+Tab go round the sheet's own controls only.
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  void place();

  QPointer<QWidget> window_;
  QWidget *frame_;
  QWidget *panel_;
  SheetOptions options_;
  Completer<std::any> done_;
  bool finished_ = false;
};

namespace detail {
QCoro::Task<std::any> showSheetAny(QWidget *anchor, QWidget *panel, SheetOptions options);
}

// Shows the panel as a sheet over the window of `anchor` and waits: the value
// the panel closes with, or none when the sheet is dismissed (or the value is
// not an R).
template <class R>
QCoro::Task<std::optional<R>> showSheet(QWidget *anchor, QWidget *panel, SheetOptions options = {}) {
  const std::any value = co_await detail::showSheetAny(anchor, panel, options);
  if (const R *v = std::any_cast<R>(&value))
    co_return *v;
  co_return std::nullopt;
}

// Called from inside a panel: closes the sheet that holds it.
template <class R> void closeSheet(QWidget *inside, R value);
void dismissSheet(QWidget *inside);
SheetOverlay *sheetOf(QWidget *inside);
// Whether a sheet is open over this window.
bool hasOpenSheet(const QWidget *window);

template <class R> void closeSheet(QWidget *inside, R value) {
  if (SheetOverlay *sheet = sheetOf(inside))
    sheet->finish(std::any(std::move(value)));
}

} // namespace parvel
