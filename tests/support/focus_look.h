#pragma once
// Whether a control shows the keyboard's focus as a reader sees it: pictures
// of it in its window with and without the focus, compared pixel by pixel.

#include <QApplication>
#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QList>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace parvel::test {

inline double luminance(QRgb c) {
  auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(qRed(c) / 255.0) + 0.7152 * lin(qGreen(c) / 255.0) + 0.0722 * lin(qBlue(c) / 255.0);
}

inline double contrast(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The control as its window shows it, with a margin around it for a ring
// drawn just outside.
inline QImage lookInWindow(QWidget *w, int margin = 3) {
  QCoreApplication::processEvents();
  QWidget *top = w->window();
  const QRect r =
      QRect(w->mapTo(top, QPoint(0, 0)), w->size()).adjusted(-margin, -margin, margin, margin) & top->rect();
  return top->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
}

// The commonest colour of a picture's outer frame: what the control sits on.
inline QRgb surroundOf(const QImage &img) {
  QHash<QRgb, int> count;
  for (int x = 0; x < img.width(); ++x) {
    ++count[img.pixel(x, 0)];
    ++count[img.pixel(x, img.height() - 1)];
  }
  for (int y = 0; y < img.height(); ++y) {
    ++count[img.pixel(0, y)];
    ++count[img.pixel(img.width() - 1, y)];
  }
  QRgb best = 0;
  int most = -1;
  for (auto it = count.cbegin(); it != count.cend(); ++it)
    if (it.value() > most) {
      most = it.value();
      best = it.key();
    }
  return best;
}

// Pixels of the focused look that differ from the unfocused one by at least
// 3:1 and also stand off what the control sits on by 3:1: an indicator a
// reader sees, not a faint tint inside the control.
inline int focusPixels(const QImage &unfocused, const QImage &focused) {
  const QRgb around = surroundOf(unfocused);
  int n = 0;
  for (int y = 0; y < std::min(unfocused.height(), focused.height()); ++y)
    for (int x = 0; x < std::min(unfocused.width(), focused.width()); ++x) {
      const QRgb now = focused.pixel(x, y);
      if (contrast(unfocused.pixel(x, y), now) >= 3.0 && contrast(now, around) >= 3.0)
        ++n;
    }
  return n;
}

// At least a ring's worth: two sides of the control's shorter edge.
inline int focusPixelsNeeded(const QWidget *w) {
  return 2 * std::min(w->width(), w->height());
}

// How clearly `w` shows its focus: focus is taken to `elsewhere` (a control
// outside it, or none) for the unfocused look, then given to `w` as Tab does.
inline int focusShown(QWidget *w, QWidget *elsewhere) {
  if (elsewhere)
    elsewhere->setFocus(Qt::TabFocusReason);
  else if (QWidget *f = QApplication::focusWidget())
    f->clearFocus();
  (void)QTest::qWaitFor([&] { return !w->hasFocus(); }, 1000);
  const QImage before = lookInWindow(w);
  w->setFocus(Qt::TabFocusReason);
  if (!QTest::qWaitFor([&] { return w->hasFocus(); }, 1000))
    return 0; // it never took the focus
  const QImage after = lookInWindow(w);
  return focusPixels(before, after);
}

// The controls Tab stops at inside `root`, in the window's Tab order.
inline QList<QWidget *> tabStops(QWidget *root) {
  QList<QWidget *> out;
  QWidget *w = root;
  do {
    w = w->nextInFocusChain();
    if (w != root && root->isAncestorOf(w) && w->isVisibleTo(root->window()) && w->isEnabled() &&
        (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
      out.append(w);
  } while (w && w != root);
  return out;
}

} // namespace parvel::test
