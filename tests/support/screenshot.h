#pragma once
// Pictures the GUI tests keep for review. Each is checked before it is kept:
// it is the whole widget, and something is drawn in it.

#include <QImage>
#include <QSet>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace parvel::test {

// Checks a picture of `widget` (as QWidget::grab gives it) and saves it; the
// picture, for further checks.
inline QImage checkedShot(QWidget *widget, const QImage &shot, const QString &path) {
  EXPECT_EQ(shot.size(), widget->size() * shot.devicePixelRatio()) << path.toStdString();
  QSet<QRgb> colours;
  for (int y = 0; y < shot.height() && colours.size() < 2; y += 7)
    for (int x = 0; x < shot.width() && colours.size() < 2; x += 7)
      colours.insert(shot.pixel(x, y));
  EXPECT_GE(colours.size(), 2) << "a blank picture: " << path.toStdString();
  EXPECT_TRUE(shot.save(path)) << path.toStdString();
  return shot;
}

inline QImage savedShot(QWidget *widget, const QString &path) {
  return checkedShot(widget, widget->grab().toImage(), path);
}

} // namespace parvel::test
