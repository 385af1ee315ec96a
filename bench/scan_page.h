#pragma once

// A page like a scanned comic's: 2000×3000, lines of text and a shape that
// differs by seed, as a JPEG of quality 90.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

namespace parvel::bench {

inline QByteArray scanPage(int seed) {
  QImage image(2000, 3000, QImage::Format_RGB32);
  image.fill(QColor(250, 248, 240));
  QPainter p(&image);
  QFont font = p.font();
  font.setPixelSize(42);
  p.setFont(font);
  for (int line = 0; line < 55; ++line)
    p.drawText(120, 160 + line * 50,
               QStringLiteral("%1 — the quick brown fox jumps over the lazy dog").arg(seed * 100 + line));
  p.setBrush(QColor::fromHsv((seed * 37) % 360, 180, 200));
  p.drawEllipse(QRect(400 + seed * 20, 1800, 1200, 900));
  p.end();
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "jpeg", 90);
  return jpeg;
}

} // namespace parvel::bench
