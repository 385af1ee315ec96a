/*
 * Renders the picture at eight sizes from 16 to 256 pixels into one QIcon, so Qt can pick a close
 * match for each use.
 */
#include "presentation/ui/app_icon.h"

#include "presentation/ui/app_icon_picture.h"
#include "presentation/ui/color_scheme.h"

#include <QPainter>
#include <QPixmap>

namespace parvel {

QIcon appIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintAppIcon(p, size, kSeedColor);
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

} // namespace parvel
