#pragma once

#include <QLabel>
#include <QString>

namespace parvel {

// One line of text that changes while work runs (a count, the item at hand).
// A new text repaints the label and nothing else: QLabel::setText asks the
// whole window to lay itself out again every time, which on a screen that
// changes many times a second is most of its work. Its height follows the
// font, never the text; a text wider than the label is cut with an ellipsis.
// It is a QLabel so that the style sheet's label roles apply to it.
class LiveLabel : public QLabel {
public:
  explicit LiveLabel(QWidget *parent = nullptr);

  void setLiveText(const QString &text);
  const QString &liveText() const { return text_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  QString text_;
  // What is painted: the text cut to the width, made at most once per change.
  QString shown_;
  bool shownValid_ = false;
};

} // namespace parvel
