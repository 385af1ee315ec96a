/*
 * Keeps the whole string in full_ and gives QLabel only the part that fits. A change of text,
 * size, font or style clears cut_ and calls elide(), which sets it again once it has measured.
 * While hidden, new text is stored whole, and showEvent makes the cut.
 */
#include "presentation/ui/elided_label.h"

#include <QEvent>

#include <algorithm>

namespace parvel {

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent) {
  setWordWrap(false);
  // Ignored keeps the text's width out of the layout's sums, so a long string cannot push its
  // neighbours aside.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : ElidedLabel(parent) {
  setFullText(text);
}

void ElidedLabel::setFullText(const QString &text) {
  full_ = text;
  cut_ = false;
  elide();
}

QSize ElidedLabel::minimumSizeHint() const {
  return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent *event) {
  QLabel::resizeEvent(event);
  cut_ = false;
  elide();
}

void ElidedLabel::showEvent(QShowEvent *event) {
  QLabel::showEvent(event);
  elide();
}

void ElidedLabel::changeEvent(QEvent *event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    cut_ = false;
    elide();
  }
}

void ElidedLabel::elide() {
  if (!isVisible()) {
    // Measured when shown, at the width and in the font it has then.
    if (!cut_ && text() != full_)
      setText(full_);
    return;
  }
  // Hidden and shown again with nothing changed, the label keeps its cut and measures nothing.
  if (cut_)
    return;
  cut_ = true;
  const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, contentsRect().width()));
  if (shown != text())
    setText(shown);
}

} // namespace parvel
