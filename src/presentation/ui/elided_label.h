#pragma once

#include <QLabel>

namespace parvel {

// A label of one line, cut with an ellipsis to the width the layout gives it.
class ElidedLabel : public QLabel {
public:
  explicit ElidedLabel(QWidget *parent = nullptr);
  ElidedLabel(const QString &text, QWidget *parent = nullptr);

  void setFullText(const QString &text);
  const QString &fullText() const { return full_; }
  QSize minimumSizeHint() const override;

protected:
  void resizeEvent(QResizeEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  void elide();
  QString full_;
};

} // namespace parvel
