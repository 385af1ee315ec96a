#pragma once

#include <QLabel>

namespace parvel {

// A label of one line, cut with an ellipsis to the width the layout gives it.
// A hidden label holds its full text and is cut when it is shown: a bar kept
// hidden loads no font for it and shapes nothing.
class ElidedLabel : public QLabel {
public:
  explicit ElidedLabel(QWidget *parent = nullptr);
  ElidedLabel(const QString &text, QWidget *parent = nullptr);

  void setFullText(const QString &text);
  const QString &fullText() const { return full_; }
  QSize minimumSizeHint() const override;

protected:
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  void elide();
  QString full_;
  bool cut_ = false; // the text shown was cut to the current width and font
};

} // namespace parvel
