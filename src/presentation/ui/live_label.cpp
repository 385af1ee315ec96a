/*
 * Paints one line of text itself and keeps the cut form between paints. A new text, a resize or a
 * font or style change only marks that form stale; the next paintEvent cuts the text again to the
 * width it then has.
 */
#include "presentation/ui/live_label.h"

#include <QEvent>
#include <QPainter>

namespace parvel {

LiveLabel::LiveLabel(QWidget *parent) : QLabel(parent) {
  setWordWrap(false);
  setTextFormat(Qt::PlainText);
  // Ignored lets the layout give the label any width, so the 40 px in sizeHint is no lower bound.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void LiveLabel::setLiveText(const QString &text) {
  if (text == text_)
    return;
  text_ = text;
  shownValid_ = false;
  // QLabel's own text stays empty: a screen reader reads this one.
  setAccessibleName(text);
  update();
}

void LiveLabel::resizeEvent(QResizeEvent *event) {
  QLabel::resizeEvent(event);
  shownValid_ = false;
}

void LiveLabel::changeEvent(QEvent *event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
    shownValid_ = false;
}

QSize LiveLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  return {40 + m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
}

QSize LiveLabel::minimumSizeHint() const {
  return sizeHint();
}

void LiveLabel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  p.setFont(font());
  const QRect r = contentsRect();
  const QFontMetrics metrics = fontMetrics();
  if (!shownValid_) {
    shown_ = metrics.elidedText(text_, Qt::ElideRight, r.width());
    shownValid_ = true;
  }
  // A plain run of text at its base line: no layout of flags and rectangles.
  int x = r.left();
  if (alignment() & Qt::AlignHCenter)
    x += (r.width() - metrics.horizontalAdvance(shown_)) / 2;
  else if (alignment() & Qt::AlignRight)
    x = r.right() + 1 - metrics.horizontalAdvance(shown_);
  // drawText wants the base line, not the top edge: in a 30 px high area, a font of height 20 and
  // ascent 16 starts 5 px down and sits on y = 21.
  p.drawText(QPoint(x, r.top() + (r.height() - metrics.height()) / 2 + metrics.ascent()), shown_);
}

} // namespace parvel
