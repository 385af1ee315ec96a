#pragma once

#include <QTimer>
#include <QWidget>

namespace parvel {

// An indeterminate circular progress mark in the primary colour.
class Spinner : public QWidget {
  Q_OBJECT
public:
  explicit Spinner(QWidget *parent = nullptr, int diameter = 36);
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

private:
  QTimer timer_;
  int diameter_;
  int angle_ = 0;
};

} // namespace parvel
