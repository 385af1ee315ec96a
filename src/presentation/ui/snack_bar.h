#pragma once
// One-line messages at the bottom of a window that go away by themselves.

#include <QPointer>
#include <QQueue>
#include <QTimer>
#include <QWidget>

#include <chrono>

class QLabel;

namespace parvel {

class SnackBarHost : public QWidget {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kDefaultDuration{4000};

  // The one host of the window of `anywhere`, made on first use.
  static SnackBarHost *of(QWidget *anywhere);

  // Queues one line; lines are shown one at a time, each for its duration.
  void showMessage(const QString &text, std::chrono::milliseconds duration = kDefaultDuration);
  // Removes the line shown and every line waiting.
  void removeAll();

  // Keeps the line above a bar at the bottom of the window: px high, while
  // owner is alive and shown (a bar that hides gives 0).
  void setBottomInset(QWidget *owner, int px);
  int bottomInset() const;

  // The line shown now; empty when none.
  QString currentText() const;
  int waiting() const { return int(queue_.size()); }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  explicit SnackBarHost(QWidget *window);
  void next();
  void place();

  struct Line {
    QString text;
    std::chrono::milliseconds duration;
  };
  QPointer<QWidget> window_;
  QLabel *label_;
  QTimer timer_;
  QQueue<Line> queue_;
  QString current_;
  bool showing_ = false;
  QPointer<QWidget> insetOwner_;
  int inset_ = 0;
};

// Shorthand for SnackBarHost::of(anywhere)->showMessage(text, duration).
void showSnackBar(QWidget *anywhere, const QString &text,
                  std::chrono::milliseconds duration = SnackBarHost::kDefaultDuration);

} // namespace parvel
